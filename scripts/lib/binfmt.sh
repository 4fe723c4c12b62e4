#!/usr/bin/env bash
# Lets this machine run programs built for other Debian architectures, for
# as long as a process of ours needs them:
#
#   scripts/lib/binfmt.sh register OWNER ARCH...  # OWNER: a pid that lives while they are needed
#   scripts/lib/binfmt.sh remove OWNER            # what OWNER registered
#   scripts/lib/binfmt.sh clean                   # what owners that have ended left behind
#   scripts/lib/binfmt.sh runs ARCH               # status 0 when ARCH programs run here now
#
# This machine's own architecture needs nothing, nor does i386 on an amd64
# kernel that runs it (probed with the smallest static i386 program, from a
# directory where a copy of a native program runs). Any other runs through
# qemu-user's static emulator, which the kernel starts for it through
# binfmt_misc: qemu-user-static is installed when it is missing, binfmt_misc
# is mounted when it is not, and the emulator is registered from the
# package's own binfmt.d entry, under a name of the project's own
# (relay-sweep-OWNER-qemu-CPU), with the flags F (the kernel opens the
# emulator at registration, so that it serves inside containers and roots
# that lack it) and P (the program keeps its own argv[0]), and not O: with O
# the kernel hands the emulator the program's file on the lowest free
# descriptor, and a program started with its standard input closed finds
# that descriptor taken. The kernel tries the newest entry first, so an
# entry of someone else's for the same programs (Debian's own has O) is
# left as it is, and serves again once ours is gone. No entry that this
# script did not make is ever changed or removed.
#
# What it registers, removes, mounts and unmounts it says on standard error.
# binfmt_misc is unmounted again by the removal that leaves no entry behind,
# when this script mounted it (the marker $RELAY_SWEEP_CACHE/binfmt-mounted
# says so). Exits 1, saying why, when an architecture cannot be had.
set -euo pipefail

say() { echo "scripts/lib/binfmt.sh: $*" >&2; }
misc=/proc/sys/fs/binfmt_misc
cache=${RELAY_SWEEP_CACHE:-/var/cache/relay-sweep}
mounted_marker=$cache/binfmt-mounted
prefix=relay-sweep-

# i386 programs, as the kernel matches them: the first 20 bytes of an ELF
# header for a 32-bit little-endian executable of machine 3, with the mask
# that Debian's other qemu entries use.
i386_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# The rest of the probe: one program header, and exit(0) through int 0x80.
i386_probe_rest='\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\x31\xc0\x40\xcd\x80'

# The first entry of qemu-user-static's binfmt.d file for CPU, as the
# kernel's register takes it (":NAME:M:OFFSET:MAGIC:MASK:INTERPRETER:FLAGS"),
# or status 1 when the package brings none.
packaged_entry() {
  local conf=/usr/lib/binfmt.d/qemu-$1.conf
  [ -f "$conf" ] || return 1
  grep -v '^#' "$conf" | head -n 1
}

qemu_cpu() {
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
    armel | armhf) echo arm ;;
    i386) echo i386 ;;
    ppc64el) echo ppc64le ;;
    riscv64) echo riscv64 ;;
    s390x) echo s390x ;;
    *) return 1 ;;
  esac
}

# The magic of an entry as binfmt_misc shows it ("magic 7f454c46..."), from
# the form in which it is registered.
shown_magic() { local m=${1//\\x/}; echo "magic $m"; }

owner_alive() { [ -d "/proc/$1" ]; }

# The names of our entries, whose owner's pid owner_of reads.
our_entries() {
  local entry
  for entry in "$misc/$prefix"*; do
    [ -e "$entry" ] && echo "${entry##*/}"
  done
  return 0
}
owner_of() { local rest=${1#"$prefix"}; echo "${rest%%-*}"; }

remove_entry() {
  echo -1 >"$misc/$1" && say "removed the binfmt_misc entry $1"
}

# Unmounts binfmt_misc when this script mounted it and no entry is left.
unmount_if_ours() {
  [ -f "$mounted_marker" ] || return 0
  [ -f "$misc/register" ] || { rm -f "$mounted_marker"; return 0; }
  local entry
  for entry in "$misc"/*; do
    case ${entry##*/} in register | status) ;; *) return 0 ;; esac
  done
  umount "$misc" && say "unmounted binfmt_misc from $misc, which it had mounted"
  rm -f "$mounted_marker"
}

clean() {
  [ -f "$misc/register" ] || return 0
  local name
  for name in $(our_entries); do
    owner_alive "$(owner_of "$name")" || remove_entry "$name"
  done
  unmount_if_ours
}

remove() {
  local owner=$1 name
  [ -f "$misc/register" ] || return 0
  for name in $(our_entries); do
    [ "$(owner_of "$name")" != "$owner" ] || remove_entry "$name"
  done
  unmount_if_ours
}

# An enabled entry for programs with this magic, flags F and P and not O.
served_by_entry() {
  local shown entry
  shown=$(shown_magic "$1")
  for entry in "$misc"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    grep -qx enabled "$entry" 2>/dev/null || continue
    grep -qxF "$shown" "$entry" || continue
    local flags
    flags=$(sed -n 's/^flags: //p' "$entry")
    case $flags in *O*) continue ;; esac
    case $flags in *F*P* | *P*F*) return 0 ;; esac
  done
  return 1
}

# Whether the kernel itself runs the i386 probe: it is written where a copy
# of a native program runs, so that a directory mounted noexec cannot pass
# for a kernel without the 32-bit entry.
i386_runs_natively() {
  local dir probe candidates=("$cache" "${TMPDIR:-/tmp}" /var/tmp /dev/shm "$PWD")
  for dir in "${candidates[@]}"; do
    mkdir -p "$dir" 2>/dev/null || continue
    probe=$(mktemp "$dir/relay-sweep-probe.XXXXXX" 2>/dev/null) || continue
    if cp /bin/true "$probe" && chmod 755 "$probe" && "$probe" 2>/dev/null; then
      printf '%b' "$i386_magic$i386_probe_rest" >"$probe"
      local status=0
      "$probe" 2>/dev/null || status=$?
      rm -f "$probe"
      return "$status"
    fi
    rm -f "$probe"
  done
  say "found no directory in which a copy of /bin/true runs (${candidates[*]}); cannot tell whether this kernel runs i386 programs"
  return 2
}

native_arch() { dpkg --print-architecture; }

# Whether ARCH programs run here as things stand.
runs() {
  local arch=$1 cpu magic line
  [ "$arch" != "$(native_arch)" ] || return 0
  cpu=$(qemu_cpu "$arch") || { say "no emulator is known for $arch"; return 1; }
  if [ "$cpu" = i386 ]; then
    magic=$i386_magic
  else
    line=$(packaged_entry "$cpu") || return 1
    magic=$(echo "$line" | cut -d: -f5)
  fi
  [ -f "$misc/register" ] && served_by_entry "$magic" && return 0
  [ "$(native_arch):$arch" = amd64:i386 ] && i386_native
}

# Whether the kernel runs i386 programs itself. An entry for them would
# answer the probe in its stead, so with one in place the emulator is
# registered all the same: the kernel tries its own ELF loader before any
# entry, so where it runs them itself ours is never used.
i386_native() {
  [ -f "$misc/register" ] && grep -qxF "$(shown_magic "$i386_magic")" "$misc"/* 2>/dev/null && return 1
  i386_runs_natively
}

register() {
  local owner=$1 arch cpu line name
  shift
  owner_alive "$owner" || { say "owner $owner is no running process"; exit 1; }
  clean
  for arch in "$@"; do
    [ "$arch" != "$(native_arch)" ] || continue
    cpu=$(qemu_cpu "$arch") || { say "no emulator is known for $arch"; exit 1; }
    name=$prefix$owner-qemu-$cpu
    [ ! -e "$misc/$name" ] || continue
    if [ "$(native_arch):$arch" = amd64:i386 ] && i386_native; then
      say "this kernel runs i386 programs itself; no emulator is registered for them"
      continue
    fi
    [ "$(id -u)" -eq 0 ] || { say "registering the $arch emulator needs root"; exit 1; }
    if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed'; then
      say "installing qemu-user-static"
      [ -n "${RELAY_SWEEP_APT_UPDATED:-}" ] || apt-get update -qq >&2
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >&2
    fi
    if [ "$cpu" = i386 ]; then
      # qemu-user-static leaves out what amd64 is expected to run itself;
      # its emulator reads the flag P from its auxiliary vector, so it needs
      # no wrapper.
      line=":$name:M::$i386_magic:$i386_mask:/usr/bin/qemu-i386-static:FP"
    else
      line=$(packaged_entry "$cpu") || { say "qemu-user-static brings no /usr/lib/binfmt.d/qemu-$cpu.conf"; exit 1; }
      line=":$name:${line#:*:}"
      line="${line%:*}:FP"
    fi
    if [ ! -f "$misc/register" ]; then
      mount -t binfmt_misc binfmt_misc "$misc" || { say "cannot mount binfmt_misc at $misc"; exit 1; }
      mkdir -p "$cache"
      : >"$mounted_marker"
      say "mounted binfmt_misc at $misc (unmounted again when its last entry of ours is removed)"
    fi
    printf '%s' "$line" >"$misc/register" || { say "the kernel refuses the $arch emulator's entry"; exit 1; }
    grep -qx 'flags: FP\|flags: PF' "$misc/$name" || { say "$name is registered with other flags than F and P"; exit 1; }
    say "registered the binfmt_misc entry $name for $arch programs ($(sed -n 's/^interpreter //p' "$misc/$name"), flags F and P)"
  done
}

case ${1:-} in
  register) [ $# -ge 2 ] || { say "usage: register OWNER ARCH..."; exit 2; }; owner=$2; shift 2; register "$owner" "$@" ;;
  remove) [ $# -eq 2 ] || { say "usage: remove OWNER"; exit 2; }; remove "$2" ;;
  clean) clean ;;
  runs) [ $# -eq 2 ] || { say "usage: runs ARCH"; exit 2; }; runs "$2" ;;
  *) say "usage: scripts/lib/binfmt.sh register OWNER ARCH... | remove OWNER | clean | runs ARCH"; exit 2 ;;
esac
