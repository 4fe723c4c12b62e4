#!/bin/sh
# The packaged service and timer under a real systemd. A throwaway container,
# an overlay of this machine's root booted with systemd-nspawn in a network
# namespace of its own, starts Debian's relay from its unit, installs the
# package and runs relay-sweep.service with all of its sandboxing: the sweep
# must list the relay, terminate stale sessions (a hostile call id and one
# with control bytes among them, the latter shown escaped in the journal),
# refuse a keyword-like call id, and fail when the relay is down. A control
# tool that costs nothing then lists 60,000 sessions, every line of whose
# dry run must reach the journal, and a run with the default file's metrics
# line must hand its figures to Debian's node exporter, started from its own
# unit. A run that its bound stops must let the termination in flight end
# and log it, end with its stop line and write figures that say it failed;
# one whose tool hangs is killed after the stop timeout and leaves no file.
#   sh unit_sandbox_test.sh relay-sweep_VERSION_ARCH.deb LIBFAKETIME
# Needs root, systemd-nspawn (package systemd-container), the relay's
# packages, prometheus-node-exporter and faketime, which ages the sessions in
# the sweep's eyes; skipped without them. Nothing outside the container
# changes.
set -u

deb=$(readlink -f "$1")
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
needs_root_and_nspawn "booting a container needs root"
[ -x /usr/bin/rtpengine ] && [ -x /usr/bin/rtpengine-ctl ] || skip "the relay (rtpengine-daemon, rtpengine-utils) is not installed"
[ -x /usr/bin/prometheus-node-exporter ] || skip "Debian's node exporter (prometheus-node-exporter) is not installed"
faketime=${2:-}
[ -n "$faketime" ] && [ -r "$faketime" ] || skip "faketime is not installed (libfaketime '$faketime')"
if [ ! -f "$deb" ]; then
    echo "FAIL: no package at $1"
    exit 1
fi

. "$here/container.sh"
container_checks "units in a container"

# A network namespace of the container's own.
container_boot "$work" --private-network "$deb" "$here/ng_offer.pl" || { failures=$((failures + 1)); exit 1; }

# The container's network has loopback alone, on which "interface = any"
# finds nothing; the relay's own unit runs unchanged otherwise.
inside sed -i 's/^interface *= *any *$/interface = 127.0.0.1/' /etc/rtpengine/rtpengine.conf
if ! inside systemctl start rtpengine-daemon.service 2>/dev/null; then
    fail "the relay's unit did not start:"
    inside journalctl --no-pager --output=cat --unit=rtpengine-daemon.service | tail -n 20
    exit 1
fi
if ! inside dpkg -i "/srv/relay-sweep-test/$(basename "$deb")" </dev/null >"$work/install.log" 2>&1; then
    fail "dpkg -i failed in the container:"
    cat "$work/install.log"
    exit 1
fi
ng_port=$(sed -n 's/^listen-ng *= *\(.*:\)*\([0-9][0-9]*\) *$/\2/p' /etc/rtpengine/rtpengine.conf | head -n 1)
hostile='x; touch /tmp/pwned $(id) `id` "q'\''s'
# A carriage return and an escape sequence: raw, the first would forge a
# log line on a terminal, the second clear it, and the journal would keep
# the entry as binary ("blob data"); the log must show them escaped.
controls=$(printf 'zz\r2099/01/01 00:00:00 CallID: victim terminated.\033[2J')
controls_shown='zz\x0d2099/01/01 00:00:00 CallID: victim terminated.\x1b[2J'
inside perl /srv/relay-sweep-test/ng_offer.pl "${ng_port:-2223}" 'plain@pbx' "$hostile" "$controls" a ||
    { fail "could not open sessions on the relay"; exit 1; }

# sweep: starts relay-sweep.service once and leaves what that run wrote to
# the journal in $work/journal; its status is the start's.
sweep() {
    cursor=$(inside journalctl --no-pager --lines=0 --show-cursor | sed -n 's/^-- cursor: //p')
    inside systemctl start relay-sweep.service >/dev/null 2>&1
    started=$?
    i=0
    while [ "$i" -lt 200 ]; do
        inside journalctl --no-pager --output=cat --after-cursor="$cursor" \
            --unit=relay-sweep.service >"$work/journal" 2>/dev/null
        grep -q 'Timeout set to' "$work/journal" && break
        sleep 0.25
        i=$((i + 1))
    done
    # The form an operator reads, in which an entry that is not text shows
    # as "[N bytes blob data]".
    inside journalctl --no-pager --after-cursor="$cursor" --unit=relay-sweep \
        >"$work/journal.short" 2>/dev/null
    return "$started"
}
expect_line() {
    grep -qxF -- "$1" "$work/journal.text" || { fail "$2 did not log: $1"; cat "$work/journal"; }
}
text() { sed 's|^[0-9/]* [0-9:]* ||' "$work/journal" >"$work/journal.text"; }

# With the shipped arguments (-t 2) every new session is fresh.
sweep || fail "relay-sweep.service failed on a fresh relay"
text
for id in plain@pbx "$hostile" "$controls_shown" a; do
    grep -qF -- "CallID $id fresh. Created at " "$work/journal.text" || fail "the first run did not find $id fresh"
done

# Three hours later, as the sweep sees it, they are stale.
inside mkdir -p /etc/systemd/system/relay-sweep.service.d
printf '[Service]\nEnvironment=LD_PRELOAD=%s FAKETIME=+3h\n' "$faketime" |
    inside tee /etc/systemd/system/relay-sweep.service.d/later.conf >/dev/null
inside systemctl daemon-reload
sweep || fail "relay-sweep.service failed terminating stale sessions"
text
expect_line 'CallID: plain@pbx terminated.' 'the second run'
expect_line "CallID: $hostile terminated." 'the second run'
expect_line "CallID: $controls_shown terminated." 'the second run'
expect_line 'CallID a not terminated: the control tool would read it as a command for many sessions.' 'the second run'
grep -qF -- "CallID: $controls_shown terminated." "$work/journal.short" &&
    ! grep -q 'blob data' "$work/journal.short" ||
    { fail "journalctl does not show the escaped call id as text:"; cat "$work/journal.short"; }
left=$(inside rtpengine-ctl list sessions all | sed -n 's/^callid: *\([^|]*[^ |]\) *|.*/\1/p')
[ "$left" = a ] || fail "after the sweep the relay still lists: $left"

# Without the relay the run fails, and systemd records it.
inside systemctl stop rtpengine-daemon.service
if sweep; then
    fail "relay-sweep.service succeeded without a relay"
fi
text
expect_line 'Error: rtpengine-ctl command not found' 'the run without a relay'
result=$(inside systemctl show --property=Result --value relay-sweep.service)
[ "$result" = exit-code ] || fail "a failed run has the result '$result'"

# A large run: a control tool that costs next to nothing, first on the
# service's PATH, lists 60,000 sessions (every fifth stale) and a dry run
# walks them. Every line that run writes must be in the journal: journald's
# default rate limit would keep some 35,000 of them.
inside cat /etc/default/relay-sweep >"$work/default.shipped"
inside rm -f /etc/systemd/system/relay-sweep.service.d/later.conf
inside mkdir -p /srv/relay-sweep-test/bin
inside tee /srv/relay-sweep-test/bin/rtpengine-ctl >/dev/null <<'CTL'
#!/bin/sh
# A termination says so on standard error, in the journal: a dry run that
# terminated would show. It answers as the relay does for a call it ended.
case $1 in
"list sessions all") exec cat /srv/relay-sweep-test/listing.txt ;;
terminate)
    echo "fake control tool: terminated $2" >&2
    printf '\nCall Id (%s) successfully terminated by operator.\n\n' "$2" ;;
*) exit 2 ;;
esac
CTL
inside chmod 755 /srv/relay-sweep-test/bin/rtpengine-ctl
printf '[Service]\nEnvironment=PATH=/srv/relay-sweep-test/bin:/usr/sbin:/usr/bin:/sbin:/bin\n' |
    inside tee /etc/systemd/system/relay-sweep.service.d/load.conf >/dev/null
inside systemctl daemon-reload
# listing SESSIONS: the 10.x relay's lines, created 10 to 20 minutes ago or,
# every fifth, over three hours ago; distinct call ids, none keyword-like.
listing() {
    awk -v n="$1" -v now="$(date +%s)" 'BEGIN {
        for (i = 0; i < n; i++) {
            age = i % 5 == 4 ? 10800 + i % 600 : 600 + i % 600
            printf "callid: %60s | deletionmark:%4s | created:%12d | proxy:127.0.0.1:%d | redis_keyspace:0 | foreign:no\n",
                sprintf("load-%06d@pbx.example", i), "no", now - age, 30000 + i % 1000
        }
    }' | inside tee /srv/relay-sweep-test/listing.txt >/dev/null
}
# run_lines: starts relay-sweep.service once and leaves every line that this
# invocation wrote in $work/run, waiting until journald has them all.
run_lines() {
    cursor=$(inside journalctl --no-pager --lines=0 --show-cursor | sed -n 's/^-- cursor: //p')
    inside systemctl start relay-sweep.service >/dev/null 2>&1
    started=$?
    # systemd unloads a oneshot unit once it has ended well, and with it the
    # InvocationID property; its own lines about the run name the invocation.
    invocation=$(inside journalctl --no-pager --after-cursor="$cursor" --output=export UNIT=relay-sweep.service |
        sed -n 's/^INVOCATION_ID=//p' | sort -u)
    case $invocation in
        *[!0-9a-f]* | '')
            fail "systemd's lines about the run name the invocations: ${invocation:-none}"
            return 1
            ;;
    esac
    # journald may still be reading the run's stream when the unit has
    # ended, and journalctl --sync does not wait for that; a stream keeps its
    # order, so once the run's last line (its summary or its fatal line) is
    # in, all of the run is.
    i=0
    while [ "$i" -lt 400 ]; do
        inside journalctl --sync
        inside journalctl --no-pager --output=cat "_SYSTEMD_INVOCATION_ID=$invocation" >"$work/run"
        tail -n 1 "$work/run" | grep -q '^[0-9/]* [0-9:]* \(Sweep done: \|Dry run done: \|Error: \)' && break
        sleep 0.25
        i=$((i + 1))
    done
    return "$started"
}
sessions=60000
stale=$((sessions / 5))
fresh=$((sessions - stale))
listing "$sessions"
printf 'RELAY_SWEEP_ARGS="-t 2 -d"\n' | inside tee /etc/default/relay-sweep >/dev/null
run_lines || fail "the dry run over $sessions sessions failed"
# The announcement, a line per fresh session, two per stale one and the
# summary, last.
expected=$((2 + fresh + 2 * stale))
lines=$(wc -l <"$work/run")
[ "$lines" -eq "$expected" ] ||
    fail "the journal holds $lines lines of the dry run over $sessions sessions, not $expected"
[ "$(grep -c ' should be terminated\.$' "$work/run")" -eq "$stale" ] ||
    fail "the journal does not hold one dry-run line per stale session"
summary="Dry run done: $sessions sessions, $fresh fresh, $stale stale, $stale to terminate, 0 refused, 0 unreadable."
[ "$(tail -n 1 "$work/run" | sed 's|^[0-9/]* [0-9:]* ||')" = "$summary" ] ||
    fail "the dry run's last line is not: $summary"
echo "the dry run over $sessions sessions: $lines lines in the journal, $expected expected"

# The run's figures: the default file's commented line, taken as it stands,
# for a real run over a small listing (each termination starts the fake tool
# once), and Debian's node exporter, bound to loopback, serving what it wrote.
metrics=/var/lib/prometheus/node-exporter/relay-sweep.prom
sed -e '/^RELAY_SWEEP_ARGS=/d' -e 's/^#\(RELAY_SWEEP_ARGS=\)/\1/' "$work/default.shipped" >"$work/default.metrics"
grep -qxF "RELAY_SWEEP_ARGS=\"-t 2 -metrics-file $metrics\"" "$work/default.metrics" ||
    fail "the default file does not show the line that writes $metrics"
inside tee /etc/default/relay-sweep <"$work/default.metrics" >/dev/null
printf 'ARGS="--web.listen-address=127.0.0.1:9100"\n' | inside tee /etc/default/prometheus-node-exporter >/dev/null
inside systemctl restart prometheus-node-exporter.service || fail "the node exporter's unit did not start"
sessions=50
stale=$((sessions / 5))
fresh=$((sessions - stale))
listing "$sessions"
textfiles() { ls -A "/proc/$container_leader/root${metrics%/*}" | LC_ALL=C sort; }
textfiles >"$work/textfiles.before"
run_lines || { fail "the run with -metrics-file failed:"; cat "$work/run"; }
# The exporter reads the file as its own user.
mode=$(stat -c %a "/proc/$container_leader/root$metrics" 2>&1)
[ "$mode" = 644 ] || fail "the metrics file: $mode"
# Nothing but the file itself is left behind.
left=$(textfiles | LC_ALL=C comm -13 "$work/textfiles.before" - | grep -vxF "${metrics##*/}")
[ -z "$left" ] || fail "the run left in the textfile directory: $(echo $left)"
scrape() {
    inside perl -MHTTP::Tiny -e '
        my $r = HTTP::Tiny->new->get("http://127.0.0.1:9100/metrics");
        print $r->{content} if $r->{success};
        exit !$r->{success};' >"$work/metrics"
}
i=0
until scrape || [ "$i" -ge 40 ]; do
    sleep 0.25
    i=$((i + 1))
done
missing=0
for series in 'relay_sweep_last_run_success 1' 'relay_sweep_dry_run 0' \
    "relay_sweep_sessions{state=\"fresh\"} $fresh" "relay_sweep_sessions{state=\"stale\"} $stale" \
    "relay_sweep_stale_sessions{outcome=\"terminated\"} $stale" 'node_textfile_scrape_error 0'; do
    grep -qxF -- "$series" "$work/metrics" || { fail "the node exporter does not serve: $series"; missing=1; }
done
if [ "$missing" -ne 0 ]; then
    echo "--- of which it served:"
    grep '^node_textfile\|^relay_sweep' "$work/metrics"
fi

# A run stopped by the unit's bound, here shortened: SIGTERM comes while a
# slow termination is in flight (the second, on a machine at ease). That
# termination ends, its line and the stop line are in the journal, nothing
# more is terminated, and the figures say the run failed (RelaySweepFailed),
# with nothing else left in the textfile directory.
inside mkdir -p /srv/relay-sweep-test/slow
inside tee /srv/relay-sweep-test/slow/rtpengine-ctl >/dev/null <<'CTL'
#!/bin/sh
case $1 in
"list sessions all") exec cat /srv/relay-sweep-test/listing.txt ;;
terminate)
    echo "slow control tool: terminating $2" >&2
    sleep 2
    printf '\nCall Id (%s) successfully terminated by operator.\n\n' "$2" ;;
*) exit 2 ;;
esac
CTL
inside chmod 755 /srv/relay-sweep-test/slow/rtpengine-ctl
# Fifteen sessions, of which the fifth, tenth and fifteenth are stale: at 3 s
# the second termination is in flight.
listing 15
printf '[Service]\nEnvironment=PATH=/srv/relay-sweep-test/slow:/usr/sbin:/usr/bin:/sbin:/bin\nTimeoutStartSec=3s\n' |
    inside tee /etc/systemd/system/relay-sweep.service.d/load.conf >/dev/null
inside systemctl daemon-reload
textfiles >"$work/textfiles.before"
run_lines && fail "relay-sweep.service succeeded though its bound stopped it"
result=$(inside systemctl show --property=Result --value relay-sweep.service)
[ "$result" = timeout ] || fail "a run stopped by its bound has the result '$result'"
sed 's|^[0-9/]* [0-9:]* ||' "$work/run" >"$work/run.text"
asked=$(grep -c '^slow control tool: terminating ' "$work/run")
in_flight=$(sed -n 's/^slow control tool: terminating //p' "$work/run" | tail -n 1)
{ [ "$asked" -ge 1 ] && [ "$asked" -le 2 ]; } || fail "the stopped run asked for $asked terminations, not 1 or 2"
for line in "CallID: $in_flight terminated." 'Error: stopped by SIGTERM; no further session is terminated.'; do
    grep -qxF -- "$line" "$work/run.text" || { fail "the stopped run did not log: $line"; cat "$work/run"; }
done
[ "$(tail -n 1 "$work/run.text")" = 'Error: stopped by SIGTERM; no further session is terminated.' ] ||
    { fail "the stopped run does not end with its stop line:"; cat "$work/run"; }
grep -qxF 'relay_sweep_last_run_success 0' "/proc/$container_leader/root$metrics" ||
    fail "the stopped run's figures do not say success 0: $(grep success "/proc/$container_leader/root$metrics")"
grep -qxF "relay_sweep_stale_sessions{outcome=\"terminated\"} $asked" "/proc/$container_leader/root$metrics" ||
    fail "the stopped run's figures do not count its $asked terminations"
left=$(textfiles | LC_ALL=C comm -13 "$work/textfiles.before" - | grep -vxF "${metrics##*/}")
[ -z "$left" ] || fail "the stopped run left in the textfile directory: $(echo $left)"
echo "the run stopped by its bound asked for $asked termination(s), the last of them for $in_flight"

# A run that hangs (a control tool that never answers) ignores nothing: its
# SIGTERM is taken, but the tool's run in flight does not end, and the stop
# timeout, here shortened too, kills both. Such a run writes no figures, so
# the last run's stay and their age raises RelaySweepNotRunning; and it
# leaves no file.
inside mkdir -p /srv/relay-sweep-test/hang
printf '#!/bin/sh\nexec sleep 600\n' | inside tee /srv/relay-sweep-test/hang/rtpengine-ctl >/dev/null
inside chmod 755 /srv/relay-sweep-test/hang/rtpengine-ctl
printf '[Service]\nEnvironment=PATH=/srv/relay-sweep-test/hang:/usr/sbin:/usr/bin:/sbin:/bin\nTimeoutStartSec=3s\nTimeoutStopSec=2s\n' |
    inside tee /etc/systemd/system/relay-sweep.service.d/load.conf >/dev/null
inside systemctl daemon-reload
figures_before=$(cat "/proc/$container_leader/root$metrics")
cursor=$(inside journalctl --no-pager --lines=0 --show-cursor | sed -n 's/^-- cursor: //p')
if inside systemctl start relay-sweep.service >/dev/null 2>&1; then
    fail "relay-sweep.service succeeded with a control tool that hangs"
fi
result=$(inside systemctl show --property=Result --value relay-sweep.service)
[ "$result" = timeout ] || fail "a run that hangs has the result '$result'"
inside journalctl --sync
inside journalctl --no-pager --output=cat --after-cursor="$cursor" --unit=relay-sweep.service >"$work/journal"
grep -qF "Failed with result 'timeout'" "$work/journal" ||
    { fail "the journal does not say that the run was stopped by its bound:"; cat "$work/journal"; }
[ "$(cat "/proc/$container_leader/root$metrics")" = "$figures_before" ] ||
    fail "a run killed after its stop timeout changed the metrics file"
left=$(textfiles | LC_ALL=C comm -13 "$work/textfiles.before" - | grep -vxF "${metrics##*/}")
[ -z "$left" ] || fail "a run killed after its stop timeout left in the textfile directory: $(echo $left)"
[ -z "$(inside pgrep -f /srv/relay-sweep-test/hang/rtpengine-ctl)" ] ||
    fail "the control tool of a run killed after its stop timeout is still running"
inside rm -f /etc/systemd/system/relay-sweep.service.d/load.conf
inside systemctl daemon-reload

# The timer runs once enabled; removing the package stops it and keeps the
# operator's choice until the package is purged.
inside systemctl enable --now relay-sweep.timer >/dev/null 2>&1 || fail "the timer could not be enabled"
[ "$(inside systemctl is-active relay-sweep.timer)" = active ] || fail "the enabled timer is not active"
inside systemctl list-timers --no-pager relay-sweep.timer | grep -q 'relay-sweep.service' ||
    fail "the timer schedules no run"
inside dpkg -r relay-sweep </dev/null >"$work/remove.log" 2>&1 || { fail "dpkg -r failed:"; cat "$work/remove.log"; }
[ "$(inside systemctl is-active relay-sweep.timer)" != active ] || fail "after dpkg -r the timer is still active"
[ -L "/proc/$container_leader/root/etc/systemd/system/timers.target.wants/relay-sweep.timer" ] ||
    fail "dpkg -r forgot that the timer was enabled"
inside dpkg --purge relay-sweep </dev/null >"$work/purge.log" 2>&1 || { fail "dpkg --purge failed:"; cat "$work/purge.log"; }
[ ! -L "/proc/$container_leader/root/etc/systemd/system/timers.target.wants/relay-sweep.timer" ] ||
    fail "after dpkg --purge the timer is still enabled"
