#include "text/trim.h"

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

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decodeUtf8(text, begin);
    if (!c.valid || !isWhiteSpace(c.codePoint)) break;
    begin += c.length;
  }
  // Decoding backwards from the end meets the same character boundaries as
  // the forward decode did, and never crosses `begin`, which is one of them.
  std::size_t end = text.size();
  while (end > begin) {
    const Utf8Char c = decodeUtf8Backward(text, end);
    if (!c.valid || !isWhiteSpace(c.codePoint)) break;
    end -= c.length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace text
