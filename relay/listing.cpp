#include "relay/listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/trim.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace relay {
namespace {

constexpr std::string_view kCallIdTag = "callid: ";
constexpr std::string_view kCreatedTag = "created: ";
constexpr std::size_t kNone = std::string_view::npos;

// The search for "callid: " skips ahead by a table built at compile time:
// glibc's memmem builds its own table on every call, which costs more than
// the rest of classifying a typical line. The table says how far the window
// may move when its last byte is `b`: the distance from the last `b` before
// the tag's final byte to that final byte (the tag's length when there is
// none).
constexpr std::array<unsigned char, 256> makeRightwardShifts(std::string_view tag) {
  std::array<unsigned char, 256> shifts{};
  for (auto& shift : shifts) shift = static_cast<unsigned char>(tag.size());
  for (std::size_t i = 0; i + 1 < tag.size(); ++i)
    shifts[static_cast<unsigned char>(tag[i])] = static_cast<unsigned char>(tag.size() - 1 - i);
  return shifts;
}
constexpr std::array<unsigned char, 256> kCallIdShifts = makeRightwardShifts(kCallIdTag);

std::size_t findCallIdTag(std::string_view line, std::size_t from) {
  const std::size_t size = kCallIdTag.size();
  if (from >= line.size() || line.size() - from < size) return kNone;
  const char* data = line.data();
  const std::size_t last = line.size() - size;
  std::size_t pos = from;
  while (true) {
    const char tail = data[pos + size - 1];
    if (tail == kCallIdTag.back() && data[pos] == kCallIdTag.front() &&
        std::memcmp(data + pos, kCallIdTag.data(), size) == 0)
      return pos;
    const std::size_t shift = kCallIdShifts[static_cast<unsigned char>(tail)];
    if (last - pos < shift) return kNone;
    pos += shift;
  }
}

// Word-at-a-time byte tests: eight bytes are loaded as one little-endian
// word (byte k of memory in bits 8k..8k+7) and compared at once.
constexpr std::uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

std::uint64_t loadWord(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// 0x80 in each byte of `word` that equals `byte` and 0 in every other byte;
// exact, unlike the shorter test that only says whether any byte matches.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) {
  const std::uint64_t diff = word ^ (kEveryByte * byte);
  return ~(((diff & kLowSevenBits) + kLowSevenBits) | diff | kLowSevenBits);
}

std::size_t findByte(std::string_view line, char byte, std::size_t from) {
  if (from >= line.size()) return kNone;
  const void* hit = std::memchr(line.data() + from, byte, line.size() - from);
  return hit == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
}

// As findByte, for a byte that is expected within a few words: the first
// words are tested in place, which beats the cost of a call for a field as
// short as a creation time, and the rest goes to memchr.
std::size_t findNearByte(std::string_view line, char byte, std::size_t from) {
  constexpr std::size_t kInlineWords = 4;
  std::size_t pos = from;
  for (std::size_t word = 0; word < kInlineWords && line.size() - pos >= 8; ++word, pos += 8) {
    const std::uint64_t hits = bytesEqual(loadWord(line.data() + pos), static_cast<unsigned char>(byte));
    if (hits != 0) return pos + static_cast<std::size_t>(std::countr_zero(hits) / 8);
  }
  return findByte(line, byte, pos);
}

// The first '|' at or after `from`, or kNone, for the bar that ends a call
// id: in a relay's line it stands past the call id padded to sixty bytes, and
// a few vector steps in place cost less than a call into memchr for so
// short a stretch. Further on, memchr takes over.
std::size_t findCallIdBar(std::string_view line, std::size_t from) {
#if defined(__SSE2__)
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

// How many blanks open the 64 bytes at `bytes` (64 if all are), counted
// without a loop: the relay pads call ids to sixty bytes, with a different
// number of blanks on nearly every line, and a loop over them would
// mispredict its end each time. Only for callers that may read 64 bytes.
std::size_t leadingBlanksOf64([[maybe_unused]] const char* bytes) {
#if defined(__SSE2__)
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

// trimWhiteSpace, without the call when neither end can be white space: a
// byte from 0x21 to 0x7F is a whole character and none of those is white
// space, so trimming would stop at once on that side.
std::string_view trimmed(std::string_view text) {
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x80;
  };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return text::trimWhiteSpace(text);
}

// The start of the last "created: " at or after `from` that has a byte other
// than '|' right after it, or kNone. Greedy ".*" ahead of it means the last
// usable one wins, so the search runs from the right and stops at the first
// hit. It looks for the tag's ": " eight places at a time and checks the
// rest only there: one pass over the bytes right of the hit, without the
// chain of dependent loads a skip table would put on every step.
std::size_t findLastUsableCreatedTag(std::string_view line, std::size_t from) {
  constexpr std::size_t kColonAt = 7;  // "created" is 7 bytes, then ':' and ' '
  const std::size_t size = line.size();
  if (size < kCreatedTag.size() + 1 || size - (kCreatedTag.size() + 1) < from) return kNone;
  const char* data = line.data();
  // A tag starting at q has its colon at q + 7 and needs a byte at q + 9.
  const std::size_t lowestColon = from + kColonAt;
  const auto usableAt = [&](std::size_t colon) {
    return std::memcmp(data + colon - kColonAt, kCreatedTag.data(), kColonAt) == 0 && data[colon + 2] != '|';
  };
  std::size_t end = size - 2;  // colon positions still to look at lie below this
#if defined(__SSE2__)
  // Sixteen places a step where the vector unit is there (every x86-64):
  // the field after the creation time is most of a session line, and this
  // scan was the largest single cost of classifying one.
  const __m128i colonBytes = _mm_set1_epi8(':');
  const __m128i blankBytes = _mm_set1_epi8(' ');
  while (end - lowestColon >= 16) {
    const std::size_t base = end - 16;
    const __m128i colons = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)), colonBytes);
    const __m128i blanks = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + 1)), blankBytes);
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(colons, blanks)));
    while (hits != 0) {
      const int bit = 31 - std::countl_zero(hits);
      if (usableAt(base + static_cast<std::size_t>(bit))) return base + static_cast<std::size_t>(bit) - kColonAt;
      hits ^= 1u << bit;
    }
    end = base;
  }
#endif
  while (end - lowestColon >= 8) {
    const std::size_t base = end - 8;
    std::uint64_t hits = bytesEqual(loadWord(data + base), ':') & bytesEqual(loadWord(data + base + 1), ' ');
    while (hits != 0) {
      const int bit = 63 - std::countl_zero(hits);
      const std::size_t colon = base + static_cast<std::size_t>(bit / 8);
      if (usableAt(colon)) return colon - kColonAt;
      hits ^= std::uint64_t{1} << bit;
    }
    end = base;
  }
  while (end > lowestColon) {
    --end;
    if (data[end] == ':' && data[end + 1] == ' ' && usableAt(end)) return end - kColonAt;
  }
  return kNone;
}

}  // namespace

std::string ListingLine::errorText() const { return text::describeParseIntFailure(creationText, creationError); }

ListingLines splitListing(std::string_view text) { return ListingLines(text); }

ListingLine classifyLine(std::string_view line) {
  ListingLine result;
  if (line == kEndNotice) {
    result.kind = LineKind::EndNotice;
    return result;
  }

  // Leftmost-first over the places where "callid: " occurs. The call id
  // capture cannot hold a bar, so it always runs to the blank before the
  // first bar after the tag; the place fits only if that blank exists and is
  // not the first byte of the call id.
  std::size_t from = 0;
  while (true) {
    const std::size_t place = findCallIdTag(line, from);
    if (place == kNone) return result;
    const std::size_t idStart = place + kCallIdTag.size();
    const std::size_t bar = findCallIdBar(line, idStart);
    // No bar after this place means none after any later place either.
    if (bar == kNone) return result;
    if (bar >= idStart + 2 && line[bar - 1] == ' ') {
      // Every later place lies further right, so its bar is no earlier and
      // it could only see fewer "created: " tags: if this one finds none,
      // the line has no match at all.
      const std::size_t created = findLastUsableCreatedTag(line, bar + 1);
      if (created == kNone) return result;
      const std::size_t valueStart = created + kCreatedTag.size();
      const std::size_t valueEnd = findNearByte(line, '|', valueStart);
      // Blanks are white space: trimming gives the same call id with or
      // without the padding stepped over first.
      const std::size_t idLength = bar - 1 - idStart;
      const std::size_t padding = line.size() - idStart >= 64 ? std::min(leadingBlanksOf64(line.data() + idStart), idLength) : 0;
      const std::string_view callId = line.substr(idStart + padding, idLength - padding);
      const std::string_view value =
          line.substr(valueStart, valueEnd == kNone ? kNone : valueEnd - valueStart);

      const std::string_view creationText = trimmed(value);
      const text::ParsedInt number = text::parseInt64(creationText);
      if (number.error != text::NumberError::None) {
        result.kind = LineKind::BadCreationValue;
        result.creationText = creationText;
        result.creationError = number.error;
        return result;
      }
      result.kind = LineKind::Session;
      result.entry.callId = trimmed(callId);
      result.entry.createdUnix = number.value;
      return result;
    }
    // Every place whose call id starts at or before this bar meets the same
    // bar and fails the same way (two "callid: " tags cannot overlap), so the
    // next candidate must start past it. This keeps a line full of tags that
    // share one far bar linear.
    from = bar - (kCallIdTag.size() - 1);
  }
}

}  // namespace relay
