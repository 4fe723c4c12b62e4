#include "relay/path_search.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace relay {
namespace {

bool isExecutableFile(const std::string& candidate) {
  // A name with a NUL byte inside cannot be handed to the system; it would
  // silently name a shorter path.
  if (candidate.find('\0') != std::string::npos) return false;
  struct stat status;
  if (::stat(candidate.c_str(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return false;
  if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) return true;
  // Some sandboxes and old kernels refuse the effective-ID check itself;
  // then the permission bits are the best evidence left.
  if (errno == ENOSYS || errno == EPERM) return (status.st_mode & 0111) != 0;
  return false;
}

ToolError lookupError(std::string_view name, std::string_view reason) {
  std::string text = "exec: \"";
  text += name;
  text += "\": ";
  text += reason;
  return ToolError{std::move(text)};
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  // Leading ".." elements of a relative path cannot be backed over.
  std::size_t fixedPrefix = 0;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (elements.size() > fixedPrefix) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++fixedPrefix;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '/';
    out += elements[i];
  }
  if (out.empty()) out = ".";
  return out;
}

Result<std::string> findExecutable(std::string_view name, std::string_view searchPath) {
  // An empty PATH has no entries at all; it does not mean "the current
  // directory", or an unset PATH would run whatever lies in the cwd.
  if (!searchPath.empty()) {
    std::size_t pos = 0;
    while (true) {
      std::size_t colon = searchPath.find(':', pos);
      std::string_view entry =
          searchPath.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
      std::string joined(entry.empty() ? std::string_view(".") : entry);
      joined += '/';
      joined += name;
      std::string candidate = cleanPath(joined);
      if (isExecutableFile(candidate)) {
        // Running a tool as root from wherever the timer happens to have
        // left the working directory is exactly what a planted file wants.
        if (candidate.front() != '/') {
          return lookupError(name, "cannot run executable found relative to current directory");
        }
        return candidate;
      }
      if (colon == std::string_view::npos) break;
      pos = colon + 1;
    }
  }
  return lookupError(name, "executable file not found in $PATH");
}

}  // namespace relay
