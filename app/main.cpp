#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/log.h"
#include "app/options.h"
#include "app/sweep.h"
#include "relay/control_tool.h"

int main(int argc, char** argv, char** envp) {
  app::Options options;
  app::parseOptions(argc, argv, options);
  tzset();
  // The control tool gets the environment as this process received it.
  app::ToolControl control{relay::ControlTool(relay::ControlTool::captureEnvironment(envp))};
  app::StandardErrorSink standardError;
  const int status = app::Sweep(options, control, standardError, app::readWallClock).run();
  // After a fatal line the process ends at once: no exit handler runs, so
  // nothing can write after the line that said why (a process that failed
  // for want of descriptors could not even finish one).
  if (status != app::kExitDone) std::_Exit(status);
  return status;
}
