/*
 * Tests for an empty listing before reading its last byte, since back() needs one.
 */
#include "app/listing_check.h"

namespace app {

std::optional<std::string_view> listingFault(std::string_view listing) {
  if (listing.empty()) return kNoListing;
  if (listing.back() != '\n') return kCutListing;
  return std::nullopt;
}

}  // namespace app
