#!/bin/sh
# Debian's own checks of the packages: lintian reports no error and no
# warning on the source package and the binary packages that a .changes
# lists, but for the warnings listed below, each accepted only with its
# exact text. An override that is ever needed goes into debian/source/
# lintian-overrides or debian/relay-sweep.lintian-overrides, with a one-line
# reason above it.
#   sh lintian_test.sh relay-sweep_VERSION_ARCH.changes
# Skipped without root when the .changes is missing, since the build root
# that makes it needs root. (In a lintian root, where it runs as nobody,
# scripts/lib/build-in-root.sh takes any status but 0 as a failure.)
set -u

changes=$1
if ! command -v lintian >/dev/null; then
    echo "FAIL: lintian is not installed (apt-get install lintian)"
    exit 1
fi
if [ ! -f "$changes" ]; then
    # Without root the build root that makes the packages is skipped.
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: no .changes at $changes: the build-root test that makes it needs root"
        exit 77
    fi
    echo "FAIL: no .changes at $changes"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The warnings that stand, as lintian words them:
# - The lintian of Debian 12 and 13 knows the Policy only up to its
#   release's (4.6.2, 4.7.2), and warns of the newer Standards-Version that
#   the package declares. Any other Standards-Version, or another Policy
#   version for that lintian, is a finding.
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
case $release in
    12) known_policy=4.6.2 ;;
    13) known_policy=4.7.2 ;;
    *) known_policy= ;;
esac
: >"$work/accepted"
[ -z "$known_policy" ] ||
    echo "W: relay-sweep source: newer-standards-version 4.7.4 (current is $known_policy)" >>"$work/accepted"
# - The first upload closes no ITP bug: none is filed until someone who
#   uploads it files one (debian/README.source).
echo "W: relay-sweep: initial-upload-closes-no-bugs [usr/share/doc/relay-sweep/changelog.Debian.gz:1]" >>"$work/accepted"

# Unstable's lintian (whose os-release has no VERSION_ID) is the one a
# sponsor runs before the upload, with --pedantic: its pedantic tags are
# shown as well.
pedantic=
[ -n "$release" ] || pedantic=--pedantic

# Informational (and pedantic) tags and overrides are shown for the reader,
# each printed however often it recurs; lintian's own status says only
# whether it ran.
lintian --fail-on none --display-info $pedantic --show-overrides --tag-display-limit 0 "$changes" >"$work/report" 2>&1
status=$?
grep -v '^running with root privileges is not recommended!$' "$work/report"
if [ "$status" -ne 0 ]; then
    echo "FAIL: lintian exits with $status on $changes"
    exit 1
fi
if grep -E '^[EW]: ' "$work/report" | grep -vxF -f "$work/accepted" >"$work/findings"; then
    echo "FAIL: lintian finds errors or warnings on $changes:"
    cat "$work/findings"
    exit 1
fi
while IFS= read -r line; do
    ! grep -qxF -- "$line" "$work/report" || echo "lintian: accepted, as it stands: $line"
done <"$work/accepted"
echo "lintian: no error and no warning on $changes"
