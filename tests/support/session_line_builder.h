// Test support: the exact bytes of one session line of "rtpengine-ctl list
// sessions all", in either of the two forms relays print. For tests,
// benchmarks and fuzzing only; the sweep never writes such a line.
//
//   using relay::testing::ListingForm;
//   std::string line = relay::testing::sessionLine(ListingForm::Relay12, "sess-one@127.0.0.1", 1797454063);
//
//   relay::testing::SessionFields fields;
//   fields.callId = "a84b4c76e66710@pc33.example.com";
//   fields.created = "1700000000";   // the creation field as printed, any text
//   fields.proxy = "127.0.0.1:46035";
//   relay::testing::appendSessionLine(out, ListingForm::Relay10, fields);
//
//   for (ListingForm form : relay::testing::kListingForms) ...
//
// The forms, with the widths printf pads to (blanks on the left, never cut):
//   Relay10 (10.x, measured on 10.5.3.5):
//     callid: <id, 60> | deletionmark:<yes|no, 4> | created:<seconds, 12> | proxy:<ip:port> | redis_keyspace:<n> | foreign:<yes|no>
//   Relay12 (12.x and 26.x, measured on 12.5.1.31 and 26.0.1.26):
//     ID: <id, 60> | del:<y|n> | creat:<seconds, 12> | prx:<ip:port> | redis:<n, 2> | frgn:<y|n> | rec:<y|n>
// A line holds no line feed; appendSessionLine adds none. Everything here
// is plain values and free functions; SessionFields copies, and its views
// must outlive the call they are passed to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relay::testing {

enum class ListingForm { Relay10, Relay12 };

inline constexpr std::array<ListingForm, 2> kListingForms = {ListingForm::Relay10, ListingForm::Relay12};

// "Relay10" or "Relay12": letters and digits only, fit for a test's name.
constexpr std::string_view listingFormName(ListingForm form) {
  return form == ListingForm::Relay10 ? "Relay10" : "Relay12";
}

// The two tags of the form's session pattern: the one that opens the call
// id and the one that opens the creation time. The relay's 10.x lines pad
// the time after "created:", so the tag's blank is the padding's first.
constexpr std::string_view callIdTagOf(ListingForm form) { return form == ListingForm::Relay10 ? "callid: " : "ID: "; }
constexpr std::string_view createdTagOf(ListingForm form) {
  return form == ListingForm::Relay10 ? "created: " : "creat:";
}

struct SessionFields {
  std::string_view callId;
  std::string_view created;  // the creation field's text, e.g. "1700000000"
  bool deleted = false;
  std::string_view proxy = "127.0.0.1:2223";
  std::optional<int> redis;  // what an unset one prints: 10.x 0, 12.x -1, as measured
  bool foreign = false;
  bool recording = false;  // 12.x only
};

namespace detail {

inline void appendPadded(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

}  // namespace detail

// Appends the line of `fields` in `form`, without a line feed.
inline void appendSessionLine(std::string& out, ListingForm form, const SessionFields& fields) {
  if (form == ListingForm::Relay10) {
    out.append("callid: ");
    detail::appendPadded(out, fields.callId, 60);
    out.append(" | deletionmark:");
    detail::appendPadded(out, fields.deleted ? "yes" : "no", 4);
    out.append(" | created:");
    detail::appendPadded(out, fields.created, 12);
    out.append(" | proxy:");
    out.append(fields.proxy);
    out.append(" | redis_keyspace:");
    out.append(std::to_string(fields.redis.value_or(0)));
    out.append(" | foreign:");
    out.append(fields.foreign ? "yes" : "no");
    return;
  }
  out.append("ID: ");
  detail::appendPadded(out, fields.callId, 60);
  out.append(" | del:");
  out.append(fields.deleted ? "y" : "n");
  out.append(" | creat:");
  detail::appendPadded(out, fields.created, 12);
  out.append(" | prx:");
  out.append(fields.proxy);
  out.append(" | redis:");
  detail::appendPadded(out, std::to_string(fields.redis.value_or(-1)), 2);
  out.append(" | frgn:");
  out.append(fields.foreign ? "y" : "n");
  out.append(" | rec:");
  out.append(fields.recording ? "y" : "n");
}

// The line of a session with the given call id and creation field text,
// every other field as an idle relay prints it.
inline std::string sessionLine(ListingForm form, std::string_view callId, std::string_view created) {
  SessionFields fields;
  fields.callId = callId;
  fields.created = created;
  std::string line;
  appendSessionLine(line, form, fields);
  return line;
}

inline std::string sessionLine(ListingForm form, std::string_view callId, std::int64_t created) {
  return sessionLine(form, callId, std::to_string(created));
}

// A 10.x session line and its line feed, as the process-level tests'
// listings are made of them.
inline std::string listingLine(std::string_view callId, std::int64_t created) {
  return sessionLine(ListingForm::Relay10, callId, created) + "\n";
}

}  // namespace relay::testing
