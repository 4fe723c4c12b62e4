#!/bin/sh
# A build in a build root (scripts/lib/build-in-root.sh) is made as a build
# daemon makes it, shown on a fixture source package whose Build-Depends
# are "relay-sweep-absent | make" (no package of the first name exists, and
# make is in every build root) and whose build step connects to the
# archive's host, port 80:
#   sh build_daemon_test.sh RELEASE OUT_DIR
# - in Debian 12, which takes any alternative (as bookworm-backports does),
#   the Build-Depends are had through make, the build starts, and its
#   connection fails, though the same connection succeeds from this
#   machine: the build has no network;
# - in RELEASE (13 or unstable), which takes the first alternative alone,
#   the Build-Depends cannot be installed, and the build never starts.
# Needs root and systemd-nspawn; skipped without.
set -u

release=$1 out_dir=$2
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
needs_root_and_nspawn "a build root needs root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out_dir"
rm -rf "${out_dir:?}"/*

# The archive's host by its address, so that the connection does not hang
# on a name that a root without network cannot look up.
mirror=${RELAY_SWEEP_DEBIAN_MIRROR:-http://deb.debian.org/debian}
host=$(printf '%s\n' "$mirror" | sed -e 's|^[a-z]*://||' -e 's|[:/].*||')
address=$(getent ahostsv4 "$host" | awk '{ print $1; exit }')
[ -n "$address" ] || { fail "this machine cannot look up the archive's host $host"; exit 1; }
probe="bash -c 'exec 3<>/dev/tcp/$address/80'"
timeout 20 sh -c "$probe" ||
    { fail "this machine cannot connect to $host ($address) port 80, so a build without network shows nothing"; exit 1; }

source=$work/relay-sweep-fixture-1
mkdir -p "$source/debian/source"
echo '3.0 (native)' >"$source/debian/source/format"
cat >"$source/debian/control" <<'CONTROL'
Source: relay-sweep-fixture
Section: misc
Priority: optional
Maintainer: relay-sweep maintainers <maintainers@relay-sweep.invalid>
Build-Depends: relay-sweep-absent | make
Standards-Version: 4.7.4
Rules-Requires-Root: no

Package: relay-sweep-fixture
Architecture: all
Description: fixture of the build root tests
 It is never built.
CONTROL
cat >"$source/debian/changelog" <<'CHANGELOG'
relay-sweep-fixture (1) unstable; urgency=medium

  * Fixture of the build root tests.

 -- relay-sweep maintainers <maintainers@relay-sweep.invalid>  Sun, 03 Jan 2027 00:00:00 +0000
CHANGELOG
cat >"$source/debian/rules" <<RULES
#!/usr/bin/make -f
build build-arch build-indep:
	if $probe; then echo "probe: connected to $address port 80"; else echo "probe: no connection to $address port 80"; exit 1; fi
binary binary-arch binary-indep: build
	false
clean:
RULES
chmod 755 "$source/debian/rules"
(cd "$work" && dpkg-source -b relay-sweep-fixture-1 >/dev/null) || { fail "dpkg-source cannot make the fixture"; exit 1; }
dsc=$work/relay-sweep-fixture_1.dsc

# build RELEASE: the fixture's build there, its output kept; its status.
build() {
    RELAY_SWEEP_BINARY_ONLY=1 "$here/../../scripts/lib/build-in-root.sh" "$1" "$dsc" "$out_dir/$1" \
        >"$out_dir/$1.log" 2>&1
}

build 12
status=$?
if [ "$status" -ne 10 ] || ! grep -q "^probe: no connection to $address port 80" "$out_dir/12/build.log"; then
    cat "$out_dir/12.log"
    fail "in Debian 12 the build should have started, through the second alternative, and failed on its connection (exit $status; 10 and \"probe: no connection\" expected)"
fi
! grep -q '^probe: connected' "$out_dir/12/build.log" 2>/dev/null || fail "the build in Debian 12 reached $host"

build "$release"
status=$?
if [ "$status" -ne 13 ] || ! grep -q 'relay-sweep-absent' "$out_dir/$release/build-deps.log"; then
    cat "$out_dir/$release.log"
    fail "in $release the Build-Depends should not be installable, their first alternative being absent (exit $status, 13 expected)"
fi
[ ! -f "$out_dir/$release/build.log" ] || fail "the build in $release started"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the builds as a build daemon makes them failed"
    exit 1
fi
echo "builds as a build daemon makes them: alternatives in Debian 12 alone, and no network"
