// The command line on arbitrary argument vectors. The input is cut at NUL
// bytes into arguments, argument zero first; an empty input is a process
// started without even argument zero. A reference reader written here from
// the rules alone must agree with readOptions (the reading that
// parseOptions acts on) on the settings, on whether and with which status
// the process ends, and on every byte it would write to standard error;
// whatever the vector, the outcome is one of the known message forms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "fuzz/fuzz_check.h"
#include "text/quote.h"

namespace {

// Cuts the input into argument views, gives the same vector to the reference reader and to
// readOptions, and compares the outcomes. The reference walks the flags from left to right, and
// the first error or help request ends it with a status and the usage text; otherwise it stops at
// the first argument that is no flag, after --, or at the end. The views point into the input,
// which has to outlive both readings.
struct Converted {
  std::uint64_t value = 0;
  std::string_view reason;  // empty when converted
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Each underscore follows a digit (the base prefix counts as one) and is
// followed by a digit; in base 16 the letters a to f are digits.
bool underscoresFit(std::string_view s) {
  // The class of the previous character: ^ at the start, 0 for a digit or the base prefix, _ for
  // an underscore, ! for anything else.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      // Refuses a leading or doubled underscore, as in _1 or 1__2; 0x_1 passes because the prefix
      // has set the state to 0.
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

Converted convertHours(std::string_view s) {
  if (s.empty()) return {0, "parse error"};
  unsigned base = 10;
  std::string_view digits = s;
  if (s[0] == '0') {
    // A prefix letter needs something after it. A bare 0x is thus read as octal with the digit x,
    // worth 33, and is a parse error, while 017 drops one character and gives 15.
    const char l = s.size() >= 3 ? lower(s[1]) : '\0';
    base = l == 'b' ? 2 : l == 'o' ? 8 : l == 'x' ? 16 : 8;
    digits.remove_prefix(base == 8 && l != 'o' ? 1 : 2);
  }
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : digits) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return {0, "parse error"};
    }
    if (d >= base) return {0, "parse error"};
    // Overflow ends the reading at once, ahead of later stray characters and of the underscore
    // check: 99999999999999999999x is out of range, not a parse error.
    if (__builtin_mul_overflow(n, std::uint64_t{base}, &n) || __builtin_add_overflow(n, std::uint64_t{d}, &n)) {
      return {0, "value out of range"};
    }
  }
  if (underscores && !underscoresFit(s)) return {0, "parse error"};
  return {n, {}};
}

std::optional<bool> convertBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

app::OptionsReading reference(const std::vector<std::string_view>& args) {
  const std::string_view program = args.empty() ? std::string_view("relay-sweep") : args[0];
  const std::string usage = std::string("Usage of ") + std::string(program) +
                            ":\n  -d\tDry run. No sessions will be terminated.\n"
                            "  -metrics-file path\n"
                            "    \tWrite the run's figures to path, for Prometheus' textfile collector\n"
                            "  -t uint\n"
                            "    \tTimeout in hours (default 2)\n";
  app::OptionsReading r;
  // Settings read before the end stay in the returned copy; an empty message, used for help,
  // leaves the usage text alone on standard error.
  auto end = [&](int status, const std::string& message) {
    r.exitStatus = status;
    r.standardError = message.empty() ? usage : message + "\n" + usage;
    return r;
  };
  for (std::size_t i = 1; i < args.size();) {
    const std::string_view a = args[i];
    // A lone - stops the flags like any ordinary word. With at least two characters, and --
    // handled below, rest cannot be empty, so reading rest[0] stays in bounds.
    if (a.size() < 2 || a[0] != '-') break;
    ++i;
    if (a == "--") break;
    const std::string_view rest = a.substr(a[1] == '-' ? 2 : 1);
    if (rest[0] == '-' || rest[0] == '=') return end(2, "bad flag syntax: " + std::string(a));
    std::string_view name = rest;
    std::optional<std::string_view> value;
    // Starts at 1 because a leading = is refused above. Only the first = splits: -metrics-file=a=b
    // gives the path a=b, and -metrics-file= an empty value that still counts as given.
    for (std::size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] == '=') {
        name = rest.substr(0, k);
        value = rest.substr(k + 1);
        break;
      }
    }
    if (name == "metrics-file") {
      if (!value) {
        if (i == args.size()) return end(2, "flag needs an argument: -metrics-file");
        // The next argument is taken whatever it looks like: -metrics-file -d makes -d the path,
        // not a dry run.
        value = args[i++];
      }
      r.options.metricsFile = std::string(*value);
    } else if (name == "t") {
      if (!value) {
        if (i == args.size()) return end(2, "flag needs an argument: -t");
        value = args[i++];
      }
      const Converted c = convertHours(*value);
      if (!c.reason.empty())
        return end(2, "invalid value " + text::quoteText(*value) + " for flag -t: " + std::string(c.reason));
      r.options.timeoutHours = c.value;
    } else if (name == "d") {
      // Takes a value only after =. With -d false the flag turns on, and the separate false then
      // ends the flags.
      if (!value) {
        r.options.dryRun = true;
        continue;
      }
      const std::optional<bool> b = convertBool(*value);
      if (!b) return end(2, "invalid boolean value " + text::quoteText(*value) + " for -d: parse error");
      r.options.dryRun = *b;
    } else if (name == "h" || name == "help") {
      return end(0, "");
    } else {
      return end(2, "flag provided but not defined: -" + std::string(name));
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  if (!input.empty()) {
    std::size_t start = 0;
    // Gives one more argument than there are NUL bytes: a trailing NUL adds an empty last
    // argument, and a single NUL makes two empty ones.
    while (true) {
      const std::size_t nul = input.find('\0', start);
      args.push_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  const app::OptionsReading want = reference(args);
  const app::OptionsReading got = app::readOptions(args, app::Options{});
  const std::string context = " for " + fuzz::shown(input);

  FUZZ_CHECK(got.exitStatus == want.exitStatus,
             "status " + (got.exitStatus ? std::to_string(*got.exitStatus) : std::string("none")) + ", expected " +
                 (want.exitStatus ? std::to_string(*want.exitStatus) : std::string("none")) + context);
  FUZZ_CHECK(got.standardError == want.standardError,
             "standard error " + fuzz::shown(got.standardError) + ", expected " + fuzz::shown(want.standardError) +
                 context);
  // Once both sides agree on an exit, the settings gathered before it are not compared.
  if (!got.exitStatus) {
    FUZZ_CHECK(got.options.timeoutHours == want.options.timeoutHours,
               "timeout " + std::to_string(got.options.timeoutHours) + ", expected " +
                   std::to_string(want.options.timeoutHours) + context);
    FUZZ_CHECK(got.options.dryRun == want.options.dryRun, "dry run" + context);
    FUZZ_CHECK(got.options.metricsFile == want.options.metricsFile,
               "metrics file " + fuzz::shown(got.options.metricsFile) + ", expected " +
                   fuzz::shown(want.options.metricsFile) + context);
  }
  return 0;
}
