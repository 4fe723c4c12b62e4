// A run of the relay-sweep binary ended from outside, against the recording
// tool as rtpengine-ctl: stop signals (the run in flight ends and gets its
// line, nothing more is terminated, the figures say it failed), a second
// stop, SIGKILL at each step (no file left behind, the previous figures
// untouched), a log reader that goes away mid-run, and signal dispositions
// that the parent left in an odd state.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/held_clock_run.h"
#include "tests/metrics_series.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

using relay::testing::listingLine;

// Two stale sessions and a fresh one after 2 MiB of lines of no interest,
// which make the slow listing run last about a third of a second.
std::string listing() {
  std::string out;
  while (out.size() < (2u << 20)) out += "a line of no interest, padded out to a length\n";
  return out + listingLine("old-1", 1000) + listingLine("old-2", 1000) + listingLine("young", 4'000'000'000);
}

using test::kList;
const std::string kAnnounce = "Timeout set to 2 hours.";
const std::string kOld1 = "CallID old-1 created at 1970-01-01 00:16:40";
const std::string kPrevious = "# the previous run's figures\nrelay_sweep_last_run_success 1\n";

std::string stopLine(const char* signal) {
  return std::string("Error: stopped by ") + signal + "; no further session is terminated.";
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One sweep started in a process group of its own (so that a signal to the
// group does not reach this test), with /dev/null as standard input and
// output, `stderrFd` as standard error and `blocked` blocked; through
// `prefix` (a program that then executes the sweep) when it is not empty.
class SweepProcess {
 public:
  SweepProcess(const test::RecordingTool& tool, const std::vector<std::string>& arguments, const std::vector<std::string>& env,
      int stderrFd, const std::vector<std::string>& prefix = {}, const std::vector<int>& blocked = {})
      : tool_(tool) {
    std::vector<std::string> args = prefix;
    args.emplace_back(prefix.empty() ? "relay-sweep" : RELAY_SWEEP_BINARY);
    args.insert(args.end(), arguments.begin(), arguments.end());
    const std::string program = prefix.empty() ? RELAY_SWEEP_BINARY : prefix.front();
    pid_ = test::startWithStandardError(program, args, env, stderrFd, {blocked, /*ownGroup=*/true});
  }
  SweepProcess(const SweepProcess&) = delete;
  SweepProcess& operator=(const SweepProcess&) = delete;
  ~SweepProcess() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return pid_; }

  // Whether the sweep has ended, without collecting it.
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  // The tool's run number `n`, once it has written its record.
  std::optional<test::ToolRun> toolRun(int n) const { return tool_.waitForRun(n, [this] { return ended(); }); }

  int wait() {
    if (!status_) status_ = test::waitStatus(pid_);
    return *status_;
  }

 private:
  const test::RecordingTool& tool_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Waits until the preloaded hold has the sweep inside its call; false if the
// sweep ended first.
bool heldAt(const SweepProcess& run, const std::string& mark) {
  while (!fs::exists(mark)) {
    if (run.ended()) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Waits until `pid`, no child of ours, has gone.
void waitGone(pid_t pid) {
  while (::kill(pid, 0) == 0) std::this_thread::sleep_for(5ms);
}

class RunEndTest : public ::testing::Test {
 protected:
  RunEndTest() {
    tool_.setListing(listing());
    log_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(log_, 0);
  }
  ~RunEndTest() override { ::close(log_); }

  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    return tool_.environment(extra);
  }
  Lines messages() const { return test::logMessages(fileText(logPath_)); }

  test::RecordingTool tool_;
  test::TempDir scratch_;
  test::TempDir metrics_;
  const std::string path_ = metrics_ / "relay-sweep.prom";
  const std::string logPath_ = scratch_ / "log";
  const std::vector<std::string> arguments_ = {"-metrics-file", path_};
  int log_ = -1;
};

TEST_F(RunEndTest, AStopLetsTheToolsRunInFlightEndAndTerminatesNothingMore) {
  struct Case {
    const char* what;
    int signal;
    const char* name;
    bool toGroup;                     // to the sweep's process group, as Ctrl-C sends it
    int run;                          // the tool's run during which it comes
    std::vector<std::string> prefix;  // what starts the sweep
    std::vector<int> blocked;         // blocked by the parent
  };
  const Case cases[] = {
      {"SIGTERM during a termination", SIGTERM, "SIGTERM", false, 2, {}, {}},
      {"SIGINT to the group during a termination", SIGINT, "SIGINT", true, 2, {}, {}},
      {"SIGHUP during the listing run", SIGHUP, "SIGHUP", false, 1, {}, {}},
      {"SIGTERM, from a parent that ignores it", SIGTERM, "SIGTERM", false, 2, {"/usr/bin/env", "--ignore-signal=TERM"}, {}},
      {"SIGTERM, from a parent that blocks it", SIGTERM, "SIGTERM", false, 2, {}, {SIGTERM, SIGINT, SIGHUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingTool tool;
    tool.setListing(listing());
    const test::TempDir metrics;
    const std::string path = metrics / "relay-sweep.prom";
    const test::TempDir scratch;
    const std::string logPath = scratch / "log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(log, 0);
    SweepProcess run(tool, {"-metrics-file", path},
            tool.environment({"FAKE_LIST_MODE=slow", "FAKE_TERMINATE_MODE=slow"}), log, c.prefix, c.blocked);
    ::close(log);
    const std::optional<test::ToolRun> inFlight = run.toolRun(c.run);
    ASSERT_TRUE(inFlight);
    ASSERT_EQ(::kill(c.toGroup ? -run.pid() : run.pid(), c.signal), 0);
    const int status = run.wait();
    const std::string written = fileText(logPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << ":\n" << written;

    // The run in flight ended on its own and has its line; nothing started
    // after it.
    const std::vector<test::ToolRun> runs = tool.runs();
    test::expectTidyRuns(runs);
    const test::Series figures = test::seriesOf(fileText(path));
    EXPECT_EQ(figures.at("relay_sweep_last_run_success"), "0");
    if (c.run == 1) {
      EXPECT_EQ(test::argumentsOf(runs), Calls{kList});
      EXPECT_EQ(test::logMessages(written), (Lines{kAnnounce, stopLine(c.name)}));
      EXPECT_EQ(figures.at("relay_sweep_sessions{state=\"stale\"}"), "0");
    } else {
      EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "old-1"}}));
      EXPECT_EQ(test::logMessages(written), (Lines{kAnnounce, kOld1, "CallID: old-1 terminated.", stopLine(c.name)}));
      EXPECT_EQ(figures.at("relay_sweep_stale_sessions{outcome=\"terminated\"}"), "1");
    }
    EXPECT_EQ(metrics.names(), std::set<std::string>{"relay-sweep.prom"});
  }
}

TEST_F(RunEndTest, AKilledRunLeavesNoFileAndThePreviousFiguresAsTheyWere) {
  struct Case {
    const char* what;
    int run;              // the tool's run during which the kill comes; 0: at the hold
    const char* hold;     // the call the preload holds the sweep in
    int signals;          // how many SIGTERMs; 0: SIGKILL
    int endingSignal;
    std::size_t toolRuns;
  };
  const Case cases[] = {
      {"SIGKILL before the listing run, the metrics file made", 0, "pipe2:1", 0, SIGKILL, 0},
      {"SIGKILL during the listing run", 1, nullptr, 0, SIGKILL, 1},
      {"SIGKILL during a termination", 2, nullptr, 0, SIGKILL, 2},
      {"SIGKILL while the metrics file is written", 0, "fsync:1", 0, SIGKILL, 3},
      {"two SIGTERMs during a termination", 2, nullptr, 2, SIGTERM, 2},
      {"two SIGTERMs while the metrics file is written", 0, "fsync:1", 2, SIGTERM, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingTool tool;
    tool.setListing(listing());
    const test::TempDir metrics;
    const std::string path = metrics / "relay-sweep.prom";
    std::ofstream(path) << kPrevious;
    const test::TempDir scratch;
    const std::string mark = scratch / "held";
    std::vector<std::string> env = {"FAKE_LIST_MODE=slow", "FAKE_TERMINATE_MODE=slow"};
    if (c.hold != nullptr) {
      for (const std::string& entry : test::heldClockPreload(RELAY_SWEEP_HELD_CALL)) env.push_back(entry);
      env.push_back(std::string("RELAY_SWEEP_HELD_CALL=") + c.hold);
      env.push_back("RELAY_SWEEP_HELD_MARK=" + mark);
    }
    const int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    SweepProcess run(tool, {"-metrics-file", path}, tool.environment(env), log);
    ::close(log);
    if (c.run > 0) {
      ASSERT_TRUE(run.toolRun(c.run));
    } else {
      ASSERT_TRUE(heldAt(run, mark)) << "the sweep ended before the hold";
    }
    if (c.signals == 0) {
      ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
    } else {
      ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
      // The first is taken before the second comes.
      std::this_thread::sleep_for(100ms);
      ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    }
    const int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endingSignal) << "wait status " << status;
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(runs.size(), c.toolRuns);
    // A termination left in flight ends by itself, in its own group.
    for (const test::ToolRun& r : runs) waitGone(r.pid);
    EXPECT_EQ(metrics.names(), std::set<std::string>{"relay-sweep.prom"});
    EXPECT_EQ(fileText(path), kPrevious);
  }
}

TEST_F(RunEndTest, ALogReaderThatGoesAwayStopsTheRunBeforeTheNextTermination) {
  struct Case {
    const char* what;
    int run;  // the tool's run during which the reader goes
    Calls calls;
    const char* terminated;
  };
  const Case cases[] = {
      // old-1's stale line is still to be written when the reader goes: its
      // termination must not start, since no record could show it.
      {"during the listing run", 1, {kList}, "0"},
      // old-1's termination is in flight; the line saying it was made finds
      // no reader, and old-2 is left alone.
      {"during a termination", 2, {kList, {"terminate", "old-1"}}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingTool tool;
    tool.setListing(listing());
    const test::TempDir metrics;
    const std::string path = metrics / "relay-sweep.prom";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // SIGPIPE at its default action, as a shell leaves it for `| head -1`.
    SweepProcess run(tool, {"-metrics-file", path}, tool.environment({"FAKE_LIST_MODE=slow", "FAKE_TERMINATE_MODE=slow"}),
                     ends[1]);
    ::close(ends[1]);
    ASSERT_TRUE(run.toolRun(c.run));
    ::close(ends[0]);
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(test::argumentsOf(runs), c.calls);
    test::expectTidyRuns(runs);
    const test::Series figures = test::seriesOf(fileText(path));
    EXPECT_EQ(figures.at("relay_sweep_last_run_success"), "0");
    EXPECT_EQ(figures.at("relay_sweep_stale_sessions{outcome=\"terminated\"}"), c.terminated);
    EXPECT_EQ(metrics.names(), std::set<std::string>{"relay-sweep.prom"});
  }
}

TEST_F(RunEndTest, ARunStartedWithSigchldIgnoredStillCollectsTheTool) {
  // Ignored, the kernel would reap the tool by itself and waitpid would find
  // no child: every listing run would fail.
  SweepProcess run(tool_, arguments_, environment({}), log_, {"/usr/bin/env", "--ignore-signal=CHLD"});
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ":\n"
                                                              << fileText(logPath_);
  const Lines got = messages();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().starts_with("Sweep done: 3 sessions, 1 fresh, 2 stale, 2 terminated,")) << got.back();
  const std::vector<test::ToolRun> runs = tool_.runs();
  EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "old-1"}, {"terminate", "old-2"}}));
  test::expectTidyRuns(runs);
  EXPECT_EQ(test::seriesOf(fileText(path_)).at("relay_sweep_last_run_success"), "1");
}

}  // namespace
