#!/bin/sh
# A newcomer's machine without scdoc, Google Benchmark or systemd's
# pkg-config file still configures, and the configure says once each what is
# left out and which Debian package brings it; without systemd.pc the units
# install under the prefix, as PREFIX/lib/systemd/system (/lib/systemd/system
# for the prefix /). All three are hidden in a mount namespace of the test's
# own, so nothing changes outside it; needs root and unshare (else it is
# skipped).
#   sh optional_tools_test.sh SOURCE_DIR
set -u

source_dir=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: hiding installed files needs root"; exit 77; }
scdoc=$(command -v scdoc) || { echo "SKIP: scdoc is not installed, so there is nothing to hide"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every directory where CMake would find Google Benchmark's package files,
# and every systemd.pc that pkg-config would read.
benchmark_dirs=$(ls -d /usr/lib/*/cmake/benchmark /usr/lib/cmake/benchmark /usr/share/cmake/benchmark 2>/dev/null)
systemd_pcs=$(ls /usr/share/pkgconfig/systemd.pc /usr/lib/pkgconfig/systemd.pc /usr/lib/*/pkgconfig/systemd.pc 2>/dev/null)
# The install of packaging/ alone (its units, default file and completion)
# needs nothing built.
# shellcheck disable=SC2016
unshare --mount --propagation private sh -c '
    set -e
    scdoc=$1 source_dir=$2 build_dir=$3 pcs=$4
    shift 4
    mount --bind /dev/null "$scdoc"
    for pc in $pcs; do mount --bind /dev/null "$pc"; done
    for dir in "$@"; do mount -t tmpfs tmpfs "$dir"; done
    cmake -S "$source_dir" -B "$build_dir" -DRELAY_SWEEP_BENCH=ON
    for prefix in /usr/local /; do
        DESTDIR=$build_dir/root cmake -DCMAKE_INSTALL_PREFIX=$prefix -P "$build_dir/packaging/cmake_install.cmake"
    done
' sh "$scdoc" "$source_dir" "$work/build" "$systemd_pcs" $benchmark_dirs >"$work/configure.log" 2>&1
status=$?

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ "$status" -eq 0 ] || fail "configuring without scdoc, Google Benchmark and systemd.pc, or installing, exits with $status"
for message in \
    'scdoc not found: the manual page and the package tests are left out (the Debian package scdoc brings it)' \
    'Google Benchmark not found: the benchmarks and their harness test are left out (the Debian package libbenchmark-dev brings it)' \
    "systemd.pc not found: the systemd units go under the install's prefix (the Debian package systemd-dev, or systemd on Debian 12, brings it)"; do
    count=$(grep -cxF -- "-- $message" "$work/configure.log")
    [ "$count" -eq 1 ] || fail "the configure says $count times: $message"
done
for units in /usr/local/lib/systemd/system /lib/systemd/system; do
    for unit in relay-sweep.service relay-sweep.timer; do
        [ -f "$work/build/root$units/$unit" ] || fail "without systemd.pc no $units/$unit is installed"
    done
done
if [ "$failures" -gt 0 ]; then
    cat "$work/configure.log"
    exit 1
fi
echo "optional tools: configuring without them works and says what is left out"
