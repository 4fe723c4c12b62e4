// Double-quoted, backslash-escaped rendering of arbitrary bytes, for showing
// an untrusted value on one line of a message. This is the one quoting
// function of the tool: the command line and the listing parser both use it.
// Beside it, shownText: a value shown as it is but for its control
// characters, for a call id in a log line.
//
//   quoteText("a\tb")       ->  "\"a\\tb\""        (shown as "a\tb")
//   quoteText("x\xffy")     ->  "\"x\\xffy\""      (shown as "x\xffy")
//   quoteText("\u00a0")     ->  "\"\\u00a0\""      (shown as "\u00a0")
//
// Printable characters (Unicode categories L, M, N, P, S and the blank) stand
// as they are; '"' and '\' get a backslash; \a \b \f \n \r \t \v are escaped
// by letter; other control characters, DEL and invalid UTF-8 bytes as \xhh;
// other non-printable characters as \uhhhh or \Uhhhhhhhh. Hex digits are
// lower case. The result is always valid UTF-8 and holds no raw control
// character, so it can never break a log line in two.
#pragma once

#include <string>
#include <string_view>

namespace text {

// True for the blank and for code points in the general categories letter,
// mark, number, punctuation and symbol.
bool isPrintable(char32_t codePoint);

// Appends the quoted form of `value`, with its surrounding double quotes,
// to `out`.
void appendQuoted(std::string& out, std::string_view value);

// `value` with only what could break or forge a log line escaped, no
// quotes around it: a byte 0x00-0x1F or 0x7F as \xhh, a C1 control
// character U+0080-U+009F as \u00hh, a byte outside valid UTF-8 as \xhh.
// Everything else, backslash, quotes and blanks included, stays as it is.
// Without a copy when nothing needs escaping: the result is `value` itself,
// or else its escaped form written into `buffer` (whose old content is
// dropped); it lives as long as both.
//
//   shownText("zz\r2099", buffer)   ->  zz\x0d2099
//   shownText("a\xc2\x9bb", buffer) ->  a\u009bb
std::string_view shownText(std::string_view value, std::string& buffer);

// Returns the quoted form of `value`, with its surrounding double quotes.
std::string quoteText(std::string_view value);

}  // namespace text
