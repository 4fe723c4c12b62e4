// What the relay did with one termination, read from what rtpengine-ctl
// printed for it:
//
//   relay::Result<relay::TerminationAnswer> answer = tool.terminateSession(id);
//   app::AnswerReading reading = app::readAnswer(answer.value(), id);
//   switch (reading.kind) { case app::AnswerKind::Terminated: ... }
//
// rtpengine-ctl exits 0 whatever the relay answers and prints only what the
// relay sent back, so its exit status says nothing of the call. The relay
// answers "Call Id (ID) successfully terminated by operator." when it ended
// the call and "Call Id not found (ID)." when it holds none by that id, each
// with empty lines around it; a relay that does not answer within the
// tool's receive timeout leaves it printing nothing. Only the first answer,
// alone and naming the very id sent, confirms that the call was ended.
//
// Lines end at a line feed (the last may lack it), and empty lines are
// passed over. Pure: it only looks at the text.
#pragma once

#include <cstddef>
#include <string_view>

#include "relay/termination_answer.h"

namespace app {

enum class AnswerKind {
  Terminated,   // exactly one line, the relay's "terminated" answer for this id
  NotFound,     // exactly one line, the relay's "not found" answer for this id
  NoAnswer,     // nothing, or line feeds only
  Unconfirmed,  // anything else
};

// The most of the answer's first line that an Unconfirmed reading shows.
inline constexpr std::size_t kAnswerExcerpt = 200;

struct AnswerReading {
  AnswerKind kind;
  // Unconfirmed only: the answer's first non-empty line, cut to its first
  // kAnswerExcerpt bytes, raw; it points into the TerminationAnswer read.
  std::string_view excerpt;
};

AnswerReading readAnswer(const relay::TerminationAnswer& answer, std::string_view callId);

}  // namespace app
