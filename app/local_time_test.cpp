#include "app/local_time.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/log.h"

namespace app {
namespace {

// Sets the process's time zone for one test and restores it afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void useZone(const char* zone) {
    if (!saved_ && std::getenv("TZ") != nullptr) saved_ = std::getenv("TZ");
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct CreationCase {
  const char* zone;
  std::int64_t seconds;
  const char* expected;
};

TEST_F(LocalZone, CreationTextInTheLocalZone) {
  const CreationCase cases[] = {
      {"UTC", 0, "1970-01-01 00:00:00"},
      {"UTC", 1'765'879'200, "2025-12-16 10:00:00"},
      {"UTC", -1, "1969-12-31 23:59:59"},
      {"UTC", 951'808'089, "2000-02-29 07:08:09"},
      {"UTC", -30'610'224'001, "0999-12-31 23:59:59"},
      {"UTC", -86'400LL * 365, "1969-01-01 00:00:00"},
      // Daylight saving time: the offset of the instant itself counts.
      {"Europe/Berlin", 1'751'364'000, "2025-07-01 12:00:00"},  // CEST, +2
      {"Europe/Berlin", 1'767'261'600, "2026-01-01 11:00:00"},  // CET, +1
      {"America/New_York", 1'751'364'000, "2025-07-01 06:00:00"},
      // Years beyond four digits, and before year 0.
      {"UTC", 253'402'300'800, "10000-01-01 00:00:00"},
      {"UTC", -62'167'219'200, "0000-01-01 00:00:00"},
      {"UTC", -63'786'506'400, "-0052-09-08 06:00:00"},
  };
  for (const CreationCase& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(creationText(c.seconds), c.expected) << c.zone << " " << c.seconds;
  }
}

TEST_F(LocalZone, InstantsBeyondTheCalendarShowTheirSeconds) {
  useZone("UTC");
  EXPECT_EQ(creationText(std::numeric_limits<std::int64_t>::max()), "@9223372036854775807");
  EXPECT_EQ(creationText(std::numeric_limits<std::int64_t>::min()), "@-9223372036854775808");
}

TEST_F(LocalZone, CreationTextCacheGivesWhatTheConversionGives) {
  // Seconds met again, seconds that share a slot (4096 apart), texts too
  // long to keep, and instants beyond the calendar, in an order that makes
  // every one of them meet a slot already taken.
  constexpr std::int64_t kBase = 1'765'879'200;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t seconds[] = {kBase,        kBase + 4096, kBase,      kBase - 4096, kBase + 1, kBase + 4097,
                                  kBase + 1,    -1,           4095,       -1,           kMax,      kMax - 4096,
                                  kMax,         kMin,         kMin + 4096, kMin,
                                  67'768'036'191'676'799,  // the last second of year 2147485547
                                  67'768'036'191'676'799 - 4096 * 1000, 67'768'036'191'676'799};
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    useZone(zone);
    CreationTextCache cache;
    std::string out = "before:";
    std::string expected = out;
    for (std::int64_t s : seconds) {
      out += cache.text(s);
      expected += creationText(s);
      ASSERT_EQ(out, expected) << zone << " " << s;
    }
  }
}

// A fresh cache's slots hold second 0 with no text: the first session of
// second 0 must not be taken for one already converted.
TEST_F(LocalZone, CreationTextCacheConvertsSecondZeroInAFreshCache) {
  useZone("UTC");
  CreationTextCache cache;
  EXPECT_EQ(cache.text(0), "1970-01-01 00:00:00");
}

TEST_F(LocalZone, LogPrefixIsLocalDateAndTime) {
  useZone("UTC");
  std::string prefix;
  appendLogPrefix(prefix, 1'765'879'205);
  EXPECT_EQ(prefix, "2025/12/16 10:00:05 ");
  useZone("Asia/Kolkata");
  prefix.clear();
  appendLogPrefix(prefix, 1'765'879'205);
  EXPECT_EQ(prefix, "2025/12/16 15:30:05 ");
}

}  // namespace
}  // namespace app
