// The inverse of the quoting function, for tests only: reads a quoted text
// back into the bytes it shows, and checks on the way that every escape is
// the one the quoting rules pick for its character (a printable character
// is never escaped, \u never stands for what \x or a letter escape would
// show, and so on).
//
//   fuzz::Unquoted u = fuzz::unquote("\"a\\tb\\xff\"");
//   // u.error empty, u.bytes == "a\tb\xff"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/quote.h"

namespace fuzz {

struct Unquoted {
  std::string bytes;
  std::string error;  // empty when the text was read back whole
};

inline void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `digits` lower-case hexadecimal digits at `pos`, or -1.
inline long long readHex(std::string_view text, std::size_t pos, std::size_t digits) {
  if (text.size() - pos < digits) return -1;
  long long value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    const char ch = text[i];
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

inline Unquoted unquote(std::string_view quoted) {
  Unquoted out;
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    out.error = "not between double quotes";
    return out;
  }
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  std::size_t pos = 0;
  while (pos < inner.size()) {
    const char ch = inner[pos];
    if (ch == '"') {
      out.error = "raw double quote at " + std::to_string(pos);
      return out;
    }
    if (ch != '\\') {
      out.bytes += ch;
      ++pos;
      continue;
    }
    if (pos + 1 == inner.size()) {
      out.error = "lone backslash at the end";
      return out;
    }
    const char kind = inner[pos + 1];
    pos += 2;
    switch (kind) {
      case '"': out.bytes += '"'; continue;
      case '\\': out.bytes += '\\'; continue;
      case 'a': out.bytes += '\a'; continue;
      case 'b': out.bytes += '\b'; continue;
      case 'f': out.bytes += '\f'; continue;
      case 'n': out.bytes += '\n'; continue;
      case 'r': out.bytes += '\r'; continue;
      case 't': out.bytes += '\t'; continue;
      case 'v': out.bytes += '\v'; continue;
      default: break;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0) {
      out.error = std::string("unknown escape \\") + kind;
      return out;
    }
    const long long value = readHex(inner, pos, digits);
    if (value < 0) {
      out.error = std::string("bad digits after \\") + kind;
      return out;
    }
    pos += digits;
    const auto cp = static_cast<std::uint32_t>(value);
    if (kind == 'x') {
      // A control character or DEL, or a byte of no valid sequence; the
      // letter escapes and the printable ASCII range have their own forms.
      const bool letterEscaped = cp == 7 || cp == 8 || (cp >= 9 && cp <= 13);
      if (letterEscaped || (cp >= 0x20 && cp < 0x7F)) {
        out.error = "\\x for a byte with another form: " + std::to_string(cp);
        return out;
      }
      out.bytes += static_cast<char>(cp);
      continue;
    }
    const bool inRange = kind == 'u' ? cp >= 0x80 && cp <= 0xFFFF : cp > 0xFFFF && cp <= 0x10FFFF;
    if (!inRange || (cp >= 0xD800 && cp <= 0xDFFF) || text::isPrintable(cp)) {
      out.error = std::string("\\") + kind + " for code point " + std::to_string(cp);
      return out;
    }
    appendUtf8(out.bytes, cp);
  }
  return out;
}

}  // namespace fuzz
