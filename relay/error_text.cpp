#include "relay/error_text.h"

#include <signal.h>
#include <sys/wait.h>

#include <string_view>

namespace relay {

std::string signalText(int signalNumber) {
  // Written out rather than taken from strsignal(): these texts are part of
  // what operators see and grep for, and must not follow the C library's
  // wording or capitalisation. Each is tied to its signal's name, whose
  // number differs between architectures (MIPS, SPARC and Alpha number
  // theirs otherwise than x86 and Arm); a signal that an architecture lacks
  // is left out there.
  struct SignalText {
    int number;
    std::string_view text;
  };
  static constexpr SignalText kTexts[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
#ifdef SIGSTKFLT
      {SIGSTKFLT, "stack fault"},
#endif
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
#ifdef SIGWINCH
      {SIGWINCH, "window changed"},
#endif
#ifdef SIGIO
      {SIGIO, "I/O possible"},
#endif
#ifdef SIGPWR
      {SIGPWR, "power failure"},
#endif
      {SIGSYS, "bad system call"},
  };
  for (const SignalText& entry : kTexts) {
    if (entry.number == signalNumber) return std::string(entry.text);
  }
  return "signal " + std::to_string(signalNumber);
}

std::optional<std::string> processEndFailure(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    int code = WEXITSTATUS(waitStatus);
    if (code == 0) return std::nullopt;
    return "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(waitStatus)) {
    std::string text = "signal: " + signalText(WTERMSIG(waitStatus));
    if (WCOREDUMP(waitStatus)) text += " (core dumped)";
    return text;
  }
  return "wait status " + std::to_string(waitStatus);
}

}  // namespace relay
