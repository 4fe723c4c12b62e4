#include "text/quote.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

#include "text/byte_scan.h"
#include "text/utf8.h"

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// The two renderings share one per-character escape. Quoted: printable
// characters stand, '"' and '\\' get a backslash, controls by letter where
// C has one. Shown: only controls (C0, DEL, C1) and invalid bytes are
// escaped, all else stands as it is.
enum class Style { Quoted, Shown };

// The ASCII bytes that stand for themselves; everything else needs a look.
bool isPlainAscii(unsigned char byte, Style style) {
  if (byte < 0x20 || byte >= 0x7F) return false;
  return style == Style::Shown || (byte != '"' && byte != '\\');
}

void appendEscapedChar(std::string& out, std::string_view raw, const Utf8Char& c, Style style) {
  if (!c.valid) {
    appendHex(out, 'x', static_cast<unsigned char>(raw[0]), 2);
    return;
  }
  const char32_t cp = c.codePoint;
  if (style == Style::Quoted && (cp == '"' || cp == '\\')) {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (cp < 0x20 || cp == 0x7F) {
    if (style == Style::Quoted) {
      switch (cp) {
        case U'\a': out += "\\a"; return;
        case U'\b': out += "\\b"; return;
        case U'\f': out += "\\f"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        case U'\v': out += "\\v"; return;
        default: break;
      }
    }
    appendHex(out, 'x', cp, 2);
    return;
  }
  if (style == Style::Shown ? !(cp >= 0x80 && cp <= 0x9F) : isPrintable(cp)) {
    out.append(raw.substr(0, c.length));
    return;
  }
  if (cp <= 0xFFFF) {
    appendHex(out, 'u', cp, 4);
  } else {
    appendHex(out, 'U', cp, 8);
  }
}

void appendEscaped(std::string& out, std::string_view value, Style style) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    // Copy runs of plain ASCII in one go: call ids and numbers are mostly
    // that, and an id with nothing to escape is one append.
    std::size_t run = pos;
    while (run < value.size() && isPlainAscii(static_cast<unsigned char>(value[run]), style)) ++run;
    out.append(value, pos, run - pos);
    pos = run;
    if (pos == value.size()) break;
    const Utf8Char c = decodeUtf8(value, pos);
    appendEscapedChar(out, value.substr(pos), c, style);
    pos += c.length;
  }
}

bool isShownAsItIs(std::string_view value) {
  // Nearly every id is printable ASCII, 0x20 to 0x7E, and tens of bytes
  // long: it is tested in a few wide steps, the last one overlapping the
  // one before instead of a tail of single bytes.
  const char* const at = value.data();
  const std::size_t size = value.size();
#if defined(RELAY_SWEEP_SCAN_SSE2)
  if (size >= 16) {
    // As signed bytes, everything from 0x80 on is below 0x20 too.
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i high = _mm_set1_epi8(0x7E);
    const auto outside = [&](std::size_t from) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from));
      return _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, low), _mm_cmpgt_epi8(bytes, high))) != 0;
    };
    for (std::size_t from = 0; size - from > 16; from += 16) {
      if (outside(from)) return false;
    }
    return !outside(size - 16);
  }
#endif
  // Eight bytes a step: a word's high bits flag a byte below 0x20 (it
  // borrows when 0x20 is taken away) or from 0x7F on (it carries into the
  // high bit when 1 is added, or has it already). A flag may spread past
  // the first such byte, never appear without one.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto flags = [](std::uint64_t word) { return ((word - 0x20 * kOnes) & ~word) | word | (word + kOnes); };
  const auto load = [at](std::size_t from) { return loadLittleEndian64(at + from); };
  if (size >= 8) {
    std::uint64_t seen = 0;
    for (std::size_t from = 0; size - from > 8; from += 8) seen |= flags(load(from));
    return ((seen | flags(load(size - 8))) & kHighs) == 0;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(at[i]);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace

bool isPrintable(char32_t codePoint) {
  if (codePoint < 0x80) return codePoint >= 0x20 && codePoint < 0x7F;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void appendQuoted(std::string& out, std::string_view value) {
  out.reserve(out.size() + value.size() + 2);
  out += '"';
  appendEscaped(out, value, Style::Quoted);
  out += '"';
}

[[gnu::hot]] std::string_view shownText(std::string_view value, std::string& buffer) {
  if (isShownAsItIs(value)) return value;
  buffer.clear();
  appendEscaped(buffer, value, Style::Shown);
  return buffer;
}

std::string quoteText(std::string_view value) {
  std::string out;
  appendQuoted(out, value);
  return out;
}

}  // namespace text
