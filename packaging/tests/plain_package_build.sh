#!/bin/sh
# Builds the Debian package as many people build a CMake project: a plain
# configure, with neither preset nor prefix, then the package target. The
# tests are not built (they are not packaged, and they would double the
# time); the umask is a shared group's, on which the package's modes must not
# depend.
#   sh plain_package_build.sh SOURCE_DIR BUILD_DIR
set -eu

source_dir=$1 build_dir=$2
umask 002
rm -rf "$build_dir"
cmake -S "$source_dir" -B "$build_dir" -DRELAY_SWEEP_TESTS=OFF
cmake --build "$build_dir" --target package --parallel 2
