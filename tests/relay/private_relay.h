// A private media relay for one test: Debian's rtpengine in userspace only,
// on loopback only, with ports chosen free at run time, its own pid file,
// log and clock file in a scratch directory, and no configuration file of
// the host's. It runs under libfaketime, so a test can create sessions that
// the relay stamps hours in the past. An rtpengine-ctl wrapper pointed at it
// lies in toolDirectory(), to be put first on a PATH.
//
//   PrivateRelay relay;
//   ASSERT_TRUE(relay.start({.clock = "-3h"})) << relay.log();
//   ASSERT_TRUE(relay.ng().offer("old-1"));
//   ASSERT_TRUE(relay.setClock("+0"));
//   ASSERT_TRUE(relay.ng().offer("new-1"));
//   ... run the sweep with PATH=relay.toolDirectory() + ":/usr/bin:/bin" ...
//
// The relay is stopped by its pid (SIGTERM, then SIGKILL after a bounded
// wait) and reaped when stop() is called or the object goes; it is also
// killed by the kernel if the test process dies first.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/process_harness.h"
#include "tests/relay/ng_client.h"

namespace relay_test {

struct RelaySettings {
  // The libfaketime offset the relay's clock starts with, such as "-3h".
  std::string clock = "+0";
  // Width of the media port range. Each offered session holds four ports.
  int mediaPorts = 400;
};

class PrivateRelay {
 public:
  PrivateRelay() = default;
  ~PrivateRelay();
  PrivateRelay(const PrivateRelay&) = delete;
  PrivateRelay& operator=(const PrivateRelay&) = delete;

  // Starts the relay and waits, at most ten seconds, until it answers on
  // both its ng and its command-line port. A failure says why; the relay's
  // log is in log().
  testing::AssertionResult start(const RelaySettings& settings = {});

  // Stops the relay and reaps it. Fails when the relay had already ended
  // by itself, which a test should hear about.
  testing::AssertionResult stop();

  // Moves the relay's clock to another libfaketime offset ("+0" is the
  // real time). The relay takes it up on its next clock reading, but a
  // worker thread may still stamp one more call with the time it read
  // before: check the stamps of the calls that follow.
  testing::AssertionResult setClock(const std::string& offset);

  NgClient& ng() { return *ng_; }
  std::uint16_t cliPort() const { return cliPort_; }
  const std::string& toolDirectory() const { return toolDirectory_; }

  // The relay's log so far: its last 64 KiB, or a note that there is none.
  std::string log() const;

 private:
  testing::AssertionResult launch(const RelaySettings& settings, const std::string& faketimeLibrary);
  testing::AssertionResult awaitReadiness();
  // Ends the process (if any) by its pid and reaps it; the status it ended with.
  int terminateAndReap();
  // The wait status when the relay has ended by itself (it is reaped then and
  // forgotten), nothing while it still runs.
  std::optional<int> reapIfEnded();

  test::TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t ngPort_ = 0;
  std::uint16_t cliPort_ = 0;
  std::optional<NgClient> ng_;
  std::string toolDirectory_;
  std::string commandLine_;
};

}  // namespace relay_test
