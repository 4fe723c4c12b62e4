#!/bin/sh
# Every relative link in the project's Markdown files names a file or
# directory that exists, taken from the linking file's own directory, and a
# fragment (#...) names a heading of the Markdown file it points into, as
# the anchor that GitHub makes of it: lower case, blanks as hyphens, other
# punctuation dropped. Links with a scheme (https:, mailto:) are passed
# over, as is what stands in code: fenced blocks and `spans`.
#   sh doc_links_test.sh SOURCE_DIR
set -u

top=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The relative link targets of one Markdown file, one a line: inline links
# and images, [text](target "title"), and reference definitions,
# [name]: target.
targets() {
    awk '
        /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            if (match(line, /^[ ]*\[[^]]+\]:[ \t]*[^ \t]+/)) {
                definition = substr(line, RSTART, RLENGTH)
                sub(/^[ ]*\[[^]]+\]:[ \t]*/, "", definition)
                print definition
            }
            while (match(line, /\]\([^)]*\)/)) {
                target = substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
                sub(/^[ \t]+/, "", target)
                sub(/[ \t]+"[^"]*"$/, "", target)
                gsub(/^<|>$/, "", target)
                print target
            }
        }' "$1" |
        grep -v -E '^([A-Za-z][A-Za-z0-9+.-]*:|$)'
}

# The anchors of one Markdown file's headings, one a line.
anchors() {
    awk '
        /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
        fenced || !/^#+[ \t]/ { next }
        {
            text = tolower($0)
            sub(/^#+[ \t]+/, "", text)
            sub(/[ \t]+#*[ \t]*$/, "", text)
            gsub(/[^a-z0-9 _-]/, "", text)
            gsub(/ /, "-", text)
            print text
        }' "$1"
}

# broken_links DIR: "FILE: TARGET" for each link under DIR that names no
# file, or no heading of the file it names.
broken_links() {
    find "$1" \( -name .git -o -name build -o -name 'obj-*' -o -path "$1/debian/*" \) -prune -o \
        -type f -name '*.md' -print | sort |
        while IFS= read -r file; do
            targets "$file" | while IFS= read -r target; do
                name=${target%%#*}
                case $name in
                    '') path=$file ;;
                    /*) path=$1$name ;;
                    *) path=$(dirname -- "$file")/$name ;;
                esac
                if [ ! -e "$path" ]; then
                    echo "${file#"$1"/}: $target"
                elif [ "$name" != "$target" ] && [ "${path%.md}" != "$path" ] &&
                    ! anchors "$path" | grep -qxF -- "${target#*#}"; then
                    echo "${file#"$1"/}: $target"
                fi
            done
        done
}

# The check itself finds broken links, and only those, in a small tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs" "$work/build"
: >"$work/LICENSE"
cat >"$work/README.md" <<'EOF'
# Usage
See [the licence](LICENSE), [running it](docs/RUN.md#the-timer-every-hour "Running"),
[a missing page](docs/GONE.md) and ![a missing picture](docs/plot.png).
[the licence again](<LICENSE>), [home](https://example.invalid/x.md), [here](#usage),
[nowhere here](#install), [no such part](docs/RUN.md#the-timer),
[mail](mailto:a@example.invalid), `[code](docs/in-a-span.md)`.
[ref]: docs/missing-ref.md
```
[in a block](docs/in-a-block.md)
```
EOF
cat >"$work/docs/RUN.md" <<'EOF'
## The timer, every hour ##
Back to [the README](../README.md); on to [the next](NEXT.md).
```
# not a heading
```
[not a heading](#not-a-heading)
EOF
echo '[ignored](nowhere.md)' >"$work/build/OUT.md"
found=$(broken_links "$work")
expected='README.md: docs/GONE.md
README.md: docs/plot.png
README.md: #install
README.md: docs/RUN.md#the-timer
README.md: docs/missing-ref.md
docs/RUN.md: NEXT.md
docs/RUN.md: #not-a-heading'
if [ "$found" != "$expected" ]; then
    fail "the check finds in its own example:"
    printf '%s\n' "$found"
    echo "expected:"
    printf '%s\n' "$expected"
fi

found=$(broken_links "$top")
if [ -n "$found" ]; then
    printf '%s\n' "$found" | while IFS= read -r link; do echo "FAIL: $link names no file, or no heading there"; done
    failures=$((failures + 1))
fi
[ -f "$top/README.md" ] || fail "no README.md in $top"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of the Markdown links failed"
    exit 1
fi
echo "Markdown links: every relative link names a file that exists, and a heading there"
