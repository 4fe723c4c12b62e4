#include "relay/listing.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/byte_scan.h"
#include "text/trim.h"

namespace relay {
namespace {

// The helpers below are small and sit on the path of every line; they are
// kept inline in both forms' scanners, where the compiler would otherwise
// call them once the two scanners make the code larger.

constexpr std::size_t kNone = std::string_view::npos;

// The two tags of a session line in one form of the listing: the one that
// opens the call id and the one that opens the creation time. Both forms are
// read by the same pattern with their own tags,
//   <callId>([^|]+) \|.*<created>([^|]+)
// the 10.x form first, and the 12.x form only on a line where the 10.x one
// is not found.
struct FormTags {
  std::string_view callId;
  std::string_view created;
};
constexpr FormTags kRelay10Tags{"callid: ", "created: "};
constexpr FormTags kRelay12Tags{"ID: ", "creat:"};

// A session line holds a tag, a byte of call id, " |", the creation tag and
// a byte of value; the bound the header promises is the shorter form's.
constexpr std::size_t shortestLineOf(const FormTags& tags) { return tags.callId.size() + 3 + tags.created.size() + 1; }
static_assert(std::min(shortestLineOf(kRelay10Tags), shortestLineOf(kRelay12Tags)) == kShortestSessionLine);

constexpr bool isAscii(std::string_view tag) {
  return std::all_of(tag.begin(), tag.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where in a tag the scans look for it: the last two neighbouring bytes of
// the tag of which neither is a blank ("d:" in "callid: ", "D:" in "ID: ",
// "t:" in "creat:"). Blanks pad a relay's lines; a pair without one seldom
// stands anywhere but in the tag, so a scan stops rarely on a byte pair that
// turns out to be no tag. kNone when the tag has no such pair.
constexpr std::size_t scanPairAt(std::string_view tag) {
  for (std::size_t at = tag.size(); at-- > 1;) {
    if (tag[at] != ' ' && tag[at - 1] != ' ') return at - 1;
  }
  return std::string_view::npos;
}

// Word-at-a-time byte tests: eight bytes are loaded as one little-endian
// word (byte k of memory in bits 8k..8k+7) and compared at once.
constexpr std::uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// 0x80 in each byte of `word` that equals `byte` and 0 in every other byte;
// exact, unlike the shorter test that only says whether any byte matches.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) {
  const std::uint64_t diff = word ^ (kEveryByte * byte);
  return ~(((diff & kLowSevenBits) + kLowSevenBits) | diff | kLowSevenBits);
}

constexpr unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

std::size_t findByte(std::string_view line, char byte, std::size_t from) {
  if (from >= line.size()) return kNone;
  const void* hit = std::memchr(line.data() + from, byte, line.size() - from);
  return hit == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
}

// As findByte, for a byte that is expected within a few words: the first
// words are tested in place, which beats the cost of a call for a field as
// short as a creation time, and the rest goes to memchr.
[[gnu::always_inline]] inline std::size_t findNearByte(std::string_view line, char byte, std::size_t from) {
  constexpr std::size_t kInlineWords = 4;
  std::size_t pos = from;
  for (std::size_t word = 0; word < kInlineWords && line.size() - pos >= 8; ++word, pos += 8) {
    const std::uint64_t hits = bytesEqual(text::loadLittleEndian64(line.data() + pos), byteOf(byte));
    if (hits != 0) return pos + static_cast<std::size_t>(std::countr_zero(hits) / 8);
  }
  return findByte(line, byte, pos);
}

// The first '|' at or after `from`, or kNone, for the bar that ends a call
// id: in a relay's line it stands past the call id padded to sixty bytes, and
// a few vector steps in place cost less than a call into memchr for so
// short a stretch. Further on, memchr takes over.
[[gnu::always_inline]] inline std::size_t findCallIdBar(std::string_view line, std::size_t from) {
#if defined(RELAY_SWEEP_SCAN_SSE2)
  constexpr std::size_t kInlineVectors = 5;
  const __m128i bars = _mm_set1_epi8('|');
  std::size_t pos = from;
  for (std::size_t step = 0; step < kInlineVectors && line.size() - pos >= 16; ++step, pos += 16) {
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + pos)), bars)));
    if (hits != 0) return pos + static_cast<std::size_t>(std::countr_zero(hits));
  }
  return findByte(line, '|', pos);
#else
  return findByte(line, '|', from);
#endif
}

// The search for one form's session pattern in a line, by the byte-scan
// steps that give the captures of leftmost-first, greedy matching:
//  1. Take the places where the call id tag occurs, left to right. At each,
//     the call id runs from right after the tag to the blank before the
//     first bar after it; the place fails when there is no such bar, or no
//     blank before it, or that blank is the first byte after the tag.
//  2. After that bar, the last creation tag that is followed by a byte other
//     than a bar; the place fails when there is none.
//  3. The creation value runs from right after that tag to the next bar, or
//     to the end of the line.
// The first place that does not fail gives the match.
template <const FormTags& kTags>
class FormScanner {
  static constexpr std::string_view kCallIdTag = kTags.callId;
  static constexpr std::string_view kCreatedTag = kTags.created;

  // What the scans below rely on, checked where the tags are fixed.
  // Every literal of the pattern is ASCII, so a scan of bytes sees the
  // characters the pattern is defined on, invalid bytes included.
  static_assert(isAscii(kCallIdTag) && isAscii(kCreatedTag));
  // No tag holds a bar: the search after a failing place goes on past its
  // bar, as no tag can start on it. Nor a line feed, which no line holds.
  static_assert(kCallIdTag.find_first_of("|\n") == kNone && kCreatedTag.find_first_of("|\n") == kNone);
  // Each tag is found by a pair of its bytes tested at once, sixteen or
  // eight places a step, and then compared whole. The pair is taken from
  // the tag, whatever it is (the 10.x creation tag ends in ": ", the 12.x
  // one in "t:"), and must be there.
  static constexpr std::size_t kIdPairAt = scanPairAt(kCallIdTag);
  static constexpr std::size_t kPairAt = scanPairAt(kCreatedTag);
  static_assert(kIdPairAt != kNone && kPairAt != kNone);
  static_assert(kIdPairAt + 2 <= kCallIdTag.size() && kPairAt + 2 <= kCreatedTag.size());
  static constexpr unsigned char kIdPairFirst = byteOf(kCallIdTag[kIdPairAt]);
  static constexpr unsigned char kIdPairSecond = byteOf(kCallIdTag[kIdPairAt + 1]);
  static constexpr unsigned char kPairFirst = byteOf(kCreatedTag[kPairAt]);
  static constexpr unsigned char kPairSecond = byteOf(kCreatedTag[kPairAt + 1]);

 public:
  struct Captures {
    std::string_view callId;  // the first capture, untrimmed
    std::string_view value;   // the second capture, untrimmed
  };

  // The captures of this form's pattern in `line`, or false when it is not
  // found. The views point into `line`. `barsEnd` is where the line is known
  // to hold no bar from on (its size if nothing is known); the search may
  // lower it, so that the other form's search need not look again.
  static bool match(std::string_view line, Captures& out, std::size_t& barsEnd) {
    std::size_t from = 0;
    while (true) {
      const std::size_t place = findCallIdTag(line, from, barsEnd);
      if (place == kNone) return false;
      const std::size_t idStart = place + kCallIdTag.size();
      const std::size_t bar = findCallIdBar(line.substr(0, barsEnd), idStart);
      // No bar after this place means none after any later place either.
      if (bar == kNone) {
        barsEnd = idStart;
        return false;
      }
      if (bar >= idStart + 2 && line[bar - 1] == ' ') {
        // Every later place lies further right, so its bar is no earlier and
        // it could only see fewer creation tags: if this one finds none, the
        // line has no match at all.
        const std::size_t created = findLastUsableCreatedTag(line, bar + 1);
        if (created == kNone) return false;
        const std::size_t valueStart = created + kCreatedTag.size();
        const std::size_t valueEnd = findNearByte(line, '|', valueStart);
        out.callId = line.substr(idStart, bar - 1 - idStart);
        out.value = line.substr(valueStart, valueEnd == kNone ? kNone : valueEnd - valueStart);
        return true;
      }
      // Every place whose call id starts at or before this bar meets the
      // same bar and fails the same way, and a tag holds no bar, so none
      // starts on it either: the next place that can fit lies past the bar.
      // This keeps a line full of tags that share one far bar linear.
      from = bar + 1;
    }
  }

 private:
  // The first place at or after `from` where the call id tag occurs and
  // leaves room for the rest of the pattern, or kNone. Where the tag's scan
  // pair stands the whole tag is compared; 32 or 16 places a step where the
  // vector unit is there, eight a step otherwise. On a relay's line the tag opens it, so the first step finds
  // it; on a line of the other form the scan crosses the whole line, which
  // this does at a fraction of the cost of a skip table's chain of dependent
  // loads.
  static std::size_t findCallIdTag(std::string_view line, std::size_t from, std::size_t barsEnd) {
    // A tag leaves room for the rest of the pattern only where this much
    // follows it: a byte of call id, a blank, a bar, the creation tag and a
    // byte of value; and its bar, two bytes past it at the earliest, must
    // stand before `barsEnd`. Places further right cannot fit, so they are
    // not looked at, which also spares a line of the other form the scan of
    // its end.
    constexpr std::size_t kShortestRest = 3 + kCreatedTag.size() + 1;
    constexpr std::size_t kBarAt = kCallIdTag.size() + 2;
    const std::size_t size = line.size();
    const std::size_t roomEnd = size >= kCallIdTag.size() + kShortestRest ? size - kCallIdTag.size() - kShortestRest + 1 : 0;
    const std::size_t places = std::min(roomEnd, barsEnd > kBarAt ? barsEnd - kBarAt : 0);  // a tag that fits starts below this
    if (from >= places) return kNone;
    const char* data = line.data();
    const auto isTag = [&](std::size_t at) { return std::memcmp(data + at, kCallIdTag.data(), kCallIdTag.size()) == 0; };
    // A relay's line opens with its tag: one compare settles those.
    if (isTag(from)) return from;
    std::size_t pos = from + 1;
#if defined(RELAY_SWEEP_SCAN_SSE2)
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(kIdPairFirst));
    const __m128i seconds = _mm_set1_epi8(static_cast<char>(kIdPairSecond));
    // Bit k set where the pair stands for a tag at base + k, for 16 places.
    const auto pairsAt = [&](std::size_t base) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + kIdPairAt));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + kIdPairAt + 1));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, seconds))));
    };
    const auto firstTag = [&](unsigned hits, std::size_t base) {
      for (; hits != 0; hits &= hits - 1) {
        const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(hits));
        if (isTag(at)) return at;
      }
      return kNone;
    };
    // Thirty-two places a step and one branch for them, for a line of the
    // other form that is crossed whole.
    for (; places - pos >= 32; pos += 32) {
      if (const unsigned hits = pairsAt(pos) | pairsAt(pos + 16) << 16; hits != 0) {
        if (const std::size_t at = firstTag(hits, pos); at != kNone) return at;
      }
    }
    if (places - pos >= 16) {
      if (const std::size_t at = firstTag(pairsAt(pos), pos); at != kNone) return at;
      pos += 16;
    }
    // The last places in one step that ends where they end, the places it
    // shares with the steps before masked off.
    if (pos < places && places - from > 16) {
      const std::size_t base = places - 16;
      return firstTag(pairsAt(base) >> (pos - base) << (pos - base), base);
    }
#endif
    for (; places - pos >= 8; pos += 8) {
      std::uint64_t hits = bytesEqual(text::loadLittleEndian64(data + pos + kIdPairAt), kIdPairFirst) &
                           bytesEqual(text::loadLittleEndian64(data + pos + kIdPairAt + 1), kIdPairSecond);
      while (hits != 0) {
        const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(hits) / 8);
        if (isTag(at)) return at;
        hits &= hits - 1;
      }
    }
    for (; pos < places; ++pos) {
      if (byteOf(data[pos + kIdPairAt]) == kIdPairFirst && isTag(pos)) return pos;
    }
    return kNone;
  }

  // The start of the last creation tag at or after `from` that has a byte
  // other than '|' right after it, or kNone. Greedy ".*" ahead of it means
  // the last usable one wins, so the search runs from the right and stops at
  // the first hit. It looks for the tag's scan pair many places at a time
  // and checks the rest only there: one pass over the bytes right of the
  // hit, without the chain of dependent loads a skip table would put on
  // every step.
  static std::size_t findLastUsableCreatedTag(std::string_view line, std::size_t from) {
    const std::size_t size = line.size();
    if (size < kCreatedTag.size() + 1 || size - (kCreatedTag.size() + 1) < from) return kNone;
    const char* data = line.data();
    // A tag starting at q has its pair at q + kPairAt and needs a byte right
    // after it, at q + the tag's size, so q lies from `from` to size - 1 -
    // the tag's size.
    const std::size_t lowestPair = from + kPairAt;
    const auto usableAt = [&](std::size_t pair) {
      const std::size_t q = pair - kPairAt;
      return std::memcmp(data + q, kCreatedTag.data(), kCreatedTag.size()) == 0 && data[q + kCreatedTag.size()] != '|';
    };
    std::size_t end = size - kCreatedTag.size() + kPairAt;  // pair positions still to look at lie below this
#if defined(RELAY_SWEEP_SCAN_SSE2)
    // Sixteen places a step: the fields after the creation time are most of
    // a session line, and this scan was the largest single cost of
    // classifying one.
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(kPairFirst));
    const __m128i seconds = _mm_set1_epi8(static_cast<char>(kPairSecond));
    while (end - lowestPair >= 16) {
      const std::size_t base = end - 16;
      const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)), firsts);
      const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + 1)), seconds);
      auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b)));
      while (hits != 0) {
        const int bit = 31 - std::countl_zero(hits);
        if (usableAt(base + static_cast<std::size_t>(bit))) return base + static_cast<std::size_t>(bit) - kPairAt;
        hits ^= 1u << bit;
      }
      end = base;
    }
#endif
    while (end - lowestPair >= 8) {
      const std::size_t base = end - 8;
      std::uint64_t hits = bytesEqual(text::loadLittleEndian64(data + base), kPairFirst) & bytesEqual(text::loadLittleEndian64(data + base + 1), kPairSecond);
      while (hits != 0) {
        const int bit = 63 - std::countl_zero(hits);
        const std::size_t pair = base + static_cast<std::size_t>(bit / 8);
        if (usableAt(pair)) return pair - kPairAt;
        hits ^= std::uint64_t{1} << bit;
      }
      end = base;
    }
    while (end > lowestPair) {
      --end;
      if (byteOf(data[end]) == kPairFirst && byteOf(data[end + 1]) == kPairSecond && usableAt(end)) return end - kPairAt;
    }
    return kNone;
  }
};

// How many blanks open the 64 bytes at `bytes` (64 if all are), counted
// without a loop: the relay pads call ids to sixty bytes, with a different
// number of blanks on nearly every line, and a loop over them would
// mispredict its end each time. Only for callers that may read 64 bytes.
std::size_t leadingBlanksOf64([[maybe_unused]] const char* bytes) {
#if defined(RELAY_SWEEP_SCAN_SSE2)
  const __m128i blanks = _mm_set1_epi8(' ');
  std::uint64_t others = 0;
  for (int chunk = 0; chunk < 4; ++chunk) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::ptrdiff_t{16} * chunk));
    const auto blank = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))));
    others |= (blank ^ 0xFFFFu) << (16 * chunk);
  }
  return others == 0 ? 64 : static_cast<std::size_t>(std::countr_zero(others));
#else
  return 0;
#endif
}

// trimWhiteSpace, with a few blanks of padding stepped over in place:
// blanks are white space, and the full rules are needed only when an end
// can still be white space after them. A byte from 0x21 to 0x7F is a whole
// character and none of those is white space, so trimming would stop there
// at once. Longer padding goes to trimWhiteSpace, which steps over it a
// word at a time.
std::string_view trimmed(std::string_view text) {
  constexpr std::size_t kInPlace = 8;
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* const stop = begin + std::min(text.size(), kInPlace); begin < stop && *begin == ' ';) ++begin;
  for (const char* const stop = std::max(begin, end - std::min(text.size(), kInPlace)); end > stop && end[-1] == ' ';) {
    --end;
  }
  const std::string_view rest(begin, static_cast<std::size_t>(end - begin));
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x80;
  };
  if (!rest.empty() && plain(rest.front()) && plain(rest.back())) return rest;
  // The whole capture again, so that even an empty result is the view the
  // full rules give.
  return text::trimWhiteSpace(text);
}

// The one interpretation of a match, whichever form it came from: both
// captures trimmed, the creation text read as a number, and the kind.
// `line` is the line the captures point into.
[[gnu::always_inline]] inline ListingLine interpret(std::string_view line, std::string_view callIdCapture,
                                                    std::string_view valueCapture) {
  ListingLine result;
  // Blanks are white space: trimming gives the same call id with or
  // without the padding stepped over first.
  const auto idStart = static_cast<std::size_t>(callIdCapture.data() - line.data());
  const std::size_t padding =
      line.size() - idStart >= 64 ? std::min(leadingBlanksOf64(callIdCapture.data()), callIdCapture.size()) : 0;
  const std::string_view creationText = trimmed(valueCapture);
  const text::ParsedInt number = text::parseInt64(creationText);
  if (number.error != text::NumberError::None) {
    result.kind = LineKind::BadCreationValue;
    result.creationText = creationText;
    result.creationError = number.error;
    return result;
  }
  result.kind = LineKind::Session;
  result.creationText = creationText;
  result.entry.callId = trimmed(callIdCapture.substr(padding));
  result.entry.createdUnix = number.value;
  return result;
}

}  // namespace

std::string ListingLine::errorText() const { return text::describeParseIntFailure(creationText, creationError); }

ListingLines splitListing(std::string_view text) { return ListingLines(text); }

[[gnu::hot]] ListingLine classifyLine(std::string_view line) {
  if (line == kEndNotice) {
    ListingLine notice;
    notice.kind = LineKind::EndNotice;
    return notice;
  }
  using Relay10 = FormScanner<kRelay10Tags>;
  using Relay12 = FormScanner<kRelay12Tags>;
  std::size_t barsEnd = line.size();
  if (Relay10::Captures c; Relay10::match(line, c, barsEnd)) return interpret(line, c.callId, c.value);
  if (Relay12::Captures c; Relay12::match(line, c, barsEnd)) return interpret(line, c.callId, c.value);
  return {};
}

}  // namespace relay
