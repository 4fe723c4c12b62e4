#!/bin/sh
# scripts/lib/binfmt.sh leaves the machine as it found it: it registers the
# emulators under names of its own with the flags F and P, removes what an
# owner registered, cleans what owners that have ended left behind, and
# never touches an entry that it did not make, for the same programs or
# others. For the check it registers an entry of its own making as another
# would (rsw-foreign-check, for files that begin "RSWFOREIGN") and removes
# it again, and unmounts binfmt_misc if it mounted it.
#   sh binfmt_test.sh ARCH      # an architecture that this machine emulates
# Needs root; skipped without.
set -u

arch=$1
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
[ "$(id -u)" -eq 0 ] || skip "binfmt_misc entries are registered by root"
binfmt="bash $here/../../scripts/lib/binfmt.sh"
misc=/proc/sys/fs/binfmt_misc
mounted_here=
if [ ! -f "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc" || { echo "FAIL: cannot mount binfmt_misc"; exit 1; }
    mounted_here=1
fi
foreign=rsw-foreign-check
owner_pid=
finish() {
    [ -z "$owner_pid" ] || kill "$owner_pid" 2>/dev/null
    [ ! -f "$misc/$foreign" ] || echo -1 >"$misc/$foreign"
    if [ -n "$mounted_here" ] && [ -f "$misc/register" ]; then
        ls "$misc" | grep -qvx 'register\|status' || umount "$misc"
    fi
}
trap finish EXIT
printf ':%s:M::RSWFOREIGN::/bin/false:' "$foreign" >"$misc/register" || { echo "FAIL: cannot register $foreign"; exit 1; }
before=$(ls "$misc" | sort)

# An owner that lives while its entries are used, and one that has ended.
sleep 600 &
owner_pid=$!
$binfmt register "$owner_pid" "$arch" || fail "registering the $arch emulator failed"
ours=$(ls "$misc" | grep "^relay-sweep-$owner_pid-qemu-")
[ -n "$ours" ] || fail "no entry named relay-sweep-$owner_pid-qemu-* was registered for $arch"
for entry in $ours; do
    grep -qx 'flags: FP\|flags: PF' "$misc/$entry" || fail "$entry has the flags '$(sed -n 's/^flags: //p' "$misc/$entry")', not F and P"
done
$binfmt runs "$arch" || fail "$arch programs do not run with the entry registered"
sh -c 'exit 0' &
gone=$!
wait "$gone"
$binfmt clean
[ -f "$misc/$foreign" ] || fail "clean removed an entry it did not make"
for entry in $ours; do
    [ -f "$misc/$entry" ] || fail "clean removed $entry, whose owner still runs"
done
# Another owner's entries outlive this one's removal, and go with clean
# once that owner has ended without removing them.
sleep 600 &
other=$!
$binfmt register "$other" "$arch" || fail "registering for a second owner failed"
$binfmt remove "$owner_pid"
for entry in $ours; do
    [ ! -f "$misc/$entry" ] || fail "remove left $entry"
done
ls "$misc" | grep -q "^relay-sweep-$other-qemu-" || fail "removing one owner's entries took another's"
[ -f "$misc/$foreign" ] || fail "remove took an entry it did not make"
kill "$other"
wait "$other" 2>/dev/null
$binfmt clean
! ls "$misc" | grep -q "^relay-sweep-$other-" || fail "clean left the entries of an owner that has ended"
[ "$(ls "$misc" | sort)" = "$before" ] || fail "the entries at the end differ from those before: $(ls "$misc" | tr '\n' ' ')"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of scripts/lib/binfmt.sh failed"
    exit 1
fi
echo "scripts/lib/binfmt.sh: its own entries come and go, and the others' stay"
