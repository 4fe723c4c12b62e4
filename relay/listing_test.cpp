#include "relay/listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "relay/session_line_builder.h"
#include "text/quote.h"
#include "text/trim.h"

namespace relay {
namespace {

static_assert(std::ranges::forward_range<ListingLines>);

const char* kindName(LineKind kind) {
  switch (kind) {
    case LineKind::EndNotice: return "EndNotice";
    case LineKind::Unmatched: return "Unmatched";
    case LineKind::BadCreationValue: return "BadCreationValue";
    case LineKind::Session: return "Session";
  }
  return "?";
}

}  // namespace

// Lets failures name the kind instead of dumping its bytes.
void PrintTo(LineKind kind, std::ostream* os) { *os << kindName(kind); }

namespace {

std::vector<std::string> collectLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : splitListing(text)) lines.emplace_back(line);
  return lines;
}

TEST(ListingSplitTest, CutsAtEveryLineFeed) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty text is one empty line", "", {""}},
      {"no line feed", "abc", {"abc"}},
      {"trailing line feed", "a\n", {"a", ""}},
      {"two line feeds", "\n\n", {"", "", ""}},
      {"leading line feed", "\na", {"", "a"}},
      {"inner empty line", "a\n\nb", {"a", "", "b"}},
      {"carriage returns stay", "a\r\nb\r\n", {"a\r", "b\r", ""}},
      {"lone carriage return is no separator", "a\rb", {"a\rb"}},
      {"nul and invalid bytes kept", std::string("a\0\xff\nb", 5), {std::string("a\0\xff", 3), "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(collectLines(c.text), c.lines) << c.name;
}

TEST(ListingSplitTest, LinesAreViewsAndTheRangeIsMultiPass) {
  const std::string text = "one\ntwo\n";
  const ListingLines lines = splitListing(text);
  auto it = lines.begin();
  const auto copy = it;
  EXPECT_EQ((*it).data(), text.data());
  ++it;
  EXPECT_EQ((*it).data(), text.data() + 4);
  EXPECT_EQ(*copy, "one");  // a copy walks on its own
  EXPECT_EQ(std::ranges::distance(lines), 3);
  EXPECT_EQ(std::ranges::distance(lines), 3);  // and the range can be walked again
  const std::string_view empty;  // a null view is an empty listing too
  EXPECT_EQ(std::ranges::distance(splitListing(empty)), 1);
}

// An expected classification: kind, and the call id and time for a session
// or the description for a bad creation value.
struct Expect {
  LineKind kind;
  std::string callId;
  std::int64_t created = 0;
  std::string errorText;
};

Expect session(std::string callId, std::int64_t created) { return {LineKind::Session, std::move(callId), created, {}}; }
Expect bad(std::string errorText) { return {LineKind::BadCreationValue, {}, 0, std::move(errorText)}; }
const Expect kUnmatched{LineKind::Unmatched, {}, 0, {}};
const Expect kNotice{LineKind::EndNotice, {}, 0, {}};

void expectLine(std::string_view line, const Expect& want, const std::string& name) {
  const ListingLine got = classifyLine(line);
  ASSERT_EQ(got.kind, want.kind) << name;
  if (want.kind == LineKind::Session) {
    EXPECT_EQ(got.entry.callId, want.callId) << name;
    EXPECT_EQ(got.entry.createdUnix, want.created) << name;
    if (!got.entry.callId.empty()) {
      EXPECT_GE(got.entry.callId.data(), line.data()) << name << ": call id is no view into the line";
      EXPECT_LE(got.entry.callId.data() + got.entry.callId.size(), line.data() + line.size()) << name;
    }
  }
  if (want.kind == LineKind::BadCreationValue) {
    EXPECT_EQ(got.errorText(), want.errorText) << name;
  }
}

// A 10.x relay line with the given call id and creation field.
std::string relayLine(std::string_view callId, std::string_view created) {
  return testing::sessionLine(testing::ListingForm::Relay10, callId, created);
}

TEST(SessionLineBuilderTest, PrintsTheRelaysOwnBytes) {
  using testing::ListingForm;
  // As the relays printed them, padding and all.
  testing::SessionFields fields;
  fields.callId = "sess-one@127.0.0.1";
  fields.created = "1797454063";
  fields.proxy = "127.0.0.1:46035";
  std::string line12;
  testing::appendSessionLine(line12, ListingForm::Relay12, fields);
  EXPECT_EQ(line12,
            "ID:                                           sess-one@127.0.0.1 | del:n | creat:  1797454063 | "
            "prx:127.0.0.1:46035 | redis:-1 | frgn:n | rec:n");
  std::string line10;
  testing::appendSessionLine(line10, ListingForm::Relay10, fields);
  EXPECT_EQ(line10,
            "callid:                                           sess-one@127.0.0.1 | deletionmark:  no | created:  "
            "1797454063 | proxy:127.0.0.1:46035 | redis_keyspace:0 | foreign:no");
  // Fields wider than their columns are printed whole.
  const std::string longId(70, 'a');
  EXPECT_EQ(testing::sessionLine(ListingForm::Relay12, longId, std::int64_t{-12345678901234}),
            "ID: " + longId + " | del:n | creat:-12345678901234 | prx:127.0.0.1:2223 | redis:-1 | frgn:n | rec:n");
  fields.redis = 3;
  fields.deleted = fields.foreign = fields.recording = true;
  std::string flagged;
  testing::appendSessionLine(flagged, ListingForm::Relay12, fields);
  EXPECT_NE(flagged.find(" | del:y | "), std::string::npos) << flagged;
  EXPECT_TRUE(flagged.ends_with(" | redis: 3 | frgn:y | rec:y")) << flagged;
}

TEST(ListingClassifyTest, MatchRule) {
  struct Case {
    const char* name;
    std::string line;
    Expect want;
  };
  const std::vector<Case> cases = {
      {"relay's own format", relayLine("a84b4c76e66710@pc33.example.com", "1700000000"),
       session("a84b4c76e66710@pc33.example.com", 1700000000)},
      {"relay's format with CR line end", relayLine("abc", "1700000000") + "\r", session("abc", 1700000000)},
      {"plain", "callid: abc | created: 5", session("abc", 5)},
      {"CR right after the value is trimmed", "callid: abc | created: 5\r", session("abc", 5)},
      {"inner blanks kept", "callid: a b c | created: 5", session("a b c", 5)},
      {"three blanks before the bar", "callid: abc   | created: 5", session("abc", 5)},
      {"no blank before the bar", "callid: abc| created: 5", kUnmatched},
      {"no blank before the bar, later place fits", "callid: abc| callid: def | created: 5", session("def", 5)},
      {"later place right after the bar", "callid: abc|callid: def | created: 5", session("def", 5)},
      {"exactly three blanks after callid:", "callid:   | created: 5", session("", 5)},
      {"exactly two blanks after callid:", "callid:  | created: 5", kUnmatched},
      {"bar right after the tag", "callid: | created: 5", kUnmatched},
      {"tag alone", "callid: ", kUnmatched},
      {"no bar", "callid: abc created: 5", kUnmatched},
      {"nothing after the bar", "callid: abc |", kUnmatched},
      {"wrong case", "CallID: abc | created: 5", kUnmatched},
      {"wrong case of created", "callid: abc | Created: 5", kUnmatched},
      {"no blank after created:", "callid: abc | created:5", kUnmatched},
      {"text before the tag", "  id=1 | xcallid: abc | created: 5", session("abc", 5)},
      {"tag inside the call id", "callid: callid: abc | created: 5", session("callid: abc", 5)},
      {"created right after the bar", "callid: abc |created: 5", session("abc", 5)},
      {"created inside a longer word", "callid: abc | notcreated: 5", session("abc", 5)},
      {"created twice, last wins", "callid: a | created: 5 | created: 7", session("a", 7)},
      {"last created followed by a bar", "callid: a | created: 5 | created: |", session("a", 5)},
      {"last created at the line end", "callid: a | created: 5 | created: ", session("a", 5)},
      {"created twice in one field", "callid: a | created: 5 created: 7", session("a", 7)},
      {"two records in one line", "callid: a | created: 1 | callid: b | created: 2", session("a", 2)},
      {"created before the first bar only", "callid: x created: 5 | other", kUnmatched},
      {"created before and after the first bar", "callid: x created: 5 | created: 6",
       session("x created: 5", 6)},
      {"value runs to the next bar", "callid: a | created:  42  | x: 1", session("a", 42)},
      {"no-break spaces around the call id", "callid: \xc2\xa0" "abc\xc2\xa0 | created: 5", session("abc", 5)},
      {"no-break spaces around the value", "callid: a | created: \xc2\xa0" "5\xc2\xa0", session("a", 5)},
      {"trailing invalid byte stays in the call id", "callid: abc\xff  | created: 5", session("abc\xff", 5)},
      {"invalid byte is not a bar", "callid: \xff | created: \xff", bad(R"(parseInt: parsing "\xff": invalid syntax)")},
      {"nul bytes in the call id", std::string("callid: a\0b | created: 5", 24), session(std::string("a\0b", 3), 5)},
      {"CR inside fields", "callid: a\rb | x\r | created: 5 |\r", session("a\rb", 5)},
  };
  for (const Case& c : cases) expectLine(c.line, c.want, c.name);
}

TEST(ListingClassifyTest, EndNotice) {
  const std::string notice(kEndNotice);
  ASSERT_EQ(notice.size(), 32u);
  const std::vector<std::pair<std::string, Expect>> cases = {
      {notice, kNotice},
      {notice + "\r", kUnmatched},
      {notice + " ", kUnmatched},
      {" " + notice, kUnmatched},
      {"No sessions on this media relay", kUnmatched},
      {"no sessions on this media relay.", kUnmatched},
      {"", kUnmatched},
  };
  for (const auto& [line, want] : cases) expectLine(line, want, "notice variant \"" + line + "\"");
}

TEST(ListingClassifyTest, CreationValue) {
  const auto line = [](std::string_view value) { return "callid: id | created: " + std::string(value) + " | x"; };
  struct Case {
    std::string value;
    Expect want;
  };
  const std::vector<Case> cases = {
      {"+5", session("id", 5)},
      {"-5", session("id", -5)},
      {"007", session("id", 7)},
      {"9223372036854775807", session("id", std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", session("id", std::numeric_limits<std::int64_t>::min())},
      {"+", bad(R"(parseInt: parsing "+": invalid syntax)")},
      {"-", bad(R"(parseInt: parsing "-": invalid syntax)")},
      {"+-5", bad(R"(parseInt: parsing "+-5": invalid syntax)")},
      {"   ", bad(R"(parseInt: parsing "": invalid syntax)")},
      {"9223372036854775808", bad(R"(parseInt: parsing "9223372036854775808": value out of range)")},
      {"-9223372036854775809", bad(R"(parseInt: parsing "-9223372036854775809": value out of range)")},
      {"12x", bad(R"(parseInt: parsing "12x": invalid syntax)")},
      {"99999999999999999999x", bad(R"(parseInt: parsing "99999999999999999999x": value out of range)")},
      {"1_000", bad(R"(parseInt: parsing "1_000": invalid syntax)")},
      {"0x10", bad(R"(parseInt: parsing "0x10": invalid syntax)")},
      {"1e9", bad(R"(parseInt: parsing "1e9": invalid syntax)")},
      {"1.5", bad(R"(parseInt: parsing "1.5": invalid syntax)")},
      {"1 2", bad(R"(parseInt: parsing "1 2": invalid syntax)")},
      {"1\t2", bad(R"(parseInt: parsing "1\t2": invalid syntax)")},
      {"1\"2", bad(R"(parseInt: parsing "1\"2": invalid syntax)")},
      {"1\xff", bad(R"(parseInt: parsing "1\xff": invalid syntax)")},
      {"1\xc2\xa0" "2", bad(R"(parseInt: parsing "1\u00a02": invalid syntax)")},
  };
  for (const Case& c : cases) expectLine(line(c.value), c.want, "creation value \"" + c.value + "\"");

  const std::string badLine = line("12x");
  const ListingLine l = classifyLine(badLine);
  EXPECT_EQ(l.creationText, "12x");
  EXPECT_EQ(l.creationError, text::NumberError::InvalidSyntax);
}

// The pattern  callid: ([^|]+) \|.*created: ([^|]+)  run by plain
// backtracking, leftmost start first, each repetition trying its longest
// extent first. Every literal of the pattern is ASCII, so working on bytes
// gives the same captures as working on UTF-8 characters. Cubic, for short
// lines only.
struct ReferenceMatch {
  std::string callIdCapture;
  std::string createdCapture;
};

std::optional<ReferenceMatch> referenceMatch(std::string_view s) {
  const std::string_view callIdTag = "callid: ", createdTag = "created: ";
  for (std::size_t start = 0; start < s.size(); ++start) {
    if (s.substr(start, callIdTag.size()) != callIdTag) continue;
    const std::size_t g1 = start + callIdTag.size();
    std::size_t g1Max = g1;
    while (g1Max < s.size() && s[g1Max] != '|') ++g1Max;
    for (std::size_t g1End = g1Max; g1End > g1; --g1End) {
      if (s.substr(g1End, 2) != " |") continue;
      for (std::size_t dotEnd = s.size(); dotEnd + 1 > g1End + 2; --dotEnd) {
        if (s.substr(dotEnd, createdTag.size()) != createdTag) continue;
        const std::size_t g2 = dotEnd + createdTag.size();
        std::size_t g2End = g2;
        while (g2End < s.size() && s[g2End] != '|') ++g2End;
        if (g2End > g2) return ReferenceMatch{std::string(s.substr(g1, g1End - g1)), std::string(s.substr(g2, g2End - g2))};
      }
    }
  }
  return std::nullopt;
}

TEST(ListingClassifyTest, AgreesWithBacktrackingOnEveryShortLine) {
  // Every line of up to five pieces from this set, so that tags, bars and
  // blanks meet in all orders, including places that fail and shared bars.
  const std::vector<std::string> pieces = {"callid: ", "created: ", " ", "|", "7", "x", "\xc2\xa0"};
  std::vector<std::string> lines = {""};
  std::size_t checked = 0;
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& line : lines)
      for (const std::string& piece : pieces) longer.push_back(line + piece);
    lines = std::move(longer);
    for (const std::string& line : lines) {
      const std::optional<ReferenceMatch> ref = referenceMatch(line);
      const ListingLine got = classifyLine(line);
      ++checked;
      if (!ref) {
        ASSERT_EQ(got.kind, LineKind::Unmatched) << text::quoteText(line);
        continue;
      }
      const std::string_view creation = text::trimWhiteSpace(ref->createdCapture);
      const text::ParsedInt number = text::parseInt64(creation);
      if (number.error != text::NumberError::None) {
        ASSERT_EQ(got.kind, LineKind::BadCreationValue) << text::quoteText(line);
        ASSERT_EQ(got.creationText, creation) << text::quoteText(line);
      } else {
        ASSERT_EQ(got.kind, LineKind::Session) << text::quoteText(line);
        ASSERT_EQ(got.entry.callId, text::trimWhiteSpace(ref->callIdCapture)) << text::quoteText(line);
        ASSERT_EQ(got.entry.createdUnix, number.value) << text::quoteText(line);
      }
    }
  }
  EXPECT_GT(checked, 19000u);
}

TEST(ListingClassifyTest, TagsSharingAWordOfTheScan) {
  // The right end of the line sets where the scan's words fall; a colon
  // that is no tag must not hide the tag's colon a few bytes before it, in
  // whichever word both land.
  for (std::size_t tail = 0; tail < 16; ++tail) {
    const std::string line = "callid: a | created: 7|: " + std::string(tail, 'x');
    expectLine(line, session("a", 7), "tail of " + std::to_string(tail));
    const std::string twoTags = "callid: a | created: 7|created: 8|" + std::string(tail, 'x');
    expectLine(twoTags, session("a", 8), "two tags, tail of " + std::to_string(tail));
  }
}

TEST(ListingClassifyTest, CallIdPaddingOfEveryWidth) {
  // The blanks that pad a call id are counted a vector at a time over its
  // first 64 bytes; at every width, on both sides of every vector edge, the
  // call id must come out as trimming gives it, white space and bytes that
  // are no character after the blanks included.
  const std::string tail = " | created: 5 | " + std::string(64, 'x');
  for (std::size_t blanks = 0; blanks <= 80; ++blanks) {
    const std::string pad(blanks, ' ');
    const std::string name = std::to_string(blanks) + " blanks";
    expectLine("callid: " + pad + "id@host" + tail, session("id@host", 5), name);
    expectLine("callid: " + pad + "\t\xc2\xa0id" + tail, session("id", 5), name + ", tab and no-break space");
    expectLine("callid: " + pad + "\xff" "id" + tail, session("\xff" "id", 5), name + ", invalid byte");
    expectLine("callid: " + pad + "  " + tail.substr(1), session("", 5), name + ", blanks only");
  }
  for (std::size_t length = 1; length <= 70; ++length) {
    const std::string id(length, 'a');
    expectLine(relayLine(id, "1700000000"), session(id, 1700000000), "call id of " + std::to_string(length));
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ListingClassifyTest, HostileMultiMegabyteLines) {
  constexpr std::size_t kTimes = 500000;  // each line is several megabytes
  struct Case {
    const char* name;
    std::string line;
    Expect want;
  };
  const std::string manyTags = repeat("callid: ", kTimes);
  const std::vector<Case> cases = {
      {"call id tags and no bar", manyTags, kUnmatched},
      {"call id tags sharing one far bar without blank", manyTags + "x| created: 5", kUnmatched},
      {"call id tags sharing one far bar", manyTags + "x | created: 5",
       session(manyTags.substr(8) + "x", 5)},
      {"created tags followed by bars", "callid: a | " + repeat("created: |", kTimes), kUnmatched},
      {"first created usable, the rest followed by bars",
       "callid: a | created: 1 |" + repeat("created: |", kTimes), session("a", 1)},
      {"created tags, last one wins", "callid: a | " + repeat("created: 1 ", kTimes) + "created: 2", session("a", 2)},
      {"created tags all before the bar", "callid: " + repeat("created: 1 ", kTimes) + "|", kUnmatched},
      {"near misses of the created tag", "callid: a | created: 3 |" + repeat("e", 8 * kTimes), session("a", 3)},
      {"blanks and colons", "callid: a | created: 4 |" + repeat(": ", 4 * kTimes), session("a", 4)},
      {"huge call id", "callid: " + repeat("ab", 4 * kTimes) + " | created: 6", session(repeat("ab", 4 * kTimes), 6)},
      {"huge value", "callid: a | created: " + repeat("9", 8 * kTimes),
       bad("parseInt: parsing \"" + repeat("9", 8 * kTimes) + "\": value out of range")},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.line.size(), 3'000'000u) << c.name;
    expectLine(c.line, c.want, c.name);
  }
}

TEST(ListingClassifyTest, WholeListing) {
  const std::string listing = relayLine("first", "1700000000") + "\n" + "garbage\n" +
                              relayLine("second", "soon") + "\n" + std::string(kEndNotice) + "\n";
  std::vector<LineKind> kinds;
  std::vector<std::string> ids;
  for (std::string_view line : splitListing(listing)) {
    const ListingLine l = classifyLine(line);
    kinds.push_back(l.kind);
    if (l.kind == LineKind::Session) ids.emplace_back(l.entry.callId);
  }
  EXPECT_EQ(kinds, (std::vector<LineKind>{LineKind::Session, LineKind::Unmatched, LineKind::BadCreationValue,
                                          LineKind::EndNotice, LineKind::Unmatched}));
  EXPECT_EQ(ids, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace relay
