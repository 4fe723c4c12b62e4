// The alerting rules that the package ships (packaging/relay-sweep.rules.yml)
// through Prometheus' own rule tester, `promtool test rules`. The histories
// it replays are made of metrics files that the relay-sweep binary writes
// here, against the recording tool as rtpengine-ctl: a healthy run, a failed
// run, a run whose relay answered "not found", a run over many stale
// sessions, and a run stopped by SIGTERM. Each history is a relay host scraped every minute, its sweep run
// at the start of some hours; the figures stay what the last run wrote until
// the next run replaces them. Only the run's end time is set to the
// history's clock. So a series renamed or relabelled in the program leaves a
// rule without its series, and the alert that should fire does not.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/metrics_series.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

// What a relay host's textfile directory holds in one hour of a history.
enum class Hour {
  Healthy,    // a run at the start of the hour went through
  Failed,     // a run at the start of the hour failed
  NotFound,   // a run at the start of the hour, whose relay said "not found" for a stale call
  ManyStale,  // a run at the start of the hour found 150 stale sessions
  Stopped,    // a run at the start of the hour was stopped by SIGTERM, as its bound stops it
  NoRun,      // no run: the last run's figures stay, if any
  Removed,    // the figures were deleted at the start of the hour
};

const char* const kInstance = "relay1:9100";
const char* const kTimestamp = "relay_sweep_last_run_timestamp_seconds";

using relay::testing::listingLine;

// The metrics file of each kind of run, as relay-sweep writes it.
std::map<Hour, test::Series> filesOfEachRun() {
  struct Run {
    Hour kind;
    std::string listing;
    std::vector<std::string> environment;
    int exitStatus;
  };
  const std::string fresh = listingLine("fresh-1", 4'000'000'000) + listingLine("fresh-2", 4'000'000'000);
  std::string manyStale = fresh;
  for (int i = 0; i < 150; ++i) manyStale += listingLine("old-" + std::to_string(i), 1000);
  const Run runs[] = {
      {Hour::Healthy, fresh + listingLine("old-1", 1000), {}, 0},
      {Hour::Failed, fresh, {"FAKE_LIST_STATUS=1"}, 1},
      {Hour::NotFound, fresh + listingLine("gone", 1000), {"FAKE_ANSWER_AT=1", "FAKE_ANSWER=not-found"}, 0},
      {Hour::ManyStale, manyStale, {}, 0},
  };
  std::map<Hour, test::Series> files;
  for (const Run& run : runs) {
    test::RecordingTool tool;
    tool.setListing(run.listing);
    const test::TempDir metrics;
    const test::ProcessResult r = test::runProgram(
        RELAY_SWEEP_BINARY, {"relay-sweep", "-metrics-file", metrics / "relay-sweep.prom"}, tool.environment(run.environment));
    EXPECT_EQ(r.exitStatus, run.exitStatus) << r.standardError;
    files[run.kind] = test::seriesOf(metrics.readFile("relay-sweep.prom"));
    EXPECT_FALSE(files[run.kind].empty()) << "no metrics file: " << r.standardError;
  }

  // Stopped while its first termination is in flight.
  test::RecordingTool tool;
  tool.setListing(fresh + listingLine("old-1", 1000) + listingLine("old-2", 1000));
  const test::TempDir metrics;
  test::ProcessResult stopped;
  std::atomic<bool> ended = false;
  std::thread sweep([&] {
    stopped = test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep", "-metrics-file", metrics / "relay-sweep.prom"},
                               tool.environment({"FAKE_TERMINATE_MODE=slow"}));
    ended = true;
  });
  if (const std::optional<test::ToolRun> termination = tool.waitForRun(2, [&] { return ended.load(); })) {
    EXPECT_EQ(kill(termination->parent, SIGTERM), 0);
  }
  sweep.join();
  EXPECT_EQ(stopped.exitStatus, 1) << stopped.standardError;
  files[Hour::Stopped] = test::seriesOf(metrics.readFile("relay-sweep.prom"));
  EXPECT_FALSE(files[Hour::Stopped].empty()) << "no metrics file: " << stopped.standardError;
  return files;
}

// `series` as the exporter's scrape labels it.
std::string scraped(const std::string& series) {
  const std::string labels = std::string("instance=\"") + kInstance + "\",job=\"node\"";
  const std::size_t brace = series.find('{');
  if (brace == std::string::npos) return series + "{" + labels + "}";
  return series.substr(0, series.size() - 1) + "," + labels + "}";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Alert {
  std::map<std::string, std::string> labels;  // beside alertname and severity
  std::string summary;
};

struct Check {
  std::string alert;
  int minute;
  std::vector<Alert> firing;  // empty: the alert does not fire then
};

struct History {
  std::string name;
  std::vector<Hour> hours;
  std::vector<Check> checks;
};

// One token a minute for `series`: its value in the file that the host
// holds then, "stale" at the first scrape after the file went, "_" where
// no file holds the series.
std::vector<std::string> samples(const History& history, const std::string& series,
                                 const std::map<Hour, test::Series>& files) {
  std::vector<std::string> out;
  const test::Series* held = nullptr;
  int ranAt = 0;
  for (std::size_t hour = 0; hour < history.hours.size(); ++hour) {
    const Hour h = history.hours[hour];
    bool justRemoved = false;
    if (h == Hour::Removed) {
      justRemoved = held != nullptr;
      held = nullptr;
    } else if (h != Hour::NoRun) {
      held = &files.at(h);
      ranAt = static_cast<int>(hour) * 3600;
    }
    for (int minute = 0; minute < 60; ++minute) {
      if (held != nullptr && held->count(series) != 0) {
        out.push_back(series == kTimestamp ? std::to_string(ranAt) : held->at(series));
      } else {
        out.push_back(justRemoved && minute == 0 ? "stale" : "_");
      }
    }
  }
  return out;
}

// promtool's series notation: runs of one value as "V+0xN" (N + 1
// samples) or "_xN" (N missing ones).
std::string notation(const std::vector<std::string>& tokens) {
  std::string out;
  for (std::size_t at = 0; at < tokens.size();) {
    std::size_t end = at;
    while (end < tokens.size() && tokens[end] == tokens[at]) ++end;
    const std::size_t count = end - at;
    if (!out.empty()) out += ' ';
    if (tokens[at] == "stale") {
      out += "stale";
      end = at + 1;
    } else if (tokens[at] == "_") {
      out += "_x" + std::to_string(count);
    } else {
      out += tokens[at] + "+0x" + std::to_string(count - 1);
    }
    at = end;
  }
  return out;
}

std::string testFile(const std::vector<History>& histories, const std::map<Hour, test::Series>& files) {
  std::set<std::string> names;  // every series that any run writes
  for (const auto& [kind, series] : files) {
    for (const auto& [name, value] : series) names.insert(name);
  }

  std::string yaml = "rule_files:\n  - " + quoted(RULES_FILE) + "\nevaluation_interval: 1m\ntests:\n";
  for (const History& history : histories) {
    yaml += "  - name: " + quoted(history.name) + "\n    interval: 1m\n    input_series:\n";
    for (const std::string& name : names) {
      const std::vector<std::string> tokens = samples(history, name, files);
      if (std::all_of(tokens.begin(), tokens.end(), [](const std::string& t) { return t == "_"; })) continue;
      yaml += "      - series: " + quoted(scraped(name)) + "\n        values: " + quoted(notation(tokens)) + "\n";
    }
    yaml += "    alert_rule_test:\n";
    for (const Check& check : history.checks) {
      yaml += "      - eval_time: " + std::to_string(check.minute) + "m\n        alertname: " + check.alert +
              "\n        exp_alerts:" + (check.firing.empty() ? " []\n" : "\n");
      for (const Alert& alert : check.firing) {
        yaml += "          - exp_labels:\n              severity: warning\n";
        for (const auto& [label, value] : alert.labels) yaml += "              " + label + ": " + quoted(value) + "\n";
        yaml += "            exp_annotations:\n              summary: " + quoted(alert.summary) + "\n";
      }
    }
  }
  return yaml;
}

constexpr int kHour = 60;
const char* const kRules[] = {"RelaySweepFailed", "RelaySweepNotRunning", "RelaySweepManyStaleSessions",
                              "RelaySweepStaleSessionsNotFound"};

// The labels an alert on one host's series carries.
std::map<std::string, std::string> host(std::map<std::string, std::string> more = {}) {
  more["instance"] = kInstance;
  more["job"] = "node";
  return more;
}

std::vector<History> histories() {
  using H = Hour;
  const std::string instance = kInstance;
  const Alert failed{host(), "The last relay-sweep run on " + instance + " failed; see journalctl -u relay-sweep"};
  const Alert notRunning{host(), "relay-sweep on " + instance + " has not run for two hours"};
  const Alert noFigures{{}, "no relay host reports a relay-sweep run"};
  const Alert manyStale{host({{"state", "stale"}}), "relay-sweep on " + instance + " found 150 stale sessions"};
  const Alert notFound{host({{"outcome", "not_found"}}),
                       "relay-sweep on " + instance +
                           ": the relay keeps answering \"not found\" for 1 stale sessions; see journalctl -u relay-sweep"};

  std::vector<History> all;

  History healthy{"healthy runs every hour", std::vector<Hour>(10, H::Healthy), {}};
  for (const char* rule : kRules) {
    for (int minute = 0; minute < 10 * kHour; minute += 30) healthy.checks.push_back({rule, minute, {}});
  }
  all.push_back(healthy);

  all.push_back({"two runs fail, then one goes through",
                 {H::Healthy, H::Healthy, H::Failed, H::Failed, H::Healthy, H::Healthy},
                 {{"RelaySweepFailed", 2 * kHour - 1, {}},
                  {"RelaySweepFailed", 2 * kHour, {failed}},
                  {"RelaySweepFailed", 4 * kHour - 1, {failed}},
                  {"RelaySweepFailed", 4 * kHour, {}},
                  {"RelaySweepNotRunning", 4 * kHour - 1, {}}}});

  // A run stopped by its bound writes its figures, which say it failed: the
  // stop is told within the hour, not by the figures' age two hours on.
  all.push_back({"every run from 1h on is stopped by its bound",
                 {H::Healthy, H::Stopped, H::Stopped, H::Stopped},
                 {{"RelaySweepFailed", kHour - 1, {}},
                  {"RelaySweepFailed", kHour, {failed}},
                  {"RelaySweepFailed", 4 * kHour - 1, {failed}},
                  {"RelaySweepNotRunning", 4 * kHour - 1, {}}}});

  all.push_back({"the timer stops after the run at 2h",
                 {H::Healthy, H::Healthy, H::Healthy, H::NoRun, H::NoRun, H::NoRun, H::NoRun},
                 {{"RelaySweepNotRunning", 3 * kHour, {}},
                  {"RelaySweepNotRunning", 4 * kHour, {}},
                  {"RelaySweepNotRunning", 4 * kHour + 1, {notRunning}},
                  {"RelaySweepNotRunning", 7 * kHour - 1, {notRunning}}}});

  all.push_back({"the figures are deleted at 2h",
                 {H::Healthy, H::Healthy, H::Removed, H::NoRun},
                 {{"RelaySweepNotRunning", 2 * kHour - 1, {}},
                  {"RelaySweepNotRunning", 2 * kHour, {noFigures}},
                  {"RelaySweepNotRunning", 4 * kHour - 1, {noFigures}}}});

  all.push_back({"no figures ever",
                 {H::NoRun, H::NoRun},
                 {{"RelaySweepNotRunning", 0, {noFigures}}, {"RelaySweepNotRunning", 2 * kHour - 1, {noFigures}}}});

  all.push_back({"many stale sessions in every run",
                 std::vector<Hour>(6, H::ManyStale),
                 {{"RelaySweepManyStaleSessions", 3 * kHour - 1, {}},
                  {"RelaySweepManyStaleSessions", 3 * kHour, {manyStale}},
                  {"RelaySweepManyStaleSessions", 6 * kHour - 1, {manyStale}}}});

  all.push_back({"the same call not found run after run",
                 std::vector<Hour>(6, H::NotFound),
                 {{"RelaySweepStaleSessionsNotFound", 3 * kHour - 1, {}},
                  {"RelaySweepStaleSessionsNotFound", 3 * kHour, {notFound}},
                  {"RelaySweepStaleSessionsNotFound", 6 * kHour - 1, {notFound}},
                  {"RelaySweepFailed", 6 * kHour - 1, {}}}});

  History once{"one run says not found once",
               {H::Healthy, H::NotFound, H::Healthy, H::Healthy, H::Healthy, H::Healthy, H::Healthy},
               {}};
  for (const int minute : {kHour, 2 * kHour - 1, 3 * kHour, 4 * kHour, 7 * kHour - 1}) {
    once.checks.push_back({"RelaySweepStaleSessionsNotFound", minute, {}});
  }
  all.push_back(once);
  return all;
}

TEST(AlertRules, PromtoolAcceptsTheFile) {
  ASSERT_STRNE(PROMTOOL, "") << "promtool not found: install the package prometheus (scripts/lib/deps.sh)";
  const test::ProcessResult r = test::runProgram(PROMTOOL, {"promtool", "check", "rules", RULES_FILE}, {});
  EXPECT_EQ(r.exitStatus, 0) << r.standardOutput << r.standardError;
  EXPECT_NE(r.standardOutput.find("SUCCESS: 4 rules found"), std::string::npos) << r.standardOutput;
}

TEST(AlertRules, EachAlertFiresWhenItShouldAndNotBefore) {
  ASSERT_STRNE(PROMTOOL, "") << "promtool not found: install the package prometheus (scripts/lib/deps.sh)";
  const std::map<Hour, test::Series> files = filesOfEachRun();
  ASSERT_FALSE(HasFailure());
  test::TempDir dir;
  const std::string yaml = testFile(histories(), files);
  const std::string path = dir.writeFile("relay-sweep.rules.test.yml", yaml);
  const test::ProcessResult r = test::runProgram(PROMTOOL, {"promtool", "test", "rules", path}, {});
  EXPECT_EQ(r.exitStatus, 0) << r.standardOutput << r.standardError << "\nthe tests:\n" << yaml;
  EXPECT_NE(r.standardOutput.find("SUCCESS"), std::string::npos) << r.standardOutput;
}

}  // namespace
