// Sole owner of one file descriptor, closed when the owner goes away:
//
//   UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
//   if (!fd) return failure(errno);
//   read(fd.get(), ...);
//   fd.reset();            // closed now rather than at the end of the scope
//   UniqueFd file(base::openRetried(path, O_WRONLY | O_CLOEXEC));   // open(2), EINTR retried
//
// Move-only. close() is never retried on EINTR: on Linux the descriptor is
// gone whatever close() reports, and a retry could close a number that
// another open has just reused.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

namespace base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }

  // Closes the held descriptor, if any, and takes `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// open(2), retried while a signal interrupts it: the new descriptor, or -1
// with errno set.
inline int openRetried(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace base
