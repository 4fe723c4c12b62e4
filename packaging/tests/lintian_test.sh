#!/bin/sh
# Debian's own checks of the packages: lintian reports no error and no
# warning on the source package and the binary packages that a .changes
# lists. An override that is ever needed goes into debian/source/
# lintian-overrides or debian/relay-sweep.lintian-overrides, with a one-line
# reason above it.
#   sh lintian_test.sh relay-sweep_VERSION_ARCH.changes
set -u

changes=$1
if ! command -v lintian >/dev/null; then
    echo "FAIL: lintian is not installed (apt-get install lintian)"
    exit 1
fi
if [ ! -f "$changes" ]; then
    echo "FAIL: no .changes at $changes"
    exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Informational tags and overrides are shown for the reader; only errors
# and warnings fail, each printed however often it recurs.
# The lintian of Debian 12 and 13 knows the Policy only up to its release's
# (4.6.2, 4.7.2), and warns of the newer Standards-Version that the package
# declares; for those releases alone that tag is allowed.
suppress=
! grep -Eqx 'VERSION_ID="(12|13)"' /etc/os-release || suppress=--suppress-tags=newer-standards-version
lintian --fail-on error,warning --display-info --show-overrides --tag-display-limit 0 $suppress "$changes" >"$report" 2>&1
status=$?
grep -v '^running with root privileges is not recommended!$' "$report"
if [ "$status" -ne 0 ]; then
    echo "FAIL: lintian exits with $status on $changes"
    exit 1
fi
echo "lintian: no error and no warning on $changes"
