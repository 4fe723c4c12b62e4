#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
namespace {

// Not the default name, so a usage line that ignores argument zero shows.
constexpr std::string_view kProgram = "/usr/local/sbin/relay-sweep";

std::string usageFor(std::string_view program) {
  return "Usage of " + std::string(program) +
         ":\n"
         "  -d\tDry run. No sessions will be terminated.\n"
         "  -metrics-file path\n"
         "    \tWrite the run's figures to path, for Prometheus' textfile collector\n"
         "  -t uint\n"
         "    \tTimeout in hours (default 2)\n";
}

struct CommandLine {
  std::vector<std::string_view> arguments;  // after argument zero
  std::optional<Options> runsWith;          // the run goes on with these settings
  int exitStatus = 0;                       // otherwise the process ends so,
  std::string messageLine;                  // after this line ("" for none) and the usage text
};

CommandLine runs(std::vector<std::string_view> arguments, std::uint64_t hours, bool dryRun, std::string metricsFile = "") {
  return {std::move(arguments), Options{hours, dryRun, std::move(metricsFile)}, 0, ""};
}
CommandLine fails(std::vector<std::string_view> arguments, std::string messageLine) {
  return {std::move(arguments), std::nullopt, 2, std::move(messageLine)};
}
CommandLine helps(std::vector<std::string_view> arguments) { return {std::move(arguments), std::nullopt, 0, ""}; }

std::string describe(const std::vector<std::string_view>& arguments) {
  std::string out = "arguments:";
  for (std::string_view a : arguments) out.append(" [").append(a).append("]");
  return out;
}

TEST(OptionsTest, ArgumentVectorsAndTheirOutcomes) {
  constexpr std::uint64_t kMostHours = 18446744073709551615u;
  const std::vector<CommandLine> cases = {
      runs({}, 2, false),
      // One or two dashes, value after "=" or in the next argument.
      runs({"-t", "5"}, 5, false), runs({"-t=5"}, 5, false), runs({"--t", "5"}, 5, false),
      runs({"--t=5"}, 5, false), runs({"-t", "010"}, 8, false), runs({"-t", "0x_1f"}, 31, false),
      runs({"-t", "18446744073709551615"}, kMostHours, false),
      // Zero is the sweep's to refuse, not the command line's.
      runs({"-t", "0"}, 0, false), runs({"-t", "00"}, 0, false), runs({"-t", "0x0"}, 0, false),
      runs({"-d"}, 2, true), runs({"--d"}, 2, true), runs({"-d=True"}, 2, true),
      runs({"-d=false"}, 2, false), runs({"-d=0"}, 2, false), runs({"--d=F"}, 2, false),
      // The boolean never takes the next argument: "false" ends the walk.
      runs({"-d", "false", "-t", "5"}, 2, true),
      // Where the walk stops, and that what follows is left alone.
      runs({"-t", "5", "extra", "-d"}, 5, false), runs({"--", "-d"}, 2, false),
      runs({"-", "-d"}, 2, false), runs({"", "-d"}, 2, false), runs({"-t", "5", "--", "-t", "x"}, 5, false),
      runs({"-d", "--", "--"}, 2, true),
      // A later occurrence wins.
      runs({"-t", "3", "-t", "7"}, 7, false), runs({"-d", "-d=false"}, 2, false),
      runs({"-d=false", "--d"}, 2, true),
      // The metrics file is read as the timeout is, and an empty path is no
      // file at all.
      runs({"-metrics-file", "/run/x.prom"}, 2, false, "/run/x.prom"),
      runs({"-metrics-file=/run/x.prom"}, 2, false, "/run/x.prom"),
      runs({"--metrics-file", "x.prom", "-t", "3"}, 3, false, "x.prom"),
      runs({"--metrics-file=a=b", "-d"}, 2, true, "a=b"),
      runs({"-metrics-file", "-d"}, 2, false, "-d"), runs({"-metrics-file", "--"}, 2, false, "--"),
      runs({"-metrics-file="}, 2, false, ""), runs({"-metrics-file", ""}, 2, false, ""),
      runs({"-metrics-file", "a", "--metrics-file", "b"}, 2, false, "b"),
      runs({"-metrics-file", "a", "-metrics-file="}, 2, false, ""),
      runs({"-metrics-file", "\n ü\xff"}, 2, false, "\n ü\xff"),

      helps({"-h"}), helps({"-help"}), helps({"--help"}), helps({"--h"}), helps({"-h=1"}),
      helps({"-help=no"}), helps({"-h", "-x"}), helps({"-t", "5", "-d", "--help", "-t", "x"}),

      // Only "=" attaches a value, and one-letter options never combine.
      fails({"-t5"}, "flag provided but not defined: -t5"),
      fails({"-dt"}, "flag provided but not defined: -dt"),
      fails({"-H"}, "flag provided but not defined: -H"),
      fails({"--Help"}, "flag provided but not defined: -Help"),
      fails({"--x=1"}, "flag provided but not defined: -x"),
      fails({"-T", "5"}, "flag provided but not defined: -T"),
      // The first problem met decides.
      fails({"-t", "5", "-x", "-h"}, "flag provided but not defined: -x"),
      fails({"-t", "5", "-t", "1.5", "-x"}, "invalid value \"1.5\" for flag -t: parse error"),
      fails({"---t", "5"}, "bad flag syntax: ---t"), fails({"-=5"}, "bad flag syntax: -=5"),
      fails({"--=5"}, "bad flag syntax: --=5"), fails({"---"}, "bad flag syntax: ---"),
      fails({"-t"}, "flag needs an argument: -t"), fails({"-d", "--t"}, "flag needs an argument: -t"),
      fails({"-metrics-file"}, "flag needs an argument: -metrics-file"),
      fails({"-t", "5", "--metrics-file"}, "flag needs an argument: -metrics-file"),
      fails({"-metrics-file", "x", "-t"}, "flag needs an argument: -t"),
      fails({"-metrics", "x"}, "flag provided but not defined: -metrics"),
      fails({"-metrics_file=x"}, "flag provided but not defined: -metrics_file"),
      fails({"-Metrics-file=x"}, "flag provided but not defined: -Metrics-file"),
      // The timeout takes the next argument whatever it looks like.
      fails({"-t", "-d"}, "invalid value \"-d\" for flag -t: parse error"),
      fails({"-t", "-h"}, "invalid value \"-h\" for flag -t: parse error"),
      fails({"-t", ""}, "invalid value \"\" for flag -t: parse error"),
      fails({"-t="}, "invalid value \"\" for flag -t: parse error"),
      // Only the first "=" splits name from value.
      fails({"-t==5"}, "invalid value \"=5\" for flag -t: parse error"),
      fails({"--t", "08"}, "invalid value \"08\" for flag -t: parse error"),
      fails({"-t", "18446744073709551616"}, "invalid value \"18446744073709551616\" for flag -t: value out of range"),
      fails({"-d=yes"}, "invalid boolean value \"yes\" for -d: parse error"),
      fails({"--d="}, "invalid boolean value \"\" for -d: parse error"),
      // A bad value stays on one line, escaped, and quotes and backslashes
      // inside it cannot end the quotes early.
      fails({"-t", "1\n2"}, "invalid value \"1\\n2\" for flag -t: parse error"),
      fails({"-t=\t5"}, "invalid value \"\\t5\" for flag -t: parse error"),
      fails({"-d=\"\\"}, "invalid boolean value \"\\\"\\\\\" for -d: parse error"),
      fails({"-d=\x1b[2J\xff\xc2\x85"}, "invalid boolean value \"\\x1b[2J\\xff\\u0085\" for -d: parse error"),
  };

  for (const CommandLine& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    std::vector<std::string_view> argv = {kProgram};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    OptionsReading got = readOptions(argv, Options{});
    if (c.runsWith) {
      EXPECT_FALSE(got.exitStatus.has_value());
      EXPECT_EQ(got.options.timeoutHours, c.runsWith->timeoutHours);
      EXPECT_EQ(got.options.dryRun, c.runsWith->dryRun);
      EXPECT_EQ(got.options.metricsFile, c.runsWith->metricsFile);
      EXPECT_EQ(got.standardError, "");
    } else {
      EXPECT_EQ(got.exitStatus, c.exitStatus);
      std::string expected = c.messageLine.empty() ? "" : c.messageLine + "\n";
      EXPECT_EQ(got.standardError, expected + usageFor(kProgram));
    }
  }
}

TEST(OptionsTest, UsageTextIsByteForByte) {
  EXPECT_EQ(usageText("relay-sweep"),
            "Usage of relay-sweep:\n"
            "  -d\tDry run. No sessions will be terminated.\n"
            "  -metrics-file path\n"
            "    \tWrite the run's figures to path, for Prometheus' textfile collector\n"
            "  -t uint\n"
            "    \tTimeout in hours (default 2)\n");
}

TEST(OptionsTest, ArgumentZeroIsShownUnchanged) {
  const std::vector<std::string_view> argv = {"./odd \"name\"\t", "-x"};
  EXPECT_EQ(readOptions(argv, Options{}).standardError,
            "flag provided but not defined: -x\n" + usageFor("./odd \"name\"\t"));
}

TEST(OptionsTest, EmptyArgumentVectorKeepsTheGivenSettings) {
  // Started without argument zero there is nothing to read: the settings
  // the caller passed in stand.
  OptionsReading got = readOptions({}, Options{7, true, "kept.prom"});
  EXPECT_FALSE(got.exitStatus.has_value());
  EXPECT_EQ(got.options.timeoutHours, 7u);
  EXPECT_TRUE(got.options.dryRun);
  EXPECT_EQ(got.options.metricsFile, "kept.prom");
  EXPECT_EQ(got.standardError, "");
}

TEST(OptionsTest, SettingsNotNamedKeepTheirGivenValue) {
  OptionsReading got = readOptions(std::vector<std::string_view>{kProgram, "-t", "9"}, Options{4, true, "kept.prom"});
  EXPECT_EQ(got.options.timeoutHours, 9u);
  EXPECT_TRUE(got.options.dryRun);
  EXPECT_EQ(got.options.metricsFile, "kept.prom");
}

}  // namespace
}  // namespace app
