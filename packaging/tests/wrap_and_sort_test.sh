#!/bin/sh
# debian/ as wrap-and-sort -ast leaves it (Salsa CI's job of that name):
# running it would change no file.
#   sh wrap_and_sort_test.sh SOURCE_DIR
set -u

command -v wrap-and-sort >/dev/null || { echo "FAIL: wrap-and-sort is not installed (package devscripts)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$1/debian" "$work/"
changed=$(cd "$work" && wrap-and-sort -ast --dry-run 2>&1)
if [ -n "$changed" ]; then
    echo "FAIL: wrap-and-sort -ast would change debian/:"
    echo "$changed"
    (cd "$work" && wrap-and-sort -ast && diff -ru "$1/debian" debian)
    exit 1
fi
echo "wrap-and-sort -ast: debian/ is as it leaves it"
