// The metrics text as Prometheus' own checker reads it: `promtool check
// metrics` (Debian's package prometheus) must accept the figures of every
// kind of run without a complaint, lint included.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/run_summary.h"
#include "tests/process_harness.h"

namespace {

test::ProcessResult check(const std::string& text) {
  test::RunSettings settings;
  settings.standardInput = text;
  return test::runProgram(PROMTOOL, {"promtool", "check", "metrics"}, test::environmentWith({}), settings);
}

TEST(MetricsPromtoolTest, EveryKindOfRunPassesTheCheck) {
  ASSERT_STRNE(PROMTOOL, "") << "promtool not found: install the package prometheus (scripts/lib/deps.sh)";
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

  app::RunSummary done;
  done.outcome = app::RunOutcome::Done;
  done.timeoutHours = 2;
  done.fresh = 20000;
  done.stale = 12;
  done.terminated = 9;
  done.refusedKeyword = 1;
  done.refusedForged = 2;
  done.unreadable = 3;
  done.listingBytes = 4000000;
  done.startedAt = {1797400000, 999999999};
  done.finishedAt = {1797400012, 1};

  app::RunSummary dry = done;
  dry.dryRun = true;
  dry.terminated = 0;
  dry.dryRunReported = 9;

  app::RunSummary failed;  // the listing run failed: nothing counted
  failed.timeoutHours = 1;
  failed.finishedAt = {1797400000, 0};

  app::RunSummary extreme;  // every figure at its widest, a clock before 1970
  extreme.timeoutHours = kMax;
  extreme.fresh = extreme.stale = extreme.terminated = extreme.dryRunReported = kMax;
  extreme.refusedKeyword = extreme.refusedForged = extreme.unreadable = extreme.listingBytes = kMax;
  extreme.startedAt = {std::numeric_limits<std::time_t>::min(), 0};
  extreme.finishedAt = {-2, 500000000};

  for (const app::RunSummary& summary : {done, dry, failed, extreme}) {
    const std::string text = app::metricsText(summary);
    SCOPED_TRACE(text);
    const test::ProcessResult r = check(text);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(r.standardError, "");
  }
}

// The check can fail: a figure in hours draws promtool's complaint, the
// reason this text gives the timeout in seconds.
TEST(MetricsPromtoolTest, TheCheckSeesAComplaint) {
  ASSERT_STRNE(PROMTOOL, "");
  const test::ProcessResult r = check("# HELP x_timeout_hours h\n# TYPE x_timeout_hours gauge\nx_timeout_hours 2\n");
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_NE(r.standardError.find("x_timeout_hours"), std::string::npos) << r.standardError;
}

}  // namespace
