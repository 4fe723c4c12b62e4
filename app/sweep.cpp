#include "app/sweep.h"

#include <charconv>
#include <limits>
#include <utility>

#include "app/local_time.h"
#include "relay/listing.h"

namespace app {

std::int64_t cutoffSeconds(std::timespec now, std::uint64_t timeoutHours) {
  // tv_nsec is never negative, so tv_sec is already the earlier whole second.
  // The distance from now down to the smallest second, as an unsigned count:
  // a span beyond it would wrap the cutoff into the future and make every
  // live session look stale, so such a span stops at the smallest second.
  constexpr std::uint64_t kSecondsPerHour = 3600;
  const auto nowBits = static_cast<std::uint64_t>(now.tv_sec);
  const auto minBits = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  const std::uint64_t room = nowBits - minBits;
  if (timeoutHours > room / kSecondsPerHour) return std::numeric_limits<std::int64_t>::min();
  // The true result lies in range, so the modular difference converts back
  // to exactly it.
  return static_cast<std::int64_t>(nowBits - timeoutHours * kSecondsPerHour);
}

bool isBulkTerminateKeyword(std::string_view callId) {
  if (callId.empty()) return false;
  for (std::string_view keyword : {std::string_view("all"), std::string_view("own"), std::string_view("foreign")}) {
    if (keyword.starts_with(callId)) return true;
  }
  return false;
}

Sweep::Sweep(const Options& options, relay::ControlTool tool) : options_(options), tool_(std::move(tool)) {}

void Sweep::run() {
  if (options_.timeoutHours == 0) log_.fatal({"Timeout must be greater than 0 hour"});

  char hours[24];
  auto [hoursEnd, ec] = std::to_chars(hours, hours + sizeof hours, options_.timeoutHours);
  (void)ec;  // 24 bytes hold any 64-bit value
  log_.line({"Timeout set to ", std::string_view(hours, static_cast<std::size_t>(hoursEnd - hours)), " hours."});

  relay::Result<relay::OutputBuffer> listing = tool_.listSessions();
  if (!listing) {
    // What went wrong is on standard error already if the tool said it; the
    // operator gets one fixed line from us.
    log_.fatal({"Error: ", relay::kToolName, " command not found"});
  }
  // An honest relay always prints something, the end-of-list notice at
  // least; a tool that exits 0 with nothing at all gave up waiting for a
  // relay that did not answer, and a sweep that read nothing has failed.
  if (listing.value().size() == 0) {
    log_.line({"The control tool printed no listing: the relay did not answer."});
    log_.fatal({"Error: ", relay::kToolName, " command not found"});
  }

  // One reading for the whole walk: however long the terminations take, every
  // session is judged against the same second.
  const std::int64_t cutoff = cutoffSeconds(readWallClock(), options_.timeoutHours);

  for (std::string_view line : relay::splitListing(listing.value().view())) {
    relay::ListingLine classified = relay::classifyLine(line);
    switch (classified.kind) {
      case relay::LineKind::EndNotice:
        log_.line({relay::kEndNotice});
        return;
      case relay::LineKind::Unmatched:
        break;
      case relay::LineKind::BadCreationValue:
        log_.line({classified.errorText()});
        break;
      case relay::LineKind::Session:
        handleSession(classified.entry.callId, classified.entry.createdUnix, cutoff);
        break;
    }
  }
}

void Sweep::handleSession(std::string_view callId, std::int64_t createdUnix, std::int64_t cutoff) {
  created_.clear();
  creationTexts_.append(created_, createdUnix);

  if (createdUnix >= cutoff) {
    log_.line({"CallID ", callId, " fresh. Created at ", created_});
    return;
  }
  log_.line({"CallID ", callId, " created at ", created_});

  // rtpengine-ctl reads "terminate a" (or any other prefix of all, own or
  // foreign) as "terminate every call"; a caller who picks such a call id
  // must not be able to end the relay's live calls through us.
  if (isBulkTerminateKeyword(callId)) {
    log_.line({"CallID ", callId, " not terminated: the control tool would read it as a command for many sessions."});
    return;
  }
  if (options_.dryRun) {
    log_.line({"Dry run: CallID ", callId, " should be terminated."});
    return;
  }
  relay::Status terminated = tool_.terminateSession(callId);
  if (!terminated) log_.fatal({terminated.error().description});
  log_.line({"CallID: ", callId, " terminated."});
}

}  // namespace app
