#!/bin/sh
# Runs the package's autopkgtests (debian/tests) on the built packages in a
# throwaway container booted with systemd (container.sh), with the null
# virtualisation server inside it: the container is the testbed, so
# installing the package and its test dependencies there leaves this
# machine as it was. The testbed is this machine's root, or the root of
# another release with autopkgtest in it that the command PREPARE ARG...
# prints (scripts/testbed 13), whose own relay and systemd the tests then
# run. Every test must pass; none may be skipped, because the testbed is
# booted with systemd.
#   sh autopkgtest_test.sh relay-sweep_VERSION_ARCH.changes [PREPARE [ARG...]]
# The .changes must be a source and binary upload (scripts/package
# --source). Needs root, systemd-nspawn and autopkgtest; skipped without.
set -u

given=$1 changes=$(readlink -f "$1")
shift
prepare=${1:-}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
needs_root_and_nspawn "booting a container needs root"
testbed=
if [ -z "$prepare" ]; then
    command -v autopkgtest >/dev/null || skip "autopkgtest is not installed"
elif ! testbed=$("$@") || [ ! -x "$testbed/usr/bin/autopkgtest" ]; then
    echo "FAIL: $* prepared no testbed with autopkgtest${testbed:+ at $testbed}"
    exit 1
fi
if [ ! -f "$changes" ]; then
    echo "FAIL: no .changes at $given"
    exit 1
fi

. "$here/container.sh"
container_checks "autopkgtest run"

# The .changes and every file that it lists.
mkdir "$work/upload"
dir=$(dirname "$changes")
files=$(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files && NF == 5 { print $5 }' "$changes")
case $files in
    *.dsc*) ;;
    *) fail "$changes lists no source package (build with scripts/package --source)"; exit 1 ;;
esac
for file in $files; do
    cp "$dir/$file" "$work/upload/" || { fail "$changes lists $file, which is not in $dir"; exit 1; }
done
cp "$changes" "$work/upload/"

# The container keeps this machine's network: apt in the testbed reaches
# the archive if a test dependency is not installed here.
container_boot "$work" ${testbed:+--root "$testbed"} "$work/upload" || { failures=$((failures + 1)); exit 1; }
if [ -n "$testbed" ]; then
    # A root built by mmdebstrap keeps no package lists; the package's own
    # dependencies that the testbed lacks come from its release's archive.
    inside apt-get update -qq || fail "apt-get update in the testbed failed"
fi
echo "testbed: Debian $(inside cat /etc/debian_version), with:"
inside dpkg-query -W -f='  ${Package} ${Version}\n' rtpengine-daemon systemd

# The testbed is a container that is thrown away, which is all that
# isolation-container asks; the null server cannot know it.
inside autopkgtest --ignore-restrictions=isolation-container \
    "/srv/relay-sweep-test/upload/$(basename "$changes")" -- null >"$work/autopkgtest.log" 2>&1
status=$?
cat "$work/autopkgtest.log"
[ "$status" -eq 0 ] || fail "autopkgtest exits with $status"
summary=$(sed -n '/: @@@@@@@@@@@@@@@@@@@@ summary$/,/^autopkgtest \[/p' "$work/autopkgtest.log" | grep -v '^autopkgtest \[')
for test in sweep service; do
    printf '%s\n' "$summary" | grep -q "^$test  *PASS\$" || fail "the test $test did not pass: $(printf '%s\n' "$summary" | grep "^$test " || echo 'not run')"
done
