#include "relay/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/error_text.h"
#include "base/unique_fd.h"
#include "relay/error_text.h"

namespace relay {

using base::UniqueFd;

namespace {

// Room asked of the output buffer before each read; the buffer usually
// offers far more, and a read takes whatever the pipe holds.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

// A larger pipe means fewer reads (and fewer wake-ups of the tool) for a
// listing of many megabytes; 1 MiB is what an unprivileged process may set
// by default.
constexpr int kPipeSize = 1 << 20;

// When this process was started with 0, 1 or 2 closed, a new descriptor can
// land on one of those numbers, and the child's dup2 onto the same number
// would be a no-op that leaves the descriptor close-on-exec: the tool would
// start with no standard input or output. Moving it up avoids the case.
UniqueFd aboveStandardStreams(UniqueFd fd) {
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  const int savedErrno = errno;
  fd.reset();
  errno = savedErrno;
  return moved;
}

bool holdsNul(std::span<const std::string> texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& text) { return text.find('\0') != std::string::npos; });
}

// posix_spawn wants mutable pointers but never writes through them.
std::vector<char*> pointerBlock(std::span<const std::string> texts) {
  std::vector<char*> block;
  block.reserve(texts.size() + 1);
  for (const std::string& text : texts) block.push_back(const_cast<char*>(text.c_str()));
  block.push_back(nullptr);
  return block;
}

ToolError systemFailure(std::string what, int errorNumber) {
  what += ": ";
  what += base::systemErrorText(errorNumber);
  return ToolError{std::move(what)};
}

// posix_spawn rather than fork: a fork would copy the page tables of a
// process that may be holding a listing of hundreds of megabytes, once per
// terminated session. glibc's posix_spawn reports a failed exec as its
// result and has already reaped the child in that case.
Result<pid_t> spawn(const std::string& path, std::span<const std::string> arguments,
                    std::span<const std::string> environment, int stdinFd, int stdoutFd) {
  // A NUL byte would silently cut the text short, and a shortened call id
  // names another session.
  if (holdsNul(arguments) || holdsNul(environment)) return systemFailure("fork/exec " + path, EINVAL);
  std::vector<char*> argv = pointerBlock(arguments);
  std::vector<char*> envp = pointerBlock(environment);

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return systemFailure("fork/exec " + path, error);
  // dup2 clears close-on-exec on the new number only, so the originals
  // still close when the tool starts.
  error = posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  // Close-on-exec covers what this process opens, not what it inherited: a
  // descriptor its own parent left open (a lock, a socket) would otherwise
  // reach the tool as well.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  if (error == 0) error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return systemFailure("fork/exec " + path, error);
  }
  // The tool starts as if from a clean shell, whatever this process
  // inherited or set for itself: every signal at its default action (a
  // parent may have left SIGTERM or SIGPIPE ignored) and none blocked.
  // In a process group of its own, so that a stop sent to the sweep's group
  // (Ctrl-C on a terminal, a kill of the group) reaches the sweep alone:
  // the termination in flight runs to its end and gets its line.
  sigset_t every;
  sigset_t none;
  sigfillset(&every);
  sigemptyset(&none);
  error = posix_spawnattr_setsigdefault(&attributes, &every);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  if (error == 0) error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return systemFailure("fork/exec " + path, error);
  return pid;
}

// Both forms of runProcess: exactly one of `output` and `consume` is set.
Status run(const std::string& path, std::span<const std::string> arguments, std::span<const std::string> environment,
           OutputBuffer* output, const std::function<void(std::string_view)>* consume) {
  UniqueFd devNull = aboveStandardStreams(UniqueFd(base::openRetried("/dev/null", O_RDONLY | O_CLOEXEC)));
  if (!devNull) return systemFailure("open /dev/null", errno);

  std::array<int, 2> ends;
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return systemFailure("pipe2", errno);
  // Both ends are owned before either is moved, so that a failed move of
  // the read end cannot leave the write end open, perhaps on 1.
  UniqueFd writeEnd(ends[1]);
  UniqueFd readEnd = aboveStandardStreams(UniqueFd(ends[0]));
  if (!readEnd) return systemFailure("pipe2", errno);
  writeEnd = aboveStandardStreams(std::move(writeEnd));
  if (!writeEnd) return systemFailure("pipe2", errno);
  if (output != nullptr) (void)::fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeSize);

  Result<pid_t> started = spawn(path, arguments, environment, devNull.get(), writeEnd.get());
  // Only the tool's copies may stay open, or end of file would never come.
  writeEnd.reset();
  devNull.reset();
  if (!started) return started.error();
  const pid_t pid = started.value();

  std::optional<int> readError;
  std::array<char, 8192> scratch;
  while (true) {
    std::span<char> room;
    if (output != nullptr && !readError) {
      room = output->reserveTail(kReadChunk);
      // Out of memory: keep draining into the scratch buffer so that the
      // tool can finish and its own end is judged first.
      if (room.empty()) readError = errno;
    }
    const bool keeping = !room.empty();
    if (!keeping) room = scratch;
    const ssize_t count = ::read(readEnd.get(), room.data(), room.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    if (count == 0) break;
    if (keeping) {
      output->commit(static_cast<std::size_t>(count));
    } else if (consume != nullptr) {
      (*consume)(std::string_view(room.data(), static_cast<std::size_t>(count)));
    }
  }
  // After a failed read a tool still writing must meet a closed pipe
  // rather than block forever on a full one.
  readEnd.reset();

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return systemFailure("wait", errno);
  if (std::optional<std::string> failure = processEndFailure(status)) return ToolError{std::move(*failure)};
  if (readError) return systemFailure("read", *readError);
  return success();
}

}  // namespace

Status runProcess(const std::string& path, std::span<const std::string> arguments,
                  std::span<const std::string> environment, OutputBuffer& output) {
  return run(path, arguments, environment, &output, nullptr);
}

Status runProcess(const std::string& path, std::span<const std::string> arguments,
                  std::span<const std::string> environment, const std::function<void(std::string_view)>& consume) {
  return run(path, arguments, environment, nullptr, &consume);
}

}  // namespace relay
