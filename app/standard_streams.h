// Descriptors 0, 1 and 2 as a program may rely on them: any of them that
// the process was started without is opened on /dev/null.
//
//   int main(...) { app::openMissingStandardStreams(); ... }   // before anything is opened
//
// A parent may start the sweep with standard error closed. The first file
// the sweep opened would then become descriptor 2, and every log line would
// be written into it: the metrics file, published, would begin with the
// run's log. /dev/null in its place loses those lines, as the closed
// descriptor did, and nothing else. Opened without close-on-exec, as a
// standard stream is, so that the control tool finds the same.
#pragma once

namespace app {

// Returns false only when /dev/null cannot be opened for one that is closed.
bool openMissingStandardStreams();

}  // namespace app
