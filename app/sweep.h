// The sweep: one pass over the relay's session listing.
//
//   int status = app::Sweep(options, app::toolControl(relay::ControlTool(env)),
//                           app::writeStandardError, app::readWallClock, app::stopSignal).run();
//
// Every stale session is terminated (or only reported in a dry run); every
// other session is reported fresh. A termination counts as made only when
// the relay's own answer says so (see answer_check.h). A session is stale
// when it was created strictly before the cutoff, fixed once after the
// listing has been read.
// run() returns the exit status, 0 or 1, and writes nothing after a fatal
// line; the caller ends the process with it. A run that ends with status 0
// ends with its summary line. With Options::metricsFile set, the file is
// made ready right after the announcement (a failure there is fatal before
// the control tool runs) and replaced with the run's figures at the end of
// every later run, before its summary line or its fatal line.
// A run asks its StopProbe before every line of the listing and before each
// termination: once a stop signal has come, it starts nothing more (the
// control tool's run in flight ends and gets its line first) and ends with
// the fatal line "Error: stopped by SIGTERM; no further session is
// terminated." (the signal named as it was), after the line it was ending
// with if any. A log line that could not be written stops it the same way,
// with "Error: standard error cannot be written; no further session is
// terminated.": no termination starts before its stale line is written.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/fresh_ids.h"
#include "app/local_time.h"
#include "app/log.h"
#include "app/metrics_file.h"
#include "app/options.h"
#include "app/run_summary.h"
#include "app/verdict.h"
#include "relay/control_tool.h"

namespace app {

// The cutoff second for a clock reading `now`: now's whole Unix seconds
// (fraction dropped toward the earlier second) minus 3600 * timeoutHours,
// computed exactly. A timeout too large for the result saturates to the
// smallest second, before which no session can have been created.
std::int64_t cutoffSeconds(std::timespec now, std::uint64_t timeoutHours);

// What the sweep asks of the relay's control tool: toolControl gives the
// real one, tests their own. Plain callables, like LogSink. Copyable.
struct RelayControl {
  std::function<relay::Result<relay::OutputBuffer>()> listSessions;
  std::function<relay::Result<relay::TerminationAnswer>(std::string_view callId)> terminateSession;
};

// rtpengine-ctl through relay::ControlTool.
RelayControl toolControl(relay::ControlTool tool);

// The stop signal received so far, or 0; stopSignal in the process.
using StopProbe = int (*)();

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;

// Not copyable (it holds a Log).
class Sweep {
 public:
  // `stop` null: nothing stops the run from outside.
  Sweep(const Options& options, RelayControl relay, LogSink sink, WallClock clock, StopProbe stop = nullptr);
  int run();

  // What the run did, as far as it went.
  const RunSummary& summary() const { return summary_; }

 private:
  // The fatal line a run ends with, still to be written: the run's figures
  // go to their file first.
  using Fatal = std::optional<std::string>;

  Fatal sweepRelay();
  Fatal walk(std::string_view listing, std::int64_t cutoff);
  // `freshIds` may be null only for a fresh session.
  Fatal handleSession(const relay::SessionEntry& entry, std::int64_t cutoff, const FreshIds* freshIds);
  // Runs the termination of a stale session and says what the relay did.
  Fatal terminate(const relay::SessionEntry& entry, std::string_view shown);
  // Whether the run must start nothing more: stopped by a signal, or its
  // log lost. Asked for every line, so it makes no text.
  bool mustStop() const { return (stop_ != nullptr && stop_() != 0) || log_.lost(); }
  // The fatal line of such a run; none when it need not stop.
  Fatal interrupted() const;
  int finish(Fatal fatal);

  Options options_;
  RelayControl relay_;
  WallClock clock_;
  StopProbe stop_;
  Log log_;
  RunSummary summary_;
  std::optional<MetricsFile> metrics_;
  CreationTextCache creationTexts_;
  std::string shown_;        // the call id as the log shows it
  std::string shownAnswer_;  // an unconfirmed answer as the log shows it
};

}  // namespace app
