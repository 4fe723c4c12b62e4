#!/bin/sh
# scripts/lib/binfmt.sh leaves the machine as it found it: it registers the
# emulators under names of its own with the flags F and P, removes what an
# owner registered, cleans what owners that have ended left behind (an
# owner being a pid, its start time and its pid namespace), leaves the
# entries of other pid namespaces, waits for the lock that another run
# holds, and never touches an entry that it did not make. For the check it
# registers entries as others would, for files that begin "RSWFOREIGN" or
# "RSWCHECK", which no program does, and removes them again, however it
# ends. Only the entries that it made and registered are compared: other
# tests of the same run register and remove their own meanwhile.
#   sh binfmt_test.sh ARCH      # an architecture that this machine emulates
# Needs root; skipped without.
set -u

arch=$1
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
[ "$(id -u)" -eq 0 ] || skip "binfmt_misc entries are registered by root"
binfmt="bash $here/../../scripts/lib/binfmt.sh"
misc=/proc/sys/fs/binfmt_misc
ns=$(readlink /proc/self/ns/pid | tr -cd 0-9)
mounted_here=
if [ ! -f "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc" || { echo "FAIL: cannot mount binfmt_misc"; exit 1; }
    mounted_here=1
fi
# The entries this test registered by hand, and the owners it started.
made=
owners=
finish() {
    for pid in $owners; do
        kill "$pid" 2>/dev/null
    done
    for name in $made $(for pid in $owners; do ls "$misc" | grep "^relay-sweep-$pid-"; done); do
        [ ! -f "$misc/$name" ] || echo -1 >"$misc/$name"
    done
    if [ -n "$mounted_here" ] && [ -f "$misc/register" ]; then
        ls "$misc" | grep -qvx 'register\|status' || umount "$misc"
    fi
}
# dash runs no EXIT trap when a signal ends it: each signal restores too.
trap finish EXIT
trap 'trap - EXIT; finish; exit 129' HUP
trap 'trap - EXIT; finish; exit 130' INT
trap 'trap - EXIT; finish; exit 143' TERM

# register NAME MAGIC: an entry of this test's own making.
register() {
    printf ':%s:M::%s::/bin/false:' "$1" "$2" >"$misc/register" || { echo "FAIL: cannot register $1"; exit 1; }
    made="$made $1"
}
present() { [ -f "$misc/$1" ]; }
start_of() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }

# An earlier version of this test, interrupted, left its entry under this
# fixed name, which no one else uses.
! present rsw-foreign-check || echo -1 >"$misc/rsw-foreign-check"
foreign=rsw-foreign-$$
register "$foreign" RSWFOREIGN

# An owner that lives while its entries are used, one that has ended, and
# the names that the script gives an owner's entries.
sleep 600 &
owner=$!
owners=$owner
sh -c 'exit 0' &
gone=$!
wait "$gone"
$binfmt register "$owner" "$arch" || fail "registering the $arch emulator failed"
ours=$(ls "$misc" | grep "^relay-sweep-$owner-")
[ -n "$ours" ] || fail "no entry named relay-sweep-$owner-* was registered for $arch"
for entry in $ours; do
    case $entry in
        "relay-sweep-$owner-$(start_of "$owner")-$ns-qemu-"*) ;;
        *) fail "$entry does not name its owner by pid $owner, start time $(start_of "$owner") and pid namespace $ns" ;;
    esac
    grep -qx 'flags: FP\|flags: PF' "$misc/$entry" || fail "$entry has the flags '$(sed -n 's/^flags: //p' "$misc/$entry")', not F and P"
done
$binfmt runs "$arch" || fail "$arch programs do not run with the entry registered"

# What clean takes and what it leaves, among entries named as the script
# names them (PID-START-NAMESPACE), and of the older form with a pid alone.
started=$(start_of "$owner")
set --
while read -r name outcome why; do
    register "$name" RSWCHECK
    set -- "$@" "$name:$outcome:$why"
done <<EOF
relay-sweep-$owner-$((started + 1))-$ns-qemu-rswcheck removed its_pid_now_names_a_process_started_later
relay-sweep-$gone-$started-$ns-qemu-rswcheck removed its_owner_has_ended
relay-sweep-$gone-$started-$((ns + 1))-qemu-rswcheck kept its_owner_is_of_another_pid_namespace,_where_its_pid_is_no_sign_of_its_end
relay-sweep-$gone-qemu-rswcheck kept its_name_of_the_older_form_does_not_say_of_which_pid_namespace_its_pid_is
EOF
$binfmt clean
for check in "$@"; do
    name=${check%%:*} rest=${check#*:}
    outcome=${rest%%:*} why=${rest#*:}
    if present "$name"; then state=kept; else state=removed; fi
    [ "$state" = "$outcome" ] || fail "clean $state $name, though $(echo "$why" | tr _ ' ')"
done
present "$foreign" || fail "clean removed an entry it did not make"
for entry in $ours; do
    present "$entry" || fail "clean removed $entry, whose owner still runs"
done

# Another run that holds the lock holds clean back, until it is done.
exec 8>>/run/relay-sweep-binfmt.lock
flock 8
timeout 3 $binfmt clean 8>&-
waited=$?
exec 8>&-
[ "$waited" -eq 124 ] || fail "clean did not wait for the lock that another run holds (exit $waited)"

# Another owner's entries outlive this one's removal, and go with clean
# once that owner has ended without removing them.
sleep 600 &
other=$!
owners="$owners $other"
$binfmt register "$other" "$arch" || fail "registering for a second owner failed"
$binfmt remove "$owner"
for entry in $ours; do
    ! present "$entry" || fail "remove left $entry"
done
ls "$misc" | grep -q "^relay-sweep-$other-" || fail "removing one owner's entries took another's"
present "$foreign" || fail "remove took an entry it did not make"
kill "$other"
wait "$other" 2>/dev/null
$binfmt clean
! ls "$misc" | grep -q "^relay-sweep-$other-" || fail "clean left the entries of an owner that has ended"
present "$foreign" && grep -qx 'interpreter /bin/false' "$misc/$foreign" ||
    fail "the entry $foreign is gone or changed"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of scripts/lib/binfmt.sh failed"
    exit 1
fi
echo "scripts/lib/binfmt.sh: its own entries come and go, and the others' stay"
