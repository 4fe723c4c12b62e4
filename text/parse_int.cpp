#include "text/parse_int.h"

#include <limits>

#include "text/quote.h"

namespace text {

ParsedInt parseInt64(std::string_view text) {
  constexpr ParsedInt kSyntax{0, NumberError::InvalidSyntax};
  constexpr ParsedInt kRange{0, NumberError::OutOfRange};

  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return kSyntax;

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Nineteen digits stay below 10^19 < 2^64, so only longer texts need the
  // overflow test on every digit.
  constexpr std::size_t kSafeDigits = 19;
  std::uint64_t magnitude = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char ch = digits[i];
    if (ch < '0' || ch > '9') return kSyntax;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (i >= kSafeDigits && magnitude > (kMax - digit) / 10) return kRange;
    magnitude = magnitude * 10 + digit;
  }

  // 2^63 is representable only as the most negative value; building it by
  // negating the unsigned magnitude avoids signed overflow.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kLimit) return kRange;
    return {static_cast<std::int64_t>(~magnitude + 1), NumberError::None};
  }
  if (magnitude >= kLimit) return kRange;
  return {static_cast<std::int64_t>(magnitude), NumberError::None};
}

std::string_view numberErrorReason(NumberError error) {
  switch (error) {
    case NumberError::InvalidSyntax: return "invalid syntax";
    case NumberError::OutOfRange: return "value out of range";
    case NumberError::None: break;
  }
  return {};
}

std::string describeParseIntFailure(std::string_view text, NumberError error) {
  std::string out = "parseInt: parsing ";
  appendQuoted(out, text);
  out += ": ";
  out += numberErrorReason(error);
  return out;
}

}  // namespace text
