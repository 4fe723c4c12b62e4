/*
 * Each request is a dictionary handed to exchange, which sends it on a new UDP socket and checks
 * the answer in steps: cookie, encoding, then result. The other methods see a reply only after it
 * has passed all of these, read the fields they need from it, and put the request's name before a
 * failure's text. The serial number behind the cookies is the one thing that changes from call to
 * call.
 */
#include "tests/relay/ng_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/unique_fd.h"

namespace relay_test {
namespace {

// The smallest body the relay accepts for an offer: one audio stream on
// loopback, G.711 only.
constexpr const char* kOfferSdp =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\n";

// Makes relay bytes fit for a failure message: "a\n" comes out as a\x0a. The unsigned cast matters
// for bytes from 0x80 on, which a signed char would pass to snprintf as negative numbers, giving
// more than two digits. A backslash stays as it is, so the result is for reading and cannot be
// turned back reliably.
std::string printable(const std::string& bytes) {
  std::string out;
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

// Writes `*reply` only on success. Silence costs up to attempts times replyWaitMs, 3 * 2000 ms = 6
// s with the defaults; socket errors end the call at once without another attempt.
testing::AssertionResult NgClient::exchange(const Bencode& request, Bencode* reply, int attempts,
                                            int replyWaitMs) {
  base::UniqueFd socketFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socketFd) return testing::AssertionFailure() << "socket: " << std::strerror(errno);
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(port_);
  relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting a UDP socket sends nothing. It fixes the peer, so that only datagrams from the
  // relay's port are received and a refused port is reported as an error.
  if (::connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0) {
    return testing::AssertionFailure() << "connect to ng port " << port_ << ": " << std::strerror(errno);
  }

  // The relay caches replies by cookie, so every request needs its own.
  std::string cookie = std::to_string(::getpid()) + "-" + std::to_string(++serial_);
  // Process 4321 sends its first request, a ping, as "4321-1 d7:command4:pinge".
  std::string datagram = cookie + " " + encodeBencode(request);
  std::string answer;
  for (int attempt = 0; attempt < attempts && answer.empty(); ++attempt) {
    ssize_t sent;
    do {
      sent = ::send(socketFd.get(), datagram.data(), datagram.size(), 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return testing::AssertionFailure() << "send to ng port " << port_ << ": " << std::strerror(errno);

    pollfd readable{socketFd.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&readable, 1, replyWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return testing::AssertionFailure() << "poll: " << std::strerror(errno);
    // Time is up: the next round sends the same datagram again, cookie included.
    if (ready == 0) continue;

    // Larger than any UDP payload over IPv4 (65507 bytes), so recv cannot cut a reply short.
    std::string buffer(65536, '\0');
    ssize_t got;
    do {
      got = ::recv(socketFd.get(), buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A refused port shows up here as ECONNREFUSED: the relay is not (yet) there.
    if (got < 0) return testing::AssertionFailure() << "recv from ng port " << port_ << ": " << std::strerror(errno);
    answer.assign(buffer.data(), static_cast<std::size_t>(got));
  }
  if (answer.empty()) {
    return testing::AssertionFailure() << "no reply on ng port " << port_ << " after " << attempts << " attempt(s)";
  }
  // The blank is compared too, or cookie "4321-1" would accept a reply to "4321-12". An answer
  // shorter than the prefix also fails here, which keeps the substr below within range.
  if (answer.compare(0, cookie.size() + 1, cookie + " ") != 0) {
    return testing::AssertionFailure() << "reply without our cookie: " << printable(answer);
  }
  std::optional<Bencode> decoded = decodeBencode(std::string_view(answer).substr(cookie.size() + 1));
  if (!decoded || !decoded->isDictionary()) {
    return testing::AssertionFailure() << "reply is no bencoded dictionary: " << printable(answer);
  }
  // Points into `decoded`, so the result must be read before the dictionary is moved out to the
  // caller.
  const Bencode* result = decoded->find("result");
  if (result == nullptr || !result->isText()) {
    return testing::AssertionFailure() << "reply without a result: " << printable(answer);
  }
  const Bencode* command = request.find("command");
  bool isPong = command && command->isText() && command->text() == "ping";
  // The expected word depends on the request: a ping must get "pong", and any other command "ok".
  // An offer answered with "pong" fails.
  if (result->text() != (isPong ? "pong" : "ok")) {
    const Bencode* reason = decoded->find("error-reason");
    return testing::AssertionFailure() << "relay answered \"" << printable(result->text()) << "\""
                                       << (reason && reason->isText() ? ": " + printable(reason->text()) : "");
  }
  *reply = std::move(*decoded);
  return testing::AssertionSuccess();
}

testing::AssertionResult NgClient::ping(int replyWaitMs) {
  Bencode reply;
  return exchange(Bencode::dictionary({{"command", "ping"}}), &reply, 1, replyWaitMs);
}

testing::AssertionResult NgClient::offer(const std::string& callId) {
  Bencode reply;
  testing::AssertionResult offered = exchange(Bencode::dictionary({{"command", "offer"},
                                                                   {"call-id", callId},
                                                                   {"from-tag", "from-" + callId},
                                                                   {"sdp", kOfferSdp}}),
                                              &reply);
  // The inner message is carried along, as in: offer of "call-1": no reply on ng port 40001 after
  // 3 attempt(s).
  if (!offered) return testing::AssertionFailure() << "offer of \"" << printable(callId) << "\": " << offered.message();
  return testing::AssertionSuccess();
}

testing::AssertionResult NgClient::deleteCall(const std::string& callId) {
  Bencode reply;
  testing::AssertionResult deleted = exchange(Bencode::dictionary({{"command", "delete"}, {"call-id", callId}}), &reply);
  if (!deleted) return testing::AssertionFailure() << "delete of \"" << printable(callId) << "\": " << deleted.message();
  return testing::AssertionSuccess();
}

testing::AssertionResult NgClient::listCalls(std::vector<std::string>* callIds) {
  // Without a limit the relay answers with its first 32 calls only.
  Bencode reply;
  testing::AssertionResult listed =
      exchange(Bencode::dictionary({{"command", "list"}, {"limit", std::int64_t{1000000}}}), &reply);
  if (!listed) return testing::AssertionFailure() << "list: " << listed.message();
  // Points into `reply`, which has to stay alive until the loop is done.
  const Bencode* calls = reply.find("calls");
  if (calls == nullptr || !calls->isList()) return testing::AssertionFailure() << "list: reply without calls";
  // Cleared only once a list has arrived, so earlier failures leave the caller's vector as it was.
  // An entry that is no text fails the call with the ids before it already stored.
  callIds->clear();
  for (const Bencode& call : calls->items()) {
    if (!call.isText()) return testing::AssertionFailure() << "list: a call id that is no text";
    callIds->push_back(call.text());
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult NgClient::createdAt(const std::string& callId, std::int64_t* createdUnix) {
  Bencode reply;
  testing::AssertionResult queried = exchange(Bencode::dictionary({{"command", "query"}, {"call-id", callId}}), &reply);
  if (!queried) return testing::AssertionFailure() << "query of \"" << printable(callId) << "\": " << queried.message();
  const Bencode* created = reply.find("created");
  // The kind is checked first because number() throws on any other kind. A time sent as text fails
  // here, and `*createdUnix` keeps its old value.
  if (created == nullptr || !created->isNumber()) {
    return testing::AssertionFailure() << "query of \"" << printable(callId) << "\": reply without created";
  }
  *createdUnix = created->number();
  return testing::AssertionSuccess();
}

}  // namespace relay_test
