#!/bin/sh
# The package builds reproducibly (Salsa CI's reprotest job): reprotest
# builds the source package twice on this machine, the second time with its
# variations (environment, build path, kernel, ASLR, number of CPUs, time,
# file order, host and domain name, home, locales, PATH, time zone, umask),
# and the binary packages must be the same bytes. Not varied: the user and
# group, which would need accounts that the suite does not make, and the
# file order where there is no FUSE (/dev/fuse) that this user may open for
# disorderfs. The build-time tests are left out (nocheck): they do not make
# the packages.
#   sh reprotest_test.sh DSC
set -u

dsc=$(readlink -f "$1")
command -v reprotest >/dev/null || { echo "FAIL: reprotest is not installed"; exit 1; }
[ -f "$dsc" ] || { echo "FAIL: no source package at $1"; exit 1; }
vary=-user_group
[ -c /dev/fuse ] && [ -r /dev/fuse ] && [ -w /dev/fuse ] ||
    { vary="$vary,-fileordering"; echo "NOTE: no /dev/fuse that this user may open here; the file order is not varied"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if (cd "$work" && DEB_BUILD_OPTIONS=nocheck reprotest --min-cpus=2 --vary="$vary" --store-dir="$work/out" \
    "$dsc" -- null) >"$work/reprotest.log" 2>&1; then
    grep -A3 '^No differences' "$work/reprotest.log"
    echo "reprotest: the binary packages are the same bytes, varied as above"
else
    tail -n 60 "$work/reprotest.log"
    echo "FAIL: reprotest found the builds of $1 to differ, or could not build"
    exit 1
fi
