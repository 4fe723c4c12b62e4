// The wall clock and the host's local time zone, behind small functions so
// that the sweep's decisions can be tested against a fixed reading.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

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

// The creation text of a second, with a memory of recently seen seconds:
//
//   app::CreationTextCache texts;
//   std::string_view shown = texts.text(createdUnix);   // as creationText(createdUnix)
//
// Sessions on a busy relay are created many to a second, and a second's
// text cannot change while the zone stays loaded, so a sweep of a large
// listing converts each second about once instead of once per session.
// The text returned stays valid until the next call. Holds 4096 seconds in
// 128 KiB, allocated on first use; not thread-safe, not copyable.
class CreationTextCache {
 public:
  CreationTextCache() = default;
  CreationTextCache(const CreationTextCache&) = delete;
  CreationTextCache& operator=(const CreationTextCache&) = delete;

  std::string_view text(std::int64_t unixSeconds);

 private:
  struct Slot {
    std::int64_t seconds = 0;
    std::uint8_t size = 0;  // 0: empty
    char text[23];
  };
  static constexpr std::size_t kSlots = 4096;
  std::unique_ptr<Slot[]> slots_;
  std::string uncached_;  // a text too long for a slot
};

}  // namespace app
