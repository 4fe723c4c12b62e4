#include "relay/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/session_line_builder.h"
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

using testing::ListingForm;

// Doubling what it has: a few dozen appends for millions of copies, which
// the tests' unoptimised build (and qemu, under a cross build) would
// otherwise pay one by one.
std::string repeat(std::string_view piece, std::size_t times) {
  const std::size_t total = piece.size() * times;
  std::string out;
  out.reserve(total);
  if (times > 0) out = piece;
  while (out.size() < total) out.append(out, 0, std::min(out.size(), total - out.size()));
  return out;
}

// A line of `form` written with placeholders: "<I>" stands for the form's
// call id tag, "<C>" for its creation tag ("callid: " and "created: ", or
// "ID: " and "creat:").
std::string inForm(ListingForm form, std::string_view pattern) {
  std::string out;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at, 3) == "<I>") {
      out += testing::callIdTagOf(form);
      at += 3;
    } else if (pattern.substr(at, 3) == "<C>") {
      out += testing::createdTagOf(form);
      at += 3;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

// Cases that hold for each form alike run once per form.
class ListingFormTest : public ::testing::TestWithParam<ListingForm> {
 protected:
  ListingForm form() const { return GetParam(); }
  std::string line(std::string_view pattern) const { return inForm(form(), pattern); }
  std::string relayLine(std::string_view callId, std::string_view created) const {
    return testing::sessionLine(form(), callId, created);
  }
  std::string name(std::string_view what) const {
    return std::string(testing::listingFormName(form())) + ": " + std::string(what);
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, ListingFormTest, ::testing::ValuesIn(testing::kListingForms),
                         [](const ::testing::TestParamInfo<ListingForm>& param) {
                           return std::string(testing::listingFormName(param.param));
                         });

TEST_P(ListingFormTest, MatchRule) {
  struct Case {
    const char* name;
    std::string line;
    Expect want;
  };
  const std::vector<Case> cases = {
      {"relay's own format", relayLine("a84b4c76e66710@pc33.example.com", "1700000000"),
       session("a84b4c76e66710@pc33.example.com", 1700000000)},
      {"relay's format with CR line end", relayLine("abc", "1700000000") + "\r", session("abc", 1700000000)},
      {"plain", line("<I>abc | <C>5"), session("abc", 5)},
      {"CR right after the value is trimmed", line("<I>abc | <C>5\r"), session("abc", 5)},
      {"inner blanks kept", line("<I>a b c | <C>5"), session("a b c", 5)},
      {"three blanks before the bar", line("<I>abc   | <C>5"), session("abc", 5)},
      {"no blank before the bar", line("<I>abc| <C>5"), kUnmatched},
      {"no blank before the bar, later place fits", line("<I>abc| <I>def | <C>5"), session("def", 5)},
      {"later place right after the bar", line("<I>abc|<I>def | <C>5"), session("def", 5)},
      {"exactly two blanks after the tag", line("<I>  | <C>5"), session("", 5)},
      {"exactly one blank after the tag", line("<I> | <C>5"), kUnmatched},
      {"bar right after the tag", line("<I>| <C>5"), kUnmatched},
      {"tag alone", line("<I>"), kUnmatched},
      {"no bar", line("<I>abc <C>5"), kUnmatched},
      {"nothing after the bar", line("<I>abc |"), kUnmatched},
      {"text before the tag", line("  id=1 | x<I>abc | <C>5"), session("abc", 5)},
      {"tag inside the call id", line("<I><I>abc | <C>5"), session(line("<I>abc"), 5)},
      {"creation tag right after the bar", line("<I>abc |<C>5"), session("abc", 5)},
      {"creation tag inside a longer word", line("<I>abc | not<C>5"), session("abc", 5)},
      {"creation tag twice, last wins", line("<I>a | <C>5 | <C>7"), session("a", 7)},
      {"last creation tag followed by a bar", line("<I>a | <C>5 | <C>|"), session("a", 5)},
      {"last creation tag at the line end", line("<I>a | <C>5 | <C>"), session("a", 5)},
      {"creation tag twice in one field", line("<I>a | <C>5 <C>7"), session("a", 7)},
      {"two records in one line", line("<I>a | <C>1 | <I>b | <C>2"), session("a", 2)},
      {"creation tag before the first bar only", line("<I>x <C>5 | other"), kUnmatched},
      {"creation tag before and after the first bar", line("<I>x <C>5 | <C>6"), session(line("x <C>5"), 6)},
      {"value runs to the next bar", line("<I>a | <C> 42  | x: 1"), session("a", 42)},
      {"no-break spaces around the call id", line("<I>\xc2\xa0" "abc\xc2\xa0 | <C>5"), session("abc", 5)},
      {"no-break spaces around the value", line("<I>a | <C>\xc2\xa0" "5\xc2\xa0"), session("a", 5)},
      {"trailing invalid byte stays in the call id", line("<I>abc\xff  | <C>5"), session("abc\xff", 5)},
      {"invalid byte is not a bar", line("<I>\xff | <C>\xff"), bad(R"(parseInt: parsing "\xff": invalid syntax)")},
      {"nul bytes in the call id", line(std::string("<I>a\0b | <C>5", 13)), session(std::string("a\0b", 3), 5)},
      {"CR inside fields", line("<I>a\rb | x\r | <C>5 |\r"), session("a\rb", 5)},
  };
  for (const Case& c : cases) expectLine(c.line, c.want, name(c.name));
}

TEST(ListingClassifyTest, NearMissesOfTheTags) {
  const std::vector<std::pair<std::string, Expect>> cases = {
      {"CallID: abc | created: 5", kUnmatched},
      {"callid: abc | Created: 5", kUnmatched},
      {"callid: abc | created:5", kUnmatched},  // the 10.x tag takes a blank
      {"callid:abc | created: 5", kUnmatched},
      {"id: abc | creat:5", kUnmatched},
      {"Id: abc | creat:5", kUnmatched},
      {"ID:abc | creat:5", kUnmatched},
      {"ID: abc | Creat:5", kUnmatched},
      {"ID: abc | creat 5", kUnmatched},
      {"ID: abc | creat: 5", session("abc", 5)},  // the 12.x tag takes none, and blanks are trimmed
      // "created:" holds "creat" but not "creat:", and neither tag of one
      // form stands in for the other's.
      {"ID: abc | created: 5", kUnmatched},
      {"callid: abc | creat:5", kUnmatched},
      {"ID: abc | created:5", kUnmatched},
  };
  for (const auto& [line, want] : cases) expectLine(line, want, text::quoteText(line));
}

TEST(ListingClassifyTest, TheFirstFormWinsWhereItIsFound) {
  const std::string line10 = testing::sessionLine(ListingForm::Relay10, "ten", 10);
  const std::string line12 = testing::sessionLine(ListingForm::Relay12, "twelve", 12);
  const std::vector<std::pair<std::string, Expect>> cases = {
      {line12 + " " + line10, session("ten", 10)},
      {line10 + " " + line12, session("ten", 10)},
      // Found is enough: an unreadable 10.x value is not passed over for a
      // readable 12.x one.
      {"callid: a | created: zz | ID: b | creat:5", bad(R"(parseInt: parsing "zz": invalid syntax)")},
      {"ID: b | creat:5 | callid: a | created: zz", bad(R"(parseInt: parsing "zz": invalid syntax)")},
      // A 10.x tag that does not complete its form leaves the line to the
      // 12.x pattern.
      {"callid: a | ID: b | creat:5", session("b", 5)},
      {"ID: callid: x | creat:5", session("callid: x", 5)},
      {"callid: x| created: 1 | ID: y | creat:2", session("y", 2)},
      {"ID: y | creat:2 | callid: x created: 1 |", session("y", 2)},
      // What the first form's search learnt of the line must not hide the
      // second form's bar from it.
      {"ID: a | creat:5 | callid: x", session("a", 5)},
      {"ID: a |callid: x", kUnmatched},
      {"ID: a | callid: x | creat:5", session("a", 5)},
  };
  for (const auto& [line, want] : cases) expectLine(line, want, text::quoteText(line));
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

TEST_P(ListingFormTest, CreationValue) {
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
  for (const Case& c : cases) expectLine(line("<I>id | <C>" + c.value + " | x"), c.want, name("creation value \"" + c.value + "\""));
  // And as the relay pads it, with the fields that follow. A 10.x relay
  // leaves no blank after "created:" for a value of twelve bytes or more, so
  // its pattern is not found there; the 12.x tag needs no blank.
  for (const Case& c : cases) {
    const bool unpadded10 = form() == ListingForm::Relay10 && c.value.size() >= 12;
    expectLine(relayLine("id", c.value), unpadded10 ? kUnmatched : c.want, name("relay line, value \"" + c.value + "\""));
  }

  const std::string badLine = line("<I>id | <C>12x | x");
  const ListingLine l = classifyLine(badLine);
  EXPECT_EQ(l.creationText, "12x");
  EXPECT_EQ(l.creationError, text::NumberError::InvalidSyntax);
}

// The pattern  <callid tag>([^|]+) \|.*<created tag>([^|]+)  run by plain
// backtracking, leftmost start first, each repetition trying its longest
// extent first. Every literal of the pattern is ASCII, so working on bytes
// gives the same captures as working on UTF-8 characters. Cubic, for short
// lines only.
struct ReferenceMatch {
  std::string callIdCapture;
  std::string createdCapture;
};

std::optional<ReferenceMatch> referenceMatch(std::string_view s, std::string_view callIdTag, std::string_view createdTag) {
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

// The first form's pattern, and where it is not found, the second's.
std::optional<ReferenceMatch> referenceMatch(std::string_view s) {
  for (ListingForm form : testing::kListingForms) {
    if (auto found = referenceMatch(s, testing::callIdTagOf(form), testing::createdTagOf(form))) return found;
  }
  return std::nullopt;
}

void expectAsReference(std::string_view line) {
  const std::optional<ReferenceMatch> ref = referenceMatch(line);
  const ListingLine got = classifyLine(line);
  if (!ref) {
    ASSERT_EQ(got.kind, LineKind::Unmatched) << text::quoteText(line);
    return;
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

TEST(ListingClassifyTest, AgreesWithBacktrackingOnEveryShortLine) {
  // Every line of up to five pieces from this set, so that the tags of both
  // forms, bars and blanks meet in all orders, including places that fail,
  // shared bars and lines that hold both forms.
  const std::vector<std::string> pieces = {"callid: ", "created: ", "ID: ", "creat:", " ", "|", "7", "x", "\xc2\xa0"};
  std::vector<std::string> lines = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& line : lines)
      for (const std::string& piece : pieces) longer.push_back(line + piece);
    lines = std::move(longer);
    for (const std::string& line : lines) {
      expectAsReference(line);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_P(ListingFormTest, AgreesWithBacktrackingWhereTheTagsMeetTheScanSteps) {
  // The scans test 16 or 8 places a step: a tag, a near miss of one and a
  // bar at every offset from either end of a line meet every edge of them.
  // Without its first byte, the tag holds every byte pair a scan may look
  // for, and is no tag.
  const std::string nearCreated(testing::createdTagOf(form()).substr(1));
  const std::vector<std::string> middles = {line("<I>a | <C>7"),         line("<I>a | <C>7|<C>8|"),
                                            line("<I>a | <C>7|") + nearCreated, line("<C>7|<I>a |"),
                                            line("<I>a |<C>|<C>"),        line("<I>a|<I>b | <C>9"),
                                            line("<I><I> | <C>1 <C>2")};
  for (const std::string& middle : middles)
    for (std::size_t before = 0; before < 20; ++before)
      for (std::size_t after = 0; after < 20; ++after) {
        expectAsReference(std::string(before, 'x') + middle + std::string(after, 'x'));
        expectAsReference(std::string(before, ':') + middle + std::string(after, ' '));
        if (HasFatalFailure()) return;
      }
}

TEST_P(ListingFormTest, CallIdPaddingOfEveryWidth) {
  // The blanks that pad a call id are counted a vector at a time over its
  // first 64 bytes; at every width, on both sides of every vector edge, the
  // call id must come out as trimming gives it, white space and bytes that
  // are no character after the blanks included.
  const std::string tail = line(" | <C>5 | ") + std::string(64, 'x');
  const std::string tag(testing::callIdTagOf(form()));
  for (std::size_t blanks = 0; blanks <= 80; ++blanks) {
    const std::string pad(blanks, ' ');
    const std::string what = name(std::to_string(blanks) + " blanks");
    expectLine(tag + pad + "id@host" + tail, session("id@host", 5), what);
    expectLine(tag + pad + "\t\xc2\xa0id" + tail, session("id", 5), what + ", tab and no-break space");
    expectLine(tag + pad + "\xff" "id" + tail, session("\xff" "id", 5), what + ", invalid byte");
    expectLine(tag + pad + "  " + tail.substr(1), session("", 5), what + ", blanks only");
  }
  for (std::size_t length = 1; length <= 70; ++length) {
    const std::string id(length, 'a');
    expectLine(relayLine(id, "1700000000"), session(id, 1700000000), name("call id of " + std::to_string(length)));
  }
}

TEST_P(ListingFormTest, BytesThatDifferFromATagOrABarOnlyInTheHighBitAreNoMatch) {
  // Each session line here is read as one; with one byte of a tag or a bar
  // given its high bit (a bar becomes 0xFC, a blank 0xA0, 'c' 0xE3) it must
  // be read as the pattern reads it, which compares bytes whole. A bar ends
  // the creation value within the few words that are tested in place, so a
  // bar is moved across all of them; padding on either side moves every
  // byte across the edges of the scans' steps.
  struct Flip {
    std::string line;
    std::size_t at;  // the byte given its high bit
  };
  std::vector<Flip> flips;
  const std::string plain = line("<I>a | <C>5");
  const std::size_t idTag = testing::callIdTagOf(form()).size();
  const std::size_t createdTag = testing::createdTagOf(form()).size();
  // Every byte of both tags, the blank and the bar after the call id.
  for (std::size_t at = 0; at < plain.size() - 1; ++at) {
    if (at != idTag) flips.push_back({plain, at});
  }
  for (std::size_t digits = 1; digits <= 40; ++digits) {
    const std::string value = std::string(digits - 1, '0') + "5";
    flips.push_back({line("<I>a | <C>" + value + " | x"), idTag + 4 + createdTag + digits + 1});
  }
  // The bar that makes the last creation tag unusable.
  const std::string unusable = line("<I>a | <C>5 | <C>|");
  flips.push_back({unusable, unusable.size() - 1});
  for (const Flip& flip : flips) {
    ASSERT_EQ(classifyLine(flip.line).kind, LineKind::Session) << text::quoteText(flip.line);
    std::string flipped = flip.line;
    flipped[flip.at] = static_cast<char>(static_cast<unsigned char>(flipped[flip.at]) | 0x80);
    for (std::size_t before = 0; before < 20; ++before)
      for (const std::size_t after : {0UL, 1UL, 8UL, 16UL, 33UL}) {
        expectAsReference(std::string(before, 'x') + flipped + std::string(after, 'x'));
        if (HasFatalFailure()) return;
      }
  }
  // What the pattern makes of the first places of the value's bar.
  expectLine(line("<I>a | <C>5\xfc x"), bad(R"(parseInt: parsing "5\xfc x": invalid syntax)"), name("bar"));
  expectLine(line("<I>a | <C>5 | <C>\xfc"), bad(R"(parseInt: parsing "\xfc": invalid syntax)"), name("last tag"));
}

TEST_P(ListingFormTest, TheShortestSessionLinesAtTheEndOfALine) {
  // Nothing after the value: the scans' bounds on where a tag can still
  // fit are met exactly. Every length of text before, so that the line's
  // end meets every place in the scans' steps.
  for (const std::string& shortest : {line("<I>x |<C>1"), line("<I>x | <C>1")}) {
    for (std::size_t before = 0; before <= 40; ++before)
      for (const char filler : {'x', ' ', '|'}) {
        const std::string whole = std::string(before, filler) + shortest;
        expectLine(whole, session("x", 1), name(text::quoteText(whole)));
      }
  }
}

TEST_P(ListingFormTest, HostileMultiMegabyteLines) {
  constexpr std::size_t kBytes = 3'000'000;  // each line is at least this long
  const auto atLeast = [&](std::string_view piece) { return repeat(piece, kBytes / piece.size() + 1); };
  struct Case {
    std::string name;
    std::string line;
    Expect want;
  };
  const std::string tag(testing::callIdTagOf(form()));
  const std::string nearTag = tag.substr(1);  // every byte pair of the tag but its first, and no tag
  const std::string manyTags = atLeast(tag);
  const std::vector<Case> cases = {
      {"call id tags and no bar", manyTags, kUnmatched},
      {"call id tags sharing one far bar without blank", manyTags + line("x| <C>5"), kUnmatched},
      {"call id tags sharing one far bar", manyTags + line("x | <C>5"), session(manyTags.substr(tag.size()) + "x", 5)},
      {"near misses of the call id tag", atLeast(nearTag) + line(" | <C>5"), kUnmatched},
      {"creation tags followed by bars", line("<I>a | ") + atLeast(line("<C>|")), kUnmatched},
      {"first creation tag usable, the rest followed by bars", line("<I>a | <C>1 |") + atLeast(line("<C>|")), session("a", 1)},
      {"creation tags, last one wins", line("<I>a | ") + atLeast(line("<C>1 ")) + line("<C>2"), session("a", 2)},
      {"creation tags all before the bar", line("<I>") + atLeast(line("<C>1 ")) + "|", kUnmatched},
      {"creation tags and no bar", line("<I>a ") + atLeast(line("<C>")), kUnmatched},
      {"near misses of the creation tag", line("<I>a | <C>3 |") + atLeast("e"), session("a", 3)},
      {"the creation tag without its first byte", line("<I>a | <C>4 |") + atLeast(testing::createdTagOf(form()).substr(1)),
       session("a", 4)},
      {"huge call id", line("<I>") + atLeast("ab") + line(" | <C>6"), session(atLeast("ab"), 6)},
      {"huge value", line("<I>a | <C>") + atLeast("9"), bad("parseInt: parsing \"" + atLeast("9") + "\": value out of range")},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.line.size(), kBytes) << c.name;
    expectLine(c.line, c.want, name(c.name));
  }
}

TEST_P(ListingFormTest, WholeListing) {
  const std::string listing = relayLine("first", "1700000000") + "\n" + "garbage\n" + relayLine("second", "soon") +
                              "\n" + std::string(kEndNotice) + "\n";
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
