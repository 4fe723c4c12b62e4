// The relay-sweep binary against Debian's media relay: each test starts a
// private rtpengine, offers sessions over the ng protocol as a SIP proxy
// would, runs the sweep with the real rtpengine-ctl on its PATH, and then
// asks the relay itself (over ng, not through the listing the sweep reads)
// which calls it still holds.
//
// Old sessions are made by starting the relay with its clock three hours
// back and offering them, then moving its clock to the real time and
// offering the new ones; the sweep runs on the real clock.

#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process_harness.h"
#include "tests/relay/private_relay.h"

namespace relay_test {
namespace {

using Lines = std::vector<std::string>;
using CreationTimes = std::map<std::string, std::int64_t>;

constexpr std::int64_t kOldAge = 3 * 3600;
constexpr const char* kOldClock = "-3h";
constexpr const char* kRefusalTail = " not terminated: the control tool would read it as a command for many sessions.";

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

// A run that walked the whole listing: status 0, nothing on standard output
// (the tool's own replies to a termination are dropped), nothing on standard
// error but log lines, the announcement of `hours` first and then exactly
// `blocks`.
void expectCompleteRun(const SweepRun& run, int hours, const std::vector<Lines>& blocks) {
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.foreignLines(), Lines{});
  Lines messages = run.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Timeout set to " + std::to_string(hours) + " hours.");
  EXPECT_TRUE(consistsOfBlocks(Lines(messages.begin() + 1, messages.end()), blocks));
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

class RealRelay : public testing::Test {
 protected:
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

  SweepRun sweep(const Lines& args) {
    Lines argv = {"relay-sweep"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ProcessResult result = test::runProgram(
        RELAY_SWEEP_BINARY, argv,
        test::environmentWith({"PATH=" + relay.toolDirectory() + ":/usr/bin:/bin", "TZ=UTC"}));
    return {result.exitStatus, result.standardOutput, result.standardError, cutStandardError(result.standardError)};
  }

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

  PrivateRelay relay;
};

TEST_F(RealRelay, DryRunJudgesEverySessionAndEndsNone) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines oldIds = {"old-1", "old-2", "old-3"};
  const Lines newIds = {"new-1", "new-2", "new-3"};
  CreationTimes created;
  ASSERT_TRUE(offer(oldIds, kOldAge, &created));
  ASSERT_TRUE(relay.setClock("+0"));
  ASSERT_TRUE(offer(newIds, 0, &created));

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
    expectCompleteRun(run, c.hours, blocks);
  }
  EXPECT_EQ(callsOnRelay(), sorted(joined(oldIds, newIds)));
}

TEST_F(RealRelay, RealRunTerminatesTheOldSessionsAndOnlyThem) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines oldIds = {"old-1", "old-2", "old-3"};
  const Lines newIds = {"new-1", "new-2", "new-3"};
  CreationTimes created;
  ASSERT_TRUE(offer(oldIds, kOldAge, &created));
  ASSERT_TRUE(relay.setClock("+0"));
  ASSERT_TRUE(offer(newIds, 0, &created));

  SweepRun run = sweep({});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks;
  for (const std::string& id : oldIds) blocks.push_back(terminatedLines(id, created));
  for (const std::string& id : newIds) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks);
  EXPECT_EQ(callsOnRelay(), sorted(newIds));
}

TEST_F(RealRelay, HostileCallIdsAreTerminatedAsThemselves) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines hostile = {"inner  blanks here", "say \"hi\"", "$HOME", "`id`", "$(id)", "a;b && c",
                         "back\\slash", "'single'", "-x", "--help", "-port 1"};
  // Fresh sessions named after the pieces that a shell, a split at blanks or
  // a lost quote would make of the hostile ids.
  const Lines decoys = {"inner", "blanks", "say", "hi", "say hi", "x", "help", "id", "b", "c", "1"};
  CreationTimes created;
  ASSERT_TRUE(offer(hostile, kOldAge, &created));
  ASSERT_TRUE(relay.setClock("+0"));
  ASSERT_TRUE(offer(decoys, 0, &created));

  SweepRun run = sweep({});
  SCOPED_TRACE("standard error:\n" + run.standardError);
  std::vector<Lines> blocks;
  for (const std::string& id : hostile) blocks.push_back(terminatedLines(id, created));
  for (const std::string& id : decoys) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks);
  EXPECT_EQ(callsOnRelay(), sorted(decoys));
}

TEST_F(RealRelay, KeywordPrefixCallIdsAreRefusedAndFreshSessionsSurvive) {
  ASSERT_TRUE(relay.start({.clock = kOldClock}));
  const Lines prefixes = {"a", "al", "own", "f"};
  // Not a prefix of any keyword: the relay takes it for a call id.
  const Lines plainOld = {"alpha"};
  const Lines fresh = {"keep-1", "keep-2", "all-but-fresh"};
  CreationTimes created;
  ASSERT_TRUE(offer(joined(prefixes, plainOld), kOldAge, &created));
  ASSERT_TRUE(relay.setClock("+0"));
  ASSERT_TRUE(offer(fresh, 0, &created));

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

TEST_F(RealRelay, AnEmptyRelayEndsWithItsNotice) {
  ASSERT_TRUE(relay.start());
  SweepRun run = sweep({});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.lines, (std::vector<ErrorLine>{{true, "Timeout set to 2 hours."}, {true, "No sessions on this media relay."}}))
      << run.standardError;
}

TEST_F(RealRelay, AStoppedRelayShowsTheToolsOwnMessageThenTheFatalLine) {
  ASSERT_TRUE(relay.start());
  ASSERT_TRUE(relay.stop());
  // What the real tool says by itself when nothing listens on its port.
  test::ProcessResult direct = controlTool({"list sessions all"});
  ASSERT_NE(direct.exitStatus, 0);
  ASSERT_NE(direct.standardError.find("Cannot connect to the rtpengine"), std::string::npos) << direct.standardError;

  SweepRun run = sweep({});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  std::vector<ErrorLine> expected = {{true, "Timeout set to 2 hours."}};
  for (const ErrorLine& line : cutStandardError(direct.standardError)) expected.push_back({false, line.text});
  expected.push_back({true, "Error: rtpengine-ctl command not found"});
  EXPECT_EQ(run.lines, expected) << run.standardError;
}

TEST_F(RealRelay, AThousandSessionsAreListedAndJudgedInOneRun) {
  ASSERT_TRUE(relay.start({.clock = kOldClock, .mediaPorts = 4400}));
  Lines oldIds;
  Lines newIds;
  for (int i = 0; i < 500; ++i) {
    oldIds.push_back("old-" + std::to_string(i));
    newIds.push_back("new-" + std::to_string(i));
  }
  CreationTimes created;
  ASSERT_TRUE(offer(oldIds, kOldAge, &created));
  ASSERT_TRUE(relay.setClock("+0"));
  ASSERT_TRUE(offer(newIds, 0, &created));

  SweepRun run = sweep({"-d"});
  std::vector<Lines> blocks;
  for (const std::string& id : oldIds) blocks.push_back(dryRunLines(id, created));
  for (const std::string& id : newIds) blocks.push_back(freshLines(id, created));
  expectCompleteRun(run, 2, blocks);
  EXPECT_EQ(callsOnRelay().size(), 1000u);
}

}  // namespace
}  // namespace relay_test
