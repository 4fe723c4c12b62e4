#!/bin/sh
# scripts/lib/skips.sh over a small ctest run of five tests, two of which
# skipped and one did not run, judged natively, without root and under
# emulators, against a list of its own:
#   sh skips_test.sh SKIPS_SH
set -u

skips=$1
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What ctest printed, and its LastTest.log, in the parts skips.sh reads.
cat >"$work/ctest.out" <<'OUT'
100% tests passed, 0 tests failed out of 5

The following tests did not run:
	  2 - Emu.Fork (Skipped)
	 12 - Emu.Arm (Skipped)

Total Test time (real) =   0.01 sec
OUT
cat >"$work/last.log" <<'OUT'
2/5 Testing: Emu.Fork
2/5 Test: Emu.Fork
Output:
----------------------------------------------------------
[ RUN      ] Emu.Fork
/src/a_test.cpp:9: Skipped
run under an emulator (a aarch64 binary on a x86_64 kernel): the exec errors
[  SKIPPED ] Emu.Fork (0 ms)
<end of output>
12/5 Testing: Emu.Arm
12/5 Test: Emu.Arm
Output:
----------------------------------------------------------
SKIP: no mapping limit here
<end of output>
OUT
# The same run, and a third test that did not run at all.
sed 's/^\t 12 - Emu.Arm (Skipped)$/&\n\t  4 - Gone (Not Run)/' "$work/ctest.out" >"$work/not-run.out"
cat >"$work/list" <<'OUT'
# a comment, and a blank line

Emu.Fork any-emulated the fork
Emu.Arm arm64,armhf the limit
Emu.Riscv riscv64 only there
OUT

# case MODE... -- STATUS [LINE...]: skips.sh MODE... over the run ends
# with STATUS and prints each LINE.
case_of() {
    args=
    while [ "$1" != -- ]; do args="$args $1"; shift; done
    shift
    expected=$1
    shift
    # shellcheck disable=SC2086
    RELAY_SWEEP_EMULATED_SKIPS=$work/list sh "$skips" $args "$work/last.log" >"$work/said" 2>&1 && code=0 || code=$?
    [ "$code" = "$expected" ] || fail "skips.sh$args: status $code, not $expected: $(cat "$work/said")"
    for line; do
        grep -qxF "$line" "$work/said" || fail "skips.sh$args did not say: $line ($(cat "$work/said"))"
    done
}
fork='skipped in here: Emu.Fork (run under an emulator (a aarch64 binary on a x86_64 kernel): the exec errors)'
arm='skipped in here: Emu.Arm (no mapping limit here)'
case_of native here "$work/ctest.out" -- 1 "$fork" "$arm"
case_of report here "$work/ctest.out" -- 0 "$fork" "$arm"
case_of emulated arm64 here "$work/ctest.out" -- 0 "$fork" "$arm"
case_of emulated armhf here "$work/not-run.out" -- 1 'skipped in here: Gone (Not Run, no reason given)'
# Emu.Arm is listed for arm64 and armhf alone; Emu.Riscv ran.
case_of emulated s390x here "$work/ctest.out" -- 1 \
    "scripts/lib/skips.sh: Emu.Arm skipped in here, and list does not list it for s390x"
case_of emulated riscv64 here "$work/ctest.out" -- 1 \
    "scripts/lib/skips.sh: Emu.Riscv did not skip in here, though list says it does under an emulator (only there)"
# A run in which nothing skipped: fine natively, not under an emulator.
printf '100%% tests passed, 0 tests failed out of 5\n' >"$work/none.out"
case_of native here "$work/none.out" -- 0
case_of emulated arm64 here "$work/none.out" -- 1
echo "bad line" >>"$work/list"
case_of emulated arm64 here "$work/ctest.out" -- 2

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of skips.sh failed"
    exit 1
fi
echo "skips.sh judges the skips of native, emulated and unprivileged runs"
