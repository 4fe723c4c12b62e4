#include "relay/control_tool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/runner_test_support.h"
#include "tests/emulation.h"

// When this test binary is started with RUNNER_FAKE_RECORD in its
// environment it is not a test run but a fake rtpengine-ctl: it writes down
// what it was started with and exits 0 before any test machinery starts. A
// compiled fake is needed because a script never sees its own argv[0].
//
// Record file: NUL-terminated items, each a tag byte and a value:
//   'a' argument (argv[0] first)   'e' environment entry
//   'f' "N=target" for each open descriptor   'm' access mode of fd 0
//   'p' process id   'g' process group   's' session
//   'k' blocked signals, 'i' ignored ones: "N N ..." below the real-time ones
namespace {

constexpr char kRecordVariable[] = "RUNNER_FAKE_RECORD=";

void appendItem(std::string& out, char tag, std::string_view value) {
  out += tag;
  out += value;
  out += '\0';
}

void recordAsFakeTool(int argc, char** argv, char** envp) {
  const char* recordPath = nullptr;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncmp(*entry, kRecordVariable, sizeof kRecordVariable - 1) == 0) {
      recordPath = *entry + sizeof kRecordVariable - 1;
    }
  }
  if (recordPath == nullptr) return;
  std::string out;
  for (int i = 0; i < argc; ++i) appendItem(out, 'a', argv[i]);
  for (char** entry = envp; *entry != nullptr; ++entry) appendItem(out, 'e', *entry);
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* d = readdir(fds)) {
      if (d->d_name[0] == '.' || atoi(d->d_name) == dirfd(fds)) continue;
      char target[4096];
      ssize_t n = readlink((std::string("/proc/self/fd/") + d->d_name).c_str(), target, sizeof target);
      appendItem(out, 'f', std::string(d->d_name) + "=" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    }
    closedir(fds);
  }
  appendItem(out, 'm', std::to_string(fcntl(0, F_GETFL) & O_ACCMODE));
  appendItem(out, 'p', std::to_string(getpid()));
  appendItem(out, 'g', std::to_string(getpgrp()));
  appendItem(out, 's', std::to_string(getsid(0)));
  std::string blocked, ignored;
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    struct sigaction action {};
    if (sigismember(&mask, signal) == 1) blocked += std::to_string(signal) + " ";
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignored += std::to_string(signal) + " ";
  }
  appendItem(out, 'k', blocked);
  appendItem(out, 'i', ignored);
  int fd = open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(125);
  close(fd);
  _exit(0);
}

// glibc hands argc, argv and envp to the functions of .init_array.
[[gnu::used, gnu::section(".init_array")]] void (*fakeToolEntry)(int, char**, char**) = recordAsFakeTool;

}  // namespace

namespace relay {
namespace {

using testing::CurrentDirectory;
using testing::readFile;
using testing::TempDir;
using testing::kNotFound;
using testing::kRelative;

struct Record {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::map<int, std::string> descriptors;
  std::string stdinMode, pid, group, session, blocked, ignored;
};

Record parseRecord(const std::string& bytes) {
  Record r;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) break;
    std::string value = bytes.substr(pos + 1, end - pos - 1);
    switch (bytes[pos]) {
      case 'a': r.arguments.push_back(value); break;
      case 'e': r.environment.push_back(value); break;
      case 'f': r.descriptors[std::stoi(value)] = value.substr(value.find('=') + 1); break;
      case 'm': r.stdinMode = value; break;
      case 'p': r.pid = value; break;
      case 'k': r.blocked = value; break;
      case 'i': r.ignored = value; break;
      case 'g': r.group = value; break;
      case 's': r.session = value; break;
    }
    pos = end + 1;
  }
  return r;
}

std::string descriptorTarget(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

std::set<int> openDescriptors() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  // The iterator's own descriptor is closed again by now.
  std::erase_if(fds, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
  return fds;
}

// What a child started now would inherit beyond 0, 1 and 2, as fd -> target.
std::map<int, std::string> inheritableDescriptors() {
  std::map<int, std::string> fds;
  for (int fd : openDescriptors()) {
    int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds[fd] = descriptorTarget(fd);
  }
  return fds;
}

bool hasUnreapedChild() {
  int status;
  return waitpid(-1, &status, WNOHANG) >= 0 || errno != ECHILD;
}

class ControlToolTest : public ::testing::Test {
 protected:
  std::string bin() const { return dir_ / "bin"; }
  std::string toolPath() const { return dir_ / "bin/rtpengine-ctl"; }
  std::string marker() const { return dir_ / "ran"; }
  // Both runs of the tool that `script` stands in for fail with `description`.
  void expectBothOperationsFail(const std::string& script, const std::string& description);

  // A shell fake; MARK names a file it may touch to show that it ran. PATH
  // holds bin/ only, so the fakes use shell builtins or absolute paths.
  void installScript(const std::string& body) const {
    dir_.write("bin/rtpengine-ctl", "#!/bin/sh\n" + body + "\n", 0755);
  }

  // The compiled fake: this very binary under the tool's name.
  void installRecorder() const {
    dir_.mkdir("bin");
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), toolPath());
  }

  ControlTool tool(std::vector<std::string> extra = {}) const {
    std::vector<std::string> environment = {"PATH=" + bin(), "MARK=" + marker(),
                                            std::string(kRecordVariable) + recordPath()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return ControlTool(std::move(environment));
  }

  std::string recordPath() const { return dir_ / "record"; }
  Record record() const { return parseRecord(readFile(recordPath())); }
  bool toolRan() const { return std::filesystem::exists(marker()); }

  TempDir dir_;
};

TEST_F(ControlToolTest, ArgumentVectorsReachTheToolByteForByte) {
  installRecorder();
  ControlTool t = tool();
  Result<OutputBuffer> listing = t.listSessions();
  ASSERT_TRUE(listing) << listing.error().description;
  EXPECT_EQ(record().arguments, (std::vector<std::string>{"rtpengine-ctl", "list sessions all"}));

  const std::string callIds[] = {
      "a84f1e02-77c1@10.0.0.1",
      "two  blanks and\ttab",
      "'single' \"double\" \\back",
      "$HOME ${PATH} $(id) `id`",
      "-x",
      "--help",
      "a;b|c&d>e<f*",
      "line\nfeed",
      "\xc3\xa9t\xc3\xa9 \xff\xfe",
      "",
  };
  for (const std::string& callId : callIds) {
    std::filesystem::remove(recordPath());
    Result<TerminationAnswer> st = t.terminateSession(callId);
    ASSERT_TRUE(st) << st.error().description;
    EXPECT_EQ(record().arguments, (std::vector<std::string>{"rtpengine-ctl", "terminate", callId}));
  }
}

TEST_F(ControlToolTest, ToolGetsDevNullAPipeOurStderrAndNothingElse) {
  // What a started program finds as its environment is the emulator's to
  // build; the descriptors, group and session are the kernel's, and the
  // environment handed over is ours.
  const std::optional<std::string> emulated = test::emulatedRun();
  installRecorder();
  // A variable given twice reaches the tool once, with its first value;
  // that holds for PATH as well.
  ControlTool t = tool({"DUP=first", "LONE", "DUP=second", "PATH=/elsewhere"});
  const std::vector<std::string> expectedEnvironment = {
      "PATH=" + bin(), "MARK=" + marker(), std::string(kRecordVariable) + recordPath(), "DUP=first", "LONE"};
  EXPECT_EQ(t.environment(), expectedEnvironment);

  // Once as we are, once started as if with standard input and output closed,
  // where new descriptors would land on 0 and 1.
  for (bool closeStandard : {false, true}) {
    SCOPED_TRACE(closeStandard ? "0 and 1 closed" : "0 and 1 open");
    const std::map<int, std::string> inherited = inheritableDescriptors();
    const std::string ourStderr = descriptorTarget(2);
    int savedIn = fcntl(0, F_DUPFD_CLOEXEC, 10);
    int savedOut = fcntl(1, F_DUPFD_CLOEXEC, 10);
    if (closeStandard) {
      close(0);
      close(1);
    }
    Result<OutputBuffer> listing = t.listSessions();
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    ASSERT_TRUE(listing) << listing.error().description;

    Record r = record();
    if (!emulated) {
      EXPECT_EQ(r.environment, expectedEnvironment);
    }
    ASSERT_EQ(r.descriptors.count(0), 1u);
    ASSERT_EQ(r.descriptors.count(1), 1u);
    EXPECT_EQ(r.descriptors[0], "/dev/null");
    EXPECT_EQ(r.stdinMode, std::to_string(O_RDONLY));
    EXPECT_EQ(r.descriptors[1].rfind("pipe:", 0), 0u) << r.descriptors[1];
    if (!ourStderr.empty()) {
      EXPECT_EQ(r.descriptors[2], ourStderr);
    }
    // Not even what this process inherited without close-on-exec.
    std::map<int, std::string> extra(r.descriptors.upper_bound(2), r.descriptors.end());
    EXPECT_EQ(extra, (std::map<int, std::string>{})) << inherited.size() << " inheritable descriptors held here";
    // A group of its own: a stop sent to the sweep's group leaves the
    // termination in flight alone.
    EXPECT_EQ(r.group, r.pid);
    EXPECT_EQ(r.session, std::to_string(getsid(0)));
  }
  if (emulated) {
    GTEST_SKIP() << *emulated << ": qemu-user hands a started program its environment in reverse order and "
                 << "drops an entry without '=', so the environment the tool saw went unchecked (the rest ran)";
  }
}

TEST_F(ControlToolTest, ToolStartsWithDefaultDispositionsAndNothingBlocked) {
  // As a supervisor may leave this process: stop signals and SIGPIPE
  // ignored, some blocked. The tool must still die of SIGTERM and SIGPIPE.
  installRecorder();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved[3] {};
  const int ignored[] = {SIGTERM, SIGINT, SIGPIPE};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sigaction(ignored[i], &ignore, &saved[i]), 0);
  sigset_t block, savedMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &savedMask), 0);
  Result<OutputBuffer> listing = tool({}).listSessions();
  sigprocmask(SIG_SETMASK, &savedMask, nullptr);
  for (int i = 0; i < 3; ++i) sigaction(ignored[i], &saved[i], nullptr);
  ASSERT_TRUE(listing) << listing.error().description;
  const Record r = record();
  EXPECT_EQ(r.blocked, "");
  EXPECT_EQ(r.ignored, "");
}

TEST_F(ControlToolTest, OutputIsReturnedWholeAndAsItIs) {
  std::string numbers;
  for (int i = 1; i <= 300000; ++i) numbers += std::to_string(i) + "\n";
  ASSERT_GT(numbers.size(), std::size_t{1} << 20);
  const struct {
    const char* name;
    std::string script;
    std::string output;
  } cases[] = {
      {"nothing", "exit 0", ""},
      {"bytes", "printf 'a\\000b\\377\\n'", std::string("a\0b\xff\n", 5)},
      {"more than pipes hold", "/usr/bin/seq 1 300000", numbers},
      {"stderr is not captured", "echo 'fake tool: to stderr' >&2; echo out", "out\n"},
      // cat would wait on a terminal forever if standard input were ours.
      {"stdin at end of file", "/bin/cat; echo done", "done\n"},
      // The tool is gone before its child writes; the run must wait for it.
      {"left-behind child", "( /bin/sleep 0.3; echo late ) & echo early", "early\nlate\n"},
  };
  for (const auto& c : cases) {
    installScript(c.script);
    Result<OutputBuffer> listing = tool().listSessions();
    ASSERT_TRUE(listing) << c.name << ": " << listing.error().description;
    EXPECT_TRUE(listing.value().view() == c.output) << c.name << ": " << listing.value().size() << " bytes";
  }
}

void ControlToolTest::expectBothOperationsFail(const std::string& script, const std::string& description) {
  installScript(script);
  Result<OutputBuffer> listing = tool().listSessions();
  ASSERT_FALSE(listing) << script;
  EXPECT_EQ(listing.error().description, description) << script;
  Result<TerminationAnswer> st = tool().terminateSession("some-call");
  ASSERT_FALSE(st) << script;
  EXPECT_EQ(st.error().description, description) << script;
}

TEST_F(ControlToolTest, EndOtherThanCleanExitFailsBothOperations) {
  const struct {
    std::string script;
    std::string description;
  } cases[] = {
      {"exit 2", "exit status 2"},
      {"echo '1 | created: 1'; exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      // A stop is not an end: the run waits until the tool goes on and exits.
      // The output is closed first so that only the wait can notice the stop.
      {"exec >&-; ( /bin/sleep 0.2; kill -CONT $$ ) & kill -STOP $$; exit 3", "exit status 3"},
  };
  for (const auto& c : cases) expectBothOperationsFail(c.script, c.description);
}

TEST_F(ControlToolTest, EndByARealTimeSignalFailsBothOperations) {
  if (const auto why = test::emulatedRun()) {
    GTEST_SKIP() << *why << ": qemu-user keeps the first real-time signals for itself and does not report "
                 << "a child's end by signal 34 as such";
  }
  expectBothOperationsFail("kill -34 $$", "signal: signal 34");
}

TEST_F(ControlToolTest, CoreImageIsReported) {
  // Whether a core image is written depends on the machine; ask it first
  // with a shell that aborts the same way the fake does.
  const std::string abortHere = "cd '" + dir_.path() + "' && ulimit -c unlimited && kill -ABRT $$";
  int probe = std::system(("exec /bin/sh -c \"" + abortHere + "\"").c_str());
  if (!WIFSIGNALED(probe) || WTERMSIG(probe) != SIGABRT || !WCOREDUMP(probe)) {
    GTEST_SKIP() << "this machine writes no core image for an aborted shell "
                    "(see /proc/sys/kernel/core_pattern and the core size limit)";
  }
  installScript(abortHere);
  Result<TerminationAnswer> st = tool().terminateSession("some-call");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().description, "signal: aborted (core dumped)");
}

TEST_F(ControlToolTest, LookupFailuresStartNothing) {
  // An executable tool in the current directory and in bin/ throughout.
  const std::string script = "echo ran > \"$MARK\"";
  installScript(script);
  dir_.write("cwd/rtpengine-ctl", "#!/bin/sh\n" + script + "\n", 0755);
  CurrentDirectory here(dir_ / "cwd");
  const std::string markEntry = "MARK=" + marker();
  const struct {
    std::vector<std::string> environment;
    std::string description;
  } cases[] = {
      {{markEntry}, kNotFound},
      {{markEntry, "PATH="}, kNotFound},
      {{markEntry, "PATH=", "PATH=" + bin()}, kNotFound},
      {{markEntry, "PATH=:" + bin()}, kRelative},
      {{markEntry, "PATH=.:" + bin()}, kRelative},
  };
  for (const auto& c : cases) {
    ControlTool t(c.environment);
    Result<OutputBuffer> listing = t.listSessions();
    ASSERT_FALSE(listing) << c.environment.back();
    EXPECT_EQ(listing.error().description, c.description) << c.environment.back();
    Result<TerminationAnswer> st = t.terminateSession("some-call");
    ASSERT_FALSE(st) << c.environment.back();
    EXPECT_EQ(st.error().description, c.description) << c.environment.back();
    EXPECT_FALSE(toolRan()) << c.environment.back();
  }
}

TEST_F(ControlToolTest, StartFailuresNameTheFoundPath) {
  // Refused here before anything starts: cut at the NUL this id would name
  // another session.
  installScript("echo ran > \"$MARK\"");
  for (std::string callId : {std::string("abc\0def", 7), std::string("\0", 1), std::string("abc\0", 4)}) {
    Result<TerminationAnswer> st = tool().terminateSession(callId);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().description, "fork/exec " + toolPath() + ": invalid argument");
  }
  EXPECT_FALSE(toolRan());

  // The exec's own errors, as the kernel gives them to posix_spawn.
  if (const auto why = test::emulatedRun()) {
    GTEST_SKIP() << *why << ": qemu-user starts posix_spawn's child as a fork, so a failed exec "
                 << "reads as exit status 127 instead of the exec's error (the call ids with a NUL byte were checked)";
  }
  // A script without an interpreter line is not run through a shell, and a
  // link is named as found, not as resolved.
  std::filesystem::remove(toolPath());
  dir_.write("real/no-interpreter", "echo ran > \"$MARK\"\n", 0755);
  std::filesystem::create_symlink("../real/no-interpreter", toolPath());
  Result<TerminationAnswer> st = tool().terminateSession("some-call");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().description, "fork/exec " + toolPath() + ": exec format error");
  Result<OutputBuffer> listing = tool().listSessions();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().description, "fork/exec " + toolPath() + ": exec format error");

  std::filesystem::remove(toolPath());
  installScript("echo ran > \"$MARK\"");
  int writer = open(toolPath().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  st = tool().terminateSession("some-call");
  close(writer);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().description, "fork/exec " + toolPath() + ": text file busy");
  EXPECT_FALSE(toolRan());
}

TEST_F(ControlToolTest, ToolRemovedAfterTheListingIsNotFound) {
  installScript("echo 'callid: a | created: 1'");
  ControlTool t = tool();
  Result<OutputBuffer> listing = t.listSessions();
  ASSERT_TRUE(listing) << listing.error().description;
  std::filesystem::remove(toolPath());
  Result<TerminationAnswer> st = t.terminateSession("a");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().description, kNotFound);
}

TEST_F(ControlToolTest, NoDescriptorOrChildOutlivesARun) {
  const struct {
    const char* name;
    std::string script;
    std::string callId;
  } cases[] = {
      {"success", "/usr/bin/seq 1 50000", "x"},
      {"exit status", "exit 4", "x"},
      {"signal", "kill -KILL $$", "x"},
      {"nul in call id", "exit 0", std::string("a\0b", 3)},
      {"exec format error", "", "x"},
  };
  for (const auto& c : cases) {
    if (c.script.empty()) {
      dir_.write("bin/rtpengine-ctl", "exit 0\n", 0755);
    } else {
      installScript(c.script);
    }
    const std::set<int> before = openDescriptors();
    (void)tool().listSessions();
    (void)tool().terminateSession(c.callId);
    EXPECT_EQ(openDescriptors(), before) << c.name;
    EXPECT_FALSE(hasUnreapedChild()) << c.name;
  }
}

// What the tool printed for a termination comes back, from its first byte
// that is not a line feed on, however it was cut into reads, and never more
// than the call id's length and a small room of it.
TEST_F(ControlToolTest, TerminationHandsBackWhatTheToolPrintedWithinItsBound) {
  const std::string callId = "some-call";
  const std::size_t limit = callId.size() + TerminationAnswer::kRoom;
  std::string counted;
  for (int i = 1; i <= 100'000; ++i) counted += std::to_string(i) + "\n";
  const struct {
    const char* name;
    std::string script;
    std::string text;
    bool moreText;
  } cases[] = {
      {"the relay's answer", "printf '\\nCall Id (%s) successfully terminated by operator.\\n\\n' \"$2\"",
       "Call Id (some-call) successfully terminated by operator.\n\n", false},
      {"in pieces", "printf '\\n'; /bin/sleep 0.05; printf 'Call Id '; /bin/sleep 0.05; printf '(x)\\n'",
       "Call Id (x)\n", false},
      {"nothing", "exit 0", "", false},
      {"over half a megabyte", "/usr/bin/seq 1 100000", counted.substr(0, limit), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installScript(c.script);
    Result<TerminationAnswer> answer = tool().terminateSession(callId);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer.value().text(), c.text);
    EXPECT_EQ(answer.value().moreText(), c.moreText);
  }
}

// SIGALRM every millisecond, caught by a handler installed without
// SA_RESTART, for the life of the object: every blocking call of a run is
// interrupted again and again.
class InterruptingAlarm {
 public:
  InterruptingAlarm() {
    alarms_ = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { alarms_ = alarms_ + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    EXPECT_EQ(sigaction(SIGALRM, &action, &saved_), 0);
    const itimerval every{{0, 1000}, {0, 1000}};
    EXPECT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  }
  ~InterruptingAlarm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }
  InterruptingAlarm(const InterruptingAlarm&) = delete;
  InterruptingAlarm& operator=(const InterruptingAlarm&) = delete;

  static int alarms() { return alarms_; }

 private:
  static inline volatile sig_atomic_t alarms_ = 0;
  struct sigaction saved_ {};
};

TEST_F(ControlToolTest, SignalsWithoutRestartLoseNeitherOutputNorStatus) {
  // Each tool pauses while its output is open (the read waits) and again
  // after closing it (the wait for its end waits).
  const struct {
    const char* name;
    std::string script;
    bool succeeds;
    std::string outcome;  // the output, or the failure's description
  } cases[] = {
      {"success", "echo one; /bin/sleep 0.1; echo two; exec >&-; /bin/sleep 0.1; exit 0", true, "one\ntwo\n"},
      {"exit status", "echo one; /bin/sleep 0.1; exec >&-; /bin/sleep 0.1; exit 3", false, "exit status 3"},
  };
  for (const auto& c : cases) {
    installScript(c.script);
    Result<OutputBuffer> listing = [&] {
      InterruptingAlarm alarm;
      return tool().listSessions();
    }();
    EXPECT_GT(InterruptingAlarm::alarms(), 10) << c.name << ": the run was hardly interrupted";
    if (c.succeeds) {
      ASSERT_TRUE(listing) << c.name << ": " << listing.error().description;
      EXPECT_EQ(std::string(listing.value().view()), c.outcome) << c.name;
    } else {
      ASSERT_FALSE(listing) << c.name;
      EXPECT_EQ(listing.error().description, c.outcome) << c.name;
    }
    EXPECT_FALSE(hasUnreapedChild()) << c.name;
  }
}

}  // namespace
}  // namespace relay
