// Helpers for the process-level tests: run a program with a chosen argument
// vector and environment, capture its standard output and standard error
// separately, cut standard error into log messages, and give a scratch
// directory that is removed afterwards.
//
//   test::TempDir dir;
//   dir.writeExecutable("rtpengine-ctl", "#!/bin/sh\necho hi\n");
//   test::ProcessResult r = test::runProgram(
//       RELAY_SWEEP_BINARY, {"relay-sweep", "-d"},
//       {"PATH=" + dir.path(), "TZ=UTC"});
//   EXPECT_EQ(r.exitStatus, 0);
//   EXPECT_EQ(r.standardOutput, "");
//   EXPECT_EQ(test::logMessages(r.standardError).front(), "Timeout set to 2 hours.");
//
// ProcessResult and ErrorLine copy; TempDir does not.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// waitpid for `pid`, retried when a signal interrupts it: the child's wait
// status, or -1 with errno set.
int waitStatus(pid_t pid);

// How startWithStandardError starts its child, beyond what it always does.
struct StartSettings {
  std::vector<int> blocked;  // signals the child starts with blocked; every other one unblocked
  bool ownGroup = false;     // a process group of its own, which a signal to this test's group misses
};

// Starts `program` (a path) with `argv` and exactly the environment `env`,
// /dev/null as standard input and output, `stderrFd` as standard error, no
// other descriptor (whatever this test process inherited) and every signal
// at its default action, and returns its process id without waiting; -1,
// with a GoogleTest failure, when it cannot be started. The caller collects
// it (waitStatus).
pid_t startWithStandardError(const std::string& program, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, int stderrFd, const StartSettings& settings = {});

// The environment of this test process, with the named variables replaced
// or added ("NAME=value" entries) and the ones in `remove` dropped.
std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& remove = {});

// One line of standard error: a log line's message with its
// "YYYY/MM/DD HH:MM:SS " prefix removed (logged), or a line that something
// else wrote, such as the control tool, kept whole.
struct ErrorLine {
  bool logged = false;
  std::string text;
  bool operator==(const ErrorLine&) const = default;
};
void PrintTo(const ErrorLine& line, std::ostream* out);

// Standard error cut at its line feeds (the last line may lack one), each
// line judged by its prefix: four, two and two digits with '/' between, a
// blank, then two, two and two digits with ':' between, and a blank.
std::vector<ErrorLine> cutStandardError(const std::string& standardError);

// The texts of cutStandardError's lines, logged or not, in order.
std::vector<std::string> logMessages(const std::string& standardError);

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
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes a file with `mode`, making its missing parent directories, and
  // returns its path; `name` is relative to the directory.
  std::string write(const std::string& name, const std::string& content, mode_t mode) const;
  // write with mode 0644. writeExecutable gives 0755 and puts the file in
  // place by a rename, so that a file that another test is executing is
  // never open for writing ("text file busy").
  std::string writeFile(const std::string& name, const std::string& content) const;
  std::string writeExecutable(const std::string& name, const std::string& content) const;
  // Makes the directory and its missing parents; returns its path.
  std::string mkdir(const std::string& name) const;
  std::string readFile(const std::string& name) const;
  // The names of the entries directly in the directory.
  std::set<std::string> names() const;

 private:
  std::string path_;
};

}  // namespace test
