// Double-quoted, backslash-escaped rendering of arbitrary bytes, for showing
// an untrusted value on one line of a message. This is the one quoting
// function of the tool: the command line and the listing parser both use it.
//
//   quoteText("a\tb")   ->  "\"a\\tb\""      (shown as "a\tb")
//
// Printable characters (Unicode categories L, M, N, P, S and the blank) stand
// as they are; '"' and '\' get a backslash; \a \b \f \n \r \t \v are escaped
// by letter; other control characters, DEL and invalid UTF-8 bytes as \xhh;
// other non-printable characters as \uhhhh or \Uhhhhhhhh. The result is
// always valid UTF-8 and holds no raw control character.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends the quoted form of `value`, with its surrounding double quotes,
// to `out`.
void appendQuoted(std::string& out, std::string_view value);

// Returns the quoted form of `value`, with its surrounding double quotes.
std::string quoteText(std::string_view value);

}  // namespace text
