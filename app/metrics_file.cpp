#include "app/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/log.h"
#include "base/error_text.h"
#include "text/quote.h"

namespace app {
namespace {

constexpr mode_t kFileMode = 0644;

// Where the last component of `path` starts; "a/b/" has the component "".
std::size_t nameStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The directory part of `path`: "." for a bare name, "/" for a file in the
// root.
std::string directoryOf(const std::string& path) {
  const std::size_t start = nameStart(path);
  if (start == 0) return ".";
  return start == 1 ? "/" : path.substr(0, start - 1);
}

// ".NAME.XXXXXX" beside NAME, for mkostemp.
std::string temporaryTemplate(const std::string& path) {
  const std::size_t start = nameStart(path);
  std::string out = path.substr(0, start);
  out.push_back('.');
  out.append(path, start, std::string::npos);
  out.append(".XXXXXX");
  return out;
}

FileError errorFor(std::string_view path, int errorNumber) { return {metricsFileError(path, errorNumber)}; }

// Best effort, as the header says: a failure here leaves the new file in
// place and complete.
void flushDirectory(const std::string& path) {
  const std::string directory = directoryOf(path);
  int fd = -1;
  do {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  base::UniqueFd owned(fd);
  while (::fsync(owned.get()) != 0 && errno == EINTR) {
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
  std::string temporaryPath;
  int fd = -1;
  do {
    // mkostemp fills the X's in place; an interrupted try starts afresh.
    temporaryPath = temporaryTemplate(path);
    fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errorFor(path, errno);
  base::UniqueFd owned(fd);
  // mkostemp makes the file 0600, and the umask must not narrow the mode
  // either: the exporter reads the file as another user.
  if (::fchmod(owned.get(), kFileMode) != 0) {
    const int error = errno;
    owned.reset();
    ::unlink(temporaryPath.c_str());
    return errorFor(path, error);
  }
  return MetricsFile(std::move(path), std::move(temporaryPath), std::move(owned));
}

MetricsFile::MetricsFile(std::string path, std::string temporaryPath, base::UniqueFd fd)
    : path_(std::move(path)), temporaryPath_(std::move(temporaryPath)), fd_(std::move(fd)) {}

MetricsFile::MetricsFile(MetricsFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporaryPath_(std::exchange(other.temporaryPath_, {})),
      fd_(std::move(other.fd_)) {}

MetricsFile& MetricsFile::operator=(MetricsFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    temporaryPath_ = std::exchange(other.temporaryPath_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

MetricsFile::~MetricsFile() { discard(); }

void MetricsFile::discard() {
  fd_.reset();
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

FileStatus MetricsFile::failure(int errorNumber) {
  discard();
  return errorFor(path_, errorNumber);
}

FileStatus MetricsFile::commit(std::string_view text) {
  if (!fd_) return errorFor(path_, EBADF);
  if (const int error = writeAll(fd_.get(), text); error != 0) return failure(error);
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return failure(errno);
  }
  // close() can report a late write error (on NFS, for one); it is never
  // retried, the descriptor being gone whatever it says.
  if (::close(fd_.release()) != 0 && errno != EINTR) return failure(errno);
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) return failure(errno);
  temporaryPath_.clear();
  flushDirectory(path_);
  return base::Success{};
}

}  // namespace app
