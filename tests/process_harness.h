// Helpers for the process-level tests: run a program with a chosen argument
// vector and environment, capture its standard output and standard error
// separately, and give a scratch directory that is removed afterwards.
//
//   test::TempDir dir;
//   dir.writeExecutable("rtpengine-ctl", "#!/bin/sh\necho hi\n");
//   test::ProcessResult r = test::runProgram(
//       RELAY_SWEEP_BINARY, {"relay-sweep", "-d"},
//       {"PATH=" + dir.path(), "TZ=UTC"});
//   EXPECT_EQ(r.exitStatus, 0);
//   EXPECT_EQ(r.standardOutput, "");
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
  int exitStatus = -1;    // -1 when ended by a signal
  int signal = 0;         // the ending signal, or 0
  std::string standardOutput;
  std::string standardError;
};

struct RunSettings {
  std::string workingDirectory;              // empty: this process's own
  std::optional<std::string> standardInput;  // fed through a pipe; none: /dev/null
  bool emptyArgumentVector = false;          // start the program with argc == 0
};

// Runs `program` (a path, not searched on PATH) with `argv` (argument zero
// first) and exactly the environment `env`, waits for it and returns what it
// wrote. Fails the current test through GoogleTest on a harness error.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const RunSettings& settings = {});

// The environment of this test process, with the named variables replaced
// or added ("NAME=value" entries) and the ones in `remove` dropped.
std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& remove = {});

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file (mode 0644, or 0755 for writeExecutable) and returns its path.
  std::string writeFile(const std::string& name, const std::string& content) const;
  std::string writeExecutable(const std::string& name, const std::string& content) const;
  std::string readFile(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace test
