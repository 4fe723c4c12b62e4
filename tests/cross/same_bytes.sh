#!/bin/sh
# Runs one relay-sweep binary over a fixed set of listings and command lines
# and keeps what each run wrote, so that the runs of binaries built for
# different architectures can be compared byte for byte:
#
#   sh same_bytes.sh BINARY OUT_DIR
#   diff -r OUT_DIR_OF_AMD64 OUT_DIR_OF_OTHER
#
# Every run has one held clock, one time zone and the C locale. The clock
# is held by tests/held_clock.c, preloaded from SAME_BYTES_PRELOAD (default
# /usr/$LIB/relay-sweep-held-clock.so: the dynamic loader's $LIB names each
# architecture's own library directory, so that the binary and the control
# tool it starts, which may be of another architecture, each load a build
# for their own). libfaketime will not do: it shares its state between a
# process and its children in memory laid out by the parent's architecture,
# and a child of another byte order aborts on it. For each case OUT_DIR gets CASE.stderr,
# CASE.status and, where the run writes one, CASE.metrics. The listings hold
# both line forms, hostile call ids, creation values at and past every limit
# of the calendar and of 64 bits, forged lines and a listing cut inside a
# line; the simulator in examples/ serves a dry run and real runs.
set -eu

binary=$1 out=$2
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
simulator=$here/../../examples/rtpengine-ctl
[ -x "$binary" ] || { echo "same_bytes.sh: no binary at $binary" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/replay" "$work/simulator" "$work/bin"
# Run by its name alone, as the timer runs it: the usage text names argv[0].
ln -s "$(readlink -f "$binary")" "$work/bin/relay-sweep"
cp "$here/replay-ctl" "$work/replay/rtpengine-ctl"
cp "$simulator" "$work/simulator/rtpengine-ctl"

# The held clock: 2026-12-17 09:00:00 UTC, 10:00:00 in Berlin, as every
# dated line of every run must show it.
now=1797498000
held_date='2026/12/17 10:00:00'
# shellcheck disable=SC2016
preload=${SAME_BYTES_PRELOAD:-'/usr/$LIB/relay-sweep-held-clock.so'}

# One session line of the 10.x form or the 12.x form.
line10() { printf 'callid: %s | deletionmark:no | created: %11s | proxy:127.0.0.1:5060 | redis_keyspace:0 | foreign:no\n' "$1" "$2"; }
line12() { printf 'ID: %s | del:n | creat:%12s | prx:127.0.0.1:5060 | redis:-1 | frgn:n | rec:n\n' "$1" "$2"; }

# The same sessions in either form ($1 is line10 or line12).
sessions() {
  form=$1
  echo "Simulated relay: the sessions of a comparison"
  $form fresh-1 $((now - 60))
  $form stale-1 $((now - 3 * 3600))
  $form "just-stale" $((now - 7200 - 1))
  $form "just-fresh" $((now - 7200))
  $form gone-1 $((now - 5 * 3600))
  # Keywords that the control tool would read as many calls.
  $form all 100
  $form a 100
  $form fo 100
  # A stale line whose id a fresh line also shows is forged.
  $form dup-1 100
  $form dup-1 $((now - 10))
  # Text that must be shown escaped, never run together with the line.
  $form "$(printf 'caf\303\251-1')" 100
  $form "$(printf 'bad\377\376-2')" 100
  $form "$(printf 'tab\there')" 100
  $form 'q"uote\back' 100
  $form "$(printf 'esc\033[31m-3')" 100
  $form "$(printf '\342\200\256rtl-4')" 100
  # Creation values at the edges of 32-bit and 64-bit time and of the
  # calendar, and ones that cannot be read.
  for created in 0 -1 2147483647 2147483648 -2147483648 -2147483649 4102444800 \
      253402300799 253402300800 -62167219200 -62167219201 67767976233532799 67767976233532800 \
      -67768040609740800 -67768040609740801 9223372036854775807 -9223372036854775808; do
    $form "edge$created" "$created"
  done
  for created in 17x5879200 99999999999999999999 -9223372036854775809 "" - +5 0x10 "1 2"; do
    $form "unreadable$created" "$created"
  done
  echo "a line that is no session"
  echo "No sessions on this media relay."
  $form after-notice 100
  # Silence from the relay ends the run, so it comes last.
  $form mute-1 $((now - 6 * 3600))
}

status=0
failed() {
  echo "same_bytes.sh: $*" >&2
  status=1
}
# run CASE STATUS PATH_DIR [ENV...] -- ARGS...: one run of the binary, which
# must end with STATUS and, but for the command-line messages of status 2,
# show the held clock on every line it dates, and write the metrics file
# that ARGS name. Two binaries that failed alike (the tool not found, the
# clock not held, no file written) would otherwise write the same bytes.
run() {
  name=$1 expected=$2 dir=$3
  shift 3
  envs=
  while [ "$1" != -- ]; do envs="$envs $1"; shift; done
  shift
  metrics=
  for arg; do
    case $arg in -metrics-file | -metrics-file=*) metrics=1 ;; esac
  done
  rm -f "$work/metrics"
  # ASAN_OPTIONS lets a sanitized build of the binary take the preload too.
  # shellcheck disable=SC2086
  env -i ASAN_OPTIONS=verify_asan_link_order=0 PATH="$work/bin:$dir:/usr/bin:/bin" HOME="$work" TZ=Europe/Berlin LC_ALL=C \
      LD_PRELOAD="$preload" RELAY_SWEEP_HELD_CLOCK=$now $envs \
      relay-sweep "$@" 2>"$out/$name.stderr" >"$out/$name.stdout" && code=0 || code=$?
  echo "$code" >"$out/$name.status"
  [ "$code" = "$expected" ] || failed "$name exited with status $code, not $expected"
  dated=$(grep -cE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' "$out/$name.stderr" || true)
  held=$(grep -c "^$held_date " "$out/$name.stderr" || true)
  if [ "$expected" = 2 ]; then
    [ "$dated" -eq 0 ] || failed "$name dated a command-line message"
  else
    [ "$held" -gt 0 ] && [ "$held" -eq "$dated" ] ||
      failed "$name dated $((dated - held)) of its $dated lines otherwise than the held $held_date"
  fi
  [ ! -s "$out/$name.stdout" ] || failed "$name wrote to standard output"
  rm -f "$out/$name.stdout"
  if [ -f "$work/metrics" ]; then
    mv "$work/metrics" "$out/$name.metrics"
  elif [ -n "$metrics" ]; then
    failed "$name wrote no metrics file"
  fi
}
# said CASE LINE: the run's first line on standard error is LINE.
said() {
  [ "$(head -n 1 "$out/$1.stderr")" = "$2" ] || failed "$1 did not say: $2"
}

sessions line10 >"$work/listing10"
sessions line12 >"$work/listing12"
# The last line cut short, as when the relay stops answering.
{ sessions line10; printf 'callid: cut-1 | deletionmark:no | created:  17'; } >"$work/cut10"
# The real runs end at mute-1, whose termination the relay never answers.
run form10-dry 0 "$work/replay" REPLAY_LISTING="$work/listing10" -- -d -metrics-file "$work/metrics"
run form10 1 "$work/replay" REPLAY_LISTING="$work/listing10" -- -metrics-file "$work/metrics"
run form12 1 "$work/replay" REPLAY_LISTING="$work/listing12" -- -metrics-file="$work/metrics" -t 3
run cut10 1 "$work/replay" REPLAY_LISTING="$work/cut10" -- -metrics-file "$work/metrics"
# The largest timeout: every session is fresh, and the cutoff lies before
# any instant the calendar holds.
run largest-timeout 0 "$work/replay" REPLAY_LISTING="$work/listing10" -- -t 18446744073709551615 -metrics-file "$work/metrics"
run past-largest-timeout 2 "$work/replay" REPLAY_LISTING="$work/listing10" -- -t 18446744073709551616
said past-largest-timeout 'invalid value "18446744073709551616" for flag -t: value out of range'
run zero-timeout 1 "$work/replay" REPLAY_LISTING="$work/listing10" -- -t 0
for form in 10 12; do
  state=$work/state$form
  run "simulator$form-dry" 0 "$work/simulator" RELAY_SIM_STATE="$state" RELAY_SIM_FORM=$form -- -d -metrics-file "$work/metrics"
  run "simulator$form" 0 "$work/simulator" RELAY_SIM_STATE="$state" RELAY_SIM_FORM=$form -- -metrics-file "$work/metrics"
  run "simulator$form-again" 0 "$work/simulator" RELAY_SIM_STATE="$state" RELAY_SIM_FORM=$form -- -t 1
done
exit "$status"
