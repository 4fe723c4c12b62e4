// Reading the value texts of the command-line options: an unsigned 64-bit
// integer for -t and a boolean for -d.
//
//   FlagValue<std::uint64_t> hours = readUintFlagValue("0x_1f");   // 31
//   if (hours.error != FlagValueError::None)
//     reason = flagValueErrorReason(hours.error);  // "parse error", ...
//
// The integer's base comes from its prefix: "0b", "0o" or "0x" in either case
// (only when at least one character follows the prefix) for 2, 8 and 16, any
// other leading "0" for 8, else 10. Underscores may separate digits, and may
// follow the base prefix, but never start, end or double up. No sign, blank
// or fraction is accepted. Reading goes left to right and the first offending
// character decides the reason: a character that is not a digit of the base
// is a parse error, a digit that carries the number past 2^64 - 1 is out of
// range, and only a number whose digits were all good is then judged for its
// underscores.
//
// The boolean accepts exactly 1 t T true TRUE True and 0 f F false FALSE False.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

enum class FlagValueError { None, ParseError, OutOfRange };

template <typename T>
struct FlagValue {
  T value{};  // the zero value unless error is None
  FlagValueError error = FlagValueError::None;
};

// Never allocates.
FlagValue<std::uint64_t> readUintFlagValue(std::string_view text);

// Never allocates. The empty text is a parse error.
FlagValue<bool> readBoolFlagValue(std::string_view text);

// "parse error" or "value out of range", as the command-line messages show
// them; empty for None.
std::string_view flagValueErrorReason(FlagValueError error);

}  // namespace app
