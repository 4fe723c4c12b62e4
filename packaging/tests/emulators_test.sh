#!/bin/sh
# The cross builds' emulators, registered for ctest's run and removed after
# it (scripts/lib/binfmt.sh), with ctest, the caller, as their owner:
#   sh emulators_test.sh register ARCH...
#   sh emulators_test.sh remove
# Skipped without root, which the cross builds need too.
set -u

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
[ "$(id -u)" -eq 0 ] || skip "emulators are registered by root"
case ${1:-} in
    register) shift; exec bash "$here/../../scripts/lib/binfmt.sh" register "$PPID" "$@" ;;
    remove) exec bash "$here/../../scripts/lib/binfmt.sh" remove "$PPID" ;;
    *) echo "usage: emulators_test.sh register ARCH... | remove" >&2; exit 2 ;;
esac
