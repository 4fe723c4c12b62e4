#include "app/options.h"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "app/flag_value.h"
#include "app/log.h"
#include "text/quote.h"

namespace app {
namespace {

constexpr int kHelpStatus = 0;
constexpr int kBadCommandLineStatus = 2;

OptionsReading ending(std::string_view programName, int status, std::string_view messageLine) {
  OptionsReading reading;
  reading.exitStatus = status;
  if (!messageLine.empty()) {
    reading.standardError.append(messageLine);
    reading.standardError.push_back('\n');
  }
  reading.standardError.append(usageText(programName));
  return reading;
}

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

std::string invalidValueMessage(std::string_view value, std::string_view name, FlagValueError error) {
  std::string out = "invalid value ";
  text::appendQuoted(out, value);
  out.append(" for flag -").append(name).append(": ").append(flagValueErrorReason(error));
  return out;
}

std::string invalidBooleanMessage(std::string_view value, std::string_view name, FlagValueError error) {
  std::string out = "invalid boolean value ";
  text::appendQuoted(out, value);
  out.append(" for -").append(name).append(": ").append(flagValueErrorReason(error));
  return out;
}

}  // namespace

std::string usageText(std::string_view programName) {
  return concat({"Usage of ", programName, ":\n",
                 "  -d\tDry run. No sessions will be terminated.\n",
                 "  -metrics-file path\n",
                 "    \tWrite the run's figures to path, for Prometheus' textfile collector\n",
                 "  -t uint\n",
                 "    \tTimeout in hours (default 2)\n"});
}

OptionsReading readOptions(std::span<const std::string_view> arguments, const Options& defaults) {
  const std::string_view programName = arguments.empty() ? kFallbackProgramName : arguments[0];
  std::span<const std::string_view> rest = arguments.empty() ? arguments : arguments.subspan(1);

  OptionsReading reading;
  reading.options = defaults;
  std::size_t next = 0;
  while (next < rest.size()) {
    const std::string_view argument = rest[next];
    // Not an option: reading stops here and leaves it, with all that
    // follows, unread. An empty argument and a lone "-" land here too.
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "--") {
      ++next;
      break;
    }
    // Never empty: "--" was handled above.
    std::string_view flag = argument.substr(argument[1] == '-' ? 2 : 1);
    if (flag.front() == '-' || flag.front() == '=') {
      return ending(programName, kBadCommandLineStatus, concat({"bad flag syntax: ", argument}));
    }
    ++next;

    std::string_view name = flag;
    std::optional<std::string_view> value;
    // Searching from the second character keeps a name from being empty.
    if (std::size_t equals = flag.find('=', 1); equals != std::string_view::npos) {
      name = flag.substr(0, equals);
      value = flag.substr(equals + 1);
    }

    if (name == "d") {
      if (!value) {
        reading.options.dryRun = true;
        continue;
      }
      FlagValue<bool> dry = readBoolFlagValue(*value);
      if (dry.error != FlagValueError::None) {
        return ending(programName, kBadCommandLineStatus, invalidBooleanMessage(*value, name, dry.error));
      }
      reading.options.dryRun = dry.value;
    } else if (name == "t" || name == "metrics-file") {
      if (!value) {
        if (next == rest.size()) {
          return ending(programName, kBadCommandLineStatus, concat({"flag needs an argument: -", name}));
        }
        // Whatever it looks like, even "-d": a flag with a value always
        // takes the next argument.
        value = rest[next++];
      }
      if (name == "metrics-file") {
        reading.options.metricsFile = *value;
        continue;
      }
      FlagValue<std::uint64_t> hours = readUintFlagValue(*value);
      if (hours.error != FlagValueError::None) {
        return ending(programName, kBadCommandLineStatus, invalidValueMessage(*value, name, hours.error));
      }
      reading.options.timeoutHours = hours.value;
    } else if (name == "h" || name == "help") {
      return ending(programName, kHelpStatus, {});
    } else {
      return ending(programName, kBadCommandLineStatus, concat({"flag provided but not defined: -", name}));
    }
  }
  return reading;
}

void parseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string_view> arguments;
  // A process may be started with no argument at all, not even argument
  // zero; argv then holds only its terminating null.
  if (argc > 0 && argv != nullptr) {
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
  }
  OptionsReading reading = readOptions(arguments, options);
  if (!reading.exitStatus) {
    options = reading.options;
    return;
  }
  writeStandardError(reading.standardError);
  // Ends at once, as a fatal log line does: nothing went through stdio and
  // nothing has been started that would need undoing.
  std::_Exit(*reading.exitStatus);
}

}  // namespace app
