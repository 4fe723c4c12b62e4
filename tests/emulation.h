// Whether this test process runs under a user-mode emulator (qemu-user
// through binfmt_misc), as it does when a package built for another
// architecture runs its build-time tests on this machine:
//
//   if (const auto why = test::emulatedRun()) GTEST_SKIP() << *why << ": ...";
//
// A few tests pin down what the kernel does for a process (how a failed
// exec is reported, which environment a child gets, which signals end it)
// and the emulator answers such calls itself; only those tests ask.
#pragma once

#include <sys/personality.h>
#include <sys/utsname.h>

#include <fstream>
#include <optional>
#include <string>

namespace test {

// The emulator answers uname() with the machine the binary was built for,
// but not /proc/sys/kernel/arch, which names the kernel's own. Natively the
// two agree, unless the process asked for a 32-bit personality (linux32 on
// a 64-bit kernel), which changes what uname() says and nothing else.
inline std::optional<std::string> emulatedRun() {
  std::ifstream file("/proc/sys/kernel/arch");
  std::string kernelMachine;
  if (!std::getline(file, kernelMachine) || kernelMachine.empty()) return std::nullopt;
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  const std::string processMachine = names.machine;
  if (processMachine == kernelMachine) return std::nullopt;
  if ((personality(0xffffffff) & PER_MASK) == PER_LINUX32) return std::nullopt;
  return "run under an emulator (a " + processMachine + " binary on a " + kernelMachine + " kernel)";
}

}  // namespace test
