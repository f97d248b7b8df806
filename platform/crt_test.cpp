#include "platform/crt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

TEST(CrtTest, GmTimeCoversTheRunTimeRangeOnly) {
  plat::crt::TimeFields fields{};
  ASSERT_TRUE(plat::crt::GmTime64(plat::crt::kMaxTime64, &fields));
  EXPECT_EQ(fields.tm_year + 1900, 3000);
  EXPECT_EQ(fields.tm_mon, 11);
  EXPECT_EQ(fields.tm_mday, 31);
  EXPECT_EQ(fields.tm_hour, 23);
  EXPECT_FALSE(plat::crt::GmTime64(plat::crt::kMaxTime64 + 1, &fields));
  EXPECT_FALSE(plat::crt::GmTime64(-1, &fields));
  EXPECT_FALSE(plat::crt::LocalTime64(-1, &fields));
}

TEST(CrtTest, MkGmTimeNormalisesFields) {
  plat::crt::TimeFields fields{};
  fields.tm_year = 100;  // 2000
  fields.tm_mon = 0;
  fields.tm_mday = 32;  // 1 February
  EXPECT_EQ(plat::crt::MkGmTime64(fields), 949363200);
  fields.tm_year = 60;  // before 1970
  EXPECT_EQ(plat::crt::MkGmTime64(fields), -1);
}

TEST(CrtTest, StrFTimeFormatsAndReportsOverflow) {
  plat::crt::TimeFields fields{};
  ASSERT_TRUE(plat::crt::GmTime64(1704164645, &fields));  // 2024-01-02 03:04:05
  char buffer[64];
  ASSERT_EQ(plat::crt::StrFTime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S.", fields), 20u);
  EXPECT_STREQ(buffer, "2024/01/02 03:04:05.");
  EXPECT_EQ(plat::crt::StrFTime(buffer, 5, "%Y/%m/%d", fields), 0u);
}

TEST(CrtTest, ErrorNumbersHaveTheirMessages) {
  plat::crt::SetErrno(2);
  EXPECT_EQ(plat::crt::GetErrno(), 2);
  EXPECT_EQ(plat::crt::ErrorMessage(2), "No such file or directory");
  EXPECT_EQ(plat::crt::ErrorMessage(987654), "");
}

// Gives each test the time zone it names and puts the process's setting back afterwards.
class CrtZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = plat::crt::TimeZoneSettingForTesting(); }
  void TearDown() override { plat::crt::SetTimeZoneForTesting(saved_ ? saved_->c_str() : nullptr); }
  // False (and the test should skip) when the tz database lacks the zone.
  bool UseZone(const char* name) {
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / name)) {
      return false;
    }
    plat::crt::SetTimeZoneForTesting(name);
    return true;
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(CrtZoneTest, SettingTheZoneForTestsTakesEffectAndCanBeUndone) {
  plat::crt::SetTimeZoneForTesting("UTC");
  EXPECT_EQ(plat::crt::TimeZoneSettingForTesting(), std::optional<std::string>("UTC"));
  plat::crt::SetTimeZoneForTesting(nullptr);
  EXPECT_EQ(plat::crt::TimeZoneSettingForTesting(), std::nullopt);
  if (!UseZone("Asia/Tokyo")) GTEST_SKIP() << "tz database has no Asia/Tokyo";
  plat::crt::ZoneOffset zone{};
  ASSERT_TRUE(plat::crt::LocalZoneAt(1704067200, &zone));  // 2024-01-01 00:00:00 UTC
  EXPECT_EQ(zone.utc_offset_seconds, 9 * 3600);
  EXPECT_FALSE(zone.daylight);
}

struct ZoneAtCase {
  const char* zone;
  std::int64_t utc_seconds;
  std::int32_t offset_seconds;
  bool daylight;
};

TEST_F(CrtZoneTest, LocalZoneAtGivesTheOffsetInForceAtTheInstant) {
  const ZoneAtCase cases[] = {
      {"Europe/Berlin", 1705320000, 3600, false},    // 2024-01-15 12:00 UTC
      {"Europe/Berlin", 1719835200, 7200, true},     // 2024-07-01 12:00 UTC
      {"Europe/Berlin", 1711846799, 3600, false},    // 2024-03-31 00:59:59 UTC, last CET second
      {"Europe/Berlin", 1711846800, 7200, true},     // 01:00:00 UTC, first CEST second
      {"Europe/Berlin", -62135596800, 3208, false},  // 0001-01-01: local mean time
      {"Europe/Berlin", 253386403200, 7200, true},   // 9999-07-01: today's rules go on
      {"America/New_York", 1705320000, -5 * 3600, false},
      {"America/New_York", 1719835200, -4 * 3600, true},
      {"America/New_York", 1730613599, -4 * 3600, true},   // 2024-11-03 05:59:59 UTC
      {"America/New_York", 1730613600, -5 * 3600, false},  // 06:00:00 UTC, back to EST
  };
  for (const ZoneAtCase& c : cases) {
    if (!UseZone(c.zone)) GTEST_SKIP() << "tz database has no " << c.zone;
    plat::crt::ZoneOffset zone{};
    ASSERT_TRUE(plat::crt::LocalZoneAt(c.utc_seconds, &zone)) << c.zone << " " << c.utc_seconds;
    EXPECT_EQ(zone.utc_offset_seconds, c.offset_seconds) << c.zone << " " << c.utc_seconds;
    EXPECT_EQ(zone.daylight, c.daylight) << c.zone << " " << c.utc_seconds;
  }
}

struct LocalToUtcCase {
  const char* zone;
  std::int64_t local_seconds;  // the wall-clock time written as though it were UTC
  int daylight_hint;
  std::int64_t utc_seconds;
  bool daylight;  // of the zone that converts it
};

TEST_F(CrtZoneTest, LocalTimeToUtcResolvesRepeatedAndSkippedTimes) {
  const LocalToUtcCase cases[] = {
      // Ordinary times, with and without a hint.
      {"Europe/Berlin", 1705320000, -1, 1705316400, false},  // 2024-01-15 12:00
      {"Europe/Berlin", 1719835200, -1, 1719828000, true},   // 2024-07-01 12:00
      {"Europe/Berlin", 1719835200, 0, 1719828000, true},    // a wrong hint changes nothing
      // 2024-03-31 02:30 does not exist in Berlin: read in CET, or in CEST when asked.
      {"Europe/Berlin", 1711852200, -1, 1711848600, false},
      {"Europe/Berlin", 1711852200, 0, 1711848600, false},
      {"Europe/Berlin", 1711852200, 1, 1711845000, true},
      // 2024-10-27 02:30 happens twice: first in CEST, then in CET.
      {"Europe/Berlin", 1729996200, -1, 1729989000, true},
      {"Europe/Berlin", 1729996200, 1, 1729989000, true},
      {"Europe/Berlin", 1729996200, 0, 1729992600, false},
      // New York: 2024-03-10 02:30 is skipped, 2024-11-03 01:30 repeated.
      {"America/New_York", 1710037800, -1, 1710055800, false},
      {"America/New_York", 1710037800, 1, 1710052200, true},
      {"America/New_York", 1730597400, -1, 1730611800, true},
      {"America/New_York", 1730597400, 0, 1730615400, false},
      {"UTC", 1730597400, -1, 1730597400, false},
  };
  for (const LocalToUtcCase& c : cases) {
    if (!UseZone(c.zone)) GTEST_SKIP() << "tz database has no " << c.zone;
    std::int64_t utc = 0;
    plat::crt::ZoneOffset zone{};
    ASSERT_TRUE(plat::crt::LocalTimeToUtc(c.local_seconds, c.daylight_hint, &utc, &zone));
    EXPECT_EQ(utc, c.utc_seconds) << c.zone << " " << c.local_seconds << " " << c.daylight_hint;
    EXPECT_EQ(zone.daylight, c.daylight) << c.zone << " " << c.local_seconds;
    EXPECT_EQ(zone.utc_offset_seconds, c.local_seconds - utc) << c.zone << " " << c.local_seconds;
  }
}

}  // namespace
