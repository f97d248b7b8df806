/*
 * Checks TimeValueC and DateTimeC against fixed fields and counts: FILETIME and Unix conversions,
 * the breakdown of values before the origin, FromFields with real and impossible dates, and
 * saturation at the 64-bit ends. The FromFields cases build a RecordedErrors in each iteration and
 * compare its codes, texts and severities. The ZoneTest cases pick a zone with UseZone and skip
 * when it returns false. Fields puts the weekday beside the civil fields, so one comparison covers
 * a whole breakdown, and its operator<< prints any mismatch.
 */
#include "common/runtime/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/runtime/calendar.h"
#include "common/runtime/testing/time_test_util.h"

namespace {

using time_testing::RecordedErrors;
using time_testing::ZoneTest;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct Fields {
  int year, month, day, hour, minute, second, weekday;
  bool operator==(const Fields&) const = default;
};

// Each getter calls ComputeFields, so the first call breaks the value down and the rest read the
// cache.
Fields FieldsOf(const DateTimeC& time) {
  return {time.Year(),   time.Month(),  time.Day(),    time.Hour(),
          time.Minute(), time.Second(), time.Weekday()};
}

std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
             << f.second << " (" << f.weekday << ")";
}

TEST(DateTimeTest, NewValueIsZeroInUtc) {
  DateTimeC time;
  EXPECT_EQ(time.Value().Count(), 0);
  EXPECT_FALSE(time.IsLocal());
  // Value 0 is the start of 31 December of year 0, a Sunday.
  EXPECT_EQ(FieldsOf(time), (Fields{0, 12, 31, 0, 0, 0, 0}));
}

TEST(DateTimeTest, FileTimeZeroIsTheStartOf1601) {
  const DateTimeC time = DateTimeC::FromFileTime(plat::FILETIME{0, 0});
  // Zero ticks add nothing, so the count is kFileTimeOrigin itself; 1601-01-01 is a Monday
  // (weekday 1).
  EXPECT_EQ(time.Value().Count(), 0x461214C300C78000);
  EXPECT_FALSE(time.IsLocal());
  EXPECT_EQ(FieldsOf(time), (Fields{1601, 1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(plat::FileTimeToUInt64(time.ToFileTime()), 0u);
}

TEST(DateTimeTest, UnixSecondsZeroIsThursdayFirstJanuary1970) {
  const DateTimeC time = DateTimeC::FromUnixSeconds(0);
  // Unix second 0 adds kUnixEpochSeconds before scaling by 10^8, so it lands exactly on the epoch.
  EXPECT_EQ(time.Value().Count(), kUnixEpochSeconds * kTimeUnitsPerSecond);
  EXPECT_EQ(FieldsOf(time), (Fields{1970, 1, 1, 0, 0, 0, 4}));
}

TEST(DateTimeTest, FileTimesRoundTrip) {
  // The last entry is the largest tick count that FromFileTime scales instead of clamping; the
  // next test shows one more giving kMax. Each tick is 10 time units, so scaling up and dividing
  // back are exact.
  const std::uint64_t ticks[] = {1,
                                 116444736000000000ULL,  // 1970
                                 133489278000000000ULL,  // 2024-01-05 11:30:00
                                 133489278001234567ULL,
                                 417425107685477580ULL};  // the last one the range holds
  for (std::uint64_t t : ticks) {
    const DateTimeC time = DateTimeC::FromFileTime(plat::UInt64ToFileTime(t));
    EXPECT_EQ(plat::FileTimeToUInt64(time.ToFileTime()), t);
  }
  EXPECT_EQ(FieldsOf(DateTimeC::FromFileTime(plat::UInt64ToFileTime(133489278000000000ULL))),
            (Fields{2024, 1, 5, 11, 30, 0, 5}));
}

// Conversions that would leave the 64-bit range stop at its ends instead of wrapping around.
TEST(DateTimeTest, ConversionsStopAtTheEndsOfTheRange) {
  // All-ones ticks exceed the limit FromFileTime will scale, so the value is held at kMax.
  const DateTimeC last = DateTimeC::FromFileTime(plat::UInt64ToFileTime(~0ULL));
  EXPECT_EQ(last.Value().Count(), kMax);
  // kMax breaks down to Friday 2923-10-08 21:52:48, the last instant the range holds.
  EXPECT_EQ(FieldsOf(last), (Fields{2923, 10, 8, 21, 52, 48, 5}));
  EXPECT_EQ(DateTimeC::FromFileTime(plat::UInt64ToFileTime(417425107685477581ULL)).Value().Count(),
            kMax);
  // (kMax - origin) / 10 rounds down to the same last tick, so the clamped value still yields a
  // FILETIME.
  EXPECT_EQ(plat::FileTimeToUInt64(last.ToFileTime()), 417425107685477580ULL);
  EXPECT_EQ(DateTimeC::FromUnixSeconds(kMax).Value().Count(), kMax);
  // kMin plus the epoch seconds fits, but scaling by 10^8 overflows downward and clamps to kMin.
  EXPECT_EQ(DateTimeC::FromUnixSeconds(kMin).Value().Count(), kMin);
  // 92233720368 + 62135683200 = 154369403568 seconds, whose 1.5 x 10^19 units exceed the 9.2 x
  // 10^18 maximum.
  EXPECT_EQ(DateTimeC::FromUnixSeconds(92233720368).Value().Count(), kMax);
  // A time before 1601 has no FILETIME; the earliest one stands for it.
  EXPECT_EQ(plat::FileTimeToUInt64(DateTimeC::FromValue(TimeValueC(kMin), false).ToFileTime()), 0u);
  // 1601-01-01 is Unix second -11644473600, so this is one second earlier and gets FILETIME 0.
  EXPECT_EQ(plat::FileTimeToUInt64(DateTimeC::FromUnixSeconds(-11644473601).ToFileTime()), 0u);
}

TEST(DateTimeTest, ValuesBeforeTheOriginBreakDownWithoutNegativeFields) {
  struct Case {
    std::int64_t count;
    Fields fields;
  };
  // Count -1 floors to day -1, 30 December of year 0, at 23:59:59; a whole day earlier keeps that
  // date at midnight; the last unit of day 0 is still 31 December; one whole day reaches
  // 0001-01-01.
  const Case cases[] = {
      {-1, {0, 12, 30, 23, 59, 59, 6}},
      {-kTimeUnitsPerDay, {0, 12, 30, 0, 0, 0, 6}},
      {kTimeUnitsPerDay - 1, {0, 12, 31, 23, 59, 59, 0}},
      {kTimeUnitsPerDay, {1, 1, 1, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldsOf(DateTimeC::FromValue(TimeValueC(c.count), false)), c.fields) << c.count;
  }
  // kMin has no fixed expectation: its year is taken from CivilFromDays on the floored day, and
  // its time fields must only be non-negative.
  const DateTimeC first = DateTimeC::FromValue(TimeValueC(kMin), false);
  const CivilDateT expected = CivilFromDays(FloorDiv(kMin, kTimeUnitsPerDay));
  EXPECT_EQ(first.Year(), expected.year);
  EXPECT_GE(first.Hour(), 0);
  EXPECT_GE(first.Minute(), 0);
  EXPECT_GE(first.Second(), 0);
}

TEST(DateTimeTest, FromFieldsOfARealDateKeepsTheFields) {
  // 2922-12-31 23:59:59 is still inside the range, which ends in October 2923.
  const Fields cases[] = {
      {1, 1, 1, 0, 0, 0, 1},        {1601, 1, 1, 0, 0, 0, 1},   {1969, 7, 20, 20, 17, 40, 0},
      {2000, 2, 29, 23, 59, 59, 2}, {2024, 1, 5, 12, 30, 0, 5}, {2922, 12, 31, 23, 59, 59, 4},
  };
  for (const Fields& f : cases) {
    // It is created inside the loop so that each case is checked against its own recorder.
    RecordedErrors errors;
    const DateTimeC time =
        DateTimeC::FromFields(f.year, f.month, f.day, f.hour, f.minute, f.second, true);
    EXPECT_TRUE(errors.Codes().empty()) << f;
    EXPECT_EQ(FieldsOf(time), f);
    EXPECT_TRUE(time.IsLocal());
    const std::int64_t seconds =
        DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    // For real dates the value is the day number and seconds scaled by 10^8, with no clamping.
    EXPECT_EQ(time.Value().Count(), seconds * kTimeUnitsPerSecond) << f;
  }
}

TEST(DateTimeTest, FromFieldsReportsImpossibleFieldsAndKeepsTheNormalisedValue) {
  struct Case {
    std::int32_t year, month, day, hour, minute, second;
    Fields normalised;
    const char* text;
  };
  // Month 13 rolls into January 2025 and month 0 back to December 2023. Minute -1 on 1 March 2024
  // reaches 29 February, a leap day. 70000 hours are 2916 days and 16 hours, which from 2024-01-01
  // land on 2031-12-26 16:00. The text prints each given number with %02d, so -1 appears as "-1".
  const Case cases[] = {
      {2001, 2, 29, 0, 0, 0, {2001, 3, 1, 0, 0, 0, 4}, "Invalid date/time 2001/02/29 00:00:00"},
      {2023, 4, 31, 8, 0, 0, {2023, 5, 1, 8, 0, 0, 1}, "Invalid date/time 2023/04/31 08:00:00"},
      {2024, 1, 5, 24, 0, 0, {2024, 1, 6, 0, 0, 0, 6}, "Invalid date/time 2024/01/05 24:00:00"},
      {2024, 12, 31, 23, 59, 60, {2025, 1, 1, 0, 0, 0, 3}, "Invalid date/time 2024/12/31 23:59:60"},
      {2024, 13, 1, 0, 0, 0, {2025, 1, 1, 0, 0, 0, 3}, "Invalid date/time 2024/13/01 00:00:00"},
      {2024, 0, 1, 0, 0, 0, {2023, 12, 1, 0, 0, 0, 5}, "Invalid date/time 2024/00/01 00:00:00"},
      {2024, 3, 1, 0, -1, 0, {2024, 2, 29, 23, 59, 0, 4}, "Invalid date/time 2024/03/01 00:-1:00"},
      {2024,
       1,
       1,
       70000,
       0,
       0,
       {2031, 12, 26, 16, 0, 0, 5},
       "Invalid date/time 2024/01/01 70000:00:00"},
  };
  for (const Case& c : cases) {
    RecordedErrors errors;
    const DateTimeC time =
        DateTimeC::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second, false);
    EXPECT_EQ(FieldsOf(time), c.normalised) << c.text;
    EXPECT_EQ(errors.Codes(), std::vector<std::uint32_t>{kInvalidDateTime});
    EXPECT_EQ(errors.Texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(errors.Severities(), std::vector<std::int32_t>{kSeverityError});
  }
}

TEST(DateTimeTest, FromFieldsBeyondTheRangeIsReportedAndHeldAtItsEnd) {
  {
    RecordedErrors errors;
    // Year 3000's seconds times 10^8 overflow, so SecondsToCount returns out of range and the
    // count is held at kMax.
    EXPECT_EQ(DateTimeC::FromFields(3000, 1, 1, 0, 0, 0, false).Value().Count(), kMax);
    EXPECT_EQ(errors.Codes(), std::vector<std::uint32_t>{kInvalidDateTime});
  }
  {
    RecordedErrors errors;
    EXPECT_EQ(DateTimeC::FromFields(-3000, 1, 1, 0, 0, 0, false).Value().Count(), kMin);
    EXPECT_EQ(errors.Codes(), std::vector<std::uint32_t>{kInvalidDateTime});
  }
  {
    RecordedErrors errors;
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    // Even with every field at the int32 maximum, the day number and seconds fit 64 bits; only the
    // scaling overflows, to kMax.
    EXPECT_EQ(DateTimeC::FromFields(big, big, big, big, big, big, false).Value().Count(), kMax);
    EXPECT_EQ(errors.Codes(), std::vector<std::uint32_t>{kInvalidDateTime});
  }
}

TEST(DateTimeTest, IntervalsAreDifferencesOfValues) {
  const DateTimeC a = DateTimeC::FromUnixSeconds(1000);
  const DateTimeC b = DateTimeC::FromUnixSeconds(1005);
  // SecondsToTimeValue(5) is 5 x 10^8 units, the gap between Unix seconds 1000 and 1005.
  EXPECT_EQ(b.Difference(a), SecondsToTimeValue(5));
  EXPECT_EQ(a.Difference(b).Count(), -5 * kTimeUnitsPerSecond);
  EXPECT_EQ(SecondsToTimeValue(0xFFFFFFFFu).Count(), 4294967295LL * kTimeUnitsPerSecond);
  EXPECT_LT(a.Value(), b.Value());
  // Differences that the 64-bit count cannot hold stop at its ends.
  EXPECT_EQ(TimeValueC(kMax).Subtract(TimeValueC(-1)).Count(), kMax);
  EXPECT_EQ(TimeValueC(kMin).Subtract(TimeValueC(1)).Count(), kMin);
  // kMin minus kMin does not overflow, so it gives 0 rather than a clamped end.
  EXPECT_EQ(TimeValueC(kMin).Subtract(TimeValueC(kMin)).Count(), 0);
  EXPECT_EQ(TimeValueC(5).Subtract(TimeValueC(7)).Count(), -2);
}

TEST(DateTimeTest, CopiesKeepTheValueAndFlags) {
  const DateTimeC local = DateTimeC::FromValue(TimeValueC(123456789), true);
  DateTimeC copy(local);
  EXPECT_EQ(copy.Value(), local.Value());
  EXPECT_TRUE(copy.IsLocal());
  DateTimeC assigned;
  assigned = DateTimeC::FromUnixSeconds(86400);
  // Unix second 86400 is one day after the Thursday epoch: Friday 2 January 1970.
  EXPECT_EQ(FieldsOf(assigned), (Fields{1970, 1, 2, 0, 0, 0, 5}));
  assigned = local;
  EXPECT_TRUE(assigned.IsLocal());
  EXPECT_EQ(assigned.Value().Count(), 123456789);
}

// The offset is the one in force at the instant converted, not the one in force now.
TEST_F(ZoneTest, ToLocalUsesTheOffsetOfTheInstant) {
  struct Case {
    const char* zone;
    std::int64_t unix_seconds;
    Fields local;
  };
  // Berlin 1711846799 is one second before the 2024 spring change at 01:00 UTC: 01:59:59 at +1
  // hour, then 03:00:00 at +2. New York 1704070800 is 01:00 UTC on 1 January 2024, which at -5
  // hours falls back into 2023.
  const Case cases[] = {
      {"Europe/Berlin", 1705320000, {2024, 1, 15, 13, 0, 0, 1}},
      {"Europe/Berlin", 1719835200, {2024, 7, 1, 14, 0, 0, 1}},
      {"Europe/Berlin", 1711846799, {2024, 3, 31, 1, 59, 59, 0}},
      {"Europe/Berlin", 1711846800, {2024, 3, 31, 3, 0, 0, 0}},
      {"America/New_York", 1705320000, {2024, 1, 15, 7, 0, 0, 1}},
      {"America/New_York", 1719835200, {2024, 7, 1, 8, 0, 0, 1}},
      {"America/New_York", 1704070800, {2023, 12, 31, 20, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    if (!UseZone(c.zone)) GTEST_SKIP() << "tz database has no " << c.zone;
    const DateTimeC local = DateTimeC::FromUnixSeconds(c.unix_seconds).ToLocal();
    EXPECT_TRUE(local.IsLocal());
    EXPECT_EQ(FieldsOf(local), c.local) << c.zone << " " << c.unix_seconds;
    // Already local: a copy.
    EXPECT_EQ(local.ToLocal().Value(), local.Value());
  }
}

TEST_F(ZoneTest, NowInLocalTimeIsMarkedLocal) {
  if (!UseZone("Asia/Tokyo")) GTEST_SKIP() << "tz database has no Asia/Tokyo";
  const DateTimeC utc = DateTimeC::Now(false);
  const DateTimeC local = DateTimeC::Now(true);
  EXPECT_FALSE(utc.IsLocal());
  EXPECT_TRUE(local.IsLocal());
  EXPECT_GE(utc.Year(), 2024);
  // Tokyo is nine hours ahead: the local reading is later by nine hours plus the time between.
  EXPECT_GE(local.Difference(utc).Count(), 9 * 3600 * kTimeUnitsPerSecond);
}

}  // namespace
