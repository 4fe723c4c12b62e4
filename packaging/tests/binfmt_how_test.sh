#!/bin/sh
# scripts/lib/binfmt.sh how i386 names the binfmt_misc entries that i386
# programs would run through, as the kernel matches them (enabled ones,
# each byte of the magic from its offset under its mask, while binfmt_misc
# itself is enabled), and says "natively" only where none matches. It reads
# a directory laid out as binfmt_misc is (RELAY_SWEEP_BINFMT_MISC), so this
# needs no root and changes nothing.
#   sh binfmt_how_test.sh
set -u

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/checks.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The i386 header in binfmt_misc's form, and masks as Debian's qemu
# entries have them.
exec_magic=7f454c4601010100000000000000000002000300
pie_magic=7f454c4601010100000000000000000003000300
mask=fffffffffffefe00fffffffffffffffffeffffff

# entry NAME STATE OFFSET MAGIC [MASK]
entry() {
    {
        echo "$2"
        echo "interpreter /usr/bin/$1"
        echo "flags: F"
        if [ "$4" = extension ]; then
            echo "extension .i386"
        else
            echo "offset $3"
            echo "magic $4"
            [ -z "${5:-}" ] || echo "mask $5"
        fi
    } >"$dir/misc/$1"
}

# CASE STATUS ENTRY... | the entries named, or - for none
while IFS='|' read -r case status entries expected; do
    rm -rf "$dir/misc"
    mkdir "$dir/misc"
    : >"$dir/misc/register"
    echo "$status" >"$dir/misc/status"
    for e in $entries; do
        # shellcheck disable=SC2086
        entry $(echo "$e" | tr , ' ')
    done
    out=$(RELAY_SWEEP_BINFMT_MISC=$dir/misc bash "$here/../../scripts/lib/binfmt.sh" how i386 2>&1)
    if [ "$expected" = - ]; then
        case $out in
            "i386 programs run natively: "* | "i386 programs do not run here: "*) ;;
            *) fail "$case: $out" ;;
        esac
    else
        case $out in
            "i386 programs run through binfmt_misc, not natively: the enabled entries $expected match them"*) ;;
            *) fail "$case: expected the entries $expected, got: $out" ;;
        esac
    fi
done <<EOF
no entry|enabled||-
an entry as Debian's qemu ones are|enabled|qemu-i386,enabled,0,$exec_magic,$mask|qemu-i386 (/usr/bin/qemu-i386)
the same, disabled|enabled|qemu-i386,disabled,0,$exec_magic,$mask|-
the same, with binfmt_misc disabled|disabled|qemu-i386,enabled,0,$exec_magic,$mask|-
one for position-independent programs alone, without a mask|enabled|pie,enabled,0,$pie_magic|pie (/usr/bin/pie)
one for executables alone, without a mask|enabled|exec,enabled,0,$exec_magic|exec (/usr/bin/exec)
class, byte order and version from offset 4|enabled|elf32le,enabled,4,010101|elf32le (/usr/bin/elf32le)
a 64-bit class from offset 4|enabled|elf64,enabled,4,02|-
the mask lets any class through|enabled|anyclass,enabled,4,02,00|anyclass (/usr/bin/anyclass)
arm's machine|enabled|qemu-arm,enabled,0,7f454c4601010100000000000000000002002800,$mask|-
an extension|enabled|ext,enabled,0,extension|-
two that match, and one that does not|enabled|a,enabled,0,$exec_magic,$mask b,enabled,18,0300 c,enabled,18,2800|a (/usr/bin/a), b (/usr/bin/b)
EOF

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) of binfmt.sh how failed"
    exit 1
fi
echo "binfmt.sh how names the entries that i386 programs run through, and says natively only without one"
