// The quoting function on arbitrary bytes: the result is valid UTF-8, holds
// no raw control character and nothing else that is not printable (so it is
// always one line of a log), appends to what was there, and reads back into
// exactly the input bytes with every escape the rules prescribe.

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/unquote.h"
#include "text/quote.h"

namespace {

// A strict decoder of its own, so that a fault in the shared one cannot hide
// itself: shortest forms only, no surrogates, nothing above U+10FFFF.
// Returns the length of the sequence at `pos` and its code point, or 0.
std::size_t strictSequence(std::string_view s, std::size_t pos, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t length;
  std::uint32_t minimum;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, minimum = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, minimum = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, minimum = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool rawPrintable(std::uint32_t cp) {
  if (cp == ' ') return true;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = text::quoteText(input);

  for (std::size_t pos = 0; pos < quoted.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = strictSequence(quoted, pos, cp);
    FUZZ_CHECK(length != 0, "invalid UTF-8 at " + std::to_string(pos) + " of " + fuzz::shown(quoted));
    FUZZ_CHECK(rawPrintable(cp), "raw code point " + std::to_string(cp) + " in " + fuzz::shown(quoted));
    pos += length;
  }

  const fuzz::Unquoted back = fuzz::unquote(quoted);
  FUZZ_CHECK(back.error.empty(), back.error + " in " + fuzz::shown(quoted));
  FUZZ_CHECK(back.bytes == input, fuzz::shown(quoted) + " reads back as " + fuzz::shown(back.bytes));

  std::string appended = "prefix:";
  text::appendQuoted(appended, input);
  FUZZ_CHECK(appended == "prefix:" + quoted, "appendQuoted gave " + fuzz::shown(appended));
  return 0;
}
