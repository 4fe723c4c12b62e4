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
# that lack it) and P (the program keeps its own argv[0]). Exits 1, saying
# why, when that cannot be had.
set -eu

arch=${1:?usage: scripts/lib/binfmt.sh ARCH}
say() { echo "scripts/lib/binfmt.sh: $*" >&2; }
native=$(dpkg --print-architecture)
case $native:$arch in
  "$arch:$arch" | amd64:i386) exit 0 ;;
esac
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

registered() {
  [ -f "$entry" ] && grep -qx enabled "$entry" && grep -q '^flags: .*F' "$entry" && grep -q '^flags: .*P' "$entry"
}
registered && exit 0
[ "$(id -u)" -eq 0 ] || { say "registering the $arch emulator needs root"; exit 1; }
if [ ! -f "$conf" ]; then
  dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed' || {
    say "installing qemu-user-static"
    [ -n "${RELAY_SWEEP_APT_UPDATED:-}" ] || apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >&2
  }
  [ -f "$conf" ] || { say "qemu-user-static brings no $conf"; exit 1; }
fi
if [ ! -f /proc/sys/fs/binfmt_misc/register ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    { say "cannot mount binfmt_misc at /proc/sys/fs/binfmt_misc"; exit 1; }
fi
registered && exit 0
# An entry without the flags is replaced.
[ ! -f "$entry" ] || echo -1 >"$entry"
line=$(grep -v '^#' "$conf" | head -n 1)
case ${line##*:} in
  *F*P* | *P*F*) ;;
  *) line="${line%:*}:${line##*:}FP" ;;
esac
printf '%s' "$line" >/proc/sys/fs/binfmt_misc/register || { say "the kernel refuses the $arch emulator's entry"; exit 1; }
registered || { say "the $arch emulator is registered without the flags F and P"; exit 1; }
