/*
 * Caps streamed output at a fixed size, reducing whatever overflows to one flag.
 */
#include "relay/termination_answer.h"

#include <algorithm>

namespace relay {

void TerminationAnswer::append(std::string_view chunk) {
  if (text_.empty()) {
    const std::size_t start = chunk.find_first_not_of('\n');
    if (start == std::string_view::npos) return;
    chunk.remove_prefix(start);
  }
  // With 250 of 256 bytes kept, a 10-byte chunk adds 6.
  const std::size_t kept = std::min(chunk.size(), limit_ - text_.size());
  text_.append(chunk.substr(0, kept));
  chunk.remove_prefix(kept);
  // Once the text is full, the whole chunk is tested here.
  if (!moreText_ && chunk.find_first_not_of('\n') != std::string_view::npos) moreText_ = true;
}

}  // namespace relay
