#include "text/utf8.h"

#include <utf8proc.h>

#include <algorithm>

namespace text {
namespace {

constexpr Utf8Char kInvalid{U'\uFFFD', 1, false};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  // utf8proc refuses overlong forms, surrogates and values above U+10FFFF
  // with an error and no length; any refusal costs exactly one byte so that
  // the next byte is looked at again as a possible start.
  utf8proc_int32_t codePoint = -1;
  const std::size_t available = std::min<std::size_t>(text.size() - pos, 4);
  const utf8proc_ssize_t taken =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(available), &codePoint);
  if (taken <= 0 || codePoint < 0) return kInvalid;
  return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(taken), true};
}

Utf8Char decodeUtf8Backward(std::string_view text, std::size_t end) {
  // A valid sequence is a start byte followed only by continuation bytes,
  // so every non-continuation byte is a character boundary of the forward
  // decode. The nearest one within four bytes is therefore the only start
  // that can give a character ending exactly at `end`; otherwise the last
  // byte stands alone, as it would going forward.
  const std::size_t floor = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > floor && isContinuation(static_cast<unsigned char>(text[start]))) --start;
  if (isContinuation(static_cast<unsigned char>(text[start]))) return kInvalid;
  const Utf8Char c = decodeUtf8(text.substr(0, end), start);
  if (c.valid && start + c.length == end) return c;
  return kInvalid;
}

}  // namespace text
