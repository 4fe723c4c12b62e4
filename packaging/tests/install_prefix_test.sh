#!/bin/sh
# cmake --install into a prefix of the user's choice puts every file under
# that prefix (the default file where GNUInstallDirs puts configuration for
# it), but the units where the configure found systemd's own directory
# (UNIT_DIR, from systemd.pc; empty: under the prefix too), and the
# installed service names the binary and the default file where they were
# put.
#   sh install_prefix_test.sh BUILD_DIR UNIT_DIR
set -u

build_dir=$1 unit_dir=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check PREFIX CONFIGURATION_DIR: installs into a staging root with DESTDIR
# and compares the service's paths with the expected ones.
check() {
    prefix=$1 sysconfdir=$2
    root=$work/root
    rm -rf "$root"
    if ! DESTDIR=$root cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
        fail "cmake --install --prefix $prefix failed:"
        cat "$work/install.log"
        return
    fi
    units=$root${unit_dir:-${prefix%/}/lib/systemd/system}
    for unit in relay-sweep.service relay-sweep.timer; do
        [ -f "$units/$unit" ] || fail "--prefix $prefix installs no $units/$unit"
    done
    [ -f "$units/relay-sweep.service" ] || return
    exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$units/relay-sweep.service")
    environment=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$units/relay-sweep.service")
    [ "$exec_start" = "${prefix%/}/bin/relay-sweep" ] ||
        fail "--prefix $prefix: ExecStart= names '$exec_start'"
    [ "$environment" = "$sysconfdir/default/relay-sweep" ] ||
        fail "--prefix $prefix: EnvironmentFile= names '$environment', expected $sysconfdir/default/relay-sweep"
    [ -x "$root$exec_start" ] || fail "--prefix $prefix: no program at $exec_start"
    [ -f "$root$environment" ] || fail "--prefix $prefix: no default file at $environment"
}

check /usr /etc
check /usr/local /usr/local/etc
check /opt/relay-sweep /etc/opt/relay-sweep
check "$work/home/" "$work/home/etc"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of installing into a prefix failed"
    exit 1
fi
echo "install prefix: all checks passed"
