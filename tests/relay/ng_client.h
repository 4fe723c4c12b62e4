// A small client of the media relay's ng control protocol over UDP: each
// request is a cookie, a blank and a bencoded dictionary; the reply carries
// the same cookie. Sessions are offered the way a SIP proxy offers them, and
// the relay's own view of its calls is read back through the same channel,
// independently of rtpengine-ctl and its listing.
//
//   NgClient ng(relay.ngPort());
//   ASSERT_TRUE(ng.offer("call-1"));
//   std::vector<std::string> calls;
//   ASSERT_TRUE(ng.listCalls(&calls));
//   std::int64_t created = 0;
//   ASSERT_TRUE(ng.createdAt("call-1", &created));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/relay/bencode.h"

namespace relay_test {

class NgClient {
 public:
  explicit NgClient(std::uint16_t port) : port_(port) {}

  // Answers when the relay replies "pong"; a silent relay fails after about
  // `replyWaitMs` without a retry, so readiness polls stay short.
  testing::AssertionResult ping(int replyWaitMs);

  // Offers a call with one audio stream, from the tag "from-<callId>".
  testing::AssertionResult offer(const std::string& callId);

  // Deletes a call at once (the relay runs with --delete-delay=0).
  testing::AssertionResult deleteCall(const std::string& callId);

  // Every call id the relay holds, in the relay's own order.
  testing::AssertionResult listCalls(std::vector<std::string>* callIds);

  // The creation time of a call, in Unix seconds, as the relay keeps it.
  testing::AssertionResult createdAt(const std::string& callId, std::int64_t* createdUnix);

  // Sends one request and waits for its reply, resending the same cookie
  // (which the relay answers from its reply cache) up to `attempts` times.
  // Fails unless the reply's "result" is "ok".
  testing::AssertionResult exchange(const Bencode& request, Bencode* reply, int attempts = 3,
                                    int replyWaitMs = 2000);

 private:
  std::uint16_t port_;
  unsigned serial_ = 0;
};

}  // namespace relay_test
