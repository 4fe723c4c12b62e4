// The promise that matters most, over many random listings: the sessions
// that the control tool is asked to terminate are exactly the stale ones, in
// listing order, less those whose call id the tool would read as a command
// for many sessions and those whose call id a fresh line of the listing
// also shows; a dry run asks for none; no log line holds a raw control
// character. The listings mix fresh, stale and boundary sessions with
// unreadable creation values, lines that only look like sessions, hostile
// call ids, the end-of-list notice and forged lines that show a fresh
// session's id (in both listing forms), around a clock that tests/held_clock.c
// holds still. Every line is generated together with what it must lead to,
// so the expectation never consults the parser, and the generator records
// which kinds of line it made: the listings walked must hold every kind.
// The test says on standard output how many listings it walks, and why.
//
// A failing listing is named by its seed; RELAY_SWEEP_PROPERTY_SEED=N runs
// that one alone.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/emulation.h"
#include "tests/held_clock_run.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

// 2025-12-16 10:00:00 UTC, where tests/held_clock.c holds the sweep's clock.
constexpr std::int64_t kNow = 1'765'879'200;
constexpr std::string_view kNowLogged = "2025/12/16 10:00:00";  // TZ=UTC
constexpr const char* kHeldClockLibrary = RELAY_SWEEP_HELD_CLOCK;
constexpr const char* kCutListing = "The control tool's listing ends inside a line: the relay stopped answering.";
constexpr std::string_view kIgnoredNotice =
    "Ignored a forged end-of-list notice: the relay prints it only when it holds no session.";
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// `value + delta`, held at the ends of the 64-bit range instead of wrapping.
std::int64_t saturatingAdd(std::int64_t value, std::int64_t delta) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(value, delta, &sum)) return sum;
  return delta < 0 ? kMin : kMax;
}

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

// The cutoff second, with every overflow checked: what lies below the
// smallest second means that no session can be stale. The age may pass
// 2^63 and the cutoff still be a second: kNow less the age is then exact
// in two's complement as long as it is not below the smallest one.
std::int64_t cutoffFor(std::uint64_t hours) {
  std::uint64_t age = 0;
  if (__builtin_mul_overflow(hours, std::uint64_t{3600}, &age)) return kMin;
  const std::uint64_t mostAge = static_cast<std::uint64_t>(kNow) - static_cast<std::uint64_t>(kMin);
  if (age > mostAge) return kMin;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(kNow) - age);
}

struct Expected {
  std::vector<std::string> terminated;  // in listing order
  std::vector<std::string> refused;     // stale, keyword prefix
  std::vector<std::string> forged;      // stale, the id of a fresh line too
  std::vector<std::string> dryRun;      // stale, reported only
  bool fatal = false;                   // a stale id holding a NUL byte ends the run
  bool cut = false;                     // the listing does not end in a line feed: nothing is walked
  std::size_t ignoredNotices = 0;       // notices after the first line, passed over
};

// Every kind of listing, line and field that the generator makes, each
// recorded when made: the listings walked must hold all of them together,
// or a branch of the generator (or a choice of seeds) has stopped testing
// what it was written for.
enum class Kind : std::size_t {
  DryRun,
  RealRun,
  TimeoutOfHours,
  TimeoutBelow2To63Nanos,
  TimeoutAbove2To63Nanos,
  TimeoutOfATrillionHours,
  TimeoutPast64BitSeconds,
  NoticeOnTheFirstLine,
  NoticeLater,
  CutListing,
  Lookalike,
  UnreadableValue,
  RelayLine,
  TaggedLine,
  SecondRecord,
  SecondCreatedTag,
  PlainLine,
  CarriageReturn,
  WhiteSpaceAroundAField,
  KeywordId,
  HostileId,
  RandomBytesId,
  NulId,
  PlainId,
  CreatedAtTheCutoff,
  CreatedNearTheCutoff,
  CreatedAtAnExtreme,
  CreatedAroundNow,
  PlusSign,
  LeadingZeros,
  ForgedBarInId,
  ForgedWhiteSpaceAroundId,
  ForgedTagInId,
  ForgedLineFeedAndZero,
  ForgedLineFeedAndLine,
  ForgedLineFeedLineAndNotice,
  ForgedRelay10Form,
  ForgedRelay12Form,
  FreshSession,
  SessionNotWalked,
  TerminatedSession,
  DryRunReport,
  RefusedKeyword,
  RefusedForgery,
  FatalNul,
  Count,
};
constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::Count);

struct KindName {
  Kind kind;
  std::string_view name;
};
constexpr KindName kKindNames[] = {
    {Kind::DryRun, "dry run"},
    {Kind::RealRun, "real run"},
    {Kind::TimeoutOfHours, "timeout of 1 to 168 hours"},
    {Kind::TimeoutBelow2To63Nanos, "timeout of 2,562,047 hours, whose nanoseconds just fit 63 bits"},
    {Kind::TimeoutAbove2To63Nanos, "timeout of 2,562,048 hours, whose nanoseconds just do not"},
    {Kind::TimeoutOfATrillionHours, "timeout of 10^12 hours"},
    {Kind::TimeoutPast64BitSeconds, "timeout of 2^64-1 hours, whose seconds need more than 64 bits"},
    {Kind::NoticeOnTheFirstLine, "notice on the first line"},
    {Kind::NoticeLater, "notice on a later line"},
    {Kind::CutListing, "cut listing"},
    {Kind::Lookalike, "lookalike line"},
    {Kind::UnreadableValue, "unreadable creation value"},
    {Kind::RelayLine, "the relay's own 10.x line"},
    {Kind::TaggedLine, "line with a tag before the call id's"},
    {Kind::SecondRecord, "line with a second callid and created after the first"},
    {Kind::SecondCreatedTag, "line with a second creation tag in its record"},
    {Kind::PlainLine, "plain session line"},
    {Kind::CarriageReturn, "line ending in a carriage return"},
    {Kind::WhiteSpaceAroundAField, "white space around a field"},
    {Kind::KeywordId, "keyword id"},
    {Kind::HostileId, "hostile id"},
    {Kind::RandomBytesId, "id of random bytes"},
    {Kind::NulId, "id holding a NUL byte"},
    {Kind::PlainId, "plain id"},
    {Kind::CreatedAtTheCutoff, "created at the cutoff or a second off it"},
    {Kind::CreatedNearTheCutoff, "created within 100,000 seconds of the cutoff"},
    {Kind::CreatedAtAnExtreme, "created at an extreme (the ends of 64 bits, -1, 0, 1)"},
    {Kind::CreatedAroundNow, "created within 10^9 seconds of now"},
    {Kind::PlusSign, "'+' before a creation value"},
    {Kind::LeadingZeros, "zeros before a creation value"},
    {Kind::ForgedBarInId, "forged line: a bar in the id"},
    {Kind::ForgedWhiteSpaceAroundId, "forged line: white space around the id"},
    {Kind::ForgedTagInId, "forged line: a call id tag in the id"},
    {Kind::ForgedLineFeedAndZero, "forged line: a line feed and a line created at 0"},
    {Kind::ForgedLineFeedAndLine, "forged line: a line feed and a whole line"},
    {Kind::ForgedLineFeedLineAndNotice, "forged line: a line feed, a line and a notice"},
    {Kind::ForgedRelay10Form, "forged line in the 10.x form"},
    {Kind::ForgedRelay12Form, "forged line in the 12.x form"},
    {Kind::FreshSession, "fresh session walked"},
    {Kind::SessionNotWalked, "session after a notice on the first line, not walked"},
    {Kind::TerminatedSession, "stale session terminated"},
    {Kind::DryRunReport, "stale session reported by a dry run"},
    {Kind::RefusedKeyword, "refused keyword id"},
    {Kind::RefusedForgery, "refused forged id"},
    {Kind::FatalNul, "real run ended by a stale id holding a NUL byte"},
};
static_assert(std::size(kKindNames) == kKinds && [] {
  for (std::size_t i = 0; i < kKinds; ++i) {
    if (static_cast<std::size_t>(kKindNames[i].kind) != i) return false;
  }
  return true;
}(), "kKindNames names every Kind once, in order");
using Kinds = std::bitset<kKinds>;

// One session line as generated: its trimmed id, its creation second, and
// whether the walk reaches it (no end-of-list notice stands on the first line).
struct GeneratedSession {
  std::string id;
  std::int64_t created;
  bool walked;
};

class ListingGenerator {
 public:
  ListingGenerator(std::uint64_t seed, bool dryRun) : random_(seed), dryRun_(dryRun) {
    const std::uint64_t timeouts[] = {1, 2, 2, 2, 3, 24, 168, 2'562'047, 2'562'048, 1'000'000'000'000,
                                      std::numeric_limits<std::uint64_t>::max()};
    hours_ = timeouts[pick(std::size(timeouts))];
    cutoff_ = cutoffFor(hours_);
    saw(dryRun ? Kind::DryRun : Kind::RealRun);
    switch (hours_) {
      case 2'562'047: saw(Kind::TimeoutBelow2To63Nanos); break;
      case 2'562'048: saw(Kind::TimeoutAbove2To63Nanos); break;
      case 1'000'000'000'000: saw(Kind::TimeoutOfATrillionHours); break;
      case std::numeric_limits<std::uint64_t>::max(): saw(Kind::TimeoutPast64BitSeconds); break;
      default: saw(Kind::TimeoutOfHours); break;
    }
  }

  std::uint64_t hours() const { return hours_; }
  const Expected& expected() const { return expected_; }
  // What listing() made, once it has made it.
  const Kinds& kinds() const { return kinds_; }

  std::string listing() {
    std::string text;
    const std::size_t lines = 1 + pick(30);
    const bool withNotice = pick(7) == 0;
    const std::size_t noticeAt = pick(lines);
    for (std::size_t i = 0; i < lines; ++i) {
      if (withNotice && i == noticeAt) {
        // Only as the first line is it the relay's own; elsewhere it is
        // forged and passed over.
        text += "No sessions on this media relay.";
        if (i == 0) {
          walking_ = false;
          saw(Kind::NoticeOnTheFirstLine);
        } else {
          ++expected_.ignoredNotices;
          saw(Kind::NoticeLater);
        }
      } else {
        text += line();
      }
      text += '\n';
    }
    // Forged lines, each showing the id of a fresh session of this listing
    // (one listed anywhere, after a notice too), at the end or, when the
    // victim comes later, before it: the attacker cannot pick its place.
    for (std::size_t n = victims_.empty() ? 0 : pick(4); n > 0; --n) text += forgedLine() + '\n';
    // No line feed after the last line, unless that would leave nothing at
    // all: a listing cut short is not walked, and the run fails.
    if (pick(4) == 0 && text.size() > 1) text.pop_back();
    expected_.cut = text.back() != '\n';
    if (expected_.cut) saw(Kind::CutListing);
    settle();
    return text;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool chance(std::size_t oneIn) { return pick(oneIn) == 0; }
  void saw(Kind kind) { kinds_.set(static_cast<std::size_t>(kind)); }

  std::string whiteSpace() {
    std::string out;
    for (std::size_t n = pick(3); n > 0; --n) out += kWhiteSpace[pick(kWhiteSpace.size())];
    // A line feed would end the line; everything else may stand around a capture.
    std::erase(out, '\n');
    if (!out.empty()) saw(Kind::WhiteSpaceAroundAField);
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
      case 1: saw(Kind::KeywordId); return std::string(kKeywordPrefixes[pick(kKeywordPrefixes.size())]);
      case 2:
      case 3: saw(Kind::HostileId); return hostile[pick(hostile.size())];
      case 4: {
        saw(Kind::RandomBytesId);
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
        if (chance(40)) {
          saw(Kind::NulId);
          return std::string("nul\0byte", 8);
        }
        [[fallthrough]];
      default: saw(Kind::PlainId); return "sess-" + std::to_string(random_() % 100000);
    }
  }

  std::int64_t created() {
    switch (pick(6)) {
      case 0: {
        // Right at the cutoff, or one second to either side.
        saw(Kind::CreatedAtTheCutoff);
        return saturatingAdd(cutoff_, static_cast<std::int64_t>(pick(3)) - 1);
      }
      case 1: {
        saw(Kind::CreatedNearTheCutoff);
        return saturatingAdd(cutoff_, static_cast<std::int64_t>(pick(200'001)) - 100'000);
      }
      case 2: {
        saw(Kind::CreatedAtAnExtreme);
        const std::int64_t extremes[] = {kMin, kMin + 1, -1, 0, 1, kMax};
        return extremes[pick(std::size(extremes))];
      }
      default:
        saw(Kind::CreatedAroundNow);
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
      saw(Kind::PlusSign);
    }
    if (chance(4)) {
      const std::size_t zeros = pick(4);
      if (zeros != 0) saw(Kind::LeadingZeros);
      digits.insert(0, zeros, '0');
    }
    return whiteSpace() + sign + digits + whiteSpace();
  }

  std::string unreadableNumber() {
    static const char* bad[] = {"12x", "   ", "+", "-", "+-5", "0x10", "1.5", "1e9", "1_000",
                                "99999999999999999999", "9223372036854775808", "-9223372036854775809", "5 6", "\u00a05\xff"};
    saw(Kind::UnreadableValue);
    return bad[pick(std::size(bad))];
  }

  // A session line whose call id is `rawId` and whose creation value is
  // the one that counts; the shapes differ in what stands around them.
  std::string sessionLine(const std::string& rawId, const std::string& createdText) {
    switch (pick(5)) {
      case 0:
        // The relay's own line. A time wider than the relay's 12 places
        // would follow "created:" without the tag's blank, so one goes first.
        saw(Kind::RelayLine);
        return relay::testing::sessionLine(relay::testing::ListingForm::Relay10, rawId, " " + createdText) +
               carriageReturn();
      case 1: saw(Kind::TaggedLine); return "   tag=1 callid: " + rawId + " | created: " + createdText;
      // The last usable "created: " wins, even from a second record.
      case 2:
        saw(Kind::SecondRecord);
        return "callid: " + rawId + " | created: 1 | callid: other | created: " + createdText;
      case 3: saw(Kind::SecondCreatedTag); return "callid: " + rawId + " | created: 5 created: " + createdText;
      default: saw(Kind::PlainLine); return "callid: " + rawId + " | created: " + createdText + carriageReturn();
    }
  }

  // A line's end as some relays' output has it, now and then.
  std::string carriageReturn() {
    if (!chance(3)) return "";
    saw(Kind::CarriageReturn);
    return "\r";
  }

  std::string lookalike() {
    static const char* lines[] = {"CallID: old | created: 1",  "callid: old| created: 1",
                                  "callid: old | creat: 1",    "callid:old | created: 1",
                                  "callid:  | created: 1",     "created: 1 | callid: old",
                                  "callid: old created: 1",    "callid: old | created: |1",
                                  "No sessions on this media relay. ", " No sessions on this media relay.",
                                  "No sessions on this media relay.\r", "", "\r", "sessions: 0"};
    saw(Kind::Lookalike);
    return lines[pick(std::size(lines))];
  }

  std::string line() {
    if (chance(6)) return lookalike();
    const std::string rawId = whiteSpace() + core() + whiteSpace();
    if (chance(8)) return sessionLine(rawId, unreadableNumber());

    const std::int64_t value = created();
    std::string text = sessionLine(rawId, numberText(value));
    std::string id(trimmed(rawId));
    if (value >= cutoff_ && isPlainId(id)) victims_.push_back(id);
    sessions_.push_back({std::move(id), value, walking_});
    return text;
  }

  // Ids that every forged shape below carries over intact.
  static bool isPlainId(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '@' || c == '.')) return false;
    }
    return true;
  }

  // A stale line (as far as any second is stale) that the parser reads as
  // the session `victim`, in one of the shapes a caller's own call id can
  // give the relay's line.
  std::string forgedLine() {
    const std::string victim = victims_[pick(victims_.size())];
    const std::int64_t value = saturatingAdd(cutoff_, -1 - static_cast<std::int64_t>(pick(100'000)));
    const std::string when = std::to_string(value);
    const bool relay12 = chance(2);
    saw(relay12 ? Kind::ForgedRelay12Form : Kind::ForgedRelay10Form);
    const auto form = relay12 ? relay::testing::ListingForm::Relay12 : relay::testing::ListingForm::Relay10;
    const std::string callIdTag(relay::testing::callIdTagOf(form));
    const std::string createdTag(relay::testing::createdTagOf(form));
    // The relay pads the time to 12 places; a wider one would follow the
    // tag without its blank, so one is put in front.
    auto relayLine = [&](const std::string& attackerId) {
      return relay::testing::sessionLine(form, attackerId, " " + when);
    };
    switch (pick(6)) {
      case 0:
        saw(Kind::ForgedBarInId);
        sessions_.push_back({victim, value, walking_});
        return relayLine(victim + " | x");
      case 1:
        saw(Kind::ForgedWhiteSpaceAroundId);
        sessions_.push_back({victim, value, walking_});
        return relayLine(whiteSpace() + victim + whiteSpace());
      case 2:
        saw(Kind::ForgedTagInId);
        sessions_.push_back({victim, value, walking_});
        return relayLine("x|" + callIdTag + victim);
      case 3:
        // A line feed in the id: a line of its own, stale with the attacker's age.
        saw(Kind::ForgedLineFeedAndZero);
        sessions_.push_back({victim, value, walking_});
        return relayLine("x\n" + callIdTag + victim + " | " + createdTag + "0");
      case 4:
        saw(Kind::ForgedLineFeedAndLine);
        sessions_.push_back({victim, value, walking_});
        return relayLine("x\n" + callIdTag + victim + " | " + createdTag + when + "\n");
      default:
        // The same, and then a forged notice, which the walk passes over.
        saw(Kind::ForgedLineFeedLineAndNotice);
        sessions_.push_back({victim, value, walking_});
        if (walking_) ++expected_.ignoredNotices;
        return relayLine("x\n" + callIdTag + victim + " | " + createdTag + when + "\nNo sessions on this media relay.\n");
    }
  }

  // What the walk must do, once every line is known: a stale id that a
  // fresh line anywhere also shows is refused.
  void settle() {
    if (expected_.cut) return;
    std::set<std::string> fresh;
    for (const GeneratedSession& g : sessions_) {
      if (g.created >= cutoff_) fresh.insert(g.id);
    }
    for (const GeneratedSession& g : sessions_) {
      if (!g.walked) saw(Kind::SessionNotWalked);
      if (g.walked && g.created >= cutoff_) saw(Kind::FreshSession);
      if (!g.walked || g.created >= cutoff_) continue;
      if (isKeywordPrefix(g.id)) {
        expected_.refused.push_back(g.id);
        saw(Kind::RefusedKeyword);
      } else if (fresh.count(g.id) != 0) {
        expected_.forged.push_back(g.id);
        saw(Kind::RefusedForgery);
      } else if (dryRun_) {
        expected_.dryRun.push_back(g.id);
        saw(Kind::DryRunReport);
      } else if (g.id.find('\0') != std::string::npos) {
        expected_.fatal = true;
        saw(Kind::FatalNul);
        break;
      } else {
        expected_.terminated.push_back(g.id);
        saw(Kind::TerminatedSession);
      }
    }
  }

  std::mt19937_64 random_;
  bool dryRun_;
  std::uint64_t hours_ = 2;
  std::int64_t cutoff_ = 0;
  bool walking_ = true;
  std::vector<GeneratedSession> sessions_;
  std::vector<std::string> victims_;  // plain ids of fresh sessions
  Expected expected_;
  Kinds kinds_;
};

// How the log shows an id, worked out here from the bytes: C0 controls and
// DEL as \xhh, C1 controls as \u00hh, bytes outside valid UTF-8 as \xhh.
std::string shown(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [](std::string& out, const char* kind, unsigned value, int digits) {
    out += kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  std::string out;
  for (std::size_t i = 0; i < id.size();) {
    const auto b = static_cast<unsigned char>(id[i]);
    std::size_t length = 0;
    unsigned cp = 0;
    if (b < 0x80) {
      length = 1, cp = b;
    } else {
      std::size_t need = 0;
      unsigned minimum = 0;
      if (b >= 0xC2 && b <= 0xDF) need = 2, minimum = 0x80, cp = b & 0x1F;
      else if (b >= 0xE0 && b <= 0xEF) need = 3, minimum = 0x800, cp = b & 0x0F;
      else if (b >= 0xF0 && b <= 0xF4) need = 4, minimum = 0x10000, cp = b & 0x07;
      bool valid = need != 0 && id.size() - i >= need;
      for (std::size_t k = 1; valid && k < need; ++k) {
        const auto c = static_cast<unsigned char>(id[i + k]);
        valid = (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
      }
      valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
      if (valid) length = need;
    }
    if (length == 0) {
      hex(out, "\\x", b, 2);
      i += 1;
    } else if (cp < 0x20 || cp == 0x7F) {
      hex(out, "\\x", cp, 2);
      i += 1;
    } else if (cp >= 0x80 && cp <= 0x9F) {
      hex(out, "\\u", cp, 4);
      i += length;
    } else {
      out.append(id.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::vector<std::string> shownAll(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) out.push_back(shown(id));
  return out;
}

// True when `text` holds a C0 control, DEL or a C1 control in UTF-8.
bool holdsRawControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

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

void checkListing(std::uint64_t seed, Kinds& walked) {
  SCOPED_TRACE("RELAY_SWEEP_PROPERTY_SEED=" + std::to_string(seed));
  const bool dryRun = seed % 4 == 0;
  ListingGenerator generator(seed, dryRun);
  test::RecordingTool tool;
  tool.setListing(generator.listing());
  walked |= generator.kinds();
  const Expected& want = generator.expected();

  std::vector<std::string> argv = {"relay-sweep", "-t", std::to_string(generator.hours())};
  if (dryRun) argv.push_back("-d");
  const test::ProcessResult r = test::runProgram(
      RELAY_SWEEP_BINARY, argv,
      tool.environment(test::heldClockEnvironment(kHeldClockLibrary, kNow)));

  EXPECT_EQ(r.signal, 0) << r.standardError;
  // The verdicts below hold only for the held second.
  ASSERT_TRUE(test::loggedAt(r.standardError, kNowLogged));
  const std::vector<test::ToolRun> runs = tool.runs();
  std::vector<std::vector<std::string>> expectedCalls = {{"list sessions all"}};
  for (const std::string& id : want.terminated) expectedCalls.push_back({"terminate", id});
  ASSERT_EQ(test::argumentsOf(runs), expectedCalls) << "exit status " << r.exitStatus << ":\n" << r.standardError;

  const std::vector<std::string> messages = test::logMessages(r.standardError);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Timeout set to " + std::to_string(generator.hours()) + " hours.");
  EXPECT_EQ(between(messages, "CallID: ", " terminated."), shownAll(want.terminated));
  EXPECT_EQ(between(messages, "Dry run: CallID ", " should be terminated."), shownAll(want.dryRun));
  EXPECT_EQ(between(messages, "CallID ", " not terminated: the listing also shows a fresh session with this call id."),
            shownAll(want.forged));
  EXPECT_EQ(between(messages, "CallID ", " not terminated: the control tool would read it as a command for many sessions."),
            shownAll(want.refused));
  for (const std::string& m : messages) EXPECT_FALSE(holdsRawControl(m)) << testing::PrintToString(m);
  if (want.cut) {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(messages, (std::vector<std::string>{messages.front(), kCutListing,
                                                  "Error: rtpengine-ctl command not found"}));
  } else if (want.fatal) {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(messages.back(), "fork/exec " + tool.directory() + "/rtpengine-ctl: invalid argument");
  } else {
    EXPECT_EQ(static_cast<std::size_t>(std::count(messages.begin(), messages.end(), kIgnoredNotice)),
              want.ignoredNotices);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  }
  EXPECT_EQ(r.standardOutput, "");
}

constexpr std::uint64_t kSeeds = 200;
constexpr std::size_t kEmulatedListings = 50;

// What the listing of `seed` holds, made without running anything.
Kinds kindsOf(std::uint64_t seed) {
  ListingGenerator generator(seed, seed % 4 == 0);
  (void)generator.listing();
  return generator.kinds();
}

// The seeds walked under an emulator: the first seeds alone leave out a
// notice on the first line (a seventh of the listings have a notice, and
// few of those have it there), so the subset is picked instead, the same
// on every run: each seed, in order, that holds a kind the ones before it
// lack, and the lowest of the others up to the number. Whatever kinds all
// the seeds hold, the subset holds.
std::vector<std::uint64_t> emulatedSeeds() {
  std::vector<std::uint64_t> needed;
  Kinds covered;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const Kinds kinds = kindsOf(seed);
    if ((kinds & ~covered).none()) continue;
    covered |= kinds;
    needed.push_back(seed);
  }
  std::size_t others = kEmulatedListings - std::min(needed.size(), kEmulatedListings);
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    if (std::find(needed.begin(), needed.end(), seed) != needed.end()) {
      seeds.push_back(seed);
    } else if (others > 0) {
      seeds.push_back(seed);
      --others;
    }
  }
  return seeds;
}

TEST(TerminationProperty, ExactlyTheStaleSessionsInListingOrderLessKeywordPrefixesAndForgedIds) {
  ASSERT_EQ(access(kHeldClockLibrary, R_OK), 0) << kHeldClockLibrary << " is missing";
  Kinds walked;
  if (const char* only = std::getenv("RELAY_SWEEP_PROPERTY_SEED")) {
    std::printf("TerminationProperty: walking the listing of seed %s alone (RELAY_SWEEP_PROPERTY_SEED), "
                "without the check that the listings hold every kind of line\n", only);
    checkListing(std::strtoull(only, nullptr, 10), walked);
    return;
  }
  // Under an emulator every process start costs tens of times as much, and
  // the cross builds' tests share a CI run with everything else: a quarter
  // of the listings keep them within it. Natively all of them run.
  std::vector<std::uint64_t> seeds;
  if (const auto why = test::emulatedRun()) {
    seeds = emulatedSeeds();
    std::printf("TerminationProperty: walking %zu of the %llu listings, chosen to hold every kind of line: %s, "
                "where every process start costs tens of times as much\n",
                seeds.size(), static_cast<unsigned long long>(kSeeds), why->c_str());
  } else {
    for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) seeds.push_back(seed);
    std::printf("TerminationProperty: walking all %llu listings\n", static_cast<unsigned long long>(kSeeds));
  }
  std::fflush(stdout);
  for (std::size_t i = 0; i < seeds.size() && !HasFatalFailure(); ++i) checkListing(seeds[i], walked);
  if (HasFatalFailure()) return;
  std::string missing;
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (!walked[kind]) missing.append(missing.empty() ? "" : "; ").append(kKindNames[kind].name);
  }
  EXPECT_TRUE(missing.empty()) << "the listings walked hold no " << missing;
}

}  // namespace
