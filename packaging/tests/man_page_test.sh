#!/bin/sh
# The manual page renders without a warning and has its sections in order;
# given the program as well, every message that the program writes stands in
# the page as it is written, with the page's placeholders for the values.
#   sh man_page_test.sh relay-sweep.1[.gz] [relay-sweep]
set -u

page=$1
program=${2:-}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if [ ! -f "$page" ]; then
    echo "FAIL: no manual page at $page"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $page in
    *.gz) gzip -dc "$page" >"$work/page.1" ;;
    *) cp "$page" "$work/page.1" ;;
esac

warnings=$(groff -man -ww -z -t "$work/page.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
warnings=$(MANWIDTH=80 man -l --warnings "$work/page.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warns: $warnings"

sections=$(sed -n 's/^\.SH "*\([^"]*\)"*$/\1/p' "$work/page.1" | tr '\n' ,)
expected='NAME,SYNOPSIS,DESCRIPTION,OPTIONS,LOG FORMAT,METRICS,SIGNALS,EXIT STATUS,ENVIRONMENT,FILES,EXAMPLES,SECURITY,SEE ALSO,'
[ "$sections" = "$expected" ] || fail "sections are $sections expected $expected"

if [ -z "$program" ]; then
    [ "$failures" -eq 0 ] || exit 1
    echo "manual page: renders cleanly"
    exit 0
fi

# The page as text, one paragraph a line, with runs of blanks as one blank.
MANWIDTH=2000 man -l "$work/page.1" 2>/dev/null | col -bx | tr -s ' ' >"$work/page.txt"

# A control tool that prints the listing in $FAKE_LISTING and ends each run
# with the status that $FAKE_LIST_STATUS or $FAKE_TERMINATE_STATUS names. A
# termination prints the relay's answer that $FAKE_ANSWER names: the call
# ended (the default), not found, another text, or none at all; or, with
# "stop", sends the sweep SIGTERM first, as systemctl stop would.
mkdir "$work/bin"
cat >"$work/bin/rtpengine-ctl" <<'TOOL'
#!/bin/sh
case $1 in
    terminate)
        case ${FAKE_ANSWER:-ended} in
            ended) printf '\nCall Id (%s) successfully terminated by operator.\n\n' "$2" ;;
            not-found) printf '\nCall Id not found (%s).\n\n' "$2" ;;
            other) printf '\nUnknown command.\n\n' ;;
            stop)
                kill -TERM "$PPID"
                printf '\nCall Id (%s) successfully terminated by operator.\n\n' "$2" ;;
        esac
        exit "${FAKE_TERMINATE_STATUS:-0}" ;;
    *) cat "$FAKE_LISTING"; exit "${FAKE_LIST_STATUS:-0}" ;;
esac
TOOL
chmod 755 "$work/bin/rtpengine-ctl"
ln -s "$(CDPATH='' cd -- "$(dirname -- "$program")" && pwd)/$(basename -- "$program")" "$work/bin/relay-sweep"
printf '%s\n' \
    'callid: a | created: 4000000000' \
    'callid: id | created: 1000' \
    'callid: a | created: 1000' \
    'callid: forged | created: 1000' \
    'callid: forged | created: 4000000000' \
    'callid: id | created: 12x' \
    'No sessions on this media relay.' >"$work/listing"
# The notice ends the listing only as its first line (elsewhere it was
# forged, and the walk goes on past it).
printf '%s\n' \
    'No sessions on this media relay.' \
    'callid: never-read | created: 1000' >"$work/notice-listing"

# run STATUS ARGS...: runs relay-sweep as an operator would, checks its exit
# status, and turns each line it writes into the page's form: no time stamp,
# the call id a as id, times as created, and the hours of -t as hours.
run() {
    expected_status=$1
    shift
    (cd "$work" && env PATH="$work/bin:/usr/bin:/bin" TZ=UTC FAKE_LISTING="${LISTING:-$work/listing}" \
        relay-sweep "$@" >"$work/stdout" 2>"$work/stderr")
    status=$?
    [ "$status" -eq "$expected_status" ] || fail "relay-sweep $* exits with $status, expected $expected_status"
    [ ! -s "$work/stdout" ] || fail "relay-sweep $* writes to standard output"
    [ -s "$work/stderr" ] || fail "relay-sweep $* writes nothing"
    if grep -q '^[0-9]' "$work/stderr" &&
        grep -v '^[0-9][0-9][0-9][0-9]/[0-1][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] ' "$work/stderr" |
        grep -q .; then
        fail "relay-sweep $* writes a log line without the date and time prefix"
    fi
    sed -e 's|^[0-9/]* [0-9:]* ||' \
        -e 's/CallID a /CallID id /' \
        -e 's/CallID forged /CallID id /' \
        -e 's/[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]/created/' \
        -e 's/^Timeout set to [0-9]* hours/Timeout set to hours hours/' \
        -e 's/^exit status [0-9]*$/exit status n/' \
        -e 's/^Error: stopped by SIG[A-Z]*;/Error: stopped by signal;/' \
        -e 's/^\(invalid [a-z ]*value\) "[^"]*"/\1 "value"/' \
        -e 's/^flag provided but not defined: -.*/flag provided but not defined: -name/' \
        -e 's/^bad flag syntax: .*/bad flag syntax: argument/' \
        -e 's/^Error: cannot write the metrics file .*: [^:]*$/Error: cannot write the metrics file path: reason/' \
        -e 's/^Sweep done: [0-9]* sessions, [0-9]* fresh, [0-9]* stale, [0-9]* terminated, [0-9]* not found, [0-9]* unconfirmed, [0-9]* refused, [0-9]* unreadable\.$/Sweep done: N sessions, F fresh, S stale, T terminated, G not found, U unconfirmed, R refused, B unreadable./' \
        -e 's/^Dry run done: [0-9]* sessions, [0-9]* fresh, [0-9]* stale, [0-9]* to terminate, [0-9]* refused, [0-9]* unreadable\.$/Dry run done: N sessions, F fresh, S stale, T to terminate, R refused, B unreadable./' \
        -e 's/^\(CallID id not confirmed as terminated: the relay answered:\) .*/\1 answer/' \
        "$work/stderr" | tr '\t' ' ' | tr -s ' ' >>"$work/said"
}

: >"$work/said"
run 1 -t 0
run 0 -d -t 7
run 0
export FAKE_TERMINATE_STATUS=3
run 1
unset FAKE_TERMINATE_STATUS
for answer in not-found:0 other:0 none:1 stop:1; do
    export FAKE_ANSWER="${answer%:*}"
    run "${answer#*:}"
done
unset FAKE_ANSWER
export FAKE_LIST_STATUS=1
run 1
unset FAKE_LIST_STATUS
: >"$work/empty-listing"
LISTING="$work/empty-listing" run 1
run 0 -h
run 2 -x
run 2 ---t
run 2 -t
run 2 -t 1x
run 2 -t 99999999999999999999
run 2 -d=maybe
LISTING="$work/notice-listing" run 0
run 2 -metrics-file
run 1 -metrics-file "$work/missing/relay-sweep.prom"
run 0 -d -metrics-file "$work/relay-sweep.prom"
# Every family of the metrics file is described in the page.
if [ -f "$work/relay-sweep.prom" ]; then
    sed -n 's/^# TYPE \([a-z_]*\) .*/\1/p' "$work/relay-sweep.prom" >"$work/families"
    [ -s "$work/families" ] || fail "the metrics file has no family"
    while IFS= read -r family; do
        grep -qF -- "$family" "$work/page.txt" || fail "the page lacks the metric $family"
    done <"$work/families"
else
    fail "relay-sweep -d -metrics-file wrote no file"
fi

grep -q 'never-read' "$work/said" && fail "a line after the end-of-list notice was read"
# The usage text's first line names the program as it was started.
sed 's/^Usage of .*:$/Usage of relay-sweep:/' "$work/said" | sort -u >"$work/messages"
while IFS= read -r message; do
    grep -qF -- "$message" "$work/page.txt" || fail "the page lacks the message: $message"
done <"$work/messages"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the manual page failed"
    exit 1
fi
echo "manual page: renders cleanly and names every message it was shown"
