// What a listing must show before any of its lines is judged:
//
//   if (std::optional<std::string_view> fault = app::listingFault(listing)) {
//     log.line({*fault});   // then the run fails as a failed listing run does
//   }
//
// An honest relay always answers with at least one whole line, the
// end-of-list notice or a session line, each ended by a line feed. A relay
// that stops answering while it sends (stalled, overloaded, stopped,
// restarted) leaves rtpengine-ctl printing what it had and exiting 0 after
// its receive timeout, as if the listing were complete; its last line may
// then be cut anywhere, inside a creation number too, and such a line could
// read as a session created long ago. Both cases are faults of the whole
// listing, not of one line. A cut that falls right after a line feed looks
// like a complete listing and cannot be seen here.
#pragma once

#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view kNoListing = "The control tool printed no listing: the relay did not answer.";
inline constexpr std::string_view kCutListing =
    "The control tool's listing ends inside a line: the relay stopped answering.";

// The log line that says why `listing` cannot be walked, or nothing when it
// can. Pure: it only looks at the text.
std::optional<std::string_view> listingFault(std::string_view listing);

}  // namespace app
