// Finding the control tool on the search path, the way a shell would but
// without ever settling for a relative path:
//
//   Result<std::string> found = findExecutable("rtpengine-ctl", pathValue);
//   if (!found) return found.error();     // not found, or found relative
//   spawn(found.value(), ...);
//
// The search looks at the file system each time it is called and remembers
// nothing.
#pragma once

#include <string>
#include <string_view>

#include "relay/tool_error.h"

namespace relay {

// The shortest path that names the same file by lexical rules alone:
// repeated slashes become one, "." elements go, a ".." goes together with
// the name element before it, and a ".." right after the leading slash
// goes. Leading ".." elements of a relative path stay; "" becomes ".".
//
//   cleanPath("/usr//bin/./x")   // "/usr/bin/x"
//   cleanPath("a/../../x")       // "../x"
//   cleanPath("/../x")           // "/x"
std::string cleanPath(std::string_view path);

// Looks `name` (a plain file name, no slash) up in `searchPath`, the value
// of PATH; an unset PATH is passed as "". Every colon-separated entry is
// tried in order, an empty one standing for the current directory, and the
// candidate entry + "/" + name, cleaned, passes when it can be stat()ed
// (links followed), is not a directory and is executable for the effective
// user. The first candidate that passes ends the search: it is returned
// when absolute and refused when relative, even if a later entry would
// have given an absolute one. Failures:
//   exec: "NAME": executable file not found in $PATH
//   exec: "NAME": cannot run executable found relative to current directory
Result<std::string> findExecutable(std::string_view name, std::string_view searchPath);

}  // namespace relay
