#include "relay/error_text.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(ErrorText, SignalTextsKeepTheirOwnCapitalsAndNameUnknownNumbers) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {SIGHUP, "hangup"},
      {SIGABRT, "aborted"},
      {SIGKILL, "killed"},
      {SIGSEGV, "segmentation fault"},
      {SIGPIPE, "broken pipe"},
      {SIGTERM, "terminated"},
      {SIGSTKFLT, "stack fault"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGIO, "I/O possible"},
      {SIGSYS, "bad system call"},
      {0, "signal 0"},
      {32, "signal 32"},
      {34, "signal 34"},
      {64, "signal 64"},
  };
  for (const auto& c : cases) EXPECT_EQ(signalText(c.number), c.text) << c.number;
}

TEST(ErrorText, ProcessEndFailureJudgesExitAndSignal) {
  const int coreFlag = WCOREFLAG;
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, 0)), std::nullopt);
  EXPECT_EQ(processEndFailure(W_EXITCODE(2, 0)), "exit status 2");
  EXPECT_EQ(processEndFailure(W_EXITCODE(255, 0)), "exit status 255");
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, SIGKILL)), "signal: killed");
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, SIGABRT) | coreFlag), "signal: aborted (core dumped)");
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, 34)), "signal: signal 34");
  // A stop is no end; it must never read as success.
  EXPECT_NE(processEndFailure(W_STOPCODE(SIGSTOP)), std::nullopt);
}

}  // namespace
}  // namespace relay
