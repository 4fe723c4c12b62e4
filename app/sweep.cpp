#include "app/sweep.h"

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "app/line_walker.h"
#include "app/listing_check.h"
#include "relay/listing.h"
#include "text/quote.h"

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

RelayControl toolControl(relay::ControlTool tool) {
  // A copy for each callable: the environment it holds is small, and a
  // shared owner would be a polymorphic type again.
  // The elements of a braced list are built in order, so the first
  // callable copies the tool before the second takes it over.
  return {[tool] { return tool.listSessions(); },
          [tool = std::move(tool)](std::string_view callId) { return tool.terminateSession(callId); }};
}

Sweep::Sweep(const Options& options, RelayControl relay, LogSink sink, WallClock clock)
    : options_(options), relay_(std::move(relay)), clock_(clock), log_(std::move(sink), clock) {}

int Sweep::run() {
  if (options_.timeoutHours == 0) {
    log_.line({"Timeout must be greater than 0 hour"});
    return kExitFailed;
  }
  char hours[24];
  auto [hoursEnd, ec] = std::to_chars(hours, hours + sizeof hours, options_.timeoutHours);
  (void)ec;  // 24 bytes hold any 64-bit value
  log_.line({"Timeout set to ", std::string_view(hours, static_cast<std::size_t>(hoursEnd - hours)), " hours."});

  const relay::Result<relay::OutputBuffer> listing = relay_.listSessions();
  if (!listing) return failListing();
  const std::string_view text = listing.value().view();
  if (const std::optional<std::string_view> fault = listingFault(text)) {
    log_.line({*fault});
    return failListing();
  }

  // One reading for the whole walk: however long the terminations take, every
  // session is judged against the same second.
  const std::int64_t cutoff = cutoffSeconds(clock_(), options_.timeoutHours);
  return walk(text, cutoff);
}

int Sweep::failListing() {
  // What went wrong is on standard error already if the tool said it; the
  // operator gets one fixed line from us.
  log_.line({"Error: ", relay::kToolName, " command not found"});
  return kExitFailed;
}

[[gnu::hot]] int Sweep::walk(std::string_view listing, std::int64_t cutoff) {
  LineWalker lines(listing, cutoff);
  while (const relay::ListingLine* line = lines.next()) {
    switch (line->kind) {
      case relay::LineKind::EndNotice:
        // The relay prints its notice only when it holds no session, so an
        // honest one is the listing's first line. Anywhere else it is a
        // caller's call id that holds a line feed, and it must not keep the
        // sweep from the sessions listed after it.
        if (lines.onFirstLine()) {
          log_.line({relay::kEndNotice});
          return kExitDone;
        }
        log_.keep({"Ignored a forged end-of-list notice: the relay prints it only when it holds no session."});
        break;
      case relay::LineKind::Unmatched:
        break;
      case relay::LineKind::BadCreationValue:
        log_.keep({line->errorText()});
        break;
      case relay::LineKind::Session:
        if (!handleSession(line->entry, cutoff, lines.freshIds())) return kExitFailed;
        break;
    }
  }
  log_.flush();
  return kExitDone;
}

bool Sweep::handleSession(const relay::SessionEntry& entry, std::int64_t cutoff, const FreshIds* freshIds) {
  // The tool and the fresh-id index get the id's own bytes; the log gets
  // it with its control characters escaped, so that no id can forge a log
  // line or drive the operator's terminal.
  const std::string_view shown = text::shownText(entry.callId, shown_);
  const std::string_view created = creationTexts_.text(entry.createdUnix);

  // A session's lines are kept and written many at a time; only what must
  // stand on standard error before the control tool runs is written at once.
  if (isFresh(entry.createdUnix, cutoff)) {
    log_.keep({"CallID ", shown, " fresh. Created at ", created});
    return true;
  }
  log_.keep({"CallID ", shown, " created at ", created});
  switch (judgeSession(entry, cutoff, *freshIds, options_.dryRun)) {
    case Verdict::Fresh:
      break;
    case Verdict::KeywordRefusal:
      log_.keep({"CallID ", shown, " not terminated: the control tool would read it as a command for many sessions."});
      break;
    case Verdict::ForgedRefusal:
      log_.keep({"CallID ", shown, " not terminated: the listing also shows a fresh session with this call id."});
      break;
    case Verdict::DryRunReport:
      log_.keep({"Dry run: CallID ", shown, " should be terminated."});
      break;
    case Verdict::Terminate: {
      // What the tool says on standard error follows the lines before it.
      log_.flush();
      const relay::Status terminated = relay_.terminateSession(entry.callId);
      if (!terminated) {
        log_.line({terminated.error().description});
        return false;
      }
      // Written at once: a run cut short must not hide a termination made.
      log_.line({"CallID: ", shown, " terminated."});
      break;
    }
  }
  return true;
}

}  // namespace app
