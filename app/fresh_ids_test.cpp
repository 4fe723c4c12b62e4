#include "app/fresh_ids.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/pre_pass.h"
#include "tests/support/session_line_builder.h"

namespace app {
namespace {

constexpr std::int64_t kFreshCutoff = 1'000;

std::string line(const std::string& id, std::int64_t created) {
  return relay::testing::sessionLine(relay::testing::ListingForm::Relay10, id, created) + "\n";
}

TEST(FreshIds, HoldsExactlyTheTrimmedIdsOfFreshSessionLinesOfEveryLine) {
  const std::string listing = line("  victim\t", 1'000) + line("stale-one", 999) + "callid: broken | created: 12x\n" +
                              "callid: unmatched|created: 5000\n" + "callid:   | created: 2000\n" +
                              "No sessions on this media relay.\n" + line("after-notice", 5'000) +
                              "callid: no-feed | created: 4000";
  const FreshIds fresh = collectFreshIds(listing, kFreshCutoff);
  for (const char* id : {"victim", "", "after-notice", "no-feed"}) EXPECT_TRUE(fresh.contains(id)) << id;
  for (const char* id : {"stale-one", "broken", "unmatched", "victim2", "Victim", "vic", " victim", "victim\t",
                         "after-notice ", "no-fee"}) {
    EXPECT_FALSE(fresh.contains(id)) << id;
  }
  EXPECT_EQ(fresh.size(), 4U);
}

TEST(FreshIds, NothingFreshHoldsNothing) {
  EXPECT_FALSE(FreshIds().contains(""));
  const FreshIds none = collectFreshIds(line("old", 5) + "No sessions on this media relay.\n", kFreshCutoff);
  EXPECT_EQ(none.size(), 0U);
  EXPECT_FALSE(none.contains("old"));
  EXPECT_FALSE(none.contains(""));
}

TEST(FreshIds, CopiesOfOneIdAreKeptOnceAndLongSharedPrefixesStayApart) {
  // Thousands of forged copies of one id among ids that differ only in
  // their last bytes after a long common prefix: every one is found, and
  // nothing that is not there.
  const std::string prefix(200, 'p');
  std::string listing;
  for (int i = 0; i < 5'000; ++i) {
    listing += line("victim", 5'000);
    listing += line(prefix + std::to_string(i), 5'000);
  }
  const FreshIds fresh = collectFreshIds(listing, kFreshCutoff);
  EXPECT_EQ(fresh.size(), 5'001U);
  EXPECT_TRUE(fresh.contains("victim"));
  for (int i = 0; i < 5'000; ++i) ASSERT_TRUE(fresh.contains(prefix + std::to_string(i))) << i;
  for (const std::string& absent : {prefix, prefix + "5000", prefix + "01", prefix + "x", std::string("victi")}) {
    EXPECT_FALSE(fresh.contains(absent)) << absent;
  }
}

TEST(FreshIds, BytesDecideWhenEveryIdSharesOneHash) {
  const IdHash oneHash = [](std::string_view) -> std::uint64_t { return 0x5555'5555'5555'5555ULL; };
  const std::string listing = line("victim", 5'000) + line("Victim", 5'000) + line("victim", 5'000) +
                              line("vic", 5'000) + line("victim2", 999) + line("victim", 5'000);
  const FreshIds fresh = collectFreshIds(listing, kFreshCutoff, oneHash);
  EXPECT_EQ(fresh.size(), 3U);
  for (const char* id : {"victim", "Victim", "vic"}) EXPECT_TRUE(fresh.contains(id)) << id;
  for (const char* id : {"victim2", "vict", "", "victim "}) EXPECT_FALSE(fresh.contains(id)) << id;
}

// The place inside a bucket, against products worked out by hand: the
// fraction's low half carries into the result (a third of a bucket of 3
// rounds up only with it) and the widest operands do not overflow.
TEST(FreshIds, ScaleByFractionIsTheHighWordOfTheProduct) {
  struct Case {
    std::uint64_t fraction;
    std::uint32_t count;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 256, 0},
      {0xFFFF'FFFF'FFFF'FFFFULL, 0, 0},
      {0xFFFF'FFFF'FFFF'FFFFULL, 1, 0},
      {0x8000'0000'0000'0000ULL, 256, 128},
      {0x5555'5555'5555'5556ULL, 3, 1},
      {0xAAAA'AAAA'AAAA'AAABULL, 3, 2},
      {0x3333'3333'3333'3334ULL, 5, 1},
      {0x0123'4567'89AB'CDEFULL, 1'000, 4},
      {0xFFFF'FFFF'FFFF'FFFFULL, 0xFFFF'FFFFU, 0xFFFF'FFFEU},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaleByFraction(c.fraction, c.count), c.expected) << std::hex << c.fraction << " * " << c.count;
  }
}

// The hash is the same on every machine, whatever its byte order: ids of
// each length class (bytes one by one, two 4-byte words, 8-byte words
// with an overlapping tail) against values taken on a little-endian one.
TEST(FreshIds, CallIdHashIsTheSameOnEveryMachine) {
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"", 0x7ACD'BB98'B134'4213ULL},
      {"ab", 0xA7AC'DF68'6583'7797ULL},
      {"abcde", 0xB785'BBE8'9314'E4D3ULL},
      {"0123456789abcdefXYZ", 0xD3DA'B77A'72E6'F1D4ULL},
  };
  for (const auto& [id, hash] : cases) EXPECT_EQ(callIdHash(id), hash) << id;
}

}  // namespace
}  // namespace app
