/*
 * Turns the files each run of the tool leaves in the scratch directory into ToolRun records and
 * checks them. Runs are found by number alone: each has its own numbered directory, and its ready
 * file decides whether the record counts. One reader walks the numbers from 1 to the first gap,
 * the other polls a single number until its record is there or the sweep is over. Both report a
 * missing record as a test failure instead of throwing.
 */
#include "tests/tool_runs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits each line at its first blank, so "1 pipe:[77]" becomes 1 -> "pipe:[77]" and later blanks
// stay in the value. Lines without a blank are skipped, and a repeated number keeps its last line.
std::map<int, std::string> descriptorLines(const std::string& text) {
  std::map<int, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    out[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
  }
  return out;
}

std::optional<ToolRun> readRun(const std::string& directory) {
  std::ifstream ready(directory + "/ready");
  ToolRun run;
  // Nothing else is read until ready yields both numbers. The other files have no such check: one
  // that can't be opened reads as empty text.
  if (!(ready >> run.pid >> run.parent)) return std::nullopt;
  run.directory = directory;
  const std::string raw = slurp(directory + "/argv");
  std::size_t at = 0;
  bool first = true;
  while (at < raw.size()) {
    const std::size_t end = raw.find('\0', at);
    // Each argument ends in a NUL, so "x\0a\0\0" gives "a" and an empty argument, with "x" dropped
    // as argument zero. A tail without its NUL is ignored.
    if (end == std::string::npos) break;
    if (!first) run.arguments.push_back(raw.substr(at, end - at));
    first = false;
    at = end + 1;
  }
  run.descriptors = descriptorLines(slurp(directory + "/fds"));
  run.parentStandard = descriptorLines(slurp(directory + "/parent-fds"));
  run.otherChildren = slurp(directory + "/other-children");
  run.signals = slurp(directory + "/signals");
  return run;
}

std::string runDirectory(const std::string& base, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/run-%04d", n);
  return base + name;
}

}  // namespace

RecordingTool::RecordingTool() {
  std::error_code error;
  std::filesystem::create_symlink(RECORDING_TOOL, dir_.file("rtpengine-ctl"), error);
  if (error) ADD_FAILURE() << "symlink to " << RECORDING_TOOL << ": " << error.message();
}

void RecordingTool::setListing(const std::string& listing) const { dir_.writeFile("listing", listing); }

std::vector<std::string> RecordingTool::environment(const std::vector<std::string>& extra) const {
  // The order matters: the replacement loop below looks only at indexes 0 and 1.
  std::vector<std::string> env = {"PATH=" + dir_.path(), "TZ=UTC", "FAKE_TOOL_DIR=" + dir_.path()};
  // Under qemu-user each program started is emulated afresh, with the CPU
  // that its own environment names (a package build's tests choose one).
  if (const char* cpu = std::getenv("QEMU_CPU"); cpu != nullptr) env.push_back(std::string("QEMU_CPU=") + cpu);
  for (const std::string& entry : extra) {
    const std::size_t equals = entry.find('=');
    // The name keeps its equals sign, so "TZ=EST" replaces "TZ=UTC" while "TZDIR=/x" is appended.
    // An entry without one gets an empty name and is appended too.
    const std::string_view name = std::string_view(entry).substr(0, equals == std::string::npos ? 0 : equals + 1);
    // PATH and TZ, the first two, may be replaced.
    std::string* same = nullptr;
    for (std::size_t i = 0; i < 2 && !name.empty(); ++i) {
      if (env[i].starts_with(name)) same = &env[i];
    }
    if (same != nullptr) {
      *same = entry;
    } else {
      env.push_back(entry);
    }
  }
  return env;
}

std::vector<ToolRun> RecordingTool::runs() const {
  std::vector<ToolRun> out;
  for (int n = 1;; ++n) {
    const std::string directory = runDirectory(dir_.path(), n);
    if (!std::filesystem::exists(directory)) break;
    std::optional<ToolRun> run = readRun(directory);
    if (!run) {
      ADD_FAILURE() << directory << " has no complete record: run " << n << " of the tool ended before writing it";
      // The complete records before this one are still returned.
      break;
    }
    out.push_back(std::move(*run));
  }
  return out;
}

std::optional<ToolRun> RecordingTool::waitForRun(int n, const std::function<bool()>& sweepEnded) const {
  const std::string directory = runDirectory(dir_.path(), n);
  while (true) {
    // Asked before the record is read: a run that wrote its record before
    // the sweep ended is found on the read that follows.
    const bool ended = sweepEnded();
    if (std::optional<ToolRun> run = readRun(directory)) return run;
    if (ended) break;
    // The pause only spaces the polls; it sets no limit on the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the sweep ended without run " << n << " of the tool having written its record";
  return std::nullopt;
}

void expectTidyRuns(const std::vector<ToolRun>& runs) {
  for (const ToolRun& run : runs) {
    SCOPED_TRACE("tool run in " + run.directory);
    // "?" stands in for a missing entry, so that the comparison below fails instead of at()
    // throwing.
    const std::string parentError = run.parentStandard.count(2) ? run.parentStandard.at(2) : "?";
    // The pipe's target differs between runs, so the expected value for 1 is the run's own; its
    // kind is checked separately below. A missing 1 still fails, as does any extra descriptor,
    // because whole maps are compared.
    std::map<int, std::string> expected = {
        {0, "/dev/null"}, {1, run.descriptors.count(1) ? run.descriptors.at(1) : ""}, {2, parentError}};
    EXPECT_EQ(run.descriptors, expected);
    EXPECT_EQ(run.signals, "blocked\nignored\n") << "the tool did not start with default dispositions";
    EXPECT_TRUE(expected[1].starts_with("pipe:")) << "standard output is " << expected[1];
    EXPECT_EQ(run.otherChildren, "") << "the sweep has other children while the tool runs";
  }
}

std::vector<std::vector<std::string>> argumentsOf(const std::vector<ToolRun>& runs) {
  std::vector<std::vector<std::string>> out;
  out.reserve(runs.size());
  for (const ToolRun& run : runs) out.push_back(run.arguments);
  return out;
}

}  // namespace test
