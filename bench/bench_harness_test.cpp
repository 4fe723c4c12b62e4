// The benchmark harness must measure what it claims: listings that the parser
// reads as intended, a fake tool that hands them over unchanged, floors that
// do the same unavoidable work as relay-sweep, and a runner whose numbers
// come from the command it ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/answer_check.h"
#include "bench/listing_maker.h"
#include "tests/process_harness.h"
#include "relay/control_tool.h"
#include "relay/listing.h"

namespace {

constexpr std::int64_t kNow = 1'700'000'000;

// Cuts at the last slash: "/x/bin/tool" gives "/x/bin". A path without a slash comes back whole,
// because rfind then returns npos.
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The fake tool's directory leads PATH, so a lookup by name finds it before a tool of that name in
// the system directories.
std::vector<std::string> benchEnvironment(const std::string& listingPath) {
  return test::environmentWith({"PATH=" + directoryOf(BENCH_FAKE_CTL) + ":/usr/bin:/bin",
                                "RELAY_SWEEP_BENCH_LISTING=" + listingPath, "TZ=UTC"});
}

// Counts line feeds, so text after the last one is not counted as a line.
std::size_t countLines(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(GeneratedListing, EverySessionReadsBackAndTheStaleShareIsExact) {
  struct Case {
    std::size_t sessions;
    unsigned stalePercent;
  };
  for (const bench::ListingForm form : relay::testing::kListingForms)
  for (const Case c : {Case{1, 0}, Case{1, 100}, Case{7, 20}, Case{999, 33}, Case{1000, 20}, Case{1000, 100}}) {
    SCOPED_TRACE(testing::Message() << relay::testing::listingFormName(form) << ", " << c.sessions << " sessions, "
                                    << c.stalePercent << "% stale");
    bench::ListingShape shape;
    shape.sessions = c.sessions;
    shape.stalePercent = c.stalePercent;
    shape.now = kNow;
    shape.form = form;
    std::string text;
    const std::size_t reported = bench::appendListing(text, shape);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');

    std::size_t sessions = 0;
    std::size_t stale = 0;
    // The final line feed ends the last session and separates nothing, so it is left out before
    // the split.
    std::string_view body(text.data(), text.size() - 1);
    for (std::string_view line : relay::splitListing(body)) {
      const relay::ListingLine classified = relay::classifyLine(line);
      ASSERT_EQ(classified.kind, relay::LineKind::Session) << line;
      ASSERT_TRUE(line.starts_with(relay::testing::callIdTagOf(form))) << line;
      // No prefix of "all", "own" or "foreign" holds an '@', so a sweep never refuses a generated
      // id as a bulk keyword.
      ASSERT_NE(classified.entry.callId.find('@'), std::string_view::npos) << line;
      ++sessions;
      const std::int64_t created = classified.entry.createdUnix;
      // The two branches leave a gap around kNow - 7200: stale times lie at kNow - 7800 or
      // earlier, fresh ones from kNow - 3600 to kNow. A time inside the gap fails whichever branch
      // it takes.
      if (created < kNow - 7200) {
        // Stale by a margin, however late after generation the sweep runs.
        EXPECT_LT(created, kNow - 7200 - 599) << line;
        ++stale;
      } else {
        // Still fresh for a sweep started up to an hour after generation.
        EXPECT_GE(created, kNow + 3600 - 7200) << line;
        EXPECT_LE(created, kNow) << line;
      }
    }
    EXPECT_EQ(sessions, c.sessions);
    // The division rounds down: 7 sessions at 20% give 140 / 100 = 1 stale session, and 999 at 33%
    // give 329.
    EXPECT_EQ(stale, c.sessions * c.stalePercent / 100);
    EXPECT_EQ(reported, stale);
  }
}

TEST(GeneratedListing, HostileLinesHaveTheirSizeAndReachTheDeepPaths) {
  struct Case {
    bench::HostileKind kind;
    relay::LineKind expected;
  };
  constexpr std::size_t kBytes = 4096;
  for (const bench::ListingForm form : relay::testing::kListingForms)
  for (const Case c : {Case{bench::HostileKind::CallIdTags, relay::LineKind::Unmatched},
                       Case{bench::HostileKind::CreatedTags, relay::LineKind::BadCreationValue},
                       Case{bench::HostileKind::CallIdBars, relay::LineKind::Unmatched},
                       Case{bench::HostileKind::CreatedBars, relay::LineKind::Unmatched}}) {
    const std::string line = bench::hostileLine(c.kind, kBytes, form);
    SCOPED_TRACE(std::string(relay::testing::listingFormName(form)) + " " + std::string(bench::hostileKindName(c.kind)));
    EXPECT_TRUE(line.starts_with(relay::testing::callIdTagOf(form)));
    EXPECT_LE(line.size(), kBytes);
    // Together with the upper bound this admits 4081 to 4096 bytes, so a line may fall up to 15
    // bytes short of the requested size but never exceed it.
    EXPECT_GT(line.size(), kBytes - 16);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(relay::classifyLine(line).kind, c.expected);
    EXPECT_EQ(bench::hostileKindNamed(bench::hostileKindName(c.kind)), c.kind);
  }
}

class BenchTools : public ::testing::Test {
 protected:
  // A listing larger than the pipe and than the fake tool's write size.
  std::string writeListing(std::size_t sessions, unsigned stalePercent) {
    bench::ListingShape shape;
    shape.sessions = sessions;
    shape.stalePercent = stalePercent;
    // The real clock is needed here because relay-sweep runs as a separate process against the
    // current time; with the fixed kNow every session would be stale by now.
    shape.now = static_cast<std::int64_t>(std::time(nullptr));
    // appendListing adds to the text it is given, and a test may write several listings in turn,
    // so the previous one has to go first.
    listing_.clear();
    bench::appendListing(listing_, shape);
    return dir_.writeFile("listing.txt", listing_);
  }

  test::TempDir dir_;
  // The text last written to the file, kept so that tests can compare output and memory use with
  // it.
  std::string listing_;
};

TEST_F(BenchTools, FakeToolHandsTheListingOverByteForByteAndConfirmsEveryTermination) {
  const std::string path = writeListing(20000, 20);
  // Above 2 MiB the fake tool, which writes at most 1 MiB at a time, needs at least three writes,
  // so the capture has to join several pieces.
  ASSERT_GT(listing_.size(), std::size_t{2} << 20);
  relay::ControlTool tool(benchEnvironment(path));
  relay::Result<relay::OutputBuffer> listed = tool.listSessions();
  ASSERT_TRUE(listed) << listed.error().description;
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of listing.
  EXPECT_TRUE(listed.value().view() == listing_);
  // A shell would split or expand this id. The fake tool echoes the argument it received, so the
  // answer matches only if the id arrived as one unchanged argument.
  const std::string callId = "a b \"c\" $(d)";
  relay::Result<relay::TerminationAnswer> terminated = tool.terminateSession(callId);
  ASSERT_TRUE(terminated) << terminated.error().description;
  EXPECT_EQ(app::readAnswer(terminated.value(), callId).kind, app::AnswerKind::Terminated);
}

TEST_F(BenchTools, FloorDryWritesAsManyLinesAsTheSweepsDryRun) {
  for (unsigned percent : {0u, 20u, 100u}) {
    SCOPED_TRACE(testing::Message() << percent << "% stale");
    const std::string path = writeListing(500, percent);
    const std::vector<std::string> env = benchEnvironment(path);

    test::ProcessResult sweep = test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep", "-d"}, env);
    ASSERT_EQ(sweep.exitStatus, 0) << sweep.standardError;
    test::ProcessResult floor = test::runProgram(
        BENCH_FLOOR_DRY, {"floor-dry", "--extra-percent", std::to_string(percent), BENCH_FAKE_CTL}, env);
    ASSERT_EQ(floor.exitStatus, 0) << floor.standardError;

    EXPECT_EQ(countLines(floor.standardError), countLines(sweep.standardError));
    // At 20% this is 1 + 500 + 100 + 1 = 602 lines: the announcement, one per session, a second
    // for each stale one, and the summary. The absolute count also catches both programs being
    // wrong alike.
    EXPECT_EQ(countLines(sweep.standardError), 1 + 500 + 500 * percent / 100 + 1);
  }
}

TEST_F(BenchTools, FloorSpawnSucceedsOnlyWhenEveryRunDoes) {
  const std::vector<std::string> env = benchEnvironment(writeListing(1, 0));
  EXPECT_EQ(test::runProgram(BENCH_FLOOR_SPAWN, {"floor-spawn", BENCH_FAKE_CTL, "3"}, env).exitStatus, 0);
  // Status 3 differs from the 1 expected of floor-spawn, so the tool's own status passed through
  // would not satisfy the test.
  const std::string failing = dir_.writeExecutable("failing-ctl", "#!/bin/sh\nexit 3\n");
  test::ProcessResult r = test::runProgram(BENCH_FLOOR_SPAWN, {"floor-spawn", failing, "3"}, env);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.standardError.find("did not exit with status 0"), std::string::npos) << r.standardError;
}

TEST_F(BenchTools, MeasureReportsTheCommandsPeakMemoryAndStatus) {
  // About 16 MiB of listing, all of it held by floor-dry at its end.
  const std::vector<std::string> env = benchEnvironment(writeListing(100000, 0));
  // floor-dry writes its lines only to standard error, which is discarded here, so standard output
  // holds nothing but the measurement line.
  test::ProcessResult ok = test::runProgram(
      BENCH_MEASURE, {"bench-measure", "--stderr", "/dev/null", "--", BENCH_FLOOR_DRY, BENCH_FAKE_CTL}, env);
  ASSERT_EQ(ok.exitStatus, 0) << ok.standardError;
  std::istringstream fields(ok.standardOutput);
  double seconds = -1;
  double cpuSeconds = -1;
  long maxRssKib = -1;
  int status = -1;
  fields >> seconds >> cpuSeconds >> maxRssKib >> status;
  // A failed extraction leaves the stream failed, so this one check covers all four fields.
  ASSERT_FALSE(fields.fail()) << ok.standardOutput;
  EXPECT_GT(seconds, 0);
  EXPECT_GT(cpuSeconds, 0);
  // ru_maxrss is in KiB, hence the division. The fake tool copies through a 1 MiB buffer, so a
  // peak this high has to come from floor-dry holding the whole listing.
  EXPECT_GE(maxRssKib, static_cast<long>(listing_.size() / 1024));
  EXPECT_EQ(status, 0);

  const std::string failing = dir_.writeExecutable("failing", "#!/bin/sh\nexit 3\n");
  test::ProcessResult bad = test::runProgram(BENCH_MEASURE, {"bench-measure", "--", failing}, env);
  EXPECT_EQ(bad.exitStatus, 1);
  // The status is the last field, so the line must end in 3, while bench-measure itself exits with
  // 1 for any command that fails.
  EXPECT_NE(bad.standardOutput.find(" 3\n"), std::string::npos) << bad.standardOutput;
}

}  // namespace
