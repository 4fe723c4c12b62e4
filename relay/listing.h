// Reading the session listing that "rtpengine-ctl list sessions all" prints.
//
//   for (std::string_view line : relay::splitListing(text)) {
//     relay::ListingLine l = relay::classifyLine(line);
//     switch (l.kind) { ... l.entry.callId ... l.errorText() ... }
//   }
//
// A session line comes in one of two forms. The 10.x relays print
// "callid: ", the call id, " |", and somewhere after that bar "created: "
// and the creation time in Unix seconds; the 12.x relays, and 26.0 after
// them, print "ID: " and "creat:" in their places. A line is read as the pattern
//   callid: ([^|]+) \|.*created: ([^|]+)
// would match it with leftmost-first, greedy semantics, and only where that
// is not found, as
//   ID: ([^|]+) \|.*creat:([^|]+)
// would; both by a byte scan that is linear in the line's length, and both
// read further alike (trimming, the number, the kind). Lines and captures
// are views into the listing text, which must outlive them; classifying
// allocates nothing. The types here are plain values and copy freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "text/parse_int.h"

namespace relay {

inline constexpr std::string_view kEndNotice = "No sessions on this media relay.";

// No session line of either form is shorter: the call id tag, a byte of
// call id, a blank and a bar, the creation tag and a byte of value ("ID: x
// |creat:1"). So a listing of N bytes holds at most
// N / (kShortestSessionLine + 1) + 1 session lines.
inline constexpr std::size_t kShortestSessionLine = 14;
constexpr std::size_t mostSessionLines(std::size_t listingBytes) {
  return listingBytes / (kShortestSessionLine + 1) + 1;
}

struct SessionEntry {
  std::string_view callId;  // trimmed; never holds '|'; may be empty
  std::int64_t createdUnix = 0;
};

enum class LineKind { EndNotice, Unmatched, BadCreationValue, Session };

struct ListingLine {
  LineKind kind = LineKind::Unmatched;
  SessionEntry entry;                 // kind == Session
  std::string_view creationText;      // kind == Session or BadCreationValue: trimmed capture
  text::NumberError creationError = text::NumberError::None;  // likewise

  // kind == BadCreationValue: the failure's description, e.g.
  // parseInt: parsing "12x": invalid syntax
  std::string errorText() const;
};

// The lines of a listing text, cut at every line feed: always one more line
// than the text has line feeds; empty lines are kept, carriage returns stay.
// A forward range of string_views into the text, computed as it is walked,
// so a listing of a million lines costs no vector of a million views.
class ListingLines {
 public:
  class Iterator {
   public:
    // A multi-pass range whose elements are computed views: forward for the
    // ranges library, input for the older iterator rules that would demand
    // a reference into a stored element.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return line_; }
    Iterator& operator++() {
      const char* next = line_.data() + line_.size();
      if (next == textEnd_) {
        done_ = true;
        line_ = {};
      } else {
        line_ = lineFrom(next + 1, textEnd_);
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    // Every line starts at its own byte (a line feed separates two), so the
    // start tells lines of one listing apart, empty ones included.
    bool operator==(const Iterator& other) const {
      return done_ == other.done_ && (done_ || line_.data() == other.line_.data());
    }

   private:
    friend class ListingLines;
    explicit Iterator(std::string_view text)
        : line_(lineFrom(text.data(), text.data() + text.size())),
          textEnd_(text.data() + text.size()),
          done_(false) {}

    static std::string_view lineFrom(const char* start, const char* end) {
      const auto size = static_cast<std::size_t>(end - start);
      if (size == 0) return {start, size};
      const void* feed = std::memchr(start, '\n', size);
      if (feed == nullptr) return {start, size};
      return {start, static_cast<std::size_t>(static_cast<const char*>(feed) - start)};
    }

    std::string_view line_;
    const char* textEnd_ = nullptr;  // the current line is the last when it ends here
    bool done_ = true;
  };

  explicit ListingLines(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_); }
  Iterator end() const { return Iterator(); }

 private:
  std::string_view text_;
};

// Never fails: an empty text is one empty line.
ListingLines splitListing(std::string_view text);

// `line` holds no line feed (splitListing guarantees it). Never fails, never
// allocates; the views in the result point into `line`.
ListingLine classifyLine(std::string_view line);

}  // namespace relay
