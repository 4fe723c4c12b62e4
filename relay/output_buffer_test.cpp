#include "relay/output_buffer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/process_harness.h"

namespace relay {
namespace {

// Fills `buffer` with `total` bytes of a position-dependent pattern in
// chunks of `chunk`, committing a little less than each reservation offers.
std::string fillPattern(OutputBuffer& buffer, std::size_t total, std::size_t chunk) {
  std::string expected;
  while (expected.size() < total) {
    std::span<char> room = buffer.reserveTail(chunk);
    EXPECT_GE(room.size(), chunk);
    if (room.size() < chunk) break;
    std::size_t n = std::min(chunk - 1, total - expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      room[i] = static_cast<char>('a' + (expected.size() + i) % 23);
    }
    expected.append(room.data(), n);
    buffer.commit(n);
  }
  return expected;
}

TEST(OutputBuffer, StartsEmpty) {
  OutputBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.view().empty());
}

TEST(OutputBuffer, KeepsEveryByteAcrossGrowth) {
  // Small and large chunks, well past the first mapping, so that the data
  // has to survive several remappings.
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{3} << 20}) {
    OutputBuffer buffer;
    std::string expected = fillPattern(buffer, std::size_t{9} << 20, chunk);
    ASSERT_EQ(buffer.size(), expected.size()) << chunk;
    EXPECT_TRUE(buffer.view() == expected) << chunk;
  }
}

TEST(OutputBuffer, MoveHandsOverTheData) {
  OutputBuffer first;
  std::string expected = fillPattern(first, 5000, 100);
  OutputBuffer second(std::move(first));
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.view(), expected);

  OutputBuffer third;
  fillPattern(third, 10, 4);
  third = std::move(second);
  EXPECT_EQ(third.view(), expected);
  EXPECT_EQ(second.size(), 0u);
  // A moved-from buffer is usable again.
  std::string again = fillPattern(second, 300, 50);
  EXPECT_EQ(second.view(), again);
}

TEST(OutputBuffer, ImpossibleSizesFailWithoutLosingData) {
  OutputBuffer buffer;
  std::string expected = fillPattern(buffer, 1000, 100);
  // Sizes that would wrap around, and one that passes that check but no
  // address space can hold, whatever the width of size_t.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t beyondAddressSpace = SIZE_MAX - buffer.size() - 2 * page;
  for (std::size_t huge : {SIZE_MAX, SIZE_MAX - 1000, beyondAddressSpace}) {
    errno = 0;
    EXPECT_TRUE(buffer.reserveTail(huge).empty()) << huge;
    EXPECT_EQ(errno, ENOMEM) << huge;
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_GE(buffer.reserveTail(10).size(), 10u);
}

// The address space this process holds, in bytes, as RLIMIT_AS counts it
// (VmSize); 0 when /proc does not say. 64 bits wide, since a 32-bit
// process may hold all of its 4 GiB, and an emulator's host process more.
// Nothing is allocated, so that it can be asked after the limit is lowered.
std::uint64_t addressSpaceBytes() {
  int fd;
  do {
    fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  char text[8192];
  std::size_t size = 0;
  while (size < sizeof text - 1) {
    const ssize_t n = read(fd, text + size, sizeof text - 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  text[size] = '\0';
  const char* at = std::strstr(text, "\nVmSize:");
  if (at == nullptr) return 0;
  at += std::strlen("\nVmSize:");
  while (*at == ' ' || *at == '\t') ++at;
  std::uint64_t kibibytes = 0;
  for (; *at >= '0' && *at <= '9'; ++at) kibibytes = kibibytes * 10 + static_cast<std::uint64_t>(*at - '0');
  return kibibytes * 1024;
}

enum class FallBackOutcome : int { Kept, LimitNotEnforced, NoAddressSpaceFigure, LimitRefused, Refused, DataLost };
struct FallBackReport {
  FallBackOutcome outcome = FallBackOutcome::Kept;
  int error = 0;
  std::uint64_t grown = 0;  // bytes of address space the reservation took
};
// One write to a pipe of up to PIPE_BUF bytes arrives whole.
static_assert(sizeof(FallBackReport) <= PIPE_BUF);

// A 32-bit address space has no room for the doubled mapping of a large
// listing; this one is made as short of room by a limit. The buffer holds
// most of its first mapping of 1 MiB and is asked for room that takes the
// data to 2 MiB and a page: doubling would grow the mapping to 4 MiB, the
// fall-back to what is needed. The headroom left lies between the two,
// however the kernel counts a move (the growth alone or the whole new
// size). The child lowers its limit and reports; the test process keeps
// its own.
TEST(OutputBuffer, WhenTheDoubledMappingIsRefusedTheReadsRoomIsStillHadAndTheDataKept) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  OutputBuffer buffer;
  const std::string expected = fillPattern(buffer, kMiB - 64 * 1024, 4096);
  ASSERT_EQ(buffer.size(), expected.size());
  const std::size_t minimum = 2 * kMiB + page - buffer.size();
  const std::size_t headroom = 2 * kMiB + kMiB / 2;
  const auto roomByte = [](std::size_t i) { return static_cast<char>('A' + i % 26); };

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    // Only calls that map nothing of their own from here on: the limit
    // leaves room for the buffer's growth and for little else.
    FallBackReport report;
    const std::uint64_t held = addressSpaceBytes();
    const rlimit limit{static_cast<rlim_t>(held + headroom), static_cast<rlim_t>(held + headroom)};
    if (held == 0) {
      report.outcome = FallBackOutcome::NoAddressSpaceFigure;
    } else if (setrlimit(RLIMIT_AS, &limit) != 0) {
      report = {FallBackOutcome::LimitRefused, errno, 0};
    } else if (void* probe = mmap(nullptr, headroom + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
               probe != MAP_FAILED) {
      munmap(probe, headroom + page);
      report.outcome = FallBackOutcome::LimitNotEnforced;
    } else if (std::span<char> room = buffer.reserveTail(minimum); room.size() < minimum) {
      report = {FallBackOutcome::Refused, errno, 0};
    } else {
      report.grown = addressSpaceBytes() - held;
      for (std::size_t i = 0; i < minimum; ++i) room[i] = roomByte(i);
      buffer.commit(minimum);
      const std::string_view kept = buffer.view();
      bool whole = kept.size() == expected.size() + minimum &&
                   std::memcmp(kept.data(), expected.data(), expected.size()) == 0;
      for (std::size_t i = 0; whole && i < minimum; ++i) whole = kept[expected.size() + i] == roomByte(i);
      if (!whole) report.outcome = FallBackOutcome::DataLost;
    }
    ssize_t written;
    do {
      written = write(ends[1], &report, sizeof report);
    } while (written < 0 && errno == EINTR);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(ends[1]);
  // The child writes its report at once, fewer bytes than a pipe delivers
  // whole.
  FallBackReport report;
  ssize_t got;
  do {
    got = read(ends[0], &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  close(ends[0]);
  const int status = test::waitStatus(child);
  ASSERT_NE(status, -1) << std::strerror(errno);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  if (report.outcome == FallBackOutcome::LimitNotEnforced) {
    GTEST_SKIP() << "an address-space limit is not enforced here (qemu-user ignores setrlimit(RLIMIT_AS)): "
                 << "a mapping of " << headroom + page << " bytes, more than the limit left, was granted";
  }
  switch (report.outcome) {
    case FallBackOutcome::Kept: break;
    case FallBackOutcome::NoAddressSpaceFigure: FAIL() << "/proc/self/status has no VmSize";
    case FallBackOutcome::LimitRefused: FAIL() << "setrlimit(RLIMIT_AS): " << std::strerror(report.error);
    case FallBackOutcome::Refused:
      FAIL() << "no room for " << minimum << " bytes under the limit: " << std::strerror(report.error);
    case FallBackOutcome::DataLost: FAIL() << "the data or the new room did not survive the fall-back";
    case FallBackOutcome::LimitNotEnforced: break;
  }
  // The mapping grew, by what the data needs beyond the first mapping at
  // least, and (by the limit) by less than doubling would have taken.
  EXPECT_GE(report.grown, 2 * kMiB + page - kMiB);
}

}  // namespace
}  // namespace relay
