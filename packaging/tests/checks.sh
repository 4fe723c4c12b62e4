# What the package's test scripts that need root, build in a root or boot a
# container share, sourced after they set $here:
#   . "$here/checks.sh"
#   needs_root_and_nspawn "a build root needs root"  # else skipped (77), saying why
#   skip REASON                                     # skipped (77), saying why
#   fail MESSAGE                                    # says it; $failures counts them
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
