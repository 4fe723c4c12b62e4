// Trimming of Unicode white space (the White_Space property) from both ends
// of a text. Invalid UTF-8 bytes are never white space, so they stop the
// trimming on their side.
#pragma once

#include <string_view>

namespace text {

// True for the 25 code points with the White_Space property.
bool isWhiteSpace(char32_t codePoint);

// Returns the part of `text` between its leading and trailing white space;
// a view into `text`, no copy.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace text
