#!/bin/sh
# Installs the package on this machine with dpkg -i, uses it as an operator
# would, and removes it again. Needs root; skipped otherwise.
#   sh package_install_test.sh relay-sweep_VERSION_ARCH.deb
#
# The machine is left as it was found, also when a check fails or the test
# is interrupted: the package is purged on every way out, files at the
# package's paths that belonged to no package are put back, and a
# relay-sweep package that was installed before is rebuilt with dpkg-repack
# and installed again. Without dpkg-repack such a machine is not touched.
set -u

deb=$(readlink -f "$1")
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
if [ ! -f "$deb" ]; then
    echo "FAIL: no package at $1"
    exit 1
fi
wants=/etc/systemd/system/timers.target.wants/relay-sweep.timer
state() { dpkg-query -W -f='${db:Status-Status}' relay-sweep 2>/dev/null; }
previous=$(state)
case $previous in
    '' | not-installed) ;;
    installed)
        if ! command -v dpkg-repack >/dev/null; then
            echo "SKIP: relay-sweep $(dpkg-query -W -f='${Version}' relay-sweep) is installed, and without dpkg-repack it could not be restored"
            exit 77
        fi
        ;;
    *)
        echo "SKIP: relay-sweep is in dpkg state '$previous' here; not touching it"
        exit 77
        ;;
esac

work=$(mktemp -d)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

restore() {
    trap - EXIT HUP INT TERM
    if [ "$(state)" != not-installed ] && [ -n "$(state)" ]; then
        dpkg --purge relay-sweep </dev/null >"$work/purge.log" 2>&1 ||
            { echo "FAIL: could not purge relay-sweep:"; cat "$work/purge.log"; failures=$((failures + 1)); }
    fi
    if [ -d "$work/saved" ]; then
        (cd "$work/saved" && find . ! -type d) | while read -r path; do
            mkdir -p "$(dirname "/${path#./}")"
            mv -f "$work/saved/${path#./}" "/${path#./}"
        done
    fi
    if [ -f "$work/previous/relay-sweep.deb" ]; then
        dpkg -i "$work/previous/relay-sweep.deb" </dev/null >"$work/restore.log" 2>&1 ||
            { echo "FAIL: could not reinstall the earlier relay-sweep:"; cat "$work/restore.log"; failures=$((failures + 1)); }
        [ -n "$previous_wants" ] && ln -sf "$previous_wants" "$wants"
    fi
    rm -rf "$work"
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) of the installed package failed"
        exit 1
    fi
    echo "package install: all checks passed"
    exit 0
}
trap restore EXIT
trap 'fail "interrupted"; exit 1' HUP INT TERM

previous_wants=
if [ "$previous" = installed ]; then
    previous_wants=$(readlink "$wants" || true)
    mkdir "$work/previous"
    (cd "$work/previous" && dpkg-repack relay-sweep >/dev/null 2>&1 && mv relay-sweep_*.deb relay-sweep.deb) ||
        { fail "dpkg-repack could not save the installed relay-sweep"; exit 1; }
    dpkg --purge relay-sweep </dev/null >/dev/null 2>&1 || { fail "could not purge the earlier relay-sweep"; exit 1; }
fi
# Files at the package's paths that no package owns, say from a plain
# cmake --install, are moved aside for the test.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' >"$work/paths"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        mkdir -p "$work/saved$(dirname "$path")"
        mv "$path" "$work/saved$path"
    fi
done <"$work/paths"

# A fresh installation.
if ! dpkg -i "$deb" </dev/null >"$work/install.log" 2>&1; then
    fail "dpkg -i failed:"
    cat "$work/install.log"
    exit 1
fi
[ "$(state)" = installed ] || fail "after dpkg -i, relay-sweep is in state '$(state)'"
[ ! -L "$wants" ] || fail "installing the package enabled the timer ($wants)"

# The command, as an operator starts it from a shell.
(cd / && env PATH=/usr/sbin:/usr/bin:/sbin:/bin relay-sweep -h >"$work/stdout" 2>"$work/stderr")
status=$?
[ "$status" -eq 0 ] || fail "relay-sweep -h exits with $status"
[ ! -s "$work/stdout" ] || fail "relay-sweep -h writes to standard output"
printf 'Usage of relay-sweep:\n  -d\tDry run. No sessions will be terminated.\n  -metrics-file path\n    \tWrite the run'"'"'s figures to path, for Prometheus'"'"' textfile collector\n  -t uint\n    \tTimeout in hours (default 2)\n' >"$work/usage"
cmp -s "$work/usage" "$work/stderr" || { fail "relay-sweep -h writes:"; cat "$work/stderr"; }

# The manual page, where man finds it.
page=$(man -w relay-sweep 2>&1)
[ "$page" = /usr/share/man/man1/relay-sweep.1.gz ] || fail "man -w relay-sweep gives '$page'"
sh "$here/man_page_test.sh" "$page" >/dev/null || fail "the installed manual page does not render cleanly"

# The units as systemd reads them once installed; verify also runs man for
# their Documentation= pages and checks that ExecStart= is executable.
units=$(pkg-config --variable=systemdsystemunitdir systemd)
[ -n "$units" ] || fail "pkg-config finds no systemdsystemunitdir (package systemd-dev, or systemd on Debian 12)"
if verify=$(systemd-analyze verify "$units/relay-sweep.service" "$units/relay-sweep.timer" 2>&1); then
    [ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
else
    fail "systemd-analyze verify: $verify"
fi
# The sandbox, as systemd scores it: an exposure of 1.6 with every line of
# the unit (docs/OPERATIONS.md), and no line may be lost from it.
exposure=$(systemd-analyze security --offline=true "$units/relay-sweep.service" 2>&1 |
    sed -n 's/.*Overall exposure level for relay-sweep.service: \([0-9.]*\).*/\1/p')
case $exposure in
    0.* | 1.[0-6]) ;;
    *) fail "systemd-analyze security scores the service's exposure ${exposure:-not at all}, above 1.6" ;;
esac

# bash-completion finds the completion by the command's name.
loader=/usr/share/bash-completion/bash_completion
if [ -r "$loader" ]; then
    loaded=$(bash -c '. "$1"; _completion_loader relay-sweep; complete -p relay-sweep' bash "$loader" 2>&1)
    case $loaded in
        *'-F _relay_sweep relay-sweep'*) ;;
        *) fail "bash-completion loads '$loaded' for relay-sweep" ;;
    esac
else
    echo "NOTE: bash-completion is not installed; its loading is not checked"
fi

# The timer's state, as docs/OPERATIONS.md describes it: an upgrade keeps it
# enabled; removal takes its unit and keeps the operator's default file and
# choice, as debhelper's scripts do, so that a reinstall after removal finds
# the timer enabled as the operator left it; purging takes the default file
# and every record of the timer. The default file is a
# conffile: an operator's change survives the upgrade.
dpkg-query -W -f='${Conffiles}\n' relay-sweep | grep -q '^ /etc/default/relay-sweep ' ||
    fail "/etc/default/relay-sweep is not a conffile"
sed -i 's/^RELAY_SWEEP_ARGS=.*/RELAY_SWEEP_ARGS="-t 6"/' /etc/default/relay-sweep
systemctl enable relay-sweep.timer >/dev/null 2>&1 || fail "systemctl enable relay-sweep.timer failed"
[ -L "$wants" ] || fail "enabling the timer made no $wants"
if ! dpkg -i "$deb" </dev/null >"$work/reinstall.log" 2>&1; then
    fail "installing the package again failed:"
    cat "$work/reinstall.log"
fi
grep -qx 'RELAY_SWEEP_ARGS="-t 6"' /etc/default/relay-sweep ||
    fail "installing the package again lost the operator's /etc/default/relay-sweep"
[ -L "$wants" ] || fail "installing the package again disabled the timer"

remove() {
    if ! dpkg -r relay-sweep </dev/null >"$work/remove.log" 2>&1; then
        fail "dpkg -r failed:"
        cat "$work/remove.log"
    fi
    [ "$(state)" = config-files ] || fail "after dpkg -r, relay-sweep is in state '$(state)'"
    [ ! -e /usr/bin/relay-sweep ] || fail "dpkg -r left /usr/bin/relay-sweep"
    [ ! -e "$units/relay-sweep.timer" ] || fail "dpkg -r left the timer's unit"
    [ -L "$wants" ] || fail "dpkg -r forgot that the operator enabled the timer ($wants)"
    grep -qx 'RELAY_SWEEP_ARGS="-t 6"' /etc/default/relay-sweep || fail "dpkg -r did not keep /etc/default/relay-sweep"
}
remove
if ! dpkg -i "$deb" </dev/null >"$work/after-remove.log" 2>&1; then
    fail "installing the package after its removal failed:"
    cat "$work/after-remove.log"
fi
[ -L "$wants" ] || fail "installing the package after its removal left the timer disabled"
remove

if ! dpkg --purge relay-sweep </dev/null >"$work/purge.log" 2>&1; then
    fail "dpkg --purge failed:"
    cat "$work/purge.log"
fi
[ "$(state)" = not-installed ] || [ -z "$(state)" ] || fail "after dpkg --purge, relay-sweep is in state '$(state)'"
for record in "$wants" /var/lib/systemd/deb-systemd-helper-enabled/relay-sweep.timer.dsh-also \
    /var/lib/systemd/deb-systemd-helper-enabled/timers.target.wants/relay-sweep.timer; do
    [ ! -e "$record" ] && [ ! -L "$record" ] || fail "dpkg --purge left the record $record"
done
while read -r path; do
    [ ! -e "$path" ] || fail "dpkg --purge left $path"
done <"$work/paths"
