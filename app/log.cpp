#include "app/log.h"

#include "app/local_time.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace app {
namespace {

void assemble(std::string& buffer, std::initializer_list<std::string_view> pieces) {
  buffer.clear();
  appendLogPrefix(buffer, std::time(nullptr));
  for (std::string_view piece : pieces) buffer.append(piece);
  if (buffer.empty() || buffer.back() != '\n') buffer.push_back('\n');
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

void Log::line(std::initializer_list<std::string_view> pieces) {
  assemble(buffer_, pieces);
  writeStandardError(buffer_);
}

void Log::fatal(std::initializer_list<std::string_view> pieces) {
  line(pieces);
  std::_Exit(1);
}

}  // namespace app
