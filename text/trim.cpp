#include "text/trim.h"

#include <bit>
#include <cstdint>

#include "text/byte_scan.h"
#include "text/utf8.h"

namespace text {

bool isWhiteSpace(char32_t codePoint) {
  // The White_Space list is fixed by the Unicode standard (stable since 6.x),
  // short enough to spell out rather than look up per character.
  if (codePoint <= 0x20) return codePoint == 0x20 || (codePoint >= 0x09 && codePoint <= 0x0D);
  if (codePoint < 0x85) return false;
  switch (codePoint) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return codePoint >= 0x2000 && codePoint <= 0x200A;
  }
}

namespace {

// The ASCII members of White_Space, tab to carriage return and the blank.
bool isAsciiWhiteSpace(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// The relay pads call ids to a fixed width with blanks; stepping over them
// a word at a time keeps that padding cheap.
constexpr std::uint64_t kEightBlanks = 0x2020202020202020u;

bool isEightBlanks(const char* bytes) { return loadLittleEndian64(bytes) == kEightBlanks; }

// How many blanks `bytes` starts with, up to eight, found in one step: a
// byte-wise loop would mispredict its exit on every call, the padding being
// of a different width on nearly every line.
std::size_t leadingBlanks(const char* bytes) {
  const std::uint64_t others = loadLittleEndian64(bytes) ^ kEightBlanks;  // zero bytes are blanks
  if (others == 0) return 8;
  return static_cast<std::size_t>(std::countr_zero(others) / 8);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  // ASCII bytes are whole characters in either direction, so padding of
  // blanks is stepped over without decoding; only bytes from 0x80 up need
  // the decoder.
  std::size_t begin = 0;
  while (text.size() - begin >= 8 && isEightBlanks(text.data() + begin)) begin += 8;
  if (text.size() - begin >= 8) begin += leadingBlanks(text.data() + begin);
  while (begin < text.size()) {
    const auto byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!isAsciiWhiteSpace(byte)) break;
      ++begin;
      continue;
    }
    const Utf8Char c = decodeUtf8(text, begin);
    if (!c.valid || !isWhiteSpace(c.codePoint)) break;
    begin += c.length;
  }
  // Decoding backwards from the end meets the same character boundaries as
  // the forward decode did, and never crosses `begin`, which is one of them.
  std::size_t end = text.size();
  while (end - begin >= 8 && isEightBlanks(text.data() + end - 8)) end -= 8;
  while (end > begin) {
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!isAsciiWhiteSpace(byte)) break;
      --end;
      continue;
    }
    const Utf8Char c = decodeUtf8Backward(text, end);
    if (!c.valid || !isWhiteSpace(c.codePoint)) break;
    end -= c.length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace text
