// Test support: what rtpengine-ctl prints for "terminate ID", byte for byte
// as Debian's relays 10.5.3.5 and 12.5.1.31 answer, and the record that the
// control tool keeps of any printed text. For tests and fuzzing only.
//
//   std::string printed = relay::testing::terminatedAnswer("a@b");
//   relay::TerminationAnswer answer = relay::testing::answerOf("a@b", printed);
#pragma once

#include <string>
#include <string_view>

#include "relay/termination_answer.h"

namespace relay::testing {

// The relay ended the call.
inline std::string terminatedAnswer(std::string_view callId) {
  return std::string("\nCall Id (").append(callId).append(") successfully terminated by operator.\n\n");
}

// The relay holds no call with this id.
inline std::string notFoundAnswer(std::string_view callId) {
  return std::string("\nCall Id not found (").append(callId).append(").\n\n");
}

// `printed` as the control tool keeps it for a termination of `callId`.
inline TerminationAnswer answerOf(std::string_view callId, std::string_view printed) {
  TerminationAnswer answer(callId.size());
  answer.append(printed);
  return answer;
}

}  // namespace relay::testing
