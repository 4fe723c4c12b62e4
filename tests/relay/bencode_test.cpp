/*
 * Checks encodeBencode and decodeBencode against wire strings written out by hand, so that a
 * mistake made alike in both directions cannot cancel itself out.
 */
#include "tests/relay/bencode.h"

#include <gtest/gtest.h>

namespace relay_test {
namespace {

using namespace std::string_literals;

TEST(Bencode, EncodesDictionariesWithSortedKeysAndLengthPrefixedBytes) {
  // The length 6 is given because the value ends in a NUL byte, which a plain C string would lose.
  // The keys stand unsorted here, so the sorted output comes from the code under test.
  Bencode request = Bencode::dictionary({{"sdp", std::string("v=0\r\n\0", 6)},
                                         {"command", "offer"},
                                         {"call-id", "a b"},
                                         {"limit", std::int64_t{-7}},
                                         {"flags", Bencode::list({"x", std::int64_t{0}})}});
  EXPECT_EQ(encodeBencode(request), "d7:call-id3:a b7:command5:offer5:flagsl1:xi0ee5:limiti-7e3:sdp6:v=0\r\n\0e"s);
}

TEST(Bencode, DecodesWhatTheRelaySendsAndRefusesWhatIsBroken) {
  // "0:" is an empty string, and "6:a b  c" counts both blanks in the middle.
  std::optional<Bencode> reply = decodeBencode("d5:callsl2:al0:6:a b  ce7:createdi1797415385e6:result2:oke");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->find("calls"));
  EXPECT_EQ(*reply->find("calls"), Bencode::list({"al", "", "a b  c"}));
  EXPECT_EQ(reply->find("created")->number(), 1797415385);
  EXPECT_EQ(reply->find("result")->text(), "ok");
  EXPECT_EQ(reply->find("missing"), nullptr);

  struct Case {
    const char* wire;
    const char* why;
  };
  // In "le1:x" the empty list "le" is complete, so only the leftover "1:x" makes the input wrong.
  for (const Case& broken : {Case{"", "empty"}, Case{"d6:result2:ok", "dictionary not closed"},
                             Case{"4:abc", "string shorter than its length"}, Case{"i12", "integer not closed"},
                             Case{"ie", "integer without digits"}, Case{"i1xe", "integer with a letter"},
                             Case{"di1e1:xe", "dictionary key that is no string"}, Case{"le1:x", "bytes after the value"},
                             Case{"-1:x", "negative length"}, Case{"x", "no value at all"}}) {
    EXPECT_FALSE(decodeBencode(broken.wire)) << broken.why;
  }
  // Both sides of the limit are tried: 65 nested lists are refused, 64 are still decoded.
  std::string deep = std::string(65, 'l') + std::string(65, 'e');
  EXPECT_FALSE(decodeBencode(deep)) << "nested deeper than the limit";
  EXPECT_TRUE(decodeBencode(std::string(64, 'l') + std::string(64, 'e')));
}

}  // namespace
}  // namespace relay_test
