#include "app/log.h"

#include "app/local_time.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace app {
namespace {

// Copies `size` bytes and returns the end of the copy. The pieces of a log
// line are a few to a few dozen bytes, and a call into memcpy for each
// would cost more than the copy: up to 32 bytes take two moves that may
// overlap, and only longer pieces go to memcpy.
[[gnu::always_inline]] inline char* copyPiece(char* to, const char* from, std::size_t size) {
  if (size >= 16) {
    if (size > 32) {
      std::memcpy(to, from, size);
    } else {
      std::memcpy(to, from, 16);
      std::memcpy(to + size - 16, from + size - 16, 16);
    }
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
  return to + size;
}

// A non-blocking descriptor that is full: a line dropped here would be a
// gap in the record, so wait as a blocking one would. 0, or poll's errno.
// Out of line: the loop below runs for every log line.
[[gnu::noinline, gnu::cold]] int waitUntilWritable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  while (::poll(&writable, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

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

[[gnu::hot]] int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) [[unlikely]] {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (const int error = waitUntilWritable(fd); error != 0) return error;
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

[[gnu::hot]] bool writeStandardError(std::string_view data) { return writeAll(STDERR_FILENO, data) == 0; }

Log::Log() : Log(writeStandardError, readWallClock) {}

Log::Log(LogSink sink, WallClock clock) : sink_(std::move(sink)), clock_(clock) {}

Log::~Log() { flush(); }

[[gnu::hot]] void Log::line(std::initializer_list<std::string_view> pieces) {
  keep(pieces);
  flush();
}

[[gnu::hot]] void Log::keep(std::initializer_list<std::string_view> pieces) {
  // The message is laid out behind room for its prefix, in a buffer that
  // only ever grows, one copy a piece: a million sessions make over a
  // million lines, and a string's appends would check and maybe grow their
  // room piece by piece.
  std::size_t size = kPrefixSize + 1;  // and a line feed
  for (std::string_view piece : pieces) size += piece.size();
  if (kept_.size() - keptSize_ < size) kept_.resize(std::max(keptSize_ + size, 2 * kept_.size()));
  char* const message = kept_.data() + keptSize_ + kPrefixSize;
  char* at = message;
  for (std::string_view piece : pieces) at = copyPiece(at, piece.data(), piece.size());
  if (at == message || at[-1] != '\n') *at++ = '\n';
  keptSize_ = static_cast<std::size_t>(at - kept_.data());
  ends_.push_back(keptSize_);
  if (keptSize_ >= kKeptBytes) flush();
}

[[gnu::hot]] bool Log::flush() {
  std::size_t begin = 0;
  for (const std::size_t end : ends_) {
    // A large sweep writes thousands of lines a second, and the prefix
    // depends on the second alone: converting it once per second spares a
    // local-time conversion on nearly every line.
    // The real-time clock itself: time() reads the kernel's coarse copy,
    // which can still show the previous second for a tick after it has
    // passed.
    const std::time_t now = clock_().tv_sec;
    if (prefix_.empty() || now != prefixSecond_) {
      prefix_.clear();
      appendLogPrefix(prefix_, now);
      prefixSecond_ = now;
    }
    char* const line = kept_.data() + begin;
    if (prefix_.size() == kPrefixSize) {
      copyPiece(line, prefix_.data(), kPrefixSize);
      if (!sink_(std::string_view(line, end - begin))) lost_ = true;
    } else {
      // A year beyond four digits: the prefix does not fit its room.
      odd_.assign(prefix_).append(line + kPrefixSize, end - begin - kPrefixSize);
      if (!sink_(odd_)) lost_ = true;
    }
    begin = end;
  }
  ends_.clear();
  keptSize_ = 0;
  return !lost_;
}

}  // namespace app
