// A stand-in for rtpengine-ctl that the binary, fault and property tests
// put on PATH. Every run first records, in a directory of its own under
// $FAKE_TOOL_DIR (run-0001, run-0002, ...), what it was started with: its
// arguments, the descriptors it holds, the signals it has blocked or
// ignored, what the sweep (its parent) holds on
// 0, 1 and 2, and the sweep's other children, which must be none. The file
// "ready", written last, names its own and its parent's process id, so a
// test can wait for it and then act on either process.
//
// Then it behaves as $FAKE_LIST_MODE or $FAKE_TERMINATE_MODE say:
//   list sessions all   prints $FAKE_TOOL_DIR/listing (if any) and exits
//                       with $FAKE_LIST_STATUS (0 when unset);
//     slow              in 64 KiB pieces, 10 ms apart
//     huge              after $FAKE_HUGE_BYTES bytes of lines of no interest
//     close-early       then closes its output and exits, leaving a child
//                       that writes to standard error for half a second
//     close-linger      then closes its output and lingers half a second
//     lower-nofile=devnull   after lowering the sweep's descriptor limit
//     lower-nofile=pipe      so that its next /dev/null, or its next pipe,
//                            finds no free number
//   terminate ID        prints the relay's answer for a call it ended,
//                       "\nCall Id (ID) successfully terminated by
//                       operator.\n\n", and exits 0;
//     slow              after 400 ms
//     peak-memory       after copying the sweep's /proc status to
//                       parent-status in its run directory
//   but the run that is termination number $FAKE_TERMINATE_FAIL_AT, counted
//   from 1, writes "relay refused to terminate ID" on standard error instead
//   and exits with $FAKE_TERMINATE_FAIL_STATUS (1 when unset), and the run
//   that is termination number $FAKE_ANSWER_AT exits 0 after answering as
//   $FAKE_ANSWER says:
//     not-found         "\nCall Id not found (ID).\n\n", as the relay
//                       answers for a call it does not hold
//     silent            nothing, as the tool prints when the relay does not
//                       answer within its receive timeout
//     stderr            the ended-call answer on standard error only
//     text              "\nrelay busy\x1b[2J\tretry\r\n\n"
//     huge              300,000 bytes of 'x', a line feed, then the
//                       ended-call answer
// Built without sanitizers: the property test starts it thousands of times.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string fdTarget(const std::string& link) {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n < 0 ? std::string("closed") : std::string(target, static_cast<std::size_t>(n));
}

// "N target" for each descriptor this process holds, the listing's own
// directory descriptor left out.
std::string ownDescriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "opendir failed\n";
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    out += std::to_string(fd) + " " + fdTarget(std::string("/proc/self/fd/") + entry->d_name) + "\n";
  }
  ::closedir(dir);
  return out;
}

// "blocked N N ...\nignored N N ...\n" for the signals below the real-time
// ones; through the C library rather than /proc, so that an emulator's
// own handling does not show.
std::string signalState() {
  std::string blocked = "blocked";
  std::string ignored = "ignored";
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    struct sigaction action {};
    if (sigismember(&mask, signal) == 1) blocked += " " + std::to_string(signal);
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignored += " " + std::to_string(signal);
  }
  return blocked + "\n" + ignored + "\n";
}

std::string parentStandardDescriptors(pid_t parent) {
  std::string out;
  for (int fd = 0; fd <= 2; ++fd) {
    out += std::to_string(fd) + " " + fdTarget("/proc/" + std::to_string(parent) + "/fd/" + std::to_string(fd)) + "\n";
  }
  return out;
}

// What can be read of `path`, empty when it cannot be opened. Plain read()
// rather than a stream: a process that ends while its /proc file is read
// makes read() fail with ESRCH, which libstdc++'s file buffer turns into an
// exception that would abort this run before it wrote its record.
std::string readWhole(const std::string& path) {
  std::string out;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// "PID STATE" for every child of `parent` other than this process: a child
// that an earlier run left unreaped shows here as a zombie (Z).
std::string otherChildren(pid_t parent, pid_t self) {
  std::string out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "opendir failed\n";
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string stat = readWhole(std::string("/proc/") + entry->d_name + "/stat");
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    long ppid = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    const long pid = std::atol(entry->d_name);
    if (ppid == parent && pid != self) out += std::to_string(pid) + " " + state + "\n";
  }
  ::closedir(proc);
  return out;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Says why on standard error, where the test sees it among the sweep's lines.
[[noreturn]] void giveUp(const std::string& what) {
  std::fprintf(stderr, "recording tool: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(71);
}

void writeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) giveUp("open " + path);
  writeAll(fd, content);
  ::close(fd);
}

std::string modeOf(const char* variable) {
  const char* mode = std::getenv(variable);
  return mode == nullptr ? std::string("plain") : std::string(mode);
}

long numberOf(const char* variable, long unset) {
  const char* value = std::getenv(variable);
  return value == nullptr ? unset : std::strtol(value, nullptr, 10);
}

void pause(int milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }

// The sweep's state letter (R, S, ...) from its /proc stat, '?' if unread.
char stateOf(pid_t parent) {
  const std::string stat = readWhole("/proc/" + std::to_string(parent) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The lowest descriptor number that the sweep will have free once this run
// is over: its read end of our output counts as free, whatever else it holds
// (inherited descriptors included) as taken. The sweep closes its copies of
// our output's write end and of our /dev/null only once the spawn has
// returned, which on a busy machine can be after this run has started, so
// its table is read once it sleeps with one end of our output left: blocked
// reading it, since this run has written nothing yet.
long lowestFreeAfterRun(pid_t parent) {
  const std::string ourOutput = fdTarget("/proc/self/fd/1");
  const std::string base = "/proc/" + std::to_string(parent) + "/fd/";
  while (true) {
    long ends = 0;
    for (long fd = 0; fd < 64; ++fd) ends += fdTarget(base + std::to_string(fd)) == ourOutput ? 1 : 0;
    if (ends == 1 && stateOf(parent) == 'S') break;
    pause(1);
  }
  for (long fd = 0;; ++fd) {
    const std::string target = fdTarget(base + std::to_string(fd));
    if (target == "closed" || target == ourOutput) return fd;
  }
}

int listSessions(const std::string& dir, pid_t parent) {
  const std::string mode = modeOf("FAKE_LIST_MODE");
  const std::string listing = readWhole(dir + "/listing");
  if (mode.starts_with("lower-nofile=")) {
    // Descriptors are handed out lowest first and must lie below the limit:
    // at the lowest free number nothing more opens; one above it, /dev/null
    // still does but the pipe's two ends do not.
    const long lowest = lowestFreeAfterRun(parent);
    const long limit = mode == "lower-nofile=pipe" ? lowest + 1 : lowest;
    rlimit current{};
    if (::prlimit(parent, RLIMIT_NOFILE, nullptr, &current) != 0) return 72;
    const rlimit lowered{static_cast<rlim_t>(limit), current.rlim_max};
    if (::prlimit(parent, RLIMIT_NOFILE, &lowered, nullptr) != 0) return 72;
  }
  if (mode == "huge") {
    const std::string line = std::string(63, 'x') + "\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    unsigned long long left = std::strtoull(std::getenv("FAKE_HUGE_BYTES"), nullptr, 10);
    while (left > 0) {
      const std::size_t piece = left < block.size() ? static_cast<std::size_t>(left) : block.size();
      writeAll(STDOUT_FILENO, std::string_view(block).substr(0, piece));
      left -= piece;
    }
  }
  if (mode == "slow") {
    constexpr std::size_t kPiece = std::size_t{64} * 1024;
    for (std::size_t at = 0; at < listing.size(); at += kPiece) {
      writeAll(STDOUT_FILENO, std::string_view(listing).substr(at, kPiece));
      pause(10);
    }
  } else {
    writeAll(STDOUT_FILENO, listing);
  }
  if (mode == "close-early" || mode == "close-linger") {
    ::close(STDOUT_FILENO);
    if (mode == "close-linger") {
      pause(500);
      return 0;
    }
    if (::fork() == 0) {
      for (int i = 1; i <= 5; ++i) {
        writeAll(STDERR_FILENO, "left-behind child still writing " + std::to_string(i) + "\n");
        pause(100);
      }
      ::_exit(0);
    }
  }
  return static_cast<int>(numberOf("FAKE_LIST_STATUS", 0));
}

// This run's number among the terminations, counted in "terminations" when
// a failure is asked for: the sweep runs the tool one run at a time, so the
// count needs no lock.
long countTermination(const std::string& dir) {
  const std::string path = dir + "/terminations";
  const long n = std::strtol(readWhole(path).c_str(), nullptr, 10) + 1;
  writeFile(path, std::to_string(n) + "\n");
  return n;
}

int terminate(const std::string& dir, const std::string& run, pid_t parent, std::string_view callId) {
  const long failAt = numberOf("FAKE_TERMINATE_FAIL_AT", 0);
  const long answerAt = numberOf("FAKE_ANSWER_AT", 0);
  const long number = failAt > 0 || answerAt > 0 ? countTermination(dir) : 0;
  if (failAt > 0 && number == failAt) {
    writeAll(STDERR_FILENO, "relay refused to terminate " + std::string(callId) + "\n");
    return static_cast<int>(numberOf("FAKE_TERMINATE_FAIL_STATUS", 1));
  }
  const std::string mode = modeOf("FAKE_TERMINATE_MODE");
  if (mode == "slow") pause(400);
  if (mode == "peak-memory") writeFile(run + "/parent-status", readWhole("/proc/" + std::to_string(parent) + "/status"));
  const std::string ended = "\nCall Id (" + std::string(callId) + ") successfully terminated by operator.\n\n";
  if (answerAt > 0 && number == answerAt) {
    const std::string answer = modeOf("FAKE_ANSWER");
    if (answer == "not-found") writeAll(STDOUT_FILENO, "\nCall Id not found (" + std::string(callId) + ").\n\n");
    if (answer == "stderr") writeAll(STDERR_FILENO, ended);
    if (answer == "text") writeAll(STDOUT_FILENO, "\nrelay busy\x1b[2J\tretry\r\n\n");
    if (answer == "huge") writeAll(STDOUT_FILENO, std::string(300'000, 'x') + "\n" + ended);
    return 0;
  }
  writeAll(STDOUT_FILENO, ended);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Looked at before this process opens anything of its own.
  const std::string descriptors = ownDescriptors();
  const std::string signals = signalState();
  const pid_t self = ::getpid();
  const pid_t parent = ::getppid();

  const char* base = std::getenv("FAKE_TOOL_DIR");
  if (base == nullptr) return 70;
  const std::string dir = base;
  std::string run;
  for (int n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/run-%04d", n);
    run = dir + name;
    if (::mkdir(run.c_str(), 0755) == 0) break;
    if (errno != EEXIST) giveUp("mkdir " + run);
  }
  std::string arguments;
  for (int i = 0; i < argc; ++i) arguments.append(argv[i]).push_back('\0');
  writeFile(run + "/argv", arguments);
  writeFile(run + "/fds", descriptors);
  writeFile(run + "/signals", signals);
  writeFile(run + "/parent-fds", parentStandardDescriptors(parent));
  writeFile(run + "/other-children", otherChildren(parent, self));
  // Renamed into place, so that a test never reads it half written.
  writeFile(run + "/ready.new", std::to_string(self) + " " + std::to_string(parent) + "\n");
  if (::rename((run + "/ready.new").c_str(), (run + "/ready").c_str()) != 0) giveUp("rename " + run + "/ready.new");

  if (argc == 2 && std::strcmp(argv[1], "list sessions all") == 0) return listSessions(dir, parent);
  if (argc == 3 && std::strcmp(argv[1], "terminate") == 0) return terminate(dir, run, parent, argv[2]);
  return 64;
}
