// The run's settings and the command line that fills them.
//
//   app::Options options;                 // 2 hours, no dry run
//   app::parseOptions(argc, argv, options);
//
// parseOptions returns only when the command line was read; on -h/-help it
// writes the usage text to standard error and exits with status 0, on a bad
// command line it writes one message line and the usage text and exits with
// status 2. It writes nothing to standard output.
#pragma once

#include <cstdint>

namespace app {

struct Options {
  std::uint64_t timeoutHours = 2;  // 0 is refused by the sweep
  bool dryRun = false;
};

void parseOptions(int argc, char** argv, Options& options);

}  // namespace app
