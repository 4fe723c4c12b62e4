#!/bin/sh
# debian/ as wrap-and-sort -ast leaves it (Salsa CI's job of that name):
#   sh wrap_and_sort_test.sh exact|lines SOURCE_DIR [PREPARE ARG...]
# exact: running it would change no file. lines: it would change nothing
# but the order of lines within a file, for a wrap-and-sort older than
# unstable's, whose order is the one that debian/ keeps: Salsa CI runs
# unstable's devscripts, which sort the build system's entries
# (debhelper-compat, dh-*) before the others, where Debian 12's sort them
# by name alone. Without PREPARE it is this machine's wrap-and-sort; with
# it, the one in the root that the command PREPARE ARG... prints
# (scripts/lintian-root unstable), run in a container over that root, read
# only (root and systemd-nspawn, else skipped).
set -u

mode=$1 source_dir=$2
shift 2
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
case $mode in
    exact | lines) ;;
    *) echo "FAIL: the mode is exact or lines, not $mode"; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
cp -R "$source_dir/debian" "$work/tree/"
if [ $# -gt 0 ]; then
    needs_root_and_nspawn "a container over the root needs root"
    root=$("$@") || { echo "FAIL: $* prepared no root"; exit 1; }
    [ -x "$root/usr/bin/wrap-and-sort" ] || { echo "FAIL: the root at $root has no wrap-and-sort"; exit 1; }
    where="the root of $*"
    run() {
        systemd-nspawn --quiet --read-only --timezone=off --register=no --keep-unit \
            --directory="$root" --bind="$work/tree:/mnt" --chdir=/mnt "$@" 2>&1 |
            grep -v '^Attempted to remove disk file system under '
    }
else
    command -v wrap-and-sort >/dev/null || { echo "FAIL: wrap-and-sort is not installed (package devscripts)"; exit 1; }
    where="this machine"
    run() { (cd "$work/tree" && "$@" 2>&1); }
fi
run dpkg-query -W -f='wrap-and-sort of devscripts ${Version}, in '"$where"'\n' devscripts
run wrap-and-sort -ast
changed=$(diff -ru "$source_dir/debian" "$work/tree/debian")
if [ -z "$changed" ]; then
    echo "wrap-and-sort -ast: debian/ is as it leaves it"
    exit 0
fi
if [ "$mode" = lines ]; then
    # Each file that it changed holds the same lines, in another order.
    reordered=
    for file in $(cd "$work/tree" && find debian -type f); do
        cmp -s "$source_dir/$file" "$work/tree/$file" && continue
        sort "$source_dir/$file" >"$work/before"
        sort "$work/tree/$file" >"$work/after"
        cmp -s "$work/before" "$work/after" || { reordered=; break; }
        reordered="$reordered $file"
    done
    if [ -n "$reordered" ]; then
        echo "$changed"
        echo "wrap-and-sort -ast: debian/ is as it leaves it but for the order of lines in$reordered, which unstable's decides"
        exit 0
    fi
fi
echo "FAIL: wrap-and-sort -ast would change debian/:"
echo "$changed"
exit 1
