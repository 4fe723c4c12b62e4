#!/bin/sh
# Makes sure that this machine runs programs built for a Debian architecture:
#
#   scripts/lib/binfmt.sh ARCH
#
# Its own architecture, and i386 on amd64, run natively. Any other runs
# through qemu-user's static emulator, which the kernel starts for it through
# binfmt_misc: the script installs qemu-user-static when it is missing (as
# root), mounts binfmt_misc at /proc/sys/fs/binfmt_misc if it is not, and
# registers the emulator from the package's own binfmt.d entry unless it is
# registered already. The entry must carry the flags F (the kernel opens the
# emulator at registration, so that it serves inside containers and roots
# that lack it) and P (the program keeps its own argv[0]), and not O: with
# O the kernel hands the emulator the program's file on the lowest free
# descriptor, and a program started with its standard input closed finds
# that descriptor taken. An entry with other flags is replaced. Exits 1,
# saying why, when that cannot be had.
set -eu

arch=${1:?usage: scripts/lib/binfmt.sh ARCH}
say() { echo "scripts/lib/binfmt.sh: $*" >&2; }
native=$(dpkg --print-architecture)
[ "$native" != "$arch" ] || exit 0
case $arch in
  amd64) qemu=x86_64 ;;
  arm64) qemu=aarch64 ;;
  armel | armhf) qemu=arm ;;
  i386) qemu=i386 ;;
  ppc64el) qemu=ppc64le ;;
  riscv64) qemu=riscv64 ;;
  s390x) qemu=s390x ;;
  *) say "no emulator is known for $arch"; exit 1 ;;
esac
entry=/proc/sys/fs/binfmt_misc/qemu-$qemu
conf=/usr/lib/binfmt.d/qemu-$qemu.conf
# qemu-user-static leaves out the architectures that amd64 runs itself, but
# a kernel may lack the 32-bit entry (some virtual machines do), and then
# i386 programs need the emulator as well. The probe is the smallest static
# i386 program, which only exits with status 0.
i386_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
if [ "$native:$arch" = amd64:i386 ]; then
  [ -f "$conf" ] || conf=
  if [ -z "$conf" ] && ! grep -lqx 'magic 7f454c4601010100000000000000000002000300' /proc/sys/fs/binfmt_misc/* 2>/dev/null; then
    probe=$(mktemp)
    printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000\061\333\061\300\100\315\200' >"$probe"
    chmod 755 "$probe"
    "$probe" 2>/dev/null && runs=1 || runs=
    rm -f "$probe"
    [ -z "$runs" ] || exit 0
  fi
fi

registered() {
  [ -f "$entry" ] && grep -qx enabled "$entry" && grep -Eqx 'flags: (PF|FP)' "$entry"
}
registered && exit 0
[ "$(id -u)" -eq 0 ] || { say "registering the $arch emulator needs root"; exit 1; }
dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed' || {
  say "installing qemu-user-static"
  [ -n "${RELAY_SWEEP_APT_UPDATED:-}" ] || apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >&2
}
if [ -n "$conf" ]; then
  [ -f "$conf" ] || { say "qemu-user-static brings no $conf"; exit 1; }
  line=$(grep -v '^#' "$conf" | head -n 1)
else
  # qemu-user-static's emulator itself reads the flag P from its auxiliary
  # vector, so it needs no wrapper.
  line=":qemu-i386:M::$i386_magic:$i386_mask:/usr/bin/qemu-i386-static:FP"
fi
if [ ! -f /proc/sys/fs/binfmt_misc/register ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    { say "cannot mount binfmt_misc at /proc/sys/fs/binfmt_misc"; exit 1; }
fi
registered && exit 0
# An entry without the flags is replaced.
[ ! -f "$entry" ] || echo -1 >"$entry"
line="${line%:*}:FP"
printf '%s' "$line" >/proc/sys/fs/binfmt_misc/register || { say "the kernel refuses the $arch emulator's entry"; exit 1; }
registered || { say "the $arch emulator is registered with other flags than F and P"; exit 1; }
