#!/usr/bin/env bash
# A root of scripts/lib/root.sh is kept only while its stamp shows the
# mmdebstrap command that would make it now, and RELAY_SWEEP_CACHE names
# where the roots are or is refused. mmdebstrap is a stand-in on PATH here
# that makes an empty root and counts its runs:
#   bash root_stamp_test.sh SOURCE_DIR
# Needs root (root_build builds as root alone); skipped without.
set -u

source_dir=$1
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
[ "$(id -u)" -eq 0 ] || skip "root_build builds roots as root alone"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/mmdebstrap" <<'STUB'
#!/bin/sh
# Makes the target (the argument after the suite) a root that holds the
# packages of --include, as dpkg would list them.
echo run >>"$STUB_RUNS"
packages=
for arg; do
    case $arg in
        --include=*) packages=$(echo "${arg#--include=}" | tr , ' ') ;;
        *.building) target=$arg ;;
    esac
done
mkdir -p "$target/usr/sbin" "$target/var/lib/dpkg"
for package in $packages; do
    printf 'Package: %s\nStatus: install ok installed\nVersion: 1.0\nArchitecture: all\n\n' "$package"
done >"$target/var/lib/dpkg/status"
STUB
chmod 755 "$work/bin/mmdebstrap"
export PATH="$work/bin:$PATH" STUB_RUNS=$work/runs RELAY_SWEEP_CACHE=$work/cache
: >"$STUB_RUNS"

# make HOOK PACKAGE...: root_build of one root, with HOOK as the setup hook;
# its output in $work/out.
make() {
    (
        source "$source_dir/scripts/lib/deps.sh"
        ROOT_PACKAGES=()
        root_fail_prefix=root_stamp_test
        root_setup_hook=$1
        shift
        source "$source_dir/scripts/lib/root.sh"
        root_build "$RELAY_SWEEP_CACHE/root" trixie apt "the test root" "$@"
    ) >"$work/out" 2>&1
}
runs() { wc -l <"$STUB_RUNS"; }
stamp=$RELAY_SWEEP_CACHE/root/relay-sweep-root.stamp

# Each case: what the stamp holds before, the hook and packages asked for,
# and whether the root is made again.
while IFS='|' read -r before hook packages remade; do
    case $before in
        kept) ;;
        old) printf 'built 2026-12-18T10:00:00Z in 40 s from Debian'\''s archive\nlintian 1.0\n' >"$stamp" ;;
        garbled) printf 'made with: mmdebstrap --variant=apt' >"$stamp" ;;
        none) rm -f "$stamp" ;;
    esac
    runs_before=$(runs)
    # shellcheck disable=SC2086
    make "$hook" $packages || { cat "$work/out"; fail "root_build failed ($before stamp; packages: $packages)"; continue; }
    made=no
    [ "$(runs)" -eq "$runs_before" ] || made=yes
    [ "$made" = "$remade" ] ||
        fail "with a $before stamp, hook '$hook' and packages '$packages' the root was made: $made (expected $remade)"
    for package in $packages; do
        grep -qx "$package 1.0" "$stamp" || fail "the stamp does not list $package: $(cat "$stamp")"
    done
done <<'CASES'
none||lintian|yes
kept||lintian|no
kept||lintian faketime|yes
kept||faketime lintian|no
kept|sed -i /-updates/d "$1/etc/apt/sources.list"|faketime lintian|yes
kept||faketime lintian|yes
old||faketime lintian|yes
garbled||faketime lintian|yes
none||faketime lintian|yes
CASES

# The cache's directory as the scripts take it.
for value in "" relative/cache; do
    out=$(RELAY_SWEEP_CACHE=$value "$source_dir/scripts/build-root" 13 2>&1) &&
        fail "scripts/build-root took RELAY_SWEEP_CACHE='$value'"
    case $out in
        *"RELAY_SWEEP_CACHE "*) ;;
        *) fail "scripts/build-root does not say why RELAY_SWEEP_CACHE='$value' is refused: $out" ;;
    esac
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the roots' stamps failed"
    exit 1
fi
echo "roots' stamps: a root is made again when what it would hold changes, and only then"
