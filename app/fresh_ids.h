// The call ids of every fresh session line of a listing, for the question
// "does a fresh session show this exact id?":
//
//   app::FreshIds::Builder builder(listing);
//   ... builder.add(line, callId);    // each fresh session line, in listing order
//   app::FreshIds fresh = std::move(builder).finish();
//   if (fresh.contains(callId)) ...   // byte for byte
//
// (app/pre_pass.h makes that pass over a whole listing.)
//
// The pass gives every fresh line, those after an end-of-list notice too, so
// that a forged notice cannot hide the line it would protect. The index
// holds no copy of an id: one 8-byte entry per distinct fresh id (the line's
// offset in the listing packed with bits of the id's hash), sorted by hash,
// and a small table of where each range of hashes begins: a little over 8
// bytes per fresh id in all. A hash only picks candidates; a candidate's id
// is read again from its line and compared byte for byte. Identical fresh
// ids are kept once, so a listing with thousands of forged copies of one id
// costs no more to look up in than an honest one. The hash is fixed, not
// keyed: ids made to collide in it cost time (each lookup compares the
// colliding ones), never a wrong answer.
//
// The listing must outlive the index. Copyable and movable.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace app {

// The hash that picks candidates.
std::uint64_t callIdHash(std::string_view callId);
using IdHash = std::uint64_t (*)(std::string_view);

// floor(count * fraction / 2^64): where a hash that lies `fraction` of the
// way through a bucket of `count` entries should stand. Always below
// `count` (0 when `count` is).
std::uint32_t scaleByFraction(std::uint64_t fraction, std::uint32_t count);

class FreshIds {
 public:
  // Takes the fresh session lines one at a time; see below.
  class Builder;

  FreshIds() = default;  // holds nothing

  bool contains(std::string_view callId) const;

  // Starts loading what contains(callId) will read, so that work done in
  // between (the lines handled before it) hides the wait for memory.
  void prefetch(std::string_view callId) const;

  // Distinct fresh ids held.
  std::size_t size() const { return entries_.size(); }

 private:
  std::string_view idAt(std::uint64_t offset) const;
  std::uint64_t offsetOf(std::uint64_t entry) const { return entry & offsetMask_; }
  std::size_t bucketOf(std::uint64_t hash) const;
  // The bucket of `hash` and the entry in it where that hash should stand
  // (`at` is `end` when the bucket is empty).
  struct Probe {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t at;
  };
  Probe probe(std::uint64_t hash) const;
  // The first entry whose hash is `hash` or above, within its bucket.
  std::uint32_t firstAtOrAbove(std::uint64_t hash) const;

  std::string_view listing_;
  IdHash hash_ = callIdHash;
  std::vector<std::uint64_t> entries_;  // hash bits above, line offset below; sorted
  std::vector<std::uint32_t> starts_;   // bucket b: entries_[starts_[b], starts_[b + 1])
  unsigned offsetBits_ = 0;
  unsigned bucketBits_ = 0;
  std::uint64_t offsetMask_ = 0;
  bool saturated_ = false;  // more fresh lines than 32-bit bucket starts count
};

// Takes the fresh session lines one at a time, then sorts them into the
// index. `hash` is for tests that need ids to collide. Not copyable.
class FreshIds::Builder {
 public:
  explicit Builder(std::string_view listing, IdHash hash = callIdHash);
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  // `line` is a line of the listing, a fresh session line, and `callId`
  // its trimmed call id (a view into the line).
  void add(std::string_view line, std::string_view callId);
  FreshIds finish() &&;

 private:
  void reserve();
  FreshIds ids_;
  std::uint64_t hashMask_ = 0;
};

}  // namespace app
