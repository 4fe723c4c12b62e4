// Bencoding, the wire form of the media relay's ng control protocol: byte
// strings, integers, lists and dictionaries, nested freely.
//
//   Bencode request = Bencode::dictionary({{"command", Bencode("offer")},
//                                          {"call-id", Bencode(callId)}});
//   std::string wire = encodeBencode(request);   // "d7:call-id...e"
//   std::optional<Bencode> reply = decodeBencode(datagramBody);
//   if (reply && reply->find("result") && reply->find("result")->text() == "ok") ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace relay_test {

class Bencode {
 public:
  using List = std::vector<Bencode>;
  // Kept as pairs in the order given; encodeBencode sorts the keys as the
  // format requires.
  using Dictionary = std::vector<std::pair<std::string, Bencode>>;

  Bencode() : value_(std::int64_t{0}) {}
  Bencode(std::int64_t number) : value_(number) {}
  Bencode(std::string text) : value_(std::move(text)) {}
  Bencode(const char* text) : value_(std::string(text)) {}
  static Bencode list(List items) { return Bencode(Stored(std::in_place_index<2>, std::move(items))); }
  static Bencode dictionary(Dictionary entries) {
    return Bencode(Stored(std::in_place_index<3>, std::move(entries)));
  }

  bool isNumber() const { return value_.index() == 0; }
  bool isText() const { return value_.index() == 1; }
  bool isList() const { return value_.index() == 2; }
  bool isDictionary() const { return value_.index() == 3; }

  // Each only for the matching kind.
  std::int64_t number() const { return std::get<0>(value_); }
  const std::string& text() const { return std::get<1>(value_); }
  const List& items() const { return std::get<2>(value_); }
  const Dictionary& entries() const { return std::get<3>(value_); }

  // The value under `key` in a dictionary; null when absent or when this is
  // no dictionary.
  const Bencode* find(std::string_view key) const;

  friend bool operator==(const Bencode&, const Bencode&) = default;

 private:
  using Stored = std::variant<std::int64_t, std::string, List, Dictionary>;
  explicit Bencode(Stored value) : value_(std::move(value)) {}
  Stored value_;
};

std::string encodeBencode(const Bencode& value);

// The value that `wire` holds whole; nothing when it is malformed, nested
// deeper than 64 levels, or followed by further bytes.
std::optional<Bencode> decodeBencode(std::string_view wire);

}  // namespace relay_test
