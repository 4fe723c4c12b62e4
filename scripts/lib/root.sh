# Debian roots built once with mmdebstrap and kept outside the work tree,
# for the scripts that prepare them (scripts/relay-root, scripts/build-root,
# scripts/lintian-root, scripts/testbed):
#   source scripts/lib/deps.sh; source scripts/lib/root.sh
#   root_fail_prefix=scripts/NAME
#   root_build DIR SUITE VARIANT "WHAT" PACKAGE...   # prints DIR
# DIR's stamp file, written last, after every package is in, begins with
# the mmdebstrap command that made the root (suite, variant, packages,
# hooks, archive). root_build returns at once when that line is the command
# it would run now; otherwise (no stamp, a stamp of an older format, or a
# root made with other packages or options) it builds the root anew in
# DIR.building, runs root_check DIR.building when the caller defined it, and
# moves the result into place, so that a build cut short is never taken for
# a complete one. Delete DIR/relay-sweep-root.stamp or DIR itself to force
# a rebuild.
# Nothing in such a root starts by itself: a policy-rc.d that exits 101
# refuses every service start, during the installation and afterwards.
# The archive is mmdebstrap's default (Debian's), unless
# RELAY_SWEEP_DEBIAN_MIRROR names another (a URL).
# The Release file of unstable (sid) that this network serves has a
# Valid-Until that has passed, which apt refuses; a root of that suite
# takes its archive with check-valid-until=no in its sources entry, so
# that the exception holds for that suite alone, in the root's own apt too
# (docs/DEVELOPMENT.md, "Unstable").

root_stamp=relay-sweep-root.stamp
# Where the roots and the downloaded packages are kept; a cold run points it
# at an empty directory.
. "$(dirname "${BASH_SOURCE[0]}")/cache.sh"
# A shell command run as mmdebstrap's setup hook, with the new root as $1.
root_setup_hook=${root_setup_hook:-}
root_fail_prefix=${root_fail_prefix:-root}

root_fail() {
  echo "$root_fail_prefix: $*" >&2
  exit 1
}

# Mounts below a directory, deepest first, as this host's mount table shows
# them. A test mounts /proc and /dev only inside a mount namespace of its
# own, which the kernel drops when it ends; but a root that someone used by
# hand may still carry mounts, and removing such a directory would reach
# into the host's /proc or /dev.
root_mounts_below() {
  awk -v dir="$1" '{ p = $5; gsub(/\\040/, " ", p); if (p == dir || index(p, dir "/") == 1) print p }' \
    /proc/self/mountinfo | sort -r
}

root_remove_tree() {
  local dir=$1 mount passes=0
  [ -e "$dir" ] || return 0
  # One at a time, deepest first, reading the table again each time: a
  # path can carry stacked mounts, and a recursive bind lists its children.
  while mount=$(root_mounts_below "$dir" | head -n 1) && [ -n "$mount" ]; do
    passes=$((passes + 1))
    [ "$passes" -le 100 ] || root_fail "mounts remain below $dir; remove them by hand before rebuilding"
    echo "unmounting the stale mount $mount" >&2
    umount --lazy "$mount" || root_fail "cannot unmount $mount; remove it by hand before rebuilding"
  done
  rm -rf --one-file-system "$dir"
}

root_write_policy() {
  printf '#!/bin/sh\n# Nothing in this root starts by itself.\nexit 101\n' > "$1/usr/sbin/policy-rc.d"
  chmod 755 "$1/usr/sbin/policy-rc.d"
}

# root_is_current DIR KEY: DIR holds a complete root whose stamp begins
# with KEY.
root_is_current() {
  local first
  [ -f "$1/$root_stamp" ] || return 1
  IFS= read -r first < "$1/$root_stamp" || return 1
  [ "$first" = "$2" ]
}

root_build() {
  local root=$1 suite=$2 variant=$3 what=$4
  shift 4
  local packages=("$@") mirrors=() source_text staging started policy include=() hooks=() options key
  [ -z "${RELAY_SWEEP_DEBIAN_MIRROR:-}" ] || mirrors=("$RELAY_SWEEP_DEBIAN_MIRROR")
  case $suite in
    sid | unstable)
      mirrors=("deb [check-valid-until=no] ${RELAY_SWEEP_DEBIAN_MIRROR:-http://deb.debian.org/debian} $suite main") ;;
  esac
  source_text=${RELAY_SWEEP_DEBIAN_MIRROR:-Debian\'s archive}
  case $root in
    /*) ;;
    *) root_fail "the root's directory must be an absolute path, not '$root'" ;;
  esac
  [ "$root" != / ] || root_fail "refusing to use / as the root's directory"
  # mmdebstrap puts a policy-rc.d of its own in place while it installs and
  # removes it at the end, so this one goes in before the packages (the
  # essential hook) and again after mmdebstrap has finished.
  policy="$(declare -f root_write_policy); root_write_policy \"\$1\""
  # In one order, so that the stamp names the list whatever order the
  # caller gave it in.
  [ ${#packages[@]} -eq 0 ] || include=(--include="$(printf '%s\n' "${packages[@]}" | sort -u | paste -sd,)")
  [ -z "$root_setup_hook" ] || hooks=(--setup-hook="$root_setup_hook")
  options=(--variant="$variant" --mode=root --quiet
    --aptopt='APT::Install-Recommends "false"'
    --essential-hook="$policy"
    "${hooks[@]}"
    "${include[@]}")
  # What the root holds, on one line (printf %q quotes the hooks' newlines):
  # every option and the archive, the target directory aside.
  key="made with: mmdebstrap$(printf ' %q' "${options[@]}" "$suite" "${mirrors[@]}")"
  if root_is_current "$root" "$key"; then
    echo "$root"
    return 0
  fi
  local why="there is none yet"
  [ ! -f "$root/$root_stamp" ] || why="its stamp shows other packages or options than these"
  [ "$(id -u)" -eq 0 ] || root_fail "building $what in $root needs root (mmdebstrap's root mode), since $why; run as root, or build it with: sudo $0 $root"
  # Tests that start at once may ask for the same root: one builds it, and
  # the others wait for it and take it.
  mkdir -p "$(dirname "$root")"
  local lock
  exec {lock}>"$root.lock"
  flock "$lock"
  if root_is_current "$root" "$key"; then
    exec {lock}>&-
    echo "$root"
    return 0
  fi
  ensure_packages "${ROOT_PACKAGES[@]}"

  staging=$root.building
  root_remove_tree "$staging"
  root_remove_tree "$root"
  started=$(date +%s)
  echo "building $what in $root, since $why" >&2
  if ! mmdebstrap "${options[@]}" "$suite" "$staging" "${mirrors[@]}" >&2; then
    root_remove_tree "$staging"
    root_fail "mmdebstrap could not build $what from $source_text (see its messages above)"
  fi
  root_write_policy "$staging"
  if declare -F root_check >/dev/null; then
    root_check "$staging" || { root_remove_tree "$staging"; root_fail "the new root is incomplete"; }
  fi
  mv "$staging" "$root"
  {
    echo "$key"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) in $(( $(date +%s) - started )) s from $source_text"
    [ ${#packages[@]} -eq 0 ] ||
      dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Version}\n' "${packages[@]}"
  } > "$root/$root_stamp.new"
  mv "$root/$root_stamp.new" "$root/$root_stamp"
  exec {lock}>&-
  tail -n +2 "$root/$root_stamp" >&2
  echo "$root"
}
