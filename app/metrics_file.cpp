#include "app/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "app/log.h"
#include "base/error_text.h"
#include "text/quote.h"

namespace app {
namespace {

constexpr mode_t kFileMode = 0644;

// The directory part of `path`: "." for a bare name, "/" for a file in the
// root.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileError errorFor(std::string_view path, int errorNumber) { return {metricsFileError(path, errorNumber)}; }

// Gives the unnamed file `fd` the name `path`. AT_EMPTY_PATH needs
// CAP_DAC_READ_SEARCH, which the service does not have; its descriptor's
// /proc link serves everyone else.
int linkUnnamed(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Best effort, as the header says: a failure here leaves the new file in
// place and complete.
void flushDirectory(const std::string& path) {
  const base::UniqueFd directory(base::openRetried(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return;
  while (::fsync(directory.get()) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string metricsFileError(std::string_view path, int errorNumber) {
  std::string buffer;
  std::string out = "Error: cannot write the metrics file ";
  out.append(text::shownText(path, buffer));
  out.append(": ");
  out.append(base::systemErrorText(errorNumber));
  return out;
}

FileResult<MetricsFile> MetricsFile::create(std::string path) {
  base::UniqueFd fd(base::openRetried(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
  if (!fd) {
    // A kernel that predates O_TMPFILE sees a directory opened for writing.
    return errorFor(path, errno == EISDIR ? EOPNOTSUPP : errno);
  }
  // The umask must not narrow the mode: the exporter reads the file as
  // another user.
  if (::fchmod(fd.get(), kFileMode) != 0) return errorFor(path, errno);
  return MetricsFile(std::move(path), std::move(fd));
}

MetricsFile::MetricsFile(std::string path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

FileStatus MetricsFile::failure(int errorNumber) {
  fd_.reset();
  return errorFor(path_, errorNumber);
}

FileStatus MetricsFile::commit(std::string_view text) {
  if (!fd_) return errorFor(path_, EBADF);
  if (const int error = writeAll(fd_.get(), text); error != 0) return failure(error);
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return failure(errno);
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return failure(errno);
  if (const int error = linkUnnamed(fd_.get(), path_); error != 0) return failure(error);
  // Linked and flushed: what close() could still report concerns a file
  // that is complete on disk already.
  fd_.reset();
  flushDirectory(path_);
  return base::Success{};
}

}  // namespace app
