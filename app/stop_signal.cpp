#include "app/stop_signal.h"

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t received = 0;

void setAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  // One stop handled at a time: a second waits until the first has put the
  // defaults back, and then takes its default action.
  for (const int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  ::sigaction(signal, &action, nullptr);
}

void onStop(int signal) {
  const int savedErrno = errno;
  if (received == 0) received = signal;
  for (const int stop : kStopSignals) setAction(stop, SIG_DFL, 0);
  errno = savedErrno;
}

}  // namespace

void takeOverSignals() {
  // SA_RESTART: a stop must not cut short the system call it lands in (a
  // read of the tool's output, a write of a log line); the run looks at it
  // once that call is done.
  for (const int stop : kStopSignals) setAction(stop, onStop, SA_RESTART);
  setAction(SIGPIPE, SIG_IGN, 0);
  setAction(SIGCHLD, SIG_DFL, 0);
  sigset_t taken;
  sigemptyset(&taken);
  for (const int stop : kStopSignals) sigaddset(&taken, stop);
  sigaddset(&taken, SIGPIPE);
  sigaddset(&taken, SIGCHLD);
  ::sigprocmask(SIG_UNBLOCK, &taken, nullptr);
}

int stopSignal() { return received; }

std::string stopSignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace app
