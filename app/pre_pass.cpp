#include "app/pre_pass.h"

#include <utility>

#include "app/verdict.h"
#include "relay/listing.h"

namespace app {

PrePass prePass(std::string_view listing, std::int64_t cutoff, std::string_view current, IdHash hash) {
  FreshIds::Builder fresh(listing, hash);
  ClassifiedLines rest(listing.size());
  // Every line starts at a byte of its own, so the walk's later lines are
  // those that start after its current one.
  const char* const walked = current.data();
  for (std::string_view line : relay::splitListing(listing)) {
    const relay::ListingLine classified = relay::classifyLine(line);
    if (classified.kind == relay::LineKind::Session && isFresh(classified.entry.createdUnix, cutoff)) {
      fresh.add(line, classified.entry.callId);
    }
    if (line.data() > walked) rest.add(line, classified);
  }
  return {std::move(fresh).finish(), std::move(rest)};
}

FreshIds collectFreshIds(std::string_view listing, std::int64_t cutoff, IdHash hash) {
  return prePass(listing, cutoff, listing.substr(listing.size()), hash).freshIds;
}

}  // namespace app
