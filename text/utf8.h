// UTF-8 decoding with the convention the rest of the tool relies on: a byte
// that does not start a valid, shortest-form UTF-8 sequence (including
// surrogates and values above U+10FFFF) is one character of its own, and the
// bytes after it are decoded afresh.
//
//   for (size_t i = 0; i < s.size();) {
//     Utf8Char c = decodeUtf8(s, i);
//     ... c.valid ? c.codePoint : the byte s[i] ...
//     i += c.length;
//   }
//
// decodeUtf8Backward walks the same characters from the other end, so a
// text can be trimmed from both sides without the two ends disagreeing on
// where a character begins.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

struct Utf8Char {
  char32_t codePoint;  // meaningful only when valid (U+FFFD otherwise)
  std::size_t length;  // bytes taken: 1 to 4, always 1 when !valid
  bool valid;
};

// Decodes the character that starts at byte `pos` of `text`; `pos` must be
// below text.size(). Never reads past text.size().
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// Decodes the character that ends at byte `end` (exclusive) of `text`, as a
// forward decode of the whole text would have cut it; `end` must be above 0
// and at a character boundary of that forward decode (text.size() always
// is). Looks at most four bytes back.
Utf8Char decodeUtf8Backward(std::string_view text, std::size_t end);

}  // namespace text
