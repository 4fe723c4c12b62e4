/*
 * Pins down `parseInt64` and the two functions that put its errors into words. Fixed tables cover
 * the accepted forms, the choice between the two errors and the quoted descriptions. A generated
 * test then walks the sizes and bad-byte positions that the tables leave out. Sizes matter because
 * 8 to 16 digits are read as two overlapping blocks, while other lengths go through a loop that
 * ends digit by digit.
 */
#include "text/parse_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace text {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One row for both tables below; rows that expect an error carry 0, the value a failed parse must
// return.
struct ParseCase {
  std::string in;
  std::int64_t value;
  NumberError error;
};

// 8 and 16 digits are the ends of the two-read path: the first needs one read, the second shares
// no byte between its reads. The zeros in "-0009223372036854775808" make 22 digits, so the
// overflow test runs on the last three and must not mistake length for size.
TEST(ParseIntTest, AcceptedForms) {
  const std::vector<ParseCase> cases = {
      {"0", 0, NumberError::None},
      {"5", 5, NumberError::None},
      {"+5", 5, NumberError::None},
      {"-5", -5, NumberError::None},
      {"007", 7, NumberError::None},
      {"-0", 0, NumberError::None},
      {"1700000000", 1700000000, NumberError::None},
      {"12345678", 12345678, NumberError::None},
      {"1234567890123456", 1234567890123456, NumberError::None},
      {"9223372036854775807", kMax, NumberError::None},
      {"+9223372036854775807", kMax, NumberError::None},
      {"-9223372036854775808", kMin, NumberError::None},
      {"-0009223372036854775808", kMin, NumberError::None},
  };
  for (const ParseCase& c : cases) {
    const ParsedInt p = parseInt64(c.in);
    EXPECT_EQ(p.error, NumberError::None) << c.in;
    EXPECT_EQ(p.value, c.value) << c.in;
  }
}

// The rows ending in x show where range beats syntax. After 1844674407370955161, a 5 still fits in
// 64 unsigned bits, so the x is reached and syntax is reported; a 6 does not fit, and parsing
// stops before the x. "9223372036854775808x" is a syntax error because the signed limit is applied
// only after the last digit.
TEST(ParseIntTest, FirstProblemGivesTheReason) {
  const std::vector<ParseCase> cases = {
      {"", 0, NumberError::InvalidSyntax},
      {"+", 0, NumberError::InvalidSyntax},
      {"-", 0, NumberError::InvalidSyntax},
      {"+-5", 0, NumberError::InvalidSyntax},
      {"--5", 0, NumberError::InvalidSyntax},
      {"12x", 0, NumberError::InvalidSyntax},
      // Bytes just outside the digits, inside and after a block of eight.
      {"1234/678", 0, NumberError::InvalidSyntax},
      {"1234:678", 0, NumberError::InvalidSyntax},
      {"12345678\xfa", 0, NumberError::InvalidSyntax},
      {"1234567\x39\xff", 0, NumberError::InvalidSyntax},
      {"x12", 0, NumberError::InvalidSyntax},
      {" 5", 0, NumberError::InvalidSyntax},
      {"5 ", 0, NumberError::InvalidSyntax},
      {"1 000", 0, NumberError::InvalidSyntax},
      {"1_000", 0, NumberError::InvalidSyntax},
      {"0x10", 0, NumberError::InvalidSyntax},
      {"1e9", 0, NumberError::InvalidSyntax},
      {"1.5", 0, NumberError::InvalidSyntax},
      {"\xd9\xa3", 0, NumberError::InvalidSyntax},  // ARABIC-INDIC DIGIT THREE
      {"9223372036854775808", 0, NumberError::OutOfRange},
      {"+9223372036854775808", 0, NumberError::OutOfRange},
      {"-9223372036854775809", 0, NumberError::OutOfRange},
      {"18446744073709551615", 0, NumberError::OutOfRange},
      {"-18446744073709551616", 0, NumberError::OutOfRange},
      // Syntax is judged digit by digit until the magnitude passes 2^64-1.
      {"18446744073709551615x", 0, NumberError::InvalidSyntax},
      {"18446744073709551616x", 0, NumberError::OutOfRange},
      {"99999999999999999999x", 0, NumberError::OutOfRange},
      {"9223372036854775808x", 0, NumberError::InvalidSyntax},
  };
  for (const ParseCase& c : cases) {
    const ParsedInt p = parseInt64(c.in);
    EXPECT_EQ(p.error, c.error) << c.in;
    EXPECT_EQ(p.value, 0) << c.in;
  }
}

TEST(ParseIntTest, Reasons) {
  EXPECT_EQ(numberErrorReason(NumberError::InvalidSyntax), "invalid syntax");
  EXPECT_EQ(numberErrorReason(NumberError::OutOfRange), "value out of range");
  EXPECT_EQ(numberErrorReason(NumberError::None), "");
}

TEST(ParseIntTest, DescriptionQuotesTheText) {
  struct Case {
    std::string in;
    NumberError error;
    std::string description;
  };
  // Expected texts are raw strings, so \t in them is a backslash and a letter. The input
  // "1\xc2\xa0" "2" is split because a hex escape would otherwise swallow the 2.
  const std::vector<Case> cases = {
      {"12x", NumberError::InvalidSyntax, R"(parseInt: parsing "12x": invalid syntax)"},
      {"", NumberError::InvalidSyntax, R"(parseInt: parsing "": invalid syntax)"},
      {"-9223372036854775809", NumberError::OutOfRange,
       R"(parseInt: parsing "-9223372036854775809": value out of range)"},
      {"1\t2", NumberError::InvalidSyntax, R"(parseInt: parsing "1\t2": invalid syntax)"},
      {"1\"2", NumberError::InvalidSyntax, R"(parseInt: parsing "1\"2": invalid syntax)"},
      {"1\xff", NumberError::InvalidSyntax, R"(parseInt: parsing "1\xff": invalid syntax)"},
      {"1\xc2\xa0" "2", NumberError::InvalidSyntax, R"(parseInt: parsing "1\u00a02": invalid syntax)"},
      {"1\r\n", NumberError::InvalidSyntax, R"(parseInt: parsing "1\r\n": invalid syntax)"},
  };
  for (const Case& c : cases) {
    // Confirms that the parser really gives this error for this text before its description is
    // compared; a mismatch ends the test.
    ASSERT_EQ(parseInt64(c.in).error, c.error) << c.in;
    EXPECT_EQ(describeParseIntFailure(c.in, c.error), c.description);
  }
}

TEST(ParseIntTest, EverySizeAndEveryPlaceOfABadByte) {
  // Numbers read in blocks and in a last block that overlaps the first
  // must see every digit once: each size from 1 to 19 digits, each sign,
  // and a byte that is no digit at each place.
  const std::string digits = "1987654320123456789";
  for (std::size_t size = 1; size <= digits.size(); ++size) {
    const std::string number = digits.substr(0, size);
    // The largest number, 1987654320123456789, is below 2^63, so the cast and the negation below
    // cannot overflow. At size 10 the reads give 19876543 and, with six shared bytes zeroed, 20:
    // 19876543 * 100 + 20.
    const auto magnitude = static_cast<std::int64_t>(std::stoull(number));
    for (const char* sign : {"", "+", "-"}) {
      const ParsedInt p = parseInt64(sign + number);
      EXPECT_EQ(p.error, NumberError::None) << sign << number;
      // For the empty sign, `*sign` is the terminating NUL, so the number counts as positive.
      EXPECT_EQ(p.value, *sign == '-' ? -magnitude : magnitude) << sign << number;
      for (std::size_t at = 0; at < size; ++at) {
        // '/' and ':' border the digits in ASCII, and \xb9 is '9' with its top bit set. At most 19
        // digits cannot pass 2^64-1, so the error must be syntax wherever the byte stands.
        for (char bad : {'/', ':', ' ', '\xb9'}) {
          std::string broken = sign + number;
          // Skips the sign, so the bad byte always replaces a digit.
          broken[std::string_view(sign).size() + at] = bad;
          EXPECT_EQ(parseInt64(broken).error, NumberError::InvalidSyntax) << broken;
        }
      }
    }
  }
}

}  // namespace
}  // namespace text
