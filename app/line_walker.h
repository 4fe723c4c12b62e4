// The listing's lines as the sweep walks them: one classified line at a
// time, strictly in order.
//
//   app::LineWalker lines(listing, cutoff);
//   while (const relay::ListingLine* line = lines.next()) {
//     if (line->kind == relay::LineKind::EndNotice && lines.onFirstLine()) ...
//     ... app::judgeSession(line->entry, cutoff, *lines.freshIds(), dryRun) ...
//   }
//
// A stale session can only be judged against the fresh ids of the whole
// listing. They are collected when the first stale line is read, in one
// pass over every line (those after an end-of-list notice too, so that a
// forged notice cannot hide a live call's own line), and a listing with no
// stale session, the usual hourly run, costs no such pass. That pass keeps
// what it learned of the lines still to come, so that each is classified
// once. Lines are read a few ahead of the one handed out: a stale
// session's fresh-id lookup waits for memory, and started that many lines
// early the wait is over when its turn comes. Reading ahead has no effect
// of its own.
//
// The views in what next() gives point into `listing`, which must outlive
// the walker. Not copyable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/classified_lines.h"
#include "app/fresh_ids.h"
#include "app/pre_pass.h"
#include "relay/listing.h"

namespace app {

class LineWalker {
 public:
  LineWalker(std::string_view listing, std::int64_t cutoff);
  LineWalker(const LineWalker&) = delete;
  LineWalker& operator=(const LineWalker&) = delete;

  // The next line, classified, or null after the last. What it points to
  // stays as it is until the next call.
  const relay::ListingLine* next();

  // Whether the line next() gave last is the listing's first line.
  bool onFirstLine() const { return handedOut_ == 1; }

  // The fresh ids of the whole listing, there from the moment a stale
  // session has been read: before next() hands that session out. Null
  // while every line handed out so far holds no stale session.
  const FreshIds* freshIds() const { return pass_ ? &pass_->freshIds : nullptr; }

 private:
  void readAhead();

  static constexpr std::size_t kAhead = 8;

  std::string_view listing_;
  std::int64_t cutoff_;
  relay::ListingLines lines_;
  relay::ListingLines::Iterator next_;
  std::array<relay::ListingLine, kAhead> ahead_;
  std::size_t first_ = 0;  // slot of the next line to hand out
  std::size_t held_ = 0;   // lines read ahead and not yet handed out
  std::size_t handedOut_ = 0;
  std::optional<PrePass> pass_;
  std::optional<ClassifiedLines::Reader> rest_;
};

}  // namespace app
