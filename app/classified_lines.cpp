#include "app/classified_lines.h"

#include <functional>

#include "app/resident_memory.h"
#include "text/parse_int.h"

namespace app {
namespace {

// A record is one of:
//   1 | id start (8) | id size (8) | gap to the creation text (8) | its size (7)
//     a session line, its fields counted in bytes from the line's start, the
//     creation text from the end of the call id;
//   0 | 0 | count (30)   a run of unmatched lines;
//   0 | 1 | count (30)   a run of lines to classify again.
constexpr std::uint32_t kSession = std::uint32_t{1} << 31;
constexpr std::uint32_t kAgain = std::uint32_t{1} << 30;
constexpr std::uint32_t kCountMask = kAgain - 1;
constexpr unsigned kIdStartShift = 23;
constexpr unsigned kIdSizeShift = 15;
constexpr unsigned kGapShift = 7;
constexpr std::uint32_t kByte = 0xFF;
constexpr std::uint32_t kValueMask = 0x7F;

// Records of a listing of `bytes` bytes: a session line each, and at most
// one run between two of them and at either end.
std::size_t mostRecords(std::size_t bytes) { return 2 * relay::mostSessionLines(bytes) + 1; }

// The offset of `part` in `line`, when `part` lies inside it.
bool offsetIn(std::string_view line, std::string_view part, std::size_t& offset) {
  const std::less_equal<const char*> notAfter;
  if (!notAfter(line.data(), part.data()) || !notAfter(part.data() + part.size(), line.data() + line.size())) {
    return false;
  }
  offset = static_cast<std::size_t>(part.data() - line.data());
  return true;
}

}  // namespace

void ClassifiedLines::addRun(std::uint32_t kind) {
  if (!records_.empty()) {
    std::uint32_t& last = records_.back();
    if ((last & (kSession | kAgain)) == kind && (last & kCountMask) < kCountMask) {
      ++last;
      return;
    }
  }
  push(kind | 1);
}

void ClassifiedLines::push(std::uint32_t record) {
  if (records_.capacity() == 0) records_.reserve(mostRecords(listingBytes_));
  // Beyond the bound of the listing's size, the vector grows as any does.
  if (records_.size() < records_.capacity()) populateBeforePush(records_);
  records_.push_back(record);
}

void ClassifiedLines::add(std::string_view line, const relay::ListingLine& classified) {
  if (classified.kind == relay::LineKind::Unmatched) return addRun(0);
  std::size_t idStart = 0, valueStart = 0;
  if (classified.kind != relay::LineKind::Session || !offsetIn(line, classified.entry.callId, idStart) ||
      !offsetIn(line, classified.creationText, valueStart)) {
    return addRun(kAgain);
  }
  const std::size_t idEnd = idStart + classified.entry.callId.size();
  const std::size_t valueSize = classified.creationText.size();
  if (idStart > kByte || classified.entry.callId.size() > kByte || valueStart < idEnd ||
      valueStart - idEnd > kByte || valueSize > kValueMask) {
    return addRun(kAgain);
  }
  push(kSession | static_cast<std::uint32_t>(idStart) << kIdStartShift |
       static_cast<std::uint32_t>(classified.entry.callId.size()) << kIdSizeShift |
       static_cast<std::uint32_t>(valueStart - idEnd) << kGapShift | static_cast<std::uint32_t>(valueSize));
}

[[gnu::hot]] relay::ListingLine ClassifiedLines::Reader::next(std::string_view line) {
  if (left_ == 0) {
    if (at_ == end_) return afresh(line);
    const std::uint32_t record = *at_++;
    if ((record & kSession) != 0) {
      const std::size_t idStart = record >> kIdStartShift & kByte;
      const std::size_t idSize = record >> kIdSizeShift & kByte;
      const std::size_t valueStart = idStart + idSize + (record >> kGapShift & kByte);
      const std::size_t valueSize = record & kValueMask;
      // Only a line other than the one kept could fail these; it is read
      // as what it is.
      if (valueStart + valueSize > line.size()) return afresh(line);
      relay::ListingLine session;
      session.creationText = line.substr(valueStart, valueSize);
      const text::ParsedInt number = text::parseInt64(session.creationText);
      if (number.error != text::NumberError::None) return afresh(line);
      session.kind = relay::LineKind::Session;
      session.entry.callId = line.substr(idStart, idSize);
      session.entry.createdUnix = number.value;
      return session;
    }
    left_ = record & kCountMask;
    again_ = (record & kAgain) != 0;
  }
  --left_;
  return again_ ? afresh(line) : relay::ListingLine{};
}

}  // namespace app
