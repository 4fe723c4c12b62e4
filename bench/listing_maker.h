// Session listings for benchmarks, in either line form the relays
// themselves print for "list sessions all" (10.x by default):
//
//   bench::ListingShape shape;
//   shape.sessions = 1'000'000;
//   shape.stalePercent = 20;
//   shape.now = std::time(nullptr);
//   shape.form = relay::testing::ListingForm::Relay12;
//   std::string text;
//   std::size_t stale = bench::appendListing(text, shape);
//
//   std::string line = bench::hostileLine(bench::HostileKind::CallIdTags, 1 << 20);
//   std::string line12 = bench::hostileLine(bench::HostileKind::CallIdTags, 1 << 20, ListingForm::Relay12);
//
// Call ids look like SIP Call-IDs ("a84b4c76e66710@pc33.example.com",
// "f81d4fae-7dec-11d0-a765-00a0c91e6bf6@192.0.2.4", ...). The stale sessions
// are spread evenly through the listing; a stale one was created well before
// `now` minus the timeout, a fresh one at most half an hour before `now`, so
// a sweep started within the next hour judges every session as intended.
// The same shape always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/session_line_builder.h"

namespace bench {

using relay::testing::ListingForm;

struct ListingShape {
  std::size_t sessions = 0;
  unsigned stalePercent = 20;  // 0 to 100
  std::int64_t now = 0;        // Unix seconds the ages are measured from
  std::uint64_t timeoutHours = 2;
  std::uint64_t seed = 1;
  ListingForm form = ListingForm::Relay10;
};

// Whether session `index` of `sessions` is a stale one: exactly
// sessions * stalePercent / 100 of them are, spaced as evenly as the count
// allows.
bool isStaleSession(std::size_t index, unsigned stalePercent);

// Appends one line per session, each ending in a line feed, and returns how
// many of them are stale.
std::size_t appendListing(std::string& out, const ListingShape& shape);

// Lines built to make a careless matcher slow; each is exactly `bytes` long
// (or as close as whole repetitions allow, never longer) and holds no line
// feed. The tags are those of `form`: "callid: " and "created: " below, or
// "ID: " and "creat:".
enum class HostileKind {
  CallIdTags,   // "callid: " over and over, no bar anywhere: Unmatched
  CreatedTags,  // "callid: a | " and then "created: " over and over
  CallIdBars,   // "callid: |" over and over: every place fails at its bar
  CreatedBars,  // "callid: a | " and then "created: |" over and over: every
                // creation tag is followed by a bar and none is usable
};

std::string hostileLine(HostileKind kind, std::size_t bytes, ListingForm form = ListingForm::Relay10);

// "callid-tags", "created-tags", "callid-bars", "created-bars".
std::string_view hostileKindName(HostileKind kind);
std::optional<HostileKind> hostileKindNamed(std::string_view name);

}  // namespace bench
