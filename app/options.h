// The run's settings and the command line that fills them.
//
//   app::Options options;                 // 2 hours, no dry run
//   app::parseOptions(argc, argv, options);
//
// parseOptions returns only when the command line was read; on -h/-help it
// writes the usage text to standard error and exits with status 0, on a bad
// command line it writes one message line and the usage text and exits with
// status 2. It writes nothing to standard output.
//
// readOptions is the same reading without the ending, for callers that want
// to see the outcome:
//
//   std::vector<std::string_view> args = {"relay-sweep", "-t", "0x10"};
//   app::OptionsReading r = app::readOptions(args, app::Options{});
//   // r.exitStatus is empty, r.options.timeoutHours == 16
//
// The command line: -t HOURS (or -t=HOURS), -metrics-file PATH (or
// -metrics-file=PATH) and -d (or -d=BOOL), each with one or two leading
// dashes. Reading stops at the first argument that is not an
// option, at a lone "-" and after "--"; what follows is ignored. A later
// occurrence of an option wins. One-letter options never combine ("-dt" is
// the unknown option dt) and a value is attached only with "=" ("-t5" is the
// unknown option t5). -t and -metrics-file take the next argument as their
// value whatever it looks like; -d never does. The first problem met decides the message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

struct Options {
  std::uint64_t timeoutHours = 2;  // 0 is refused by the sweep
  bool dryRun = false;
  std::string metricsFile;  // where the run's figures go; empty for nowhere
};

void parseOptions(int argc, char** argv, Options& options);

// The name the usage text shows when the process was started without even
// argument zero.
inline constexpr std::string_view kFallbackProgramName = "relay-sweep";

struct OptionsReading {
  // The settings: `defaults` with what the command line set. Meaningful only
  // when the run goes on.
  Options options;
  // Set when the process must end without running: 0 after a request for
  // help, 2 after a command line that cannot be read.
  std::optional<int> exitStatus;
  // What the process writes to standard error before it so ends: the message
  // line and its line feed (not after help), then the usage text. Empty when
  // the run goes on.
  std::string standardError;
};

// Reads `arguments`, the whole argument vector with argument zero first (it
// may be empty). Writes nothing and never ends the process.
OptionsReading readOptions(std::span<const std::string_view> arguments, const Options& defaults);

// The usage text, every line ended by a line feed, naming `programName`
// unchanged in its first line.
std::string usageText(std::string_view programName);

}  // namespace app
