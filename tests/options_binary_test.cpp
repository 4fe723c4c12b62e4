// The command line as the relay-sweep binary answers it: what reaches
// standard error, the exit status, an untouched standard output, and whether
// the control tool ran at all.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

// Callers compare this text byte for byte with standard error, so the tabs, the four blanks before
// a wrapped line and the last line feed all count. A refusal's own message goes in front of it.
std::string usageFor(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -d\tDry run. No sessions will be terminated.\n"
         "  -metrics-file path\n"
         "    \tWrite the run's figures to path, for Prometheus' textfile collector\n"
         "  -t uint\n"
         "    \tTimeout in hours (default 2)\n";
}

using test::logMessages;
using Calls = std::vector<std::vector<std::string>>;

using test::kList;
// The id has to match the session that the fixture lists.
const std::vector<std::string> kTerminateOld = {"terminate", "old-call"};

// GoogleTest builds a new fixture for each test, so the tool's record starts empty there and then
// grows over all the runs that one test makes.
class OptionsBinaryTest : public ::testing::Test {
 protected:
  // The tool lists one session created in 1970: stale for a one-hour
  // timeout, fresh for the largest.
  OptionsBinaryTest() {
    // The line feed belongs to the listing: the sweep treats a listing that ends inside a line as
    // cut short and walks none of it.
    tool_.setListing(relay::testing::sessionLine(relay::testing::ListingForm::Relay10, "old-call", 1) + "\n");
  }

  // The program started is RELAY_SWEEP_BINARY whatever argv holds; argument zero only sets the
  // name the program sees, which the usage text repeats.
  test::ProcessResult run(const std::vector<std::string>& argv, const test::RunSettings& settings = {}) {
    return test::runProgram(RELAY_SWEEP_BINARY, argv, test::environmentWith(tool_.environment()), settings);
  }

  // The arguments of every run of the tool so far.
  Calls toolRuns() const { return test::argumentsOf(tool_.runs()); }

 private:
  test::RecordingTool tool_;
};

// Usage errors exit with 2 and help with 0. Help wins at once: in "--help -x" the unknown flag is
// not reached. Messages name a flag with a single dash even when it was given with two, and a tab
// inside a refused value comes back as the two characters \t.
TEST_F(OptionsBinaryTest, HelpAndBadCommandLinesEndBeforeTheToolRuns) {
  struct Case {
    std::vector<std::string> argv;
    int exitStatus;
    std::string standardError;
  };
  // Blanks and quotes in the name show that the usage text prints argument zero unchanged.
  const std::string odd = "./relay sweep \"under test\"";
  const std::vector<Case> cases = {
      {{odd, "-h"}, 0, usageFor(odd)},
      {{"relay-sweep", "--help", "-x"}, 0, usageFor("relay-sweep")},
      {{odd, "-x"}, 2, "flag provided but not defined: -x\n" + usageFor(odd)},
      {{"relay-sweep", "-d", "-t"}, 2, "flag needs an argument: -t\n" + usageFor("relay-sweep")},
      {{"relay-sweep", "-d", "--metrics-file"}, 2, "flag needs an argument: -metrics-file\n" + usageFor("relay-sweep")},
      {{"relay-sweep", "-t", "1\t2"}, 2,
       "invalid value \"1\\t2\" for flag -t: parse error\n" + usageFor("relay-sweep")},
      {{"relay-sweep", "-d=yes"}, 2, "invalid boolean value \"yes\" for -d: parse error\n" + usageFor("relay-sweep")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    test::ProcessResult r = run(c.argv);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(r.standardError, c.standardError);
  }
  // One look after the loop covers all the cases, since the record keeps the runs of each.
  EXPECT_EQ(toolRuns(), Calls{});
}

// Unlike the usage errors above, a zero timeout parses and is refused afterwards: exit status 1
// and one log message, without the usage text.
TEST_F(OptionsBinaryTest, ZeroTimeoutInAnyBaseIsRefusedBeforeTheToolRuns) {
  for (const char* zero : {"0", "00", "0x0"}) {
    SCOPED_TRACE(zero);
    test::ProcessResult r = run({"relay-sweep", "-t", zero});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardOutput, "");
    // Comparing the whole list also proves that no "Timeout set to" line came before the refusal.
    EXPECT_EQ(logMessages(r.standardError), std::vector<std::string>{"Timeout must be greater than 0 hour"});
  }
  EXPECT_EQ(toolRuns(), Calls{});
}

TEST_F(OptionsBinaryTest, TimeoutAndDryRunReachTheSweep) {
  struct Case {
    std::vector<std::string> argv;
    std::string announcement;
    std::string lastMessage;  // the session's, compared in full or up to the creation time
    Calls toolRuns;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {{"relay-sweep", "-t", "1", "-d"}, "Timeout set to 1 hours.",
       "Dry run: CallID old-call should be terminated.", {kList},
       "Dry run done: 1 sessions, 0 fresh, 1 stale, 1 to terminate, 0 refused, 0 unreadable."},
      {{"relay-sweep", "--t=0x1"}, "Timeout set to 1 hours.", "CallID: old-call terminated.", {kList, kTerminateOld},
       "Sweep done: 1 sessions, 0 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
      {{"relay-sweep", "-t", "18446744073709551615"}, "Timeout set to 18446744073709551615 hours.",
       "CallID old-call fresh. Created at ", {kList},
       "Sweep done: 1 sessions, 1 fresh, 0 stale, 0 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // The record spans the cases, so each one looks only at what it added. The first case leaves
    // one run (the list) and the second adds two, so the third starts its comparison at index 3.
    const std::size_t before = toolRuns().size();
    test::ProcessResult r = run(c.argv);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, "");
    std::vector<std::string> messages = logMessages(r.standardError);
    // Announcement, session and summary make three messages. With fewer, the index size() - 2
    // below would hit the wrong line or wrap around, so the test stops here.
    ASSERT_GE(messages.size(), 3u) << r.standardError;
    EXPECT_EQ(messages.front(), c.announcement);
    EXPECT_EQ(messages[messages.size() - 2].substr(0, c.lastMessage.size()), c.lastMessage);
    EXPECT_EQ(messages.back(), c.summary);
    const Calls runs = toolRuns();
    EXPECT_EQ(Calls(runs.begin() + static_cast<std::ptrdiff_t>(before), runs.end()), c.toolRuns);
  }
}

// The "-h" is bait: the empty vector must drop it. Had it reached the program, usage text would
// appear instead of a sweep with the default two hours, which ends the 1970 session.
TEST_F(OptionsBinaryTest, EmptyArgumentVectorRunsWithTheDefaults) {
  test::RunSettings settings;
  settings.emptyArgumentVector = true;
  test::ProcessResult r = run({"relay-sweep", "-h"}, settings);
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.standardOutput, "");
  std::vector<std::string> messages = logMessages(r.standardError);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Timeout set to 2 hours.");
  EXPECT_EQ(toolRuns(), (Calls{kList, kTerminateOld}));
}

}  // namespace
