#include "app/sweep.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace app {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxHours = std::numeric_limits<std::uint64_t>::max();

struct CutoffCase {
  std::int64_t seconds;
  long nanoseconds;
  std::uint64_t hours;
  std::int64_t expected;
};

TEST(CutoffSeconds, DropsTheFractionAndSubtractsWholeHours) {
  const CutoffCase cases[] = {
      {1'700'000'000, 900'000'000, 2, 1'700'000'000 - 7'200},
      {1'700'000'000, 0, 1, 1'700'000'000 - 3'600},
      {0, 999'999'999, 1, -3'600},
      {-5, 100, 1, -3'605},
      // The largest timeout whose span still fits in nanoseconds.
      {1'700'000'000, 0, 2'562'047, 1'700'000'000 - 2'562'047LL * 3'600},
      // Beyond it the cutoff stays exact instead of wrapping into the future.
      {1'700'000'000, 0, 2'562'048, 1'700'000'000 - 2'562'048LL * 3'600},
      {1'700'000'000, 0, 5'000'000'000'000'000ULL / 3'600, 1'700'000'000 - static_cast<std::int64_t>(5'000'000'000'000'000ULL / 3'600 * 3'600)},
      {kMax, 0, 1, kMax - 3'600},
  };
  for (const CutoffCase& c : cases) {
    EXPECT_EQ(cutoffSeconds({c.seconds, c.nanoseconds}, c.hours), c.expected)
        << c.seconds << "." << c.nanoseconds << " minus " << c.hours << " hours";
  }
}

TEST(CutoffSeconds, SaturatesAtTheSmallestSecondSoNothingIsStale) {
  // Spans that reach below the smallest second from a 2023 clock reading.
  for (std::uint64_t hours : {kMaxHours, kMaxHours / 2, std::uint64_t{2'562'048'259'237'438}}) {
    EXPECT_EQ(cutoffSeconds({1'700'000'000, 500}, hours), kMin) << hours;
  }
  // Right at the edge: from now = -1808, the span of 2562047788015215 hours
  // lands exactly on the smallest second, one hour less is exact, and one
  // second earlier would underflow.
  const std::int64_t now = kMin % 3'600;
  const auto hours = static_cast<std::uint64_t>(-(kMin / 3'600));
  ASSERT_EQ(now, -1'808);
  EXPECT_EQ(cutoffSeconds({now, 0}, hours), kMin);
  EXPECT_EQ(cutoffSeconds({now, 0}, hours - 1), kMin + 3'600);
  EXPECT_EQ(cutoffSeconds({now - 1, 0}, hours), kMin);
}

TEST(CutoffSeconds, AStaleVerdictNeedsAnEarlierSecond) {
  // Clock 0.9 s past T with 2 hours: T-7200 is fresh, T-7201 is stale.
  const std::int64_t t = 1'765'000'000;
  const std::int64_t cutoff = cutoffSeconds({t, 900'000'000}, 2);
  EXPECT_FALSE(t - 7'200 < cutoff);
  EXPECT_TRUE(t - 7'201 < cutoff);
}

TEST(BulkTerminateKeyword, RefusesEveryPrefixOfTheBulkCommands) {
  for (const char* id : {"a", "al", "all", "o", "ow", "own", "f", "fo", "for", "fore", "forei", "foreig", "foreign"}) {
    EXPECT_TRUE(isBulkTerminateKeyword(id)) << id;
  }
  for (const char* id : {"", "A", "All", "alll", "allx", "owner", "foreigner", "Foreign", "b", " a", "a ", "fx",
                         "ll", "wn"}) {
    EXPECT_FALSE(isBulkTerminateKeyword(id)) << id;
  }
}

}  // namespace
}  // namespace app
