#!/bin/sh
# Builds a source package as Debian's build daemons do, in a throwaway layer
# over a clean build root of one release (scripts/build-root), inside a
# container of its own (systemd-nspawn):
#
#   scripts/lib/build-in-root.sh RELEASE DSC OUT_DIR [ARCH [REFERENCE_DEB]]
#
# apt-get build-dep installs debian/control's Build-Depends from the
# release's archive and dpkg-buildpackage -us -uc builds the packages as an
# unprivileged user, with the build-time tests unless DEB_BUILD_OPTIONS has
# nocheck. With ARCH the build is a cross build for that architecture, as
# Debian's cross-building practice has it (crossbuild-essential-ARCH,
# apt-get build-dep -a ARCH, dpkg-buildpackage -a ARCH); its build-time
# tests run the ARCH binaries, through qemu-user and binfmt_misc where this
# machine cannot run them itself (scripts/lib/binfmt.sh). With
# REFERENCE_DEB, the ARCH binary and REFERENCE_DEB's (this machine's
# architecture, of the same source) then run tests/cross/same_bytes.sh side
# by side in the container, and what they write must be the same bytes.
#
# RELAY_SWEEP_BINARY_ONLY=1 builds the binary packages alone (-b), and
# RELAY_SWEEP_LINTIAN=1 runs the release's lintian on the .changes, which
# must find no error and no warning. OUT_DIR gets the .changes, .buildinfo,
# .debs (and the source package unless binary only), build.log, lintian.log
# and same-bytes/. Downloaded packages are kept in
# $RELAY_SWEEP_CACHE/apt-archives/debianRELEASE[-ARCH] for the next run.
# Exit status: 0; 10 when dpkg-buildpackage fails; 11 when the bytes differ;
# 12 when lintian finds an error or a warning; any other when the root or
# the container could not be had. Needs root.
set -u

release=$1 dsc=$(readlink -f "$2") out_dir=$3 arch=${4:-} reference=${5:-}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
say() { echo "scripts/lib/build-in-root.sh: $*" >&2; }
[ -f "$dsc" ] || { say "no source package at $2"; exit 1; }
reference_dir=/nonexistent
if [ -n "$reference" ]; then
    [ -f "$reference" ] || { say "no package to compare with at $reference"; exit 1; }
    reference_dir=$(dirname "$(readlink -f "$reference")")
fi
if [ -n "$arch" ]; then
    "$here/binfmt.sh" "$arch" || { say "this machine cannot run $arch binaries"; exit 1; }
fi
root=$("$here/../build-root" "$release") || { say "scripts/build-root $release prepared no build root"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${RELAY_SWEEP_CACHE:-/var/cache/relay-sweep}/apt-archives/debian$release${arch:+-$arch}
mkdir -p "$cache/partial" "$out_dir"
mkdir "$work/src"
# The .dsc and the files it lists.
for file in $(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files && NF == 3 { print $3 }' "$dsc"); do
    cp "$(dirname "$dsc")/$file" "$work/src/" || { say "$dsc lists $file, which is not beside it"; exit 1; }
done
cp "$dsc" "$work/src/"

# Run inside the container: what the build daemons do, then lintian, which
# the build must not see installed.
cat >"$work/src/build.sh" <<'BUILD'
set -eu
dsc=$1 arch=$2 reference=$3
cd /build
export DEBIAN_FRONTEND=noninteractive
cross=
if [ -n "$arch" ]; then
    dpkg --add-architecture "$arch"
    cross="-a $arch"
fi
apt-get update -qq
if [ -n "$arch" ]; then
    echo "=== crossbuild-essential-$arch"
    apt-get install -y -qq --no-install-recommends "crossbuild-essential-$arch" >/dev/null
fi
case " $DEB_BUILD_OPTIONS " in *" nocheck "*) build_profiles=-Pnocheck ;; *) build_profiles= ;; esac
echo "=== apt-get build-dep $cross $build_profiles $dsc"
apt-get build-dep -y -qq --no-install-recommends $cross $build_profiles "./$dsc"
echo 'builder:x:2000:2000::/build:/bin/sh' >>/etc/passwd
echo 'builder:x:2000:' >>/etc/group
chown -R builder:builder /build
only=
[ -z "$RELAY_SWEEP_BINARY_ONLY" ] || only=-b
# Two jobs unless the caller asks for another number; nocheck and the rest
# of the caller's options as given.
options=$DEB_BUILD_OPTIONS
case " $options " in *" parallel="*) ;; *) options="$options parallel=2" ;; esac
profiles=
case " $options " in *" nocheck "*) profiles=-Pnocheck ;; esac
echo "=== dpkg-buildpackage $cross $only ($options)"
runuser -u builder -- sh -c "dpkg-source -x $dsc src >/dev/null && cd src && DEB_BUILD_OPTIONS='$options' dpkg-buildpackage -us -uc $only $profiles $cross" \
    >/srv/out/build.log 2>&1 || { tail -n 150 /srv/out/build.log; echo "dpkg-buildpackage failed"; exit 10; }
for file in /build/*.changes /build/*.buildinfo /build/*.deb /build/*.dsc /build/*.tar.*; do
    [ ! -f "$file" ] || cp "$file" /srv/out/
done
if [ "$reference" != none ]; then
    # The reference binary is this machine's own, of the same source; it
    # needs its own architecture's libraries beside the ones of $arch, which
    # installing its package brings.
    echo "=== the same bytes as $(basename "$reference")"
    apt-get install -y -qq --no-install-recommends "/srv/reference/$reference" tzdata >/dev/null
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
    sh "$same" /tmp/cross/usr/bin/relay-sweep "/srv/out/same-bytes/$arch" || exit 11
    diff -r /srv/out/same-bytes/reference "/srv/out/same-bytes/$arch" || { echo "the $arch binary wrote other bytes"; exit 11; }
    echo "$(ls /srv/out/same-bytes/reference | wc -l) files of $(ls /srv/out/same-bytes/reference/*.status | wc -l) runs are the same bytes"
fi
[ -n "$RELAY_SWEEP_LINTIAN" ] || exit 0
echo "=== lintian"
apt-get install -y -qq --no-install-recommends lintian >/dev/null
runuser -u builder -- lintian --version
# Debian 12's lintian knows the Policy up to 4.6.2 and warns of the newer
# Standards-Version that the package declares for Debian 13.
suppress=
! grep -qx 'VERSION_ID="12"' /etc/os-release || suppress=--suppress-tags=newer-standards-version
status=0
runuser -u builder -- lintian --fail-on error,warning --display-info --show-overrides --tag-display-limit 0 $suppress \
    /build/*.changes >/srv/out/lintian.log 2>&1 || status=$?
cat /srv/out/lintian.log
[ "$status" -eq 0 ] || exit 12
BUILD

# A tmpfs layer over the root, in a mount namespace that ends with the run.
# shellcheck disable=SC2016
unshare --mount --propagation private sh -c '
    set -e
    ns=$1 root=$2 src=$3 cache=$4 out=$5 dsc=$6 arch=$7 reference_dir=$8 reference=$9
    mount -t tmpfs tmpfs "$ns"
    mkdir "$ns/upper" "$ns/work" "$ns/root"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$ns/upper,workdir=$ns/work" "$ns/root"
    mkdir -p "$ns/root/build" "$ns/root/srv/out"
    cp "$src"/* "$ns/root/build/"
    exec systemd-nspawn --quiet --directory="$ns/root" --register=no --keep-unit \
        --setenv=DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-}" \
        --setenv=RELAY_SWEEP_BINARY_ONLY="${RELAY_SWEEP_BINARY_ONLY:-}" \
        --setenv=RELAY_SWEEP_LINTIAN="${RELAY_SWEEP_LINTIAN:-}" \
        --bind="$cache:/var/cache/apt/archives" --bind="$out:/srv/out" \
        $( [ ! -d "$reference_dir" ] || echo "--bind-ro=$reference_dir:/srv/reference" ) \
        sh /build/build.sh "$dsc" "$arch" "$reference"
' sh "$(mkdir "$work/ns" && echo "$work/ns")" "$root" "$work/src" "$cache" "$(readlink -f "$out_dir")" "$(basename "$dsc")" \
    "$arch" "$reference_dir" "$(basename "${reference:-none}")"
