#include <ctime>
#include <utility>

#include "app/options.h"
#include "app/sweep.h"
#include "relay/control_tool.h"

int main(int argc, char** argv, char** envp) {
  app::Options options;
  app::parseOptions(argc, argv, options);
  tzset();
  // The control tool gets the environment as this process received it.
  relay::ControlTool tool(relay::ControlTool::captureEnvironment(envp));
  app::Sweep(options, std::move(tool)).run();
  return 0;
}
