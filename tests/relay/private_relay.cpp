#include "tests/relay/private_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace relay_test {
namespace {

constexpr const char* kRelayProgram = "/usr/bin/rtpengine";
constexpr const char* kControlTool = "/usr/bin/rtpengine-ctl";
// Written last by scripts/relay-root, once every package is in the root.
constexpr const char* kRootStamp = "relay-sweep-root.stamp";
// Where the scratch directory appears to a chrooted relay.
constexpr const char* kRootScratch = "/mnt";
constexpr std::chrono::seconds kStartupLimit{10};
constexpr std::chrono::seconds kStopLimit{5};
constexpr int kStartAttempts = 3;
// Media ports stay below the kernel's ephemeral range (32768 on), where the
// ng and command-line ports and every outgoing connection come from, and
// below 30000, where the host's own relay takes its media ports when the
// package's service runs with its shipped configuration. Windows of the
// usual width come from the lower half; a wider one from the upper half,
// which one test's relay at a time holds (kWideLock): its
// thousands of ports would not fit between the few ports that the usual
// relays of the tests running beside it hold at random places.
constexpr int kMediaFloor = 10000;
constexpr int kWideFloor = 20000;
constexpr int kMediaCeiling = 30000;
// Earlier runs made "/tmp/relay-sweep-test-wide-media-ports.lock" readable
// by its owner alone, which this name leaves to them.
constexpr const char* kWideLock = "/tmp/relay-sweep-test-wide-media-span.lock";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool bindable(int type, std::uint16_t port, std::uint16_t* bound = nullptr) {
  base::UniqueFd socketFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!socketFd) return false;
  sockaddr_in address = loopback(port);
  if (::bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (bound != nullptr) {
    socklen_t length = sizeof address;
    if (::getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    *bound = ntohs(address.sin_port);
  }
  return true;
}

// A port the kernel hands out as free right now. Another process may take
// it before the relay binds it; start() retries with fresh ports then.
std::optional<std::uint16_t> freePort(int type) {
  std::uint16_t port = 0;
  if (!bindable(type, 0, &port)) return std::nullopt;
  return port;
}

// A window of `width` UDP ports in [floor, ceiling) that are all free. The
// search starts at a random even port, so that relays of tests running side
// by side rarely meet, and goes once round the whole span, passing every
// window that holds a port found taken.
std::optional<int> freeMediaRange(int width, int floor, int ceiling) {
  if (width <= 0 || width > ceiling - floor) return std::nullopt;
  static std::mt19937 random{std::random_device{}()};
  const int starts = (ceiling - floor - width) / 2 + 1;  // the even first ports
  int start = std::uniform_int_distribution<int>(0, starts - 1)(random);
  for (int passed = 0; passed < starts;) {
    const int first = floor + 2 * start;
    int taken = first + width;
    for (int port = first; port < first + width; ++port) {
      if (!bindable(SOCK_DGRAM, static_cast<std::uint16_t>(port))) {
        taken = port;
        break;
      }
    }
    if (taken == first + width) return first;
    // Every window that starts at or below the taken port holds it too.
    const int skip = (taken - first) / 2 + 1;
    if (start + skip >= starts) {
      passed += starts - start;
      start = 0;
    } else {
      passed += skip;
      start += skip;
    }
  }
  return std::nullopt;
}

// Waits for the wide half of the media span and holds it while the
// descriptor stays open; invalid when the lock cannot be had. The runs of
// every user on the machine share the span, and so the lock: flock needs
// no more than reading, and the file is made readable by all whatever the
// umask.
base::UniqueFd lockWideMediaSpan() {
  int fd = -1;
  for (;;) {
    fd = ::open(kWideLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != ENOENT && errno != EINTR)) break;
    if (errno == EINTR) continue;
    // Missing: made here, unless another run makes it first.
    fd = ::open(kWideLock, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);
      break;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  base::UniqueFd lock(fd);
  if (!lock) return lock;
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) lock.reset();
  return lock;
}

bool connectsTcp(std::uint16_t port) {
  base::UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socketFd) return false;
  sockaddr_in address = loopback(port);
  int rc;
  do {
    rc = ::connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }
bool isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// A word for /bin/sh that stands for `text` unchanged.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Between fork and exec: says which step failed, with its errno, on the
// relay's log, and ends the child. Only async-signal-safe calls.
[[noreturn]] void childFailed(const char* step) {
  int error = errno;
  char text[128];
  std::size_t at = 0;
  for (const char* p = "relay start: "; *p != '\0'; ++p) text[at++] = *p;
  for (const char* p = step; *p != '\0' && at < 100; ++p) text[at++] = *p;
  for (const char* p = " failed, errno "; *p != '\0'; ++p) text[at++] = *p;
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + error % 10);
    error /= 10;
  } while (error > 0 && count < sizeof digits);
  while (count > 0) text[at++] = digits[--count];
  text[at++] = '\n';
  [[maybe_unused]] ssize_t ignored = ::write(2, text, at);
  ::_exit(127);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A release whose relay runs chrooted in a root of its own: how the tests
// name it, the variable that points at its root, the root the build was
// configured with, and the command that prepares it.
struct RootedRelease {
  const char* name;
  const char* variable;
  const char* configured;
  const char* prepare;
};

const RootedRelease& rootedRelease(Release release) {
  static const RootedRelease debian13{"Debian 13", "RELAY_SWEEP_DEBIAN13_ROOT", RELAY_SWEEP_DEBIAN13_ROOT,
                                      "scripts/relay-root 13"};
  static const RootedRelease unstable{"unstable", "RELAY_SWEEP_UNSTABLE_ROOT", RELAY_SWEEP_UNSTABLE_ROOT,
                                      "scripts/relay-root unstable"};
  return release == Release::Unstable ? unstable : debian13;
}

std::string rootOf(const RootedRelease& rooted) {
  const char* fromEnvironment = std::getenv(rooted.variable);
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : rooted.configured;
}

}  // namespace

testing::AssertionResult locateControlTool(Release release, std::string* path) {
  if (release == Release::Debian12) {
    *path = kControlTool;
    if (!isExecutable(*path)) {
      return testing::AssertionFailure() << *path << " is missing or not executable: install the package rtpengine-utils";
    }
    return testing::AssertionSuccess();
  }
  const RootedRelease& rooted = rootedRelease(release);
  std::string root = rootOf(rooted);
  *path = root + kControlTool;
  if (root.empty() || root.front() != '/' || !isReadable(root + "/" + kRootStamp) || !isExecutable(*path)) {
    return testing::AssertionFailure() << "no prepared " << rooted.name << " root with " << kControlTool << " at \""
                                       << root << "\": prepare it as root with `" << rooted.prepare << " " << root
                                       << "`, or point " << rooted.variable << " at a prepared root";
  }
  return testing::AssertionSuccess();
}

std::string controlToolWrapper(const std::string& controlTool, std::uint16_t port) {
  return "#!/bin/sh\nexec " + shellQuoted(controlTool) + " -ip 127.0.0.1 -port " + std::to_string(port) +
         " \"$@\"\n";
}

// Where one release's relay, its control tool and libfaketime are. The
// relay's paths are as it sees them (inside `root` when there is one); the
// control tool's path is the host's.
struct PrivateRelay::Installation {
  std::string root;
  std::string program;
  std::string controlTool;
  std::string faketimeLibrary;
};

PrivateRelay::~PrivateRelay() { terminateAndReap(); }

testing::AssertionResult PrivateRelay::locate(Installation* installation) const {
  // Whatever is missing fails the test: a relay test that quietly passes
  // without a relay proves nothing.
  if (release_ == Release::Debian12) {
    *installation = {"", kRelayProgram, kControlTool, RELAY_SWEEP_FAKETIME_MT};
    if (!isExecutable(kRelayProgram)) {
      return testing::AssertionFailure() << kRelayProgram << " is missing or not executable: "
                                         << "install the package rtpengine-daemon";
    }
    if (!isExecutable(kControlTool)) {
      return testing::AssertionFailure() << kControlTool << " is missing or not executable: "
                                         << "install the package rtpengine-utils";
    }
    if (installation->faketimeLibrary.empty() || !isReadable(installation->faketimeLibrary)) {
      return testing::AssertionFailure() << "libfaketimeMT.so.1 was not found when the build was configured"
                                         << " (\"" << installation->faketimeLibrary
                                         << "\"): install the package faketime and configure again";
    }
    return testing::AssertionSuccess();
  }

  const RootedRelease& rooted = rootedRelease(release_);
  std::string root = rootOf(rooted);
  *installation = {root, kRelayProgram, root + kControlTool,
                   std::string("/usr/lib/") + RELAY_SWEEP_MULTIARCH + "/faketime/libfaketimeMT.so.1"};
  std::string howToPrepare = std::string("prepare it as root with `") + rooted.prepare + " " + root +
                             "` (scripts/test does so), or point " + rooted.variable + " at a prepared root";
  if (root.empty() || root.front() != '/') {
    return testing::AssertionFailure() << "no " << rooted.name << " root is configured (\"" << root << "\"): set "
                                       << rooted.variable << " to the directory that " << rooted.prepare
                                       << " prepares";
  }
  if (!isReadable(root + "/" + kRootStamp)) {
    return testing::AssertionFailure() << "the " << rooted.name << " root " << root << " is missing or incomplete (no "
                                       << kRootStamp << "): " << howToPrepare;
  }
  for (const std::string& inRoot : {installation->program, std::string(kControlTool)}) {
    if (!isExecutable(root + inRoot)) {
      return testing::AssertionFailure() << "the " << rooted.name << " root " << root << " lacks " << inRoot
                                         << ": remove " << root << "/" << kRootStamp << " and " << howToPrepare;
    }
  }
  if (!isReadable(root + installation->faketimeLibrary)) {
    return testing::AssertionFailure() << "the " << rooted.name << " root " << root << " lacks "
                                       << installation->faketimeLibrary << ": remove " << root << "/" << kRootStamp
                                       << " and " << howToPrepare;
  }
  if (::geteuid() != 0) {
    return testing::AssertionFailure() << "The " << rooted.name << " relay runs chrooted in " << root
                                       << " in a mount namespace of its own, which needs root";
  }
  return testing::AssertionSuccess();
}

std::string PrivateRelay::relayPath(const std::string& name) const {
  return root_.empty() ? dir_.file(name) : std::string(kRootScratch) + "/" + name;
}

testing::AssertionResult PrivateRelay::start(const RelaySettings& settings) {
  if (pid_ > 0) return testing::AssertionFailure() << "the relay is already running";
  if (dir_.path().empty()) return testing::AssertionFailure() << "no scratch directory for the relay";
  Installation installation;
  testing::AssertionResult located = locate(&installation);
  if (!located) return located;
  root_ = installation.root;

  testing::AssertionResult started = testing::AssertionFailure();
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    started = launch(settings, installation);
    if (started) started = awaitReadiness();
    if (started) return started;
    terminateAndReap();
    // Only a port taken between choosing and binding it is worth another try.
    if (log().find("in use") == std::string::npos) break;
  }
  // The relay reports a configuration it refuses to syslog only, so the
  // command line and the configuration are shown beside its log.
  return testing::AssertionFailure() << started.message() << "\nstarted as:" << commandLine_ << "\n--- "
                                     << dir_.file("rtpengine.conf") << " ---\n"
                                     << dir_.readFile("rtpengine.conf") << "--- relay log ("
                                     << dir_.file("relay.log") << ") ---\n"
                                     << log() << "--- end of relay log ---";
}

testing::AssertionResult PrivateRelay::launch(const RelaySettings& settings, const Installation& installation) {
  std::optional<std::uint16_t> ng = freePort(SOCK_DGRAM);
  std::optional<std::uint16_t> cli = freePort(SOCK_STREAM);
  const bool wide = settings.mediaPorts > RelaySettings{}.mediaPorts;
  if (wide && !wideLock_) {
    wideLock_ = lockWideMediaSpan();
    if (!wideLock_) return testing::AssertionFailure() << "cannot lock " << kWideLock << ": " << std::strerror(errno);
  }
  std::optional<int> mediaFirst = wide ? freeMediaRange(settings.mediaPorts, kWideFloor, kMediaCeiling)
                                       : freeMediaRange(settings.mediaPorts, kMediaFloor, kWideFloor);
  if (!ng || !cli || !mediaFirst) return testing::AssertionFailure() << "no free loopback ports for the relay";
  ngPort_ = *ng;
  cliPort_ = *cli;
  ng_.emplace(ngPort_);

  testing::AssertionResult clockSet = setClock(settings.clock);
  if (!clockSet) return clockSet;
  std::filesystem::create_directories(dir_.file("bin"));
  toolDirectory_ = dir_.file("bin");
  dir_.writeExecutable("bin/rtpengine-ctl", controlToolWrapper(installation.controlTool, cliPort_));

  // The relay's own timeouts are raised past any clock jump a test makes,
  // or it would close the old calls itself before the sweep sees them.
  dir_.writeFile("rtpengine.conf", "[rtpengine]\n"
                                   "table = -1\n"
                                   "interface = 127.0.0.1\n"
                                   "listen-ng = 127.0.0.1:" + std::to_string(ngPort_) + "\n"
                                   "listen-cli = 127.0.0.1:" + std::to_string(cliPort_) + "\n"
                                   "port-min = " + std::to_string(*mediaFirst) + "\n"
                                   "port-max = " + std::to_string(*mediaFirst + settings.mediaPorts - 1) + "\n"
                                   "pidfile = " + relayPath("relay.pid") + "\n"
                                   "timeout = 86400\n"
                                   "silent-timeout = 86400\n"
                                   "offer-timeout = 86400\n"
                                   "delete-delay = 0\n");
  std::vector<std::string> argv = {
      installation.program,
      "--config-file=" + relayPath("rtpengine.conf"),
      "--foreground",
      "--log-stderr",
  };
  // The monotonic clock stays real: the relay's timers and the ng client's
  // waits must not jump with the wall clock.
  std::vector<std::string> env = test::environmentWith(
      {"LD_PRELOAD=" + installation.faketimeLibrary, "FAKETIME_TIMESTAMP_FILE=" + relayPath("clock"),
       "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"},
      {"FAKETIME", "FAKETIME_CACHE_DURATION"});
  commandLine_.clear();
  if (!root_.empty()) commandLine_ = " (chrooted in " + root_ + ", " + dir_.path() + " as " + kRootScratch + ")";
  for (const std::string& arg : argv) commandLine_ += " " + arg;
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  std::string rootProc = root_ + "/proc";
  std::string rootDev = root_ + "/dev";
  std::string rootScratch = root_ + kRootScratch;

  base::UniqueFd logFd(::open(dir_.file("relay.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  base::UniqueFd nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!logFd || !nullFd) return testing::AssertionFailure() << "cannot open the relay's log: " << std::strerror(errno);

  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (child == 0) {
    // Only async-signal-safe calls from here to exec. A relay must not
    // outlive a test process that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(nullFd.get(), 0) < 0 || ::dup2(logFd.get(), 1) < 0 || ::dup2(logFd.get(), 2) < 0) ::_exit(127);
    if (!root_.empty()) {
      // The mounts live in this namespace only, which ends with the relay:
      // nothing is left mounted in the shared root, even after a SIGKILL,
      // and relays of tests running side by side each see their own /mnt.
      if (::unshare(CLONE_NEWNS) != 0) childFailed("unshare of the mount namespace");
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) childFailed("making / private");
      if (::mount("/proc", rootProc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) childFailed("bind of /proc");
      if (::mount("/dev", rootDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) childFailed("bind of /dev");
      if (::mount(dir_.path().c_str(), rootScratch.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        childFailed("bind of the scratch directory");
      }
      if (::chroot(root_.c_str()) != 0) childFailed("chroot");
      if (::chdir("/") != 0) childFailed("chdir to the new root");
    }
    ::execve(argp[0], argp.data(), envp.data());
    childFailed("exec of the relay");
  }
  pid_ = child;
  return testing::AssertionSuccess();
}

std::optional<int> PrivateRelay::reapIfEnded() {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid_, &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid_) return std::nullopt;
  pid_ = -1;
  return status;
}

testing::AssertionResult PrivateRelay::awaitReadiness() {
  auto deadline = std::chrono::steady_clock::now() + kStartupLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<int> status = reapIfEnded()) {
      return testing::AssertionFailure() << "the relay ended during start-up with " << describeStatus(*status);
    }
    if (ng_->ping(100) && connectsTcp(cliPort_)) {
      // The relay writes its pid file before it listens. A pid other than
      // the one started means the relay went into the background, out of
      // reach of stop() and of the kernel's end-of-parent signal.
      std::string written = dir_.readFile("relay.pid");
      if (written != std::to_string(pid_) && written != std::to_string(pid_) + "\n") {
        return testing::AssertionFailure() << "the relay's pid file holds \"" << written << "\", not " << pid_;
      }
      return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::AssertionFailure() << "the relay did not answer on 127.0.0.1 ng port " << ngPort_
                                     << " and command-line port " << cliPort_ << " within "
                                     << kStartupLimit.count() << " s";
}

testing::AssertionResult PrivateRelay::stop() {
  if (pid_ <= 0) return testing::AssertionFailure() << "the relay is not running";
  if (std::optional<int> status = reapIfEnded()) {
    return testing::AssertionFailure() << "the relay had ended by itself with " << describeStatus(*status);
  }
  terminateAndReap();
  return testing::AssertionSuccess();
}

int PrivateRelay::terminateAndReap() {
  if (pid_ <= 0) return 0;
  // A stalled relay would keep SIGTERM pending until it goes on.
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) {
      reaped = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!reaped) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return status;
}

testing::AssertionResult PrivateRelay::stall() {
  if (pid_ <= 0) return testing::AssertionFailure() << "the relay is not running";
  if (::kill(pid_, SIGSTOP) != 0) return testing::AssertionFailure() << "SIGSTOP: " << std::strerror(errno);
  int status = 0;
  pid_t changed;
  do {
    changed = ::waitpid(pid_, &status, WUNTRACED);
  } while (changed < 0 && errno == EINTR);
  if (changed != pid_) return testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
  if (!WIFSTOPPED(status)) {
    pid_ = -1;
    return testing::AssertionFailure() << "the relay ended instead of stopping, with " << describeStatus(status);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult PrivateRelay::resume() {
  if (pid_ <= 0) return testing::AssertionFailure() << "the relay is not running";
  if (::kill(pid_, SIGCONT) != 0) return testing::AssertionFailure() << "SIGCONT: " << std::strerror(errno);
  return testing::AssertionSuccess();
}

testing::AssertionResult PrivateRelay::setClock(const std::string& offset) {
  // The relay reads the file on every clock reading, so it is replaced in
  // one rename and never seen half written.
  std::string staging = dir_.writeFile("clock.new", offset + "\n");
  if (::rename(staging.c_str(), dir_.file("clock").c_str()) != 0) {
    return testing::AssertionFailure() << "rename to " << dir_.file("clock") << ": " << std::strerror(errno);
  }
  return testing::AssertionSuccess();
}

std::string PrivateRelay::log() const {
  constexpr std::size_t kShown = 64 * 1024;
  std::string text = dir_.readFile("relay.log");
  if (text.empty()) return "(the relay wrote nothing)\n";
  if (text.size() > kShown) {
    text = "(only the last " + std::to_string(kShown) + " bytes)\n" + text.substr(text.size() - kShown);
  }
  if (text.back() != '\n') text += '\n';
  return text;
}

}  // namespace relay_test
