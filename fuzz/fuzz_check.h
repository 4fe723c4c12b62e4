// The one way a fuzz target reports a broken promise: print what was
// expected and what came, with the input's bytes escaped, and abort so that
// libFuzzer keeps the input as a crash.
//
//   FUZZ_CHECK(got.kind == want.kind, "kind of " + fuzz::shown(line));
//
// Checks stay on in every build type; a fuzz target without them finds only
// crashes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// `bytes` in C-like escapes, every byte outside printable ASCII as \xhh, so
// the report can be pasted into a test as it is.
inline std::string shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  out += '"';
  return out;
}

[[noreturn]] inline void fail(const char* condition, const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, what.c_str());
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, what)                                   \
  do {                                                                \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__, (what)); \
  } while (false)
