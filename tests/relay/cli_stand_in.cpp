/*
 * A one-connection-at-a-time TCP server on a thread of its own. Each wait for input goes through
 * awaitReadable, which watches a stop pipe beside the socket. The constructor opens the pipe, then
 * the listener, and starts the thread last, when all that it reads is in place. The destructor
 * writes to the pipe and joins the thread. The recorded commands change while other threads may
 * read them, so they sit behind the mutex.
 */
#include "tests/relay/cli_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace relay_test {
namespace {

constexpr const char* kListCommand = "list sessions all";

// One send may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL
// turns a closed peer into a false result; a SIGPIPE would end the whole test process.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CliStandIn::CliStandIn(std::string listing) : listing_(std::move(listing)) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    setupFailure_ = std::string("pipe2: ") + std::strerror(errno);
    return;
  }
  stopReader_.reset(pipeEnds[0]);
  stopWriter_.reset(pipeEnds[1]);

  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) {
    setupFailure_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The bind asks for port 0; getsockname then overwrites `address` with the port actually given.
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 4) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    setupFailure_ = std::string("listening on loopback: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

CliStandIn::~CliStandIn() {
  // Nothing reads this byte, so the pipe stays readable: it ends the wait inside serveConnection
  // and then the one in serve too.
  if (stopWriter_) {
    char byte = 0;
    while (::write(stopWriter_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (thread_.joinable()) thread_.join();
}

testing::AssertionResult CliStandIn::listening() const {
  if (!setupFailure_.empty()) return testing::AssertionFailure() << "the stand-in's port: " << setupFailure_;
  return testing::AssertionSuccess();
}

std::vector<std::string> CliStandIn::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

bool CliStandIn::awaitReadable(int fd) const {
  pollfd watched[2] = {{fd, POLLIN, 0}, {stopReader_.get(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || watched[1].revents != 0) return false;
    // A hangup or error also counts as readable, so the caller's next recv reports it.
    if (watched[0].revents != 0) return true;
  }
}

void CliStandIn::serve() {
  while (awaitReadable(listener_.get())) {
    int accepted;
    do {
      accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) continue;
    base::UniqueFd connection(accepted);
    serveConnection(connection.get());
  }
}

void CliStandIn::serveConnection(int connection) {
  std::string received;
  char buffer[4096];
  // TCP may deliver the line in pieces, such as "list ses" and then "sions all\n".
  while (received.find('\n') == std::string::npos) {
    if (!awaitReadable(connection)) return;
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  std::string command = received.substr(0, received.find('\n'));
  {
    // Recorded before the listing goes out, so a client that has seen the listing finds its
    // command in commands().
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
  }
  if (command == kListCommand && !sendAll(connection, listing_)) return;
  // Silent from here on, and open: the other end has to give up by itself.
  while (awaitReadable(connection)) {
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace relay_test
