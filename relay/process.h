// Runs one program to its end and collects what it wrote to standard output:
//
//   std::vector<std::string> argv = {"rtpengine-ctl", "list sessions all"};
//   OutputBuffer out;
//   Status st = runProcess("/usr/bin/rtpengine-ctl", argv, environment, out);
//   // st.ok(): exited with status 0 and `out` holds its whole output
//
// The program is started directly (no shell, no interpreter fallback) with
// /dev/null as standard input, a pipe as standard output, and this process's
// own standard error, working directory and session, and no other
// descriptor, not even one this process inherited open; in a process group
// of its own, with every signal at its default action and none blocked. The
// call reads the pipe to end of file (so a tool that leaves a process
// behind holding its output keeps the call waiting), then reaps the
// program; no child is ever left unreaped and nothing has a time limit.
// The second form keeps nothing itself: it hands each piece of output to
// `consume` as it is read, from a small buffer of its own.
//
// Failures, in the order a run can meet them:
//   "open /dev/null: ERR", "pipe2: ERR"        nothing started
//   "fork/exec PATH: ERR"                      the start failed; an argument
//                                              or environment entry holding
//                                              a NUL byte fails here as
//                                              "invalid argument"
//   "exit status N", "signal: TEXT[ (core dumped)]"
//   "read: ERR"                                only after a clean exit
//   "wait: ERR"
// On failure `output` may hold part of the output; callers drop it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "relay/output_buffer.h"
#include "relay/tool_error.h"

namespace relay {

// `arguments` is the whole vector, argv[0] included; `environment` holds
// "NAME=value" entries passed as they are.
Status runProcess(const std::string& path, std::span<const std::string> arguments,
                  std::span<const std::string> environment, OutputBuffer& output);
Status runProcess(const std::string& path, std::span<const std::string> arguments,
                  std::span<const std::string> environment, const std::function<void(std::string_view)>& consume);

}  // namespace relay
