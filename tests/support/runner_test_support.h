// Scratch files for the runner's tests: a private temporary directory, small
// executable fakes written into it, and a working directory that is put
// back afterwards.
//
//   TempDir dir;
//   std::string tool = dir.write("bin/rtpengine-ctl", "#!/bin/sh\nexit 2\n", 0755);
//   CurrentDirectory here(dir.path());     // chdir, restored at scope end
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/process_harness.h"

namespace relay::testing {

// What the runner says when the lookup finds no tool, or only one relative
// to the working directory.
inline const std::string kNotFound = "exec: \"rtpengine-ctl\": executable file not found in $PATH";
inline const std::string kRelative =
    "exec: \"rtpengine-ctl\": cannot run executable found relative to current directory";

// The process tests' scratch directory: write(relative, content, mode),
// mkdir(relative) and dir / "relative" are what these tests use.
using TempDir = ::test::TempDir;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(saved_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace relay::testing
