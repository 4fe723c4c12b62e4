#!/bin/sh
# The package built with Debian's build options, in a clean build root
# (scripts/lib/build-in-root.sh), as debhelper documents them:
#   sh build_options_test.sh noopt RELEASE DSC OUT_DIR
#       DEB_BUILD_OPTIONS="noopt parallel=3": every object at -O0 with no
#       other -O flag on its line, and the build-time tests run with three
#       jobs, and pass, none skipped;
#   sh build_options_test.sh cross-untested RELEASE DSC OUT_DIR ARCH
#       a cross build for ARCH whose builder does not say, with
#       crossbuildcanrunhostbinaries, that this machine runs ARCH programs,
#       with DEB_BUILD_OPTIONS=terse: it succeeds, builds and runs no test,
#       says why in its log, and its log shows no compile lines;
#   sh build_options_test.sh cross-nocheck RELEASE DSC OUT_DIR ARCH
#       a cross build for ARCH with DEB_BUILD_OPTIONS=nocheck and the
#       profile nocheck, as Salsa CI's cross build runs: it succeeds, builds
#       and runs no test, says why, and installs no GoogleTest, the first of
#       the Build-Depends marked <!nocheck> (the others are in every build
#       root anyway), as the packages installed after build-dep say
#       (OUT_DIR/installed-packages; the .buildinfo names only the
#       Build-Depends that the profiles leave in, so it cannot tell).
# Needs root and systemd-nspawn; skipped without.
set -u

case=$1 release=$2 dsc=$3 out_dir=$4 arch=${5:-}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
needs_root_and_nspawn "a build root needs root"
mkdir -p "$out_dir"
rm -rf "${out_dir:?}"/*
log=$out_dir/build.log

case $case in
noopt)
    DEB_BUILD_OPTIONS="noopt parallel=3" RELAY_SWEEP_BINARY_ONLY=1 \
        "$here/../../scripts/lib/build-in-root.sh" "$release" "$dsc" "$out_dir" >"$out_dir/run.log" 2>&1 ||
        { cat "$out_dir/run.log"; fail "the build with noopt failed (log: $log)"; exit 1; }
    sh "$here/compile_lines.sh" "$log" -O0 || fail "noopt left an object optimised"
    grep -q '/ctest .* -j3 ' "$log" || fail "the build-time tests did not run with the three jobs of parallel=3"
    grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$log" ||
        fail "the build log shows no passing run of the build-time tests"
    judge_skips "Debian $release noopt" "$out_dir" ;;
cross-untested | cross-nocheck)
    if [ "$case" = cross-untested ]; then
        options=terse
        why="this is a cross build for $arch, and DEB_BUILD_OPTIONS lacks crossbuildcanrunhostbinaries"
    else
        options=nocheck
        why="DEB_BUILD_OPTIONS holds nocheck"
    fi
    DEB_BUILD_OPTIONS=$options RELAY_SWEEP_CROSS_TESTS=no RELAY_SWEEP_BINARY_ONLY=1 \
        "$here/../../scripts/lib/build-in-root.sh" "$release" "$dsc" "$out_dir" "$arch" >"$out_dir/run.log" 2>&1 ||
        { cat "$out_dir/run.log"; fail "the $arch cross build ($options) failed (log: $log)"; exit 1; }
    # Debian 13's dh leaves out the override under nocheck and says so
    # itself; Debian 12's runs it, and debian/rules says so.
    grep -qF "debian/rules: the build-time tests are skipped: $why" "$log" ||
        grep -q '^dh: command-omitted: The call to "debian/rules override_dh_auto_test" was omitted due to "DEB_BUILD_OPTIONS=nocheck"' "$log" ||
        fail "the build log does not say why the tests were skipped ($why)"
    ! grep -qE 'tests passed|Test +#|_test\.dir' "$log" || fail "the cross build built or ran tests"
    ls "$out_dir"/relay-sweep_*_"$arch".deb >/dev/null 2>&1 || fail "the cross build made no package for $arch"
    if [ "$case" = cross-untested ]; then
        ! grep -q ' -c ' "$log" || fail "terse left the compile lines in the log"
    else
        # The list is read: it names debhelper, which every build has.
        had_package "$out_dir" debhelper ||
            fail "the packages the build had ($out_dir/installed-packages) do not name debhelper"
        ! had_package "$out_dir" libgtest-dev || fail "the build had libgtest-dev, which only the build-time tests need"
    fi ;;
*)
    echo "usage: build_options_test.sh noopt|cross-untested|cross-nocheck RELEASE DSC OUT_DIR [ARCH]" >&2
    exit 2 ;;
esac
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the $case build failed"
    exit 1
fi
echo "$case build: as Debian's build options ask"
