#include "text/parse_int.h"

#include <limits>

#include "text/byte_scan.h"
#include "text/quote.h"

namespace text {
namespace {

// Eight ASCII digits in `word` (the first one in the lowest byte, the most
// significant) read at once into `value`; false, with `value` untouched,
// when any of the eight is not a digit. A creation time has ten digits,
// and a digit at a time makes a chain of dependent multiplications as long
// as the number.
[[gnu::always_inline]] inline bool eightDigits(std::uint64_t word, std::uint64_t& value) {
  // A byte is a digit when its high half is 3 and stays 3 after adding 6. A
  // carry out of one byte needs that byte at 0xFA or above, which has
  // already failed, so the test is exact for all eight.
  constexpr std::uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0u;
  if ((word & kHighHalves) != 0x3030303030303030u ||
      ((word + 0x0606060606060606u) & kHighHalves) != 0x3030303030303030u)
    return false;
  word -= 0x3030303030303030u;
  word = word * 10 + (word >> 8);  // pairs of digits in every other byte
  value = (((word & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
           (((word >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
          32;
  return true;
}

[[gnu::always_inline]] inline bool readEightDigits(const char* bytes, std::uint64_t& value) { return eightDigits(loadLittleEndian64(bytes), value); }

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight to sixteen digits, the size of every creation time, in two reads
// of eight: the first eight, and the last eight with the bytes they share
// with the first made zeros. Such a number cannot leave the range, so any
// byte that is not a digit is the problem; false then.
[[gnu::always_inline]] inline bool eightToSixteenDigits(std::string_view digits, std::uint64_t& value) {
  const std::size_t size = digits.size();
  std::uint64_t high, low;
  if (!readEightDigits(digits.data(), high)) return false;
  if (size == 8) {
    value = high;
    return true;
  }
  const std::size_t shared = 16 - size;  // 0 to 7 bytes
  const std::uint64_t sharedMask = (std::uint64_t{1} << (8 * shared)) - 1;
  const std::uint64_t word = loadLittleEndian64(digits.data() + size - 8);
  if (!eightDigits((word & ~sharedMask) | (0x3030303030303030u & sharedMask), low)) return false;
  value = high * kPowersOfTen[size - 8] + low;
  return true;
}

}  // namespace

[[gnu::hot]] ParsedInt parseInt64(std::string_view text) {
  static constexpr ParsedInt kSyntax{0, NumberError::InvalidSyntax};
  static constexpr ParsedInt kRange{0, NumberError::OutOfRange};

  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return kSyntax;

  // 2^63 is representable only as the most negative value; building it by
  // negating the unsigned magnitude avoids signed overflow.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  const auto withSign = [negative](std::uint64_t magnitude) -> ParsedInt {
    if (negative) {
      if (magnitude > kLimit) return kRange;
      return {static_cast<std::int64_t>(~magnitude + 1), NumberError::None};
    }
    if (magnitude >= kLimit) return kRange;
    return {static_cast<std::int64_t>(magnitude), NumberError::None};
  };
  if (digits.size() >= 8 && digits.size() <= 16) {
    std::uint64_t magnitude;
    if (!eightToSixteenDigits(digits, magnitude)) return kSyntax;
    return withSign(magnitude);
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Nineteen digits stay below 10^19 < 2^64, so only longer texts need the
  // overflow test on every digit.
  constexpr std::size_t kSafeDigits = 19;
  std::uint64_t magnitude = 0;
  std::size_t i = 0;
  // Blocks of eight that stay within the safe digits; whatever follows, and
  // a block holding anything but digits, is read one digit at a time, which
  // meets the same first problem at the same place.
  for (std::uint64_t block; digits.size() - i >= 8 && i + 8 <= kSafeDigits &&
                            readEightDigits(digits.data() + i, block);
       i += 8)
    magnitude = magnitude * 100000000 + block;
  for (; i < digits.size(); ++i) {
    const char ch = digits[i];
    if (ch < '0' || ch > '9') return kSyntax;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (i >= kSafeDigits && magnitude > (kMax - digit) / 10) return kRange;
    magnitude = magnitude * 10 + digit;
  }

  return withSign(magnitude);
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
