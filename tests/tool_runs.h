// The recording tool (tests/recording_tool.cpp) as the tests see it: a
// scratch directory whose rtpengine-ctl is that tool, the environment that
// makes the sweep find it, and the records of every run read back.
//
//   test::RecordingTool tool;
//   tool.setListing("callid: a | created: 5\n");
//   test::ProcessResult r = test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep"},
//                                            tool.environment({"FAKE_LIST_MODE=slow"}));
//   std::vector<test::ToolRun> runs = tool.runs();   // runs[0]: the listing
//   test::expectTidyRuns(runs);                      // only 0, 1, 2; no zombie
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/process_harness.h"

namespace test {

// The arguments of the sweep's one listing run.
inline const std::vector<std::string> kList = {"list sessions all"};

struct ToolRun {
  std::vector<std::string> arguments;     // argument zero left out
  std::map<int, std::string> descriptors; // the tool's own: number -> link target
  std::map<int, std::string> parentStandard;  // the sweep's 0, 1, 2: target or "closed"
  std::string otherChildren;              // "PID STATE" lines; empty when tidy
  std::string signals;                    // "blocked N ...\nignored N ...\n"
  pid_t pid = -1;
  pid_t parent = -1;
  std::string directory;
};

class RecordingTool {
 public:
  RecordingTool();

  const std::string& directory() const { return dir_.path(); }
  void setListing(const std::string& listing) const;

  // PATH holding only the tool, TZ=UTC, FAKE_TOOL_DIR, then `extra`; an
  // entry of `extra` that names PATH or TZ takes that default's place.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

  // Every record, in the order the runs started. Records are final once the
  // sweep has ended, because it reaps every run of the tool before it ends,
  // or while it is held still after waitForRun: a run without a complete
  // record then ended before writing it, which fails the test at once.
  std::vector<ToolRun> runs() const;

  // Waits until run number `n`, counted from 1, has written its record, and
  // returns it; or until `sweepEnded` says that the sweep is over, after
  // which no run starts, and fails the test if the record is still missing.
  // No clock decides, however busy the machine.
  std::optional<ToolRun> waitForRun(int n, const std::function<bool()>& sweepEnded) const;

 private:
  TempDir dir_;
};

// Checks the promises every run of the tool must find kept: it holds
// exactly 0, 1 and 2, with /dev/null as 0, a pipe as 1 and the sweep's own
// standard error as 2, no signal blocked or ignored, and the sweep has no
// other child at that moment.
void expectTidyRuns(const std::vector<ToolRun>& runs);

// The arguments of each run, argument zero left out.
std::vector<std::vector<std::string>> argumentsOf(const std::vector<ToolRun>& runs);

}  // namespace test
