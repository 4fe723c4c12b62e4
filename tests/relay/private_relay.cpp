#include "tests/relay/private_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "relay/unique_fd.h"

namespace relay_test {
namespace {

constexpr const char* kRelayProgram = "/usr/bin/rtpengine";
constexpr const char* kControlTool = "/usr/bin/rtpengine-ctl";
constexpr std::chrono::seconds kStartupLimit{10};
constexpr std::chrono::seconds kStopLimit{5};
constexpr int kStartAttempts = 3;
// Media ports stay below the kernel's ephemeral range (32768 on), where the
// ng and command-line ports and every outgoing connection come from, and
// below 30000, where the host's own relay takes its media ports when the
// package's service runs with its shipped configuration.
constexpr int kMediaFloor = 10000;
constexpr int kMediaCeiling = 30000;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool bindable(int type, std::uint16_t port, std::uint16_t* bound = nullptr) {
  relay::UniqueFd socketFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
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

// A window of `width` UDP ports that are all free, at a random place so
// that relays of tests running side by side rarely meet.
std::optional<int> freeMediaRange(int width) {
  if (width <= 0 || width > kMediaCeiling - kMediaFloor) return std::nullopt;
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> base(kMediaFloor / 2, (kMediaCeiling - width) / 2);
  for (int attempt = 0; attempt < 20; ++attempt) {
    int first = base(random) * 2;
    bool allFree = true;
    for (int port = first; port < first + width && allFree; ++port) {
      allFree = bindable(SOCK_DGRAM, static_cast<std::uint16_t>(port));
    }
    if (allFree) return first;
  }
  return std::nullopt;
}

bool connectsTcp(std::uint16_t port) {
  relay::UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socketFd) return false;
  sockaddr_in address = loopback(port);
  int rc;
  do {
    rc = ::connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// libfaketime's thread-safe variant, wherever the distribution keeps it.
std::optional<std::string> findFaketimeLibrary() {
  std::vector<std::string> candidates = {"/usr/lib/faketime/libfaketimeMT.so.1",
                                         "/usr/local/lib/faketime/libfaketimeMT.so.1"};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    candidates.push_back(entry.path().string() + "/faketime/libfaketimeMT.so.1");
  }
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return std::nullopt;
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

}  // namespace

PrivateRelay::~PrivateRelay() { terminateAndReap(); }

testing::AssertionResult PrivateRelay::start(const RelaySettings& settings) {
  if (pid_ > 0) return testing::AssertionFailure() << "the relay is already running";
  if (dir_.path().empty()) return testing::AssertionFailure() << "no scratch directory for the relay";
  // Missing packages fail the test: a relay test that quietly passes
  // without a relay proves nothing.
  if (!isExecutable(kRelayProgram)) {
    return testing::AssertionFailure() << kRelayProgram << " is missing or not executable: "
                                       << "install the package rtpengine-daemon";
  }
  if (!isExecutable(kControlTool)) {
    return testing::AssertionFailure() << kControlTool << " is missing or not executable: "
                                       << "install the package rtpengine-utils";
  }
  std::optional<std::string> faketime = findFaketimeLibrary();
  if (!faketime) {
    return testing::AssertionFailure() << "libfaketimeMT.so.1 not found: install the package faketime";
  }

  testing::AssertionResult started = testing::AssertionFailure();
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    started = launch(settings, *faketime);
    if (started) started = awaitReadiness();
    if (started) return started;
    terminateAndReap();
    // Only a port taken between choosing and binding it is worth another try.
    if (log().find("in use") == std::string::npos) break;
  }
  // The relay reports a command line it refuses to syslog only, so the
  // command line is shown beside its log.
  return testing::AssertionFailure() << started.message() << "\nstarted as:" << commandLine_ << "\n--- relay log ("
                                     << dir_.file("relay.log") << ") ---\n"
                                     << log() << "--- end of relay log ---";
}

testing::AssertionResult PrivateRelay::launch(const RelaySettings& settings, const std::string& faketimeLibrary) {
  std::optional<std::uint16_t> ng = freePort(SOCK_DGRAM);
  std::optional<std::uint16_t> cli = freePort(SOCK_STREAM);
  std::optional<int> mediaFirst = freeMediaRange(settings.mediaPorts);
  if (!ng || !cli || !mediaFirst) return testing::AssertionFailure() << "no free loopback ports for the relay";
  ngPort_ = *ng;
  cliPort_ = *cli;
  ng_.emplace(ngPort_);

  testing::AssertionResult clockSet = setClock(settings.clock);
  if (!clockSet) return clockSet;
  std::filesystem::create_directories(dir_.file("bin"));
  toolDirectory_ = dir_.file("bin");
  dir_.writeExecutable("bin/rtpengine-ctl", "#!/bin/sh\nexec " + std::string(kControlTool) +
                                                " -ip 127.0.0.1 -port " + std::to_string(cliPort_) + " \"$@\"\n");

  // The relay's own timeouts are raised past any clock jump a test makes,
  // or it would close the old calls itself before the sweep sees them.
  std::vector<std::string> argv = {
      kRelayProgram,
      "--config-file=none",
      "--table=-1",
      "--interface=127.0.0.1",
      "--listen-ng=127.0.0.1:" + std::to_string(ngPort_),
      "--listen-cli=127.0.0.1:" + std::to_string(cliPort_),
      "--foreground",
      "--log-stderr",
      "--port-min=" + std::to_string(*mediaFirst),
      "--port-max=" + std::to_string(*mediaFirst + settings.mediaPorts - 1),
      "--pidfile=" + dir_.file("relay.pid"),
      "--timeout=86400",
      "--silent-timeout=86400",
      "--offer-timeout=86400",
      "--delete-delay=0",
  };
  std::vector<std::string> env = test::environmentWith(
      {"LD_PRELOAD=" + faketimeLibrary, "FAKETIME_TIMESTAMP_FILE=" + dir_.file("clock"), "FAKETIME_NO_CACHE=1"},
      {"FAKETIME", "FAKETIME_CACHE_DURATION", "FAKETIME_DONT_FAKE_MONOTONIC"});
  commandLine_.clear();
  for (const std::string& arg : argv) commandLine_ += " " + arg;
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);

  relay::UniqueFd logFd(::open(dir_.file("relay.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  relay::UniqueFd nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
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
    ::execve(kRelayProgram, argp.data(), envp.data());
    const char message[] = "exec of the relay failed\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, message, sizeof message - 1);
    ::_exit(127);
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
    if (ng_->ping(100) && connectsTcp(cliPort_)) return testing::AssertionSuccess();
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
