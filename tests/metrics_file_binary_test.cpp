// The metrics file as the relay-sweep binary leaves it, against the
// recording tool as rtpengine-ctl: the figures of a small listing, a file
// replaced atomically, written on failure too, never a temporary file left
// behind, and a directory that cannot take the file stopping the run before
// the control tool runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/metrics_series.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::Series;
using test::seriesOf;

using relay::testing::listingLine;

double wallClock() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class MetricsFileBinaryTest : public ::testing::Test {
 protected:
  // The service's umask: the file must be readable by others all the same.
  MetricsFileBinaryTest() : savedUmask_(::umask(077)) {}
  ~MetricsFileBinaryTest() override { ::umask(savedUmask_); }

  test::ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                          const std::string& program = RELAY_SWEEP_BINARY,
                          const std::vector<std::string>& before = {}) {
    // A program put before the sweep starts it by its path.
    std::vector<std::string> argv = before;
    argv.emplace_back(before.empty() ? "relay-sweep" : RELAY_SWEEP_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProgram(program, argv, tool_.environment(extraEnv));
  }

  std::vector<std::vector<std::string>> calls() const { return test::argumentsOf(tool_.runs()); }

  test::RecordingTool tool_;
  test::TempDir dir_;
  const std::string path_ = dir_ / "relay-sweep.prom";

 private:
  mode_t savedUmask_;
};

// Two fresh lines (one of them sharing its id with a stale line), a stale
// one, a keyword-like stale id, the forged stale line, an unreadable
// creation value and a line of no interest.
const std::string kListing = listingLine("fresh-1", 4'000'000'000) + listingLine("dup", 4'000'000'000) +
                             listingLine("old-1", 1000) + listingLine("a", 1000) + listingLine("dup", 1000) +
                             "callid: broken | created: 12x\n" + "a line of no interest\n";

TEST_F(MetricsFileBinaryTest, TheFileHoldsTheCountsOfASmallListing) {
  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
    std::string timeoutSeconds, dryRun, terminated, reported;
    std::vector<std::vector<std::string>> calls;
  };
  const std::vector<std::string> list = {"list sessions all"};
  const std::vector<Case> cases = {
      {{"-metrics-file", path_},
       "Sweep done: 5 sessions, 2 fresh, 3 stale, 1 terminated, 0 not found, 0 unconfirmed, 2 refused, 1 unreadable.",
       "7200", "0", "1", "0", {list, {"terminate", "old-1"}}},
      {{"-d", "--metrics-file=" + path_, "-t", "3"},
       "Dry run done: 5 sessions, 2 fresh, 3 stale, 1 to terminate, 2 refused, 1 unreadable.",
       "10800", "1", "0", "1", {list}},
  };
  tool_.setListing(kListing);
  std::size_t runsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastLine);
    const double before = wallClock();
    const test::ProcessResult r = run(c.args);
    const double after = wallClock();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardOutput, "");
    const Lines lines = test::logMessages(r.standardError);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);

    Series got = seriesOf(dir_.readFile("relay-sweep.prom"));
    // The clock figures lie within the run, as far as this test can see it.
    const double ended = std::stod(got["relay_sweep_last_run_timestamp_seconds"]);
    EXPECT_GE(ended, before - 0.001);
    EXPECT_LE(ended, after + 0.001);
    const double took = std::stod(got["relay_sweep_last_run_duration_seconds"]);
    EXPECT_GE(took, 0.0);
    EXPECT_LE(took, after - before);
    got.erase("relay_sweep_last_run_timestamp_seconds");
    got.erase("relay_sweep_last_run_duration_seconds");
    EXPECT_EQ(got, (Series{
                       {"relay_sweep_last_run_success", "1"},
                       {"relay_sweep_dry_run", c.dryRun},
                       {"relay_sweep_timeout_seconds", c.timeoutSeconds},
                       {"relay_sweep_sessions{state=\"fresh\"}", "2"},
                       {"relay_sweep_sessions{state=\"stale\"}", "3"},
                       {"relay_sweep_stale_sessions{outcome=\"terminated\"}", c.terminated},
                       {"relay_sweep_stale_sessions{outcome=\"not_found\"}", "0"},
                       {"relay_sweep_stale_sessions{outcome=\"unconfirmed\"}", "0"},
                       {"relay_sweep_stale_sessions{outcome=\"dry_run\"}", c.reported},
                       {"relay_sweep_stale_sessions{outcome=\"refused_keyword\"}", "1"},
                       {"relay_sweep_stale_sessions{outcome=\"refused_forged\"}", "1"},
                       {"relay_sweep_unreadable_lines", "1"},
                       {"relay_sweep_listing_bytes", std::to_string(kListing.size())},
                   }));

    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(dir_.names(), std::set<std::string>{"relay-sweep.prom"});
    // The temporary file stays out of the tool's runs: 0, 1 and 2 only.
    const std::vector<test::ToolRun> runs = tool_.runs();
    test::expectTidyRuns(runs);
    const std::vector<std::vector<std::string>> all = test::argumentsOf(runs);
    EXPECT_EQ(std::vector<std::vector<std::string>>(all.begin() + static_cast<long>(runsBefore), all.end()), c.calls);
    runsBefore = runs.size();
  }
}

TEST_F(MetricsFileBinaryTest, EachRunReplacesTheFileWhileAReaderOfTheOldOneReadsItWhole) {
  tool_.setListing(kListing);
  ASSERT_EQ(run({"-d", "-metrics-file", path_}).exitStatus, 0);
  const std::string oldText = dir_.readFile("relay-sweep.prom");
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  const int reader = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char first[16];
  ASSERT_EQ(::read(reader, first, sizeof first), static_cast<ssize_t>(sizeof first));

  tool_.setListing(listingLine("fresh-only", 4'000'000'000));
  ASSERT_EQ(run({"-d", "-metrics-file", path_}).exitStatus, 0);
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(seriesOf(dir_.readFile("relay-sweep.prom"))["relay_sweep_sessions{state=\"fresh\"}"], "1");

  std::string rest;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(std::string(first, sizeof first) + rest, oldText);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"relay-sweep.prom"});
}

// A run that ends on a failure writes its file all the same, with success 0
// and what it had counted, before its fatal line; nothing else is left.
TEST_F(MetricsFileBinaryTest, FailedRunsWriteTheirFileAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> env;
    std::string fatalLine;
    std::string fresh, terminated, bytes;
  };
  const std::string terminating = listingLine("f", 4'000'000'000) + listingLine("s1", 10) + listingLine("s2", 20);
  const std::vector<Case> cases = {
      {"listing run failed", kListing, {"FAKE_LIST_STATUS=1"}, "Error: rtpengine-ctl command not found", "0", "0",
       "0"},
      {"no output", "", {}, "Error: rtpengine-ctl command not found", "0", "0", "0"},
      {"termination failed", terminating, {"FAKE_TERMINATE_FAIL_AT=2", "FAKE_TERMINATE_FAIL_STATUS=4"},
       "exit status 4", "1", "1", std::to_string(terminating.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    tool_.setListing(c.listing);
    const test::ProcessResult r = run({"-metrics-file", path_}, c.env);
    EXPECT_EQ(r.exitStatus, 1);
    const Lines lines = test::logMessages(r.standardError);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.fatalLine);
    EXPECT_EQ(dir_.names(), std::set<std::string>{"relay-sweep.prom"});
    const Series got = seriesOf(dir_.readFile("relay-sweep.prom"));
    EXPECT_EQ(got.size(), 15u);
    EXPECT_EQ(got.at("relay_sweep_last_run_success"), "0");
    EXPECT_EQ(got.at("relay_sweep_sessions{state=\"fresh\"}"), c.fresh);
    EXPECT_EQ(got.at("relay_sweep_stale_sessions{outcome=\"terminated\"}"), c.terminated);
    EXPECT_EQ(got.at("relay_sweep_listing_bytes"), c.bytes);
  }
}

// The file is put in place before the summary line; when that fails the run
// ends on the fatal line instead, with status 1, and leaves nothing.
TEST_F(MetricsFileBinaryTest, AFileThatCannotBePutInPlaceAtTheEndIsFatal) {
  tool_.setListing(listingLine("s1", 10));
  dir_.writeFile("relay-sweep.prom/taken", "a directory stands where the file goes\n");
  const test::ProcessResult r = run({"-metrics-file", path_});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(test::logMessages(r.standardError), (Lines{
                                                    "Timeout set to 2 hours.",
                                                    "CallID s1 created at 1970-01-01 00:00:10",
                                                    "CallID: s1 terminated.",
                                                    "Error: cannot write the metrics file " + path_ +
                                                        ": is a directory",
                                                }));
  EXPECT_EQ(dir_.names(), std::set<std::string>{"relay-sweep.prom"});
}

TEST_F(MetricsFileBinaryTest, ADirectoryThatCannotTakeTheFileStopsTheRunBeforeTheToolRuns) {
  tool_.setListing(kListing);
  dir_.writeFile("plain", "");
  const std::string locked = dir_.mkdir("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // Root passes every permission check: the run is made as nobody, with the
  // tool's records open to it, so that a run of the tool would show.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tool_.directory().c_str(), 0777), 0);
  }
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dir_ / "missing/relay-sweep.prom", "no such file or directory"},
      {dir_ / "plain/relay-sweep.prom", "not a directory"},
      {locked + "/relay-sweep.prom", "permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const test::ProcessResult r =
        root ? run({"-metrics-file", c.path}, {}, "/usr/bin/setpriv",
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
             : run({"-metrics-file", c.path});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(test::logMessages(r.standardError),
              (Lines{"Timeout set to 2 hours.", "Error: cannot write the metrics file " + c.path + ": " + c.reason}));
  }
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{}));
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"locked", "plain"}));
}

// A run refused before its announcement makes no file at all.
TEST_F(MetricsFileBinaryTest, AZeroTimeoutMakesNoFile) {
  const test::ProcessResult r = run({"-t", "0", "-metrics-file", path_});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(test::logMessages(r.standardError), Lines{"Timeout must be greater than 0 hour"});
  EXPECT_EQ(dir_.names(), std::set<std::string>{});
}

}  // namespace
