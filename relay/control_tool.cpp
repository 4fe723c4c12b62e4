#include "relay/control_tool.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "relay/path_search.h"
#include "relay/process.h"

namespace relay {
namespace {

std::string_view variableName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// PATH as the process received it; unset and empty alike give "".
std::string_view searchPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (variableName(entry) == "PATH") return std::string_view(entry).substr(5);
  }
  return {};
}

Result<std::string> locateTool(const std::vector<std::string>& environment) {
  return findExecutable(kToolName, searchPath(environment));
}

}  // namespace

ControlTool::ControlTool(std::vector<std::string> environment) {
  // The C library's getenv() reads the first of several entries with one
  // name while some programs read the last; passing each name once means
  // the tool sees the same value this process does.
  std::vector<bool> keep(environment.size(), false);
  {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < environment.size(); ++i) keep[i] = seen.insert(variableName(environment[i])).second;
  }
  for (std::size_t i = 0; i < environment.size(); ++i) {
    if (keep[i]) environment_.push_back(std::move(environment[i]));
  }
}

std::vector<std::string> ControlTool::captureEnvironment(char** envp) {
  std::vector<std::string> environment;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

Result<OutputBuffer> ControlTool::listSessions() const {
  Result<std::string> path = locateTool(environment_);
  if (!path) return path.error();
  const std::string arguments[] = {std::string(kToolName), "list sessions all"};
  OutputBuffer output;
  Status run = runProcess(path.value(), arguments, environment_, output);
  if (!run) return run.error();
  return output;
}

Result<TerminationAnswer> ControlTool::terminateSession(std::string_view callId) const {
  Result<std::string> path = locateTool(environment_);
  if (!path) return path.error();
  const std::string arguments[] = {std::string(kToolName), "terminate", std::string(callId)};
  TerminationAnswer answer(callId.size());
  Status run = runProcess(path.value(), arguments, environment_,
                          [&answer](std::string_view chunk) { answer.append(chunk); });
  if (!run) return run.error();
  return answer;
}

}  // namespace relay
