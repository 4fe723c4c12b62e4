// A run of the binary with its clock held by tests/held_clock.c, and the
// check that the clock was held:
//
//   test::RecordingTool tool;
//   test::ProcessResult r = test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep"},
//       tool.environment(test::heldClockEnvironment(RELAY_SWEEP_HELD_CLOCK, 1'765'879'200)));
//   EXPECT_TRUE(test::loggedAt(r.standardError, "2025/12/16 10:00:00"));  // TZ=UTC
//
// The loader only warns when the preload cannot be loaded, and the program
// then runs on the real clock; the log's time prefix is what shows that the
// held one took.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// The entries that preload `library` into a run, without the clock's
// setting. A sanitized binary wants its runtime first among the loaded
// libraries; the preload is loaded ahead of it, which it is told to accept.
inline std::vector<std::string> heldClockPreload(const std::string& library) {
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// The entries that hold a run's clock at `seconds` with the preload `library`.
inline std::vector<std::string> heldClockEnvironment(const std::string& library, std::int64_t seconds) {
  std::vector<std::string> entries = heldClockPreload(library);
  entries.push_back("RELAY_SWEEP_HELD_CLOCK=" + std::to_string(seconds));
  return entries;
}

// Whether standard error holds log lines and nothing else, each opening
// with `instant` ("YYYY/MM/DD HH:MM:SS", as the run's TZ shows the held
// second) and a blank; the failure names the first line that does not.
inline ::testing::AssertionResult loggedAt(std::string_view standardError, std::string_view instant) {
  if (standardError.empty()) return ::testing::AssertionFailure() << "nothing was logged";
  std::size_t at = 0;
  while (at < standardError.size()) {
    std::size_t end = standardError.find('\n', at);
    if (end == std::string_view::npos) end = standardError.size();
    const std::string_view line = standardError.substr(at, end - at);
    if (!line.starts_with(instant) || line.substr(instant.size()).substr(0, 1) != " ") {
      return ::testing::AssertionFailure() << "a line of standard error is not logged at " << instant << ": "
                                           << ::testing::PrintToString(std::string(line));
    }
    at = end + 1;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test
