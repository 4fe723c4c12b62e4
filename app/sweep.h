// The sweep: one pass over the relay's session listing.
//
//   app::Sweep sweep(options, relay::ControlTool(env));
//   sweep.run();          // returns when done; a fatal failure exits 1
//
// Every stale session is terminated (or only reported in a dry run); every
// other session is reported fresh. A session is stale when it was created
// strictly before the cutoff, fixed once after the listing has been read.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "app/local_time.h"
#include "app/log.h"
#include "app/options.h"
#include "relay/control_tool.h"

namespace app {

// The cutoff second for a clock reading `now`: now's whole Unix seconds
// (fraction dropped toward the earlier second) minus 3600 * timeoutHours,
// computed exactly. A timeout too large for the result saturates to the
// smallest second, before which no session can have been created.
std::int64_t cutoffSeconds(std::timespec now, std::uint64_t timeoutHours);

// True for call ids that rtpengine-ctl's "terminate" reads as a command for
// many sessions: a non-empty prefix of "all", "own" or "foreign".
bool isBulkTerminateKeyword(std::string_view callId);

class Sweep {
 public:
  Sweep(const Options& options, relay::ControlTool tool);
  void run();

 private:
  void handleSession(std::string_view callId, std::int64_t createdUnix, std::int64_t cutoff);

  Options options_;
  relay::ControlTool tool_;
  Log log_;
  CreationTextCache creationTexts_;
  std::string created_;
};

}  // namespace app
