# Installs missing Debian packages, or says exactly how to.
#   source scripts/lib/deps.sh
#   ensure_packages cmake g++ ...
#   ensure_packages --no-recommends devscripts ...
# As root the missing ones are installed with apt-get (after one
# apt-get update); otherwise the apt-get line is printed and the script
# exits with status 1.

# scdoc turns the manual page into roff at build time.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libutf8proc-dev scdoc)
# The dev build also builds the benchmarks, so that they keep compiling;
# prometheus brings promtool, which checks the metrics text.
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev faketime tzdata rtpengine-daemon rtpengine-utils prometheus)
# The package tests: dpkg-buildpackage with debhelper (scripts/package
# installs the rest of debian/control's Build-Depends), lintian, the manual
# page checks, the units' verification, completion, the sandbox test in a
# container, and autopkgtest, which runs debian/tests in one.
PACKAGE_PACKAGES=(dpkg-dev build-essential debhelper file lintian groff-base man-db bsdextrautils systemd bash-completion systemd-container autopkgtest)
# The cross builds for other architectures run their tests through
# qemu-user's static emulators (scripts/lib/binfmt.sh registers them).
PACKAGE_PACKAGES+=(qemu-user-static)
# The container test reads the run's figures from Debian's node exporter. On a
# host booted with systemd its installation starts an exporter there too.
PACKAGE_PACKAGES+=(prometheus-node-exporter)
# The host's builds compile through ccache (scripts/test).
PACKAGE_PACKAGES+=(ccache)
# The jobs of Salsa CI's pipeline: wrap-and-sort (devscripts, which needs
# python3-debian for it), blhc, piuparts, and reprotest with disorderfs,
# which varies the order of files. Installed without their recommendations
# (ensure_packages --no-recommends), which for devscripts alone run to
# dozens of packages that none of this uses.
SALSA_PACKAGES=(devscripts python3-debian blhc piuparts reprotest disorderfs)
# scripts/bench: Google Benchmark for the parser's micro-benchmarks.
BENCH_PACKAGES=(libbenchmark-dev)
# Fuzzing (clang and its libFuzzer runtime, PCRE2 as the reference matcher),
# clang-tidy and valgrind: the hardening steps at the end of scripts/test.
HARDEN_PACKAGES=(clang libclang-rt-14-dev libpcre2-dev clang-tidy valgrind)
# The roots built once outside the work tree (scripts/lib/root.sh):
# scripts/relay-root, the Debian 13 and unstable roots that the relay tests
# run the newer relays in; scripts/build-root, the clean build roots of
# Debian 12, 13 and unstable; scripts/lintian-root, their lintian (and
# unstable's wrap-and-sort); scripts/testbed, the autopkgtest testbeds of
# Debian 13 and unstable; scripts/piuparts-root, the minimal root that
# piuparts starts from.
ROOT_PACKAGES=(mmdebstrap)

ensure_packages() {
  local missing=() pkg recommends=()
  if [ "${1:-}" = --no-recommends ]; then
    recommends=(--no-install-recommends)
    shift
  fi
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${recommends[*]} ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -z "${RELAY_SWEEP_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export RELAY_SWEEP_APT_UPDATED=1
  fi
  # The relay's packages start a system relay on installation; nothing here
  # needs it, and a container may have no init to start it with.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${recommends[@]}" "${missing[@]}" >&2
}
