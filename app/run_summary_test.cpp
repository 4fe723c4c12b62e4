#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {
namespace {

constexpr std::uint64_t kLargestFigure = std::numeric_limits<std::uint64_t>::max();

// Builds the record of a run that ended well. The figures are passed by position, so their order
// matters: terminated and dryRunReported stand side by side. Nothing checks that the parts add up
// to stale, which lets a case set figures that no single run would have. Answers, timeout, listing
// size and clock readings keep their defaults.
RunSummary counts(bool dryRun, std::uint64_t fresh, std::uint64_t stale, std::uint64_t terminated,
                  std::uint64_t dryRunReported, std::uint64_t keyword, std::uint64_t forged,
                  std::uint64_t unreadable) {
  RunSummary s;
  s.dryRun = dryRun;
  // Needed because a fresh record starts as Failed; a case about a failed run has to set the
  // outcome back.
  s.outcome = RunOutcome::Done;
  s.fresh = fresh;
  s.stale = stale;
  s.terminated = terminated;
  s.dryRunReported = dryRunReported;
  s.refusedKeyword = keyword;
  s.refusedForged = forged;
  s.unreadable = unreadable;
  return s;
}

// Takes the record by value and returns the changed copy, so it can be wrapped around counts()
// inside a table.
RunSummary withAnswers(RunSummary s, std::uint64_t notFound, std::uint64_t unconfirmed) {
  s.notFound = notFound;
  s.unconfirmed = unconfirmed;
  return s;
}

TEST(RunSummaryTest, SummaryLineForRealAndDryRuns) {
  struct Case {
    const char* name;
    RunSummary summary;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"all zero", counts(false, 0, 0, 0, 0, 0, 0, 0),
       "Sweep done: 0 sessions, 0 fresh, 0 stale, 0 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
      {"all zero, dry", counts(true, 0, 0, 0, 0, 0, 0, 0),
       "Dry run done: 0 sessions, 0 fresh, 0 stale, 0 to terminate, 0 refused, 0 unreadable."},
      {"fresh only", counts(false, 20000, 0, 0, 0, 0, 0, 0),
       "Sweep done: 20000 sessions, 20000 fresh, 0 stale, 0 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
      {"fresh only, dry", counts(true, 7, 0, 0, 0, 0, 0, 0),
       "Dry run done: 7 sessions, 7 fresh, 0 stale, 0 to terminate, 0 refused, 0 unreadable."},
      {"stale with terminations", counts(false, 2, 3, 3, 0, 0, 0, 0),
       "Sweep done: 5 sessions, 2 fresh, 3 stale, 3 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
      // Each run shows its own figure for T, never the other kind's.
      {"real run ignores the dry-run count", counts(false, 1, 4, 4, 9, 0, 0, 0),
       "Sweep done: 5 sessions, 1 fresh, 4 stale, 4 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
      {"dry run ignores terminations", counts(true, 1, 4, 9, 4, 0, 0, 0),
       "Dry run done: 5 sessions, 1 fresh, 4 stale, 4 to terminate, 0 refused, 0 unreadable."},
      {"refusals of both kinds add up", counts(false, 10, 6, 2, 0, 1, 3, 0),
       "Sweep done: 16 sessions, 10 fresh, 6 stale, 2 terminated, 0 not found, 0 unconfirmed, 4 refused, 0 unreadable."},
      {"refusals in a dry run", counts(true, 0, 3, 0, 1, 2, 0, 0),
       "Dry run done: 3 sessions, 0 fresh, 3 stale, 1 to terminate, 2 refused, 0 unreadable."},
      {"calls the relay did not confirm", withAnswers(counts(false, 0, 9, 2, 0, 1, 0, 0), 3, 4),
       "Sweep done: 9 sessions, 0 fresh, 9 stale, 2 terminated, 3 not found, 4 unconfirmed, 1 refused, 0 unreadable."},
      {"a dry run shows no answers", withAnswers(counts(true, 0, 2, 0, 2, 0, 0, 0), 3, 4),
       "Dry run done: 2 sessions, 0 fresh, 2 stale, 2 to terminate, 0 refused, 0 unreadable."},
      {"forged only", counts(false, 1, 1, 0, 0, 0, 1, 0),
       "Sweep done: 2 sessions, 1 fresh, 1 stale, 0 terminated, 0 not found, 0 unconfirmed, 1 refused, 0 unreadable."},
      // Unreadable lines are not sessions: N stays F + S.
      {"unreadable lines", counts(false, 1, 0, 0, 0, 0, 0, 5),
       "Sweep done: 1 sessions, 1 fresh, 0 stale, 0 terminated, 0 not found, 0 unconfirmed, 0 refused, 5 unreadable."},
      {"every figure in full", counts(true, kLargestFigure - 1, 1, 0, 0, 0, 0, kLargestFigure),
       "Dry run done: 18446744073709551615 sessions, 18446744073709551614 fresh, 1 stale, 0 to terminate, 0 refused, "
       "18446744073709551615 unreadable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summaryLine(c.summary), c.line);
  }
}

// The whole text of one real run that terminated sessions: the families in
// order, each with HELP and TYPE, and every number in its format.
TEST(RunSummaryTest, MetricsTextOfASuccessfulRunByteForByte) {
  // The parts add up to the 11 stale sessions: 3 terminated, 5 not found, 1 refused for its
  // keyword and 2 as forged.
  RunSummary s = withAnswers(counts(false, 17, 11, 3, 0, 1, 2, 4), 5, 0);
  s.timeoutHours = 2;
  s.listingBytes = 4096;
  // The start has more nanoseconds than the end, so the duration has to borrow: 1 s and -776543211
  // ns become 0.223456789. The timestamp cuts .123456789 to .123.
  s.startedAt = {1797400000, 900000000};
  s.finishedAt = {1797400001, 123456789};
  // This is the check that sees the order of the families and their help texts, since seriesOf()
  // drops both. A changed help text or a moved family has to be changed here too.
  EXPECT_EQ(metricsText(s),
            "# HELP relay_sweep_last_run_timestamp_seconds When the last run of relay-sweep ended, in seconds since "
            "the Unix epoch.\n"
            "# TYPE relay_sweep_last_run_timestamp_seconds gauge\n"
            "relay_sweep_last_run_timestamp_seconds 1797400001.123\n"
            "# HELP relay_sweep_last_run_success 1 if the last run walked the whole session listing, 0 if it ended "
            "with an error.\n"
            "# TYPE relay_sweep_last_run_success gauge\n"
            "relay_sweep_last_run_success 1\n"
            "# HELP relay_sweep_last_run_duration_seconds How long the last run took, in seconds.\n"
            "# TYPE relay_sweep_last_run_duration_seconds gauge\n"
            "relay_sweep_last_run_duration_seconds 0.223456789\n"
            "# HELP relay_sweep_dry_run 1 if the last run was a dry run that terminated nothing, 0 if not.\n"
            "# TYPE relay_sweep_dry_run gauge\n"
            "relay_sweep_dry_run 0\n"
            "# HELP relay_sweep_timeout_seconds Age in seconds (the -t hours times 3600) beyond which the last run "
            "judged a session stale.\n"
            "# TYPE relay_sweep_timeout_seconds gauge\n"
            "relay_sweep_timeout_seconds 7200\n"
            "# HELP relay_sweep_sessions Session lines the last run walked, by verdict.\n"
            "# TYPE relay_sweep_sessions gauge\n"
            "relay_sweep_sessions{state=\"fresh\"} 17\n"
            "relay_sweep_sessions{state=\"stale\"} 11\n"
            "# HELP relay_sweep_stale_sessions Stale sessions of the last run, by what became of them.\n"
            "# TYPE relay_sweep_stale_sessions gauge\n"
            "relay_sweep_stale_sessions{outcome=\"terminated\"} 3\n"
            "relay_sweep_stale_sessions{outcome=\"not_found\"} 5\n"
            "relay_sweep_stale_sessions{outcome=\"unconfirmed\"} 0\n"
            "relay_sweep_stale_sessions{outcome=\"dry_run\"} 0\n"
            "relay_sweep_stale_sessions{outcome=\"refused_keyword\"} 1\n"
            "relay_sweep_stale_sessions{outcome=\"refused_forged\"} 2\n"
            "# HELP relay_sweep_unreadable_lines Lines of the last run's listing whose creation time could not be "
            "read.\n"
            "# TYPE relay_sweep_unreadable_lines gauge\n"
            "relay_sweep_unreadable_lines 4\n"
            "# HELP relay_sweep_listing_bytes Size of the session listing the last run read, in bytes.\n"
            "# TYPE relay_sweep_listing_bytes gauge\n"
            "relay_sweep_listing_bytes 4096\n");
}

// The series of a text and their values, each series met once; every
// family's HELP and TYPE gauge lines come before its first series.
std::map<std::string, std::string> seriesOf(const std::string& text) {
  std::map<std::string, std::string> series;
  // A series is accepted only when its family has reached 2 here, one for each header line.
  std::map<std::string, int> described;  // family -> HELP and TYPE lines seen
  std::string_view rest = text;
  // A failed check in this helper is recorded without stopping it, so the caller still gets the
  // series that were read.
  EXPECT_TRUE(text.ends_with('\n'));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Without a final line feed, end is npos and end + 1 wraps to 0; nothing would be removed and
    // the loop would never finish. Taking the whole rest ends it instead.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with("# HELP ")) {
      // 7 is the length of the prefix with its blank; the family's name runs from there to the
      // next blank.
      const std::string_view family = line.substr(7, line.find(' ', 7) - 7);
      ++described[std::string(family)];
      continue;
    }
    if (line.starts_with("# TYPE ")) {
      const std::string_view family = line.substr(7, line.find(' ', 7) - 7);
      // The type must be all that follows the name, so another type or trailing text fails.
      EXPECT_EQ(line.substr(7 + family.size()), " gauge") << line;
      ++described[std::string(family)];
      continue;
    }
    // The value has no blank in it, so the last blank is the border even if a label's value were
    // to hold one.
    const std::size_t blank = line.rfind(' ');
    const std::string name(line.substr(0, blank));
    // For a series without labels find() gives npos and substr() keeps the whole name;
    // relay_sweep_sessions{state="fresh"} is cut to relay_sweep_sessions.
    const std::string family = name.substr(0, name.find('{'));
    // A family not met before is inserted with 0 by this lookup, so a missing header fails the
    // check just as a late one does.
    EXPECT_EQ(described[family], 2) << "HELP and TYPE before " << name;
    // emplace() refuses a name already present and reports false, which exposes a repeated series;
    // a plain assignment would silently keep the later value.
    EXPECT_TRUE(series.emplace(name, std::string(line.substr(blank + 1))).second) << "twice: " << name;
  }
  return series;
}

// A successful run, a dry run, and the failures a run can end with: each
// file holds every series, with this run's values.
TEST(RunSummaryTest, MetricsTextHasEverySeriesWithTheRunsValues) {
  struct Case {
    const char* name;
    RunSummary summary;
    std::map<std::string, std::string> values;  // every series of the text
  };
  RunSummary done = counts(false, 5, 3, 2, 0, 0, 1, 1);
  done.timeoutHours = 12;
  done.listingBytes = 900;
  done.startedAt = {1000, 0};
  done.finishedAt = {1061, 5};

  RunSummary dry = counts(true, 1, 4, 0, 3, 1, 0, 0);
  dry.timeoutHours = kLargestFigure;
  dry.listingBytes = 1;
  dry.startedAt = {1000, 500000000};
  dry.finishedAt = {1000, 499999999};  // the clock stepped back

  RunSummary listingFailed;  // nothing had, nothing counted
  listingFailed.timeoutHours = 2;
  listingFailed.startedAt = {50, 0};
  listingFailed.finishedAt = {52, 250000000};

  RunSummary terminationFailed = counts(false, 2, 2, 1, 0, 0, 0, 0);
  terminationFailed.outcome = RunOutcome::Failed;
  terminationFailed.timeoutHours = 1;
  terminationFailed.listingBytes = 300;
  terminationFailed.finishedAt = {7, 0};

  auto values = [](std::string timestamp, std::string success, std::string duration, std::string dryRun,
                   std::string timeout, std::string fresh, std::string stale, std::string terminated,
                   std::string notFound, std::string unconfirmed, std::string dryRunReported, std::string keyword,
                   std::string forged, std::string unreadable, std::string bytes) {
    return std::map<std::string, std::string>{
        {"relay_sweep_last_run_timestamp_seconds", timestamp},
        {"relay_sweep_last_run_success", success},
        {"relay_sweep_last_run_duration_seconds", duration},
        {"relay_sweep_dry_run", dryRun},
        {"relay_sweep_timeout_seconds", timeout},
        {"relay_sweep_sessions{state=\"fresh\"}", fresh},
        {"relay_sweep_sessions{state=\"stale\"}", stale},
        {"relay_sweep_stale_sessions{outcome=\"terminated\"}", terminated},
        {"relay_sweep_stale_sessions{outcome=\"not_found\"}", notFound},
        {"relay_sweep_stale_sessions{outcome=\"unconfirmed\"}", unconfirmed},
        {"relay_sweep_stale_sessions{outcome=\"dry_run\"}", dryRunReported},
        {"relay_sweep_stale_sessions{outcome=\"refused_keyword\"}", keyword},
        {"relay_sweep_stale_sessions{outcome=\"refused_forged\"}", forged},
        {"relay_sweep_unreadable_lines", unreadable},
        {"relay_sweep_listing_bytes", bytes},
    };
  };
  const std::vector<Case> cases = {
      {"success", done,
       values("1061.000", "1", "61.000000005", "0", "43200", "5", "3", "2", "0", "0", "0", "0", "1", "1", "900")},
      {"dry run", dry,
       values("1000.499", "1", "0.000000000", "1", "66408278665354385814000", "1", "4", "0", "0", "0", "3", "1", "0",
              "0", "1")},
      {"listing failed", listingFailed,
       values("52.250", "0", "2.250000000", "0", "7200", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0")},
      {"termination failed", terminationFailed,
       values("7.000", "0", "7.000000000", "0", "3600", "2", "2", "1", "0", "0", "0", "0", "0", "0", "300")},
      {"calls not found or unconfirmed", withAnswers(counts(false, 0, 6, 1, 0, 0, 0, 0), 2, 3),
       values("0.000", "1", "0.000000000", "0", "0", "0", "6", "1", "2", "3", "0", "0", "0", "0", "0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seriesOf(metricsText(c.summary)), c.values);
  }
}

// The two clock figures at their edges: carries between nanoseconds and
// seconds, a clock stepped back, the widest span, times before 1970 and
// readings whose nanoseconds are out of range.
TEST(RunSummaryTest, DurationAndTimestampFormats) {
  struct Case {
    std::timespec startedAt;
    std::timespec finishedAt;
    std::string duration;
    std::string timestamp;
  };
  // The widest span runs from -2^63 to 2^63 - 1 seconds, which is 2^64 - 1; the expected text thus
  // assumes a 64-bit time_t.
  constexpr auto kMin64 = std::numeric_limits<std::time_t>::min();
  constexpr auto kMax64 = std::numeric_limits<std::time_t>::max();
  // In the row with -1 s and 999999999 ns, the magnitude 1 drops to 0 and 999 ms turn into 1000 -
  // 999 = 1, hence -0.001. The last two rows bring nanoseconds into range first: 1500000000 adds a
  // second, -1 takes one away.
  const std::vector<Case> cases = {
      {{0, 0}, {0, 0}, "0.000000000", "0.000"},
      {{100, 999999999}, {101, 1}, "0.000000002", "101.000"},
      {{100, 5}, {100, 4}, "0.000000000", "100.000"},
      {{200, 0}, {100, 0}, "0.000000000", "100.000"},
      {{-5, 0}, {3, 500000000}, "8.500000000", "3.500"},
      {{1797400000, 0}, {1797403600, 999999999}, "3600.999999999", "1797403600.999"},
      {{kMin64, 0}, {kMax64, 999999999}, "18446744073709551615.999999999", "9223372036854775807.999"},
      {{-3, 0}, {-2, 0}, "1.000000000", "-2.000"},
      {{-3, 0}, {-2, 500000000}, "1.500000000", "-1.500"},
      // Truncated toward the earlier time: a nanosecond before 1970 is
      // the millisecond before it.
      {{-3, 0}, {-1, 999999999}, "2.999999999", "-0.001"},
      {{0, 0}, {5, 1500000000}, "6.500000000", "6.500"},
      {{0, 0}, {5, -1}, "4.999999999", "4.999"},
  };
  for (const Case& c : cases) {
    // These cases have no names, so the raw readings identify the one that failed.
    SCOPED_TRACE(std::to_string(c.startedAt.tv_sec) + "." + std::to_string(c.startedAt.tv_nsec) + " to " +
                 std::to_string(c.finishedAt.tv_sec) + "." + std::to_string(c.finishedAt.tv_nsec));
    RunSummary s;
    s.startedAt = c.startedAt;
    s.finishedAt = c.finishedAt;
    const std::map<std::string, std::string> series = seriesOf(metricsText(s));
    // at() throws for a missing series, so its absence fails the test and is not mistaken for an
    // empty value.
    EXPECT_EQ(series.at("relay_sweep_last_run_duration_seconds"), c.duration);
    EXPECT_EQ(series.at("relay_sweep_last_run_timestamp_seconds"), c.timestamp);
  }
}

// The timeout in seconds is exact however many hours were asked for, on
// both sides of the places where the product passes 10^15 and 2^63, and
// of every place where the parts it is written from change.
// hours * 3600 in decimal, worked out from the hours' own digits one at a
// time, as on paper: no product wider than a digit's, no split of the hours.
std::string secondsOfHours(std::uint64_t hours) {
  // Multiplies by 36 here and appends the two zeros of 3600 at the end, which keeps the numbers in
  // each step small.
  const std::string digits = std::to_string(hours);
  std::string reversed;  // least significant digit first
  unsigned carry = 0;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    // The carry stays at 35 or less, since 9 * 36 + 35 is 359. For 277 hours the steps give 252,
    // 277 and 99, leaving the digits 2, 7, 9 and a carry of 9: 9972, so 997200 seconds.
    const unsigned value = static_cast<unsigned>(*digit - '0') * 36 + carry;
    reversed.push_back(static_cast<char>('0' + value % 10));
    carry = value / 10;
  }
  // The last carry can have two digits: 9 hours give 324, so 4 is stored and the carry 32 adds 2
  // and then 3.
  for (; carry != 0; carry /= 10) reversed.push_back(static_cast<char>('0' + carry % 10));
  while (reversed.size() > 1 && reversed.back() == '0') reversed.pop_back();
  // Zero hours must not get the two zeros appended, or the result would be 000.
  if (reversed == "0") return "0";
  return std::string(reversed.rbegin(), reversed.rend()) + "00";
}

// The fewest hours whose seconds reach 10^digits, or nothing when they
// pass 64 bits: 10^digits divided by 3600 by long division, rounded up.
std::optional<std::uint64_t> hoursReachingPowerOfTen(std::size_t digits) {
  std::uint64_t quotient = 0;
  unsigned remainder = 0;
  for (std::size_t i = 0; i <= digits; ++i) {
    remainder = remainder * 10 + (i == 0 ? 1 : 0);
    const std::uint64_t digit = remainder / 3600;
    remainder %= 3600;
    if (quotient > (kLargestFigure - digit) / 10) return std::nullopt;
    quotient = quotient * 10 + digit;
  }
  if (remainder != 0 && quotient == kLargestFigure) return std::nullopt;
  return quotient + (remainder != 0 ? 1 : 0);
}

TEST(RunSummaryTest, TimeoutSecondsAreExactForEveryCountOfHours) {
  // Worked out by hand.
  const std::pair<std::uint64_t, std::string_view> known[] = {
      {0, "0"},
      {1, "3600"},
      {277'777'777'777, "999999999997200"},
      {277'777'777'778, "1000000000000800"},
      {999'999'999'999'999, "3599999999999996400"},
      {1'000'000'000'000'000, "3600000000000000000"},
      {2'562'047'788'015'215, "9223372036854774000"},
      {2'562'047'788'015'216, "9223372036854777600"},
      {kLargestFigure, "66408278665354385814000"},
  };
  std::vector<std::uint64_t> hours;
  for (const auto& [count, seconds] : known) {
    EXPECT_EQ(secondsOfHours(count), seconds) << count;
    hours.push_back(count);
  }

  // Every magnitude of hours, from 1 to the largest, is split at 10^15 in
  // the code, so each power of ten and its neighbours; and the hours where
  // the seconds gain a digit, and their neighbours, up to the 23 digits of
  // the largest.
  hours.push_back(kLargestFigure - 1);
  for (std::uint64_t power = 1;; power *= 10) {
    hours.insert(hours.end(), {power - 1, power, power + 1});
    if (power > kLargestFigure / 10) break;
  }
  for (std::size_t digits = 4;; ++digits) {
    const std::optional<std::uint64_t> reaching = hoursReachingPowerOfTen(digits);
    if (!reaching) break;
    ASSERT_EQ(secondsOfHours(*reaching - 1).size(), digits) << *reaching;
    ASSERT_EQ(secondsOfHours(*reaching).size(), digits + 1) << *reaching;
    hours.insert(hours.end(), {*reaching - 1, *reaching});
    if (*reaching < kLargestFigure) hours.push_back(*reaching + 1);
  }
  // The crossings went as far as the largest count's 23 digits.
  ASSERT_EQ(secondsOfHours(hours.back()).size(), 23u);
  // The seconds are written as the digits above 10^15 and the 15 below: the
  // part above steps from 0 to 1 and from 1 to 2 (the whole span where it is
  // exactly 1), and from 3600 to 3601 once the hours themselves pass 10^15,
  // where both the hours' own part above 10^15 and the carry from below
  // feed it.
  const auto digitsAbove = [](const std::string& seconds) -> std::uint64_t {
    return seconds.size() > 15 ? std::stoull(seconds.substr(0, seconds.size() - 15)) : 0;
  };
  const std::uint64_t steps[] = {1, 2, 3600, 3601};
  for (const std::uint64_t above : steps) {
    const std::uint64_t reaching = (above * 1'000'000'000'000'000 + 3599) / 3600;
    ASSERT_EQ(digitsAbove(secondsOfHours(reaching - 1)), above - 1) << reaching;
    ASSERT_EQ(digitsAbove(secondsOfHours(reaching)), above) << reaching;
    hours.insert(hours.end(), {reaching - 1, reaching});
  }
  for (const std::uint64_t h : hours) {
    RunSummary s;
    s.timeoutHours = h;
    EXPECT_EQ(seriesOf(metricsText(s)).at("relay_sweep_timeout_seconds"), secondsOfHours(h)) << h << " hours";
  }
}

}  // namespace
}  // namespace app
