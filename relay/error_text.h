// Texts that describe how a run of a child process ended, in the lower-case
// forms that end up in a ToolError (an error number's text is
// base::systemErrorText):
//
//   signalText(SIGKILL)               // "killed"
//   processEndFailure(waitStatus)     // "exit status 2", "signal: aborted
//                                     //  (core dumped)", or nothing for a
//                                     //  clean exit
//
// All of them are pure functions of their argument: no locale, no errno.
#pragma once

#include <optional>
#include <string>

namespace relay {

// The text for a signal number ("killed", "stopped (tty input)", "CPU time
// limit exceeded"), by the signal that the number is on this architecture;
// "signal N" for a number that is none of the signals with a text, the
// real-time signals among them.
std::string signalText(int signalNumber);

// How a process that waitpid() reported as `waitStatus` failed: "exit status
// N" for a non-zero exit, "signal: TEXT" with " (core dumped)" when a core
// image was written for an end by signal. Empty for an exit with status 0.
// A status that is neither an exit nor an end by signal (a stop or a
// continue) is not an end at all and is described as "wait status N".
std::optional<std::string> processEndFailure(int waitStatus);

}  // namespace relay
