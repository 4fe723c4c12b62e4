#include "relay/path_search.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/runner_test_support.h"

namespace relay {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;
using testing::kNotFound;
using testing::kRelative;

TEST(PathSearch, CleanPathTakesTheShortestLexicalForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"rtpengine-ctl", "rtpengine-ctl"},
      {"./rtpengine-ctl", "rtpengine-ctl"},
      {"/usr//bin/./rtpengine-ctl", "/usr/bin/rtpengine-ctl"},
      {"/usr/bin//rtpengine-ctl", "/usr/bin/rtpengine-ctl"},
      {"/usr/local/../bin/x", "/usr/bin/x"},
      {"/../x", "/x"},
      {"/../../x/..", "/"},
      {"a/b/../../x", "x"},
      {"a/../../x", "../x"},
      {"../../x", "../../x"},
      {"../a/..", ".."},
      {"a/..", "."},
      {"x/", "x"},
      {"/a/b/", "/a/b"},
      {"..a/.b/c.", "..a/.b/c."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << '"' << c.in << '"';
}

// A search path built from a scratch tree:
//   cwd/rtpengine-ctl        executable, found only through relative entries
//   sub/rtpengine-ctl        executable, under a relative non-empty entry
//   good/rtpengine-ctl       executable
//   dir/rtpengine-ctl/       a directory
//   noexec/rtpengine-ctl     no execute bit at all
//   link/rtpengine-ctl  ->   ../good/rtpengine-ctl
//   dangling/rtpengine-ctl -> nowhere
//   empty/                   no tool
class PathSearchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = "#!/bin/sh\nexit 0\n";
    dir_.write("cwd/rtpengine-ctl", script, 0755);
    dir_.write("cwd/sub/rtpengine-ctl", script, 0755);
    good_ = dir_.write("good/rtpengine-ctl", script, 0755);
    dir_.mkdir("dir/rtpengine-ctl");
    dir_.write("noexec/rtpengine-ctl", script, 0644);
    dir_.mkdir("link");
    std::filesystem::create_symlink("../good/rtpengine-ctl", dir_ / "link/rtpengine-ctl");
    dir_.mkdir("dangling");
    std::filesystem::create_symlink("missing", dir_ / "dangling/rtpengine-ctl");
    dir_.mkdir("empty");
  }

  std::string at(std::string_view relative) const { return dir_ / relative; }

  TempDir dir_;
  std::string good_;
};

TEST_F(PathSearchTree, FindsTheFirstCandidateThatPasses) {
  CurrentDirectory here(at("cwd"));
  const struct {
    std::string path;
    std::string found;
  } cases[] = {
      {at("good"), good_},
      // Entries are cleaned: trailing, doubled and "." elements vanish.
      {at("good") + "/", good_},
      {at("good") + "//./", good_},
      {at("empty") + "/../good", good_},
      // Passed over: no file, a directory, no execute bit, a dangling link.
      {at("empty") + ":" + at("dir") + ":" + at("noexec") + ":" + at("dangling") + ":" + at("good"), good_},
      {"/nonexistent:" + at("good"), good_},
      // So is a relative entry that yields nothing.
      {"nothing-here:" + at("good"), good_},
      // An empty entry at the end is never reached once a tool is found.
      {at("good") + ":", good_},
      // A link is taken as the path it was found under, not its target.
      {at("link"), at("link/rtpengine-ctl")},
  };
  for (const auto& c : cases) {
    Result<std::string> found = findExecutable("rtpengine-ctl", c.path);
    ASSERT_TRUE(found) << c.path << ": " << found.error().description;
    EXPECT_EQ(found.value(), c.found) << c.path;
  }
}

TEST_F(PathSearchTree, RefusesRelativeFindsAndReportsNotFound) {
  // The current directory holds an executable rtpengine-ctl throughout.
  CurrentDirectory here(at("cwd"));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", kNotFound},
      {at("empty"), kNotFound},
      {at("empty") + ":" + at("noexec") + ":" + at("dir"), kNotFound},
      // An empty or relative entry that yields the tool ends the search with
      // a refusal, even though a later entry would give an absolute path.
      {":" + at("good"), kRelative},
      {at("empty") + "::" + at("good"), kRelative},
      {".:" + at("good"), kRelative},
      {"sub:" + at("good"), kRelative},
      {at("empty") + ":", kRelative},
  };
  for (const auto& c : cases) {
    Result<std::string> found = findExecutable("rtpengine-ctl", c.path);
    ASSERT_FALSE(found) << c.path << " found " << found.value();
    EXPECT_EQ(found.error().description, c.error) << c.path;
  }
}

}  // namespace
}  // namespace relay
