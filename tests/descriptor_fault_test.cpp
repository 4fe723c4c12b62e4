// The control tool runner in this very process when descriptors run out
// while standard input and output are closed: the descriptors it opens then
// land on 0 and 1 and must be moved up, and when moving fails the run fails
// with the right text and leaves no descriptor behind, least of all on 0 or
// 1, where the next open would be taken for standard input or output.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "relay/process.h"

namespace {

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) fds.insert(std::atoi(entry->d_name));
  }
  closedir(dir);
  return fds;
}

int lowestFreeAbove(int floor) {
  const std::set<int> used = openDescriptors();
  int fd = floor + 1;
  while (used.count(fd)) ++fd;
  return fd;
}

TEST(RunnerDescriptorFaults, AFailedMoveAwayFromTheStandardNumbersLeavesNothingOpen) {
  struct Case {
    const char* what;
    int roomAbove;  // free numbers above 2 that the limit leaves
    const char* description;
  };
  // /dev/null lands on 0 and the pipe's ends on 0 and 1, and each must move
  // above 2, where the limit leaves room for none, one or two of them.
  const Case cases[] = {
      {"no room for /dev/null", 0, "open /dev/null: too many open files"},
      {"room for /dev/null only", 1, "pipe2: too many open files"},
      {"room for /dev/null and the read end", 2, "pipe2: too many open files"},
  };
  const std::string path = "/bin/true";
  const std::vector<std::string> arguments = {"true"};
  const std::vector<std::string> environment = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<int> before = openDescriptors();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int savedIn = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int savedOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(savedIn, 0);
    ASSERT_GE(savedOut, 0);
    const rlimit lowered{static_cast<rlim_t>(lowestFreeAbove(2) + c.roomAbove), saved.rlim_max};
    close(0);
    close(1);
    // Nothing may write to standard output until it is back.
    setrlimit(RLIMIT_NOFILE, &lowered);
    relay::OutputBuffer output;
    const relay::Status run = relay::runProcess(path, arguments, environment, output);
    const std::set<int> during = openDescriptors();
    setrlimit(RLIMIT_NOFILE, &saved);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);

    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().description, c.description);
    std::set<int> expected = before;
    expected.erase(0);
    expected.erase(1);
    expected.insert(savedIn);
    expected.insert(savedOut);
    EXPECT_EQ(during, expected) << "a descriptor of the failed run stayed open";
    EXPECT_EQ(openDescriptors(), before);
  }
}

}  // namespace
