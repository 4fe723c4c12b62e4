#!/bin/sh
# Builds the source package in a clean build root of one Debian release, as
# the build daemons do, and runs that release's lintian on the result:
#   sh build_root_test.sh RELEASE DSC OUT_DIR UNIT_DIR [ARCH REFERENCE_DEB]
# scripts/lib/build-in-root.sh does the build, in a throwaway layer over
# scripts/build-root's root (built on first use, then reused); with ARCH it
# cross-builds for that architecture and compares the ARCH binary's runs
# with REFERENCE_DEB's, byte for byte. The build-time tests must all pass,
# and lintian must find no error, no warning and no override on the
# .changes. The package must carry its units in UNIT_DIR, with debhelper's
# snippets that enable them on installation and remove them, and the build
# log Debian's flags (compile_lines.sh, blhc). The results are left in
# OUT_DIR (the .changes, with the .dsc for a release's own build, the .debs,
# build.log, build.times, tests.log, tests-run, installed-packages,
# lintian.log, and same-bytes/ for a cross build), for the tests of the
# package. Natively no build-time test may skip; under an emulator only
# those that emulated_skips.txt lists for ARCH, and those must.
# Needs root and systemd-nspawn; skipped without.
set -u

release=$1 dsc=$(readlink -f "$2") out_dir=$3 unit_dir=$4 arch=${5:-} reference=${6:-}
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
needs_root_and_nspawn "a build root needs root"
case $release in
    unstable | sid) what=unstable ;;
    *) what="Debian $release" ;;
esac
if [ -n "$arch" ]; then
    what="$what $arch"
    [ -f "$reference" ] || { fail "no package to compare the $arch binary with at $reference"; exit 1; }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out_dir"
rm -rf "${out_dir:?}"/*
# A cross build makes the binary packages alone: the source package and
# lintian's reading of it are the same for every architecture, and the
# release's own build has them.
binary_only=
[ -z "$arch" ] || binary_only=1
RELAY_SWEEP_LINTIAN=1 RELAY_SWEEP_BINARY_ONLY=$binary_only \
    "$here/../../scripts/lib/build-in-root.sh" "$release" "$dsc" "$out_dir" $arch "$reference" \
    >"$out_dir/run.log" 2>&1
status=$?
cat "$out_dir/run.log"
case $status in
    0) ;;
    10) fail "dpkg-buildpackage failed in the $what build root (log: $out_dir/build.log)" ;;
    11) fail "the $arch binary does not write the same bytes as $(basename "$reference") (see $out_dir/same-bytes)" ;;
    12) fail "lintian of $what finds an error or a warning" ;;
    13) fail "the Build-Depends cannot be installed in the $what build root as the build daemons resolve them (log: $out_dir/build-deps.log)" ;;
    *) fail "the $what build root could not build (exit $status)" ;;
esac
grep -q '^O: ' "$out_dir/lintian.log" 2>/dev/null && fail "lintian tags are overridden: the package carries no overrides"
# An informational or pedantic tag stays only on purpose: debian/ names it
# and says why, in a comment beside what the tag is about or in
# debian/README.source.
for tag in $(awk '/^[IP]: / { sub(/\r$/, ""); sub(/^[IP]: [^:]*: /, ""); print $1 }' "$out_dir/lintian.log" 2>/dev/null | sort -u); do
    grep -rqsE "(^|[^a-z0-9-])$tag([^a-z0-9-]|\$)" "$here/../../debian" ||
        fail "lintian of $what says $tag, which debian/ does not name with its reason: mend it, or say there why it stays"
done
if [ -f "$out_dir/build.log" ] && [ "$status" -ne 10 ]; then
    # The build-time tests ran, and all passed; what the property test says
    # of the listings it walked is shown here. What they skipped is judged
    # as the host's run judges its own (skips.sh): natively nothing skips,
    # and under an emulator only what emulated_skips.txt lists for $arch.
    grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$out_dir/build.log" ||
        fail "the build log shows no passing run of the build-time tests"
    grep -h '^TerminationProperty: ' "$out_dir/tests.log" 2>/dev/null
    judge_skips "$what" "$out_dir" "$arch"
    # What tells the nocheck build's GoogleTest apart (build_options_test.sh)
    # finds it where the tests are built.
    had_package "$out_dir" libgtest-dev ||
        fail "the $what build's installed packages ($out_dir/installed-packages) do not name libgtest-dev"
    # Debian's flags as they come: the release optimisation alone, and no
    # -DNDEBUG; and blhc, Salsa CI's check of the hardening flags, finds
    # every one of them on every line.
    sh "$here/compile_lines.sh" "$out_dir/build.log" -O2 || fail "the $what build's compile lines are not Debian's"
    if command -v blhc >/dev/null; then
        blhc --debian --line-numbers "$out_dir/build.log" || fail "blhc finds flags missing in the $what build"
    else
        fail "blhc is not installed"
    fi
fi

deb=$(ls "$out_dir"/relay-sweep_*.deb 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
    for unit in relay-sweep.service relay-sweep.timer; do
        dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qxF ".$unit_dir/$unit" ||
            fail "the $what package has no $unit_dir/$unit: $(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep "/$unit\$")"
    done
    # The manual page's FILES names them there (unstable's scdoc writes each
    # hyphen as roff's \-, earlier ones as it is).
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/relay-sweep.1.gz | gzip -dc |
        sed 's/\\-/-/g' | grep -qF '\fI'"$unit_dir/relay-sweep." || fail "the $what manual page does not name the units in $unit_dir"
    mkdir "$work/control"
    dpkg-deb -e "$deb" "$work/control"
    # dh_installsystemd found the units: debhelper's snippets hand the timer
    # to deb-systemd-helper on installation (left disabled, by --no-enable)
    # and on purge, and stop both units on removal.
    grep -q "deb-systemd-helper update-state 'relay-sweep.timer'" "$work/control/postinst" ||
        fail "the $what postinst does not hand relay-sweep.timer to deb-systemd-helper"
    grep -q "deb-systemd-invoke stop 'relay-sweep.service' 'relay-sweep.timer'" "$work/control/prerm" ||
        fail "the $what prerm does not stop both units"
    grep -q "deb-systemd-helper purge 'relay-sweep.timer'" "$work/control/postrm" ||
        fail "the $what postrm does not purge the timer's state"
    # What the operator enabled stays so until the package is purged.
    ! grep -q "deb-systemd-helper disable" "$work/control/postrm" ||
        fail "the $what postrm disables the timer on removal, before the package is purged"
elif [ "$status" -ne 10 ]; then
    fail "the $what build left no package in $out_dir"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the $what build root failed"
    exit 1
fi
echo "$what build root: the package builds with its tests and is lintian clean"
