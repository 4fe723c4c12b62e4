// The signals a run takes from outside: the three stop signals an operator
// or systemd sends (SIGTERM, SIGINT, SIGHUP), SIGPIPE and SIGCHLD.
//
//   int main(...) { app::takeOverSignals(); ... }   // at the start, whatever was inherited
//   if (const int signal = app::stopSignal()) return stopped(app::stopSignalName(signal));
//
// A stop signal only records itself: the run looks at stopSignal() between
// its steps, lets the control tool's run in flight end, logs what the relay
// answered to it and then ends with a fatal line. Its first arrival puts all
// three back to their default action, so that a second one ends the process
// at once. SIGPIPE is ignored: a log reader that went away shows as EPIPE
// on the write, which the run sees and stops on, where the default action
// would kill it between a termination and its line. SIGCHLD gets its
// default action even where the parent left it ignored: ignored, the kernel
// reaps the tool by itself and waitpid finds no child to report on.
//
// The control tool starts with every signal at its default action and none
// blocked whatever this process holds (relay/process.cpp), so none of this
// reaches it.
#pragma once

#include <string>

namespace app {

// Sets the dispositions above and unblocks the five signals in case the
// parent blocked them. Call once, before anything else is done.
void takeOverSignals();

// The first stop signal received so far, or 0. Async-signal-safe to call,
// and cheap: a run asks it for every line of the listing.
int stopSignal();

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other number.
std::string stopSignalName(int signal);

}  // namespace app
