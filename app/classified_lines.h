// What one pass over listing lines learned of them, kept for a second pass
// over the same lines, so that a session line is classified once:
//
//   app::ClassifiedLines kept(listing.size());
//   for (std::string_view line : lines) kept.add(line, relay::classifyLine(line));
//   ...
//   app::ClassifiedLines::Reader again = kept.reader();
//   for (std::string_view line : lines) relay::ListingLine l = again.next(line);
//
// next() gives what classifyLine gives for that line, the same views into
// it included, provided the second pass meets the same lines (the same
// bytes), in the same order, as add() did; past the kept lines it
// classifies afresh. A session line is kept in four bytes, where its call
// id and creation text lie in the line, and a run of unmatched lines in
// four bytes a run; any other line (the end-of-list notice, a bad creation
// value, a session whose fields lie deep in a long line) is classified
// again when it is read back. Not copyable; a Reader must not outlive what
// it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "relay/listing.h"

namespace app {

class ClassifiedLines {
 public:
  // `listingBytes` bounds the room the records may take: it is reserved as
  // address space on the first add and made resident as it fills.
  explicit ClassifiedLines(std::size_t listingBytes = 0) : listingBytes_(listingBytes) {}
  ClassifiedLines(const ClassifiedLines&) = delete;
  ClassifiedLines& operator=(const ClassifiedLines&) = delete;
  ClassifiedLines(ClassifiedLines&&) = default;
  ClassifiedLines& operator=(ClassifiedLines&&) = default;

  // `classified` is classifyLine(line).
  void add(std::string_view line, const relay::ListingLine& classified);

  class Reader {
   public:
    explicit Reader(const ClassifiedLines& kept)
        : at_(kept.records_.data()), end_(kept.records_.data() + kept.records_.size()) {}
    relay::ListingLine next(std::string_view line);

    // Lines that next() has classified afresh so far.
    std::size_t classifiedAfresh() const { return afresh_; }

   private:
    relay::ListingLine afresh(std::string_view line) {
      ++afresh_;
      return relay::classifyLine(line);
    }

    const std::uint32_t* at_;
    const std::uint32_t* end_;
    std::uint32_t left_ = 0;  // lines still to come in the current run
    bool again_ = false;      // the current run is classified afresh, not unmatched
    std::size_t afresh_ = 0;
  };
  Reader reader() const { return Reader(*this); }

  // Records held, runs counted once.
  std::size_t records() const { return records_.size(); }

 private:
  void addRun(std::uint32_t kind);
  // Appends one record, in room reserved on first use.
  void push(std::uint32_t record);

  std::vector<std::uint32_t> records_;
  std::size_t listingBytes_;
};

}  // namespace app
