/*
 * Tests IsoDateTimeC from broken-down times, Unix seconds and CIM texts, its zone conversion, and
 * its ISO basic text. Tm and Make build a value through FromTm, and TextOf gives "<error>" when
 * ToString returns a non-zero status. RecordedErrors holds the error codes and texts reported
 * while it lives, so cases check that valid values report nothing and invalid ones report exactly
 * their status. ZoneTest's UseZone selects a named time zone, so the local-zone tests give the
 * same offsets on any machine.
 */
#include "common/runtime/iso_date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/runtime/testing/time_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Sys8;
using time_testing::RecordedErrors;
using time_testing::ZoneTest;

// Years count from 1900 and months from 0, as in the C broken-down time; weekday and day of the
// year are left 0.
plat::crt::TimeFields Tm(int year, int month, int day, int hour, int minute, int second,
                         int isdst) {
  plat::crt::TimeFields tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = isdst;
  return tm;
}

IsoDateTimeC Make(int year, int month, int day, int hour, int minute, int second, int kind,
                  int offset, int isdst = 0) {
  const plat::crt::TimeFields tm = Tm(year, month, day, hour, minute, second, isdst);
  IsoDateTimeC time;
  time.FromTm(&tm, kind, offset);
  return time;
}

// The status is checked before the text is read, because the output is set only on success.
std::string TextOf(const IsoDateTimeC& time, bool with_zone) {
  StringC text;
  if (time.ToString(&text, with_zone) != 0) return "<error>";
  return Sys8(text);
}

// A UTC kind prints Z whatever its offset. A local offset prints as HHMM: -330 gives -0330. With
// isdst 1, offset 100 prints +0200. Year 5 is padded to 0005, and 1400 - 100 gives +1300.
TEST(IsoDateTimeTest, TextsOfTheBasicForm) {
  struct Case {
    IsoDateTimeC time;
    bool with_zone;
    const char* text;
  };
  const Case cases[] = {
      {Make(2024, 1, 5, 12, 30, 0, kZoneKindUtc, 100), true, "20240105T123000Z"},
      {Make(2024, 1, 5, 12, 30, 0, kZoneKindLocal, 100), true, "20240105T123000+0100"},
      {Make(2024, 1, 5, 12, 30, 0, kZoneKindLocal, -330), true, "20240105T123000-0330"},
      {Make(2024, 1, 5, 12, 30, 0, kZoneKindLocal, 100), false, "20240105T123000"},
      {Make(2024, 7, 5, 12, 30, 0, kZoneKindLocal, 100, 1), true, "20240705T123000+0200"},
      {Make(5, 3, 1, 1, 2, 3, kZoneKindLocal, 0), true, "00050301T010203+0000"},
      {Make(9999, 12, 31, 23, 59, 59, kZoneKindLocal, 1400 - 100), true, "99991231T235959+1300"},
  };
  for (const Case& c : cases) {
    RecordedErrors errors;
    EXPECT_EQ(TextOf(c.time, c.with_zone), c.text);
    EXPECT_TRUE(errors.Codes().empty());
  }
}

// 1704457800 is 19727 days plus 45000 seconds, which is 12:30:00 on a Friday, the fifth day of the
// year.
TEST(IsoDateTimeTest, FromTimeTGivesTheUtcDateAndTime) {
  IsoDateTimeC time;
  time.FromTimeT(1704457800);
  EXPECT_EQ(TextOf(time, true), "20240105T123000Z");
  EXPECT_EQ(time.Date().Weekday(), 5);
  EXPECT_EQ(time.Date().DayOfYear(), 5);
  time.FromTimeT(-14182940);  // 1969-07-20 20:17:40
  EXPECT_EQ(TextOf(time, true), "19690720T201740Z");
  time.FromTimeT(2208988800);  // 2040-01-01
  EXPECT_EQ(TextOf(time, true), "20400101T000000Z");
  // The first second of year 1; one second earlier falls in year 0.
  time.FromTimeT(-62135596800);
  EXPECT_EQ(TextOf(time, true), "00010101T000000Z");
  time.FromTimeT(253402300800);  // year 10000 has no four-digit text
  EXPECT_FALSE(time.IsValid());
  time.FromTimeT(-62135596801);  // year 0 neither
  EXPECT_FALSE(time.IsValid());
}

// Dates before 1970 and from 2038 on keep their value through normalisation.
TEST(IsoDateTimeTest, NormalizeKeepsDatesOutside1970To2037) {
  struct Case {
    int year, month, day, weekday;
    const char* text;
  };
  const Case cases[] = {
      {1969, 7, 20, 0, "19690720T201740+0100"},  {2040, 2, 29, 3, "20400229T201740+0100"},
      {1, 1, 1, 1, "00010101T201740+0100"},      {2038, 1, 19, 2, "20380119T201740+0100"},
      {9999, 12, 31, 5, "99991231T201740+0100"},
  };
  for (const Case& c : cases) {
    IsoDateTimeC time = Make(c.year, c.month, c.day, 20, 17, 40, kZoneKindLocal, 100);
    time.Normalize();
    EXPECT_EQ(time.Date().Year(), c.year);
    EXPECT_EQ(time.Date().Weekday(), c.weekday) << c.text;
    EXPECT_EQ(TextOf(time, true), c.text);
  }
}

// Local to UTC subtracts the offset and may step back a day, a month or a year, and the leap day
// is kept: 2024-03-01 00:30 +0100 gives 02-29 23:30Z. With daylight saving, +0100 takes two hours
// off. UTC to local adds the offset, and the same kind leaves the value unchanged.
TEST(IsoDateTimeTest, ConvertToZoneCarriesDaysIntoTheDate) {
  struct Case {
    IsoDateTimeC time;
    int kind;
    const char* text;
  };
  const Case cases[] = {
      {Make(2024, 1, 5, 12, 30, 0, kZoneKindLocal, 100), kZoneKindUtc, "20240105T113000Z"},
      {Make(2024, 1, 1, 0, 30, 0, kZoneKindLocal, 100), kZoneKindUtc, "20231231T233000Z"},
      {Make(2024, 3, 1, 0, 30, 0, kZoneKindLocal, 100), kZoneKindUtc, "20240229T233000Z"},
      {Make(2024, 12, 31, 22, 0, 0, kZoneKindLocal, -500), kZoneKindUtc, "20250101T030000Z"},
      {Make(2024, 7, 1, 1, 0, 0, kZoneKindLocal, 100, 1), kZoneKindUtc, "20240630T230000Z"},
      {Make(2024, 12, 31, 22, 0, 0, kZoneKindUtc, 500), kZoneKindLocal, "20250101T030000+0500"},
      {Make(2024, 1, 5, 12, 30, 0, kZoneKindLocal, 100), kZoneKindLocal, "20240105T123000+0100"},
  };
  for (const Case& c : cases) {
    IsoDateTimeC time = c.time;
    time.ConvertToZone(c.kind);
    EXPECT_EQ(TextOf(time, true), c.text);
  }
}

// The CIM offset is in minutes but the ISO text is HHMM: -330 minutes prints -0530. "-000" prints
// +0000, and '*' microseconds are accepted. Offset() reports the minutes read.
TEST(IsoDateTimeTest, CimTextsAreRead) {
  struct Case {
    const char* text;
    const char* iso;
    int offset_minutes;
  };
  const Case cases[] = {
      {"20240105123000.000000+060", "20240105T123000+0100", 60},
      {"20240105123000.123456-330", "20240105T123000-0530", -330},
      {"19991231235959.999999-300", "19991231T235959-0500", -300},
      {"20240105123000.000000+000", "20240105T123000+0000", 0},
      {"20240105123000.000000-000", "20240105T123000+0000", 0},
      {"20240105123000.******+060", "20240105T123000+0100", 60},
      {"20240105123000.000000+999", "20240105T123000+1639", 999},
      {"00010101000000.000000+000", "00010101T000000+0000", 0},
  };
  for (const Case& c : cases) {
    RecordedErrors errors;
    IsoDateTimeC time;
    time.FromCimText(S(c.text));
    EXPECT_TRUE(time.IsValid()) << c.text;
    EXPECT_EQ(time.Time().Kind(), kZoneKindLocal);
    EXPECT_EQ(time.Time().Offset(), c.offset_minutes) << c.text;
    EXPECT_FALSE(time.Time().Daylight());
    EXPECT_EQ(TextOf(time, true), c.iso);
    EXPECT_TRUE(errors.Codes().empty());
  }
  // Read as the local time at its offset, it converts to UTC by that offset.
  IsoDateTimeC time;
  // 00:30 at +60 minutes is 23:30 UTC on the day before.
  time.FromCimText(S("20240105003000.000000+060"));
  time.ConvertToZone(kZoneKindUtc);
  EXPECT_EQ(TextOf(time, true), "20240104T233000Z");
}

// A malformed text never reads past its end and gives the invalid value, whose text is refused.
TEST(IsoDateTimeTest, MalformedCimTextsGiveAnInvalidValue) {
  const char* const cases[] = {
      "",
      "2024",
      "2024010512300.000000+060",    // a digit short
      "20240105123000.000000+06",    // offset a digit short
      "20240105123000.000000+0600",  // offset a digit long
      "20240105123000.000000",       // no offset
      "20240105123000",              // no fraction either
      "2O240105123000.000000+060",   // a letter in the year
      "2024a105123000.000000+060",
      "20240105123000,000000+060",  // not a dot
      "20240105123000.000000*060",  // no sign
      "20240105123000.000000:000",  // an interval, not a date
      "20240105123000.00000a+060",
      " 0240105123000.000000+060",  // blank in the year
      "+0240105123000.000000+060",  // sign in the year
      "-2024105123000.000000+060",
      "20240105123000.000000+ 60",
      "20240105123000.000000+-60",
      "2024010512 000.000000+060",
      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94"
      "0105123000.000000+060",  // full-width digits
  };
  for (const char* text : cases) {
    IsoDateTimeC time;
    time.FromCimText(S(text));
    EXPECT_FALSE(time.IsValid()) << text;
    EXPECT_FALSE(time.Date().IsValid()) << text;
    EXPECT_FALSE(time.Time().IsValid()) << text;
    RecordedErrors errors;
    StringC out = S("unchanged");
    EXPECT_EQ(time.ToString(&out, true), kInvalidDateText) << text;
    EXPECT_EQ(Sys8(out), "unchanged");
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().front(), kInvalidDateText);
  }
}

// Well-formed texts of dates or times that do not exist are not valid.
TEST(IsoDateTimeTest, CimTextsOfImpossibleDatesAreNotValid) {
  struct Case {
    const char* text;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"20241305123000.000000+060", kInvalidDateText},
      {"20230229123000.000000+060", kInvalidDateText},
      {"00000101123000.000000+060", kInvalidDateText},
      {"20240105243000.000000+060", kInvalidTimeText},
      {"20240105126000.000000+060", kInvalidTimeText},
      {"20240105123060.000000+060", kInvalidTimeText},
  };
  for (const Case& c : cases) {
    IsoDateTimeC time;
    time.FromCimText(S(c.text));
    EXPECT_FALSE(time.IsValid()) << c.text;
    RecordedErrors errors;
    StringC out;
    EXPECT_EQ(time.ToString(&out, true), c.status) << c.text;
    EXPECT_EQ(errors.Codes(), std::vector<std::uint32_t>{c.status}) << c.text;
  }
}

// Offset 2400 leaves the date valid but the time invalid, so the time's status and message are
// reported.
TEST(IsoDateTimeTest, InvalidTimeWithValidDateReportsTheTime) {
  const plat::crt::TimeFields tm = Tm(2024, 1, 5, 12, 30, 0, 0);
  IsoDateTimeC time;
  time.FromTm(&tm, kZoneKindLocal, 2400);
  EXPECT_TRUE(time.Date().IsValid());
  EXPECT_FALSE(time.IsValid());
  RecordedErrors errors;
  StringC out;
  EXPECT_EQ(time.ToString(&out, true), kInvalidTimeText);
  EXPECT_EQ(errors.Texts(),
            std::vector<std::string>{"Cannot convert invalid time 12:30: 0 to string"});
  IsoDateTimeC missing;
  missing.FromTm(nullptr, kZoneKindLocal, 100);
  EXPECT_FALSE(missing.Date().IsValid());
  EXPECT_FALSE(missing.Time().IsValid());
}

// 2000-01-01 was a Saturday (6), and New York's January offset is -300 minutes, with no daylight
// saving.
TEST_F(ZoneTest, DefaultIsMidnightOfTheYear2000InTheLocalZone) {
  ASSERT_TRUE(UseZone("America/New_York")) << "no time-zone data: tools/setup installs tzdata";
  const IsoDateTimeC time;
  EXPECT_TRUE(time.IsValid());
  EXPECT_EQ(time.Date().Weekday(), 6);
  EXPECT_EQ(time.Time().Kind(), kZoneKindLocal);
  EXPECT_EQ(time.Time().Offset(), -300);
  EXPECT_FALSE(time.Time().Daylight());
  EXPECT_TRUE(time.Time().ZoneKnown());
  EXPECT_EQ(TextOf(time, false), "20000101T000000");
  EXPECT_EQ(TextOf(time, true), "20000101T000000-0500");
}

// The local zone's daylight saving is settled for the date and time itself, not for today.
TEST_F(ZoneTest, LocalZoneIsSettledForTheDateAndTime) {
  ASSERT_TRUE(UseZone("Europe/Berlin")) << "no time-zone data: tools/setup installs tzdata";
  struct Case {
    int year, month, day, hour, isdst;
    const char* local;
    const char* utc;
  };
  const Case cases[] = {
      {2024, 1, 15, 12, -1, "20240115T120000+0100", "20240115T110000Z"},
      {2024, 7, 1, 12, -1, "20240701T120000+0200", "20240701T100000Z"},
      {1969, 7, 20, 12, -1, "19690720T120000+0100", "19690720T110000Z"},  // no summer time then
      {2050, 7, 1, 12, -1, "20500701T120000+0200", "20500701T100000Z"},
      // 02:30 on the last Sunday of October happens twice: first in summer time unless the
      // broken-down time says otherwise.
      {2024, 10, 27, 2, -1, "20241027T020000+0200", "20241027T000000Z"},
      {2024, 10, 27, 2, 0, "20241027T020000+0100", "20241027T010000Z"},
  };
  for (const Case& c : cases) {
    IsoDateTimeC time =
        Make(c.year, c.month, c.day, c.hour, 0, 0, kZoneKindLocal, kLocalZoneOffset, c.isdst);
    EXPECT_EQ(TextOf(time, true), c.local);
    time.ConvertToZone(kZoneKindUtc);
    EXPECT_EQ(TextOf(time, true), c.utc);
  }
}

// Tokyo has no daylight saving, so the local text always ends +0900; the year check only guards
// against a clock far in the past.
TEST_F(ZoneTest, SetNowGivesTheCurrentTimeInTheKindAsked) {
  ASSERT_TRUE(UseZone("Asia/Tokyo")) << "no time-zone data: tools/setup installs tzdata";
  IsoDateTimeC utc;
  utc.SetNow(kZoneKindUtc);
  EXPECT_TRUE(utc.IsValid());
  EXPECT_EQ(utc.Time().Kind(), kZoneKindUtc);
  EXPECT_GE(utc.Date().Year(), 2024);
  EXPECT_EQ(TextOf(utc, true).back(), 'Z');
  IsoDateTimeC local;
  local.SetNow(kZoneKindLocal);
  EXPECT_TRUE(local.IsValid());
  EXPECT_EQ(local.Time().Kind(), kZoneKindLocal);
  const std::string text = TextOf(local, true);
  EXPECT_EQ(text.substr(text.size() - 5), "+0900");
}

}  // namespace
