/*
 * Pins down how listingFault sorts a listing by its end: empty text, a last byte other than a line
 * feed, or text that may be walked. The case table is rebuilt for each listing form, with cut
 * places searched for in that form's own line, so no offset is tied to one layout.
 */
#include "app/listing_check.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/session_line_builder.h"

namespace app {
namespace {

using relay::testing::ListingForm;

// Where a relay that stops answering can leave the listing, in each form:
// the whole line of a session created at 1765879140, then cut at a place
// within it.
TEST(ListingFault, AListingMustEndInALineFeed) {
  for (ListingForm form : relay::testing::kListingForms) {
    const std::string whole = relay::testing::sessionLine(form, "live-victim", 1'765'879'140);
    // Complete and ended by a line feed, so in the cases that start with it only what follows can
    // cause the fault.
    const std::string before = relay::testing::sessionLine(form, "old-1", 1'765'000'000) + "\n";
    const std::size_t tagEnd = whole.find(relay::testing::createdTagOf(form)) + relay::testing::createdTagOf(form).size();
    const std::size_t idAt = whole.find("live-victim");
    struct Case {
      const char* name;
      std::string listing;
      // Empty means the listing is accepted.
      std::optional<std::string_view> fault;
    };
    // The number's cut is searched from tagEnd, past any earlier "17", and keeps two digits:
    // 1765879140 becomes 17, still a readable but far older time. Blank lines pass, since content
    // is not judged here.
    const Case cases[] = {
        {"no output", "", kNoListing},
        {"cut inside the call id", before + whole.substr(0, idAt + 4), kCutListing},
        {"cut right after the creation tag", before + whole.substr(0, tagEnd), kCutListing},
        {"cut inside the creation number", before + whole.substr(0, whole.find("17", tagEnd) + 2), kCutListing},
        {"a whole last line without its line feed", before + whole, kCutListing},
        {"the notice without its line feed", "No sessions on this media relay.", kCutListing},
        {"a lone byte", "x", kCutListing},
        {"a carriage return last", before + whole + "\r", kCutListing},
        {"whole lines", before + whole + "\n", std::nullopt},
        {"the notice", "No sessions on this media relay.\n", std::nullopt},
        {"only line feeds", "\n\n", std::nullopt},
        {"one line feed", "\n", std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(relay::testing::listingFormName(form)) + ": " + c.name);
      EXPECT_EQ(listingFault(c.listing), c.fault);
    }
  }
}

}  // namespace
}  // namespace app
