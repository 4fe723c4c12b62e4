// Reading the session listing that "rtpengine-ctl list sessions all" prints.
//
//   for (std::string_view line : relay::splitListing(text)) {
//     relay::ListingLine l = relay::classifyLine(line);
//     switch (l.kind) { ... l.entry.callId ... l.errorText() ... }
//   }
//
// A session line holds "callid: ", the call id, " |", and somewhere after
// that bar "created: " and the creation time in Unix seconds; it is matched
// as the pattern  callid: ([^|]+) \|.*created: ([^|]+)  would match it with
// leftmost-first, greedy semantics, by a byte scan that is linear in the
// line's length. Lines and captures are views into the listing text, which
// must outlive them; classifying allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "text/parse_int.h"

namespace relay {

inline constexpr std::string_view kEndNotice = "No sessions on this media relay.";

struct SessionEntry {
  std::string_view callId;  // trimmed; never holds '|'; may be empty
  std::int64_t createdUnix = 0;
};

enum class LineKind { EndNotice, Unmatched, BadCreationValue, Session };

struct ListingLine {
  LineKind kind = LineKind::Unmatched;
  SessionEntry entry;                 // kind == Session
  std::string_view creationText;      // kind == BadCreationValue: trimmed capture
  text::NumberError creationError = text::NumberError::None;  // likewise

  // kind == BadCreationValue: the failure's description, e.g.
  // parseInt: parsing "12x": invalid syntax
  std::string errorText() const;
};

// The lines of a listing text, cut at every line feed: always one more line
// than the text has line feeds; empty lines are kept, carriage returns stay.
// A forward range of string_views into the text, computed as it is walked.
class ListingLines {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return line_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return done_ == other.done_ && (done_ || line_.data() == other.line_.data()); }

   private:
    friend class ListingLines;
    Iterator(std::string_view text);
    std::string_view rest_;   // text after the current line's line feed
    std::string_view line_;
    bool last_ = false;       // the current line has no line feed after it
    bool done_ = true;
  };

  explicit ListingLines(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_); }
  Iterator end() const { return Iterator(); }

 private:
  std::string_view text_;
};

ListingLines splitListing(std::string_view text);

// `line` holds no line feed (splitListing guarantees it). Never fails.
ListingLine classifyLine(std::string_view line);

}  // namespace relay
