#include "app/log.h"

#include "app/local_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

// Standard error on a pipe (of the kind that `flags` asks pipe2 for) for
// the life of the object: read one read() at a time, or all at once after
// standard error is given back.
class StandardErrorPipe {
 public:
  explicit StandardErrorPipe(int flags = 0) {
    EXPECT_EQ(pipe2(pipe_, O_CLOEXEC | flags), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(pipe_[1], STDERR_FILENO);
  }
  ~StandardErrorPipe() {
    restore();
    close(pipe_[0]);
  }
  StandardErrorPipe(const StandardErrorPipe&) = delete;
  StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

  std::string readOnce() {
    char buffer[4096];
    ssize_t n = read(pipe_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  // Gives standard error back, then reads what was written to the end.
  std::string take() {
    restore();
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(pipe_[1]);
    saved_ = -1;
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(Log, OneLinePerMessageWithItsPrefix) {
  setenv("TZ", "UTC", 1);
  tzset();
  StandardErrorPipe captured;
  Log log;
  log.line({"CallID ", "a b", " fresh. Created at ", "2025-12-16 10:00:00"});
  log.line({"ends with a line feed\n"});
  log.line({""});
  std::string out = captured.take();

  // Each line: "YYYY/MM/DD HH:MM:SS " then the message, one line feed.
  std::string expected[] = {"CallID a b fresh. Created at 2025-12-16 10:00:00\n", "ends with a line feed\n", "\n"};
  std::size_t at = 0;
  for (const std::string& message : expected) {
    ASSERT_GE(out.size(), at + 20 + message.size()) << out;
    std::string prefix = out.substr(at, 20);
    EXPECT_EQ(prefix[4], '/');
    EXPECT_EQ(prefix[7], '/');
    EXPECT_EQ(prefix[10], ' ');
    EXPECT_EQ(prefix[13], ':');
    EXPECT_EQ(prefix[16], ':');
    EXPECT_EQ(prefix[19], ' ');
    EXPECT_EQ(out.substr(at + 20, message.size()), message);
    at += 20 + message.size();
  }
  EXPECT_EQ(at, out.size()) << out;
}

// A pipe in packet mode hands each write to one read of its own, so a line
// that took two writes would come back in two pieces.
TEST(Log, EachLineIsOneWrite) {
  setenv("TZ", "UTC", 1);
  tzset();
  StandardErrorPipe standardError(O_DIRECT);
  Log log;
  log.line({"CallID ", "a@b", " fresh. Created at ", "2025-12-16 10:00:00"});
  std::string line = standardError.readOnce();
  ASSERT_EQ(line.size(), 20 + std::string("CallID a@b fresh. Created at 2025-12-16 10:00:00\n").size()) << line;
  EXPECT_EQ(line.substr(20), "CallID a@b fresh. Created at 2025-12-16 10:00:00\n");
}

TEST(Log, PrefixFollowsTheClockFromSecondToSecond) {
  setenv("TZ", "UTC", 1);
  tzset();
  StandardErrorPipe standardError;
  Log log;
  log.line({"first"});
  std::string first = standardError.readOnce();
  // The first line's second is at most the one read after it; the second
  // line is begun in a later one.
  const std::time_t after = readWallClock().tv_sec;
  while (readWallClock().tv_sec == after) usleep(10'000);
  log.line({"second"});
  std::string second = standardError.readOnce();
  ASSERT_EQ(first.size(), 26u) << first;
  ASSERT_EQ(second.size(), 27u) << second;
  EXPECT_LT(first.substr(0, 20), second.substr(0, 20));
}

// A clock the test moves by hand.
std::time_t handClockSecond = 0;
std::timespec handClock() { return {handClockSecond, 0}; }

TEST(Log, KeptLinesWaitTheirTurnAndTakeTheMomentTheyAreWritten) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<std::string> written;
  {
    Log log(
        [&written](std::string_view l) {
          written.emplace_back(l);
          return true;
        },
        handClock);
    handClockSecond = 1'765'879'200;  // 2025-12-16 10:00:00
    log.keep({"first"});
    log.keep({"sec", "ond\n"});
    log.keep({});
    EXPECT_TRUE(written.empty());
    handClockSecond += 5;
    log.line({"third"});
    log.keep({"kept at the end"});
    handClockSecond = 253'402'300'800;  // year 10000: a longer prefix
    log.keep({"far"});
  }  // the destructor writes what is kept
  const std::vector<std::string> expected = {
      "2025/12/16 10:00:05 first\n", "2025/12/16 10:00:05 second\n", "2025/12/16 10:00:05 \n",
      "2025/12/16 10:00:05 third\n", "10000/01/01 00:00:00 kept at the end\n", "10000/01/01 00:00:00 far\n"};
  EXPECT_EQ(written, expected);
}

TEST(Log, KeptLinesAreWrittenOnceTheyFillTheBuffer) {
  std::size_t writes = 0;
  Log log(
      [&writes](std::string_view) {
        ++writes;
        return true;
      },
      handClock);
  const std::string message(1'000, 'm');
  for (int i = 0; i < 200; ++i) log.keep({message});
  // 64 KiB hold 64 such lines and their prefixes; every full buffer has
  // gone out, the rest is still kept.
  EXPECT_GE(writes, 128U);
  EXPECT_LT(writes, 200U);
  log.flush();
  EXPECT_EQ(writes, 200U);
}

}  // namespace
}  // namespace app
