// The listing parser against PCRE2, an independent backtracking matcher of
// the same patterns: the 10.x form's, and where that is not found, the 12.x
// form's. In byte mode (no UTF) PCRE2's leftmost-first search with
// greedy repetition yields the same captures as the pattern read over UTF-8:
// every delimiter is ASCII, a class that excludes '|' takes every byte of a
// multi-byte or invalid character alike, and the dot stops only at the line
// feed. The captures are then trimmed and read by reference code of this
// file, and kind, call id, creation value and failure text must agree.
// Each line is classified from a heap copy of its own exact size, so that a
// read past the line's end is caught rather than served by the next line.
// Each line is also set, as the call id and as the creation field, into a
// relay's own line of either form, so that the fuzzed bytes meet the paths
// that the padding and the fields of a real listing take.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/reference_number.h"
#include "relay/listing.h"
#include "tests/support/session_line_builder.h"
#include "text/quote.h"
#include "text/trim.h"

namespace {

constexpr std::string_view kPattern10 = R"(callid: ([^|]+) \|.*created: ([^|]+))";
constexpr std::string_view kPattern12 = R"(ID: ([^|]+) \|.*creat:([^|]+))";
constexpr std::string_view kNotice = "No sessions on this media relay.";

struct Matcher {
  pcre2_code* code = nullptr;
  pcre2_match_data* matchData = nullptr;
  pcre2_match_context* matchContext = nullptr;

  explicit Matcher(std::string_view pattern) {
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset,
                         compileContext);
    pcre2_compile_context_free(compileContext);
    if (code == nullptr) {
      std::fprintf(stderr, "pattern does not compile: error %d at %zu\n", error, static_cast<std::size_t>(offset));
      std::abort();
    }
    matchData = pcre2_match_data_create_from_pattern(code, nullptr);
    matchContext = pcre2_match_context_create(nullptr);
    // Lines that make the backtracking work hard are the interesting ones;
    // a search that stops at a limit would say nothing about them.
    pcre2_set_match_limit(matchContext, 1'000'000'000);
    pcre2_set_depth_limit(matchContext, 1'000'000'000);
  }
};

struct Captures {
  bool found = false;
  std::string_view callId;
  std::string_view created;
};

Captures searchWith(const Matcher& matcher, std::string_view line) {
  const int rc = pcre2_match(matcher.code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0,
                             matcher.matchData, matcher.matchContext);
  if (rc == PCRE2_ERROR_NOMATCH) return {};
  FUZZ_CHECK(rc == 3, "PCRE2 answered " + std::to_string(rc) + " for " + fuzz::shown(line));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matcher.matchData);
  return {true, line.substr(ovector[2], ovector[3] - ovector[2]), line.substr(ovector[4], ovector[5] - ovector[4])};
}

// The first pattern, and where it is not found, the second.
Captures search(std::string_view line) {
  static const Matcher matcher10(kPattern10);
  static const Matcher matcher12(kPattern12);
  const Captures first = searchWith(matcher10, line);
  return first.found ? first : searchWith(matcher12, line);
}

// The UTF-8 forms of the 25 White_Space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// Matching whole encodings from either end is enough: the lead byte of a
// valid sequence is never a continuation byte, so a forward decode always
// has a character boundary there, whatever invalid bytes stand before it.
std::string_view referenceTrim(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view ws : kWhiteSpace) {
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        again = true;
      }
    }
  }
  for (bool again = true; again;) {
    again = false;
    for (std::string_view ws : kWhiteSpace) {
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        again = true;
      }
    }
  }
  return s;
}

const char* kindName(relay::LineKind kind) {
  switch (kind) {
    case relay::LineKind::EndNotice: return "EndNotice";
    case relay::LineKind::Unmatched: return "Unmatched";
    case relay::LineKind::BadCreationValue: return "BadCreationValue";
    case relay::LineKind::Session: return "Session";
  }
  return "?";
}

bool sameView(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

void checkLine(std::string_view original) {
  // The parser's views must point into this copy, and nowhere past it; an
  // empty line gets an allocation with no byte to read at all.
  const std::unique_ptr<char[]> storage(new char[original.size()]);
  std::copy(original.begin(), original.end(), storage.get());
  const std::string_view line(storage.get(), original.size());
  const relay::ListingLine got = relay::classifyLine(line);
  const std::string context = " for " + fuzz::shown(line) + ", got " + kindName(got.kind);

  if (line == kNotice) {
    FUZZ_CHECK(got.kind == relay::LineKind::EndNotice, "the notice is not recognised" + context);
    return;
  }
  FUZZ_CHECK(got.kind != relay::LineKind::EndNotice, "notice" + context);

  const Captures captures = search(line);
  if (!captures.found) {
    FUZZ_CHECK(got.kind == relay::LineKind::Unmatched, "PCRE2 finds no match" + context);
    return;
  }
  const std::string_view callId = referenceTrim(captures.callId);
  const std::string_view created = referenceTrim(captures.created);
  const fuzz::ExpectedNumber number = fuzz::referenceNumber(created);

  if (!number.reason.empty()) {
    FUZZ_CHECK(got.kind == relay::LineKind::BadCreationValue,
               "PCRE2 captures an unreadable " + fuzz::shown(created) + context);
    FUZZ_CHECK(sameView(got.creationText, created), "creation text " + fuzz::shown(got.creationText) + context);
    const std::string want = "parseInt: parsing " + text::quoteText(created) + ": " + std::string(number.reason);
    FUZZ_CHECK(got.errorText() == want, "error text " + fuzz::shown(got.errorText()) + context);
    return;
  }
  FUZZ_CHECK(got.kind == relay::LineKind::Session,
             "PCRE2 captures " + fuzz::shown(callId) + " and " + fuzz::shown(created) + context);
  FUZZ_CHECK(sameView(got.entry.callId, callId),
             "call id " + fuzz::shown(got.entry.callId) + ", PCRE2 gives " + fuzz::shown(callId) + context);
  FUZZ_CHECK(got.entry.createdUnix == number.value, "created " + std::to_string(got.entry.createdUnix) + context);
  FUZZ_CHECK(sameView(got.creationText, created), "creation text " + fuzz::shown(got.creationText) + context);
  FUZZ_CHECK(got.entry.callId.find('|') == std::string_view::npos, "bar in the call id" + context);
  FUZZ_CHECK(got.entry.callId.find('\n') == std::string_view::npos, "line feed in the call id" + context);
  FUZZ_CHECK(sameView(referenceTrim(got.entry.callId), got.entry.callId), "call id not trimmed" + context);
  FUZZ_CHECK(sameView(text::trimWhiteSpace(got.entry.callId), got.entry.callId), "trimming again changes" + context);
}

// Longer lines are checked as they are; set into relay lines they would add
// little but time.
constexpr std::size_t kMaxEmbedded = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  std::string joined;
  for (std::string_view line : relay::splitListing(listing)) {
    FUZZ_CHECK(line.find('\n') == std::string_view::npos, "a line holds a line feed: " + fuzz::shown(line));
    if (lines > 0) joined += '\n';
    joined.append(line);
    ++lines;
    checkLine(line);
    // A line feed cannot stand in a relay's line; every other byte can.
    if (line.size() <= kMaxEmbedded) {
      for (relay::testing::ListingForm form : relay::testing::kListingForms) {
        checkLine(relay::testing::sessionLine(form, line, "1700000000"));
        checkLine(relay::testing::sessionLine(form, "sess@127.0.0.1", line));
      }
    }
  }
  std::size_t feeds = 0;
  for (const char ch : listing) feeds += ch == '\n' ? 1 : 0;
  FUZZ_CHECK(lines == feeds + 1, std::to_string(lines) + " lines for " + std::to_string(feeds) + " line feeds");
  FUZZ_CHECK(joined == listing, "the lines do not join back into the listing");
  return 0;
}
