# What the package's test scripts that need root, build in a root or boot a
# container share, sourced after they set $here:
#   . "$here/checks.sh"
#   needs_root_and_nspawn "a build root needs root"  # else skipped (77), saying why
#   skip REASON                                     # skipped (77), saying why
#   fail MESSAGE                                    # says it; $failures counts them
#   judge_skips WHAT OUT_DIR [ARCH]                 # the build-time tests that a build in a
#                                                   # root skipped, judged (scripts/lib/skips.sh)
#   had_package OUT_DIR PACKAGE                     # status 0 when that build had PACKAGE installed
failures=0

skip() {
    echo "SKIP: $*"
    exit 77
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

needs_root_and_nspawn() {
    [ "$(id -u)" -eq 0 ] || skip "$1"
    command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (package systemd-container)"
}

# Natively (OUT_DIR/tests-run, which scripts/lib/build-in-root.sh writes,
# says where the tests' programs ran) every build-time test runs; under an
# emulator only those that emulated_skips.txt lists for ARCH skip, and they
# must. Each one that skipped is named.
judge_skips() {
    _runs=$(cat "$2/tests-run" 2>/dev/null) || { fail "the $1 build does not say where its tests ran ($2/tests-run)"; return; }
    echo "the build-time tests of $1 ran $_runs"
    case $_runs in
        native:*) sh "$here/../../scripts/lib/skips.sh" native "$1" "$2/build.log" "$2/tests.log" ||
            fail "build-time tests of $1 skipped, where all of them run" ;;
        emulated:*) sh "$here/../../scripts/lib/skips.sh" emulated "$3" "$1" "$2/build.log" "$2/tests.log" ||
            fail "the build-time tests of $1 did not skip as emulated_skips.txt says for ${3:-this architecture}" ;;
        *) fail "the $1 build says its tests ran neither natively nor under an emulator: $_runs" ;;
    esac
}

# Whether the build in a root that left OUT_DIR had PACKAGE (of any
# architecture) installed once build-dep was through
# (scripts/lib/build-in-root.sh lists them in OUT_DIR/installed-packages).
had_package() {
    grep -qE "^$2(:[a-z0-9]+)? " "$1/installed-packages" 2>/dev/null
}
