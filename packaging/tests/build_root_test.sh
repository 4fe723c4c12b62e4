#!/bin/sh
# Builds the source package in a clean build root of one Debian release, as
# the build daemons do, and runs that release's lintian on the result:
#   sh build_root_test.sh RELEASE DSC OUT_DIR UNIT_DIR
# The release's build root is scripts/build-root's (built on first use,
# then reused): only essential packages and build-essential. The build
# runs in a throwaway
# layer on top of it, in a container of its own (systemd-nspawn): apt-get
# build-dep installs debian/control's Build-Depends from the release's
# archive, dpkg-buildpackage -us -uc builds the source and binary packages
# with the build-time tests as an unprivileged user, and the release's
# lintian must find no error, no warning and no override on the .changes.
# The package must carry its units in UNIT_DIR, with debhelper's snippets
# that enable them on installation and remove them. The results are left in
# OUT_DIR (the .changes with the .dsc, the .debs and build.log), for the
# autopkgtest. Downloaded packages are kept in
# /var/cache/relay-sweep/apt-archives/debianRELEASE for the next run. Needs
# root and systemd-nspawn; skipped without.
set -u

release=$1 dsc=$(readlink -f "$2") out_dir=$3 unit_dir=$4
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a build root needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (package systemd-container)"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ -f "$dsc" ] || { fail "no source package at $2"; exit 1; }
root=$("$here/../../scripts/build-root" "$release") || { fail "scripts/build-root $release prepared no build root"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=/var/cache/relay-sweep/apt-archives/debian$release
mkdir -p "$cache/partial" "$out_dir"
rm -rf "$out_dir"/*
mkdir "$work/src"
# The .dsc and the files it lists.
for file in $(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files && NF == 3 { print $3 }' "$dsc"); do
    cp "$(dirname "$dsc")/$file" "$work/src/" || { fail "$dsc lists $file, which is not beside it"; exit 1; }
done
cp "$dsc" "$work/src/"

# Run inside the container: what the build daemons do, then lintian, which
# the build must not see installed.
cat >"$work/src/build.sh" <<'BUILD'
set -eu
dsc=$1
cd /build
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
echo "=== apt-get build-dep $dsc"
apt-get build-dep -y -qq --no-install-recommends "./$dsc"
echo 'builder:x:2000:2000::/build:/bin/sh' >>/etc/passwd
echo 'builder:x:2000:' >>/etc/group
chown -R builder:builder /build
echo "=== dpkg-buildpackage"
runuser -u builder -- sh -c "dpkg-source -x $dsc src >/dev/null && cd src && DEB_BUILD_OPTIONS=parallel=2 dpkg-buildpackage -us -uc" \
    >/srv/out/build.log 2>&1 || { tail -n 150 /srv/out/build.log; echo "dpkg-buildpackage failed"; exit 10; }
cp /build/*.changes /build/*.buildinfo /build/*.deb /build/*.dsc /build/*.tar.* /srv/out/
echo "=== lintian"
apt-get install -y -qq --no-install-recommends lintian >/dev/null
runuser -u builder -- lintian --version
status=0
runuser -u builder -- lintian --fail-on error,warning --display-info --show-overrides --tag-display-limit 0 \
    /build/*.changes >/srv/out/lintian.log 2>&1 || status=$?
cat /srv/out/lintian.log
exit "$status"
BUILD

# A tmpfs layer over the root, in a mount namespace that ends with the run.
# shellcheck disable=SC2016
unshare --mount --propagation private sh -c '
    set -e
    ns=$1 root=$2 src=$3 cache=$4 out=$5 dsc=$6
    mount -t tmpfs tmpfs "$ns"
    mkdir "$ns/upper" "$ns/work" "$ns/root"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$ns/upper,workdir=$ns/work" "$ns/root"
    mkdir -p "$ns/root/build" "$ns/root/srv/out"
    cp "$src"/* "$ns/root/build/"
    exec systemd-nspawn --quiet --directory="$ns/root" --register=no --keep-unit \
        --bind="$cache:/var/cache/apt/archives" --bind="$out:/srv/out" \
        sh /build/build.sh "$dsc"
' sh "$(mkdir "$work/ns" && echo "$work/ns")" "$root" "$work/src" "$cache" "$(readlink -f "$out_dir")" "$(basename "$dsc")" \
    >"$work/run.log" 2>&1
status=$?
cat "$work/run.log"
# 10: dpkg-buildpackage failed; after "=== lintian", lintian's own status.
case $status in
    0) ;;
    10) fail "dpkg-buildpackage failed in the Debian $release build root (log: $out_dir/build.log)" ;;
    *) if grep -q '^=== lintian' "$work/run.log"; then
           fail "lintian of Debian $release finds an error or a warning (exit $status)"
       else
           fail "the Debian $release build root could not build (exit $status)"
       fi ;;
esac
grep -q '^O: ' "$out_dir/lintian.log" 2>/dev/null && fail "lintian tags are overridden: the package carries no overrides"
if [ -f "$out_dir/build.log" ] && [ "$status" -ne 10 ]; then
    # The build-time tests ran, and all passed.
    grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$out_dir/build.log" ||
        fail "the build log shows no passing run of the build-time tests"
fi

deb=$(ls "$out_dir"/relay-sweep_*.deb 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
    for unit in relay-sweep.service relay-sweep.timer; do
        dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qxF ".$unit_dir/$unit" ||
            fail "the Debian $release package has no $unit_dir/$unit: $(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep "/$unit\$")"
    done
    # The manual page's FILES names them there.
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/relay-sweep.1.gz | gzip -dc |
        grep -qF '\fI'"$unit_dir/relay-sweep." || fail "the Debian $release manual page does not name the units in $unit_dir"
    mkdir "$work/control"
    dpkg-deb -e "$deb" "$work/control"
    # dh_installsystemd found the units: debhelper's snippets hand the timer
    # to deb-systemd-helper on installation (left disabled, by --no-enable)
    # and on purge, and stop both units on removal.
    grep -q "deb-systemd-helper update-state 'relay-sweep.timer'" "$work/control/postinst" ||
        fail "the Debian $release postinst does not hand relay-sweep.timer to deb-systemd-helper"
    grep -q "deb-systemd-invoke stop 'relay-sweep.service' 'relay-sweep.timer'" "$work/control/prerm" ||
        fail "the Debian $release prerm does not stop both units"
    grep -q "deb-systemd-helper purge 'relay-sweep.timer'" "$work/control/postrm" ||
        fail "the Debian $release postrm does not purge the timer's state"
    grep -q "deb-systemd-helper disable 'relay-sweep.timer'" "$work/control/postrm" ||
        fail "the Debian $release postrm no longer disables the timer on removal"
elif [ "$status" -ne 10 ]; then
    fail "the Debian $release build left no package in $out_dir"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the Debian $release build root failed"
    exit 1
fi
echo "Debian $release build root: the package builds with its tests and is lintian clean"
