// A private media relay for one test: Debian's rtpengine in userspace only,
// on loopback only, with ports chosen free at run time, its own
// configuration file, pid file, log and clock file in a scratch directory,
// and nothing of the host's configuration. It runs under libfaketime, so a
// test can create sessions that the relay stamps hours in the past. An
// rtpengine-ctl wrapper pointed at it lies in toolDirectory(), to be put
// first on a PATH.
//
// Debian 12's relay is the host's own. Debian 13's and unstable's each run
// chrooted in the root that `scripts/relay-root 13` or `scripts/relay-root
// unstable` prepares (RELAY_SWEEP_DEBIAN13_ROOT or RELAY_SWEEP_UNSTABLE_ROOT
// when set, else the directory the build was configured with), inside a
// mount namespace of its own that holds the binds of /proc, /dev and the
// scratch directory (seen as /mnt there): the kernel drops those mounts when
// the relay ends, however it ends, so no test leaves a mount behind. Its
// control tool is the root's rtpengine-ctl, a Perl script run by the host's
// perl.
//
//   PrivateRelay relay(Release::Debian13);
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

#include "base/unique_fd.h"
#include "tests/process_harness.h"
#include "tests/relay/ng_client.h"

namespace relay_test {

// Which of Debian's relays runs: 10.5, 12.5 or unstable's 26.0.
enum class Release { Debian12, Debian13, Unstable };

struct RelaySettings {
  // The libfaketime offset the relay's clock starts with, such as "-3h".
  std::string clock = "+0";
  // Width of the media port range. Each offered session holds four ports.
  // A relay with a wider range than this default one waits, at its start,
  // until no other test on the machine holds such a relay.
  int mediaPorts = 400;
};

// The real rtpengine-ctl of `release`, as the host runs it (a root's is its
// Perl script, run by the host's perl); a failure says what to install or
// prepare.
testing::AssertionResult locateControlTool(Release release, std::string* path);

// A /bin/sh script that runs `controlTool` against the command-line port
// `port` on loopback, with the script's own arguments after those.
std::string controlToolWrapper(const std::string& controlTool, std::uint16_t port);

class PrivateRelay {
 public:
  explicit PrivateRelay(Release release) : release_(release) {}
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

  // Stops the relay's process (SIGSTOP) and waits until it is stopped, so
  // that it accepts connections but answers nothing; resume() lets it go
  // on. A stalled relay is resumed before it is stopped, on every path.
  testing::AssertionResult stall();
  testing::AssertionResult resume();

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
  struct Installation;
  testing::AssertionResult locate(Installation* installation) const;
  testing::AssertionResult launch(const RelaySettings& settings, const Installation& installation);
  // A file of the scratch directory as the relay sees it.
  std::string relayPath(const std::string& name) const;
  testing::AssertionResult awaitReadiness();
  // Ends the process (if any) by its pid and reaps it; the status it ended with.
  int terminateAndReap();
  // The wait status when the relay has ended by itself (it is reaped then and
  // forgotten), nothing while it still runs.
  std::optional<int> reapIfEnded();

  Release release_;
  test::TempDir dir_;
  // The root the relay is chrooted in; empty for the host's own relay.
  std::string root_;
  pid_t pid_ = -1;
  std::uint16_t ngPort_ = 0;
  std::uint16_t cliPort_ = 0;
  std::optional<NgClient> ng_;
  std::string toolDirectory_;
  std::string commandLine_;
  // Taken at the first start of a relay with a window wider than the usual
  // one, and held until this object goes.
  base::UniqueFd wideLock_;
};

}  // namespace relay_test
