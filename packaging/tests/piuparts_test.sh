#!/bin/sh
# piuparts on the binary package, as Salsa CI's job of that name runs it: in
# a copy of a minimal Debian root (scripts/piuparts-root) it installs the
# package with its dependencies from the archive, removes and purges it, and
# finds nothing left behind and nothing changed that should not be.
#   sh piuparts_test.sh relay-sweep_VERSION_ARCH.deb PREPARE_ROOT
# Needs root and piuparts; skipped without root.
set -u

deb=$1 prepare=$2
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
[ "$(id -u)" -eq 0 ] || skip "piuparts needs root"
command -v piuparts >/dev/null || { echo "FAIL: piuparts is not installed"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
root=$("$prepare") || { echo "FAIL: $prepare prepared no root"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if piuparts --existing-chroot="$root" --distribution=bookworm --keep-sources-list --tmpdir="$work" \
    "$deb" >"$work/piuparts.log" 2>&1; then
    grep -E 'INFO: (PASS|Installation|Can.t test)' "$work/piuparts.log"
    echo "piuparts: the package installs, removes and purges cleanly"
else
    tail -n 60 "$work/piuparts.log"
    echo "FAIL: piuparts failed on $deb"
    exit 1
fi
