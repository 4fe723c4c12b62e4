#include "relay/listing.h"

#include <array>
#include <cstring>

#include "text/trim.h"

namespace relay {
namespace {

constexpr std::string_view kCallIdTag = "callid: ";
constexpr std::string_view kCreatedTag = "created: ";
constexpr std::size_t kNone = std::string_view::npos;

std::size_t findByte(std::string_view line, char byte, std::size_t from) {
  if (from >= line.size()) return kNone;
  const void* hit = std::memchr(line.data() + from, byte, line.size() - from);
  return hit == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
}

std::size_t findCallIdTag(std::string_view line, std::size_t from) {
  if (from >= line.size() || line.size() - from < kCallIdTag.size()) return kNone;
  const void* hit = memmem(line.data() + from, line.size() - from, kCallIdTag.data(), kCallIdTag.size());
  return hit == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
}

// For a search that moves leftwards: how far the window may move when its
// first byte is `b`, the least distance at which `b` stands in the tag after
// its first byte (the whole tag's length when it does not).
constexpr std::array<unsigned char, 256> makeLeftwardShifts() {
  std::array<unsigned char, 256> shifts{};
  for (auto& shift : shifts) shift = static_cast<unsigned char>(kCreatedTag.size());
  for (std::size_t i = kCreatedTag.size() - 1; i >= 1; --i)
    shifts[static_cast<unsigned char>(kCreatedTag[i])] = static_cast<unsigned char>(i);
  return shifts;
}
constexpr std::array<unsigned char, 256> kLeftwardShifts = makeLeftwardShifts();

// The start of the last "created: " at or after `from` that has a byte other
// than '|' right after it, or kNone. Greedy ".*" ahead of it means the last
// usable one wins, so the search runs from the right and stops at the first
// hit; the shift table keeps it linear (and mostly sublinear) however the
// line is built.
std::size_t findLastUsableCreatedTag(std::string_view line, std::size_t from) {
  const std::size_t window = kCreatedTag.size() + 1;  // the tag and one byte after it
  if (line.size() < window || line.size() - window < from) return kNone;
  const char* data = line.data();
  std::size_t pos = line.size() - window;
  while (true) {
    if (std::memcmp(data + pos, kCreatedTag.data(), kCreatedTag.size()) == 0 && data[pos + kCreatedTag.size()] != '|')
      return pos;
    const std::size_t shift = kLeftwardShifts[static_cast<unsigned char>(data[pos])];
    if (pos < from + shift) return kNone;
    pos -= shift;
  }
}

}  // namespace

std::string ListingLine::errorText() const { return text::describeParseIntFailure(creationText, creationError); }

ListingLines splitListing(std::string_view text) { return ListingLines(text); }

ListingLine classifyLine(std::string_view line) {
  ListingLine result;
  if (line == kEndNotice) {
    result.kind = LineKind::EndNotice;
    return result;
  }

  // Leftmost-first over the places where "callid: " occurs. The call id
  // capture cannot hold a bar, so it always runs to the blank before the
  // first bar after the tag; the place fits only if that blank exists and is
  // not the first byte of the call id.
  std::size_t from = 0;
  while (true) {
    const std::size_t place = findCallIdTag(line, from);
    if (place == kNone) return result;
    const std::size_t idStart = place + kCallIdTag.size();
    const std::size_t bar = findByte(line, '|', idStart);
    // No bar after this place means none after any later place either.
    if (bar == kNone) return result;
    if (bar >= idStart + 2 && line[bar - 1] == ' ') {
      // Every later place lies further right, so its bar is no earlier and
      // it could only see fewer "created: " tags: if this one finds none,
      // the line has no match at all.
      const std::size_t created = findLastUsableCreatedTag(line, bar + 1);
      if (created == kNone) return result;
      const std::size_t valueStart = created + kCreatedTag.size();
      const std::size_t valueEnd = findByte(line, '|', valueStart);
      const std::string_view callId = line.substr(idStart, bar - 1 - idStart);
      const std::string_view value =
          line.substr(valueStart, valueEnd == kNone ? kNone : valueEnd - valueStart);

      const std::string_view creationText = text::trimWhiteSpace(value);
      const text::ParsedInt number = text::parseInt64(creationText);
      if (number.error != text::NumberError::None) {
        result.kind = LineKind::BadCreationValue;
        result.creationText = creationText;
        result.creationError = number.error;
        return result;
      }
      result.kind = LineKind::Session;
      result.entry.callId = text::trimWhiteSpace(callId);
      result.entry.createdUnix = number.value;
      return result;
    }
    // Every place whose call id starts at or before this bar meets the same
    // bar and fails the same way (two "callid: " tags cannot overlap), so the
    // next candidate must start past it. This keeps a line full of tags that
    // share one far bar linear.
    from = bar - (kCallIdTag.size() - 1);
  }
}

}  // namespace relay
