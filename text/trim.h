// Trimming of Unicode white space (the White_Space property) from both ends
// of a text. Invalid UTF-8 bytes are never white space, so they stop the
// trimming on their side.
//
//   trimWhiteSpace("\u00a0 abc \t")   ->  "abc"
//   trimWhiteSpace(" a b ")           ->  "a b"    (inner blanks stay)
//   trimWhiteSpace("abc \xff ")       ->  "abc \xff"
#pragma once

#include <string_view>

namespace text {

// True for the 25 code points with the White_Space property: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool isWhiteSpace(char32_t codePoint);

// Returns the part of `text` between its leading and trailing white space;
// a view into `text`, no copy. White space only gives an empty view.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace text
