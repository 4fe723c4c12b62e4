// The sweep on arbitrary listings, in-process: a relay that serves the
// input as its listing and records every termination, a clock held still,
// the log lines kept. Whatever the bytes, no terminated id is the id of a
// fresh session line anywhere in the listing, the terminations are exactly
// the walked stale ids that are neither bulk keywords nor fresh ids, in
// listing order, and no log line holds a raw control character before its
// line feed, whatever the relay answers. And what the pass before the walk
// keeps of the lines is read back as the parser reads them, line for line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pre_pass.h"
#include "app/sweep.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/answer_builder.h"
#include "relay/listing.h"

namespace {

constexpr std::int64_t kNow = 1'765'879'200;

std::timespec heldClock() { return {kNow, 0}; }

class ListingRelay {
 public:
  explicit ListingRelay(std::string_view listing) : listing_(listing) {}
  std::vector<std::string> terminated;

  relay::Result<relay::OutputBuffer> listSessions() {
    relay::OutputBuffer out;
    if (!listing_.empty()) {
      std::memcpy(out.reserveTail(listing_.size()).data(), listing_.data(), listing_.size());
      out.commit(listing_.size());
    }
    return out;
  }
  // Each of the relay's answers in turn, and a text that echoes the raw id,
  // so that every answer line is watched for raw control bytes too.
  relay::Result<relay::TerminationAnswer> terminateSession(std::string_view callId) {
    terminated.emplace_back(callId);
    switch (terminated.size() % 3) {
      case 0:
        return relay::testing::answerOf(callId, relay::testing::terminatedAnswer(callId));
      case 1:
        return relay::testing::answerOf(callId, relay::testing::notFoundAnswer(callId));
      default:
        return relay::testing::answerOf(callId, "\nno: " + std::string(callId) + "\n");
    }
  }

 private:
  std::string_view listing_;
};

bool isRawControlAt(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x20 || b == 0x7F) return true;
  return b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  const std::int64_t cutoff = kNow - std::int64_t{2} * 3'600;

  // What must happen, from the lines as the parser reads them.
  std::set<std::string, std::less<>> fresh;
  for (std::string_view line : relay::splitListing(listing)) {
    const relay::ListingLine l = relay::classifyLine(line);
    if (l.kind == relay::LineKind::Session && l.entry.createdUnix >= cutoff) fresh.emplace(l.entry.callId);
  }
  // A listing that does not end in a line feed was cut short and is not
  // walked at all; the notice ends the walk only as the first line.
  const bool whole = !listing.empty() && listing.back() == '\n';
  std::vector<std::string> expected;
  bool first = true;
  for (std::string_view line : relay::splitListing(listing)) {
    if (!whole) break;
    const relay::ListingLine l = relay::classifyLine(line);
    if (l.kind == relay::LineKind::EndNotice && std::exchange(first, false)) break;
    first = false;
    if (l.kind != relay::LineKind::Session || l.entry.createdUnix >= cutoff) continue;
    if (app::isBulkTerminateKeyword(l.entry.callId) || fresh.count(l.entry.callId) != 0) continue;
    expected.emplace_back(l.entry.callId);
  }

  // Kept from the first line on: every later line is read back.
  std::vector<std::string_view> lines;
  for (std::string_view line : relay::splitListing(listing)) lines.push_back(line);
  const app::PrePass pass = app::prePass(listing, cutoff, lines.front());
  app::ClassifiedLines::Reader kept = pass.rest.reader();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const relay::ListingLine want = relay::classifyLine(lines[i]);
    const relay::ListingLine got = kept.next(lines[i]);
    const bool same = got.kind == want.kind && got.entry.callId.data() == want.entry.callId.data() &&
                      got.entry.callId.size() == want.entry.callId.size() &&
                      got.entry.createdUnix == want.entry.createdUnix &&
                      (want.kind != relay::LineKind::BadCreationValue || got.errorText() == want.errorText());
    FUZZ_CHECK(same, "kept line read back otherwise: " + fuzz::shown(lines[i]));
  }

  ListingRelay relay(listing);
  std::vector<std::string> logged;
  const app::RelayControl control{[&relay] { return relay.listSessions(); },
                                  [&relay](std::string_view id) { return relay.terminateSession(id); }};
  const int status =
      app::Sweep(app::Options{}, control,
                 [&logged](std::string_view line) {
                   logged.emplace_back(line);
                   return true;
                 },
                 heldClock)
          .run();

  FUZZ_CHECK(status == (whole ? 0 : 1), "status " + std::to_string(status) + " for " + fuzz::shown(listing));
  for (const std::string& id : relay.terminated) {
    FUZZ_CHECK(fresh.count(id) == 0, "terminated the fresh id " + fuzz::shown(id) + " of " + fuzz::shown(listing));
  }
  FUZZ_CHECK(relay.terminated == expected, "terminations differ for " + fuzz::shown(listing));
  for (const std::string& line : logged) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n', "unended log line " + fuzz::shown(line));
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      FUZZ_CHECK(!isRawControlAt(line, i), "raw control byte in log line " + fuzz::shown(line));
    }
  }
  return 0;
}
