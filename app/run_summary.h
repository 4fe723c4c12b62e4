// What one run did, as a plain record the sweep fills from its verdicts, and
// the two texts made from it: the run's last log line and its figures for
// Prometheus' textfile collector.
//
//   app::RunSummary summary;
//   summary.dryRun = options.dryRun;
//   summary.timeoutHours = options.timeoutHours;
//   summary.startedAt = clock();
//   ... ++summary.fresh; ++summary.stale; ++summary.terminated; ++summary.notFound; ...
//   summary.outcome = app::RunOutcome::Done;
//   summary.finishedAt = clock();
//   log.line({app::summaryLine(summary)});
//   file.commit(app::metricsText(summary));
//
// Both functions are pure: no clock, no locale, no allocation beyond the
// returned text. Every count is written in decimal, 0 included, and every
// metrics series is always present, so a monitor never sees one vanish.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace app {

enum class RunOutcome { Done, Failed };  // Done: the walk ended with status 0

struct RunSummary {
  bool dryRun = false;
  std::uint64_t timeoutHours = 0;
  RunOutcome outcome = RunOutcome::Failed;
  std::uint64_t fresh = 0;           // session lines judged fresh
  std::uint64_t stale = 0;           // session lines judged stale (= terminated + notFound + unconfirmed + dryRunReported + refusedKeyword + refusedForged, once the walk is through)
  std::uint64_t terminated = 0;      // real run: the relay answered that it ended the call
  std::uint64_t notFound = 0;        // real run: the relay answered that it holds no call by that id
  std::uint64_t unconfirmed = 0;     // real run: the relay answered something else
  std::uint64_t dryRunReported = 0;  // dry run: reported as to be terminated
  std::uint64_t refusedKeyword = 0;  // refused: the tool would read the id as a bulk command
  std::uint64_t refusedForged = 0;   // refused: a fresh line shows the same id
  std::uint64_t unreadable = 0;      // lines whose creation value cannot be read
  std::uint64_t listingBytes = 0;    // size of the listing text (0 when no listing was had)
  std::timespec startedAt{};         // wall clock at the start of the run
  std::timespec finishedAt{};        // wall clock at its end
};

// "Sweep done: N sessions, F fresh, S stale, T terminated, G not found, U unconfirmed, R refused, B unreadable."
// or, for a dry run, "Dry run done: N sessions, F fresh, S stale, T to terminate, R refused, B unreadable."
// N = fresh + stale, T = terminated (dry run: dryRunReported), G = notFound, U = unconfirmed,
// R = refusedKeyword + refusedForged. No line feed.
std::string summaryLine(const RunSummary& summary);

// The Prometheus text exposition of the run: every family with its HELP and
// TYPE gauge lines, every series always present, success 1 only for
// RunOutcome::Done; ends with a line feed.
//
// The timeout is written as relay_sweep_timeout_seconds, timeoutHours times
// 3600, because Prometheus names a figure in its base unit and promtool
// refuses a name in hours.
//
// Numbers: counts and the timeout as decimal integers, exact; the duration
// (finishedAt - startedAt, 0 when the clock was stepped back) in seconds
// with exactly nine decimals, so the nanoseconds of the clock stand as they
// were read; the timestamp (finishedAt) in Unix seconds with exactly three
// decimals, the milliseconds truncated toward the earlier time, a precision
// a 64-bit float holds exactly for any date of this era.
std::string metricsText(const RunSummary& summary);

}  // namespace app
