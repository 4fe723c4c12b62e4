// What a termination run printed on standard output, kept in memory bounded
// by the call id's length, however much the tool prints:
//
//   relay::TerminationAnswer answer(callId.size());
//   answer.append(chunk);          // each piece of output as it is read
//   answer.text();                 // what is kept of it
//   answer.moreText();             // whether text came beyond what is kept
//
// Kept: the output from its first byte that is not a line feed on, at most
// limit() bytes of it. After that only one fact is kept, whether any byte
// other than a line feed followed. Line feeds before the kept bytes or after
// them can only make empty lines, so the record tells the relay's answer
// line, any second line and how long the first line runs, exactly as far
// as limit() reaches: kRoom bytes past the call id hold either of the
// relay's answers and a shown excerpt of any other text.
//
// Copyable: a small string and two counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

class TerminationAnswer {
 public:
  static constexpr std::size_t kRoom = 256;

  explicit TerminationAnswer(std::size_t callIdSize) : limit_(callIdSize + kRoom) {}

  void append(std::string_view chunk);

  std::string_view text() const { return text_; }
  bool moreText() const { return moreText_; }
  std::size_t limit() const { return limit_; }

 private:
  std::string text_;
  std::size_t limit_;
  bool moreText_ = false;
};

}  // namespace relay
