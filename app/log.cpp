#include "app/log.h"

#include "app/local_time.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace app {
void appendLogPrefix(std::string& out, std::time_t now) {
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    // Only a clock beyond the C library's range gets here; keep the layout.
    out.append("0000/00/00 00:00:00 ");
    return;
  }
  appendCalendarText(out, local, '/');
  out.push_back(' ');
}

void writeStandardError(std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(STDERR_FILENO, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

Log::Log() : Log(writeStandardError, readWallClock) {}

Log::Log(LogSink sink, WallClock clock) : sink_(std::move(sink)), clock_(clock) {}

void Log::line(std::initializer_list<std::string_view> pieces) {
  buffer_.clear();
  // A large sweep writes thousands of lines a second, and the prefix depends
  // on the second alone: converting it once per second spares a local-time
  // conversion on nearly every line.
  // The real-time clock itself: time() reads the kernel's coarse copy, which
  // can still show the previous second for a tick after it has passed.
  const std::time_t now = clock_().tv_sec;
  if (prefix_.empty() || now != prefixSecond_) {
    prefix_.clear();
    appendLogPrefix(prefix_, now);
    prefixSecond_ = now;
  }
  buffer_.append(prefix_);
  for (std::string_view piece : pieces) buffer_.append(piece);
  if (buffer_.back() != '\n') buffer_.push_back('\n');
  sink_(buffer_);
}

}  // namespace app
