#!/bin/sh
# scripts/package in the modes that the README and docs/DEVELOPMENT.md tell
# people to use, each with nocheck: the build-time tests run in every build
# root test, and what is checked here is the script and what it leaves.
#   sh package_script_test.sh binary OUT_DIR VERSION
#       under a shared group's umask (002), the binary package built on
#       this machine, which must hold its files with the modes and owners
#       of package_contents_test.sh, whatever the umask;
#   sh package_script_test.sh source OUT_DIR VERSION ORIG
#       --source under umask 022: the source package beside the binary
#       one, whose upstream tarball must be ORIG's bytes (the one that
#       package_source made from the same tree under umask 002), hold no
#       debian/ and configure with CMake as it is;
#   sh package_script_test.sh arch OUT_DIR VERSION ARCH
#       --arch ARCH: the binary package for ARCH, built in this release's
#       build root, and nothing else left in OUT_DIR. Needs root and
#       systemd-nspawn; skipped without.
# The binary and source modes build on this machine with its Build-Depends,
# which the suite's own packages include; a missing one fails the test
# rather than being installed by it.
set -u

mode=$1 out_dir=$2 version=$3 extra=${4:-}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
source_dir=$here/../..
. "$here/checks.sh"
upstream=${version%-*}
arch=$(dpkg --print-architecture)
[ "$mode" != arch ] || needs_root_and_nspawn "a build for another architecture needs root"
if [ "$mode" != arch ] && ! (cd "$source_dir" && dpkg-checkbuilddeps -Pnocheck); then
    fail "the Build-Depends above are missing; install them with: (cd $source_dir && sudo apt-get build-dep -Pnocheck ./)"
    exit 1
fi
rm -rf "$out_dir"
mkdir -p "$out_dir"
log=$out_dir/../$(basename "$out_dir").log

case $mode in
binary)
    deb=$(umask 002 && DEB_BUILD_OPTIONS=nocheck "$source_dir/scripts/package" "$out_dir" 2>"$log") ||
        { tail -n 40 "$log"; fail "scripts/package failed (log: $log)"; exit 1; }
    [ "$deb" = "$out_dir/relay-sweep_${version}_$arch.deb" ] || fail "scripts/package printed '$deb'"
    sh "$here/package_contents_test.sh" "$deb" "$version" "$arch" ||
        fail "the package built under umask 002 does not hold what it should, as it should" ;;
source)
    deb=$(umask 022 && DEB_BUILD_OPTIONS=nocheck "$source_dir/scripts/package" --source "$out_dir" 2>"$log") ||
        { tail -n 40 "$log"; fail "scripts/package --source failed (log: $log)"; exit 1; }
    [ "$deb" = "$out_dir/relay-sweep_${version}_$arch.deb" ] || fail "scripts/package --source printed '$deb'"
    for file in relay-sweep_$version.dsc relay-sweep_$upstream.orig.tar.xz relay-sweep_$version.debian.tar.xz \
        "relay-sweep_${version}_$arch.changes"; do
        [ -f "$out_dir/$file" ] || fail "scripts/package --source left no $file"
    done
    grep -qx "Architecture: source $arch" "$out_dir/relay-sweep_${version}_$arch.changes" ||
        fail "the .changes does not list the source package: $(grep '^Architecture:' "$out_dir"/*.changes)"
    orig=$out_dir/relay-sweep_$upstream.orig.tar.xz
    cmp "$extra" "$orig" ||
        fail "the upstream tarball differs from $extra, made from the same tree under another umask"
    # The upstream tarball leaves debian/ to the .debian.tar.xz, and
    # configures as it is, for cmake --install elsewhere.
    ! tar -tJf "$orig" | grep -q "^relay-sweep-$upstream/debian/" || fail "the upstream tarball holds debian/"
    mkdir "$out_dir/upstream"
    tar -C "$out_dir/upstream" -xJf "$orig"
    cmake -S "$out_dir/upstream/relay-sweep-$upstream" -B "$out_dir/upstream/build" -DRELAY_SWEEP_TESTS=OFF \
        >"$out_dir/upstream.log" 2>&1 || { cat "$out_dir/upstream.log"; fail "the upstream tarball does not configure"; }
    rm -rf "$out_dir/upstream" ;;
arch)
    deb=$(DEB_BUILD_OPTIONS=nocheck "$source_dir/scripts/package" --arch "$extra" "$out_dir" 2>"$log") ||
        { tail -n 40 "$log"; fail "scripts/package --arch $extra failed (log: $log)"; exit 1; }
    [ "$deb" = "$out_dir/relay-sweep_${version}_$extra.deb" ] || fail "scripts/package --arch $extra printed '$deb'"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$extra" ] || fail "$deb is for $(dpkg-deb -f "$deb" Architecture)"
    left=$(cd "$out_dir" && ls | sort | tr '\n' ' ')
    expected="relay-sweep-dbgsym_${version}_$extra.deb relay-sweep_${version}_$extra.buildinfo relay-sweep_${version}_$extra.changes relay-sweep_${version}_$extra.deb "
    [ "$left" = "$expected" ] || fail "scripts/package --arch left '$left', not '$expected'" ;;
*)
    echo "usage: package_script_test.sh binary|source|arch OUT_DIR VERSION [ORIG|ARCH]" >&2
    exit 2 ;;
esac
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of scripts/package ($mode) failed"
    exit 1
fi
echo "scripts/package ($mode): as documented"
