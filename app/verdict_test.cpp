/*
 * Checks both decisions by tables of cases. Call ids go straight to isBulkTerminateKeyword, while
 * judgeSession gets hand-built entries together with fresh ids that collectFreshIds gathers from a
 * literal listing, with the same cutoff for both.
 */
#include "app/verdict.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/pre_pass.h"

namespace app {
namespace {

TEST(BulkTerminateKeyword, RefusesEveryPrefixOfTheBulkCommands) {
  for (const char* id : {"a", "al", "all", "o", "ow", "own", "f", "fo", "for", "fore", "forei", "foreig", "foreign"}) {
    EXPECT_TRUE(isBulkTerminateKeyword(id)) << id;
  }
  // The empty id is a prefix of every keyword, so only the explicit check for it makes this false.
  // The others differ by case, a space, extra letters or a missing start.
  for (const char* id : {"", "A", "All", "alll", "allx", "owner", "foreigner", "Foreign", "b", " a", "a ", "fx",
                         "ll", "wn"}) {
    EXPECT_FALSE(isBulkTerminateKeyword(id)) << id;
  }
}

TEST(JudgeSession, FreshFirstThenKeywordThenForgedThenDryRunOrTerminate) {
  constexpr std::int64_t kCutoff = 1'000;
  // Fresh sessions "victim", "a" and the empty id.
  const std::string listing =
      "callid: victim | created: 1000\n"
      "callid: a | created: 5000\n"
      "callid:   | created: 1000\n";
  const FreshIds fresh = collectFreshIds(listing, kCutoff);
  struct Case {
    const char* id;
    std::int64_t created;
    bool dryRun;
    Verdict expected;
  };
  // Ids that satisfy two checks pin the order: "a" at 999 is stale, a keyword prefix and in the
  // fresh set, and must give KeywordRefusal. "vic" and "Victim" show that fresh ids match only
  // whole and by case.
  const Case cases[] = {
      {"victim", 1'000, false, Verdict::Fresh},  // at the cutoff second
      {"victim", 999, false, Verdict::ForgedRefusal},
      {"victim", 999, true, Verdict::ForgedRefusal},
      {"", 999, false, Verdict::ForgedRefusal},
      {"a", 999, false, Verdict::KeywordRefusal},  // also fresh: the keyword wins
      {"a", 999, true, Verdict::KeywordRefusal},
      {"own", 999, false, Verdict::KeywordRefusal},
      {"victim2", 999, false, Verdict::Terminate},
      {"Victim", 999, true, Verdict::DryRunReport},
      {"vic", 999, false, Verdict::Terminate},
      {"other", 999, true, Verdict::DryRunReport},
      {"other", 5'000, true, Verdict::Fresh},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judgeSession({c.id, c.created}, kCutoff, fresh, c.dryRun), c.expected)
        << "\"" << c.id << "\" created " << c.created << (c.dryRun ? " (dry run)" : "");
  }
}

}  // namespace
}  // namespace app
