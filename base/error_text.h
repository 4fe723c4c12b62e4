// The one text for an error number, in the lower-case form that the tool's
// errors have always shown and that every error of the project now shows:
//
//   systemErrorText(EACCES)           // "permission denied"
//   systemErrorText(ENOEXEC)          // "exec format error"
//
// A pure function of its argument: no locale, no errno.
#pragma once

#include <string>

namespace base {

// The customary message for an error number, in lower case ("permission
// denied"); "errno N" for a number that has no message.
std::string systemErrorText(int errorNumber);

}  // namespace base
