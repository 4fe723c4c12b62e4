// What the creation value reader must answer, worked out another way: the
// plain decimal forms go through the C library's strtoll, and for the
// others the reason comes from where the first stray character stands and
// whether the digits before it already overflow an unsigned 64-bit count
// (strtoull). Used by the fuzz targets as the other side of a differential.
//
//   fuzz::ExpectedNumber want = fuzz::referenceNumber("-007");
//   // want.reason empty, want.value == -7
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

struct ExpectedNumber {
  std::int64_t value = 0;
  std::string_view reason;  // empty when the text is a number
};

inline bool isAsciiDigit(char ch) { return ch >= '0' && ch <= '9'; }

inline ExpectedNumber referenceNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  std::size_t firstStray = 0;
  while (firstStray < digits.size() && isAsciiDigit(digits[firstStray])) ++firstStray;

  if (!digits.empty() && firstStray == digits.size()) {
    // Only a sign and digits: exactly the forms strtoll and the reader share.
    const std::string copy(text);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    if (errno == ERANGE) return {0, "value out of range"};
    if (end != copy.c_str() + copy.size()) std::abort();  // the reference itself is wrong
    return {value, {}};
  }
  if (firstStray > 0) {
    const std::string prefix(digits.substr(0, firstStray));
    errno = 0;
    (void)std::strtoull(prefix.c_str(), nullptr, 10);
    if (errno == ERANGE) return {0, "value out of range"};
  }
  return {0, "invalid syntax"};
}

}  // namespace fuzz
