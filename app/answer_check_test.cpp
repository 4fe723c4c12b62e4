#include "app/answer_check.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/answer_builder.h"

namespace app {
namespace {

using relay::testing::answerOf;
using relay::testing::notFoundAnswer;
using relay::testing::terminatedAnswer;

struct AnswerCase {
  const char* name;
  std::string callId;
  std::string printed;
  AnswerKind kind;
  std::string excerpt;  // Unconfirmed only
};

void check(const AnswerCase& c) {
  SCOPED_TRACE(c.name);
  const relay::TerminationAnswer answer = answerOf(c.callId, c.printed);
  const AnswerReading reading = readAnswer(answer, c.callId);
  EXPECT_EQ(reading.kind, c.kind);
  EXPECT_EQ(reading.excerpt, c.excerpt);
}

TEST(ReadAnswer, OnlyTheRelaysOwnAnswerForTheIdSentCounts) {
  const std::string ended = "Call Id (a@b) successfully terminated by operator.";
  const std::string gone = "Call Id not found (a@b).";
  const AnswerCase cases[] = {
      {"terminated, as the relay prints it", "a@b", terminatedAnswer("a@b"), AnswerKind::Terminated, ""},
      {"not found, as the relay prints it", "a@b", notFoundAnswer("a@b"), AnswerKind::NotFound, ""},
      {"no byte at all", "a@b", "", AnswerKind::NoAnswer, ""},
      {"line feeds only", "a@b", "\n\n\n", AnswerKind::NoAnswer, ""},
      {"no line feed anywhere", "a@b", ended, AnswerKind::Terminated, ""},
      {"many empty lines around", "a@b", "\n\n\n\n" + gone + "\n\n\n\n\n", AnswerKind::NotFound, ""},
      {"another id, terminated", "a@b", terminatedAnswer("a@c"), AnswerKind::Unconfirmed,
       "Call Id (a@c) successfully terminated by operator."},
      {"another id, not found", "a@b", notFoundAnswer("a@"), AnswerKind::Unconfirmed, "Call Id not found (a@)."},
      {"the id with more after it", "a@b", terminatedAnswer("a@b x"), AnswerKind::Unconfirmed,
       "Call Id (a@b x) successfully terminated by operator."},
      {"two answers", "a@b", terminatedAnswer("a@b") + terminatedAnswer("a@b"), AnswerKind::Unconfirmed, ended},
      {"an answer, then another line", "a@b", "\n" + ended + "\n\nbut not really\n", AnswerKind::Unconfirmed, ended},
      {"another line, then the answer", "a@b", "warning\n" + ended + "\n", AnswerKind::Unconfirmed, "warning"},
      {"a carriage return at its end", "a@b", "\n" + ended + "\r\n\n", AnswerKind::Unconfirmed, ended + "\r"},
      {"blanks around the line", "a@b", " " + ended + "\n", AnswerKind::Unconfirmed, " " + ended},
      {"the answer's text only in part", "a@b", "\nCall Id (a@b) successfully\n", AnswerKind::Unconfirmed,
       "Call Id (a@b) successfully"},
      {"another text", "a@b", "\nUnknown command\n\n", AnswerKind::Unconfirmed, "Unknown command"},
      {"the empty id", "", terminatedAnswer(""), AnswerKind::Terminated, ""},
      {"the empty id, another id answered", "", terminatedAnswer("x"), AnswerKind::Unconfirmed,
       "Call Id (x) successfully terminated by operator."},
  };
  for (const AnswerCase& c : cases) check(c);
}

// The id is matched byte for byte, whatever it holds: parentheses cannot
// shift where it ends, and nothing is trimmed, folded or decoded.
TEST(ReadAnswer, IdsAreMatchedByteForByte) {
  const std::string ids[] = {"a(b)c", ")", "(", "a) successfully terminated by operator. (b", "two  blanks",
                             "$HOME", "\xff\xfe\x80", "caf\xc3\xa9", "a\rb"};
  for (const std::string& id : ids) {
    check({"terminated", id, terminatedAnswer(id), AnswerKind::Terminated, ""});
    check({"not found", id, notFoundAnswer(id), AnswerKind::NotFound, ""});
  }
  const AnswerCase cases[] = {
      {"an id of two parentheses, one answered", "()", terminatedAnswer("("), AnswerKind::Unconfirmed,
       "Call Id (() successfully terminated by operator."},
      {"trailing blank sent, trimmed id answered", "trail ", notFoundAnswer("trail"), AnswerKind::Unconfirmed,
       "Call Id not found (trail)."},
      {"case differs", "Abc", terminatedAnswer("abc"), AnswerKind::Unconfirmed,
       "Call Id (abc) successfully terminated by operator."},
      {"composed against decomposed", "caf\xc3\xa9", terminatedAnswer("cafe\xcc\x81"), AnswerKind::Unconfirmed,
       "Call Id (cafe\xcc\x81) successfully terminated by operator."},
      {"a high bit cleared", "\xe9", terminatedAnswer("i"), AnswerKind::Unconfirmed,
       "Call Id (i) successfully terminated by operator."},
  };
  for (const AnswerCase& c : cases) check(c);
}

// However much the tool prints, what is kept stays within the call id's
// length and a small room, and still tells every answer apart.
TEST(ReadAnswer, AnAnswerOverTheBoundIsKeptInPartAndReadRightly) {
  const std::string id = "over@bound";
  const std::string ended = "Call Id (over@bound) successfully terminated by operator.";
  const std::string longLine(300'000, 'x');
  const std::string blankRun(300'000, '\n');
  struct Big {
    const char* name;
    std::string printed;
    AnswerKind kind;
    std::string excerpt;
  };
  const Big cases[] = {
      {"one long line", longLine + "\n", AnswerKind::Unconfirmed, std::string(kAnswerExcerpt, 'x')},
      {"the answer, then a long line", ended + "\n" + longLine, AnswerKind::Unconfirmed, ended},
      {"the answer, a long run of empty lines, another line", ended + blankRun + "tail", AnswerKind::Unconfirmed,
       ended},
      {"a long run of empty lines on both sides", blankRun + ended + blankRun, AnswerKind::Terminated, ""},
      {"only line feeds, many", blankRun, AnswerKind::NoAnswer, ""},
      {"the answer with a long tail on its line", ended + longLine, AnswerKind::Unconfirmed,
       (ended + longLine).substr(0, kAnswerExcerpt)},
  };
  for (const Big& c : cases) {
    SCOPED_TRACE(c.name);
    // In pieces, as the tool's output is read.
    relay::TerminationAnswer answer(id.size());
    for (std::size_t at = 0; at < c.printed.size(); at += 4096) answer.append(std::string_view(c.printed).substr(at, 4096));
    EXPECT_LE(answer.text().size(), id.size() + relay::TerminationAnswer::kRoom);
    const AnswerReading reading = readAnswer(answer, id);
    EXPECT_EQ(reading.kind, c.kind);
    EXPECT_EQ(reading.excerpt, c.excerpt);
  }
}

// Past the bound only one fact is kept: whether a byte other than a line feed
// came. The relay's answer, then line feeds that fill the bound exactly or run
// past it, then one byte in a read of its own: a blank, a carriage return, a
// zero byte or any other byte but a line feed is text after the answer, and
// the answer is not confirmed. One more line feed there leaves it confirmed.
TEST(ReadAnswer, OneByteInAReadOfItsOwnPastTheBoundIsText) {
  const std::string id = "a@b";
  const std::size_t limit = id.size() + relay::TerminationAnswer::kRoom;
  const std::string ended = terminatedAnswer(id);
  for (const std::size_t feedsPast : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    // ended begins with a line feed, which is not kept.
    const std::string head = ended + std::string(limit - (ended.size() - 1) + feedsPast, '\n');
    SCOPED_TRACE(::testing::Message() << feedsPast << " line feeds past the bound");
    {
      relay::TerminationAnswer answer = answerOf(id, head);
      ASSERT_EQ(answer.text().size(), limit);
      answer.append("\n");
      EXPECT_FALSE(answer.moreText());
      EXPECT_EQ(readAnswer(answer, id).kind, AnswerKind::Terminated);
    }
    for (int byte = 0; byte < 256; ++byte) {
      if (byte == '\n') continue;
      SCOPED_TRACE(::testing::Message() << "byte " << byte);
      relay::TerminationAnswer answer = answerOf(id, head);
      answer.append(std::string(1, static_cast<char>(byte)));
      EXPECT_TRUE(answer.moreText());
      const AnswerReading reading = readAnswer(answer, id);
      EXPECT_EQ(reading.kind, AnswerKind::Unconfirmed);
      EXPECT_EQ(reading.excerpt, "Call Id (a@b) successfully terminated by operator.");
    }
  }
}

// A first line that runs to the bound exactly, then ends: still one line.
TEST(ReadAnswer, ALineThatFillsTheBoundExactly) {
  const std::string id = "b";
  const std::string line(id.size() + relay::TerminationAnswer::kRoom, 'y');
  for (const std::string& after : {std::string(), std::string("\n\n"), std::string("\nz")}) {
    const relay::TerminationAnswer answer = answerOf(id, line + after);
    EXPECT_EQ(answer.text(), line);
    EXPECT_EQ(answer.moreText(), after == "\nz");
    EXPECT_EQ(readAnswer(answer, id).kind, AnswerKind::Unconfirmed);
  }
}

}  // namespace
}  // namespace app
