#!/bin/sh
# Debian's own checks of a binary package: lintian reports no error and no
# warning. The package carries no overrides; one that is ever needed goes
# into the package's lintian overrides with a one-line reason above it.
#   sh lintian_test.sh relay-sweep_VERSION_ARCH.deb
set -u

deb=$1
if ! command -v lintian >/dev/null; then
    echo "FAIL: lintian is not installed (apt-get install lintian)"
    exit 1
fi
if [ ! -f "$deb" ]; then
    echo "FAIL: no package at $deb"
    exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Informational tags are shown for the reader; only errors and warnings
# fail, each printed however often it recurs.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$report" 2>&1
status=$?
grep -v '^running with root privileges is not recommended!$' "$report"
if [ "$status" -ne 0 ]; then
    echo "FAIL: lintian exits with $status on $deb"
    exit 1
fi
echo "lintian: no error and no warning on $deb"
