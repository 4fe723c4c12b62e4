// The pass over the whole listing that the walk makes when it meets its
// first stale session, before it judges that session:
//
//   app::PrePass pass = app::prePass(listing, cutoff, line);   // `line`: the stale one
//   ... app::judgeSession(entry, cutoff, pass.freshIds, dryRun) ...
//   app::ClassifiedLines::Reader rest = pass.rest.reader();    // for the lines after `line`
//
// It classifies every line of the listing once: the fresh session lines
// (those after an end-of-list notice too) give the fresh ids, and what it
// learns of the lines after the walk's current one is kept, so that the
// walk reads those back instead of classifying each line a second time.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/classified_lines.h"
#include "app/fresh_ids.h"

namespace app {

struct PrePass {
  FreshIds freshIds;
  ClassifiedLines rest;  // the lines after the walk's current line, in order
};

// `current` is the line of `listing` the walk is on (a view into it); an
// empty view at the listing's end keeps nothing. `hash` is for tests.
PrePass prePass(std::string_view listing, std::int64_t cutoff, std::string_view current, IdHash hash = callIdHash);

// The fresh ids of `listing` alone.
FreshIds collectFreshIds(std::string_view listing, std::int64_t cutoff, IdHash hash = callIdHash);

}  // namespace app
