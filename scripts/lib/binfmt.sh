#!/usr/bin/env bash
# Lets this machine run programs built for other Debian architectures, for
# as long as a process of ours needs them:
#
#   scripts/lib/binfmt.sh register OWNER ARCH...  # OWNER: a pid that lives while they are needed
#   scripts/lib/binfmt.sh remove OWNER            # what OWNER registered
#   scripts/lib/binfmt.sh clean                   # what owners that have ended left behind
#   scripts/lib/binfmt.sh runs ARCH               # status 0 when ARCH programs run here now
#   scripts/lib/binfmt.sh how ARCH                # says how they run: natively, or through which entries
#   scripts/lib/binfmt.sh alone ARCH              # status 0 when they run natively in a binfmt_misc of their own
#
# This machine's own architecture needs nothing, nor does i386 on an amd64
# kernel that runs it (probed with the smallest static i386 program, from a
# directory where a copy of a native program runs). Any other runs through
# qemu-user's static emulator, which the kernel starts for it through
# binfmt_misc: qemu-user-static is installed when it is missing, binfmt_misc
# is mounted when it is not, and the emulator is registered from the
# package's own binfmt.d entry, under a name of the project's own
# (relay-sweep-PID-START-PIDNS-qemu-CPU), with the flags F (the kernel opens
# the emulator at registration, so that it serves inside containers and
# roots that lack it) and P (the program keeps its own argv[0]), and not O:
# with O the kernel hands the emulator the program's file on the lowest free
# descriptor, and a program started with its standard input closed finds
# that descriptor taken. The kernel tries the newest entry first, so an
# entry of someone else's for the same programs (Debian's own has O) is
# left as it is, and serves again once ours is gone. No entry that this
# script did not make is ever changed or removed.
#
# binfmt_misc is one table for every pid namespace of the kernel, so an
# entry names its owner as a pid alone cannot: by its pid, its start time
# (field 22 of /proc/PID/stat, so that a reused pid is another owner) and
# its pid namespace (the inode of /proc/self/ns/pid). clean removes the
# entries of the owners of its own namespace that have ended, and leaves
# those of other namespaces, whose processes it cannot see, saying so, as
# it leaves names of the older form relay-sweep-PID-qemu-CPU, which do not
# say of which namespace PID is. register, remove and clean take one lock
# (/run/relay-sweep-binfmt.lock) for all of their work, so that two runs
# never judge and change the table at once.
# What this script registers belongs to OWNER: interrupted, it leaves
# nothing but OWNER's entries, which OWNER's remove or a later clean takes.
#
# What it registers, removes, mounts and unmounts it says on standard error.
# binfmt_misc is unmounted again by the removal that leaves no entry behind,
# when this script mounted it: the marker /run/relay-sweep-binfmt-mounted
# says so, which does not outlive the boot (it holds the boot's id, for a
# /run that is no tmpfs). Exits 1, saying why, when an
# architecture cannot be had, or when a change it has to make needs root.
set -euo pipefail

say() { echo "scripts/lib/binfmt.sh: $*" >&2; }
# RELAY_SWEEP_BINFMT_MISC names a directory laid out as binfmt_misc is, for
# the tests of how, which only reads it.
misc=${RELAY_SWEEP_BINFMT_MISC:-/proc/sys/fs/binfmt_misc}
. "$(dirname "${BASH_SOURCE[0]}")/cache.sh"
cache=$relay_sweep_cache
lock_file=/run/relay-sweep-binfmt.lock
mounted_marker=/run/relay-sweep-binfmt-mounted
prefix=relay-sweep-
status=0

# i386 programs, as the kernel matches them: the first 20 bytes of an ELF
# header for a 32-bit little-endian executable of machine 3, with the mask
# that Debian's other qemu entries use.
i386_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# The rest of the probe: one program header, and exit(0) through int 0x80.
i386_probe_rest='\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\x31\xc0\x40\xcd\x80'
# The programs that Debian builds for i386 are position-independent: the
# same header with the type 3 (ET_DYN) instead of 2.
i386_pie_header="${i386_magic:0:64}\\x03${i386_magic:68}$i386_probe_rest"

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
    mips64el) echo mips64el ;;
    s390x) echo s390x ;;
    *) return 1 ;;
  esac
}

# The magic of an entry as binfmt_misc shows it ("magic 7f454c46..."), from
# the form in which it is registered.
shown_magic() { local m=${1//\\x/}; echo "magic $m"; }

# This process's pid namespace, as the inode number of /proc/self/ns/pid.
pid_namespace() {
  local ns
  ns=$(readlink /proc/self/ns/pid) || { say "cannot read /proc/self/ns/pid"; exit 1; }
  ns=${ns#pid:[}
  echo "${ns%]}"
}
our_ns=$(pid_namespace)

# When process PID started, in clock ticks since the boot: field 22 of its
# stat, counted after the command name, which may hold spaces and
# parentheses. Status 1 when no such process runs.
start_time() {
  local stat fields
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# The names of our entries.
our_entries() {
  local entry
  for entry in "$misc/$prefix"*; do
    [ -e "$entry" ] && echo "${entry##*/}"
  done
  return 0
}

# Whether the owner of our entry NAME runs: "live", "ended", "elsewhere"
# when it is of another pid namespace, where this one cannot look, or
# "unknown" for a name that does not say which namespace that is.
owner_state() {
  local owner=${1#"$prefix"}
  owner=${owner%-qemu-*}
  if [[ ! $owner =~ ^([0-9]+)-([0-9]+)-([0-9]+)$ ]]; then
    echo unknown
  elif [ "${BASH_REMATCH[3]}" != "$our_ns" ]; then
    echo elsewhere
  elif [ "$(start_time "${BASH_REMATCH[1]}")" = "${BASH_REMATCH[2]}" ]; then
    echo live
  else
    echo ended
  fi
}

# The one lock of register, remove and clean, held until the script ends.
# Without root nothing here can change the table, so nothing is locked.
take_lock() {
  [ "$(id -u)" -eq 0 ] || return 0
  exec 9>>"$lock_file"
  flock -n 9 || { say "waiting for another run's use of binfmt_misc ($lock_file)"; flock 9; }
}

remove_entry() {
  if { echo -1 >"$misc/$1"; } 2>/dev/null; then
    say "removed the binfmt_misc entry $1"
  else
    say "cannot remove the binfmt_misc entry $1: that needs root"
    status=1
  fi
}

# Unmounts binfmt_misc when this script mounted it and no entry is left.
# The marker holds the boot's id, for a /run that is no tmpfs.
unmount_if_ours() {
  [ -f "$mounted_marker" ] || return 0
  if [ ! -f "$misc/register" ] || [ "$(cat "$mounted_marker")" != "$(cat /proc/sys/kernel/random/boot_id)" ]; then
    rm -f "$mounted_marker"
    return 0
  fi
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
    case $(owner_state "$name") in
      ended) remove_entry "$name" ;;
      elsewhere) say "left the binfmt_misc entry $name: its owner is of another pid namespace than this one ($our_ns)" ;;
      unknown) say "left the binfmt_misc entry $name: its name does not say which pid namespace its owner is of (once no run needs it: echo -1 >$misc/$name)" ;;
    esac
  done
  unmount_if_ours
}

remove() {
  local owner=$1 start name
  [ -f "$misc/register" ] || return 0
  if ! start=$(start_time "$owner"); then
    say "owner $owner is no running process; removing what owners that have ended left behind"
    clean
    return
  fi
  for name in $(our_entries); do
    [ "${name%-qemu-*}" != "$prefix$owner-$start-$our_ns" ] || remove_entry "$name"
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

# The enabled entries that take a file which begins with these bytes (in
# the form \xHH...), as "NAME (INTERPRETER)", one a line. The kernel tries
# every enabled entry, newest first, before its own loaders: a program that
# one of them matches runs through it, even where the kernel would run it
# itself. An entry matches where each byte of its magic, from its offset,
# equals the file's under its mask; entries by extension match no name here.
matching_entries() {
  local header=${1//\\x/} entry magic offset mask i byte mask_byte
  grep -qsx enabled "$misc/status" || return 0
  for entry in "$misc"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    grep -qx enabled "$entry" 2>/dev/null || continue
    magic=$(sed -n 's/^magic //p' "$entry")
    [ -n "$magic" ] || continue
    offset=$(sed -n 's/^offset //p' "$entry")
    mask=$(sed -n 's/^mask //p' "$entry")
    for ((i = 0; i < ${#magic} / 2; i++)); do
      byte=${header:(${offset:-0} + i) * 2:2}
      mask_byte=${mask:i * 2:2}
      [ -n "$byte" ] || continue 2
      (((0x$byte ^ 0x${magic:i * 2:2}) & 0x${mask_byte:-ff})) && continue 2
    done
    echo "${entry##*/} ($(sed -n 's/^interpreter //p' "$entry"))"
  done
}

# Whether the kernel itself runs the i386 probe: it is written where a copy
# of a native program runs, so that a directory mounted noexec cannot pass
# for a kernel without the 32-bit entry. The probe is run by the command
# given, if any (alone_in_binfmt_misc).
i386_runs_natively() {
  local dir probe candidates=("$cache" "${TMPDIR:-/tmp}" /var/tmp /dev/shm "$PWD")
  for dir in "${candidates[@]}"; do
    mkdir -p "$dir" 2>/dev/null || continue
    probe=$(mktemp "$dir/relay-sweep-probe.XXXXXX" 2>/dev/null) || continue
    if cp /bin/true "$probe" && chmod 755 "$probe" && "$probe" 2>/dev/null; then
      printf '%b' "$i386_magic$i386_probe_rest" >"$probe"
      local status=0
      "$@" "$probe" 2>/dev/null || status=$?
      rm -f "$probe"
      return "$status"
    fi
    rm -f "$probe"
  done
  say "found no directory in which a copy of /bin/true runs (${candidates[*]}); cannot tell whether this kernel runs i386 programs"
  return 2
}

native_arch() { dpkg --print-architecture; }

# Runs a program in a binfmt_misc of its own: a user namespace's, which
# kernels from 6.7 on give one that mounts binfmt_misc, empty, so that no
# entry of this machine's is tried for it. Fails where the kernel keeps one
# binfmt_misc for all.
alone_in_binfmt_misc() {
  unshare --user --map-root-user --mount -- \
    sh -c 'mount -t binfmt_misc binfmt_misc "$0" 2>/dev/null && exec "$@"' "$misc" "$@"
}

# The entries that i386 programs run through, executables and
# position-independent ones alike.
i386_entries() { { matching_entries "$i386_magic$i386_probe_rest"; matching_entries "$i386_pie_header"; } | sort -u; }

# Whether the kernel runs i386 programs itself. With an entry that matches
# them in place, the probe would run through it, and so would the tests:
# the emulator is registered all the same.
i386_native() {
  [ -z "$(i386_entries)" ] && i386_runs_natively
}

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

# Whether ARCH programs run natively in a binfmt_misc of their own
# (alone_in_binfmt_misc), whatever entries this machine has: i386 on an
# amd64 kernel that runs it itself, where the kernel gives user namespaces
# a binfmt_misc of their own.
alone() {
  [ "$(native_arch):$1" = amd64:i386 ] && i386_runs_natively alone_in_binfmt_misc
}

# How ARCH programs run here now, in one line on standard output; status 1
# when they do not.
how() {
  local arch=$1 cpu line entries
  if [ "$arch" = "$(native_arch)" ]; then
    echo "$arch programs run natively: $arch is this machine's architecture"
    return 0
  fi
  cpu=$(qemu_cpu "$arch") || { echo "$arch programs do not run here: no emulator is known for $arch"; return 1; }
  if [ "$cpu" = i386 ]; then
    entries=$(i386_entries)
  else
    line=$(packaged_entry "$cpu") || { echo "$arch programs do not run here: qemu-user-static brings no entry for them"; return 1; }
    entries=$(matching_entries "$(echo "$line" | cut -d: -f5)")
  fi
  if [ -n "$entries" ]; then
    echo "$arch programs run through binfmt_misc, not natively: the enabled entries ${entries//$'\n'/, } match them, and the kernel tries its entries before its own loader"
  elif [ "$(native_arch):$arch" = amd64:i386 ] && i386_runs_natively; then
    echo "i386 programs run natively: no enabled binfmt_misc entry matches them, and this kernel runs them itself"
  else
    echo "$arch programs do not run here: no enabled binfmt_misc entry matches them"
    return 1
  fi
}

register() {
  local owner=$1 start arch cpu line name
  shift
  start=$(start_time "$owner") || { say "owner $owner is no running process"; exit 1; }
  clean
  for arch in "$@"; do
    [ "$arch" != "$(native_arch)" ] || continue
    cpu=$(qemu_cpu "$arch") || { say "no emulator is known for $arch"; exit 1; }
    name=$prefix$owner-$start-$our_ns-qemu-$cpu
    [ ! -e "$misc/$name" ] || continue
    if [ "$(native_arch):$arch" = amd64:i386 ] && i386_native; then
      say "this kernel runs i386 programs itself; no emulator is registered for them"
      continue
    fi
    [ "$(id -u)" -eq 0 ] || { say "registering the $arch emulator needs root"; exit 1; }
    if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed'; then
      say "installing qemu-user-static"
      # Nothing that apt-get starts keeps the lock.
      [ -n "${RELAY_SWEEP_APT_UPDATED:-}" ] || apt-get update -qq >&2 9>&-
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >&2 9>&-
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
      # The mount and its marker are made together: a signal between the two
      # would leave a mount that no removal undoes.
      trap '' HUP INT TERM
      mount -t binfmt_misc binfmt_misc "$misc" || { say "cannot mount binfmt_misc at $misc"; exit 1; }
      cat /proc/sys/kernel/random/boot_id >"$mounted_marker"
      trap - HUP INT TERM
      say "mounted binfmt_misc at $misc (unmounted again when its last entry of ours is removed)"
    fi
    printf '%s' "$line" >"$misc/register" || { say "the kernel refuses the $arch emulator's entry"; exit 1; }
    if ! grep -qx 'flags: FP\|flags: PF' "$misc/$name"; then
      say "$name is registered with other flags than F and P"
      remove_entry "$name"
      exit 1
    fi
    say "registered the binfmt_misc entry $name for $arch programs ($(sed -n 's/^interpreter //p' "$misc/$name"), flags F and P)"
  done
}

case ${1:-} in
  register) [ $# -ge 2 ] || { say "usage: register OWNER ARCH..."; exit 2; }; owner=$2; shift 2; take_lock; register "$owner" "$@" ;;
  remove) [ $# -eq 2 ] || { say "usage: remove OWNER"; exit 2; }; take_lock; remove "$2" ;;
  clean) take_lock; clean ;;
  runs) [ $# -eq 2 ] || { say "usage: runs ARCH"; exit 2; }; runs "$2" ;;
  how) [ $# -eq 2 ] || { say "usage: how ARCH"; exit 2; }; how "$2" ;;
  alone) [ $# -eq 2 ] || { say "usage: alone ARCH"; exit 2; }; alone "$2" ;;
  *) say "usage: scripts/lib/binfmt.sh register OWNER ARCH... | remove OWNER | clean | runs ARCH | how ARCH | alone ARCH"; exit 2 ;;
esac
exit "$status"
