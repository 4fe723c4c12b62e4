#!/bin/sh
# The compile lines of a package build's log, as Debian's build options ask
# for them: every object of the program and its libraries built with LEVEL
# (-O2 by default, -O0 under noopt) as the only optimisation flag on its
# line, and without -DNDEBUG, which would take the assertions out of the
# build-time tests (debian/rules). The tests' own objects (a target named
# *_test, their helpers relay_sweep_test_support and recording_tool) have
# Debian's flags, LEVEL among them, and then -O0, which debian/rules adds
# for them alone.
#   sh compile_lines.sh BUILD_LOG LEVEL
# Prints each line that breaks it, and how many lines it read; exits 1 when
# any does, or when the log holds no compile line at all.
set -u

log=$1 level=$2
awk -v level="$level" '
    # A compiler run, through ccache or not, for this machine or another.
    / -c / && /(^|[ \/])([a-z0-9_]+-linux-gnu[a-z0-9]*-)?(c\+\+|g\+\+|gcc|cc)(-[0-9]+)? / {
        lines++
        test_code = / -o [^ ]*CMakeFiles\/([a-z0-9_]+_test|relay_sweep_test_support|recording_tool)\.dir\//
        first = ""; last = ""; others = 0; ndebug = 0
        for (i = 1; i <= NF; i++) {
            if ($i ~ /^-O/) {
                if (first == "") first = $i
                else if (!test_code && $i != last) others = 1
                last = $i
            }
            if ($i == "-DNDEBUG") ndebug = 1
        }
        if (test_code) {
            if (first != level || last != "-O0" || ndebug) {
                bad++
                printf "compile line %d (test code): optimisation %s, then %s%s\n", NR,
                    (first == "" ? "none" : first), last, (ndebug ? ", -DNDEBUG" : "")
            }
            tests++
        } else if (last != level || others || ndebug) {
            bad++
            printf "compile line %d: optimisation %s%s%s\n", NR, (last == "" ? "none" : last),
                (others ? " after another -O flag" : ""), (ndebug ? ", -DNDEBUG" : "")
        }
    }
    END {
        printf "%d compile lines (%d of test code), %d of them not built as asked (%s)\n", lines, tests, bad, level
        exit (lines == 0 || bad > 0)
    }' "$log"
