#include "relay/error_text.h"

#include <sys/wait.h>

#include <array>
#include <string_view>

namespace relay {

std::string signalText(int signalNumber) {
  // Written out rather than taken from strsignal(): these texts are part of
  // what operators see and grep for, and must not follow the C library's
  // wording or capitalisation.
  static constexpr std::array<std::string_view, 32> kTexts = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (signalNumber >= 1 && signalNumber < static_cast<int>(kTexts.size())) {
    return std::string(kTexts[static_cast<std::size_t>(signalNumber)]);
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
