#include "app/local_time.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cstdlib>

namespace app {
namespace {

// The build asks the C library for a 64-bit time_t (cmake/project_options.cmake):
// with 32 bits, every second after 2038-01-19 03:14:07 UTC would be shown
// wrong or not at all.
static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "relay-sweep needs a 64-bit time_t");

// localtime_r of `unixSeconds`, or nullptr where the calendar has no place
// for it. Every 64-bit second fits in the time_t (above), so none is shown
// as some other instant's date.
const std::tm* toLocal(std::int64_t unixSeconds, std::tm& local) {
  const auto when = static_cast<std::time_t>(unixSeconds);
  return localtime_r(&when, &local);
}

void appendPadded(std::string& out, unsigned long long value, int width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 bytes hold any 64-bit value
  for (long pad = width - (end - digits); pad > 0; --pad) out.push_back('0');
  out.append(digits, end);
}

bool isTwoDigit(int value) { return value >= 0 && value <= 99; }

// "00" to "99", two bytes each: a field of the calendar text is one copy.
constexpr auto kTwoDigits = [] {
  std::array<char, 200> digits{};
  for (std::size_t i = 0; i < 100; ++i) {
    digits[2 * i] = static_cast<char>('0' + i / 10);
    digits[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return digits;
}();

void putTwoDigits(char* at, int value) { std::memcpy(at, &kTwoDigits[2 * static_cast<std::size_t>(value)], 2); }

// The common case of appendCalendarText, laid out in the 19 bytes at `at`;
// false, with nothing written, when a field lies outside its usual range.
bool layCalendarText(char* at, const std::tm& local, char dateSeparator) {
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 0 || year > 9999 || local.tm_mon < 0 || local.tm_mon > 98 || !isTwoDigit(local.tm_mday) ||
      !isTwoDigit(local.tm_hour) || !isTwoDigit(local.tm_min) || !isTwoDigit(local.tm_sec)) {
    return false;
  }
  const int shortYear = static_cast<int>(year);
  putTwoDigits(at, shortYear / 100);
  putTwoDigits(at + 2, shortYear % 100);
  at[4] = dateSeparator;
  putTwoDigits(at + 5, local.tm_mon + 1);
  at[7] = dateSeparator;
  putTwoDigits(at + 8, local.tm_mday);
  at[10] = ' ';
  putTwoDigits(at + 11, local.tm_hour);
  at[13] = ':';
  putTwoDigits(at + 14, local.tm_min);
  at[16] = ':';
  putTwoDigits(at + 17, local.tm_sec);
  return true;
}
constexpr std::size_t kCalendarTextSize = 19;

}  // namespace

[[gnu::hot]] std::timespec readWallClock() {
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void appendCreationText(std::string& out, std::int64_t unixSeconds) {
  std::tm local{};
  if (toLocal(unixSeconds, local) == nullptr) {
    // The C library cannot place this instant on the calendar (its year
    // does not fit an int); show the number the decision was made on.
    out.push_back('@');
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, unixSeconds);
    (void)ec;
    out.append(digits, end);
    return;
  }
  appendCalendarText(out, local, '-');
}

void appendCalendarText(std::string& out, const std::tm& local, char dateSeparator) {
  // Every session's creation time goes through here, a million of them in
  // a large sweep: the common case is laid out in place and appended once,
  // at a fraction of the cost of six padded conversions.
  char text[kCalendarTextSize];
  if (layCalendarText(text, local, dateSeparator)) {
    out.append(text, sizeof text);
    return;
  }
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 0) out.push_back('-');
  appendPadded(out, static_cast<unsigned long long>(std::llabs(year)), 4);
  out.push_back(dateSeparator);
  appendPadded(out, static_cast<unsigned long long>(local.tm_mon) + 1, 2);
  out.push_back(dateSeparator);
  appendPadded(out, static_cast<unsigned long long>(local.tm_mday), 2);
  out.push_back(' ');
  appendPadded(out, static_cast<unsigned long long>(local.tm_hour), 2);
  out.push_back(':');
  appendPadded(out, static_cast<unsigned long long>(local.tm_min), 2);
  out.push_back(':');
  appendPadded(out, static_cast<unsigned long long>(local.tm_sec), 2);
}

[[gnu::hot]] std::string_view CreationTextCache::text(std::int64_t unixSeconds) {
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  // Consecutive seconds land in neighbouring slots: the creation times of a
  // busy hour share the table without evicting each other.
  Slot& slot = slots_[static_cast<std::uint64_t>(unixSeconds) % kSlots];
  if (slot.size != 0 && slot.seconds == unixSeconds) return {slot.text, slot.size};
  // A second met for the first time is laid out in its slot directly.
  std::tm local{};
  static_assert(sizeof slot.text >= kCalendarTextSize);
  uncached_.clear();
  if (toLocal(unixSeconds, local) == nullptr) {
    appendCreationText(uncached_, unixSeconds);  // the instant shown as its seconds
  } else if (layCalendarText(slot.text, local, '-')) {
    slot.size = kCalendarTextSize;
    slot.seconds = unixSeconds;
    return {slot.text, slot.size};
  } else {
    appendCalendarText(uncached_, local, '-');
  }
  // Texts of years far beyond 9999 do not fit a slot; they stay uncached.
  if (uncached_.size() > sizeof slot.text) return uncached_;
  uncached_.copy(slot.text, uncached_.size());
  slot.size = static_cast<std::uint8_t>(uncached_.size());
  slot.seconds = unixSeconds;
  return {slot.text, slot.size};
}

std::string creationText(std::int64_t unixSeconds) {
  std::string out;
  appendCreationText(out, unixSeconds);
  return out;
}

}  // namespace app
