// A stand-in for a relay's command-line port, for what the real relay does
// not show on demand: a listing that stops inside a line, or a relay that
// lists its sessions and then answers nothing more. It listens on loopback
// at a port the kernel picks and serves one connection at a time. It reads
// the command line the control tool sends and records it; to "list
// sessions all" it sends the listing it was given, to any other command
// (a termination) nothing. Either way it then stays silent without closing
// until the other end closes, so that only the control tool's own receive
// timeout ends that run.
//
//   CliStandIn standIn("callid: a | deletionmark: no | created:   17");
//   ASSERT_TRUE(standIn.listening());
//   ... run rtpengine-ctl -ip 127.0.0.1 -port standIn.port() "list sessions all" ...
//   EXPECT_EQ(standIn.commands(), std::vector<std::string>{"list sessions all"});
//
// Its thread and any connection still open end when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace relay_test {

class CliStandIn {
 public:
  explicit CliStandIn(std::string listing);
  ~CliStandIn();
  CliStandIn(const CliStandIn&) = delete;
  CliStandIn& operator=(const CliStandIn&) = delete;

  // Whether the port is open and served; a failure says why not.
  testing::AssertionResult listening() const;
  std::uint16_t port() const { return port_; }

  // Every command line received so far, without its line feed, in order.
  std::vector<std::string> commands() const;

 private:
  void serve();
  // Waits until `fd` is readable; false when the object is going.
  bool awaitReadable(int fd) const;
  void serveConnection(int connection);

  std::string listing_;
  base::UniqueFd listener_;
  base::UniqueFd stopReader_;
  base::UniqueFd stopWriter_;
  std::uint16_t port_ = 0;
  std::string setupFailure_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace relay_test
