#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/log.h"
#include "app/options.h"
#include "app/standard_streams.h"
#include "app/stop_signal.h"
#include "app/sweep.h"
#include "relay/control_tool.h"

int main(int argc, char** argv, char** envp) {
  // What the process inherited is made sound before anything is opened or
  // written, the usage text included.
  app::takeOverSignals();
  if (!app::openMissingStandardStreams()) {
    app::writeStandardError("relay-sweep: cannot open /dev/null for a closed standard stream\n");
    return 1;
  }
  app::Options options;
  app::parseOptions(argc, argv, options);
  tzset();
  // The control tool gets the environment as this process received it.
  relay::ControlTool tool(relay::ControlTool::captureEnvironment(envp));
  const int status = app::Sweep(options, app::toolControl(std::move(tool)), app::writeStandardError,
                                app::readWallClock, app::stopSignal)
                         .run();
  // After a fatal line nothing else runs, not even exit handlers: the
  // process ends here and now. A complete run returns as any program does.
  if (status != app::kExitDone) std::_Exit(status);
  return status;
}
