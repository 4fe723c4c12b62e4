#include "app/answer_check.h"

namespace app {
namespace {

// `line` is exactly `before`, the call id and `after`.
bool namesCall(std::string_view line, std::string_view before, std::string_view callId, std::string_view after) {
  return line.size() == before.size() + callId.size() + after.size() && line.starts_with(before) &&
         line.ends_with(after) && line.substr(before.size(), callId.size()) == callId;
}

}  // namespace

AnswerReading readAnswer(const relay::TerminationAnswer& answer, std::string_view callId) {
  // The kept text starts at the answer's first byte that is not a line feed.
  const std::string_view text = answer.text();
  if (text.empty()) return {AnswerKind::NoAnswer, {}};

  const std::size_t end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  const bool alone =
      !answer.moreText() && (end == std::string_view::npos || text.find_first_not_of('\n', end) == std::string_view::npos);
  if (alone) {
    if (namesCall(first, "Call Id (", callId, ") successfully terminated by operator.")) {
      return {AnswerKind::Terminated, {}};
    }
    if (namesCall(first, "Call Id not found (", callId, ").")) return {AnswerKind::NotFound, {}};
  }
  return {AnswerKind::Unconfirmed, first.substr(0, kAnswerExcerpt)};
}

}  // namespace app
