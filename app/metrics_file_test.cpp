/*
 * Runs MetricsFile against a real file system and checks what a scrape or a killed run would find
 * on disk. The fixture gives each of its tests an empty directory and a narrow umask; the tests
 * create a file through `created`, commit or drop it, then compare the exact set of names, the
 * bytes and the mode. A file has no name until its commit, so the listing is checked on both sides
 * of that call. Failures are checked by their full message, and the last test builds such messages
 * without touching a file.
 */
#include "app/metrics_file.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;

// A fresh directory for each test, removed with all it holds; the umask is
// the service's own, UMask=0077, for the life of the test.
class MetricsFileTest : public ::testing::Test {
 protected:
  MetricsFileTest() {
    // mkdtemp replaces the X's in place, so the string must be writable and `dir_` is taken from
    // it only after the call.
    std::string pattern = (fs::temp_directory_path() / "metrics-file-test.XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Under this mask a plain open with mode 0644 would give 0600 (0644 & ~077), so the tests that
    // expect 0644 show that the mode does not depend on the umask.
    savedUmask_ = ::umask(077);
  }
  ~MetricsFileTest() override {
    ::umask(savedUmask_);
    std::error_code ignored;
    // Removing entries needs write and search permission on the directory, so these are put back
    // first. The error_code forms keep the destructor from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string pathOf(const std::string& name) const { return (dir_ / name).string(); }

  // The names in the directory.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static MetricsFile created(const std::string& path) {
    FileResult<MetricsFile> file = MetricsFile::create(path);
    EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error().description);
    return std::move(file).value();
  }

  fs::path dir_;

 private:
  mode_t savedUmask_ = 0;
};

// The descriptor this process holds open on `path`, or -1.
int descriptorOn(const std::string& path) {
  // Each entry here is a link named after an open descriptor and pointing at what it has open.
  // This asks the kernel, so it also finds a descriptor the object has forgotten but not closed.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == path) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST_F(MetricsFileTest, TheFileHasNoNameBeforeItsCommitAndIsCloseOnExecAndReadableByOthers) {
  MetricsFile file = created(pathOf("relay-sweep.prom"));
  // Nothing in the directory for a killed run to leave behind.
  EXPECT_EQ(entries(), std::set<std::string>{});
  ASSERT_GE(file.descriptor(), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(file.descriptor(), &st), 0);
  // No links while the descriptor is open: the kernel frees the file at the last close, even if
  // the process is killed.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(::fcntl(file.descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(MetricsFileTest, CommitPutsTheWholeTextAtThePathWithMode0644AndNothingElse) {
  const std::string path = pathOf("relay-sweep.prom");
  // Larger than a pipe or a page, so a write loop that stops after the first
  // part would show.
  std::string text;
  // The number in each line makes a part that is lost, repeated or out of order change the text,
  // not just its length.
  for (int i = 0; text.size() < 300000; ++i) text += "relay_sweep_line " + std::to_string(i) + "\n";
  MetricsFile file = created(path);
  ASSERT_TRUE(file.commit(text).ok());

  EXPECT_EQ(contentOf(path), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(entries(), std::set<std::string>{"relay-sweep.prom"});
  EXPECT_EQ(file.descriptor(), -1);
  EXPECT_EQ(descriptorOn(path), -1);

  // Once only.
  FileStatus again = file.commit("x\n");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().description, "Error: cannot write the metrics file " + path + ": bad file descriptor");
  EXPECT_EQ(contentOf(path), text);
}

TEST_F(MetricsFileTest, ReplacingGivesANewInodeAndAReaderOfTheOldFileReadsItWhole) {
  const std::string path = pathOf("m.prom");
  const std::string oldText(100000, 'o');
  ASSERT_TRUE(created(path).commit(oldText).ok());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // Opened before the replacement, this descriptor keeps the old inode alive. Its number therefore
  // cannot be reused for the new file, which makes the inode comparison below reliable.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char first[10];
  // Ten bytes are read before the replacement and the other 99990 after it, so the joined text
  // spans the change.
  ASSERT_EQ(::read(reader, first, sizeof first), 10);

  ASSERT_TRUE(created(path).commit("new\n").ok());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(contentOf(path), "new\n");

  std::string rest;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(std::string(first, sizeof first) + rest, oldText);
  EXPECT_EQ(entries(), std::set<std::string>{"m.prom"});
}

TEST_F(MetricsFileTest, DroppedOrMovedUncommittedFilesLeaveNothing) {
  const std::string path = pathOf("m.prom");
  { MetricsFile file = created(path); }
  EXPECT_EQ(entries(), std::set<std::string>{});

  // A move hands the one file on; an owner given another file drops its own.
  MetricsFile first = created(path);
  MetricsFile moved(std::move(first));
  MetricsFile second = created(path);
  // `moved` still holds the first file here and must let go of it; the commit below then writes
  // through the second.
  moved = std::move(second);
  EXPECT_EQ(entries(), std::set<std::string>{});
  ASSERT_TRUE(moved.commit("x 1\n").ok());
  EXPECT_EQ(entries(), std::set<std::string>{"m.prom"});
  EXPECT_EQ(contentOf(path), "x 1\n");
}

TEST_F(MetricsFileTest, FailedCommitLeavesNothingAndSaysWhy) {
  // A directory has taken the path by the end of the run: it cannot be
  // replaced.
  const std::string path = pathOf("m.prom");
  MetricsFile file = created(path);
  // Made only after `created`, so that creation succeeds and the commit is the step that fails.
  ASSERT_TRUE(fs::create_directory(path));
  ASSERT_TRUE(std::ofstream(path + "/inside").good());
  FileStatus written = file.commit("x 1\n");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().description, "Error: cannot write the metrics file " + path + ": is a directory");
  // The one name is the directory itself; a temporary name left by the failed commit would show
  // beside it.
  EXPECT_EQ(entries(), std::set<std::string>{"m.prom"});
  EXPECT_EQ(file.descriptor(), -1);
}

TEST_F(MetricsFileTest, CreationFailsWithTheReasonAndLeavesNothing) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  // Search stays allowed and write does not, so the owner can look names up here but not add one.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(std::ofstream(pathOf("plain")).good());
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {pathOf("missing/m.prom"), "Error: cannot write the metrics file " + pathOf("missing/m.prom") +
                                     ": no such file or directory"},
      {(locked / "m.prom").string(),
       "Error: cannot write the metrics file " + (locked / "m.prom").string() + ": permission denied"},
      {pathOf("plain/m.prom"),
       "Error: cannot write the metrics file " + pathOf("plain/m.prom") + ": not a directory"},
      // A path that would break the log line is shown escaped.
      {pathOf("no\nsuch/m.prom"), "Error: cannot write the metrics file " + dir_.string() +
                                      "/no\\x0asuch/m.prom: no such file or directory"},
  };

  // Root passes every permission check: the checks of the file system are
  // made for another user, as the service's would be without privileges.
  const bool root = ::geteuid() == 0;
  // mkdtemp made the directory for its owner alone. Without this the other user could not even
  // enter it, and every case would end in "permission denied".
  if (root) fs::permissions(dir_, fs::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Only the identity used for file access changes; the effective user stays root, which is what
    // allows the switch back.
    if (root) ::setfsuid(65534);
    FileResult<MetricsFile> file = MetricsFile::create(c.path);
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the other identity for whatever runs next.
    if (root) ::setfsuid(0);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().description, c.message);
  }
  EXPECT_EQ(fs::is_empty(locked), true);
  EXPECT_EQ(entries(), (std::set<std::string>{"locked", "plain"}));
}

TEST(MetricsFileErrorTest, MessageNamesThePathAndTheReason) {
  EXPECT_EQ(metricsFileError("/var/lib/prometheus/node-exporter/relay-sweep.prom", EACCES),
            "Error: cannot write the metrics file /var/lib/prometheus/node-exporter/relay-sweep.prom: "
            "permission denied");
  EXPECT_EQ(metricsFileError("x.prom", ENOSPC), "Error: cannot write the metrics file x.prom: no space left on device");
}

}  // namespace
}  // namespace app
