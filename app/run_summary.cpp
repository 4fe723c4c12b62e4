/*
 * Builds the two texts for the end of a run by appending piece after piece to one string. The
 * small append helpers each write one kind of number, and the two public functions fix the order
 * and the words around them. Clock readings pass through normalised() before their digits are
 * taken, so the duration and the timestamp treat odd nanoseconds alike. All arithmetic stays in
 * integers, which is why the largest values keep their last digit. Nothing is shared between
 * calls.
 */
#include "app/run_summary.h"

#include <charconv>
#include <cstddef>
#include <string_view>

namespace app {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

// Writes plain decimal without leading zeros, and 0 as a single digit. to_chars ignores the locale
// and adds no terminating zero, so the text's end comes from the returned pointer.
void appendUnsigned(std::string& out, std::uint64_t value) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  static_cast<void>(ec);  // 20 digits hold any 64-bit value
  out.append(digits, end);
}

// `fraction` (below 10^width) as exactly `width` digits, zeros in front.
void appendFraction(std::string& out, std::uint64_t fraction, std::size_t width) {
  // The buffer sets the limit: width may be at most 15, and the callers use 3, 9 and 15.
  char digits[15] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
  // Filled from the right, the lowest digit first: 5 at width 3 becomes 005. A fraction too large
  // for its width would lose its leading digits without notice.
  for (std::size_t i = width; i > 0; --i) {
    digits[i - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, width);
}

// hours * 3600 in decimal, exact for any 64-bit count of hours although
// the product may need 76 bits: the hours are split at 10^15, so that each
// part times 3600 fits 64 bits, and the parts' digits are joined.
void appendHoursAsSeconds(std::string& out, std::uint64_t hours) {
  constexpr std::uint64_t kSplit = 1'000'000'000'000'000;  // 10^15
  constexpr std::size_t kSplitDigits = 15;
  const std::uint64_t low = (hours % kSplit) * 3600;  // below 3.6 * 10^18
  // low can itself pass 10^15, and that excess is carried into high. For 277777777778 hours low is
  // 1000000000000800, so high becomes 1 and the 15 digits after it are 000000000000800.
  const std::uint64_t high = (hours / kSplit) * 3600 + low / kSplit;  // below 6.7 * 10^7
  // With high at 0, low is below 10^15 and is the whole product. Joining the parts here too would
  // print 2 hours as 0000000000007200.
  if (high == 0) {
    appendUnsigned(out, low);
    return;
  }
  appendUnsigned(out, high);
  appendFraction(out, low % kSplit, kSplitDigits);
}

// A clock reading with its nanoseconds brought into [0, 10^9): the
// sweep's readings always are, a hand-filled record may not be.
struct Instant {
  std::int64_t seconds;
  std::int64_t nanos;
};

// Division truncates toward zero, so the remainder keeps the sign of tv_nsec and a negative one
// borrows a second. {5, -1} becomes 4 s and 999999999 ns, {5, 1500000000} becomes 6 s and
// 500000000 ns.
Instant normalised(std::timespec t) {
  std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + t.tv_nsec / kNanosPerSecond;
  std::int64_t nanos = t.tv_nsec % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return {seconds, nanos};
}

void appendDuration(std::string& out, std::timespec started, std::timespec finished) {
  const Instant from = normalised(started);
  const Instant to = normalised(finished);
  // Comparing seconds first and nanoseconds second is valid only because both readings are
  // normalised. This test must come before the unsigned subtraction, which would turn a step back
  // into a huge span.
  if (to.seconds < from.seconds || (to.seconds == from.seconds && to.nanos < from.nanos)) {
    out.append("0.000000000");
    return;
  }
  // Unsigned, because the difference of two 64-bit seconds may need all
  // 64 bits; with `to` not before `from` it is exact modulo 2^64.
  std::uint64_t seconds = static_cast<std::uint64_t>(to.seconds) - static_cast<std::uint64_t>(from.seconds);
  std::int64_t nanos = to.nanos - from.nanos;
  // Borrow a second: from 100.999999999 to 101.000000001 the differences are 1 s and -999999998
  // ns, which become 0 s and 2 ns. Since the end is not before the start, seconds is at least 1
  // here and cannot wrap.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  appendUnsigned(out, seconds);
  out.push_back('.');
  appendFraction(out, static_cast<std::uint64_t>(nanos), 9);
}

void appendTimestamp(std::string& out, std::timespec finished) {
  const Instant at = normalised(finished);
  // The normalised nanoseconds count upward from the second below, so cutting them off goes toward
  // the earlier time before 1970 too.
  std::uint64_t millis = static_cast<std::uint64_t>(at.nanos / 1'000'000);
  if (at.seconds >= 0) {
    appendUnsigned(out, static_cast<std::uint64_t>(at.seconds));
  } else {
    // Before 1970: -2 s + 0.5 s is -1.5, written as sign and magnitude.
    std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(at.seconds);
    // A whole second must skip this step, or 1000 would be written where three digits are due. The
    // magnitude may drop to 0, and the sign is still written: -1 s with 999 ms gives -0.001.
    if (millis != 0) {
      --magnitude;
      millis = 1000 - millis;
    }
    out.push_back('-');
    appendUnsigned(out, magnitude);
  }
  out.push_back('.');
  appendFraction(out, millis, 3);
}

// Name and help are copied as they are, so a help text must hold no line feed or backslash, which
// the format wants escaped. Call this before the family's first series.
void appendFamily(std::string& out, std::string_view name, std::string_view help) {
  out.append("# HELP ").append(name).push_back(' ');
  out.append(help).push_back('\n');
  out.append("# TYPE ").append(name).append(" gauge\n");
}

void appendSeries(std::string& out, std::string_view series, std::uint64_t value) {
  out.append(series).push_back(' ');
  appendUnsigned(out, value);
  out.push_back('\n');
}

}  // namespace

std::string summaryLine(const RunSummary& summary) {
  std::string out = summary.dryRun ? "Dry run done: " : "Sweep done: ";
  appendUnsigned(out, summary.fresh + summary.stale);
  out.append(" sessions, ");
  appendUnsigned(out, summary.fresh);
  out.append(" fresh, ");
  appendUnsigned(out, summary.stale);
  out.append(" stale, ");
  if (summary.dryRun) {
    appendUnsigned(out, summary.dryRunReported);
    out.append(" to terminate, ");
  } else {
    appendUnsigned(out, summary.terminated);
    out.append(" terminated, ");
    appendUnsigned(out, summary.notFound);
    out.append(" not found, ");
    appendUnsigned(out, summary.unconfirmed);
    out.append(" unconfirmed, ");
  }
  // The line gives one figure for both kinds of refusal; the metrics keep them apart.
  appendUnsigned(out, summary.refusedKeyword + summary.refusedForged);
  out.append(" refused, ");
  appendUnsigned(out, summary.unreadable);
  out.append(" unreadable.");
  return out;
}

std::string metricsText(const RunSummary& summary) {
  std::string out;
  appendFamily(out, "relay_sweep_last_run_timestamp_seconds",
               "When the last run of relay-sweep ended, in seconds since the Unix epoch.");
  // The timestamp, the duration and the timeout are appended by their own helpers, because
  // appendSeries takes only a 64-bit integer.
  out.append("relay_sweep_last_run_timestamp_seconds ");
  appendTimestamp(out, summary.finishedAt);
  out.push_back('\n');

  appendFamily(out, "relay_sweep_last_run_success",
               "1 if the last run walked the whole session listing, 0 if it ended with an error.");
  appendSeries(out, "relay_sweep_last_run_success", summary.outcome == RunOutcome::Done ? 1 : 0);

  appendFamily(out, "relay_sweep_last_run_duration_seconds", "How long the last run took, in seconds.");
  out.append("relay_sweep_last_run_duration_seconds ");
  appendDuration(out, summary.startedAt, summary.finishedAt);
  out.push_back('\n');

  appendFamily(out, "relay_sweep_dry_run", "1 if the last run was a dry run that terminated nothing, 0 if not.");
  appendSeries(out, "relay_sweep_dry_run", summary.dryRun ? 1 : 0);

  // In seconds, Prometheus' base unit (promtool refuses a name in hours),
  // and exact: the largest timeout in hours needs more than 64 bits so.
  appendFamily(out, "relay_sweep_timeout_seconds",
               "Age in seconds (the -t hours times 3600) beyond which the last run judged a session stale.");
  out.append("relay_sweep_timeout_seconds ");
  appendHoursAsSeconds(out, summary.timeoutHours);
  out.push_back('\n');

  appendFamily(out, "relay_sweep_sessions", "Session lines the last run walked, by verdict.");
  // Series that differ only in their labels belong to one family and stay together under its
  // single header, as the exposition format asks.
  appendSeries(out, "relay_sweep_sessions{state=\"fresh\"}", summary.fresh);
  appendSeries(out, "relay_sweep_sessions{state=\"stale\"}", summary.stale);

  appendFamily(out, "relay_sweep_stale_sessions", "Stale sessions of the last run, by what became of them.");
  appendSeries(out, "relay_sweep_stale_sessions{outcome=\"terminated\"}", summary.terminated);
  appendSeries(out, "relay_sweep_stale_sessions{outcome=\"not_found\"}", summary.notFound);
  appendSeries(out, "relay_sweep_stale_sessions{outcome=\"unconfirmed\"}", summary.unconfirmed);
  appendSeries(out, "relay_sweep_stale_sessions{outcome=\"dry_run\"}", summary.dryRunReported);
  appendSeries(out, "relay_sweep_stale_sessions{outcome=\"refused_keyword\"}", summary.refusedKeyword);
  appendSeries(out, "relay_sweep_stale_sessions{outcome=\"refused_forged\"}", summary.refusedForged);

  appendFamily(out, "relay_sweep_unreadable_lines",
               "Lines of the last run's listing whose creation time could not be read.");
  appendSeries(out, "relay_sweep_unreadable_lines", summary.unreadable);

  appendFamily(out, "relay_sweep_listing_bytes", "Size of the session listing the last run read, in bytes.");
  appendSeries(out, "relay_sweep_listing_bytes", summary.listingBytes);
  return out;
}

}  // namespace app
