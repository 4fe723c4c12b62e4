// The failure of one run of the control tool, and the results of the
// runner's operations, which are either a value or a ToolError:
//
//   Result<OutputBuffer> listing = tool.listSessions();
//   if (!listing) return fail(listing.error().description);
//   Status ran = runProcess(...);        // success() or a ToolError
#pragma once

#include <string>

#include "base/result.h"

namespace relay {

struct ToolError {
  std::string description;
};

template <typename T>
using Result = base::Result<T, ToolError>;
using Status = base::Status<ToolError>;

inline Status success() { return Status(base::Success{}); }

}  // namespace relay
