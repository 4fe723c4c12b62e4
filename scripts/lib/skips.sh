#!/bin/sh
# Judges the tests that one run of ctest did not run, the same way for the
# host's run (scripts/test) and for every build in a root
# (packaging/tests/build_root_test.sh, build_options_test.sh):
#
#   sh scripts/lib/skips.sh native WHERE CTEST_OUTPUT TEST_LOG
#   sh scripts/lib/skips.sh emulated ARCH WHERE CTEST_OUTPUT TEST_LOG
#   sh scripts/lib/skips.sh report WHERE CTEST_OUTPUT TEST_LOG
#
# CTEST_OUTPUT is what ctest printed (its block "The following tests did not
# run:" names them), TEST_LOG its Testing/Temporary/LastTest.log, from
# which each test's own reason is read (the line after gtest's "Skipped",
# or a package test's "SKIP: "). Every test that did not run is named on
# standard output, "skipped in WHERE: TEST (reason)".
#
# native: a run whose programs run on this machine's own kernel, where
# everything is meant to run; any test that did not run fails it.
# emulated ARCH: a run of ARCH programs under an emulator, where the tests
# of packaging/tests/emulated_skips.txt listed for ARCH (or for any
# emulated architecture) skip, and only they: any other that did not run
# fails it, and so does a listed one that ran.
# report: names them and passes (a run without root, which skips the tests
# that need it).
# Exit status: 0 when the skips are as they should be, 1 when not, 2 on a
# wrong call or a file that cannot be read.
set -u

say() { echo "scripts/lib/skips.sh: $*" >&2; }
usage() {
    say "usage: skips.sh native|report WHERE CTEST_OUTPUT TEST_LOG | emulated ARCH WHERE CTEST_OUTPUT TEST_LOG"
    exit 2
}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
list=${RELAY_SWEEP_EMULATED_SKIPS:-$here/../../packaging/tests/emulated_skips.txt}

mode=${1:-}
arch=
case $mode in
    native | report) [ $# -eq 4 ] || usage ;;
    emulated) [ $# -eq 5 ] || usage; arch=$2; shift ;;
    *) usage ;;
esac
where=$2 output=$3 test_log=$4
[ -r "$output" ] || { say "no ctest output at $output"; exit 2; }
[ "$mode" != emulated ] || [ -r "$list" ] || { say "no list of the emulated skips at $list"; exit 2; }
# Without ctest's own log the reasons are unknown, but the names still count.
[ -r "$test_log" ] || test_log=/dev/null

# "NAME<TAB>KIND" for every test that did not run ("Skipped", "Disabled",
# "Not Run"...), from lines such as "	 97 - Suite.Name (Skipped)".
not_run=$(sed -n '/^The following tests did not run:/,/^$/p' "$output" |
    sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (\([^()]*\))$/\1	\2/p')

# Each test's first line of reason, as "NAME<TAB>REASON".
reasons=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next_is = 0; next }
    /^<end of output>$/ { name = ""; next }
    name == "" { next }
    next_is { if (!(name in said)) { said[name] = 1; print name "\t" $0 }; next_is = 0; next }
    /: Skipped$/ { next_is = 1; next }
    /^SKIP: / { if (!(name in said)) { said[name] = 1; r = $0; sub(/^SKIP: /, "", r); print name "\t" r } }
' "$test_log")

# Listed for ARCH: "NAME<TAB>REASON" from the list's lines "NAME ARCHS REASON".
listed=
if [ "$mode" = emulated ]; then
    listed=$(awk -v arch="$arch" '
        /^[[:space:]]*(#|$)/ { next }
        NF < 3 { printf "%s:%d: wants TEST ARCHITECTURES REASON\n", FILENAME, FNR > "/dev/stderr"; bad = 1; next }
        {
            n = split($2, archs, ",")
            for (i = 1; i <= n; i++) {
                if (archs[i] == arch || archs[i] == "any-emulated") {
                    reason = $0
                    sub(/^[[:space:]]*[^[:space:]]+[[:space:]]+[^[:space:]]+[[:space:]]+/, "", reason)
                    print $1 "\t" reason
                    break
                }
            }
        }
        END { exit bad }
    ' "$list") || { say "$list is malformed"; exit 2; }
fi

tab=$(printf '\t')
status=0
# Every test that did not run, named with its reason.
if [ -n "$not_run" ]; then
    while IFS=$tab read -r name kind; do
        reason=$(printf '%s\n' "$reasons" | awk -F '\t' -v n="$name" '$1 == n { print $2; exit }')
        [ -n "$reason" ] || reason="$kind, no reason given"
        echo "skipped in $where: $name ($reason)"
        case $mode in
            native)
                say "$name did not run in $where, where every test runs"
                status=1 ;;
            emulated)
                if [ "$kind" != Skipped ]; then
                    say "$name did not run in $where ($kind)"
                    status=1
                elif ! printf '%s\n' "$listed" | awk -F '\t' -v n="$name" '$1 == n { found = 1 } END { exit !found }'; then
                    say "$name skipped in $where, and $(basename "$list") does not list it for $arch"
                    status=1
                fi ;;
        esac
    done <<EOF
$not_run
EOF
fi
# Every test listed for ARCH skipped.
if [ -n "$listed" ]; then
    while IFS=$tab read -r name reason; do
        printf '%s\n' "$not_run" | awk -F '\t' -v n="$name" '$1 == n && $2 == "Skipped" { found = 1 } END { exit !found }' ||
            { say "$name did not skip in $where, though $(basename "$list") says it does under an emulator ($reason)"; status=1; }
    done <<EOF
$listed
EOF
fi
exit "$status"
