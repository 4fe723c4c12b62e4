#include "app/sweep.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/answer_builder.h"
#include "tests/support/session_line_builder.h"

namespace app {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatestTime = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxHours = std::numeric_limits<std::uint64_t>::max();

struct CutoffCase {
  std::int64_t seconds;
  long nanoseconds;
  std::uint64_t hours;
  std::int64_t expected;
};

TEST(CutoffSeconds, DropsTheFractionAndSubtractsWholeHours) {
  const CutoffCase cases[] = {
      {1'700'000'000, 900'000'000, 2, 1'700'000'000 - 7'200},
      {1'700'000'000, 0, 1, 1'700'000'000 - 3'600},
      {0, 999'999'999, 1, -3'600},
      {-5, 100, 1, -3'605},
      // The largest timeout whose span still fits in nanoseconds.
      {1'700'000'000, 0, 2'562'047, 1'700'000'000 - 2'562'047LL * 3'600},
      // Beyond it the cutoff stays exact instead of wrapping into the future.
      {1'700'000'000, 0, 2'562'048, 1'700'000'000 - 2'562'048LL * 3'600},
      {1'700'000'000, 0, 5'000'000'000'000'000ULL / 3'600, 1'700'000'000 - static_cast<std::int64_t>(5'000'000'000'000'000ULL / 3'600 * 3'600)},
      {kLatestTime, 0, 1, kLatestTime - 3'600},
  };
  for (const CutoffCase& c : cases) {
    EXPECT_EQ(cutoffSeconds({c.seconds, c.nanoseconds}, c.hours), c.expected)
        << c.seconds << "." << c.nanoseconds << " minus " << c.hours << " hours";
  }
}

TEST(CutoffSeconds, SaturatesAtTheSmallestSecondSoNothingIsStale) {
  // Spans that reach below the smallest second from a 2023 clock reading.
  for (std::uint64_t hours : {kMaxHours, kMaxHours / 2, std::uint64_t{2'562'048'259'237'438}}) {
    EXPECT_EQ(cutoffSeconds({1'700'000'000, 500}, hours), kMin) << hours;
  }
  // Right at the edge: from now = -1808, the span of 2562047788015215 hours
  // lands exactly on the smallest second, one hour less is exact, and one
  // second earlier would underflow.
  const std::int64_t now = kMin % 3'600;
  const auto hours = static_cast<std::uint64_t>(-(kMin / 3'600));
  ASSERT_EQ(now, -1'808);
  EXPECT_EQ(cutoffSeconds({now, 0}, hours), kMin);
  EXPECT_EQ(cutoffSeconds({now, 0}, hours - 1), kMin + 3'600);
  EXPECT_EQ(cutoffSeconds({now - 1, 0}, hours), kMin);
}

TEST(CutoffSeconds, AStaleVerdictNeedsAnEarlierSecond) {
  // Clock 0.9 s past T with 2 hours: T-7200 is fresh, T-7201 is stale.
  const std::int64_t t = 1'765'000'000;
  const std::int64_t cutoff = cutoffSeconds({t, 900'000'000}, 2);
  EXPECT_FALSE(t - 7'200 < cutoff);
  EXPECT_TRUE(t - 7'201 < cutoff);
}

// The sweep in-process: a relay that serves a listing and records the ids
// it is asked to terminate, a sink that keeps the lines, a clock that
// stands still at 2025-12-16 10:00:00.5 UTC.
constexpr std::int64_t kNow = 1'765'879'200;
constexpr std::int64_t kFresh = kNow - 60;
constexpr std::int64_t kStale = kNow - 3 * 3'600;

std::timespec heldClock() { return {kNow, 500'000'000}; }

class FakeRelay {
 public:
  std::optional<std::string> listing;  // none: the listing run fails
  int failTermination = 0;             // the n-th termination fails (from 1)
  std::map<int, std::string> answers;  // what the n-th termination prints, else the relay's "terminated"
  int listRuns = 0;
  std::vector<std::string> terminated;  // every id asked for, in order

  relay::Result<relay::OutputBuffer> listSessions() {
    ++listRuns;
    if (!listing) return relay::ToolError{"exit status 1"};
    relay::OutputBuffer out;
    if (!listing->empty()) {
      std::memcpy(out.reserveTail(listing->size()).data(), listing->data(), listing->size());
      out.commit(listing->size());
    }
    return out;
  }
  relay::Result<relay::TerminationAnswer> terminateSession(std::string_view callId) {
    terminated.emplace_back(callId);
    const int run = static_cast<int>(terminated.size());
    if (run == failTermination) return relay::ToolError{"exit status 3"};
    const auto answer = answers.find(run);
    return relay::testing::answerOf(
        callId, answer != answers.end() ? answer->second : relay::testing::terminatedAnswer(callId));
  }
};


struct Outcome {
  int status;
  std::vector<std::string> messages;  // the prefix checked and removed
  FakeRelay relay;
};

Outcome sweep(std::optional<std::string> listing, Options options = {}, int failTermination = 0,
              std::map<int, std::string> answers = {}) {
  setenv("TZ", "UTC", 1);
  tzset();
  Outcome out{0, {}, {}};
  out.relay.listing = std::move(listing);
  out.relay.failTermination = failTermination;
  out.relay.answers = std::move(answers);
  std::vector<std::string> lines;
  FakeRelay& relay = out.relay;
  const RelayControl control{[&relay] { return relay.listSessions(); },
                             [&relay](std::string_view id) { return relay.terminateSession(id); }};
  out.status = Sweep(options, control, [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  }, heldClock).run();
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("2025/12/16 10:00:00 ") && line.ends_with("\n")) << line;
    out.messages.push_back(line.substr(20, line.size() - 21));
  }
  return out;
}

std::string relayLine(const std::string& id, std::int64_t created) {
  return relay::testing::sessionLine(relay::testing::ListingForm::Relay10, id, created) + "\n";
}

using Lines = std::vector<std::string>;
const std::string kAnnounce = "Timeout set to 2 hours.";
const std::string kNotFound = "Error: rtpengine-ctl command not found";
const std::string kFreshText = " fresh. Created at 2025-12-16 09:59:00";
const std::string kStaleText = " created at 2025-12-16 07:00:00";
const std::string kNotice = "No sessions on this media relay.";
const std::string kIgnored = "Ignored a forged end-of-list notice: the relay prints it only when it holds no session.";
const std::string kCut = "The control tool's listing ends inside a line: the relay stopped answering.";
const std::string kForged = " not terminated: the listing also shows a fresh session with this call id.";

// The closing line of a run that walked its listing.
std::string done(int sessions, int fresh, int stale, int terminated, int notFound, int unconfirmed, int refused,
                 int unreadable) {
  return "Sweep done: " + std::to_string(sessions) + " sessions, " + std::to_string(fresh) + " fresh, " +
         std::to_string(stale) + " stale, " + std::to_string(terminated) + " terminated, " + std::to_string(notFound) +
         " not found, " + std::to_string(unconfirmed) + " unconfirmed, " + std::to_string(refused) + " refused, " +
         std::to_string(unreadable) + " unreadable.";
}
std::string dryDone(int sessions, int fresh, int stale, int toTerminate, int refused, int unreadable) {
  return "Dry run done: " + std::to_string(sessions) + " sessions, " + std::to_string(fresh) + " fresh, " +
         std::to_string(stale) + " stale, " + std::to_string(toTerminate) + " to terminate, " +
         std::to_string(refused) + " refused, " + std::to_string(unreadable) + " unreadable.";
}

TEST(SweepRun, TheMessagesOfEachWayARunCanGo) {
  const std::string mixed = relayLine("fresh-1", kFresh) + relayLine("old-1", kStale) + "callid: bad | created: 1x\n" +
                            "no interest\n" + relayLine("old-2", kStale);
  struct Case {
    const char* name;
    std::optional<std::string> listing;
    Options options;
    int failTermination;
    int status;
    Lines messages;
    std::vector<std::string> terminated;
    int listRuns;
  };
  const Case cases[] = {
      {"zero timeout", mixed, {0, false, {}}, 0, 1, {"Timeout must be greater than 0 hour"}, {}, 0},
      {"listing run failed", std::nullopt, {}, 0, 1, {kAnnounce, kNotFound}, {}, 1},
      {"listing printed nothing", "", {}, 0, 1,
       {kAnnounce, "The control tool printed no listing: the relay did not answer.", kNotFound}, {}, 1},
      {"only line feeds", "\n\n", {}, 0, 0, {kAnnounce, done(0, 0, 0, 0, 0, 0, 0, 0)}, {}, 1},
      {"only unmatched lines", "a\r\nb\n", {}, 0, 0, {kAnnounce, done(0, 0, 0, 0, 0, 0, 0, 0)}, {}, 1},
      {"cut inside the last creation number", relayLine("old-1", kStale) + "callid: live | created: 17", {}, 0, 1,
       {kAnnounce, kCut, kNotFound}, {}, 1},
      {"cut, dry run", relayLine("fresh-1", kFresh) + relayLine("old-1", kStale).substr(0, 20), {1, true, {}}, 0, 1,
       {"Timeout set to 1 hours.", kCut, kNotFound}, {}, 1},
      {"the notice without its line feed", "No sessions on this media relay.", {}, 0, 1, {kAnnounce, kCut, kNotFound},
       {}, 1},
      {"fresh, stale, bad value, stale", mixed, {}, 0, 0,
       {kAnnounce, "CallID fresh-1" + kFreshText, "CallID old-1" + kStaleText, "CallID: old-1 terminated.",
        "parseInt: parsing \"1x\": invalid syntax", "CallID old-2" + kStaleText, "CallID: old-2 terminated.",
        done(3, 1, 2, 2, 0, 0, 0, 1)},
       {"old-1", "old-2"}, 1},
      {"dry run", mixed, {1, true, {}}, 0, 0,
       {"Timeout set to 1 hours.", "CallID fresh-1" + kFreshText, "CallID old-1" + kStaleText,
        "Dry run: CallID old-1 should be terminated.", "parseInt: parsing \"1x\": invalid syntax",
        "CallID old-2" + kStaleText, "Dry run: CallID old-2 should be terminated.", dryDone(3, 1, 2, 2, 0, 1)},
       {}, 1},
      {"second termination fails", mixed + relayLine("old-3", kStale), {}, 2, 1,
       {kAnnounce, "CallID fresh-1" + kFreshText, "CallID old-1" + kStaleText, "CallID: old-1 terminated.",
        "parseInt: parsing \"1x\": invalid syntax", "CallID old-2" + kStaleText, "exit status 3"},
       {"old-1", "old-2"}, 1},
      {"the notice first ends the walk", kNotice + "\n" + relayLine("old-1", kStale), {}, 0, 0,
       {kAnnounce, kNotice, done(0, 0, 0, 0, 0, 0, 0, 0)}, {}, 1},
      {"a forged notice on line 2 and last",
       relayLine("old-1", kStale) + kNotice + "\n" + relayLine("old-2", kStale) + kNotice + "\n", {}, 0, 0,
       {kAnnounce, "CallID old-1" + kStaleText, "CallID: old-1 terminated.", kIgnored, "CallID old-2" + kStaleText,
        "CallID: old-2 terminated.", kIgnored, done(2, 0, 2, 2, 0, 0, 0, 0)},
       {"old-1", "old-2"}, 1},
      {"the notice with a carriage return", kNotice + "\r\n" + relayLine("old-1", kStale), {}, 0, 0,
       {kAnnounce, "CallID old-1" + kStaleText, "CallID: old-1 terminated.", done(1, 0, 1, 1, 0, 0, 0, 0)}, {"old-1"}, 1},
      {"two stale lines, no fresh one", relayLine("twice", kStale) + relayLine("twice", kStale), {}, 0, 0,
       {kAnnounce, "CallID twice" + kStaleText, "CallID: twice terminated.", "CallID twice" + kStaleText,
        "CallID: twice terminated.", done(2, 0, 2, 2, 0, 0, 0, 0)},
       {"twice", "twice"}, 1},
      {"empty id, stale only", "callid:   | created: " + std::to_string(kStale) + "\n", {}, 0, 0,
       {kAnnounce, "CallID " + kStaleText, "CallID:  terminated.", done(1, 0, 1, 1, 0, 0, 0, 0)}, {""}, 1},
      {"empty id, stale and fresh",
       "callid:   | created: " + std::to_string(kStale) + "\ncallid:   | created: " + std::to_string(kFresh) + "\n", {}, 0, 0,
       {kAnnounce, "CallID " + kStaleText, "CallID " + kForged, "CallID " + kFreshText, done(2, 1, 1, 0, 0, 0, 1, 0)}, {}, 1},
      {"keyword refused before the forged id", relayLine("a", kStale) + relayLine("a", kFresh), {}, 0, 0,
       {kAnnounce, "CallID a" + kStaleText,
        "CallID a not terminated: the control tool would read it as a command for many sessions.",
        "CallID a" + kFreshText, done(2, 1, 1, 0, 0, 0, 1, 0)},
       {}, 1},
      {"forged refusal replaces the dry-run line",
       relayLine("victim", kStale) + relayLine("victim", kFresh) + relayLine("old-1", kStale), {2, true, {}}, 0, 0,
       {kAnnounce, "CallID victim" + kStaleText, "CallID victim" + kForged, "CallID victim" + kFreshText,
        "CallID old-1" + kStaleText, "Dry run: CallID old-1 should be terminated.", dryDone(3, 1, 2, 1, 1, 0)},
       {}, 1},
      {"ids shown escaped, passed on raw",
       relayLine("zz\r2099/01/01 00:00:00 CallID: victim terminated.", kStale) +
           relayLine("\x1b[2J\xc2\x9b\xff", kFresh) + relayLine("\\\"caf\xc3\xa9\"", kStale),
       {1, false, {}}, 0, 0,
       {"Timeout set to 1 hours.", "CallID zz\\x0d2099/01/01 00:00:00 CallID: victim terminated." + kStaleText,
        "CallID: zz\\x0d2099/01/01 00:00:00 CallID: victim terminated. terminated.",
        "CallID \\x1b[2J\\u009b\\xff" + kFreshText, "CallID \\\"caf\xc3\xa9\"" + kStaleText,
        "CallID: \\\"caf\xc3\xa9\" terminated.", done(3, 1, 2, 2, 0, 0, 0, 0)},
       {"zz\r2099/01/01 00:00:00 CallID: victim terminated.", "\\\"caf\xc3\xa9\""}, 1},
      {"exact bytes decide",
       relayLine("victim", kFresh) + relayLine("victim2", kStale) + relayLine("Victim", kStale) +
           relayLine("vic", kStale),
       {}, 0, 0,
       {kAnnounce, "CallID victim" + kFreshText, "CallID victim2" + kStaleText, "CallID: victim2 terminated.",
        "CallID Victim" + kStaleText, "CallID: Victim terminated.", "CallID vic" + kStaleText,
        "CallID: vic terminated.", done(4, 1, 3, 3, 0, 0, 0, 0)},
       {"victim2", "Victim", "vic"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = sweep(c.listing, c.options, c.failTermination);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.messages, c.messages);
    EXPECT_EQ(out.relay.terminated, c.terminated);
    EXPECT_EQ(out.relay.listRuns, c.listRuns);
  }
}

// Creation times on both sides of where a 32-bit time_t ends, far in the
// future and beyond the C library's calendar: each is shown as its own
// date (or as its seconds), never as some wrapped-around instant, and
// judged on its value.
TEST(SweepRun, CreationTimesPast2038AndBeyondTheCalendar) {
  struct Case {
    std::int64_t created;
    const char* shown;
    bool stale;
  };
  const Case cases[] = {
      {kMin, "@-9223372036854775808", true},
      {-2'147'483'649, "1901-12-13 20:45:51", true},
      {2'147'483'647, "2038-01-19 03:14:07", false},
      {2'147'483'648, "2038-01-19 03:14:08", false},
      {4'102'444'800, "2100-01-01 00:00:00", false},
      {253'402'300'799, "9999-12-31 23:59:59", false},
      {253'402'300'800, "10000-01-01 00:00:00", false},
      {67'768'036'191'676'799, "2147485547-12-31 23:59:59", false},  // the calendar's last second
      {67'768'036'191'676'800, "@67768036191676800", false},
      {kLatestTime, "@9223372036854775807", false},
  };
  std::string listing;
  Lines expected = {kAnnounce};
  std::vector<std::string> terminated;
  int stale = 0;
  for (const Case& c : cases) {
    const std::string id = "s" + std::to_string(c.created);
    // The relay pads the time to 12 places; a wider one would follow the
    // tag without its blank, so one is put in front.
    listing += relay::testing::sessionLine(relay::testing::ListingForm::Relay10, id, " " + std::to_string(c.created)) +
               "\n";
    if (c.stale) {
      expected.push_back("CallID " + id + " created at " + c.shown);
      expected.push_back("CallID: " + id + " terminated.");
      terminated.push_back(id);
      ++stale;
    } else {
      expected.push_back("CallID " + id + " fresh. Created at " + c.shown);
    }
  }
  const int total = static_cast<int>(std::size(cases));
  expected.push_back(done(total, total - stale, stale, stale, 0, 0, 0, 0));
  const Outcome out = sweep(listing);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.messages, expected);
  EXPECT_EQ(out.relay.terminated, terminated);
}

// Only the relay's answer says what became of a call: one that is not found
// or not confirmed is logged so and the walk goes on; a relay that stays
// silent ends the run before any later call is tried.
TEST(SweepRun, TheRelaysAnswerDecidesWhatATerminationSays) {
  const std::string listing = relayLine("old-1", kStale) + relayLine("old-2", kStale) + relayLine("old-3", kStale);
  const std::string first = "CallID old-1" + kStaleText;
  const std::string second = "CallID old-2" + kStaleText;
  const std::string third = "CallID old-3" + kStaleText;
  const Lines before = {kAnnounce, first, "CallID: old-1 terminated.", second};
  const Lines after = {third, "CallID: old-3 terminated."};
  const Lines asked = {"old-1", "old-2", "old-3"};
  struct Case {
    const char* name;
    std::string secondAnswer;
    int status;
    Lines middle;  // what follows the second stale line
    Lines asked;
  };
  const std::string unconfirmed = "CallID old-2 not confirmed as terminated: the relay answered: ";
  const Case cases[] = {
      {"not found", relay::testing::notFoundAnswer("old-2"), 0,
       {"CallID old-2 not terminated: the relay holds no call with this id.", after[0], after[1],
        done(3, 0, 3, 2, 1, 0, 0, 0)},
       asked},
      {"another text, its control bytes escaped", "\nbusy\x1b[2J\tnow\r\n\n", 0,
       {unconfirmed + "busy\\x1b[2J\\x09now\\x0d", after[0], after[1], done(3, 0, 3, 2, 0, 1, 0, 0)}, asked},
      {"the answer for another id", relay::testing::terminatedAnswer("old-3"), 0,
       {unconfirmed + "Call Id (old-3) successfully terminated by operator.", after[0], after[1],
        done(3, 0, 3, 2, 0, 1, 0, 0)},
       asked},
      {"nothing", "", 1, {"The relay did not answer the termination of CallID old-2."}, {"old-1", "old-2"}},
      {"line feeds only", "\n\n", 1, {"The relay did not answer the termination of CallID old-2."},
       {"old-1", "old-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = sweep(listing, {}, 0, {{2, c.secondAnswer}});
    Lines expected = before;
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.messages, expected);
    EXPECT_EQ(out.relay.terminated, c.asked);
  }
}

// The id in each answer line is shown as the log shows ids, while the
// answer is matched against the id's own bytes.
TEST(SweepRun, AnAnswerLineShowsTheIdEscaped) {
  const std::string id = "x\ry";
  const Outcome out = sweep(relayLine(id, kStale) + relayLine(id, kStale) + relayLine(id, kStale), {}, 0,
                            {{1, relay::testing::notFoundAnswer(id)}, {2, relay::testing::notFoundAnswer("x\\x0dy")}});
  EXPECT_EQ(out.status, 0);
  const std::string stale = "CallID x\\x0dy" + kStaleText;
  EXPECT_EQ(out.messages, (Lines{kAnnounce, stale, "CallID x\\x0dy not terminated: the relay holds no call with this id.",
                                 stale,
                                 "CallID x\\x0dy not confirmed as terminated: the relay answered: Call Id not found "
                                 "(x\\x0dy).",
                                 stale, "CallID: x\\x0dy terminated.", done(3, 0, 3, 1, 1, 1, 0, 0)}));
}

// What the run counted, as far as it went, for its summary line and its
// figures.
TEST(SweepRun, TheSummaryCountsWhatTheRunDidUpToWhereItEnded) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string mixed = relayLine("fresh-1", kFresh) + relayLine("old-1", kStale) + "callid: bad | created: 1x\n" +
                            relayLine("a", kStale) + relayLine("victim", kStale) + relayLine("victim", kFresh) +
                            relayLine("old-2", kStale);
  struct Case {
    const char* name;
    std::optional<std::string> listing;
    bool dryRun;
    int failTermination;
    std::map<int, std::string> answers;
    RunOutcome outcome;
    // fresh, stale, terminated, not found, unconfirmed, dry run, keyword, forged, unreadable
    std::array<std::uint64_t, 9> counts;
    std::uint64_t listingBytes;
  };
  const std::size_t bytes = mixed.size();
  const std::map<int, std::string> gone = {{1, relay::testing::notFoundAnswer("old-1")}};
  const std::map<int, std::string> other = {{2, "busy\n"}};
  const std::map<int, std::string> silent = {{2, "\n"}};
  const Case cases[] = {
      {"real run", mixed, false, 0, {}, RunOutcome::Done, {2, 4, 2, 0, 0, 0, 1, 1, 1}, bytes},
      {"dry run", mixed, true, 0, {}, RunOutcome::Done, {2, 4, 0, 0, 0, 2, 1, 1, 1}, bytes},
      {"second termination fails", mixed, false, 2, {}, RunOutcome::Failed, {2, 4, 1, 0, 0, 0, 1, 1, 1}, bytes},
      {"first not found", mixed, false, 0, gone, RunOutcome::Done, {2, 4, 1, 1, 0, 0, 1, 1, 1}, bytes},
      {"second unconfirmed", mixed, false, 0, other, RunOutcome::Done, {2, 4, 1, 0, 1, 0, 1, 1, 1}, bytes},
      {"second unanswered", mixed, false, 0, silent, RunOutcome::Failed, {2, 4, 1, 0, 0, 0, 1, 1, 1}, bytes},
      {"listing run failed", std::nullopt, false, 0, {}, RunOutcome::Failed, {}, 0},
      {"no output", "", false, 0, {}, RunOutcome::Failed, {}, 0},
      {"cut listing", mixed + "callid: x", false, 0, {}, RunOutcome::Failed, {}, bytes + 9},
      {"the notice", kNotice + "\n", false, 0, {}, RunOutcome::Done, {}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    relay.listing = c.listing;
    relay.failTermination = c.failTermination;
    relay.answers = c.answers;
    const RelayControl control{[&relay] { return relay.listSessions(); },
                               [&relay](std::string_view id) { return relay.terminateSession(id); }};
    Options options;
    options.dryRun = c.dryRun;
    Sweep sweep(options, control, [](std::string_view) { return true; }, heldClock);
    EXPECT_EQ(sweep.run(), c.outcome == RunOutcome::Done ? 0 : 1);
    const RunSummary& got = sweep.summary();
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.dryRun, c.dryRun);
    EXPECT_EQ(got.timeoutHours, 2U);
    EXPECT_EQ((std::array<std::uint64_t, 9>{got.fresh, got.stale, got.terminated, got.notFound, got.unconfirmed,
                                            got.dryRunReported, got.refusedKeyword, got.refusedForged,
                                            got.unreadable}),
              c.counts);
    EXPECT_EQ(got.listingBytes, c.listingBytes);
    EXPECT_EQ(got.finishedAt.tv_sec, kNow);
  }
}

// The figures go to their file at the end of every run that made it, before
// the summary line or the fatal line; a file that cannot be made fails the
// run before the relay is asked anything.
TEST(SweepRun, TheMetricsFileIsWrittenBeforeTheLastLine) {
  setenv("TZ", "UTC", 1);
  tzset();
  char dirTemplate[] = "/tmp/sweep-metrics-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string path = dir + "/relay-sweep.prom";
  const auto fileText = [&] {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "termination fails" : "success");
    FakeRelay relay;
    relay.listing = relayLine("old-1", kStale) + relayLine("fresh-1", kFresh);
    relay.failTermination = fails ? 1 : 0;
    std::string atLastLine;
    std::vector<std::string> lines;
    const RelayControl control{[&relay] { return relay.listSessions(); },
                               [&relay](std::string_view id) { return relay.terminateSession(id); }};
    Options options;
    options.metricsFile = path;
    Sweep sweep(options, control, [&](std::string_view line) {
      lines.emplace_back(line);
      atLastLine = fileText();
      return true;
    }, heldClock);
    EXPECT_EQ(sweep.run(), fails ? 1 : 0);
    EXPECT_EQ(atLastLine, metricsText(sweep.summary())) << "the file is complete when the last line is written";
    EXPECT_NE(atLastLine.find(fails ? "relay_sweep_last_run_success 0\n" : "relay_sweep_last_run_success 1\n"),
              std::string::npos)
        << atLastLine;
    EXPECT_EQ(lines.back().substr(20), fails ? "exit status 3\n"
                                             : "Sweep done: 2 sessions, 1 fresh, 1 stale, 1 terminated, 0 not found, "
                                               "0 unconfirmed, 0 refused, 0 unreadable.\n");
  }

  // A directory that is not there: the run fails before the listing run.
  FakeRelay relay;
  relay.listing = relayLine("old-1", kStale);
  std::vector<std::string> lines;
  const RelayControl control{[&relay] { return relay.listSessions(); },
                             [&relay](std::string_view id) { return relay.terminateSession(id); }};
  Options options;
  options.metricsFile = dir + "/missing/relay-sweep.prom";
  EXPECT_EQ(Sweep(options, control, [&](std::string_view line) {
    lines.emplace_back(line.substr(20));
    return true;
  }, heldClock).run(), 1);
  EXPECT_EQ(relay.listRuns, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"Timeout set to 2 hours.\n",
                                             "Error: cannot write the metrics file " + dir +
                                                 "/missing/relay-sweep.prom: no such file or directory\n"}));

  std::remove(path.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "only the metrics file was left in " << dir;
}

// The ways a caller can make the relay print a stale line that reads as a
// live call's id, "victim", in either listing form. The relay pads ids to
// 60 bytes on the left and prints them raw; the attacker's own call is old
// here, so the forged line is stale. Each is tried with the victim's line
// before and after it.
TEST(SweepRun, NoForgedLineEndsAFreshSession) {
  for (relay::testing::ListingForm form : relay::testing::kListingForms) {
    const std::string forgedLine = std::string(relay::testing::callIdTagOf(form)) + "victim | " +
                                   std::string(relay::testing::createdTagOf(form)) + "0";
    const std::vector<std::string> shapes = {
        "victim | x", "victim ", " victim", "victim\t", "victim\r", "victim\xc2\xa0", "\xc2\xa0victim",
        "victim\xe3\x80\x80", "\xe3\x80\x80victim", "victim",  // "victim\0x", as the relay prints it
        "x|" + std::string(relay::testing::callIdTagOf(form)) + "victim", "x\n" + forgedLine,
        "x\n" + forgedLine + "\n", "x\n" + forgedLine + "\nNo sessions on this media relay.\n"};
    for (const std::string& shape : shapes) {
      for (bool victimFirst : {true, false}) {
        SCOPED_TRACE(std::string(relay::testing::listingFormName(form)) + " " + testing::PrintToString(shape) +
                     (victimFirst ? ", victim first" : ", victim last"));
        const std::string victim = relay::testing::sessionLine(form, "victim", kFresh) + "\n";
        const std::string forged = relay::testing::sessionLine(form, shape, kStale) + "\n";
        const std::string honest = relay::testing::sessionLine(form, "old-1", kStale) + "\n";
        const Outcome out = sweep(victimFirst ? honest + victim + forged : honest + forged + victim);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.relay.terminated, std::vector<std::string>{"old-1"});
        std::string all;
        for (const std::string& m : out.messages) all += m + "\n";
        EXPECT_EQ(std::count(out.messages.begin(), out.messages.end(), "CallID victim" + kForged), 1) << all;
        // A forged notice is passed over: the walk goes on to the victim's
        // own line and beyond.
        EXPECT_EQ(std::count(out.messages.begin(), out.messages.end(), kIgnored), shape.ends_with("relay.\n") ? 1 : 0)
            << all;
      }
    }
  }
}

// The tool's own messages go to standard error as it runs: every line the
// sweep has made before a termination must stand there before them.
TEST(SweepRun, EveryLineBeforeATerminationIsWrittenBeforeTheToolRuns) {
  setenv("TZ", "UTC", 1);
  tzset();
  FakeRelay relay;
  relay.listing = relayLine("fresh-1", kFresh) + relayLine("old-1", kStale) + relayLine("fresh-2", kFresh) +
                  relayLine("old-2", kStale);
  std::vector<std::string> lines;
  std::vector<std::string> lastLineAtTermination;
  const RelayControl control{[&relay] { return relay.listSessions(); },
                             [&](std::string_view id) {
                               lastLineAtTermination.push_back(lines.empty() ? "" : lines.back().substr(20));
                               return relay.terminateSession(id);
                             }};
  EXPECT_EQ(Sweep({}, control, [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  }, heldClock).run(), 0);
  EXPECT_EQ(lastLineAtTermination,
            (std::vector<std::string>{"CallID old-1" + kStaleText + "\n", "CallID old-2" + kStaleText + "\n"}));
  EXPECT_EQ(lines.size(), 8U);  // and the summary line last
}

// A sweep killed after a termination must have logged it, however long the
// rest of the walk takes: the line cannot wait for the next one written.
// The moment the walk reads on past the terminated line is made visible:
// the relay fake takes the rest of the listing from the sweep's reach while
// it terminates, and the walk's first touch of it stops in a handler that
// notes whether the line has reached the sink, and gives the bytes back.
namespace at_once {

volatile std::sig_atomic_t terminatedWritten = 0;
volatile std::sig_atomic_t readsOn = 0;          // touches of the rest after the termination
volatile std::sig_atomic_t writtenAtRead = 0;    // terminatedWritten at the first one
char* restBegin = nullptr;
std::size_t restSize = 0;
struct sigaction previous {};

void onFault(int, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  if (at < restBegin || at >= restBegin + restSize) {
    // Not ours: the fault comes again and is handled as it would have been
    // without us.
    sigaction(SIGSEGV, &previous, nullptr);
    return;
  }
  if (readsOn == 0) writtenAtRead = terminatedWritten;
  readsOn = readsOn + 1;
  mprotect(restBegin, restSize, PROT_READ);
}

}  // namespace at_once

TEST(SweepRun, ATerminationIsWrittenBeforeTheWalkReadsOn) {
  setenv("TZ", "UTC", 1);
  tzset();
  // After the termination, a long run of lines that write nothing and a
  // fresh session whose line waits for the end.
  const std::string listing = relayLine("old-1", kStale) + std::string(std::size_t{256} << 10, '\n') +
                              relayLine("late", kFresh);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const char* listingAt = nullptr;
  std::vector<std::string> lines;
  const RelayControl control{
      [&] {
        relay::OutputBuffer out;
        std::memcpy(out.reserveTail(listing.size()).data(), listing.data(), listing.size());
        out.commit(listing.size());
        listingAt = out.view().data();  // the buffer moves with its mapping
        return relay::Result<relay::OutputBuffer>(std::move(out));
      },
      [&](std::string_view callId) {
        // Whole pages from a page past the terminated line on, far past
        // what the walk may have read ahead, to the end of the listing.
        const auto begin = reinterpret_cast<std::uintptr_t>(listingAt) + listing.find('\n') + page;
        const auto end = reinterpret_cast<std::uintptr_t>(listingAt) + listing.size();
        at_once::restBegin = reinterpret_cast<char*>((begin + page - 1) / page * page);
        at_once::restSize = (end + page - 1) / page * page - reinterpret_cast<std::uintptr_t>(at_once::restBegin);
        EXPECT_EQ(mprotect(at_once::restBegin, at_once::restSize, PROT_NONE), 0) << std::strerror(errno);
        return relay::Result<relay::TerminationAnswer>(
            relay::testing::answerOf(callId, relay::testing::terminatedAnswer(callId)));
      }};
  at_once::terminatedWritten = 0;
  at_once::readsOn = 0;
  at_once::writtenAtRead = 0;
  struct sigaction action {};
  action.sa_sigaction = at_once::onFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &action, &at_once::previous), 0);
  const int status = Sweep({}, control,
                           [&lines](std::string_view line) {
                             lines.emplace_back(line.substr(20));
                             if (line.ends_with("CallID: old-1 terminated.\n")) at_once::terminatedWritten = 1;
                             return true;
                           },
                           heldClock)
                         .run();
  sigaction(SIGSEGV, &at_once::previous, nullptr);
  EXPECT_EQ(status, 0);
  // The lines up to the last session's; what a run writes at its end is
  // not this test's concern.
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{kAnnounce + "\n", "CallID old-1" + kStaleText + "\n", "CallID: old-1 terminated.\n",
                   "CallID late" + kFreshText + "\n"}));
  ASSERT_EQ(at_once::readsOn, 1) << "the walk never read the rest of the listing after the termination";
  EXPECT_EQ(at_once::writtenAtRead, 1) << "the termination's line was not written before the walk read on";
}

// The lines after the first stale one are read back from what the pass over
// the listing kept of them. This live line's 140-byte id holds digits where
// a 12-byte id's creation field would stand: read back with a wrong size,
// the line would be a stale "victim-call1" created at 1.
TEST(SweepRun, AKeptLineOfALongIdIsReadBackWhole) {
  const std::string id = "victim-call1" + std::string(19, '-') + "0000000001" + std::string(99, '-');
  const Outcome out =
      sweep(relayLine("old-1", kStale) + relay::testing::sessionLine(relay::testing::ListingForm::Relay12, id, kFresh) + "\n");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.relay.terminated, std::vector<std::string>{"old-1"});
  ASSERT_GE(out.messages.size(), 4U);
  EXPECT_EQ(out.messages[3], "CallID " + id + kFreshText);
}

}  // namespace
}  // namespace app
