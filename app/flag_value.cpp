#include "app/flag_value.h"

#include <limits>

namespace app {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The base that a prefix letter names, or 0 when the letter names none.
unsigned prefixBase(char letter) {
  switch (lowerAscii(letter)) {
    case 'b':
      return 2;
    case 'o':
      return 8;
    case 'x':
      return 16;
    default:
      return 0;
  }
}

// Underscores separate digits: each one follows a digit or the base prefix
// and is followed by a digit. Only called on texts whose every character was
// already a digit of their base or an underscore, so the only letters left
// are hexadecimal ones.
bool underscoresWellPlaced(std::string_view text) {
  std::size_t i = 0;
  bool hex = false;
  // The base prefix counts as a digit, so "0x_1f" is well placed.
  enum class Last { Start, Digit, Underscore } last = Last::Start;
  if (text.size() >= 2 && text[0] == '0' && prefixBase(text[1]) != 0) {
    hex = prefixBase(text[1]) == 16;
    i = 2;
    last = Last::Digit;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (isDecimalDigit(c) || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
      last = Last::Digit;
    } else if (c == '_') {
      if (last != Last::Digit) return false;
      last = Last::Underscore;
    } else {
      return false;
    }
  }
  return last != Last::Underscore;
}

}  // namespace

FlagValue<std::uint64_t> readUintFlagValue(std::string_view text) {
  if (text.empty()) return {0, FlagValueError::ParseError};

  unsigned base = 10;
  std::string_view digits = text;
  if (text[0] == '0') {
    // "0x" alone is octal "x", which fails below, rather than an empty hex
    // number that would read as zero.
    if (text.size() >= 3 && prefixBase(text[1]) != 0) {
      base = prefixBase(text[1]);
      digits.remove_prefix(2);
    } else {
      base = 8;
      digits.remove_prefix(1);
    }
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t multiplyLimit = kMax / base;
  std::uint64_t number = 0;
  bool sawUnderscore = false;
  for (char c : digits) {
    unsigned digit = 0;
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    if (isDecimalDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') {
      digit = static_cast<unsigned>(lowerAscii(c) - 'a') + 10;
    } else {
      return {0, FlagValueError::ParseError};
    }
    if (digit >= base) return {0, FlagValueError::ParseError};
    if (number > multiplyLimit) return {0, FlagValueError::OutOfRange};
    number *= base;
    if (number > kMax - digit) return {0, FlagValueError::OutOfRange};
    number += digit;
  }

  if (sawUnderscore && !underscoresWellPlaced(text)) return {0, FlagValueError::ParseError};
  return {number, FlagValueError::None};
}

FlagValue<bool> readBoolFlagValue(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return {true, FlagValueError::None};
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return {false, FlagValueError::None};
  }
  return {false, FlagValueError::ParseError};
}

std::string_view flagValueErrorReason(FlagValueError error) {
  switch (error) {
    case FlagValueError::None:
      return {};
    case FlagValueError::ParseError:
      return "parse error";
    case FlagValueError::OutOfRange:
      return "value out of range";
  }
  return {};
}

}  // namespace app
