/*
 * Checks the quoted and the shown rendering of byte strings against tables of inputs and expected
 * texts, and the printable test on its own. Both tables share one case struct, and their loops
 * stream the case name so a failure tells which row broke. The last test builds its inputs
 * instead, moving a byte that needs escaping through ids of 1 to 70 bytes.
 */
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

// Both strings are std::string so that a row can hold NUL bytes; such a row must pass its length,
// as in std::string("\0\x01\x1b\x1f", 4), since a bare literal would end at the first NUL.
struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;  // the quoted text, quotes included
};

TEST(QuoteTest, EscapesEachKindOfCharacter) {
  const std::vector<QuoteCase> cases = {
      {"empty", "", R"("")"},
      {"plain ascii and blank", "a b~!", R"("a b~!")"},
      {"quote and backslash", "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"letter escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"nul and other controls", std::string("\0\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"delete", "\x7f", R"("\x7f")"},
      {"invalid bytes", "\xff\xfe\x80", R"("\xff\xfe\x80")"},
      {"truncated sequence then ascii", "\xe2\x82" "A", R"("\xe2\x82A")"},
      {"overlong nul", "\xc0\x80", R"("\xc0\x80")"},
      {"surrogate bytes", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"next line U+0085", "\xc2\x85", R"("\u0085")"},
      {"no-break space U+00A0", "\xc2\xa0", R"("\u00a0")"},
      {"soft hyphen U+00AD", "\xc2\xad", R"("\u00ad")"},
      {"line separator U+2028", "\xe2\x80\xa8", R"("\u2028")"},
      {"unassigned U+0378", "\xcd\xb8", R"("\u0378")"},
      {"private use U+E000", "\xee\x80\x80", R"("\ue000")"},
      {"language tag U+E0001", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"printable non-ascii unchanged", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe4\xb8\xad",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe4\xb8\xad\""},
      {"combining mark unchanged", "e\xcc\x81", "\"e\xcc\x81\""},
      {"replacement char unchanged", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"mixed", "id\t7\xff\"", R"("id\t7\xff\"")"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quoteText(c.in), c.out) << c.name;
}

// Fails if appendQuoted ever assigns to or clears its target instead of adding to it.
TEST(QuoteTest, AppendKeepsWhatIsThere) {
  std::string out = "value ";
  appendQuoted(out, "a\nb");
  EXPECT_EQ(out, R"(value "a\nb")");
}

TEST(QuoteTest, PrintableCategories) {
  // L, M, N, P, S and the blank are printable; separators other than the
  // blank, controls, format characters and unassigned ones are not.
  for (char32_t cp : {U' ', U'A', U'\u00e9', U'\u0301', U'\u0663', U'\u00bd', U'_', U'\u00ab', U'+',
                      U'\u20ac', U'\U0001F600'})
    EXPECT_TRUE(isPrintable(cp)) << std::hex << static_cast<unsigned>(cp);
  // Past ASCII, isPrintable accepts the run of utf8proc categories from LU to SO: unassigned
  // U+0378 falls below that run, while separators, format characters and private use lie above it.
  for (char32_t cp : {U'\t', U'\x7f', U'\u0085', U'\u00a0', U'\u00ad', U'\u2028', U'\u2029', U'\u3000',
                      U'\ufeff', U'\u0378', U'\ue000', U'\U000e0001'})
    EXPECT_FALSE(isPrintable(cp)) << std::hex << static_cast<unsigned>(cp);
}

}  // namespace
}  // namespace text

namespace text {
namespace {

// Input length picks the scan under test. The nine bytes of "01234567\x01" are read as two words,
// at offsets 0 and 1, and only the second one sees the control.
TEST(ShownTest, EscapesOnlyControlsAndInvalidBytes) {
  const std::vector<QuoteCase> cases = {
      {"unchanged", "a84b4c76e66710@pc33.example.com", "a84b4c76e66710@pc33.example.com"},
      {"empty", "", ""},
      {"backslash, quotes and blanks stay", R"(a\b "c" 'd' e)", R"(a\b "c" 'd' e)"},
      {"forged log line", "zz\r2099/01/01 00:00:00 CallID: victim terminated.",
       R"(zz\x0d2099/01/01 00:00:00 CallID: victim terminated.)"},
      {"escape sequence", "\x1b[2J", R"(\x1b[2J)"},
      {"tab, line feed, nul, 0x1f", std::string("\t\n\0\x1f", 4), R"(\x09\x0a\x00\x1f)"},
      {"delete", "x\x7fy", R"(x\x7fy)"},
      {"edges of printable ASCII, whole words", "~~~~~~~~        ~ ~ ~ ~ ", "~~~~~~~~        ~ ~ ~ ~ "},
      {"a control at the end of a word", "0123456\x7f" "89abcde\x1f", R"(0123456\x7f89abcde\x1f)"},
      {"a control after a word", "01234567\x01", R"(01234567\x01)"},
      {"a control or DEL in either block of sixteen", "0123456789abcdef0123456789ab\x7f" "def\x1b",
       R"(0123456789abcdef0123456789ab\x7fdef\x1b)"},
      {"invalid byte in a block of sixteen", "0123456789\xff" "bcdef", R"(0123456789\xffbcdef)"},
      {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"(\u0080\u0085\u009b\u009f)"},
      {"invalid bytes", "\xff\xfe\x80\xe2\x82" "A\xc0\x80", R"(\xff\xfe\x80\xe2\x82A\xc0\x80)"},
      {"printable and blank non-ascii stay", "\xc2\xa0\xc3\xa9\xe3\x80\x80\xe2\x80\xa8\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe3\x80\x80\xe2\x80\xa8\xf0\x9f\x98\x80"},
  };
  for (const QuoteCase& c : cases) {
    // Old content that must not show up in an escaped result, because shownText clears the buffer
    // before it writes.
    std::string buffer = "dropped";
    EXPECT_EQ(shownText(c.in, buffer), c.out) << c.name;
  }
}

TEST(ShownTest, FindsAControlAtEveryPlaceOfIdsOfEverySize) {
  // The wide steps and the overlapping last one must leave no byte unseen,
  // whatever the size, and each step must know every byte that needs
  // escaping, the edges of the plain range most of all; an id with nothing
  // to escape is the same view. Sizes past four steps of sixteen.
  std::string escapes;
  for (int byte = 0x00; byte <= 0x1F; ++byte) escapes += static_cast<char>(byte);
  // 0xFF stands in for the bytes from 0x80 up; alone it is invalid UTF-8, so it too comes out as
  // \xhh.
  escapes += "\x7f\xff";
  for (std::size_t size = 1; size <= 70; ++size) {
    const std::string plain(size, 'a');
    std::string buffer;
    // Equal pointers, not just equal text, prove that no copy was made.
    EXPECT_EQ(shownText(plain, buffer).data(), plain.data()) << size;
    std::string edges;  // ' ' and '~' at every place of some step
    // A period of three does not divide eight or sixteen, so the pattern shifts from step to step:
    // offsets 0, 8 and 16 hold a blank, 'a' and '~'.
    for (std::size_t i = 0; i < size; ++i) edges += i % 3 == 0 ? ' ' : i % 3 == 1 ? '~' : 'a';
    EXPECT_EQ(shownText(edges, buffer).data(), edges.data()) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char control : escapes) {
        std::string id = plain;
        id[at] = control;
        // The cast matters where char is signed: 0xFF would shift to -1 and index before the
        // digits. The array has no terminator, hence the explicit length 4 below.
        const char hex[] = {'\\', 'x', "0123456789abcdef"[static_cast<unsigned char>(control) >> 4],
                            "0123456789abcdef"[control & 0xF]};
        // At the last position substr(at + 1) starts exactly at the end, which is allowed and
        // gives an empty tail.
        const std::string want = plain.substr(0, at) + std::string(hex, 4) + plain.substr(at + 1);
        EXPECT_EQ(shownText(id, buffer), want) << size << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace text
