#include "app/local_time.h"

#include <charconv>
#include <cstdlib>

namespace app {
namespace {

void appendPadded(std::string& out, unsigned long long value, int width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 bytes hold any 64-bit value
  for (long pad = width - (end - digits); pad > 0; --pad) out.push_back('0');
  out.append(digits, end);
}

bool isTwoDigit(int value) { return value >= 0 && value <= 99; }

void putTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::timespec readWallClock() {
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void appendCreationText(std::string& out, std::int64_t unixSeconds) {
  std::time_t when = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) {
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
  long long year = static_cast<long long>(local.tm_year) + 1900;
  // Every session's creation time goes through here, a million of them in
  // a large sweep: the common case is laid out in place and appended once,
  // at a fraction of the cost of six padded conversions.
  if (year >= 0 && year <= 9999 && local.tm_mon >= 0 && local.tm_mon <= 98 && isTwoDigit(local.tm_mday) &&
      isTwoDigit(local.tm_hour) && isTwoDigit(local.tm_min) && isTwoDigit(local.tm_sec)) {
    const int shortYear = static_cast<int>(year);
    char text[19];  // YYYY-MM-DD HH:MM:SS
    putTwoDigits(text, shortYear / 100);
    putTwoDigits(text + 2, shortYear % 100);
    text[4] = dateSeparator;
    putTwoDigits(text + 5, local.tm_mon + 1);
    text[7] = dateSeparator;
    putTwoDigits(text + 8, local.tm_mday);
    text[10] = ' ';
    putTwoDigits(text + 11, local.tm_hour);
    text[13] = ':';
    putTwoDigits(text + 14, local.tm_min);
    text[16] = ':';
    putTwoDigits(text + 17, local.tm_sec);
    out.append(text, sizeof text);
    return;
  }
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

void CreationTextCache::append(std::string& out, std::int64_t unixSeconds) {
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  // Consecutive seconds land in neighbouring slots: the creation times of a
  // busy hour share the table without evicting each other.
  Slot& slot = slots_[static_cast<std::uint64_t>(unixSeconds) % kSlots];
  if (slot.size != 0 && slot.seconds == unixSeconds) {
    out.append(slot.text, slot.size);
    return;
  }
  const std::size_t start = out.size();
  appendCreationText(out, unixSeconds);
  const std::size_t size = out.size() - start;
  // Texts of years far beyond 9999 do not fit a slot; they stay uncached.
  if (size <= sizeof slot.text) {
    out.copy(slot.text, size, start);
    slot.size = static_cast<std::uint8_t>(size);
    slot.seconds = unixSeconds;
  }
}

std::string creationText(std::int64_t unixSeconds) {
  std::string out;
  appendCreationText(out, unixSeconds);
  return out;
}

}  // namespace app
