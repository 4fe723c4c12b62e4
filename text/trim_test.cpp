#include "text/trim.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace text {
namespace {

TEST(TrimTest, WhiteSpaceIsExactlyTheUnicodeList) {
  const std::vector<char32_t> members = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                         0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                         0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                         0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(members.size(), 25u);
  for (char32_t cp : members) EXPECT_TRUE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
  // Neighbours and look-alikes that are not White_Space: U+180E lost the
  // property in Unicode 6.3, zero-width space and BOM never had it.
  for (char32_t cp : std::initializer_list<char32_t>{0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x167F, 0x1681, 0x180E, 0x1FFF,
                      0x200B, 0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF,
                      0xFFFD, 0x10FFFF})
    EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(TrimTest, TrimsBothEnds) {
  const std::vector<TrimCase> cases = {
      {"empty", "", ""},
      {"blanks only", "   ", ""},
      {"all white space kinds", "\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8"
                                "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
       ""},
      {"inner blanks stay", "  a b  c ", "a b  c"},
      {"no-break spaces", "\xc2\xa0" "abc" "\xc2\xa0", "abc"},
      {"ideographic and paragraph", "\xe3\x80\x80x\xe2\x80\xa9", "x"},
      {"narrow no-break at end", "x \xe2\x80\xaf", "x"},
      {"zero-width space is not white", "\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
      {"trailing invalid byte stays", "abc \xff ", "abc \xff"},
      {"leading invalid byte stays", " \xff abc", "\xff abc"},
      {"lone continuation of U+00A0 stays", "x\xa0", "x\xa0"},
      {"lone continuation of U+0085 stays", "\x85x", "\x85x"},
      {"truncated lead at end stays", "x \xc2", "x \xc2"},
      {"stray continuation after a valid char", "x\xc2\xa0\xa0", "x\xc2\xa0\xa0"},
      {"white space decoded after an invalid byte", "x\xe2\xc2\xa0", "x\xe2"},
      {"nul is not white", std::string("\0 x \0", 5), std::string("\0 x \0", 5)},
  };
  for (const TrimCase& c : cases) EXPECT_EQ(trimWhiteSpace(c.in), c.out) << c.name;
}

// The relay pads call ids with blanks, to a different width on nearly every
// line; the steps over the padding a word at a time must stop at the id's
// first byte whatever follows it in the same word, in either byte order.
TEST(TrimTest, PaddingOfEveryWidthAroundAnId) {
  for (std::size_t before = 0; before <= 17; ++before) {
    for (std::size_t after = 0; after <= 17; ++after) {
      const std::string in = std::string(before, ' ') + "x y" + std::string(after, ' ');
      EXPECT_EQ(trimWhiteSpace(in), "x y") << before << " blanks before, " << after << " after";
    }
  }
}

TEST(TrimTest, ResultIsAViewIntoTheInput) {
  const std::string in = "  abc  ";
  const std::string_view out = trimWhiteSpace(in);
  EXPECT_EQ(out.data(), in.data() + 2);
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace text
