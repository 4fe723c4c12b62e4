# A throwaway container booted with systemd, sourced by the tests that need
# one:
#   . packaging/tests/container.sh
#   container_boot WORK [--root DIR] [--private-network] FILE...   # FILEs appear in /srv/relay-sweep-test
#   inside COMMAND...                                  # runs COMMAND in the container
#   container_stop
# or, for a test script, with its checks counted (fail, from checks.sh) and
# the container stopped however the script ends:
#   container_checks "units in a container"   # $work, the traps
# The container's root is this machine's root, or DIR (a root of another
# release, such as scripts/testbed's), read-only beneath a tmpfs
# that takes every change, in a mount namespace that ends with the
# container: nothing outside it changes. container_boot returns once
# systemd inside has finished booting (running or degraded), non-zero with
# the reason on standard output otherwise; systemd-nspawn's output is in
# WORK/nspawn.log. Needs root and systemd-nspawn (package systemd-container).

container_pid= container_leader=

# container_checks WHAT: $work, a fresh folder that goes at the end; and an
# end, at exit or on a signal, that stops the container, shows what
# systemd-nspawn said after a failure, and exits 1 after any failure (fail,
# from checks.sh) and 0 otherwise, naming WHAT.
container_checks() {
    container_what=$1
    work=$(mktemp -d)
    trap container_finish EXIT
    trap 'fail "interrupted"; exit 1' HUP INT TERM
}

container_finish() {
    trap - EXIT HUP INT TERM
    container_stop
    if [ "$failures" -gt 0 ] && [ -s "$work/nspawn.log" ]; then
        echo "--- systemd-nspawn said:"
        cat "$work/nspawn.log"
    fi
    rm -rf "$work"
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) of the $container_what failed"
        exit 1
    fi
    echo "$container_what: all checks passed"
    exit 0
}

container_boot() {
    container_work=$1
    shift
    lower=/
    if [ "${1:-}" = --root ]; then
        lower=$2
        shift 2
    fi
    network=
    if [ "${1:-}" = --private-network ]; then
        network=--private-network
        shift
    fi
    cat >"$container_work/boot.sh" <<'BOOT'
set -e
ns=$1 lower=$2 network=$3
shift 3
mount -t tmpfs tmpfs "$ns"
mkdir "$ns/lower" "$ns/upper" "$ns/work" "$ns/root"
mount --bind "$lower" "$ns/lower"
mount -t overlay overlay -o "lowerdir=$ns/lower,upperdir=$ns/upper,workdir=$ns/work" "$ns/root"
mkdir -p "$ns/root/srv/relay-sweep-test"
cp -R "$@" "$ns/root/srv/relay-sweep-test/"
systemd-id128 new >"$ns/root/etc/machine-id"
# A name of its own: nspawn keeps a directory per name in /run/systemd/nspawn,
# which containers of one name would share.
exec systemd-nspawn --quiet --directory="$ns/root" --machine="relay-sweep-test-$$" --boot --console=passive \
    $network --register=no --keep-unit --link-journal=no
BOOT
    # systemd 258 and later (unstable's) refuse the cgroup v1 hierarchies,
    # which Debian 12's systemd-nspawn gives a container on a host that is
    # not fully unified unless asked for the unified one.
    unified=
    version=$(dpkg-query --admindir="$lower/var/lib/dpkg" -W -f='${Version}' systemd 2>/dev/null) &&
        dpkg --compare-versions "$version" ge 258 && unified="env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1"
    mkdir "$container_work/ns"
    $unified unshare --mount --propagation private sh "$container_work/boot.sh" "$container_work/ns" "$lower" "$network" "$@" \
        >"$container_work/nspawn.log" 2>&1 &
    container_pid=$!

    # nspawn's first child only sets the container up and exits; the leader
    # is the child that stays, the container's systemd.
    booted=
    i=0
    while [ "$i" -lt 90 ] && kill -0 "$container_pid" 2>/dev/null; do
        container_leader=$(ps -o pid= --ppid "$container_pid" | head -n 1 | tr -d ' ')
        if [ -n "$container_leader" ]; then
            booted=$(inside systemctl is-system-running 2>/dev/null)
            case $booted in running | degraded) return 0 ;; esac
        fi
        sleep 1
        i=$((i + 1))
    done
    echo "FAIL: systemd in the container did not finish booting (${booted:-no answer})"
    return 1
}

inside() {
    nsenter --target "$container_leader" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

container_stop() {
    [ -n "$container_pid" ] || return 0
    # nspawn shuts the container down on SIGTERM; its mounts go with it.
    kill -TERM "$container_pid" 2>/dev/null
    i=0
    while kill -0 "$container_pid" 2>/dev/null && [ "$i" -lt 60 ]; do
        sleep 0.5
        i=$((i + 1))
    done
    kill -KILL "$container_pid" 2>/dev/null
    wait "$container_pid" 2>/dev/null
    container_pid=
}
