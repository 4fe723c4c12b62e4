// The relay-sweep binary end to end, against the recording tool as
// rtpengine-ctl on PATH: it serves a listing from a file, can fail the
// listing run or the Nth termination, and records every argument vector it
// is started with.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/session_line_builder.h"
#include "tests/held_clock_run.h"
#include "tests/process_harness.h"
#include "tests/tool_runs.h"

namespace {

// A session line as the relay's 10.x releases print it, without a line feed.
std::string sessionLine(const std::string& callId, std::int64_t created) {
  // The call id and the creation number keep the builder's widths of 60 and 12, blanks on the
  // left, while the log lines expected below show ids without that padding. The line feed is left
  // to the caller, which is what lets one test cut a line in the middle and others place forged
  // text between lines.
  return relay::testing::sessionLine(relay::testing::ListingForm::Relay10, callId, created);
}

// One scenario of the sweep. Fill the listing and extraEnv first, then call run(), then read
// calls(), which reflects what the tool recorded by that time. Tests that try several variants
// build a new Sweep for each one, so the recorded runs of one variant do not mix with those of the
// next.
struct Sweep {
  test::RecordingTool tool;
  // FAKE_* settings of the tool, and anything else the run needs.
  std::vector<std::string> extraEnv;

  // The shell's tools stay on PATH behind the fake one, so that a call id
  // that reached a shell could run them.
  test::ProcessResult run(const std::vector<std::string>& args = {}, const std::string& zone = "UTC") {
    // Argument zero is written here by hand because runProgram takes the program's path and its
    // argument vector separately; args holds just the options, such as "-d".
    std::vector<std::string> argv = {"relay-sweep"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The fake's directory has to come first on PATH, or an rtpengine-ctl installed on the machine
    // could be found before it. TZ is set so that the creation texts expected below do not depend
    // on the machine's own zone.
    std::vector<std::string> env = {"PATH=" + tool.directory() + ":/usr/bin:/bin", "TZ=" + zone};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return test::runProgram(RELAY_SWEEP_BINARY, argv, tool.environment(env));
  }

  // The argument vectors the tool was started with, argument zero left out.
  std::vector<std::vector<std::string>> calls() const { return test::argumentsOf(tool.runs()); }
};

using test::logMessages;
using Lines = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

using test::kList;

// This run uses the machine's real clock, so the creation times lie far on either side of it:
// 4'000'000'000 is in 2096 and therefore fresh, 1'000'000'000 is in 2001 and therefore stale. The
// expected messages carry no date prefix for the same reason.
TEST(SweepBinary, FreshAndStaleSessionsEachGetTheirLines) {
  Sweep sweep;
  // The line of no interest sits between two sessions to show that it neither stops the walk nor
  // enters the count: four lines, 3 sessions in the summary.
  sweep.tool.setListing(sessionLine("fresh-1", 4'000'000'000) + "\n" + sessionLine("old-1", 1'000'000'000) +
                        "\n" + "a line of no interest\n" + sessionLine("old-2", 1'000'000'001) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardOutput, "");
  EXPECT_EQ(logMessages(r.standardError), (Lines{
                                              "Timeout set to 2 hours.",
                                              "CallID fresh-1 fresh. Created at 2096-10-02 07:06:40",
                                              "CallID old-1 created at 2001-09-09 01:46:40",
                                              "CallID: old-1 terminated.",
                                              "CallID old-2 created at 2001-09-09 01:46:41",
                                              "CallID: old-2 terminated.",
                                              "Sweep done: 3 sessions, 1 fresh, 2 stale, 2 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable.",
                                          }));
  // The listing is fetched once and the terminations follow in listing order. The fresh session
  // never appears in an argument vector.
  EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "old-1"}, {"terminate", "old-2"}}));
}

// The offset must be the one in force at each session's creation, not at the time of the run. Both
// instants are 10:00:00 UTC: the July one shows as 12:00:00 (two hours ahead), the January one as
// 11:00:00 (one hour ahead), so a single offset for the whole run would get one of them wrong.
TEST(SweepBinary, CreationTextFollowsTheZonesDaylightSavingTime) {
  Sweep sweep;
  // The clock is not held here, so the winter session counts as stale only when the machine's
  // clock is past 12:00:00 UTC on 2026-01-01, two hours after its creation.
  sweep.tool.setListing(sessionLine("summer", 1'751'364'000) + "\n" + sessionLine("winter", 1'767'261'600) + "\n");
  test::ProcessResult r = sweep.run({}, "Europe/Berlin");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(logMessages(r.standardError), (Lines{
                                              "Timeout set to 2 hours.",
                                              "CallID summer created at 2025-07-01 12:00:00",
                                              "CallID: summer terminated.",
                                              "CallID winter created at 2026-01-01 11:00:00",
                                              "CallID: winter terminated.",
                                              "Sweep done: 2 sessions, 0 fresh, 2 stale, 2 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable.",
                                          }));
}

TEST(SweepBinary, AFailedTerminationIsFatalAndNothingAfterItIsLookedAt) {
  Sweep sweep;
  // The position counts terminations, not runs of the tool: the third termination is s3, although
  // it is the fourth run after the listing. Status 3 must turn up in the log as "exit status 3",
  // while the sweep itself exits with 1.
  sweep.extraEnv = {"FAKE_TERMINATE_FAIL_AT=3", "FAKE_TERMINATE_FAIL_STATUS=3"};
  // s4 is stale and "late" is fresh, so a walk that went on after the failure would show itself in
  // one of two ways: another terminate call or a "fresh" line.
  sweep.tool.setListing(sessionLine("s1", 10) + "\n" + sessionLine("s2", 20) + "\n" + sessionLine("s3", 30) +
                        "\n" + sessionLine("s4", 40) + "\n" + sessionLine("late", 4'000'000'000) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardOutput, "");
  // A fatal end has no "Sweep done" line; the exit status is the last message.
  EXPECT_EQ(logMessages(r.standardError), (Lines{
                                              "Timeout set to 2 hours.",
                                              "CallID s1 created at 1970-01-01 00:00:10",
                                              "CallID: s1 terminated.",
                                              "CallID s2 created at 1970-01-01 00:00:20",
                                              "CallID: s2 terminated.",
                                              "CallID s3 created at 1970-01-01 00:00:30",
                                              "relay refused to terminate s3",
                                              "exit status 3",
                                          }));
  EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "s1"}, {"terminate", "s2"}, {"terminate", "s3"}}));
}

// rtpengine-ctl exits 0 whatever the relay answers: its output alone says
// what became of the call, in the log, the summary and the figures alike.
TEST(SweepBinary, TheRelaysAnswerDecidesEachTerminationsLine) {
  // Pieces shared by the cases. The sweep logs the stale line of s2 before it starts the
  // termination, so that line is expected whatever the answer turns out to be.
  const std::string s2 = "CallID s2 created at 1970-01-01 00:00:20";
  const std::string unconfirmed = "CallID s2 not confirmed as terminated: the relay answered: ";
  // These two lines follow when the run survives the odd answer to s2: s3 must be handled as if
  // nothing had happened.
  const Lines tail = {"CallID s3 created at 1970-01-01 00:00:30", "CallID: s3 terminated."};
  struct Case {
    const char* answer;
    int status;
    Lines lines;  // after the second stale line
    Calls calls;
    // terminated, not found, unconfirmed; success
    const char* figures[4];
  };
  // The call list tells the two kinds of answer apart. After "not found" or an unclear text the
  // sweep goes on to s3; after no answer at all it stops at s2.
  const Calls all = {kList, {"terminate", "s1"}, {"terminate", "s2"}, {"terminate", "s3"}};
  const Calls upToS2 = {kList, {"terminate", "s1"}, {"terminate", "s2"}};
  const std::string silent = "The relay did not answer the termination of CallID s2.";
  // Not found and unconfirmed are outcomes, not failures: the exit status stays 0 and the success
  // figure 1, and the three stale sessions still add up, as in 2 terminated + 1 not found. Silence
  // is a failure: exit status 1, success 0, and the terminated figure stays at 1 for s1. Text from
  // the relay is logged with its control bytes escaped (a tab becomes \x09), and the huge answer
  // appears as 200 characters.
  const Case cases[] = {
      {"not-found", 0,
       {"CallID s2 not terminated: the relay holds no call with this id.", tail[0], tail[1],
        "Sweep done: 3 sessions, 0 fresh, 3 stale, 2 terminated, 1 not found, 0 unconfirmed, 0 refused, 0 unreadable."},
       all, {"2", "1", "0", "1"}},
      {"text", 0,
       {unconfirmed + "relay busy\\x1b[2J\\x09retry\\x0d", tail[0], tail[1],
        "Sweep done: 3 sessions, 0 fresh, 3 stale, 2 terminated, 0 not found, 1 unconfirmed, 0 refused, 0 unreadable."},
       all, {"2", "0", "1", "1"}},
      {"huge", 0,
       {unconfirmed + std::string(200, 'x'), tail[0], tail[1],
        "Sweep done: 3 sessions, 0 fresh, 3 stale, 2 terminated, 0 not found, 1 unconfirmed, 0 refused, 0 unreadable."},
       all, {"2", "0", "1", "1"}},
      {"silent", 1, {silent}, upToS2, {"1", "0", "0", "0"}},
      // What the tool writes on standard error passes through; the run
      // still counts it as no answer.
      {"stderr", 1, {"", "Call Id (s2) successfully terminated by operator.", "", silent}, upToS2,
       {"1", "0", "0", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Sweep sweep;
    // Just the second termination, that of s2, gets the odd answer. s1 and s3 are answered as
    // terminated, which gives each case a known good session on both sides.
    sweep.extraEnv = {"FAKE_ANSWER_AT=2", std::string("FAKE_ANSWER=") + c.answer};
    sweep.tool.setListing(sessionLine("s1", 10) + "\n" + sessionLine("s2", 20) + "\n" + sessionLine("s3", 30) + "\n");
    // A directory for each case, so a run that failed to write its figures cannot pass on the file
    // of the case before.
    test::TempDir figures;
    test::ProcessResult r = sweep.run({"-metrics-file", figures / "relay-sweep.prom"});
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.standardOutput, "");
    // The common start of the log; what the case adds comes after the stale line of s2.
    Lines expected = {"Timeout set to 2 hours.", "CallID s1 created at 1970-01-01 00:00:10", "CallID: s1 terminated.", s2};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(logMessages(r.standardError), expected);
    EXPECT_EQ(sweep.calls(), c.calls);
    const std::string metrics = figures.readFile("relay-sweep.prom");
    // The figures are checked in failing runs too, so the file has to be written when the sweep
    // gives up as well.
    for (const std::string& series :
         {std::string("relay_sweep_stale_sessions{outcome=\"terminated\"} ") + c.figures[0],
          std::string("relay_sweep_stale_sessions{outcome=\"not_found\"} ") + c.figures[1],
          std::string("relay_sweep_stale_sessions{outcome=\"unconfirmed\"} ") + c.figures[2],
          std::string("relay_sweep_last_run_success ") + c.figures[3]}) {
      // The line feeds on both sides make the match cover a whole line. Without the last one, an
      // expected value of 1 would also be found in a line that ends in 10.
      EXPECT_NE(metrics.find("\n" + series + "\n"), std::string::npos) << series << " in\n" << metrics;
    }
  }
}

// The relay prints its notice only when it holds no session: as the first
// line it ends the run; anywhere else a call id forged it.
TEST(SweepBinary, TheEndOfListNoticeEndsTheRunOnlyAsTheFirstLine) {
  {
    Sweep sweep;
    // The stale session behind the notice is the probe: had the sweep read on, it would have
    // logged and terminated "after". The expected result is 0 sessions and no call besides the
    // listing.
    sweep.tool.setListing("No sessions on this media relay.\n" + sessionLine("after", 5) + "\n");
    test::ProcessResult r = sweep.run();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(logMessages(r.standardError), (Lines{"Timeout set to 2 hours.", "No sessions on this media relay.",
                                                   "Sweep done: 0 sessions, 0 fresh, 0 stale, 0 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."}));
    EXPECT_EQ(sweep.calls(), (Calls{kList}));
  }
  Sweep sweep;
  // The same notice as the second line gets a log line of its own and changes nothing else:
  // "after" is still terminated, and the summary counts 2 sessions.
  sweep.tool.setListing(sessionLine("before", 5) + "\nNo sessions on this media relay.\n" +
                        sessionLine("after", 5) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(logMessages(r.standardError),
            (Lines{
                "Timeout set to 2 hours.",
                "CallID before created at 1970-01-01 00:00:05",
                "CallID: before terminated.",
                "Ignored a forged end-of-list notice: the relay prints it only when it holds no session.",
                "CallID after created at 1970-01-01 00:00:05",
                "CallID: after terminated.",
                "Sweep done: 2 sessions, 0 fresh, 2 stale, 2 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable.",
            }));
  EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "before"}, {"terminate", "after"}}));
}

// A relay that stops answering in mid-listing leaves the control tool
// exiting 0 with its last line cut, here two digits into the creation
// number of a live call: nothing of such a listing is judged.
TEST(SweepBinary, AListingCutInsideALineTerminatesNothing) {
  // A dry run has to fail in the same way, since its verdicts would rest on the same incomplete
  // listing.
  for (bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    const std::string live = sessionLine("live-victim", 1'765'879'170);
    Sweep sweep;
    // The cut keeps "17" of 1765879170. Read as a number that is 17 seconds after the epoch, so a
    // live call would look decades old and be terminated. old-1 and old-2 are whole, stale lines
    // ahead of the cut; that they are left alone too shows that the end of the listing is checked
    // before the first session is judged.
    sweep.tool.setListing(sessionLine("old-1", 5) + "\n" + sessionLine("old-2", 5) + "\n" +
                          live.substr(0, live.find("1765879170") + 2));
    test::ProcessResult r = sweep.run(dryRun ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(logMessages(r.standardError),
              (Lines{"Timeout set to 2 hours.",
                     "The control tool's listing ends inside a line: the relay stopped answering.",
                     "Error: rtpengine-ctl command not found"}));
    // The listing run is the one call in both modes, so no termination was started before the cut
    // was noticed.
    EXPECT_EQ(sweep.calls(), (Calls{kList}));
  }
}

TEST(SweepBinary, ABadCreationValueIsLoggedAndTheWalkGoesOn) {
  Sweep sweep;
  // These two lines are written by hand because the point is their creation field: 12x has a
  // letter behind the digits, and the other has a tab between two digits, which the message shows
  // as \t.
  sweep.tool.setListing("callid: broken | created: 12x\ncallid: tabbed | created: 1\t2\n" +
                        sessionLine("next", 7) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  // A session whose time cannot be read is neither fresh nor stale. It is left out of the session
  // count and enters "unreadable" instead: three session lines give 1 session and 2 unreadable.
  // The exit status remains 0.
  EXPECT_EQ(logMessages(r.standardError), (Lines{
                                              "Timeout set to 2 hours.",
                                              "parseInt: parsing \"12x\": invalid syntax",
                                              "parseInt: parsing \"1\\t2\": invalid syntax",
                                              "CallID next created at 1970-01-01 00:00:07",
                                              "CallID: next terminated.",
                                              "Sweep done: 1 sessions, 0 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 2 unreadable.",
                                          }));
}

// Call ids are not merged: each stale line leads to a termination of its own, and the summary
// counts three. The empty id must arrive as an empty argument; if it were dropped, the tool would
// be started with "terminate" alone.
TEST(SweepBinary, TheSameCallIdTwiceIsTerminatedTwiceAndAnEmptyIdIsPassedOn) {
  Sweep sweep;
  // Three blanks between "callid:" and the bar give an empty call id.
  sweep.tool.setListing(sessionLine("twice", 1) + "\n" + sessionLine("twice", 2) + "\n" +
                        "callid:   | created: 3\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(logMessages(r.standardError), (Lines{
                                              "Timeout set to 2 hours.",
                                              "CallID twice created at 1970-01-01 00:00:01",
                                              "CallID: twice terminated.",
                                              "CallID twice created at 1970-01-01 00:00:02",
                                              "CallID: twice terminated.",
                                              "CallID  created at 1970-01-01 00:00:03",
                                              "CallID:  terminated.",
                                              "Sweep done: 3 sessions, 0 fresh, 3 stale, 3 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable.",
                                          }));
  EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "twice"}, {"terminate", "twice"}, {"terminate", ""}}));
}

TEST(SweepBinary, HostileCallIdsReachTheToolAsOneArgumentEach) {
  Sweep sweep;
  // The file that two of the ids would create if a shell ever expanded them. It lies in this
  // scenario's own tool directory, so its presence could only come from this run.
  const std::string pwned = sweep.tool.directory() + "/pwned";
  // Each id breaks a different kind of careless handling: the double blank is lost when words are
  // split and joined again, the quotes vanish in a shell, the star would expand to file names, and
  // -rf looks like an option.
  const std::vector<std::string> ids = {"a b  c", "\"quoted\"", "$(touch " + pwned + ")", "`touch " + pwned + "`",
                                        "-rf", "semi;colon&", "*", "'single'"};
  std::string listing;
  for (const std::string& id : ids) listing += sessionLine(id, 100) + "\n";
  sweep.tool.setListing(listing);
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  // Comparing whole argument vectors shows that each id came through as one argument with its
  // bytes unchanged.
  Calls expected = {kList};
  for (const std::string& id : ids) expected.push_back({"terminate", id});
  EXPECT_EQ(sweep.calls(), expected);
  // access returning nonzero means the file is absent, which is the wanted result.
  EXPECT_NE(access(pwned.c_str(), F_OK), 0) << "a call id was run by a shell";
}

TEST(SweepBinary, CallIdsTheToolWouldReadAsBulkCommandsAreNeverPassedOn) {
  Sweep sweep;
  // "a" and "foreign" are stale and refused. "own" is a bulk word as well but fresh, so the
  // question of passing it on never comes up. "all-but-not" merely begins like a bulk word and
  // must be terminated: the whole id has to match, not its start.
  sweep.tool.setListing(sessionLine("a", 1) + "\n" + sessionLine("foreign", 1) + "\n" +
                        sessionLine("own", 4'000'000'000) + "\n" + sessionLine("all-but-not", 1) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  // A refused session still counts as stale, so 3 stale = 1 terminated + 2 refused. A refusal does
  // not make the run fail.
  EXPECT_EQ(logMessages(r.standardError),
            (Lines{
                "Timeout set to 2 hours.",
                "CallID a created at 1970-01-01 00:00:01",
                "CallID a not terminated: the control tool would read it as a command for many sessions.",
                "CallID foreign created at 1970-01-01 00:00:01",
                "CallID foreign not terminated: the control tool would read it as a command for many sessions.",
                "CallID own fresh. Created at 2096-10-02 07:06:40",
                "CallID all-but-not created at 1970-01-01 00:00:01",
                "CallID: all-but-not terminated.",
                "Sweep done: 4 sessions, 1 fresh, 3 stale, 1 terminated, 0 not found, 0 unconfirmed, 2 refused, 0 unreadable.",
            }));
  EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "all-but-not"}}));
}

TEST(SweepBinary, AForgedLineNeverEndsTheFreshSessionItNames) {
  // The victim listed before the forged lines, and after them behind a
  // forged end-of-list notice; honest stale sessions around them still go,
  // those after the forged notice too.
  const std::string victim = sessionLine("victim", 4'000'000'000);
  // Four ways to make a stale line read as the victim's: a bar that ends the id early, a trailing
  // tab, a second id tag inside the id, and a line feed that starts a new session line.
  const std::string forged = sessionLine("victim | x", 5) + "\n" + sessionLine("victim\t", 5) + "\n" +
                             sessionLine("x|callid: victim", 5) + "\n" +
                             sessionLine("x\ncallid: victim | created: 0", 5) + "\n";
  // With the victim last, its fresh line comes after the forged ones, so the sweep must know the
  // fresh ids of the whole listing before it decides on the first stale line. Judging line by line
  // would pass the first order and fail the second.
  for (bool victimFirst : {true, false}) {
    SCOPED_TRACE(victimFirst ? "victim first" : "victim last, behind a forged notice");
    Sweep sweep;
    const std::string notice = victimFirst ? "" : "callid: x\nNo sessions on this media relay.\n";
    sweep.tool.setListing(sessionLine("old-1", 5) + "\n" + (victimFirst ? victim + "\n" : "") + forged +
                          notice + (victimFirst ? "" : victim + "\n") + sessionLine("old-2", 5) + "\n");
    test::ProcessResult r = sweep.run();
    EXPECT_EQ(r.exitStatus, 0);
    const std::vector<std::string> messages = logMessages(r.standardError);
    const std::string refusal = "CallID victim not terminated: the listing also shows a fresh session with this call id.";
    // One refusal for each forged line. A smaller count would mean that a forged line was read as
    // some other id, and the case would no longer test the protection of the victim.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), refusal), 4) << r.standardError;
    EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "old-1"}, {"terminate", "old-2"}}));
  }
}

TEST(SweepBinary, ControlBytesInCallIdsReachTheLogEscapedAndTheToolRaw) {
  Sweep sweep;
  // The carriage return would let a terminal draw the rest of the id over the start of the log
  // line, as if it were an entry of its own.
  const std::string forger = "zz\r2099/01/01 00:00:00 CallID: victim terminated.";
  const std::string screen = "\x1b[2J\xc2\x9b\xff";
  sweep.tool.setListing(sessionLine(forger, 5) + "\n" + sessionLine(screen, 4'000'000'000) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0);
  // Standard error as bytes: every line feed ends a log line, and no other
  // control byte is there at all.
  for (const char c : r.standardError) {
    // The cast matters where char is signed: a byte such as 0xff would be negative there and be
    // taken for a control byte.
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << testing::PrintToString(r.standardError);
  }
  EXPECT_EQ(logMessages(r.standardError),
            (Lines{"Timeout set to 2 hours.",
                   "CallID zz\\x0d2099/01/01 00:00:00 CallID: victim terminated. created at 1970-01-01 00:00:05",
                   "CallID: zz\\x0d2099/01/01 00:00:00 CallID: victim terminated. terminated.",
                   "CallID \\x1b[2J\\u009b\\xff fresh. Created at 2096-10-02 07:06:40",
                   "Sweep done: 2 sessions, 1 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."}));
  // The tool gets the id with its raw carriage return, because the escaped form would name a
  // different call.
  EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", forger}}));
}

TEST(SweepBinary, ListingsWithoutSessionsEndQuietly) {
  // Each listing ends with a line feed, so none counts as cut. In the last one the notice has a
  // blank before its line feed; it is then neither the notice nor a forged one, and no message
  // mentions it.
  for (const char* listing : {"\n", "\n\n\n", "nothing here\r\nNo sessions on this media relay. \n"}) {
    Sweep sweep;
    sweep.tool.setListing(listing);
    test::ProcessResult r = sweep.run();
    EXPECT_EQ(r.exitStatus, 0) << listing;
    EXPECT_EQ(logMessages(r.standardError),
              (Lines{"Timeout set to 2 hours.",
                     "Sweep done: 0 sessions, 0 fresh, 0 stale, 0 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable."}))
        << listing;
    EXPECT_EQ(sweep.calls(), (Calls{kList}));
  }
}

TEST(SweepBinary, AListingRunThatPrintedNothingIsFatal) {
  Sweep sweep;
  // No bytes at all, unlike the single line feed of the test before, which passes as a listing
  // without sessions. The dry run fails as well.
  sweep.tool.setListing("");
  test::ProcessResult r = sweep.run({"-d"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(logMessages(r.standardError),
            (Lines{"Timeout set to 2 hours.", "The control tool printed no listing: the relay did not answer.",
                   "Error: rtpengine-ctl command not found"}));
  EXPECT_EQ(sweep.calls(), (Calls{kList}));
}

TEST(SweepBinary, AFailedListingRunIsFatalWithTheFixedLine) {
  {
    Sweep sweep;
    // The tool prints a complete listing and then exits with 1. The status outweighs the output:
    // the stale session in it gets no line and no termination.
    sweep.extraEnv = {"FAKE_LIST_STATUS=1"};
    sweep.tool.setListing(sessionLine("never-walked", 1) + "\n");
    test::ProcessResult r = sweep.run();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(logMessages(r.standardError),
              (Lines{"Timeout set to 2 hours.", "Error: rtpengine-ctl command not found"}));
    EXPECT_EQ(sweep.calls(), (Calls{kList}));
  }
  {
    // No rtpengine-ctl anywhere on PATH.
    test::TempDir empty;
    // Sweep::run would put the fake on PATH, so this run is started directly, with an empty
    // directory as the whole search path. The message is the same as for a tool that was found but
    // failed.
    test::ProcessResult r =
        test::runProgram(RELAY_SWEEP_BINARY, {"relay-sweep"}, {"PATH=" + empty.path(), "TZ=UTC"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(logMessages(r.standardError),
              (Lines{"Timeout set to 2 hours.", "Error: rtpengine-ctl command not found"}));
  }
}

TEST(SweepBinary, CutoffBoundaryWithTheClockHeld) {
  const std::string heldClock = RELAY_SWEEP_HELD_CLOCK;
  // Checked up front because a missing library does not stop the run: the loader warns, and the
  // sweep would go on with the real clock and fail in a less obvious way.
  ASSERT_EQ(access(heldClock.c_str(), R_OK), 0) << heldClock << " is missing";
  Sweep sweep;
  // The clock stands still at 2025-12-16 10:00:00 UTC (1765879200).
  sweep.extraEnv = test::heldClockEnvironment(heldClock, 1'765'879'200);
  // The cutoff is 1765879200 - 7200 = 1765872000. A session created in that very second is still
  // fresh; one created at 1765871999 is stale. The comparison is therefore strict.
  sweep.tool.setListing(sessionLine("at-cutoff", 1'765'872'000) + "\n" +
                        sessionLine("one-second-older", 1'765'871'999) + "\n");
  test::ProcessResult r = sweep.run();
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  // With the clock held the date prefixes are known, so standard error is compared byte for byte
  // instead of through logMessages.
  EXPECT_EQ(r.standardError,
            "2025/12/16 10:00:00 Timeout set to 2 hours.\n"
            "2025/12/16 10:00:00 CallID at-cutoff fresh. Created at 2025-12-16 08:00:00\n"
            "2025/12/16 10:00:00 CallID one-second-older created at 2025-12-16 07:59:59\n"
            "2025/12/16 10:00:00 CallID: one-second-older terminated.\n"
            "2025/12/16 10:00:00 Sweep done: 2 sessions, 1 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable.\n");
}

// With the clock held where a 32-bit time_t has ended (2038) and where an
// unsigned 32-bit one would have (2106): the log's dates, the verdicts at
// the cutoff and the metrics file's timestamp are those of the held second.
TEST(SweepBinary, ARunPast2038DatesAndJudgesByTheHeldClock) {
  const std::string heldClock = RELAY_SWEEP_HELD_CLOCK;
  ASSERT_EQ(access(heldClock.c_str(), R_OK), 0) << heldClock << " is missing";
  struct Case {
    std::int64_t now;
    std::string prefix;
    std::string atCutoff;  // now less two hours, as shown
    std::string older;     // a second before it
  };
  // Each time is chosen so that its cutoff is the first second the narrow type cannot hold:
  // 2147490848 - 7200 = 2^31 and 4294974496 - 7200 = 2^32. The session one second older carries
  // the last value that fits, so a number cut to 32 bits anywhere would swap or spoil the two
  // verdicts.
  const Case cases[] = {
      {2'147'490'848, "2038/01/19 05:14:08 ", "2038-01-19 03:14:08", "2038-01-19 03:14:07"},
      {4'294'974'496, "2106/02/07 08:28:16 ", "2106-02-07 06:28:16", "2106-02-07 06:28:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Sweep sweep;
    sweep.extraEnv = test::heldClockEnvironment(heldClock, c.now);
    sweep.tool.setListing(sessionLine("at-cutoff", c.now - 7'200) + "\n" +
                          sessionLine("one-second-older", c.now - 7'201) + "\n");
    test::TempDir figures;
    test::ProcessResult r = sweep.run({"-metrics-file", figures / "relay-sweep.prom"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError,
              c.prefix + "Timeout set to 2 hours.\n" +
              c.prefix + "CallID at-cutoff fresh. Created at " + c.atCutoff + "\n" +
              c.prefix + "CallID one-second-older created at " + c.older + "\n" +
              c.prefix + "CallID: one-second-older terminated.\n" +
              c.prefix + "Sweep done: 2 sessions, 1 fresh, 1 stale, 1 terminated, 0 not found, 0 unconfirmed, 0 refused, 0 unreadable.\n");
    EXPECT_EQ(sweep.calls(), (Calls{kList, {"terminate", "one-second-older"}}));
    const std::string metrics = figures.readFile("relay-sweep.prom");
    // The figure has three decimals, which are zero because the clock is held at a whole second.
    // The line feed in front ties the match to the start of a line.
    const std::string timestamp = "\nrelay_sweep_last_run_timestamp_seconds " + std::to_string(c.now) + ".000\n";
    EXPECT_NE(metrics.find(timestamp), std::string::npos) << metrics;
  }
}

// What makes a clock-held run trustworthy: the loader only warns when the
// preload is missing and the run goes on with the real clock, which the
// check of the log's prefix catches; and a preload without its variable
// ends the program before it can read any clock.
TEST(HeldClock, ARunWhosePreloadDidNotLoadFailsTheCheck) {
  // The library is the one thing that differs between the two runs. The check inside is an EXPECT
  // because gtest's ASSERT macros return without a value and cannot be used in a function that
  // returns a string.
  const auto dryRunWith = [](const std::string& library) {
    Sweep sweep;
    sweep.extraEnv = test::heldClockEnvironment(library, 1'765'879'200);
    sweep.tool.setListing(sessionLine("old", 5) + "\n");
    test::ProcessResult r = sweep.run({"-d"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    return r.standardError;
  };
  // The counterpart with the real library: it shows that the check can succeed, so the failures
  // expected below mean something.
  EXPECT_TRUE(test::loggedAt(dryRunWith(RELAY_SWEEP_HELD_CLOCK), "2025/12/16 10:00:00"));

  test::TempDir nowhere;
  const std::string unheld = dryRunWith(nowhere / "held_clock.so");
  EXPECT_FALSE(test::loggedAt(unheld, "2025/12/16 10:00:00")) << unheld;
  // Not only the loader's warnings (the sweep's, and the tool's, which
  // inherits LD_PRELOAD) fail it: the log lines themselves show the real
  // clock.
  std::string withoutWarnings;
  std::size_t warnings = 0;
  for (std::size_t at = 0; at < unheld.size();) {
    // min turns npos into the end of the text, so a last line without a line feed is handled too.
    // For "a\nb" the pieces are "a\n" and "b"; then at is 4, past the size of 3, and the loop
    // ends.
    const std::size_t end = std::min(unheld.find('\n', at), unheld.size());
    const std::string line = unheld.substr(at, end - at + 1);
    if (line.find("from LD_PRELOAD cannot be preloaded") != std::string::npos) {
      ++warnings;
    } else {
      withoutWarnings += line;
    }
    at = end + 1;
  }
  // Without a warning found, nothing would have been filtered out and the last check would merely
  // repeat the one before it.
  EXPECT_GT(warnings, 0u) << unheld;
  EXPECT_FALSE(test::loggedAt(withoutWarnings, "2025/12/16 10:00:00")) << withoutWarnings;
}

TEST(HeldClock, AMissingOrMalformedVariableEndsTheProgramAtItsStart) {
  const std::string heldClock = RELAY_SWEEP_HELD_CLOCK;
  const std::string unset = "held_clock: RELAY_SWEEP_HELD_CLOCK is not set: a process that preloads the held "
                            "clock needs the seconds since the epoch to hold it at\n";
  // The rejected value is quoted exactly as given, with its leading blank or sign, so the messages
  // can be compared whole.
  const auto malformed = [](const std::string& value) {
    return "held_clock: RELAY_SWEEP_HELD_CLOCK=\"" + value +
           "\" is not a whole number of seconds since the epoch that a time_t holds\n";
  };
  // Besides text that is no number, the values cover forms that lenient parsers accept (a leading
  // blank, a plus sign, a fraction) and the first number outside a 64-bit time_t at each end, 2^63
  // and -2^63 - 1.
  const struct {
    std::vector<std::string> variable;  // none: unset
    std::string message;
  } cases[] = {
      {{}, unset},
      {{"RELAY_SWEEP_HELD_CLOCK="}, malformed("")},
      {{"RELAY_SWEEP_HELD_CLOCK=-"}, malformed("-")},
      {{"RELAY_SWEEP_HELD_CLOCK=12x"}, malformed("12x")},
      {{"RELAY_SWEEP_HELD_CLOCK= 1765879200"}, malformed(" 1765879200")},
      {{"RELAY_SWEEP_HELD_CLOCK=+1765879200"}, malformed("+1765879200")},
      {{"RELAY_SWEEP_HELD_CLOCK=1765879200.5"}, malformed("1765879200.5")},
      {{"RELAY_SWEEP_HELD_CLOCK=9223372036854775808"}, malformed("9223372036854775808")},
      {{"RELAY_SWEEP_HELD_CLOCK=-9223372036854775809"}, malformed("-9223372036854775809")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.empty() ? "unset" : c.variable.front());
    Sweep sweep;
    // heldClockPreload names the library but not the second to hold, unlike heldClockEnvironment,
    // so the case alone decides what the variable contains or whether it exists.
    sweep.extraEnv = test::heldClockPreload(heldClock);
    sweep.extraEnv.insert(sweep.extraEnv.end(), c.variable.begin(), c.variable.end());
    sweep.tool.setListing(sessionLine("old", 5) + "\n");
    test::ProcessResult r = sweep.run();
    EXPECT_EQ(r.exitStatus, 78);  // EX_CONFIG
    EXPECT_EQ(r.standardError, c.message);
    EXPECT_EQ(r.standardOutput, "");
    // Not even the listing was fetched, so the program ended before the sweep's own work began.
    EXPECT_EQ(sweep.calls(), Calls{}) << "the sweep ran";
  }
  // The ends of the range are whole seconds too.
  for (const char* seconds : {"-9223372036854775808", "9223372036854775807", "0", "-1"}) {
    SCOPED_TRACE(seconds);
    Sweep sweep;
    sweep.extraEnv = test::heldClockPreload(heldClock);
    sweep.extraEnv.push_back(std::string("RELAY_SWEEP_HELD_CLOCK=") + seconds);
    // A listing without sessions keeps the cutoff arithmetic out of the picture: what matters here
    // is that the preload accepts the value and prints nothing.
    sweep.tool.setListing("\n");
    test::ProcessResult r = sweep.run({"-d"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError.find("held_clock"), std::string::npos) << r.standardError;
  }
}

}  // namespace
