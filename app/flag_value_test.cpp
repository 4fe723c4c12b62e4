#include "app/flag_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace app {
namespace {

constexpr std::uint64_t kLargestValue = std::numeric_limits<std::uint64_t>::max();

struct UintCase {
  std::string text;
  FlagValueError error;
  std::uint64_t value = 0;
};

UintCase reads(std::string text, std::uint64_t value) { return {std::move(text), FlagValueError::None, value}; }
UintCase badSyntax(std::string text) { return {std::move(text), FlagValueError::ParseError}; }
UintCase tooLarge(std::string text) { return {std::move(text), FlagValueError::OutOfRange}; }

TEST(UintFlagValueTest, ReadsBasesUnderscoresAndTheWholeRange) {
  const std::vector<UintCase> cases = {
      // Bases, from the prefix; a bare leading zero is octal.
      reads("5", 5), reads("0", 0), reads("00", 0), reads("0x0", 0), reads("010", 8),
      reads("0x10", 16), reads("0X1f", 31), reads("0xAbC", 0xabc), reads("0b101", 5),
      reads("0B101", 5), reads("0o17", 15), reads("0O17", 15),
      // Underscores between digits, or right after the prefix.
      reads("1_000", 1000), reads("0x_1f", 31), reads("0_17", 15), reads("0b_1_0", 2),
      reads("0xdead_beef", 0xdeadbeef),
      // The top of the range, in every base.
      reads("18446744073709551615", kLargestValue), reads("0xffff_ffff_ffff_ffff", kLargestValue),
      reads("01777777777777777777777", kLargestValue), reads("0o1777777777777777777777", kLargestValue),
      reads("0b" + std::string(64, '1'), kLargestValue), reads("000000000000000000000000000000001", 1),

      // Not digits of the base, or no digits at all.
      badSyntax(""), badSyntax("08"), badSyntax("0x"), badSyntax("0b"), badSyntax("0o"),
      badSyntax("0b2"), badSyntax("0o8"), badSyntax("0x1g"), badSyntax("1e3"), badSyntax("1.5"),
      badSyntax("1a"), badSyntax("+3"), badSyntax("-3"), badSyntax("-d"), badSyntax(" 5"),
      badSyntax("5 "), badSyntax("5\n"), badSyntax("\xef\xbc\x95"),  // fullwidth 5
      // Underscores that do not separate digits.
      badSyntax("_"), badSyntax("_1"), badSyntax("1_"), badSyntax("1__0"), badSyntax("0_"),
      badSyntax("0x_"), badSyntax("0x__1"), badSyntax("0b1_"),

      tooLarge("18446744073709551616"), tooLarge("99999999999999999999"),
      tooLarge("0x1_0000_0000_0000_0000"), tooLarge("02000000000000000000000"),
      tooLarge("0b1" + std::string(64, '0')),

      // The first offending character decides: an overflow before a bad
      // character, a bad character before an overflow, and an overflow
      // before the underscores are judged.
      tooLarge("18446744073709551616x"), badSyntax("1x8446744073709551616"),
      tooLarge("_18446744073709551616"), tooLarge("18446744073709551616_"),
      badSyntax("1_844674407370955161_"),
  };
  for (const UintCase& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    FlagValue<std::uint64_t> got = readUintFlagValue(c.text);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.value, c.value);
  }
}

TEST(BoolFlagValueTest, AcceptsExactlyTheTwelveTexts) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    SCOPED_TRACE(yes);
    FlagValue<bool> got = readBoolFlagValue(yes);
    EXPECT_EQ(got.error, FlagValueError::None);
    EXPECT_TRUE(got.value);
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    SCOPED_TRACE(no);
    FlagValue<bool> got = readBoolFlagValue(no);
    EXPECT_EQ(got.error, FlagValueError::None);
    EXPECT_FALSE(got.value);
  }
  for (const char* other : {"", "yes", "no", "tRUE", "fALSE", "2", "00", " true", "true ", "on"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(readBoolFlagValue(other).error, FlagValueError::ParseError);
  }
}

TEST(FlagValueErrorReasonTest, NamesTheTwoReasons) {
  EXPECT_EQ(flagValueErrorReason(FlagValueError::ParseError), "parse error");
  EXPECT_EQ(flagValueErrorReason(FlagValueError::OutOfRange), "value out of range");
  EXPECT_EQ(flagValueErrorReason(FlagValueError::None), "");
}

}  // namespace
}  // namespace app
