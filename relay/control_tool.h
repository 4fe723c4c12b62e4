// Runs the media relay's control tool, rtpengine-ctl, once per call:
//
//   relay::ControlTool tool(relay::ControlTool::captureEnvironment(envp));
//   relay::Result<relay::OutputBuffer> listing = tool.listSessions();
//   relay::Result<relay::TerminationAnswer> answer = tool.terminateSession(callId);
//
// Each call looks the tool up on PATH afresh, starts it directly (no shell)
// with /dev/null as standard input, a pipe as standard output and this
// process's own standard error, reads the output to end of file, reaps the
// process, and only then returns. No call has a time limit, sends a signal,
// logs or ends the process. A ToolError's description is ready to be logged:
// "exit status 2", "signal: killed", "fork/exec /usr/bin/rtpengine-ctl:
// exec format error", "exec: \"rtpengine-ctl\": executable file not found in
// $PATH", ...
//
// Copyable; holds only the environment handed to each run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relay/output_buffer.h"
#include "relay/tool_error.h"
#include "relay/termination_answer.h"

namespace relay {

inline constexpr std::string_view kToolName = "rtpengine-ctl";

class ControlTool {
 public:
  // `environment` is the environment the process received at its start, as
  // "NAME=value" entries; duplicates are dropped here, the first occurrence
  // of a name winning. PATH is read from it, not from the live environment.
  explicit ControlTool(std::vector<std::string> environment);

  // Copies a NULL-terminated environment block such as main's envp.
  static std::vector<std::string> captureEnvironment(char** envp);

  // rtpengine-ctl "list sessions all" (one argument); returns the tool's
  // whole standard output.
  Result<OutputBuffer> listSessions() const;

  // rtpengine-ctl terminate <callId>, the call id as one argument, byte for
  // byte. The tool exits 0 whatever the relay answered, so what it printed
  // is handed back, as much of it as can tell that answer (see
  // TerminationAnswer); the rest is read and dropped. A call id holding a
  // NUL byte cannot be passed on and fails as "fork/exec PATH: invalid
  // argument".
  Result<TerminationAnswer> terminateSession(std::string_view callId) const;

  const std::vector<std::string>& environment() const { return environment_; }

 private:
  std::vector<std::string> environment_;
};

}  // namespace relay
