#!/bin/sh
# Builds a source package as Debian's build daemons do, in a throwaway layer
# over a clean build root of one release (scripts/build-root), inside a
# container of its own (systemd-nspawn):
#
#   scripts/lib/build-in-root.sh RELEASE DSC OUT_DIR [ARCH [REFERENCE_DEB]]
#
# RELEASE is one that scripts/build-root knows: 12, 13, 12-main, 13-main or
# unstable.
#
# As sbuild does, the layer is first brought up to date with the release's
# archive (apt-get update and dist-upgrade), then debian/control's
# Build-Depends are installed as sbuild resolves them (the first
# alternative alone but in Debian 12, where any is taken; build-deps.pl),
# and dpkg-buildpackage -us -uc builds the packages as an unprivileged
# user, in a container with no network but loopback, with DEB_BUILD_OPTIONS
# as the caller gives them (two jobs unless they say parallel=N). With ARCH
# the build is a cross build for that architecture, as Debian's
# cross-building practice has it (crossbuild-essential-ARCH and the host
# architecture's libc-dev and libstdc++-dev, the Build-Depends resolved for
# ARCH, dpkg-buildpackage -a ARCH); DEB_BUILD_OPTIONS then holds
# crossbuildcanrunhostbinaries, once
# this machine runs ARCH programs (natively, or through qemu-user and
# binfmt_misc: scripts/lib/binfmt.sh), so that the build-time tests run them;
# RELAY_SWEEP_CROSS_TESTS=no leaves it out, and the emulators too.
# With RELAY_SWEEP_EMULATORS_READY=1 the caller has registered the emulators
# already (the package tests' fixture); otherwise this script registers what
# it needs and removes it when it ends. With REFERENCE_DEB, the ARCH binary
# and REFERENCE_DEB's (this machine's architecture, of the same source) then
# run tests/cross/same_bytes.sh side by side in the container, and what they
# write must be the same bytes.
#
# The compilers run through ccache, with one cache per release in
# $RELAY_SWEEP_CACHE/ccache/ (ccache keys every object by its compiler, its
# flags and every byte it reads); the run says how many objects the cache
# gave and how many it compiled. A RELAY_SWEEP_CACHE that names an empty
# directory reuses nothing (scripts/lib/cache.sh).
#
# RELAY_SWEEP_BINARY_ONLY=1 builds the binary packages alone (-b), and
# RELAY_SWEEP_LINTIAN=1 runs the release's lintian on the .changes, which
# must find no error and no warning (packaging/tests/lintian_test.sh), in a
# root of its own with lintian installed (scripts/lintian-root), since the
# build must not see lintian and installing it anew for each build costs
# more than running it.
# OUT_DIR gets the .changes, .buildinfo, .debs (and the source package
# unless binary only), build.log, build.times (when each step of the build
# began, in seconds from the container's start), tests.log (the build-time
# tests' own output), tests-run ("native: ..." or "emulated: ...", where
# the tests' programs run), build-deps.log (the installation of the
# Build-Depends), installed-packages (every package the build had, with
# its version), lintian.log and same-bytes/. Downloaded packages are
# kept in $RELAY_SWEEP_CACHE/apt-archives/debianRELEASE[-ARCH]
# (unstable[-ARCH]) for the next run. Exit status: 0; 10 when dpkg-buildpackage fails; 11 when the bytes
# differ; 12 when lintian finds an error or a warning; 13 when the
# Build-Depends cannot be installed; any other when the
# root or the container could not be had. Needs root.
set -u

release=$1 dsc=$(readlink -f "$2") out_dir=$3 arch=${4:-} reference=${5:-}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/cache.sh"
say() { echo "scripts/lib/build-in-root.sh: $*" >&2; }
[ -f "$dsc" ] || { say "no source package at $2"; exit 1; }
reference_dir=/nonexistent
if [ -n "$reference" ]; then
    [ -f "$reference" ] || { say "no package to compare with at $reference"; exit 1; }
    reference_dir=$(dirname "$(readlink -f "$reference")")
fi
work=$(mktemp -d)
registered=
cleanup() {
    rm -rf "$work"
    [ -z "$registered" ] || bash "$here/binfmt.sh" remove $$
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cross_tests=${RELAY_SWEEP_CROSS_TESTS:-yes}
if [ -n "$arch" ] && [ "$cross_tests" != no ]; then
    if [ "${RELAY_SWEEP_EMULATORS_READY:-}" = 1 ]; then
        bash "$here/binfmt.sh" runs "$arch" ||
            { say "this machine does not run $arch programs, though the emulators were to be registered"; exit 1; }
    else
        registered=1
        bash "$here/binfmt.sh" register $$ "$arch" || { say "this machine cannot run $arch programs"; exit 1; }
    fi
    # Whether the build-time tests run natively or through an emulator, and
    # why. The kernel tries binfmt_misc's entries before its own loader, so
    # an entry that matches i386 programs, whoever registered it, would take
    # an i386 build's tests from an amd64 kernel that runs them itself:
    # where the kernel gives user namespaces a binfmt_misc of their own,
    # they run in one (binfmt.sh alone; RELAY_SWEEP_OWN_BINFMT in the
    # container), where no entry of this machine's is tried.
    how_here=$(bash "$here/binfmt.sh" how "$arch")
    if bash "$here/binfmt.sh" alone "$arch"; then
        own_binfmt=1
        tests_run="$arch programs run natively, in a binfmt_misc of their own, where this machine's entries are not tried (in this machine's: $how_here)"
    else
        tests_run=$how_here
    fi
    echo "=== the build-time tests: $tests_run"
    # qemu-aarch64 emulates its CPU "max" unless told otherwise, and max has
    # SVE, whose string functions glibc then takes: qemu 7.2 runs those
    # about eight times slower than glibc's others (the sweep's walk of a
    # 1 GiB listing: 57 s against 7 s). The tests emulate a Neoverse N1,
    # the arm64 server core, which has none. qemu reads QEMU_CPU from each
    # emulated program's environment (tests/tool_runs.cpp passes it on).
    case $arch in
        arm64) emulated_cpu=neoverse-n1 ;;
    esac
    [ -z "${emulated_cpu:-}" ] || echo "=== the build-time tests: emulated, with QEMU_CPU=$emulated_cpu"
fi
root=$("$here/../build-root" "$release") || { say "scripts/build-root $release prepared no build root"; exit 1; }
cache=$relay_sweep_cache
# The caches are named as the release's roots are (debian12, unstable).
case $release in
    unstable | sid) name=unstable ;;
    *) name=debian$release ;;
esac
archives=$cache/apt-archives/$name${arch:+-$arch}
# One compiler cache per release: its roots have the same compilers, and a
# cache is written by the builder (uid 2000) alone.
compilers=$cache/ccache/${name%-main}
mkdir -p "$archives/partial" "$compilers" "$out_dir"
chown 2000:2000 "$compilers"
mkdir "$work/src"
# The .dsc and the files it lists.
for file in $(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files && NF == 3 { print $3 }' "$dsc"); do
    cp "$(dirname "$dsc")/$file" "$work/src/" || { say "$dsc lists $file, which is not beside it"; exit 1; }
done
cp "$dsc" "$here/build-deps.pl" "$work/src/"

# Run inside the containers, one step in each over the same layer
# (in_container): what the build daemons do, then the same bytes.
cat >"$work/src/steps.sh" <<'BUILD'
set -euo pipefail
dsc=$1 arch=$2 release=$3 reference=$4
cd /build
# A step of the run, with the seconds since the first container started.
[ -f /build/started ] || date +%s >/build/started
started=$(cat /build/started)
say() { echo "=== $* (at $(($(date +%s) - started)) s)"; }
export DEBIAN_FRONTEND=noninteractive
# Builds of one release and architecture share the downloaded packages, and
# apt locks their directory while it runs: one apt at a time among them.
apt_get() { flock /var/cache/apt/archives/relay-sweep.lock apt-get "$@"; }
cross=
[ -z "$arch" ] || cross="-a $arch"
options=$DEB_BUILD_OPTIONS
case " $options " in *" parallel="*) ;; *) options="$options parallel=2" ;; esac
options=${options# }
# The caller has made sure that this machine runs the host architecture's
# programs, unless it asked for a cross build that does not run them.
[ -z "$arch" ] || [ "$RELAY_SWEEP_CROSS_TESTS" = no ] || options="$options crossbuildcanrunhostbinaries"
profiles=
case " $options " in *" nocheck "*) profiles=-Pnocheck ;; esac
# With RELAY_SWEEP_OWN_BINFMT=1 the host architecture's programs (the
# build-time tests and the same-bytes runs) run in a binfmt_misc of their own: that of a user namespace that maps the ids 0 to
# 65535 to themselves, with binfmt_misc mounted in its mount namespace. A
# root whose unshare cannot map them so (util-linux before 2.39 asks
# newuidmap) runs them through the machine's binfmt_misc.
own_binfmt=
if [ "${RELAY_SWEEP_OWN_BINFMT:-}" = 1 ] &&
    unshare --user --map-users=0:0:65536 --map-groups=0:0:65536 --mount -- \
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    own_binfmt=1
fi
in_own_binfmt() {
    if [ -n "$own_binfmt" ]; then
        # shellcheck disable=SC2016
        unshare --user --map-users=0:0:65536 --map-groups=0:0:65536 --mount -- \
            sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && exec "$@"' sh "$@"
    else
        "$@"
    fi
}

case $STEP in
prepare)
# The root is a throwaway layer: dpkg need not wait for each file to reach
# the disk, and man-db need not index the pages of every package it brings.
echo force-unsafe-io >/etc/dpkg/dpkg.cfg.d/relay-sweep-unsafe-io
echo 'man-db man-db/auto-update boolean false' | debconf-set-selections
[ -z "$arch" ] || dpkg --add-architecture "$arch"
# The release's packages as they are today, as sbuild brings its root up to
# date before each build: a root made before a point release or a security
# update builds with what the archive serves now.
say "apt-get update"
apt_get update -qq
say "apt-get dist-upgrade"
apt_get dist-upgrade -y -qq --no-install-recommends >/dev/null
say "ccache"
apt_get install -y -qq --no-install-recommends ccache >/dev/null
# The Build-Depends as sbuild resolves them: reduced for the host
# architecture and the build profiles, with build-essential (and for a
# cross build crossbuild-essential-ARCH and the host architecture's libc-dev
# and libstdc++-dev) added, in dummy packages that apt then installs
# (build-deps.pl). Outside Debian 12 only the first of each set of
# alternatives is kept, as sbuild does for every suite but backports;
# Debian 12 takes any, as bookworm-backports does. apt-get build-dep would
# take any alternative it can install, everywhere.
case $release in
    12 | 12-*) alternatives=all ;;
    *) alternatives=first ;;
esac
say "the Build-Depends ($alternatives alternatives${profiles:+, $profiles})"
mkdir -p /tmp/build-deps/host/DEBIAN /tmp/build-deps/native/DEBIAN
perl /build/build-deps.pl "$dsc" "${arch:-$(dpkg --print-architecture)}" "$alternatives" "${profiles#-P}" /tmp/build-deps
for which in native host; do
    sed -n "s/^\(Depends\|Conflicts\): /  $which: \1 /p" /tmp/build-deps/$which/DEBIAN/control
    dpkg-deb --build /tmp/build-deps/$which /tmp/build-deps/$which.deb >/dev/null
done
apt_get install -y -qq --no-install-recommends /tmp/build-deps/native.deb /tmp/build-deps/host.deb \
    >/srv/out/build-deps.log 2>&1 ||
    { tail -n 30 /srv/out/build-deps.log; echo "the Build-Depends cannot be installed as the build daemons resolve them"; exit 13; }
# What the build had: every package installed once the Build-Depends are
# in. The .buildinfo does not say it: it names only the Build-Depends that
# the build's profiles leave in.
dpkg-query -W -f='${db:Status-Status} ${binary:Package} ${Version}\n' |
    sed -n 's/^installed //p' >/srv/out/installed-packages
# Whether the build-time tests run the host architecture's programs on this
# kernel or under an emulator, found as the tests find it (tests/emulation.h):
# a program of the host architecture names its machine, and the kernel its own.
if [ -z "$arch" ] || [ "$RELAY_SWEEP_CROSS_TESTS" != no ]; then
    printf '#include <stdio.h>\n#include <sys/utsname.h>\nint main(void) { struct utsname u; return uname(&u) != 0 || puts(u.machine) < 0; }\n' >/build/machine.c
    "$(dpkg-architecture ${arch:+-a"$arch"} -qDEB_HOST_GNU_TYPE 2>/dev/null)-gcc" -o /build/machine /build/machine.c
    if [ "${RELAY_SWEEP_OWN_BINFMT:-}" = 1 ] && [ -z "$own_binfmt" ]; then
        say "this root's unshare cannot make the tests a binfmt_misc of their own ($(unshare --version)): they run through this machine's"
    fi
    machine=$(in_own_binfmt /build/machine) kernel=$(cat /proc/sys/kernel/arch)
    if [ "$machine" = "$kernel" ]; then
        echo "native: the ${arch:-$(dpkg --print-architecture)} programs on this $kernel kernel" >/srv/out/tests-run
    else
        echo "emulated: the $arch programs, as $machine, on this $kernel kernel" >/srv/out/tests-run
    fi
    say "where the build-time tests run: $(cat /srv/out/tests-run)"
fi
echo 'builder:x:2000:2000::/build:/bin/sh' >>/etc/passwd
echo 'builder:x:2000:' >>/etc/group
chown -R builder:builder /build
;;
build)
only=
[ -z "$RELAY_SWEEP_BINARY_ONLY" ] || only=-b
say "dpkg-buildpackage $cross $only ($options), with no network"
# The build's own log as it comes, and when each of its steps began.
in_own_binfmt runuser -u builder -- env DEB_BUILD_OPTIONS="$options" ${RELAY_SWEEP_QEMU_CPU:+QEMU_CPU=$RELAY_SWEEP_QEMU_CPU} \
    CCACHE_DIR=/srv/ccache CCACHE_BASEDIR=/build/src CCACHE_NOHASHDIR=1 CCACHE_STATSLOG=/build/ccache.log \
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
    sh -c "dpkg-source -x $dsc src >/dev/null && cd src && dpkg-buildpackage -us -uc $only $profiles $cross" 2>&1 |
    while IFS= read -r line; do
        printf '%s\n' "$line"
        case $line in
            "   dh_"* | "   debian/rules "* | "dpkg-buildpackage: info: "* | "dpkg-source: info: "*)
                printf '%s %s\n' "$(($(date +%s) - started))" "$line" >>/srv/out/build.times ;;
        esac
    done >/srv/out/build.log || { tail -n 150 /srv/out/build.log; echo "dpkg-buildpackage failed"; exit 10; }
say "built"
if [ -f /build/ccache.log ]; then
    CCACHE_DIR=/srv/ccache CCACHE_STATSLOG=/build/ccache.log ccache --show-log-stats -v | awk '
        /^ *Hits:/ { hits = $2 } /^ *Misses:/ { misses = $2 }
        END { printf "=== ccache: %d objects from the cache, %d compiled\n", hits, misses }'
fi
for tests in /build/src/obj-*/Testing/Temporary/LastTest.log; do
    [ ! -f "$tests" ] || cp "$tests" /srv/out/tests.log
done
for file in /build/*.changes /build/*.buildinfo /build/*.deb /build/*.dsc /build/*.tar.*; do
    [ ! -f "$file" ] || cp "$file" /srv/out/
done
;;
same-bytes)
    # The reference binary is this machine's own, of the same source; it
    # needs its own architecture's libraries beside the ones of $arch, which
    # installing its package brings.
    say "the same bytes as $reference"
    apt_get install -y -qq --no-install-recommends "/srv/reference/$reference" tzdata >/dev/null
    # The held clock, built for both architectures where the loader's $LIB
    # finds each.
    for target in "" "$arch"; do
        multiarch=$(dpkg-architecture ${target:+-a"$target"} -qDEB_HOST_MULTIARCH 2>/dev/null)
        gnu_type=$(dpkg-architecture ${target:+-a"$target"} -qDEB_HOST_GNU_TYPE 2>/dev/null)
        "$gnu_type-gcc" -shared -fPIC -O2 -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 \
            -o "/usr/lib/$multiarch/relay-sweep-held-clock.so" /build/src/tests/held_clock.c
    done
    mkdir /tmp/cross
    dpkg-deb -x /build/relay-sweep_*_"$arch".deb /tmp/cross
    same=/build/src/tests/cross/same_bytes.sh
    sh "$same" /usr/bin/relay-sweep /srv/out/same-bytes/reference || exit 11
    in_own_binfmt sh "$same" /tmp/cross/usr/bin/relay-sweep "/srv/out/same-bytes/$arch" || exit 11
    diff -r /srv/out/same-bytes/reference "/srv/out/same-bytes/$arch" || { echo "the $arch binary wrote other bytes"; exit 11; }
    echo "$(ls /srv/out/same-bytes/reference | wc -l) files of $(ls /srv/out/same-bytes/reference/*.status | wc -l) runs are the same bytes"
;;
esac
say "$STEP done"
BUILD

# in_container ROOT FILES_DIR "STEP..." [NSPAWN_OPTION...] COMMAND...: in a
# throwaway tmpfs layer over ROOT, with the files of FILES_DIR in its /build
# and in a mount namespace that ends with the run, COMMAND in a container
# of its own for each STEP in turn (in $STEP), until one fails, whose
# status it returns. A STEP written online:NAME shares this machine's
# network, for apt; offline:NAME has loopback alone (--private-network), as
# a build daemon builds. Each container has a name of its own: nspawn keeps
# a directory per name in /run/systemd/nspawn, which containers of one name
# would share.
containers=0
in_container() {
    root=$1 files=$2 steps=$3
    shift 3
    containers=$((containers + 1))
    mkdir "$work/ns$containers"
    # shellcheck disable=SC2016
    unshare --mount --propagation private sh -c '
        set -e
        ns=$1 root=$2 files=$3 machine=$4 steps=$5
        shift 5
        mount -t tmpfs tmpfs "$ns"
        mkdir "$ns/upper" "$ns/work" "$ns/root"
        mount -t overlay overlay -o "lowerdir=$root,upperdir=$ns/upper,workdir=$ns/work" "$ns/root"
        mkdir -p "$ns/root/build" "$ns/root/srv/out" "$ns/root/srv/ccache"
        cp "$files"/* "$ns/root/build/"
        for step in $steps; do
            network=
            case $step in
                offline:*) network=--private-network ;;
                online:*) ;;
                *) echo "in_container: $step is neither online:NAME nor offline:NAME" >&2; exit 2 ;;
            esac
            systemd-nspawn --quiet --directory="$ns/root" --machine="$machine-${step#*:}" --register=no \
                --keep-unit $network --setenv=STEP="${step#*:}" "$@" || exit $?
        done
    ' sh "$work/ns$containers" "$root" "$files" "relay-sweep-$$-$containers" "$steps" "$@"
}

out=$(readlink -f "$out_dir")
steps="online:prepare offline:build"
[ -z "$reference" ] || steps="$steps online:same-bytes"
status=0
in_container "$root" "$work/src" "$steps" \
    --setenv=DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-}" \
    --setenv=RELAY_SWEEP_BINARY_ONLY="${RELAY_SWEEP_BINARY_ONLY:-}" \
    --setenv=RELAY_SWEEP_CROSS_TESTS="$cross_tests" \
    --setenv=RELAY_SWEEP_OWN_BINFMT="${own_binfmt:-}" \
    --setenv=RELAY_SWEEP_QEMU_CPU="${emulated_cpu:-}" \
    --bind="$archives:/var/cache/apt/archives" --bind="$compilers:/srv/ccache" --bind="$out:/srv/out" \
    $( [ ! -d "$reference_dir" ] || echo "--bind-ro=$reference_dir:/srv/reference" ) \
    bash /build/steps.sh "$(basename "$dsc")" "$arch" "$release" "$(basename "${reference:-none}")" || status=$?
if [ -n "${how_here:-}" ] && [ -z "${own_binfmt:-}" ] && [ "$(bash "$here/binfmt.sh" how "$arch")" != "$how_here" ]; then
    echo "=== the build-time tests: binfmt_misc changed during the build; at its end $(bash "$here/binfmt.sh" how "$arch")"
fi
[ "$status" -eq 0 ] || exit "$status"
[ -n "${RELAY_SWEEP_LINTIAN:-}" ] || exit 0

# The release's lintian, in a root of its own (scripts/lintian-root), as an
# unprivileged user, over what the build left in OUT_DIR.
lint_root=$("$here/../lintian-root" "$release") || { say "scripts/lintian-root $release prepared no root"; exit 1; }
mkdir "$work/lint"
cp "$here/../../packaging/tests/lintian_test.sh" "$work/lint/"
echo "=== lintian"
in_container "$lint_root" "$work/lint" offline:lint --bind-ro="$out:/srv/out" \
    sh -c 'cd /srv/out && exec runuser -u nobody -- sh /build/lintian_test.sh /srv/out/*.changes' \
    >"$out/lintian.log" 2>&1 || status=$?
cat "$out/lintian.log"
[ "$status" -eq 0 ] || exit 12
