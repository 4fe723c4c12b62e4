/*
 * Keeps a ring of classified lines filled ahead of the caller. next() refills it before handing
 * out a slot, so an empty ring means the listing has ended. Lines are classified directly until
 * the first stale session; that one starts the pre-pass, whose reader then supplies the lines
 * after it.
 */
#include "app/line_walker.h"

#include "app/verdict.h"

namespace app {

LineWalker::LineWalker(std::string_view listing, std::int64_t cutoff)
    : listing_(listing), cutoff_(cutoff), lines_(relay::splitListing(listing)), next_(lines_.begin()) {}

[[gnu::hot]] const relay::ListingLine* LineWalker::next() {
  readAhead();
  if (held_ == 0) return nullptr;
  // Its slot is only filled again by the next call's readAhead().
  const relay::ListingLine* line = &ahead_[first_];
  first_ = (first_ + 1) % kAhead;
  --held_;
  ++handedOut_;
  return line;
}

[[gnu::hot]] void LineWalker::readAhead() {
  for (; held_ < kAhead && next_ != lines_.end(); ++held_, ++next_) {
    const std::string_view line = *next_;
    // With first_ 6 and held_ 3, the free slot is (6 + 3) % 8 = 1.
    relay::ListingLine& classified = ahead_[(first_ + held_) % kAhead];
    classified = rest_ ? rest_->next(line) : relay::classifyLine(line);
    if (classified.kind != relay::LineKind::Session || isFresh(classified.entry.createdUnix, cutoff_)) continue;
    if (!pass_) {
      pass_ = prePass(listing_, cutoff_, line);
      rest_.emplace(pass_->rest.reader());
    }
    pass_->freshIds.prefetch(classified.entry.callId);
  }
}

}  // namespace app
