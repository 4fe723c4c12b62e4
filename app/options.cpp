#include "app/options.h"

namespace app {

// Until the command line is read, every run uses the defaults.
void parseOptions(int /*argc*/, char** /*argv*/, Options& /*options*/) {}

}  // namespace app
