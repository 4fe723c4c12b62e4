// The sweep: one pass over the relay's session listing.
//
//   int status = app::Sweep(options, app::toolControl(relay::ControlTool(env)),
//                           app::writeStandardError, app::readWallClock).run();
//
// Every stale session is terminated (or only reported in a dry run); every
// other session is reported fresh. A session is stale when it was created
// strictly before the cutoff, fixed once after the listing has been read.
// run() returns the exit status, 0 or 1, and writes nothing after a fatal
// line; the caller ends the process with it.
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
#include "app/options.h"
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
  std::function<relay::Status(std::string_view callId)> terminateSession;
};

// rtpengine-ctl through relay::ControlTool.
RelayControl toolControl(relay::ControlTool tool);

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;

// Not copyable (it holds a Log).
class Sweep {
 public:
  Sweep(const Options& options, RelayControl relay, LogSink sink, WallClock clock);
  int run();

 private:
  int failListing();
  int walk(std::string_view listing, std::int64_t cutoff);
  // False when a termination failed and its fatal line is written.
  // `freshIds` may be null only for a fresh session.
  bool handleSession(const relay::SessionEntry& entry, std::int64_t cutoff, const FreshIds* freshIds);

  Options options_;
  RelayControl relay_;
  WallClock clock_;
  Log log_;
  CreationTextCache creationTexts_;
  std::string shown_;  // the call id as the log shows it
};

}  // namespace app
