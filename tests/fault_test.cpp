// The relay-sweep binary under faults of its surroundings: stopped and
// continued mid-run, a control tool that closes its output early or writes
// a gibibyte, too few descriptors, standard streams closed at start, and a
// standard error that is a full pipe or has no reader from the start. Every run of the
// tool is recorded by the recording tool, and every record is checked for
// stray descriptors and unreaped children.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

using Lines = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

using test::kList;

// One stale session and one fresh one, around lines of no interest.
const std::string kListing = "a line of no interest\n" +
                             relay::testing::sessionLine(relay::testing::ListingForm::Relay10, "stale", 1000) + "\n" +
                             relay::testing::sessionLine(relay::testing::ListingForm::Relay10, "young", 4000000000) +
                             "\n";
const Lines kLog = {"Timeout set to 2 hours.", "CallID stale created at 1970-01-01 00:16:40", "CallID: stale terminated.",
                    "CallID young fresh. Created at 2096-10-02 07:06:40",
                    "Sweep done: 2 sessions, 1 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."};

// The process's state letter from /proc (R, S, T, Z, ...), or '?' once gone.
// Plain read(): a process that ends during the read makes it fail, which a
// file stream would throw as an exception.
char processState(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char buffer[1024];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  close(fd);
  const std::string stat(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Waits until `pid` is in `state`; false once it has ended instead.
bool waitForState(pid_t pid, char state) {
  while (true) {
    const char now = processState(pid);
    if (now == state) return true;
    if (now == 'Z' || now == 'X' || now == '?') return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Runs the sweep through /bin/sh, so that `prelude` (redirections, ulimit,
// trap) shapes the process that the shell then replaces with the sweep.
test::ProcessResult runThroughShell(const std::string& prelude, const std::vector<std::string>& env,
                                    const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> argv = {"sh", "-c", prelude + " exec \"$0\" \"$@\"", RELAY_SWEEP_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return test::runProgram("/bin/sh", argv, env);
}

// Starts the sweep with /dev/null as standard input and output, `stderrFd`
// as standard error, no other descriptor (whatever this test process
// inherited) and every signal at its default action; through /bin/sh when
// `prelude` is not empty.
pid_t startWithStandardError(int stderrFd, const std::vector<std::string>& env, const std::string& prelude = "") {
  if (prelude.empty()) return test::startWithStandardError(RELAY_SWEEP_BINARY, {"relay-sweep"}, env, stderrFd);
  return test::startWithStandardError("/bin/sh", {"sh", "-c", prelude + " exec \"$0\"", RELAY_SWEEP_BINARY}, env, stderrFd);
}

// The wait status of `pid` once it has ended, or -1 when it cannot be
// waited for. A sweep that hangs is ended by the test's own timeout, which
// CTest enforces: no clock here may fail a sweep that is merely slow.
int waitEnded(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    return -1;
  }
  return status;
}

TEST(Faults, StopAndContinueLeaveTheRunAsItWas) {
  // 2 MiB of lines of no interest make the slow listing last about a third
  // of a second.
  std::string longListing;
  while (longListing.size() < (2u << 20)) longListing += "a line of no interest, padded out to a length\n";
  longListing += kListing;

  struct Case {
    const char* what;
    const char* listMode;
    const char* terminateMode;
    int run;          // the tool run during which the stop comes
    bool stopTheTool; // rather than the sweep
  };
  const Case cases[] = {
      {"the sweep, during a long listing run", "slow", "plain", 1, false},
      {"the sweep, during a termination", "plain", "slow", 2, false},
      {"the tool, during the listing run", "slow", "plain", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingTool tool;
    tool.setListing(longListing);
    const std::vector<std::string> env =
        tool.environment({std::string("FAKE_LIST_MODE=") + c.listMode, std::string("FAKE_TERMINATE_MODE=") + c.terminateMode});

    test::ProcessResult result;
    std::atomic<bool> ended = false;
    std::thread sweep([&] {
      result = test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep"}, env);
      ended = true;
    });
    std::optional<test::ToolRun> run = tool.waitForRun(c.run, [&] { return ended.load(); });
    if (run) {
      const pid_t target = c.stopTheTool ? run->pid : run->parent;
      ASSERT_EQ(kill(target, SIGSTOP), 0);
      EXPECT_TRUE(waitForState(target, 'T'));
      std::this_thread::sleep_for(300ms);
      // Stopped is not ended: nothing moves on while it lasts.
      EXPECT_EQ(tool.runs().size(), static_cast<std::size_t>(c.run));
      EXPECT_NE(processState(run->parent), 'Z');
      ASSERT_EQ(kill(target, SIGCONT), 0);
    }
    sweep.join();

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(test::logMessages(result.standardError), kLog);
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "stale"}}));
    test::expectTidyRuns(runs);
  }
}

TEST(Faults, AToolThatClosesItsOutputEarlyStillGivesTheWholeResult) {
  struct Case {
    const char* mode;
    std::size_t leftBehindLines;
  };
  // close-early: the tool exits at once, and a child of it goes on writing
  // to standard error; close-linger: the tool itself stays half a second.
  for (const Case& c : {Case{"close-early", 5}, Case{"close-linger", 0}}) {
    SCOPED_TRACE(c.mode);
    test::RecordingTool tool;
    tool.setListing(kListing);
    test::ProcessResult r =
        test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep"}, tool.environment({std::string("FAKE_LIST_MODE=") + c.mode}));
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    Lines sweepLines;
    std::size_t childLines = 0;
    for (const std::string& line : test::logMessages(r.standardError)) {
      if (line.starts_with("left-behind child still writing")) {
        ++childLines;
      } else {
        sweepLines.push_back(line);
      }
    }
    EXPECT_EQ(sweepLines, kLog);
    EXPECT_EQ(childLines, c.leftBehindLines);
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "stale"}}));
    test::expectTidyRuns(runs);
  }
}

TEST(Faults, AGibibyteListingIsHeldOnceAndWalkedToItsLastLine) {
  constexpr long long kListingBytes = 1ll << 30;
  test::RecordingTool tool;
  tool.setListing(relay::testing::sessionLine(relay::testing::ListingForm::Relay10, "last", 5) + "\n");
  test::ProcessResult r = test::runProgram(
      RELAY_SWEEP_BINARY, {"relay-sweep"},
      tool.environment({"FAKE_LIST_MODE=huge", "FAKE_HUGE_BYTES=" + std::to_string(kListingBytes),
                        "FAKE_TERMINATE_MODE=peak-memory"}));
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(test::logMessages(r.standardError),
            (Lines{"Timeout set to 2 hours.", "CallID last created at 1970-01-01 00:00:05", "CallID: last terminated.",
                   "Sweep done: 1 sessions, 0 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."}));
  const std::vector<test::ToolRun> runs = tool.runs();
  ASSERT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "last"}}));
  test::expectTidyRuns(runs);

  // The sweep's peak resident size, read by the tool while the sweep waited
  // for the termination, that is with the whole listing still held.
  std::ifstream status(runs[1].directory + "/parent-status");
  long long peakKiB = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) peakKiB = std::stoll(line.substr(6));
  }
  const long long peakBytes = peakKiB * 1024;
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps a shadow byte for every eight and writes the
  // shadow of the output mapping each time mremap moves it while it doubles:
  // a quarter of the listing on top. Without it the peak is within a few
  // megabytes of the listing.
  constexpr long long kShadow = kListingBytes / 4;
#else
  constexpr long long kShadow = 0;
#endif
  EXPECT_GE(peakBytes, kListingBytes) << "the listing cannot be held in less than its own size";
  EXPECT_LE(peakBytes, kListingBytes + kShadow + (64ll << 20)) << "peak " << peakKiB << " KiB for a 1 GiB listing";
}

TEST(Faults, TooFewDescriptorsFailTheRunThatMeetsThem) {
  struct Case {
    const char* what;
    const char* shellLimit;  // set before the sweep starts, or empty
    const char* listMode;    // lowers the limit after the listing run
    Lines log;
    Calls calls;
  };
  const Lines listingFailed = {"Timeout set to 2 hours.", "Error: rtpengine-ctl command not found"};
  const Case cases[] = {
      // With 0, 1 and 2 the only descriptors, 3 is /dev/null and the pipe
      // finds no room; three would leave the dynamic loader none to start.
      {"listing run, no room for the pipe", "ulimit -n 4;", "plain", listingFailed, {}},
      {"termination, no room for /dev/null", "", "lower-nofile=devnull",
       {"Timeout set to 2 hours.", "CallID stale created at 1970-01-01 00:16:40", "open /dev/null: too many open files"},
       {kList}},
      {"termination, no room for the pipe", "", "lower-nofile=pipe",
       {"Timeout set to 2 hours.", "CallID stale created at 1970-01-01 00:16:40", "pipe2: too many open files"},
       {kList}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingTool tool;
    tool.setListing(kListing);
    const std::string logFile = tool.directory() + "/stderr";
    const int logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(logFd, 0);
    const pid_t pid =
        startWithStandardError(logFd, tool.environment({std::string("FAKE_LIST_MODE=") + c.listMode}), c.shellLimit);
    close(logFd);
    const int status = waitEnded(pid);
    std::ifstream log(logFile);
    const std::string written((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << ": " << written;
    EXPECT_EQ(test::logMessages(written), c.log);
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(test::argumentsOf(runs), c.calls);
    test::expectTidyRuns(runs);
  }
}

TEST(Faults, ClosedStandardStreamsAtStartAreOpenedOnDevNull) {
  for (const std::set<int>& closed : {std::set<int>{0}, std::set<int>{1}, std::set<int>{2}, std::set<int>{0, 1},
                                      std::set<int>{0, 1, 2}}) {
    std::string prelude;
    for (int fd : closed) prelude += " " + std::to_string(fd) + ">&-";
    SCOPED_TRACE("closed:" + prelude);
    test::RecordingTool tool;
    tool.setListing(kListing);
    const test::TempDir metrics;
    test::ProcessResult r =
        runThroughShell("exec" + prelude + ";", tool.environment(), {"-metrics-file", metrics / "rs.prom"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    if (!closed.count(2)) {
      EXPECT_EQ(test::logMessages(r.standardError), kLog);
    }
    // The metrics file, opened after the closed numbers were filled, never
    // takes one of them: no log line lands in it.
    const std::string file = metrics.readFile("rs.prom");
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("# ") || line.starts_with("relay_sweep_")) << "in the metrics file: " << line;
    }
    EXPECT_NE(file.find("relay_sweep_last_run_success 1\n"), std::string::npos) << file;
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "stale"}}));
    // The tool gets /dev/null, the pipe and the sweep's own standard error
    // whatever the sweep started with.
    test::expectTidyRuns(runs);
    for (const test::ToolRun& run : runs) {
      for (int fd : closed) {
        EXPECT_EQ(run.parentStandard.at(fd), "/dev/null") << "the sweep's descriptor " << fd;
      }
    }
  }
}

TEST(Faults, DescriptorsTheSweepInheritedDoNotReachTheTool) {
  // As a parent that leaks a lock file or a socket into its children would
  // leave them: open, and not close-on-exec.
  test::RecordingTool tool;
  tool.setListing(kListing);
  test::ProcessResult r = runThroughShell("exec 7</dev/null 9>>" + tool.directory() + "/leaked;", tool.environment());
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  const std::vector<test::ToolRun> runs = tool.runs();
  EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "stale"}}));
  test::expectTidyRuns(runs);
}


TEST(Faults, StandardErrorWithNoReaderStopsTheRunBeforeTheListing) {
  // Whatever the parent left SIGPIPE at, the first log line meets EPIPE,
  // and a run that cannot keep its record asks the relay nothing.
  for (const char* prelude : {"", "trap '' PIPE;"}) {
    SCOPED_TRACE(*prelude == '\0' ? "SIGPIPE at its default action" : "SIGPIPE ignored");
    test::RecordingTool tool;
    tool.setListing(kListing);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    const pid_t pid = startWithStandardError(ends[1], tool.environment(), prelude);
    close(ends[1]);
    const int status = waitEnded(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_TRUE(tool.runs().empty());
  }
}

// Fills the pipe whose write end is `fd` to the last byte.
void fillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string page(4096, 'f');
  while (write(fd, page.data(), page.size()) > 0) {
  }
  while (write(fd, "f", 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

TEST(Faults, AFullStandardErrorHoldsTheSweepUntilItIsDrained) {
  // O_NONBLOCK belongs to the open pipe, which the sweep then shares: a
  // full one answers EAGAIN, and a line dropped there would be a gap in
  // the record, so the sweep waits as it does on a blocking one.
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    test::RecordingTool tool;
    tool.setListing(kListing);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fillPipe(ends[1]);
    if (nonBlocking) fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    const pid_t pid = startWithStandardError(ends[1], tool.environment());
    close(ends[1]);

    // Blocked in its first log line: not ended, and the tool not yet run.
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    EXPECT_TRUE(tool.runs().empty());

    std::string written;
    std::thread reader([&] { written = drain(ends[0]); });
    status = waitEnded(pid);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const std::size_t filler = written.find_first_not_of('f');
    ASSERT_NE(filler, std::string::npos);
    EXPECT_EQ(test::logMessages(written.substr(filler)), kLog) << "no line is lost or cut";
    const std::vector<test::ToolRun> runs = tool.runs();
    EXPECT_EQ(test::argumentsOf(runs), (Calls{kList, {"terminate", "stale"}}));
    test::expectTidyRuns(runs);
  }
}

}  // namespace
