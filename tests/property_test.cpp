// The promise that matters most, over many random listings: the sessions
// that the control tool is asked to terminate are exactly the stale ones, in
// listing order, less those whose call id the tool would read as a command
// for many sessions; a dry run asks for none. The listings mix fresh, stale
// and boundary sessions with unreadable creation values, lines that only
// look like sessions, hostile call ids and the end-of-list notice, around a
// clock that libfaketime holds still. Every line is generated together with
// what it must lead to, so the expectation never consults the parser.
//
// A failing listing is named by its seed; RELAY_SWEEP_PROPERTY_SEED=N runs
// that one alone.

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

// 2025-12-16 10:00:00 UTC, where libfaketime holds the sweep's clock.
constexpr std::int64_t kNow = 1'765'879'200;
constexpr const char* kFrozenClock = "FAKETIME=2025-12-16 10:00:00";
constexpr const char* kFakeTimeLibrary = RELAY_SWEEP_FAKETIME;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Wide enough for any cutoff or creation value with room to spare.
__extension__ using Wide = __int128;

// The UTF-8 forms of the characters with the White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// What the relay's control tool reads as "every session", "own sessions"
// and "foreign sessions" after "terminate".
constexpr std::array<std::string_view, 13> kKeywordPrefixes = {
    "a", "al", "all", "o", "ow", "own", "f", "fo", "for", "fore", "forei", "foreig", "foreign"};

std::string_view trimmed(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view ws : kWhiteSpace) {
      if (s.starts_with(ws)) s.remove_prefix(ws.size()), again = true;
    }
  }
  for (bool again = true; again;) {
    again = false;
    for (std::string_view ws : kWhiteSpace) {
      if (s.ends_with(ws)) s.remove_suffix(ws.size()), again = true;
    }
  }
  return s;
}

bool isKeywordPrefix(std::string_view id) {
  for (std::string_view k : kKeywordPrefixes) {
    if (id == k) return true;
  }
  return false;
}

// The cutoff second, worked out in 128 bits: what lies below the smallest
// second means that no session can be stale.
std::int64_t cutoffFor(std::uint64_t hours) {
  const Wide cutoff = static_cast<Wide>(kNow) - static_cast<Wide>(hours) * 3600;
  return cutoff < kMin ? kMin : static_cast<std::int64_t>(cutoff);
}

struct Expected {
  std::vector<std::string> terminated;  // in listing order
  std::vector<std::string> refused;     // stale, keyword prefix
  std::vector<std::string> dryRun;      // stale, reported only
  bool fatal = false;                   // a stale id holding a NUL byte ends the run
};

class ListingGenerator {
 public:
  ListingGenerator(std::uint64_t seed, bool dryRun) : random_(seed), dryRun_(dryRun) {
    const std::uint64_t timeouts[] = {1, 2, 2, 2, 3, 24, 168, 2'562'047, 2'562'048, 1'000'000'000'000,
                                      std::numeric_limits<std::uint64_t>::max()};
    hours_ = timeouts[pick(std::size(timeouts))];
    cutoff_ = cutoffFor(hours_);
  }

  std::uint64_t hours() const { return hours_; }
  const Expected& expected() const { return expected_; }

  std::string listing() {
    std::string text;
    const std::size_t lines = 1 + pick(30);
    const bool withNotice = pick(7) == 0;
    const std::size_t noticeAt = pick(lines);
    for (std::size_t i = 0; i < lines; ++i) {
      if (withNotice && i == noticeAt) {
        text += "No sessions on this media relay.";
        walking_ = false;
      } else {
        text += line();
      }
      text += '\n';
    }
    if (pick(4) == 0) text.pop_back();  // no line feed after the last line
    return text;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool chance(std::size_t oneIn) { return pick(oneIn) == 0; }

  std::string whiteSpace() {
    std::string out;
    for (std::size_t n = pick(3); n > 0; --n) out += kWhiteSpace[pick(kWhiteSpace.size())];
    // A line feed would end the line; everything else may stand around a capture.
    std::erase(out, '\n');
    return out;
  }

  std::string core() {
    static const std::vector<std::string> hostile = {
        "a b c", "$(touch pwned)", "`id`", "'; rm -rf / #", "\"dq\"", "back\\slash", "*", "-t", "--help", "-d",
        "caf\xc3\xa9", "\xff\xfe", "x\x01y", "in\tner", "created: 5", "callid: nested", "%s%d%n",
        "No sessions on this media relay.", "mid\u2028dle", "alll", "All", "ALL", "owner", "foreigner",
        "al l", "all2", "\xc2\xa0"};
    switch (pick(8)) {
      case 0:
      case 1: return std::string(kKeywordPrefixes[pick(kKeywordPrefixes.size())]);
      case 2:
      case 3: return hostile[pick(hostile.size())];
      case 4: {
        // Random bytes, none of them a bar, a line feed or a NUL.
        std::string bytes;
        for (std::size_t n = 1 + pick(12); n > 0; --n) {
          char b;
          do b = static_cast<char>(pick(256)); while (b == '|' || b == '\n' || b == '\0');
          bytes += b;
        }
        return bytes;
      }
      case 5:
        if (chance(40)) return std::string("nul\0byte", 8);
        [[fallthrough]];
      default: return "sess-" + std::to_string(random_() % 100000);
    }
  }

  std::int64_t created() {
    switch (pick(6)) {
      case 0: {
        // Right at the cutoff, or one second to either side.
        const Wide at = static_cast<Wide>(cutoff_) + static_cast<int>(pick(3)) - 1;
        return at < kMin ? kMin : static_cast<std::int64_t>(at);
      }
      case 1: {
        const Wide at = static_cast<Wide>(cutoff_) + static_cast<int>(pick(200'001)) - 100'000;
        return at < kMin ? kMin : at > kMax ? kMax : static_cast<std::int64_t>(at);
      }
      case 2: {
        const std::int64_t extremes[] = {kMin, kMin + 1, -1, 0, 1, kMax};
        return extremes[pick(std::size(extremes))];
      }
      default:
        return kNow + static_cast<std::int64_t>(pick(2'000'000'001)) - 1'000'000'000;
    }
  }

  // A decimal form the reader must accept for `value`.
  std::string numberText(std::int64_t value) {
    std::string digits = std::to_string(value);
    std::string sign;
    if (value < 0) {
      sign = "-";
      digits.erase(0, 1);
    } else if (chance(4)) {
      sign = "+";
    }
    if (chance(4)) digits.insert(0, pick(4), '0');
    return whiteSpace() + sign + digits + whiteSpace();
  }

  std::string unreadableNumber() {
    static const char* bad[] = {"12x", "   ", "+", "-", "+-5", "0x10", "1.5", "1e9", "1_000",
                                "99999999999999999999", "9223372036854775808", "-9223372036854775809", "5 6", "\u00a05\xff"};
    return bad[pick(std::size(bad))];
  }

  // A session line whose call id is `rawId` and whose creation value is
  // the one that counts; the shapes differ in what stands around them.
  std::string sessionLine(const std::string& rawId, const std::string& createdText) {
    switch (pick(5)) {
      case 0:
        return "callid: " + rawId + " | deletionmark:  no | created:  " + createdText +
               " | proxy:127.0.0.1:5060 | redis_keyspace:0 | foreign:no" + (chance(3) ? "\r" : "");
      case 1: return "   tag=1 callid: " + rawId + " | created: " + createdText;
      // The last usable "created: " wins, even from a second record.
      case 2: return "callid: " + rawId + " | created: 1 | callid: other | created: " + createdText;
      case 3: return "callid: " + rawId + " | created: 5 created: " + createdText;
      default: return "callid: " + rawId + " | created: " + createdText + (chance(3) ? "\r" : "");
    }
  }

  std::string lookalike() {
    static const char* lines[] = {"CallID: old | created: 1",  "callid: old| created: 1",
                                  "callid: old | creat: 1",    "callid:old | created: 1",
                                  "callid:  | created: 1",     "created: 1 | callid: old",
                                  "callid: old created: 1",    "callid: old | created: |1",
                                  "No sessions on this media relay. ", " No sessions on this media relay.",
                                  "No sessions on this media relay.\r", "", "\r", "sessions: 0"};
    return lines[pick(std::size(lines))];
  }

  std::string line() {
    if (chance(6)) return lookalike();
    const std::string rawId = whiteSpace() + core() + whiteSpace();
    if (chance(8)) return sessionLine(rawId, unreadableNumber());

    const std::int64_t value = created();
    std::string text = sessionLine(rawId, numberText(value));
    if (walking_ && value < cutoff_) {
      const std::string id(trimmed(rawId));
      if (isKeywordPrefix(id)) {
        expected_.refused.push_back(id);
      } else if (dryRun_) {
        expected_.dryRun.push_back(id);
      } else if (id.find('\0') != std::string::npos) {
        expected_.fatal = true;
        walking_ = false;
      } else {
        expected_.terminated.push_back(id);
      }
    }
    return text;
  }

  std::mt19937_64 random_;
  bool dryRun_;
  std::uint64_t hours_ = 2;
  std::int64_t cutoff_ = 0;
  bool walking_ = true;
  Expected expected_;
};

// The texts between `prefix` and `suffix` of the log messages that have both.
std::vector<std::string> between(const std::vector<std::string>& messages, std::string_view prefix,
                                 std::string_view suffix) {
  std::vector<std::string> out;
  for (const std::string& m : messages) {
    if (m.size() >= prefix.size() + suffix.size() && m.starts_with(prefix) && m.ends_with(suffix)) {
      out.push_back(m.substr(prefix.size(), m.size() - prefix.size() - suffix.size()));
    }
  }
  return out;
}

void checkListing(std::uint64_t seed) {
  SCOPED_TRACE("RELAY_SWEEP_PROPERTY_SEED=" + std::to_string(seed));
  const bool dryRun = seed % 4 == 0;
  ListingGenerator generator(seed, dryRun);
  test::RecordingTool tool;
  tool.setListing(generator.listing());
  const Expected& want = generator.expected();

  std::vector<std::string> argv = {"relay-sweep", "-t", std::to_string(generator.hours())};
  if (dryRun) argv.push_back("-d");
  const test::ProcessResult r = test::runProgram(
      RELAY_SWEEP_BINARY, argv,
      tool.environment({std::string("LD_PRELOAD=") + kFakeTimeLibrary, kFrozenClock,
                        "ASAN_OPTIONS=verify_asan_link_order=0"}));

  EXPECT_EQ(r.signal, 0) << r.standardError;
  const std::vector<test::ToolRun> runs = tool.runs();
  std::vector<std::vector<std::string>> expectedCalls = {{"list sessions all"}};
  for (const std::string& id : want.terminated) expectedCalls.push_back({"terminate", id});
  ASSERT_EQ(test::argumentsOf(runs), expectedCalls) << "exit status " << r.exitStatus << ":\n" << r.standardError;

  const std::vector<std::string> messages = test::logMessages(r.standardError);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Timeout set to " + std::to_string(generator.hours()) + " hours.");
  EXPECT_EQ(between(messages, "CallID: ", " terminated."), want.terminated);
  EXPECT_EQ(between(messages, "Dry run: CallID ", " should be terminated."), want.dryRun);
  EXPECT_EQ(between(messages, "CallID ", " not terminated: the control tool would read it as a command for many sessions."),
            want.refused);
  if (want.fatal) {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(messages.back(), "fork/exec " + tool.directory() + "/rtpengine-ctl: invalid argument");
  } else {
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  }
  EXPECT_EQ(r.standardOutput, "");
}

TEST(TerminationProperty, ExactlyTheStaleSessionsInListingOrderLessKeywordPrefixes) {
  ASSERT_NE(*kFakeTimeLibrary, '\0') << "libfaketime was not found at configure time: install the faketime package";
  ASSERT_EQ(access(kFakeTimeLibrary, R_OK), 0) << kFakeTimeLibrary << " is missing: install the faketime package";
  if (const char* only = std::getenv("RELAY_SWEEP_PROPERTY_SEED")) {
    checkListing(std::strtoull(only, nullptr, 10));
    return;
  }
  for (std::uint64_t seed = 1; seed <= 200 && !HasFatalFailure(); ++seed) checkListing(seed);
}

}  // namespace
