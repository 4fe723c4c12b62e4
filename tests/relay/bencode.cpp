/*
 * Converts Bencode values to and from their wire bytes and looks up dictionary entries. Encoding
 * recurses through the value and appends to one string. Decoding is a recursive descent over a
 * single view: all steps share one cursor, which only moves forward, and the first malformed piece
 * makes the whole decode yield nothing.
 */
#include "tests/relay/bencode.h"

#include <algorithm>
#include <charconv>

namespace relay_test {

const Bencode* Bencode::find(std::string_view key) const {
  if (!isDictionary()) return nullptr;
  for (const auto& [name, value] : entries()) {
    // Points into this dictionary, so it must not outlive it. With duplicate keys the first one
    // wins.
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

void encodeInto(const Bencode& value, std::string& out) {
  if (value.isNumber()) {
    out += 'i';
    out += std::to_string(value.number());
    out += 'e';
  } else if (value.isText()) {
    out += std::to_string(value.text().size());
    out += ':';
    out += value.text();
  } else if (value.isList()) {
    out += 'l';
    for (const Bencode& item : value.items()) encodeInto(item, out);
    out += 'e';
  } else {
    // Sorting pointers leaves the const value in its given order and avoids copying nested values.
    // Keys compare as raw bytes, so "Z" goes before "a".
    std::vector<const std::pair<std::string, Bencode>*> sorted;
    for (const auto& entry : value.entries()) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += 'd';
    for (const auto* entry : sorted) {
      encodeInto(Bencode(entry->first), out);
      encodeInto(entry->second, out);
    }
    out += 'e';
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view wire) : wire_(wire) {}

  std::optional<Bencode> whole() {
    std::optional<Bencode> value = next(0);
    // Leftover bytes fail the decode: "i1ei2e" stops at 3 of 6.
    if (!value || at_ != wire_.size()) return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;

  std::optional<Bencode> next(int depth) {
    // Bounds the recursion, and so the stack, on hostile nesting: depths 0 to 63 pass, and a value
    // inside 64 lists is refused.
    if (at_ >= wire_.size() || depth >= kMaxDepth) return std::nullopt;
    char lead = wire_[at_];
    if (lead == 'i') {
      ++at_;
      std::optional<std::int64_t> n = numberUntil('e');
      if (!n) return std::nullopt;
      return Bencode(*n);
    }
    if (lead == 'l') {
      ++at_;
      Bencode::List items;
      while (at_ < wire_.size() && wire_[at_] != 'e') {
        std::optional<Bencode> item = next(depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      // The loop also ends when the input runs out; only a real 'e' closes the list.
      if (at_ >= wire_.size()) return std::nullopt;
      ++at_;
      return Bencode::list(std::move(items));
    }
    if (lead == 'd') {
      ++at_;
      Bencode::Dictionary entries;
      while (at_ < wire_.size() && wire_[at_] != 'e') {
        std::optional<std::string> key = text();
        if (!key) return std::nullopt;
        std::optional<Bencode> value = next(depth + 1);
        if (!value) return std::nullopt;
        entries.emplace_back(std::move(*key), std::move(*value));
      }
      if (at_ >= wire_.size()) return std::nullopt;
      ++at_;
      return Bencode::dictionary(std::move(entries));
    }
    std::optional<std::string> s = text();
    if (!s) return std::nullopt;
    return Bencode(std::move(*s));
  }

  std::optional<std::string> text() {
    if (at_ >= wire_.size() || wire_[at_] < '0' || wire_[at_] > '9') return std::nullopt;
    std::optional<std::int64_t> length = numberUntil(':');
    // Comparing with the bytes left avoids an overflowing sum. For "4:spam" the cursor is at 2
    // with 4 left, so length 4 just fits.
    if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > wire_.size() - at_) return std::nullopt;
    std::string out(wire_.substr(at_, static_cast<std::size_t>(*length)));
    at_ += static_cast<std::size_t>(*length);
    return out;
  }

  // A decimal integer up to `end`, which is consumed.
  std::optional<std::int64_t> numberUntil(char end) {
    std::size_t stop = wire_.find(end, at_);
    if (stop == std::string_view::npos || stop == at_) return std::nullopt;
    std::int64_t n = 0;
    const char* first = wire_.data() + at_;
    const char* last = wire_.data() + stop;
    auto [ptr, ec] = std::from_chars(first, last, n);
    // Overflow fails through ec; a stray character, as in "i12x3e", leaves ptr short of last.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    at_ = stop + 1;
    return n;
  }

  // Not owned: the bytes must outlive the decoder, though decoded strings are copies.
  std::string_view wire_;
  std::size_t at_ = 0;
};

}  // namespace

std::string encodeBencode(const Bencode& value) {
  std::string out;
  encodeInto(value, out);
  return out;
}

std::optional<Bencode> decodeBencode(std::string_view wire) { return Decoder(wire).whole(); }

}  // namespace relay_test
