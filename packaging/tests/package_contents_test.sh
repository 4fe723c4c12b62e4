#!/bin/sh
# What the Debian package holds, checked without installing it: unpacked with
# dpkg-deb -x into a temporary root.
#   sh package_contents_test.sh relay-sweep_VERSION_ARCH.deb VERSION ARCH
# Skipped without root when the package is missing, since the build root
# that makes it needs root.
set -u

deb=$1 version=$2 arch=$3
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
field() { dpkg-deb -f "$deb" "$1"; }

if [ ! -f "$deb" ]; then
    # Without root the build root that makes the package is skipped.
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: no package at $deb: the build-root test that makes it needs root"
        exit 77
    fi
    echo "FAIL: no package at $deb"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root" || exit 1
dpkg-deb -e "$deb" "$work/control" || exit 1

# Control fields.
[ "$(field Package)" = relay-sweep ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
# Nothing runs without the control tool: it is a dependency, not a
# recommendation.
case ", $(field Depends)," in
    *", rtpengine-utils,"*) ;;
    *) fail "Depends ($(field Depends)) lacks rtpengine-utils" ;;
esac
[ -z "$(field Recommends)" ] || fail "Recommends is '$(field Recommends)'"
[ "$(field Suggests)" = prometheus-node-exporter ] || fail "Suggests is '$(field Suggests)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

# Depends names the package of every shared library that the binary loads,
# as this system provides them. With /usr merged, a library's registered
# path may be its /lib or its /usr/lib name, and either may be a link.
owner_of() {
    for candidate in "$1" "$(readlink -f "$1")"; do
        for path in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
            dpkg-query -S "$path" 2>/dev/null | sed -n '1s/[:,].*//p' | grep . && return 0
        done
    done
    return 1
}
depends=$(field Depends)
ldd "$root/usr/bin/relay-sweep" | sed -n 's/^[[:space:]]*\([^ ]*\) => \(\/[^ ]*\) .*/\1 \2/p' >"$work/libraries"
[ -s "$work/libraries" ] || fail "ldd finds no shared library in the binary"
while read -r soname library; do
    if ! owner=$(owner_of "$library"); then
        fail "no installed package provides $soname ($library)"
        continue
    fi
    case ", $depends," in
        *", $owner "* | *", $owner,"*) ;;
        *) fail "Depends ($depends) lacks $owner, which provides $soname" ;;
    esac
done <"$work/libraries"

# The file list, with owners and modes.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
# The units where this release's systemd looks for them.
unitdir=$(pkg-config --variable=systemdsystemunitdir systemd)
[ -n "$unitdir" ] || fail "pkg-config finds no systemdsystemunitdir (package systemd-dev, or systemd on Debian 12)"
expected=$(sort <<EOF
-rw-r--r-- root/root ./etc/default/relay-sweep
-rw-r--r-- root/root .$unitdir/relay-sweep.service
-rw-r--r-- root/root .$unitdir/relay-sweep.timer
-rw-r--r-- root/root ./usr/share/bash-completion/completions/relay-sweep
-rw-r--r-- root/root ./usr/share/doc/relay-sweep/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/relay-sweep/copyright
-rw-r--r-- root/root ./usr/share/doc/relay-sweep/examples/relay-sweep.rules.yml
-rw-r--r-- root/root ./usr/share/man/man1/relay-sweep.1.gz
-rwxr-xr-x root/root ./usr/bin/relay-sweep
EOF
)
if [ "$listing" != "$expected" ]; then
    fail "the package's files differ from the expected ones:"
    printf '%s\n' "$listing" >"$work/got"
    printf '%s\n' "$expected" >"$work/expected"
    diff -u "$work/expected" "$work/got"
fi
if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep .; then
    fail "directories above are not root-owned 0755"
fi

# Control members: the default file is a conffile, the checksums cover
# every file as it ends up in the package, and the maintainer scripts are
# executable shell.
[ "$(cat "$work/control/conffiles")" = /etc/default/relay-sweep ] ||
    fail "conffiles is '$(cat "$work/control/conffiles")'"
(cd "$root" && md5sum --quiet -c "$work/control/md5sums") || fail "md5sums do not match the files"
summed=$(awk '{ print $2 }' "$work/control/md5sums" | grep -v '^etc/' | sort)
shipped=$(cd "$root" && find . -type f ! -path './etc/*' | sed 's|^\./||' | sort)
[ "$summed" = "$shipped" ] || fail "md5sums lists '$summed', the package holds '$shipped'"
for script in postinst prerm postrm; do
    if [ ! -x "$work/control/$script" ]; then
        fail "$script is missing or not executable"
    elif ! sh -n "$work/control/$script"; then
        fail "$script is not valid shell"
    fi
done

# The changelog describes this version, by the package's maintainer.
changelog_version=$(gzip -dc "$root/usr/share/doc/relay-sweep/changelog.Debian.gz" | dpkg-parsechangelog -l- -SVersion)
[ "$changelog_version" = "$version" ] ||
    fail "the changelog's newest entry is $changelog_version, the package is $version"
changelog_maintainer=$(gzip -dc "$root/usr/share/doc/relay-sweep/changelog.Debian.gz" | dpkg-parsechangelog -l- -SMaintainer)
[ "$changelog_maintainer" = "$(field Maintainer)" ] ||
    fail "the changelog's newest entry is by '$changelog_maintainer', the package's Maintainer is '$(field Maintainer)'"

# The copyright file states the licence of every file, with its text, as
# LICENSE does.
copyright=$root/usr/share/doc/relay-sweep/copyright
awk '/^Files:/ { files = $2 } /^License:/ && files == "*" { print $2; exit }' "$copyright" | grep -qx Expat ||
    fail "the copyright file does not license Files: * under Expat"
# The text is the stand-alone License: paragraph, the file's last.
awk '/^$/ { paragraph = "" ; next } { paragraph = paragraph $0 "\n" } END { printf "%s", paragraph }' "$copyright" |
    sed '1d; s/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' "$here/../../LICENSE" | cmp -s - "$work/licence" ||
    fail "the copyright file's licence text differs from LICENSE"

# The units name files that the package itself installs: the program that
# ExecStart= runs and the file that EnvironmentFile= reads. (systemd-analyze
# verify needs them installed: see package_install_test.sh.)
units=$root$unitdir
gzip -dc "$root/usr/share/man/man1/relay-sweep.1.gz" | grep -qF '\fI'"$unitdir/relay-sweep." ||
    fail "the manual page's FILES does not name the units in $unitdir"
unit_path() {
    sed -n "s/^$1=-\{0,1\}\([^ ]*\).*/\1/p" "$units/relay-sweep.service"
}
shipped_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }')
for key in ExecStart EnvironmentFile; do
    path=$(unit_path "$key")
    if [ -z "$path" ]; then
        fail "the service has no $key="
    elif ! printf '%s\n' "$shipped_files" | grep -qxF -- "$path"; then
        fail "the service's $key= names $path, which the package does not install"
    fi
done
[ -x "$root$(unit_path ExecStart)" ] || fail "ExecStart= names $(unit_path ExecStart), which is not executable"
grep -qx 'ExecStart=[^ ]* $RELAY_SWEEP_ARGS' "$units/relay-sweep.service" ||
    fail "the service does not pass \$RELAY_SWEEP_ARGS to the program"
# systemd reads the default file as plain assignments; so does sh.
args=$(env -i sh -c '. "$1" && printf %s "$RELAY_SWEEP_ARGS"' sh "$root/etc/default/relay-sweep")
[ "$args" = "-t 2" ] || fail "the default file sets RELAY_SWEEP_ARGS to '$args'"

# The alerting rules are the project's own, as they are tested.
cmp -s "$here/../relay-sweep.rules.yml" "$root/usr/share/doc/relay-sweep/examples/relay-sweep.rules.yml" ||
    fail "the packaged alerting rules differ from packaging/relay-sweep.rules.yml"

# The manual page renders cleanly, and the packaged binary runs.
sh "$here/man_page_test.sh" "$root/usr/share/man/man1/relay-sweep.1.gz" || fail "the packaged manual page"
usage=$("$root/usr/bin/relay-sweep" -h 2>&1 >"$work/stdout")
status=$?
[ "$status" -eq 0 ] || fail "relay-sweep -h exits with $status"
[ ! -s "$work/stdout" ] || fail "relay-sweep -h writes to standard output"
case $usage in
    "Usage of $root/usr/bin/relay-sweep:"*) ;;
    *) fail "relay-sweep -h writes '$usage'" ;;
esac

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of $deb failed"
    exit 1
fi
echo "package contents: all checks passed"
