// What the sweep does with one session of the listing, decided without
// running anything or writing anything:
//
//   app::FreshIds fresh = app::collectFreshIds(listing, cutoff);
//   switch (app::judgeSession(entry, cutoff, fresh, dryRun)) {
//     case app::Verdict::Terminate: ...
//   }
//
// Plain functions over plain values; the walk carries the verdicts out.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/fresh_ids.h"
#include "relay/listing.h"

namespace app {

// The one freshness test, shared by the collection of fresh ids and the
// walk: a session created at or after the cutoff second is fresh.
constexpr bool isFresh(std::int64_t createdUnix, std::int64_t cutoff) { return createdUnix >= cutoff; }

// True for call ids that rtpengine-ctl's "terminate" reads as a command for
// many sessions: a non-empty prefix of "all", "own" or "foreign".
bool isBulkTerminateKeyword(std::string_view callId);

enum class Verdict {
  Fresh,           // reported fresh
  Terminate,       // stale: terminate it
  DryRunReport,    // stale, dry run: report only
  KeywordRefusal,  // stale, but the tool would read the id as a bulk command
  ForgedRefusal,   // stale, but a fresh session line shows the same id
};

// Fresh first, then the keyword refusal, then the forged refusal, and only
// then the dry run or the termination: a refusal holds in a dry run too.
Verdict judgeSession(const relay::SessionEntry& entry, std::int64_t cutoff, const FreshIds& freshIds, bool dryRun);

}  // namespace app
