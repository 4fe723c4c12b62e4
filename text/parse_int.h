// Reading a signed 64-bit decimal integer: an optional '+' or '-', then one
// or more ASCII digits, and nothing else (no blanks, underscores, prefixes,
// points or exponents; leading zeros are fine). The first problem met from
// left to right decides the reason; the magnitude may reach 2^63 only with
// '-'.
//
//   ParsedInt p = parseInt64(text);
//   if (p.error != NumberError::None)
//     message = describeParseIntFailure(text, p.error);
//
//   parseInt64("-007")  ->  {-7, None}
//   parseInt64("12x")   ->  {0, InvalidSyntax}
//   parseInt64("99999999999999999999x")  ->  {0, OutOfRange}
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

// Never allocates. A magnitude past 2^64-1 is out of range at the digit that
// passes it, before anything further is looked at; the signed range is
// checked after the last digit.
ParsedInt parseInt64(std::string_view text);

// "invalid syntax" or "value out of range"; empty for None.
std::string_view numberErrorReason(NumberError error);

// The failure's description, e.g. parseInt: parsing "12x": invalid syntax
// with `text` quoted by quoteText, so it is always one line.
std::string describeParseIntFailure(std::string_view text, NumberError error);

}  // namespace text
