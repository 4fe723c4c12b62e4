#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace text {
namespace {

// One decoded character as the tests spell it: a code point, or kBad for a
// byte that stands alone.
constexpr char32_t kBad = 0xFFFFFFFF;

std::vector<char32_t> decodeForward(std::string_view s, std::vector<std::size_t>* lengths = nullptr) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decodeUtf8(s, i);
    EXPECT_GE(c.length, 1u);
    EXPECT_LE(c.length, 4u);
    if (!c.valid) {
      EXPECT_EQ(c.length, 1u);
    }
    out.push_back(c.valid ? c.codePoint : kBad);
    if (lengths != nullptr) lengths->push_back(c.length);
    i += c.length;
  }
  return out;
}

std::vector<char32_t> decodeBackward(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t end = s.size(); end > 0;) {
    const Utf8Char c = decodeUtf8Backward(s, end);
    out.insert(out.begin(), c.valid ? c.codePoint : kBad);
    end -= c.length;
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<char32_t> chars;
};

// Each invalid byte is one character and the next byte starts afresh, the
// way Go's decoder cuts text; overlong forms, surrogates and values above
// U+10FFFF are refused although their bit patterns would decode.
const std::vector<DecodeCase> kDecodeCases = {
    {"ascii and nul", std::string("a\0~", 3), {U'a', 0, U'~'}},
    {"two three four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0xE9, 0x20AC, 0x1F600}},
    {"range ends", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
     {0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
    {"replacement char is valid", "\xef\xbf\xbd", {0xFFFD}},
    {"overlong two bytes", "\xc0\x80\xc1\xbf", {kBad, kBad, kBad, kBad}},
    {"overlong three bytes", "\xe0\x80\xaf", {kBad, kBad, kBad}},
    {"overlong four bytes", "\xf0\x8f\xbf\xbf", {kBad, kBad, kBad, kBad}},
    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", {kBad, kBad, kBad, kBad, kBad, kBad}},
    {"last before surrogates", "\xed\x9f\xbf", {0xD7FF}},
    {"above U+10FFFF", "\xf4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
    {"lead bytes never valid", "\xf5\xf8\xfe\xff", {kBad, kBad, kBad, kBad}},
    {"stray continuations", "\x80\xbf", {kBad, kBad}},
    {"truncated then ascii", "\xe2\x82" "A", {kBad, kBad, U'A'}},
    {"truncated at end", "a\xf0\x9f\x98", {U'a', kBad, kBad, kBad}},
    {"valid then stray continuation", "\xc3\xa9\xa9", {0xE9, kBad}},
    {"five continuations", "\x80\x80\x80\x80\x80", {kBad, kBad, kBad, kBad, kBad}},
    {"lead interrupted by lead", "\xc3\xc3\xa9", {kBad, 0xE9}},
    {"four byte lead then three byte char", "\xf0\xe2\x82\xac", {kBad, 0x20AC}},
};

TEST(Utf8Test, ForwardDecodeCutsInvalidBytesOneByOne) {
  for (const DecodeCase& c : kDecodeCases) {
    EXPECT_EQ(decodeForward(c.bytes), c.chars) << c.name;
  }
}

TEST(Utf8Test, BackwardDecodeAgreesWithForward) {
  for (const DecodeCase& c : kDecodeCases) {
    EXPECT_EQ(decodeBackward(c.bytes), c.chars) << c.name;
    // Appending ASCII on either side must not change how the middle is cut.
    const std::string wrapped = "x" + c.bytes + "y";
    EXPECT_EQ(decodeBackward(wrapped), decodeForward(wrapped)) << c.name;
  }
}

TEST(Utf8Test, DecodeNeverReadsPastTheView) {
  // The bytes after the view would complete the sequence; they must not be
  // looked at.
  const std::string backing = "\xe2\x82\xac";
  const std::string_view cut(backing.data(), 2);
  EXPECT_FALSE(decodeUtf8(cut, 0).valid);
  EXPECT_FALSE(decodeUtf8Backward(cut, 2).valid);
}

}  // namespace
}  // namespace text
