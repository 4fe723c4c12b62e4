/*
 * Starts programs with posix_spawn, collects what they write and cuts log output into messages,
 * for tests that observe a whole process. runProgram is the blocking path: it connects pipes,
 * serves them from one poll loop until they close, then reaps the child through waitStatus.
 * startWithStandardError returns at once and leaves the reaping to its caller. Both take a
 * complete environment, which environmentWith can derive from this process's own. TempDir owns the
 * scratch directory for a test's files. A failed spawn is reported with ADD_FAILURE, which does
 * not leave the test, so callers still get a value back.
 */
#include "tests/process_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace test {
namespace {

// The result borrows the strings' buffers, so the vector passed in must outlive it unchanged. The
// closing null is the end mark that exec needs; an empty input gives just that null.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The -1 makes a second call harmless and is also how the poll loop knows that a pipe is finished.
void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const RunSettings& settings) {
  ProcessResult result;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
  // Close-on-exec keeps the pipes' original descriptors out of the child. Were the child to
  // inherit the write end of its own standard input, it would never see end of file there. The
  // copies that dup2 makes on 0, 1 and 2 lack the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      (settings.standardInput && pipe2(in, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (settings.standardInput) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!settings.workingDirectory.empty()) {
    // The change of directory happens in the child before the exec, so a relative program path is
    // looked up from the new directory.
    posix_spawn_file_actions_addchdir_np(&actions, settings.workingDirectory.c_str());
  }

  // A named copy, because argp points into it until the spawn is done.
  std::vector<std::string> args = settings.emptyArgumentVector ? std::vector<std::string>{} : argv;
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held a write end itself, the reads below would
  // never reach end of file.
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  closeIfOpen(in[0]);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(rc);
    closeIfOpen(out[0]);
    closeIfOpen(err[0]);
    closeIfOpen(in[1]);
    return result;
  }

  // Feed standard input and drain both outputs together, so that a child that
  // fills one pipe while we wait on another cannot stall.
  std::string input = settings.standardInput.value_or("");
  std::size_t written = 0;
  // With nothing to feed, closing at once gives the child its end of file.
  if (in[1] >= 0 && input.empty()) closeIfOpen(in[1]);
  // POLLOUT promises only some room. A blocking write of more than that would wait here while the
  // child may itself wait for its output to be read.
  if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
  char buffer[65536];
  // Runs until all three descriptors are -1. End of file needs every writer gone, so a background
  // process that inherited the child's output keeps this loop waiting too.
  while (out[0] >= 0 || err[0] >= 0 || in[1] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up is reported without being asked for; it passes this test, and the read then
      // returns 0 and closes the pipe.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        // Writes may be partial: if 65536 of 100000 bytes go in, the next round offers the
        // remaining 34464.
        ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) closeIfOpen(in[1]);
        continue;
      }
      // References into the arrays, so that closing through fd also updates the loop condition.
      int& fd = fds[i].fd == out[0] ? out[0] : err[0];
      std::string& sink = fds[i].fd == out[0] ? result.standardOutput : result.standardError;
      ssize_t r = read(fd, buffer, sizeof buffer);
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        closeIfOpen(fd);
      }
    }
  }

  // Reaping comes after draining; the other way round, a child blocked on a full pipe would never
  // exit.
  const int status = waitStatus(pid);
  if (status == -1) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    return result;
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

pid_t startWithStandardError(const std::string& program, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, int stderrFd, const StartSettings& settings) {
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  // File actions run in order, so this must follow the dup2 above, or stderrFd would be closed
  // before it is copied.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  // The mask replaces the one inherited from the test process. Ignored signals would also survive
  // an exec, hence the full set of defaults.
  for (const int signal : settings.blocked) sigaddset(&mask, signal);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The attributes set here take effect only when their flag is raised. Process group 0 means a
  // new group numbered like the child.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (settings.ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(error);
    return -1;
  }
  return pid;
}

// The value is the raw wait status, to be read with WIFEXITED and its kin: on Linux, exit status 1
// arrives as 256.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Entries of `set` are appended after the filtering, so a name in both lists ends up set. Names
// must match whole: removing "TZ" leaves "TZDIR" alone.
std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& remove) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = nameOf(entry);
    bool drop = false;
    for (const std::string& r : remove) drop = drop || r == name;
    for (const std::string& s : set) drop = drop || nameOf(s) == name;
    if (!drop) out.push_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

void PrintTo(const ErrorLine& line, std::ostream* out) {
  *out << (line.logged ? "log: " : "other: ") << ::testing::PrintToString(line.text);
}

namespace {

// In the pattern '0' stands for any digit. Only the shape counts, not whether the date exists:
// "2025/12/16 10:00:00 " fits, and so would a month 99.
bool hasLogPrefix(const std::string& line) {
  if (line.size() < 20) return false;
  for (std::size_t i = 0; i < 20; ++i) {
    const char c = line[i];
    const char expected = i == 4 || i == 7 ? '/' : i == 10 || i == 19 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0' ? c < '0' || c > '9' : c != expected) return false;
  }
  return true;
}

}  // namespace

// A final line feed adds no empty line, but one in the middle does: "a\n\nb" gives "a", "" and
// "b".
std::vector<ErrorLine> cutStandardError(const std::string& standardError) {
  std::vector<ErrorLine> out;
  std::size_t at = 0;
  while (at < standardError.size()) {
    std::size_t end = standardError.find('\n', at);
    if (end == std::string::npos) end = standardError.size();
    std::string line = standardError.substr(at, end - at);
    at = end + 1;
    if (hasLogPrefix(line)) {
      out.push_back({true, line.substr(20)});
    } else {
      out.push_back({false, std::move(line)});
    }
  }
  return out;
}

std::vector<std::string> logMessages(const std::string& standardError) {
  std::vector<std::string> out;
  for (ErrorLine& line : cutStandardError(standardError)) out.push_back(std::move(line.text));
  return out;
}

// mkdtemp replaces the X's in place, hence the writable, null-terminated buffer. On failure path_
// stays empty, which tells the destructor that there is nothing to remove.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/relay-sweep-test.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code form, since an exception leaving a destructor would end the test program.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content, mode_t mode) const {
  std::string target = file(name);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (error) ADD_FAILURE() << "cannot make the directory of " << target << ": " << error.message();
  std::ofstream stream(target, std::ios::binary | std::ios::trunc);
  stream << content;
  stream.close();
  // Checked after close, so that a failed flush is noticed too.
  if (!stream) ADD_FAILURE() << "cannot write " << target;
  // The umask can strip bits from a newly created file; chmod sets the exact mode.
  chmod(target.c_str(), mode);
  return target;
}

std::string TempDir::writeFile(const std::string& name, const std::string& content) const {
  return write(name, content, 0644);
}

std::string TempDir::writeExecutable(const std::string& name, const std::string& content) const {
  std::string target = file(name);
  // Staged in the target's own directory, which keeps the rename within one file system, where it
  // replaces the target in one step.
  std::string staging = write(name + ".new", content, 0755);
  if (rename(staging.c_str(), target.c_str()) != 0) ADD_FAILURE() << "rename " << target << ": " << std::strerror(errno);
  return target;
}

std::string TempDir::mkdir(const std::string& name) const {
  std::string target = file(name);
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error) ADD_FAILURE() << "cannot make " << target << ": " << error.message();
  return target;
}

// A file that cannot be opened reads as an empty string, with no failure reported.
std::string TempDir::readFile(const std::string& name) const {
  std::ifstream stream(file(name), std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

// Does not descend into subdirectories, and throws if the directory cannot be opened.
std::set<std::string> TempDir::names() const {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) out.insert(entry.path().filename().string());
  return out;
}

}  // namespace test
