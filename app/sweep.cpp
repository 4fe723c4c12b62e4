#include "app/sweep.h"

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "app/answer_check.h"
#include "app/line_walker.h"
#include "app/listing_check.h"
#include "app/stop_signal.h"
#include "relay/listing.h"
#include "text/quote.h"

namespace app {
namespace {

// What went wrong is on standard error already if the tool said it; the
// operator gets one fixed line from us.
std::string listingFailed() { return std::string("Error: ").append(relay::kToolName).append(" command not found"); }

constexpr std::string_view kNothingMore = "; no further session is terminated.";

}  // namespace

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

Sweep::Sweep(const Options& options, RelayControl relay, LogSink sink, WallClock clock, StopProbe stop)
    : options_(options), relay_(std::move(relay)), clock_(clock), stop_(stop), log_(std::move(sink), clock) {}

Sweep::Fatal Sweep::interrupted() const {
  if (const int signal = stop_ != nullptr ? stop_() : 0; signal != 0) {
    return std::string("Error: stopped by ").append(stopSignalName(signal)).append(kNothingMore);
  }
  if (log_.lost()) return std::string("Error: standard error cannot be written").append(kNothingMore);
  return std::nullopt;
}

int Sweep::run() {
  summary_.startedAt = clock_();
  summary_.dryRun = options_.dryRun;
  summary_.timeoutHours = options_.timeoutHours;
  if (options_.timeoutHours == 0) {
    log_.line({"Timeout must be greater than 0 hour"});
    return kExitFailed;
  }
  char hours[24];
  auto [hoursEnd, ec] = std::to_chars(hours, hours + sizeof hours, options_.timeoutHours);
  (void)ec;  // 24 bytes hold any 64-bit value
  log_.line({"Timeout set to ", std::string_view(hours, static_cast<std::size_t>(hoursEnd - hours)), " hours."});

  // Made before the relay is asked anything: a file that cannot be written
  // fails the run while nothing has been done yet.
  if (!options_.metricsFile.empty()) {
    FileResult<MetricsFile> file = MetricsFile::create(options_.metricsFile);
    if (!file) {
      log_.line({file.error().description});
      return kExitFailed;
    }
    metrics_.emplace(std::move(file).value());
  }
  return finish(sweepRelay());
}

Sweep::Fatal Sweep::sweepRelay() {
  if (Fatal fatal = interrupted()) return fatal;
  const relay::Result<relay::OutputBuffer> listing = relay_.listSessions();
  if (!listing) return listingFailed();
  const std::string_view text = listing.value().view();
  summary_.listingBytes = text.size();
  if (const std::optional<std::string_view> fault = listingFault(text)) {
    log_.line({*fault});
    return listingFailed();
  }

  // One reading for the whole walk: however long the terminations take, every
  // session is judged against the same second.
  const std::int64_t cutoff = cutoffSeconds(clock_(), options_.timeoutHours);
  return walk(text, cutoff);
}

int Sweep::finish(Fatal fatal) {
  // A stopped run ends with the stop, whatever it was ending with: the
  // operator who stopped it reads that last. A failure met on the way, the
  // listing run cut short by the same signal for one, stands before it.
  if (Fatal stop = interrupted(); stop && stop != fatal) {
    if (fatal && !log_.lost()) log_.keep({*fatal});
    fatal = std::move(stop);
  }
  summary_.outcome = fatal ? RunOutcome::Failed : RunOutcome::Done;
  summary_.finishedAt = clock_();
  if (metrics_) {
    const FileStatus written = metrics_->commit(metricsText(summary_));
    if (!written) {
      // A run that failed already ends with its own fatal line, the one
      // that says what went wrong with the relay; this one stands before it.
      if (fatal) {
        log_.line({written.error().description});
      } else {
        fatal = written.error().description;
      }
    }
  }
  if (fatal) {
    log_.line({*fatal});
    return kExitFailed;
  }
  log_.line({summaryLine(summary_)});
  return kExitDone;
}

[[gnu::hot]] Sweep::Fatal Sweep::walk(std::string_view listing, std::int64_t cutoff) {
  LineWalker lines(listing, cutoff);
  while (const relay::ListingLine* line = lines.next()) {
    if (mustStop()) [[unlikely]]
      return interrupted();
    switch (line->kind) {
      case relay::LineKind::EndNotice:
        // The relay prints its notice only when it holds no session, so an
        // honest one is the listing's first line. Anywhere else it is a
        // caller's call id that holds a line feed, and it must not keep the
        // sweep from the sessions listed after it.
        if (lines.onFirstLine()) {
          log_.line({relay::kEndNotice});
          return std::nullopt;
        }
        log_.keep({"Ignored a forged end-of-list notice: the relay prints it only when it holds no session."});
        break;
      case relay::LineKind::Unmatched:
        break;
      case relay::LineKind::BadCreationValue:
        ++summary_.unreadable;
        log_.keep({line->errorText()});
        break;
      case relay::LineKind::Session:
        if (Fatal fatal = handleSession(line->entry, cutoff, lines.freshIds())) return fatal;
        break;
    }
  }
  return std::nullopt;
}

Sweep::Fatal Sweep::handleSession(const relay::SessionEntry& entry, std::int64_t cutoff, const FreshIds* freshIds) {
  // The tool and the fresh-id index get the id's own bytes; the log gets
  // it with its control characters escaped, so that no id can forge a log
  // line or drive the operator's terminal.
  const std::string_view shown = text::shownText(entry.callId, shown_);
  const std::string_view created = creationTexts_.text(entry.createdUnix);

  // A session's lines are kept and written many at a time; only what must
  // stand on standard error before the control tool runs is written at once.
  if (isFresh(entry.createdUnix, cutoff)) {
    ++summary_.fresh;
    log_.keep({"CallID ", shown, " fresh. Created at ", created});
    return std::nullopt;
  }
  ++summary_.stale;
  log_.keep({"CallID ", shown, " created at ", created});
  switch (judgeSession(entry, cutoff, *freshIds, options_.dryRun)) {
    case Verdict::Fresh:
      break;
    case Verdict::KeywordRefusal:
      ++summary_.refusedKeyword;
      log_.keep({"CallID ", shown, " not terminated: the control tool would read it as a command for many sessions."});
      break;
    case Verdict::ForgedRefusal:
      ++summary_.refusedForged;
      log_.keep({"CallID ", shown, " not terminated: the listing also shows a fresh session with this call id."});
      break;
    case Verdict::DryRunReport:
      ++summary_.dryRunReported;
      log_.keep({"Dry run: CallID ", shown, " should be terminated."});
      break;
    case Verdict::Terminate:
      return terminate(entry, shown);
  }
  return std::nullopt;
}

Sweep::Fatal Sweep::terminate(const relay::SessionEntry& entry, std::string_view shown) {
  // What the tool says on standard error follows the lines before it, and
  // no termination starts that the record cannot show: the stale line must
  // be written, and a stop that came while it was must be heeded.
  log_.flush();
  if (Fatal fatal = interrupted()) return fatal;
  const relay::Result<relay::TerminationAnswer> answer = relay_.terminateSession(entry.callId);
  if (!answer) return answer.error().description;
  // Each outcome is written at once: a run cut short must not hide a
  // termination made.
  const AnswerReading reading = readAnswer(answer.value(), entry.callId);
  switch (reading.kind) {
    case AnswerKind::Terminated:
      ++summary_.terminated;
      log_.line({"CallID: ", shown, " terminated."});
      break;
    case AnswerKind::NotFound:
      // Ended since the listing, or an id that cannot reach the relay as it
      // is: the listing pads ids with blanks, so white space at their ends
      // is lost, and the tool cuts a zero byte's tail. Not ended by this run.
      ++summary_.notFound;
      log_.line({"CallID ", shown, " not terminated: the relay holds no call with this id."});
      break;
    case AnswerKind::NoAnswer:
      // A relay that stopped answering would leave every later call
      // unanswered too, each after the tool's receive timeout.
      return std::string("The relay did not answer the termination of CallID ").append(shown).append(".");
    case AnswerKind::Unconfirmed:
      ++summary_.unconfirmed;
      log_.line({"CallID ", shown, " not confirmed as terminated: the relay answered: ",
                 text::shownText(reading.excerpt, shownAnswer_)});
      break;
  }
  return std::nullopt;
}

}  // namespace app
