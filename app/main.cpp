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
  app::ToolControl relay(relay::ControlTool(relay::ControlTool::captureEnvironment(envp)));
  app::StandardErrorSink standardError;
  // The sweep writes nothing after a fatal line; the process ends with it.
  return app::Sweep(options, relay, standardError, app::readWallClock).run();
}
