#include "text/quote.h"

#include <utf8proc.h>

#include <cstdint>

#include "text/utf8.h"

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// The ASCII bytes that stand for themselves; everything else needs a look.
bool isPlainAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

void appendEscapedChar(std::string& out, std::string_view raw, const Utf8Char& c) {
  if (!c.valid) {
    appendHex(out, 'x', static_cast<unsigned char>(raw[0]), 2);
    return;
  }
  const char32_t cp = c.codePoint;
  if (cp == '"' || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (isPrintable(cp)) {
    out.append(raw.substr(0, c.length));
    return;
  }
  switch (cp) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    appendHex(out, 'x', cp, 2);
  } else if (cp <= 0xFFFF) {
    appendHex(out, 'u', cp, 4);
  } else {
    appendHex(out, 'U', cp, 8);
  }
}

}  // namespace

bool isPrintable(char32_t codePoint) {
  if (codePoint < 0x80) return codePoint >= 0x20 && codePoint < 0x7F;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void appendQuoted(std::string& out, std::string_view value) {
  out.reserve(out.size() + value.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < value.size()) {
    // Copy runs of plain ASCII in one go: call ids and numbers are mostly that.
    std::size_t run = pos;
    while (run < value.size() && isPlainAscii(static_cast<unsigned char>(value[run]))) ++run;
    out.append(value, pos, run - pos);
    pos = run;
    if (pos == value.size()) break;
    const Utf8Char c = decodeUtf8(value, pos);
    appendEscapedChar(out, value.substr(pos), c);
    pos += c.length;
  }
  out += '"';
}

std::string quoteText(std::string_view value) {
  std::string out;
  appendQuoted(out, value);
  return out;
}

}  // namespace text
