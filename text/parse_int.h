// Reading a signed 64-bit decimal integer: an optional '+' or '-', then one
// or more ASCII digits, and nothing else. The first problem met from left to
// right decides the reason; the magnitude may reach 2^63 only with '-'.
//
//   ParsedInt p = parseInt64(text);
//   if (p.error != NumberError::None)
//     message = describeParseIntFailure(text, p.error);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

enum class NumberError { None, InvalidSyntax, OutOfRange };

struct ParsedInt {
  std::int64_t value;  // 0 unless error is None
  NumberError error;
};

// Never allocates.
ParsedInt parseInt64(std::string_view text);

// "invalid syntax" or "value out of range"; empty for None.
std::string_view numberErrorReason(NumberError error);

// The failure's description, e.g. parseInt: parsing "12x": invalid syntax
// with `text` quoted by quoteText.
std::string describeParseIntFailure(std::string_view text, NumberError error);

}  // namespace text
