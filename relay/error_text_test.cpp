#include "relay/error_text.h"

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

namespace relay {
namespace {

// Every signal with a text, by name: each architecture's build checks the
// numbers that it gives these names (MIPS, for one, numbers SIGBUS, SIGUSR1,
// SIGCHLD and a dozen more otherwise than x86 and Arm, and has no
// SIGSTKFLT).
struct NamedSignal {
  const char* name;
  int number;
  const char* text;
};
const NamedSignal kNamedSignals[] = {
    {"SIGHUP", SIGHUP, "hangup"},
    {"SIGINT", SIGINT, "interrupt"},
    {"SIGQUIT", SIGQUIT, "quit"},
    {"SIGILL", SIGILL, "illegal instruction"},
    {"SIGTRAP", SIGTRAP, "trace/breakpoint trap"},
    {"SIGABRT", SIGABRT, "aborted"},
    {"SIGBUS", SIGBUS, "bus error"},
    {"SIGFPE", SIGFPE, "floating point exception"},
    {"SIGKILL", SIGKILL, "killed"},
    {"SIGUSR1", SIGUSR1, "user defined signal 1"},
    {"SIGSEGV", SIGSEGV, "segmentation fault"},
    {"SIGUSR2", SIGUSR2, "user defined signal 2"},
    {"SIGPIPE", SIGPIPE, "broken pipe"},
    {"SIGALRM", SIGALRM, "alarm clock"},
    {"SIGTERM", SIGTERM, "terminated"},
#ifdef SIGSTKFLT
    {"SIGSTKFLT", SIGSTKFLT, "stack fault"},
#endif
    {"SIGCHLD", SIGCHLD, "child exited"},
    {"SIGCONT", SIGCONT, "continued"},
    {"SIGSTOP", SIGSTOP, "stopped (signal)"},
    {"SIGTSTP", SIGTSTP, "stopped"},
    {"SIGTTIN", SIGTTIN, "stopped (tty input)"},
    {"SIGTTOU", SIGTTOU, "stopped (tty output)"},
    {"SIGURG", SIGURG, "urgent I/O condition"},
    {"SIGXCPU", SIGXCPU, "CPU time limit exceeded"},
    {"SIGXFSZ", SIGXFSZ, "file size limit exceeded"},
    {"SIGVTALRM", SIGVTALRM, "virtual timer expired"},
    {"SIGPROF", SIGPROF, "profiling timer expired"},
#ifdef SIGWINCH
    {"SIGWINCH", SIGWINCH, "window changed"},
#endif
#ifdef SIGIO
    {"SIGIO", SIGIO, "I/O possible"},
#endif
#ifdef SIGPWR
    {"SIGPWR", SIGPWR, "power failure"},
#endif
    {"SIGSYS", SIGSYS, "bad system call"},
};

TEST(ErrorText, EverySignalHasItsTextThroughThisArchitecturesNumber) {
  for (const NamedSignal& named : kNamedSignals) EXPECT_EQ(signalText(named.number), named.text) << named.name;
}

TEST(ErrorText, NoNumberHasAnotherSignalsText) {
  // Every number up to the last real-time signal, and some beyond: either
  // the text of the signal that it is here, or "signal N".
  const int last = SIGRTMAX + 8;
  for (int number = -1; number <= last; ++number) {
    std::string expected = "signal " + std::to_string(number);
    for (const NamedSignal& named : kNamedSignals) {
      if (named.number == number) expected = named.text;
    }
    EXPECT_EQ(signalText(number), expected) << number;
  }
}

TEST(ErrorText, ProcessEndFailureJudgesExitAndSignal) {
  const int coreFlag = WCOREFLAG;
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, 0)), std::nullopt);
  EXPECT_EQ(processEndFailure(W_EXITCODE(2, 0)), "exit status 2");
  EXPECT_EQ(processEndFailure(W_EXITCODE(255, 0)), "exit status 255");
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, SIGKILL)), "signal: killed");
  // The core flag is a separate bit beside the signal number: 6 | 0x80 gives 0x86, from which
  // WTERMSIG still reads 6.
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, SIGABRT) | coreFlag), "signal: aborted (core dumped)");
  EXPECT_EQ(processEndFailure(W_EXITCODE(0, 34)), "signal: signal 34");
  // A stop is no end; it must never read as success.
  EXPECT_NE(processEndFailure(W_STOPCODE(SIGSTOP)), std::nullopt);
}

}  // namespace
}  // namespace relay
