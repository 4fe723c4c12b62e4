// The relay-sweep binary against Debian's media relays: each test starts a
// private rtpengine, offers sessions over the ng protocol as a SIP proxy
// would, runs the sweep with the real rtpengine-ctl on its PATH, and then
// asks the relay itself (over ng, not through the listing the sweep reads)
// which calls it still holds. Every case runs against each relay of the
// table below, Debian 12's, Debian 13's and unstable's; 10.5 prints its
// listing in one form, 12.5 and 26.0 in another.
//
// Old sessions are made by starting the relay with its clock three hours
// back and offering them, then moving its clock to the real time and
// offering the new ones; the sweep runs on the real clock.
//
// What no real relay does on demand, stop answering inside a line of its
// listing or after it, is shown with each relay's real rtpengine-ctl
// against a stand-in for the relay's command-line port
// (tests/relay/cli_stand_in.h).

#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "relay/listing.h"
#include "tests/support/session_line_builder.h"
#include "tests/process_harness.h"
#include "tests/relay/cli_stand_in.h"
#include "tests/relay/private_relay.h"

namespace relay_test {
namespace {

using Lines = std::vector<std::string>;
using CreationTimes = std::map<std::string, std::int64_t>;

constexpr std::int64_t kOldAge = 3 * 3600;
constexpr const char* kOldClock = "-3h";
constexpr const char* kRefusalTail = " not terminated: the control tool would read it as a command for many sessions.";
constexpr const char* kForgedTail = " not terminated: the listing also shows a fresh session with this call id.";
constexpr const char* kNotFoundTail = " not terminated: the relay holds no call with this id.";
constexpr const char* kUnconfirmedMark = " not confirmed as terminated: the relay answered: ";
constexpr const char* kNoListing = "The control tool printed no listing: the relay did not answer.";
constexpr const char* kListingFatal = "Error: rtpengine-ctl command not found";
constexpr const char* kNotice = "No sessions on this media relay.";
constexpr const char* kForgedNoticeIgnored =
    "Ignored a forged end-of-list notice: the relay prints it only when it holds no session.";
constexpr const char* kCutListing = "The control tool's listing ends inside a line: the relay stopped answering.";

// How a relay prints a session line: "callid: ID | ... | created: N | ..."
// as 10.5 does, "ID: ID | ... | creat: N | ..." as 12.5 and 26.0 do.
using relay::testing::ListingForm;

struct RelayUnderTest {
  Release release;
  const char* name;
  ListingForm form;
};

const RelayUnderTest kRelays[] = {
    {Release::Debian12, "Debian12_10_5", ListingForm::Relay10},
    {Release::Debian13, "Debian13_12_5", ListingForm::Relay12},
    {Release::Unstable, "Unstable_26_0", ListingForm::Relay12},
};

void PrintTo(const RelayUnderTest& relay, std::ostream* out) { *out << relay.name; }

using test::ErrorLine;

struct SweepRun {
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
  std::vector<ErrorLine> lines;

  Lines messages() const {
    Lines out;
    for (const ErrorLine& line : lines) {
      if (line.logged) out.push_back(line.text);
    }
    return out;
  }
  Lines foreignLines() const {
    Lines out;
    for (const ErrorLine& line : lines) {
      if (!line.logged) out.push_back(line.text);
    }
    return out;
  }
};

using test::cutStandardError;

// The creation text as the sweep shows it with TZ=UTC.
std::string creationText(std::int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  tm fields{};
  gmtime_r(&t, &fields);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

Lines freshLines(const std::string& id, const CreationTimes& created) {
  return {"CallID " + id + " fresh. Created at " + creationText(created.at(id))};
}
Lines staleLine(const std::string& id, const CreationTimes& created) {
  return {"CallID " + id + " created at " + creationText(created.at(id))};
}
Lines dryRunLines(const std::string& id, const CreationTimes& created) {
  Lines out = staleLine(id, created);
  out.push_back("Dry run: CallID " + id + " should be terminated.");
  return out;
}
Lines terminatedLines(const std::string& id, const CreationTimes& created) {
  Lines out = staleLine(id, created);
  out.push_back("CallID: " + id + " terminated.");
  return out;
}
Lines refusedLines(const std::string& id, const CreationTimes& created) {
  Lines out = staleLine(id, created);
  out.push_back("CallID " + id + kRefusalTail);
  return out;
}
// A stale session whose termination the relay answered with "Call Id not
// found (ID)."; `shown` is the id as the listing shows it, `id` as offered.
Lines notFoundLines(const std::string& shown, const std::string& id, const CreationTimes& created) {
  Lines out = {"CallID " + shown + " created at " + creationText(created.at(id))};
  out.push_back("CallID " + shown + kNotFoundTail);
  return out;
}

// The relay lists its sessions in an order of its own, so the per-session
// messages are matched as blocks: every block must appear whole and in one
// piece, each exactly once, and nothing else may appear.
testing::AssertionResult consistsOfBlocks(const Lines& messages, const std::vector<Lines>& blocks) {
  std::map<std::string, const Lines*> byFirstLine;
  for (const Lines& block : blocks) byFirstLine[block.front()] = &block;
  std::size_t at = 0;
  while (at < messages.size()) {
    auto found = byFirstLine.find(messages[at]);
    if (found == byFirstLine.end()) {
      return testing::AssertionFailure() << "unexpected message " << at << ": \"" << messages[at] << "\"";
    }
    const Lines& block = *found->second;
    for (std::size_t i = 1; i < block.size(); ++i) {
      if (at + i >= messages.size() || messages[at + i] != block[i]) {
        return testing::AssertionFailure() << "after \"" << block.front() << "\" expected \"" << block[i] << "\", got \""
                                           << (at + i < messages.size() ? messages[at + i] : "(end)") << "\"";
      }
    }
    at += block.size();
    byFirstLine.erase(found);
  }
  if (!byFirstLine.empty()) {
    return testing::AssertionFailure() << byFirstLine.size() << " session(s) never reported, such as \""
                                       << byFirstLine.begin()->first << "\"";
  }
  return testing::AssertionSuccess();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The line a successful run ends with, counted from the per-session blocks
// the run is expected to log: what the operator reads must agree with what
// was done to the relay's sessions.
std::string summaryOf(const std::vector<Lines>& blocks, bool dryRun) {
  int fresh = 0;
  int stale = 0;
  int ended = 0;
  int notFound = 0;
  int unconfirmed = 0;
  int refused = 0;
  for (const Lines& block : blocks) {
    if (block.front().rfind("CallID ", 0) != 0) continue;
    if (block.front().find(" fresh. Created at ") != std::string::npos) {
      ++fresh;
      continue;
    }
    ++stale;
    if (endsWith(block.back(), kRefusalTail) || endsWith(block.back(), kForgedTail)) {
      ++refused;
    } else if (endsWith(block.back(), kNotFoundTail)) {
      ++notFound;
    } else if (block.back().find(kUnconfirmedMark) != std::string::npos) {
      ++unconfirmed;
    } else {
      ++ended;
    }
  }
  std::string counts = std::to_string(fresh + stale) + " sessions, " + std::to_string(fresh) + " fresh, " +
                       std::to_string(stale) + " stale, " + std::to_string(ended);
  if (dryRun) return "Dry run done: " + counts + " to terminate, " + std::to_string(refused) + " refused, 0 unreadable.";
  return "Sweep done: " + counts + " terminated, " + std::to_string(notFound) + " not found, " +
         std::to_string(unconfirmed) + " unconfirmed, " + std::to_string(refused) + " refused, 0 unreadable.";
}

// A run that walked the whole listing: status 0, nothing on standard output
// (the tool's answers to terminations are read, never passed on), nothing
// on standard error but log lines, the announcement of `hours` first, then
// exactly `blocks`, then the summary that counts them.
void expectCompleteRun(const SweepRun& run, int hours, const std::vector<Lines>& blocks, bool dryRun = false) {
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.foreignLines(), Lines{});
  Lines messages = run.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), "Timeout set to " + std::to_string(hours) + " hours.");
  EXPECT_EQ(messages.back(), summaryOf(blocks, dryRun));
  EXPECT_TRUE(consistsOfBlocks(Lines(messages.begin() + 1, messages.end() - 1), blocks));
}

// Each series of a metrics file ("name{labels} value" lines) checked
// against its expected value; the rest of the file is not looked at.
void expectSeries(const std::string& metricsText, const std::map<std::string, std::string>& expected) {
  std::map<std::string, std::string> series;
  for (std::size_t at = 0; at < metricsText.size();) {
    std::size_t end = std::min(metricsText.find('\n', at), metricsText.size());
    std::string line = metricsText.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    std::size_t blank = line.rfind(' ');
    if (blank != std::string::npos) series[line.substr(0, blank)] = line.substr(blank + 1);
  }
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(series[name], value) << name << " in the metrics file:\n" << metricsText;
  }
}

Lines sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

Lines joined(const Lines& a, const Lines& b) {
  Lines out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Runs the sweep with `toolDirectory` first on its PATH.
SweepRun runSweep(const std::string& toolDirectory, const Lines& args) {
  Lines argv = {"relay-sweep"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProcessResult result = test::runProgram(
      RELAY_SWEEP_BINARY, argv, test::environmentWith({"PATH=" + toolDirectory + ":/usr/bin:/bin", "TZ=UTC"}));
  return {result.exitStatus, result.standardOutput, result.standardError, cutStandardError(result.standardError)};
}

class RealRelay : public testing::TestWithParam<RelayUnderTest> {
 protected:
  // The relays of other releases run chrooted in their root, in a mount
  // namespace of their own, which takes root; without it the test skips,
  // saying so, and a run as root fails on any skip (scripts/test).
  void SetUp() override {
    if (GetParam().release != Release::Debian12 && ::geteuid() != 0) {
      GTEST_SKIP() << "the " << GetParam().name << " relay runs chrooted in its root, in a mount namespace of its "
                   << "own, which needs root";
    }
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- relay log ---\n" << relay.log() << "--- end of relay log ---\n";
  }

  // Offers each call and records its creation time as the relay keeps it.
  // A call must be stamped `age` seconds back; one that a relay thread
  // stamped with the clock it read before the last setClock is deleted
  // and offered again.
  testing::AssertionResult offer(const Lines& ids, std::int64_t age, CreationTimes* created) {
    constexpr int kAttempts = 20;
    for (const std::string& id : ids) {
      for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        std::int64_t before = static_cast<std::int64_t>(time(nullptr));
        testing::AssertionResult offered = relay.ng().offer(id);
        if (!offered) return offered;
        std::int64_t stamp = 0;
        testing::AssertionResult queried = relay.ng().createdAt(id, &stamp);
        if (!queried) return queried;
        std::int64_t after = static_cast<std::int64_t>(time(nullptr));
        if (stamp >= before - age - 2 && stamp <= after - age + 2) {
          (*created)[id] = stamp;
          break;
        }
        if (attempt == kAttempts) {
          return testing::AssertionFailure() << "the relay stamped \"" << id << "\" " << after - stamp
                                             << " s in the past, not " << age << " s, " << kAttempts
                                             << " times: is libfaketime at work?";
        }
        testing::AssertionResult deleted = relay.ng().deleteCall(id);
        if (!deleted) return deleted;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return testing::AssertionSuccess();
  }

  // The old calls offered on the relay's clock as it stands (set back by
  // the test), then the clock moved to the real time and the fresh ones
  // offered.
  testing::AssertionResult offerOldThenFresh(const Lines& oldIds, const Lines& freshIds, CreationTimes* created) {
    testing::AssertionResult done = offer(oldIds, kOldAge, created);
    if (done) done = relay.setClock("+0");
    if (done) done = offer(freshIds, 0, created);
    return done;
  }

  SweepRun sweep(const Lines& args) { return runSweep(relay.toolDirectory(), args); }

  // Runs the wrapper itself, as an operator would run rtpengine-ctl.
  test::ProcessResult controlTool(const Lines& args) {
    Lines argv = {"rtpengine-ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProgram(relay.toolDirectory() + "/rtpengine-ctl", argv, test::environmentWith({}));
  }

  Lines callsOnRelay() {
    Lines calls;
    EXPECT_TRUE(relay.ng().listCalls(&calls));
    return sorted(calls);
  }

  PrivateRelay relay{GetParam().release};
};

TEST_P(RealRelay, DryRunJudgesEverySessionAndEndsNone) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines oldIds = {"old-1", "old-2", "old-3"};
  const Lines newIds = {"new-1", "new-2", "new-3"};
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(oldIds, newIds, &created));

  struct Case {
    Lines args;
    int hours;
    bool oldAreStale;
  };
  for (const Case& c : {Case{{"-d"}, 2, true}, Case{{"-d", "-t", "1"}, 1, true}, Case{{"-t", "4", "-d"}, 4, false}}) {
    SweepRun run = sweep(c.args);
    SCOPED_TRACE("timeout " + std::to_string(c.hours) + " h; standard error:\n" + run.standardError);
    std::vector<Lines> blocks;
    for (const std::string& id : oldIds) blocks.push_back(c.oldAreStale ? dryRunLines(id, created) : freshLines(id, created));
    for (const std::string& id : newIds) blocks.push_back(freshLines(id, created));
    expectCompleteRun(run, c.hours, blocks, true);
  }
  EXPECT_EQ(callsOnRelay(), sorted(joined(oldIds, newIds)));
}

TEST_P(RealRelay, RealRunTerminatesTheOldSessionsAndOnlyThem) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines oldIds = {"old-1", "old-2", "old-3"};
  const Lines newIds = {"new-1", "new-2", "new-3"};
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(oldIds, newIds, &created));

  SweepRun run = sweep({});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks;
  for (const std::string& id : oldIds) blocks.push_back(terminatedLines(id, created));
  for (const std::string& id : newIds) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks);
  EXPECT_EQ(callsOnRelay(), sorted(newIds));
}

TEST_P(RealRelay, HostileCallIdsAreTerminatedAsThemselves) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines hostile = {"inner  blanks here", "say \"hi\"", "$HOME", "`id`", "$(id)", "a;b && c",
                         "back\\slash", "'single'", "-x", "--help", "-port 1"};
  // Fresh sessions named after the pieces that a shell, a split at blanks or
  // a lost quote would make of the hostile ids.
  const Lines decoys = {"inner", "blanks", "say", "hi", "say hi", "x", "help", "id", "b", "c", "1"};
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(hostile, decoys, &created));

  SweepRun run = sweep({});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks;
  for (const std::string& id : hostile) blocks.push_back(terminatedLines(id, created));
  for (const std::string& id : decoys) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks);
  EXPECT_EQ(callsOnRelay(), sorted(decoys));
}

TEST_P(RealRelay, KeywordPrefixCallIdsAreRefusedAndFreshSessionsSurvive) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines prefixes = {"a", "al", "own", "f"};
  // Not a prefix of any keyword: the relay takes it for a call id.
  const Lines plainOld = {"alpha"};
  const Lines fresh = {"keep-1", "keep-2", "all-but-fresh"};
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(joined(prefixes, plainOld), fresh, &created));

  SweepRun run = sweep({});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks;
  for (const std::string& id : prefixes) blocks.push_back(refusedLines(id, created));
  for (const std::string& id : plainOld) blocks.push_back(terminatedLines(id, created));
  for (const std::string& id : fresh) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks);
  EXPECT_EQ(callsOnRelay(), sorted(joined(prefixes, fresh)));

  // Why: the relay reads "terminate a" as "terminate all", so what the sweep
  // refused would have ended every session, the fresh ones with it.
  test::ProcessResult result = controlTool({"terminate", "a"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardOutput.find("All calls terminated"), std::string::npos) << result.standardOutput;
  EXPECT_EQ(callsOnRelay(), Lines{});
}

// A call whose id has white space at an end cannot be named to the relay:
// rtpengine-ctl trims the end of the command it sends, and the listing pads
// ids on the left, so the sweep never sees a leading blank and trims the
// id it reads. The relay answers "not found" and keeps the call; the run
// says so of each, and counts as terminated only the call the relay ended.
TEST_P(RealRelay, CallsWithWhiteSpaceAtAnEndOfTheirIdAreNotFoundAndStay) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  // Each id as offered, and as the listing shows it.
  const std::vector<std::pair<std::string, std::string>> unnameable = {
      {"trail ", "trail"}, {" lead", "lead"}, {"cr\r", "cr"}};
  const std::string plain = "plain";
  Lines oldIds = {plain};
  for (const auto& [id, shown] : unnameable) oldIds.push_back(id);
  CreationTimes created;
  ASSERT_TRUE(offer(oldIds, kOldAge, &created));

  test::TempDir scratch;
  SweepRun run = sweep({"-t", "1", "-metrics-file", scratch.file("sweep.prom")});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks = {terminatedLines(plain, created)};
  for (const auto& [id, shown] : unnameable) blocks.push_back(notFoundLines(shown, id, created));
  expectCompleteRun(run, 1, blocks);
  EXPECT_EQ(run.messages().back(),
            "Sweep done: 4 sessions, 0 fresh, 4 stale, 1 terminated, 3 not found, 0 unconfirmed, 0 refused, "
            "0 unreadable.");
  expectSeries(scratch.readFile("sweep.prom"), {{"relay_sweep_last_run_success", "1"},
                                                {"relay_sweep_stale_sessions{outcome=\"terminated\"}", "1"},
                                                {"relay_sweep_stale_sessions{outcome=\"not_found\"}", "3"},
                                                {"relay_sweep_stale_sessions{outcome=\"unconfirmed\"}", "0"}});
  Lines kept;
  for (const auto& [id, shown] : unnameable) kept.push_back(id);
  EXPECT_EQ(callsOnRelay(), sorted(kept));

  // Why: the relay's own answer to the id the sweep can send, byte for byte
  // as the real tool prints it, on a relay that still holds the call.
  for (const auto& [id, shown] : unnameable) {
    test::ProcessResult answer = controlTool({"terminate", shown});
    EXPECT_EQ(answer.exitStatus, 0) << answer.standardError;
    EXPECT_EQ(answer.standardOutput, "\nCall Id not found (" + shown + ").\n\n");
  }
  EXPECT_EQ(callsOnRelay(), sorted(kept));
}

// A call that ends between the listing and its termination, here by a
// second rtpengine-ctl run that terminates it just before the sweep's own:
// the relay answers "not found", and the run says so and goes on to the
// next call.
TEST_P(RealRelay, ACallEndedByAnotherHandJustBeforeItsTerminationIsNotFound) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines oldIds = {"old-1", "old-2"};
  const Lines newIds = {"new-1"};
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(oldIds, newIds, &created));

  // The control tool the sweep runs: for the first termination it is asked
  // for, whichever call comes first in the relay's order, it first ends
  // that call itself with the real tool, and keeps the id and the answer.
  std::string realTool;
  ASSERT_TRUE(locateControlTool(GetParam().release, &realTool));
  test::TempDir dir;
  const std::string direct = dir.writeExecutable("direct-ctl", controlToolWrapper(realTool, relay.cliPort()));
  dir.writeExecutable("bin/rtpengine-ctl",
                      "#!/bin/sh\n"
                      "if [ \"$1\" = terminate ] && mkdir '" + dir.file("first") + "' 2>/dev/null; then\n"
                      "  printf '%s' \"$2\" > '" + dir.file("first/id") + "'\n"
                      "  '" + direct + "' terminate \"$2\" > '" + dir.file("first/answer") + "'\n"
                      "fi\n"
                      "exec '" + direct + "' \"$@\"\n");

  SweepRun run = runSweep(dir.file("bin"), {});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  const std::string first = dir.readFile("first/id");
  ASSERT_EQ(std::count(oldIds.begin(), oldIds.end(), first), 1) << "first termination: \"" << first << "\"";
  const std::string next = first == oldIds[0] ? oldIds[1] : oldIds[0];
  // Why: the other hand did end the call, as the relay itself said.
  EXPECT_EQ(dir.readFile("first/answer"), "\nCall Id (" + first + ") successfully terminated by operator.\n\n");

  expectCompleteRun(run, 2, {notFoundLines(first, first, created), terminatedLines(next, created),
                             freshLines(newIds[0], created)});
  Lines messages = run.messages();
  auto at = [&messages](const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) - messages.begin();
  };
  EXPECT_LT(at("CallID " + first + kNotFoundTail), at("CallID: " + next + " terminated."));
  EXPECT_EQ(callsOnRelay(), sorted(newIds));
}

TEST_P(RealRelay, AnEmptyRelayEndsWithItsNotice) {
  ASSERT_TRUE(relay.start());
  SweepRun run = sweep({});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.foreignLines(), Lines{}) << run.standardError;
  EXPECT_EQ(run.messages(), (Lines{"Timeout set to 2 hours.", kNotice, summaryOf({}, false)})) << run.standardError;
}

TEST_P(RealRelay, AStoppedRelayShowsTheToolsOwnMessageThenTheFatalLine) {
  ASSERT_TRUE(relay.start());
  ASSERT_TRUE(relay.stop());
  // What the real tool says by itself when nothing listens on its port.
  test::ProcessResult direct = controlTool({"list sessions all"});
  ASSERT_NE(direct.exitStatus, 0);
  ASSERT_NE(direct.standardError.find("Cannot connect to"), std::string::npos) << direct.standardError;

  SweepRun run = sweep({});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  std::vector<ErrorLine> expected = {{true, "Timeout set to 2 hours."}};
  for (const ErrorLine& line : cutStandardError(direct.standardError)) expected.push_back({false, line.text});
  expected.push_back({true, "Error: rtpengine-ctl command not found"});
  EXPECT_EQ(run.lines, expected) << run.standardError;
}

// A relay that accepts the control tool's connection but never answers:
// the tool gives up after its own wait and exits 0 without a byte. The run
// must fail rather than report an empty sweep as success.
TEST_P(RealRelay, AStalledRelayEndsTheRunWithStatusOneAndTerminatesNothing) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines oldIds = {"old-1", "old-2"};
  const Lines newIds = {"new-1"};
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(oldIds, newIds, &created));

  ASSERT_TRUE(relay.stall());
  SweepRun run = sweep({});
  ASSERT_TRUE(relay.resume());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.lines, (std::vector<ErrorLine>{
                           {true, "Timeout set to 2 hours."}, {true, kNoListing}, {true, kListingFatal}}))
      << run.standardError;
  EXPECT_EQ(callsOnRelay(), sorted(joined(oldIds, newIds)));
}

// A caller that picks its own call id can make the relay print a line
// that reads as a stale session of another, fresh call. Each shape gets
// its own round on one relay: stale honest sessions and the attacker's
// call hours old, then the victim and another fresh call, then a real run.
struct AttackShape {
  const char* name;
  std::string attackerId;
  // The listing form on which the attacker's line reads as a stale line
  // of the victim; none: both.
  std::optional<ListingForm> onlyOn = std::nullopt;
};

TEST_P(RealRelay, ForgedLinesNeverEndAFreshVictim) {
  const std::string victim = "victim";
  const std::vector<AttackShape> shapes = {
      {"cut at the bar", "victim | x"},
      {"trailing blank", "victim "},
      {"leading blank", " victim"},
      {"trailing tab", "victim\t"},
      {"trailing carriage return", "victim\r"},
      {"leading no-break space", "\xc2\xa0victim"},
      {"trailing no-break space", "victim\xc2\xa0"},
      {"leading ideographic space", "\xe3\x80\x80victim"},
      {"trailing ideographic space", "victim\xe3\x80\x80"},
      {"cut at a zero byte", std::string("victim\0x", 8)},
      {"a second callid tag", "x|callid: victim", ListingForm::Relay10},
      {"a second ID tag", "x|ID: victim", ListingForm::Relay12},
      {"a forged line of the callid form", "x\ncallid: victim | created: 0"},
      {"a forged line of the ID form", "x\nID: victim | creat: 0"},
      {"a forged line and a forged notice", "x\ncallid: victim | created: 0\nNo sessions on this media relay.\n"},
  };
  const Lines honestStale = {"stale-1", "stale-2"};
  const Lines fresh = {victim, "fresh-1"};
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  for (const AttackShape& shape : shapes) {
    SCOPED_TRACE(std::string("attack: ") + shape.name);
    CreationTimes created;
    ASSERT_TRUE(relay.setClock(kOldClock));
    ASSERT_TRUE(offerOldThenFresh(joined(honestStale, {shape.attackerId}), fresh, &created));

    SweepRun run = sweep({});
    SCOPED_TRACE("standard error:\n" + run.standardError);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.foreignLines(), Lines{});
    Lines messages = run.messages();
    Lines onRelay = callsOnRelay();
    for (const std::string& id : fresh) {
      EXPECT_EQ(std::count(onRelay.begin(), onRelay.end(), id), 1) << "the fresh call " << id << " after the run";
    }

    // Every stale line of the victim's id is refused; where the attack
    // works on this relay's listing there is at least one.
    int forgedLines = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].rfind("CallID " + victim + " created at ", 0) != 0) continue;
      ++forgedLines;
      EXPECT_TRUE(i + 1 < messages.size() && messages[i + 1] == "CallID " + victim + kForgedTail)
          << "after \"" << messages[i] << "\"";
    }
    if (!shape.onlyOn || *shape.onlyOn == GetParam().form) {
      EXPECT_GE(forgedLines, 1);
    }

    // The honest stale sessions are terminated, whatever the attacker's
    // lines say, and the log says so.
    for (const std::string& id : honestStale) {
      EXPECT_EQ(std::count(messages.begin(), messages.end(), "CallID: " + id + " terminated."), 1) << id;
      EXPECT_EQ(std::count(onRelay.begin(), onRelay.end(), id), 0) << id;
    }

    for (const std::string& id : onRelay) ASSERT_TRUE(relay.ng().deleteCall(id));
  }
}

// The call id at the head of a session line of either form, its padding
// taken off; nothing for any other line.
std::optional<std::string> listedCallId(const std::string& line) {
  for (std::string_view tag : {"callid: ", "ID: "}) {
    if (line.rfind(tag, 0) != 0) continue;
    std::string id = line.substr(tag.size(), line.find(" |") - tag.size());
    id.erase(0, id.find_first_not_of(' '));
    id.erase(id.find_last_not_of(' ') + 1);
    return id;
  }
  return std::nullopt;
}

// The relay prints call ids unescaped, so one caller can put a line that
// reads exactly as the end-of-list notice anywhere in the listing. Only an
// empty relay prints the honest one, as its only line: the forged one must
// not hide the stale sessions listed after it.
TEST_P(RealRelay, AForgedEndOfListNoticeHidesNoStaleSession) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  Lines honestStale;
  for (int i = 1; i <= 20; ++i) honestStale.push_back("stale-" + std::to_string(i));
  const std::string attacker = std::string("x\n") + kNotice + "\ny";
  const std::string victim = "victim";
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(joined(honestStale, {attacker}), {victim}, &created));

  // The relay's own order decides where the forged notice stands; the case
  // shows the fault only if it stands above honest stale lines.
  test::ProcessResult listing = controlTool({"list sessions all"});
  ASSERT_EQ(listing.exitStatus, 0) << listing.standardError;
  Lines listed;
  for (std::size_t at = 0; at < listing.standardOutput.size();) {
    std::size_t end = std::min(listing.standardOutput.find('\n', at), listing.standardOutput.size());
    listed.push_back(listing.standardOutput.substr(at, end - at));
    at = end + 1;
  }
  auto notice = std::find(listed.begin(), listed.end(), kNotice);
  ASSERT_NE(notice, listed.end()) << listing.standardOutput;
  ASSERT_NE(notice, listed.begin()) << listing.standardOutput;
  std::size_t staleBelow = 0;
  for (auto line = notice + 1; line != listed.end(); ++line) {
    std::optional<std::string> id = listedCallId(*line);
    if (id && std::count(honestStale.begin(), honestStale.end(), *id) == 1) ++staleBelow;
  }
  ASSERT_GE(staleBelow, 1u) << "the forged notice stands below every honest stale line:\n" << listing.standardOutput;

  SweepRun run = sweep({"-t", "1"});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks = {{kForgedNoticeIgnored}, freshLines(victim, created)};
  for (const std::string& id : honestStale) blocks.push_back(terminatedLines(id, created));
  expectCompleteRun(run, 1, blocks);
  // The attacker's own call is never read as a session: its first line
  // holds no creation time.
  EXPECT_EQ(callsOnRelay(), sorted({attacker, victim}));
}

// The listing as the real tool prints it, byte for byte: one line per call
// in the relay's form as tests/support/session_line_builder.h writes it,
// the lines the parser's own tests are made of, and nothing else; and each
// line read back as its call. The proxy field alone is taken from the line, since it names
// the port the ng client sent from.
TEST_P(RealRelay, TheListingIsExactlyTheFormsLines) {
  ASSERT_TRUE(relay.start());
  // Ids shorter than the column, as wide as it and wider; blanks inside,
  // and a character of two bytes, which the padding counts as two.
  const Lines ids = {"short", std::string(60, 'w'), std::string(70, 'l'), "inner  blanks", "caf\xc3\xa9"};
  CreationTimes created;
  ASSERT_TRUE(offer(ids, 0, &created));

  test::ProcessResult listing = controlTool({"list sessions all"});
  ASSERT_EQ(listing.exitStatus, 0) << listing.standardError;
  const std::string& text = listing.standardOutput;
  ASSERT_TRUE(endsWith(text, "\n")) << text;
  const std::string_view proxyTag = GetParam().form == ListingForm::Relay10 ? " | proxy:" : " | prx:";
  Lines seen;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    SCOPED_TRACE("line \"" + line + "\"");
    std::optional<std::string> id = listedCallId(line);
    ASSERT_TRUE(id && created.count(*id) == 1);
    seen.push_back(*id);
    const std::size_t proxyAt = line.find(proxyTag);
    ASSERT_NE(proxyAt, std::string::npos);
    const std::size_t proxyStart = proxyAt + proxyTag.size();
    const std::string proxy = line.substr(proxyStart, line.find(" | ", proxyStart) - proxyStart);
    const std::string createdText = std::to_string(created.at(*id));
    relay::testing::SessionFields fields;
    fields.callId = *id;
    fields.created = createdText;
    fields.proxy = proxy;
    std::string expected;
    relay::testing::appendSessionLine(expected, GetParam().form, fields);
    EXPECT_EQ(line, expected);
    const relay::ListingLine read = relay::classifyLine(line);
    ASSERT_EQ(read.kind, relay::LineKind::Session);
    EXPECT_EQ(read.entry.callId, *id);
    EXPECT_EQ(read.entry.createdUnix, created.at(*id));
  }
  EXPECT_EQ(sorted(seen), sorted(ids));
}

TEST_P(RealRelay, AThousandSessionsAreListedAndJudgedInOneRun) {
  ASSERT_TRUE(relay.start({.clock = kOldClock, .mediaPorts = 4400}));
  Lines oldIds;
  Lines newIds;
  for (int i = 0; i < 500; ++i) {
    oldIds.push_back("old-" + std::to_string(i));
    newIds.push_back("new-" + std::to_string(i));
  }
  CreationTimes created;
  ASSERT_TRUE(offerOldThenFresh(oldIds, newIds, &created));

  SweepRun run = sweep({"-d"});
  std::vector<Lines> blocks;
  for (const std::string& id : oldIds) blocks.push_back(dryRunLines(id, created));
  for (const std::string& id : newIds) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks, true);
  EXPECT_EQ(callsOnRelay().size(), 1000u);
}

// The real rtpengine-ctl of each relay, pointed at a stand-in for the
// relay's command-line port, for what no real relay does on demand: stop
// answering inside a line of its listing, or once it has sent it.
class RealControlTool : public testing::TestWithParam<RelayUnderTest> {
 protected:
  // The control tool of another release comes from its root. Without root
  // a root that is missing cannot be made (scripts/test says why), and the
  // test skips, saying so; as root it fails.
  void SetUp() override {
    std::string controlTool;
    if (::geteuid() == 0) return;
    testing::AssertionResult located = locateControlTool(GetParam().release, &controlTool);
    if (!located) GTEST_SKIP() << located.message() << "; without root it cannot be made";
  }

  // Puts a wrapper for the stand-in's port in the tool directory.
  testing::AssertionResult pointAt(const CliStandIn& standIn) {
    std::string controlTool;
    testing::AssertionResult located = locateControlTool(GetParam().release, &controlTool);
    if (!located) return located;
    dir.writeExecutable("bin/rtpengine-ctl", controlToolWrapper(controlTool, standIn.port()));
    return testing::AssertionSuccess();
  }

  test::TempDir dir;
};

// The relay stops answering inside the creation number of a live call's
// line: the control tool waits its 3 s, exits 0 and prints what it had,
// which reads as that call created in 1970. The stand-in keeps the
// connection open and silent until the tool has gone, so the cut is where
// the stand-in put it, however the run is timed.
TEST_P(RealControlTool, AListingCutInsideALineFailsTheRunAndTerminatesNothing) {
  const ListingForm form = GetParam().form;
  const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
  std::string listing;
  for (const auto& [id, created] : {std::pair{"stale-1", now - kOldAge}, std::pair{"stale-2", now - kOldAge},
                                    std::pair{"fresh-1", now - 60}}) {
    listing += relay::testing::sessionLine(form, id, created) + "\n";
  }
  const std::string victimLine = relay::testing::sessionLine(form, "live-victim", now - 30);
  std::size_t digits = victimLine.find_first_not_of(' ', victimLine.find(relay::testing::createdTagOf(form)) +
                                                         relay::testing::createdTagOf(form).size());
  listing += victimLine.substr(0, digits + 2);

  CliStandIn standIn(listing);
  ASSERT_TRUE(standIn.listening());
  ASSERT_TRUE(pointAt(standIn));
  // Why: the tool itself takes the silence for the end and reports success.
  test::ProcessResult direct = test::runProgram(dir.file("bin/rtpengine-ctl"), {"rtpengine-ctl", "list sessions all"},
                                                test::environmentWith({}));
  ASSERT_EQ(direct.exitStatus, 0) << direct.standardError;
  ASSERT_EQ(direct.standardOutput, listing);

  SweepRun run = runSweep(dir.file("bin"), {"-t", "1"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.lines, (std::vector<ErrorLine>{
                           {true, "Timeout set to 1 hours."}, {true, kCutListing}, {true, kListingFatal}}))
      << run.standardError;
  EXPECT_EQ(standIn.commands(), (Lines{"list sessions all", "list sessions all"}));
}

// The relay lists its sessions and then answers nothing more: the control
// tool waits its 3 s for the answer to a termination, exits 0 and prints
// nothing. Nothing says that the call was ended, so the run fails there
// and looks at no later line.
TEST_P(RealControlTool, ATerminationTheRelayNeverAnswersFailsTheRun) {
  const ListingForm form = GetParam().form;
  const std::int64_t old = static_cast<std::int64_t>(time(nullptr)) - kOldAge;
  const std::string listing =
      relay::testing::sessionLine(form, "stale-1", old) + "\n" + relay::testing::sessionLine(form, "stale-2", old) + "\n";
  CliStandIn standIn(listing);
  ASSERT_TRUE(standIn.listening());
  ASSERT_TRUE(pointAt(standIn));
  // Why: the tool itself takes the silence for an answer and exits 0.
  test::ProcessResult direct = test::runProgram(dir.file("bin/rtpengine-ctl"), {"rtpengine-ctl", "terminate", "stale-1"},
                                                test::environmentWith({}));
  ASSERT_EQ(direct.exitStatus, 0) << direct.standardError;
  ASSERT_EQ(direct.standardOutput, "");

  SweepRun run = runSweep(dir.file("bin"), {"-t", "1", "-metrics-file", dir.file("sweep.prom")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.lines, (std::vector<ErrorLine>{{true, "Timeout set to 1 hours."},
                                               {true, "CallID stale-1 created at " + creationText(old)},
                                               {true, "The relay did not answer the termination of CallID stale-1."}}))
      << run.standardError;
  EXPECT_EQ(standIn.commands(), (Lines{"terminate stale-1", "list sessions all", "terminate stale-1"}));
  expectSeries(dir.readFile("sweep.prom"), {{"relay_sweep_last_run_success", "0"},
                                            {"relay_sweep_stale_sessions{outcome=\"terminated\"}", "0"}});
}

INSTANTIATE_TEST_SUITE_P(EachRelay, RealRelay, testing::ValuesIn(kRelays),
                         [](const testing::TestParamInfo<RelayUnderTest>& relayInfo) {
                           return std::string(relayInfo.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(EachRelay, RealControlTool, testing::ValuesIn(kRelays),
                         [](const testing::TestParamInfo<RelayUnderTest>& relayInfo) {
                           return std::string(relayInfo.param.name);
                         });

}  // namespace
}  // namespace relay_test
