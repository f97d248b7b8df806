/*
 * Checks TimeOfDayC through table-driven cases: zone offsets in HHMM form, the range of a valid
 * time, whole-day carry in AddTime, moves between local and UTC, the text form, error reports for
 * invalid times, Assign, and the broken-down conversions. Most times are built with Make, which
 * also checks the constructor's status. They use given offsets rather than UTC at 0 or the local
 * marker, so results do not depend on the machine's zone; only the ZoneTest case selects a zone.
 */
#include "common/runtime/time_of_day.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/runtime/testing/time_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Sys8;
using time_testing::RecordedErrors;
using time_testing::ZoneTest;

// status starts at 1 so the check proves the constructor wrote 0, even for a zone it rejects.
TimeOfDayC Make(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t kind,
                std::int32_t offset) {
  std::uint32_t status = 1;
  TimeOfDayC time(hour, minute, second, kind, offset, &status);
  EXPECT_EQ(status, 0u);
  return time;
}

// Any nonzero code becomes "<error>", which no expected text equals.
std::string TextOf(const TimeOfDayC& time, bool with_zone) {
  StringC text;
  if (time.ToString(&text, with_zone) != 0) return "<error>";
  return Sys8(text);
}

TEST(TimeOfDayTest, GivenOffsetsAreReadInTheHhmmForm) {
  struct Case {
    std::int32_t kind, offset;
    bool accepted;
    std::int32_t minutes;
  };
  // Worked values: 2359 is 23*60+59 = 1439 minutes, and 45 is 0 h 45 min. -9960 fails on its 60
  // minutes, 99999 on 999 hours, and INT32_MIN on hours after the 64-bit absolute value. Kinds 2
  // and -1 fail before the offset is read.
  const Case cases[] = {
      {kZoneKindLocal, 100, true, 60},
      {kZoneKindLocal, -530, true, -330},
      {kZoneKindLocal, -330, true, -210},
      {kZoneKindLocal, 2359, true, 1439},
      {kZoneKindLocal, -2359, true, -1439},
      {kZoneKindLocal, 0, true, 0},
      {kZoneKindLocal, 45, true, 45},
      {kZoneKindUtc, 530, true, 330},
      {kZoneKindLocal, 2400, false, 0},
      {kZoneKindLocal, 160, false, 0},
      {kZoneKindLocal, -9960, false, 0},
      {kZoneKindLocal, 99999, false, 0},
      {kZoneKindLocal, std::numeric_limits<std::int32_t>::min(), false, 0},
      {2, 100, false, 0},
      {-1, 100, false, 0},
  };
  for (const Case& c : cases) {
    // The start is local +0000, so a rejected SetZone must leave kind local and offset 0
    // untouched.
    TimeOfDayC time = Make(12, 0, 0, kZoneKindLocal, 0);
    EXPECT_EQ(time.SetZone(c.kind, c.offset), c.accepted) << c.kind << " " << c.offset;
    if (c.accepted) {
      EXPECT_EQ(time.Kind(), c.kind);
      EXPECT_EQ(time.Offset(), c.minutes) << c.offset;
      EXPECT_FALSE(time.Daylight());
      EXPECT_TRUE(time.ZoneKnown());
      // Every accepted offset here is given, so none follows the local zone, not even the UTC one.
      EXPECT_FALSE(time.InLocalZone());
    } else {
      EXPECT_EQ(time.Kind(), kZoneKindLocal);
      EXPECT_EQ(time.Offset(), 0);
    }
    // The constructor marks the time invalid instead.
    EXPECT_EQ(Make(12, 0, 0, c.kind, c.offset).IsValid(), c.accepted) << c.kind << " " << c.offset;
  }
}

// Asia/Kolkata sits at +05:30 all year, so the local offset is 330 minutes with no daylight saving
// whenever the test runs.
TEST_F(ZoneTest, LocalZoneOffsetsComeFromTheRunTime) {
  ASSERT_TRUE(UseZone("Asia/Kolkata")) << "no time-zone data: tools/setup installs tzdata";
  TimeOfDayC local = Make(12, 0, 0, kZoneKindLocal, kLocalZoneOffset);
  EXPECT_EQ(local.Offset(), 330);
  EXPECT_FALSE(local.Daylight());
  EXPECT_FALSE(local.ZoneKnown());
  EXPECT_TRUE(local.InLocalZone());
  // UTC with offset 0 also takes the local zone's offset, its daylight saving settled as none.
  TimeOfDayC utc = Make(12, 0, 0, kZoneKindUtc, 0);
  EXPECT_EQ(utc.Offset(), 330);
  EXPECT_FALSE(utc.Daylight());
  EXPECT_TRUE(utc.ZoneKnown());
  EXPECT_TRUE(utc.InLocalZone());
}

TEST(TimeOfDayTest, ValidTimesStayWithinTheDay) {
  struct Case {
    std::int32_t hour, minute, second;
    bool valid;
  };
  const Case cases[] = {{0, 0, 0, true},    {23, 59, 59, true}, {24, 0, 0, false},
                        {-1, 0, 0, false},  {12, 60, 0, false}, {12, 0, 60, false},
                        {12, -1, 0, false}, {12, 0, -1, false}};
  for (const Case& c : cases) {
    // UTC at +0100 rather than at 0 keeps SetZone from reading the local zone.
    EXPECT_EQ(Make(c.hour, c.minute, c.second, kZoneKindUtc, 100).IsValid(), c.valid)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST(TimeOfDayTest, AddTimeCarriesWholeDays) {
  struct Case {
    std::int32_t hour, minute, second;  // start
    std::int32_t add_hours, add_minutes, add_seconds;
    std::int32_t new_hour, new_minute, new_second, days;
  };
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Extremes trace through the 64-bit total. INT32_MAX seconds is 24855 days and 11647 s,
  // 03:14:07. INT32_MIN in all three units is -7861937635328 s, floor -90994649 days with 38272 s
  // left, 10:37:52. -86401 s is day -2 at 23:59:59.
  const Case cases[] = {
      {0, 30, 0, 0, -90, 0, 23, 0, 0, -1},    {23, 59, 59, 0, 0, 1, 0, 0, 0, 1},
      {12, 0, 0, 48, 0, 0, 12, 0, 0, 2},      {12, 0, 0, -25, 0, 0, 11, 0, 0, -1},
      {12, 0, 0, -37, 0, 0, 23, 0, 0, -2},    {0, 0, 0, 0, 0, -86401, 23, 59, 59, -2},
      {10, 0, 0, 0, 0, 0, 10, 0, 0, 0},       {10, 0, 0, 1, 61, 61, 12, 2, 1, 0},
      {0, 0, 0, 0, 0, kMax, 3, 14, 7, 24855}, {0, 0, 0, kMin, kMin, kMin, 10, 37, 52, -90994649},
  };
  for (const Case& c : cases) {
    TimeOfDayC time = Make(c.hour, c.minute, c.second, kZoneKindUtc, 100);
    EXPECT_EQ(time.AddTime(c.add_hours, c.add_minutes, c.add_seconds), c.days)
        << c.add_hours << " " << c.add_minutes << " " << c.add_seconds;
    EXPECT_EQ(time.Hour(), c.new_hour);
    EXPECT_EQ(time.Minute(), c.new_minute);
    EXPECT_EQ(time.Second(), c.new_second);
  }
}

TEST(TimeOfDayTest, ChangeZoneKindMovesByTheOffsetInForce) {
  struct Case {
    std::int32_t hour, minute, kind, offset, isdst, new_kind, new_hour, new_minute, days;
  };
  // To UTC subtracts the offset in force: 12:00 at -0330 adds 210 minutes, giving 15:30; 22:00 at
  // -0500 adds 300, giving 03:00 the next day.
  const Case cases[] = {
      {0, 30, kZoneKindLocal, 100, 0, kZoneKindUtc, 23, 30, -1},
      {0, 30, kZoneKindLocal, 100, 1, kZoneKindUtc, 22, 30, -1},
      {12, 0, kZoneKindLocal, -330, 0, kZoneKindUtc, 15, 30, 0},
      {22, 0, kZoneKindLocal, -500, 0, kZoneKindUtc, 3, 0, 1},
      {12, 0, kZoneKindLocal, 100, 0, kZoneKindLocal, 12, 0, 0},
      {12, 0, kZoneKindLocal, 100, 0, 7, 12, 0, 0},
  };
  for (const Case& c : cases) {
    plat::crt::TimeFields tm{};
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_isdst = c.isdst;
    // FromTm then sets the case's zone and takes daylight saving from tm_isdst.
    TimeOfDayC time = Make(0, 0, 0, kZoneKindLocal, 0);
    time.FromTm(&tm, c.kind, c.offset);
    EXPECT_EQ(time.ChangeZoneKind(c.new_kind), c.days) << c.hour << " " << c.offset;
    EXPECT_EQ(time.Hour(), c.new_hour);
    EXPECT_EQ(time.Minute(), c.new_minute);
    // Kind 7 is rejected, so the time keeps local and does not move.
    EXPECT_EQ(time.Kind(), c.new_kind == 7 ? kZoneKindLocal : c.new_kind);
  }
  // And back: UTC to local at +0530.
  TimeOfDayC utc = Make(20, 0, 0, kZoneKindUtc, 530);
  EXPECT_EQ(utc.ChangeZoneKind(kZoneKindLocal), 1);
  EXPECT_EQ(utc.Hour(), 1);
  EXPECT_EQ(utc.Minute(), 30);
}

TEST(TimeOfDayTest, TextCarriesTheZone) {
  struct Case {
    std::int32_t kind, offset, isdst;
    bool with_zone;
    const char* text;
  };
  // Daylight saving adds 60 minutes before the sign is taken: -0330 becomes -210+60 = -150, giving
  // -0230, and 2359 becomes 1439+60 = 1499, giving +2459.
  const Case cases[] = {
      {kZoneKindUtc, 100, 0, true, "123000Z"},
      {kZoneKindUtc, 100, 0, false, "123000Z"},
      {kZoneKindLocal, 100, 0, true, "123000+0100"},
      {kZoneKindLocal, 100, 0, false, "123000"},
      {kZoneKindLocal, 100, 1, true, "123000+0200"},
      {kZoneKindLocal, -330, 0, true, "123000-0330"},
      {kZoneKindLocal, -330, 1, true, "123000-0230"},
      {kZoneKindLocal, 0, 0, true, "123000+0000"},
      {kZoneKindLocal, -30, 0, true, "123000-0030"},
      // Daylight saving moves the whole offset: -00:30 becomes +00:30.
      {kZoneKindLocal, -30, 1, true, "123000+0030"},
      {kZoneKindLocal, 2359, 1, true, "123000+2459"},
  };
  for (const Case& c : cases) {
    plat::crt::TimeFields tm{};
    tm.tm_hour = 12;
    tm.tm_min = 30;
    tm.tm_isdst = c.isdst;
    TimeOfDayC time = Make(0, 0, 0, kZoneKindLocal, 0);
    time.FromTm(&tm, c.kind, c.offset);
    EXPECT_EQ(TextOf(time, c.with_zone), c.text);
  }
}

TEST(TimeOfDayTest, InvalidTimeIsReportedAndLeavesTheTextAlone) {
  // Collects the codes and texts reported, so all three failures can be checked in order.
  RecordedErrors errors;
  StringC text = S("unchanged");
  EXPECT_EQ(Make(24, 0, 0, kZoneKindUtc, 100).ToString(&text, true), kInvalidTimeText);
  EXPECT_EQ(Sys8(text), "unchanged");
  // An offset of 2400 makes the constructor mark the time invalid, so its own valid hour still
  // fails.
  EXPECT_EQ(Make(12, 0, 0, kZoneKindLocal, 2400).ToString(&text, false), kInvalidTimeText);
  // A valid time written into a null output is reported the same way.
  EXPECT_EQ(Make(12, 0, 0, kZoneKindUtc, 100).ToString(nullptr, true), kInvalidTimeText);
  EXPECT_EQ(errors.Codes(), (std::vector<std::uint32_t>(3, kInvalidTimeText)));
  EXPECT_EQ(errors.Texts(),
            (std::vector<std::string>{"Cannot convert invalid time 24:00: 0 to string",
                                      "Cannot convert invalid time 12:00: 0 to string",
                                      "Cannot convert invalid time 12:00: 0 to string"}));
}

TEST(TimeOfDayTest, AssignCopiesTheTimeButNotTheSettledZone) {
  plat::crt::TimeFields tm{};
  tm.tm_hour = 8;
  tm.tm_min = 9;
  tm.tm_sec = 10;
  tm.tm_isdst = 1;
  TimeOfDayC source = Make(0, 0, 0, kZoneKindLocal, 0);
  source.FromTm(&tm, kZoneKindLocal, -500);
  ASSERT_TRUE(source.Daylight());
  ASSERT_TRUE(source.ZoneKnown());
  // The target starts as UTC +0100 at 01:01:01, so every field that Assign copies visibly changes.
  TimeOfDayC copy = Make(1, 1, 1, kZoneKindUtc, 100);
  copy.Assign(source);
  EXPECT_EQ(copy.Hour(), 8);
  EXPECT_EQ(copy.Minute(), 9);
  EXPECT_EQ(copy.Second(), 10);
  EXPECT_EQ(copy.Kind(), kZoneKindLocal);
  // -500 is read as -300 minutes.
  EXPECT_EQ(copy.Offset(), -300);
  EXPECT_FALSE(copy.Daylight());
  EXPECT_FALSE(copy.ZoneKnown());
  EXPECT_TRUE(copy.IsValid());
  // 9999 is 99 hours, which is rejected, so the source is invalid and Assign carries that mark
  // over.
  TimeOfDayC invalid = Make(1, 1, 1, kZoneKindLocal, 9999);
  copy.Assign(invalid);
  EXPECT_FALSE(copy.IsValid());
}

TEST(TimeOfDayTest, BrokenDownTimeCarriesTheDaylightFlag) {
  struct Case {
    std::int32_t kind, isdst;
    bool daylight, zone_known;
    std::int32_t isdst_out;
  };
  // UTC keeps tm_isdst 1 as its daylight flag but never counts as known, and ToTm writes 0 for UTC
  // whatever the flag.
  const Case cases[] = {
      {kZoneKindLocal, 1, true, true, 1},     {kZoneKindLocal, 0, false, true, 0},
      {kZoneKindLocal, -1, false, false, -1}, {kZoneKindUtc, 1, true, false, 0},
      {kZoneKindUtc, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    plat::crt::TimeFields tm{};
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    tm.tm_isdst = c.isdst;
    TimeOfDayC time = Make(0, 0, 0, kZoneKindLocal, 0);
    time.FromTm(&tm, c.kind, 100);
    EXPECT_TRUE(time.IsValid());
    EXPECT_EQ(time.Daylight(), c.daylight) << c.kind << " " << c.isdst;
    EXPECT_EQ(time.ZoneKnown(), c.zone_known) << c.kind << " " << c.isdst;
    plat::crt::TimeFields out{};
    // A date field set beforehand checks that ToTm leaves it alone.
    out.tm_mday = 17;
    time.ToTm(&out);
    EXPECT_EQ(out.tm_hour, 3);
    EXPECT_EQ(out.tm_min, 4);
    EXPECT_EQ(out.tm_sec, 5);
    EXPECT_EQ(out.tm_mday, 17);
    EXPECT_EQ(out.tm_isdst, c.isdst_out) << c.kind << " " << c.isdst;
  }
  TimeOfDayC time = Make(0, 0, 0, kZoneKindLocal, 0);
  // A null broken-down time only sets the invalid mark.
  time.FromTm(nullptr, kZoneKindLocal, 100);
  EXPECT_FALSE(time.IsValid());
}

}  // namespace
