// The wall clock and the host's local time zone, behind small functions so
// that the sweep's decisions can be tested against a fixed reading.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace app {

// The real-time clock (not a monotonic one).
std::timespec readWallClock();

// Appends `local` as "YYYY<sep>MM<sep>DD HH:MM:SS", every field zero-padded;
// a year outside 0..9999 takes as many digits as it needs, with a '-'
// before year 0.
void appendCalendarText(std::string& out, const std::tm& local, char dateSeparator);

// Appends the creation text of `unixSeconds` in the local time zone:
// "YYYY-MM-DD HH:MM:SS". Years outside 0..9999 take as many digits as they
// need, with a '-' before year 0 ("-0044-03-15 12:00:00"); an instant the C
// library cannot convert is shown as '@' and the seconds ("@-9223372036854775808").
void appendCreationText(std::string& out, std::int64_t unixSeconds);
std::string creationText(std::int64_t unixSeconds);

}  // namespace app
