/*
 * Tests DateC: which dates are valid, ordering, and the day of the year before and after it is
 * computed. It also covers SetDayOfYear and AddDays, checked against a table, against day numbers
 * over random distances, and past the 32-bit years. ComputeWeekday, the broken-down-time round
 * trip, and the text with its error report are tested as well.
 */
#include "common/runtime/calendar_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/runtime/calendar.h"
#include "common/runtime/testing/time_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Sys8;
using time_testing::RecordedErrors;

// Builds a date through Init, so the weekday and day of the year start uncomputed.
DateC MakeDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  DateC date;
  date.Init(year, month, day);
  return date;
}

struct ValidityCase {
  std::int32_t year, month, day;
  bool valid;
};

TEST(DateTest, ValidDatesHaveAYearMonthAndDayOfTheCalendar) {
  const ValidityCase cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1, 1, 1, true},      {9999, 12, 31, true},
      {0, 1, 1, false},     {-5, 1, 1, false},    {10000, 1, 1, false}, {2024, 13, 1, false},
      {2024, 0, 1, false},  {2024, 4, 31, false}, {2024, 4, 30, true},  {2024, 1, 0, false},
      {1900, 2, 29, false}, {2000, 2, 29, true},
  };
  for (const ValidityCase& c : cases) {
    EXPECT_EQ(MakeDate(c.year, c.month, c.day).IsValid(), c.valid)
        << c.year << "-" << c.month << "-" << c.day;
  }
  // A default date has year 0 and is not valid. FromTm(nullptr) marks a valid date invalid, and
  // Init clears that mark again.
  EXPECT_FALSE(DateC().IsValid());
  DateC marked = MakeDate(2024, 1, 1);
  marked.FromTm(nullptr);
  EXPECT_FALSE(marked.IsValid());
  marked.Init(2024, 1, 1);
  EXPECT_TRUE(marked.IsValid());
}

TEST(DateTest, IsAfterComparesYearThenMonthThenDay) {
  struct Case {
    DateC a, b;
    bool after;
  };
  const Case cases[] = {
      {MakeDate(2024, 1, 1), MakeDate(2023, 12, 31), true},
      {MakeDate(2023, 12, 31), MakeDate(2024, 1, 1), false},
      {MakeDate(2024, 3, 1), MakeDate(2024, 2, 29), true},
      {MakeDate(2024, 3, 2), MakeDate(2024, 3, 1), true},
      {MakeDate(2024, 3, 1), MakeDate(2024, 3, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.IsAfter(c.b), c.after);
}

TEST(DateTest, DayOfYearCountsFromOne) {
  struct Case {
    std::int32_t year, month, day, day_of_year;
  };
  const Case cases[] = {{2024, 1, 1, 1},     {2024, 3, 1, 61},    {2023, 3, 1, 60},
                        {2024, 12, 31, 366}, {2023, 12, 31, 365}, {2024, 2, 29, 60}};
  for (const Case& c : cases) {
    DateC date = MakeDate(c.year, c.month, c.day);
    // Before ComputeWeekday the value comes from summing month lengths; after it, from the stored
    // 0-based day. Both must agree.
    EXPECT_EQ(date.DayOfYear(), c.day_of_year);
    date.ComputeWeekday();
    EXPECT_EQ(date.ComputedDayOfYear(), c.day_of_year - 1);
    EXPECT_EQ(date.DayOfYear(), c.day_of_year);
  }
}

TEST(DateTest, SetDayOfYearFindsMonthAndDay) {
  struct Case {
    std::int32_t year, n;
    bool result;
    std::int32_t month, day;
  };
  // Every case starts from 5 May; a rejected n, such as 366 in 2023 or 0, leaves month and day at
  // 5 and 5.
  const Case cases[] = {
      {2024, 60, true, 2, 29},   {2023, 60, true, 3, 1},    {2024, 1, true, 1, 1},
      {2024, 366, true, 12, 31}, {2023, 365, true, 12, 31}, {2023, 366, false, 5, 5},
      {2024, 367, false, 5, 5},  {2024, 0, false, 5, 5},    {2024, -3, false, 5, 5},
  };
  for (const Case& c : cases) {
    DateC date = MakeDate(c.year, 5, 5);
    EXPECT_EQ(date.SetDayOfYear(c.n), c.result) << c.year << " " << c.n;
    EXPECT_EQ(date.Year(), c.year);
    EXPECT_EQ(date.Month(), c.month) << c.year << " " << c.n;
    EXPECT_EQ(date.Day(), c.day) << c.year << " " << c.n;
    if (c.result) {
      EXPECT_EQ(date.ComputedDayOfYear(), c.n - 1);
    }
  }
}

TEST(DateTest, AddDaysCrossesMonthsAndYears) {
  struct Case {
    std::int32_t year, month, day, n, new_year, new_month, new_day;
  };
  // These cases cross year 0 and year 9999, because AddDays marks a date invalid only outside the
  // 32-bit years. 2000-01-01 is day 730120, so going back 730119 days reaches day 1, which is
  // 0001-01-01.
  const Case cases[] = {
      {2024, 1, 31, 1, 2024, 2, 1},       {2024, 3, 1, -1, 2024, 2, 29},
      {2023, 12, 31, 1, 2024, 1, 1},      {2024, 1, 1, -1, 2023, 12, 31},
      {2024, 1, 1, 366, 2025, 1, 1},      {2024, 1, 1, -365, 2023, 1, 1},
      {2000, 2, 29, 146097, 2400, 2, 29}, {2000, 1, 1, -730119, 1, 1, 1},
      {1, 1, 1, -1, 0, 12, 31},           {9999, 12, 31, 1, 10000, 1, 1},
      {2024, 5, 5, 0, 2024, 5, 5},
  };
  for (const Case& c : cases) {
    DateC date = MakeDate(c.year, c.month, c.day);
    date.AddDays(c.n);
    EXPECT_EQ(date.Year(), c.new_year) << c.year << "-" << c.month << "-" << c.day << " " << c.n;
    EXPECT_EQ(date.Month(), c.new_month) << c.year << "-" << c.month << "-" << c.day << " " << c.n;
    EXPECT_EQ(date.Day(), c.new_day) << c.year << "-" << c.month << "-" << c.day << " " << c.n;
  }
}

// AddDays walks years one by one in principle; it must agree with day numbers for any distance,
// the largest included, and leave the weekday computed.
TEST(DateTest, AddDaysAgreesWithDayNumbers) {
  // A fixed seed keeps the random starts and steps the same on each run.
  std::mt19937 random(20240105);
  std::uniform_int_distribution<std::int32_t> years(1, 9999);
  std::uniform_int_distribution<std::int32_t> days(1, 365);
  // The extreme steps move about 5.9 million years, which is still within the 32-bit years, so the
  // date stays valid and its day number can be compared.
  std::vector<std::int32_t> steps = {std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min() + 1000000, 1, -1};
  std::uniform_int_distribution<std::int32_t> step(-4000000, 4000000);
  for (int i = 0; i < 2000; ++i) steps.push_back(step(random));
  for (std::int32_t n : steps) {
    DateC date;
    date.Init(years(random), 1, 1);
    // Days 1-365 fit every year, so SetDayOfYear cannot fail.
    ASSERT_TRUE(date.SetDayOfYear(days(random)));
    const std::int64_t before = DaysFromCivil(date.Year(), date.Month(), date.Day());
    date.AddDays(n);
    const std::int64_t after = DaysFromCivil(date.Year(), date.Month(), date.Day());
    ASSERT_EQ(after - before, n);
    // AddDays leaves the weekday computed, so it must match the weekday of the new day number.
    ASSERT_EQ(date.Weekday(), CivilFromDays(after).weekday);
  }
}

TEST(DateTest, AddDaysBeyondTheThirtyTwoBitYearsMarksTheDateInvalid) {
  DateC date = MakeDate(std::numeric_limits<std::int32_t>::max(), 12, 31);
  // Year 2^31 - 1 plus one day would need year 2^31, so the date is marked invalid; one year
  // lower, the result still fits.
  date.AddDays(1);
  EXPECT_FALSE(date.IsValid());
  date.Init(std::numeric_limits<std::int32_t>::max() - 1, 12, 31);
  date.AddDays(1);
  EXPECT_EQ(date.Year(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(date.Month(), 1);
}

// Dates before 1970 and from 2038 on keep their own value and weekday.
TEST(DateTest, ComputeWeekdayKeepsEveryDate) {
  struct Case {
    std::int32_t year, month, day, weekday, day_of_year;
  };
  // For example, 1969-07-20 is a Sunday on 0-based day of year 200: 181 days for January to June,
  // plus 19.
  const Case cases[] = {
      {1, 1, 1, 1, 0},    {1601, 1, 1, 1, 0},     {1969, 7, 20, 0, 200},
      {1970, 1, 1, 4, 0}, {2037, 12, 31, 4, 364}, {2038, 1, 19, 2, 18},
      {2040, 1, 1, 0, 0}, {9999, 12, 31, 5, 364}, {2024, 1, 5, 5, 4},
  };
  for (const Case& c : cases) {
    DateC date = MakeDate(c.year, c.month, c.day);
    date.ComputeWeekday();
    EXPECT_EQ(date.Year(), c.year);
    EXPECT_EQ(date.Month(), c.month);
    EXPECT_EQ(date.Day(), c.day);
    EXPECT_EQ(date.Weekday(), c.weekday) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(date.ComputedDayOfYear(), c.day_of_year) << c.year << "-" << c.month;
  }
  // A day beyond its month is counted on, as the C library would, without changing the date.
  DateC april = MakeDate(2024, 4, 31);
  april.ComputeWeekday();
  EXPECT_EQ(april.Day(), 31);
  EXPECT_EQ(april.Weekday(), 3);  // 1 May 2024, a Wednesday
  EXPECT_EQ(april.ComputedDayOfYear(), 121);
}

TEST(DateTest, BrokenDownTimeRoundTrip) {
  plat::crt::TimeFields tm{};
  tm.tm_mday = 5;
  tm.tm_mon = 0;
  tm.tm_year = 124;
  tm.tm_wday = 5;
  tm.tm_yday = 4;
  // FromTm does not read the tm_hour and tm_isdst set here; tm_year 124 gives 2024.
  tm.tm_hour = 13;
  tm.tm_isdst = 1;
  DateC date;
  date.FromTm(&tm);
  EXPECT_TRUE(date.IsValid());
  EXPECT_EQ(date.Year(), 2024);
  EXPECT_EQ(date.Month(), 1);
  EXPECT_EQ(date.Day(), 5);
  EXPECT_EQ(date.Weekday(), 5);
  EXPECT_EQ(date.DayOfYear(), 5);

  plat::crt::TimeFields out{};
  out.tm_hour = 7;
  out.tm_min = 8;
  out.tm_sec = 9;
  // ToTm overwrites the hour, minute and second preset to 7, 8 and 9 with 0.
  date.ToTm(&out);
  EXPECT_EQ(out.tm_mday, 5);
  EXPECT_EQ(out.tm_mon, 0);
  EXPECT_EQ(out.tm_year, 124);
  EXPECT_EQ(out.tm_wday, 5);
  EXPECT_EQ(out.tm_yday, 4);
  EXPECT_EQ(out.tm_hour, 0);
  EXPECT_EQ(out.tm_min, 0);
  EXPECT_EQ(out.tm_sec, 0);
  EXPECT_EQ(out.tm_isdst, -1);

  // tm_year + 1900 is worked out in 64 bits, so a year past the 32-bit range is caught and marks
  // the date invalid.
  tm.tm_year = std::numeric_limits<std::int32_t>::max();
  date.FromTm(&tm);
  EXPECT_FALSE(date.IsValid());
}

TEST(DateTest, TextIsEightDigits) {
  struct Case {
    std::int32_t year, month, day;
    const char* text;
  };
  // Years below 1000 are padded with zeros, so year 5 prints as 0005.
  const Case cases[] = {{2024, 1, 5, "20240105"},
                        {1999, 12, 31, "19991231"},
                        {5, 1, 1, "00050101"},
                        {999, 10, 2, "09991002"},
                        {9999, 12, 31, "99991231"}};
  for (const Case& c : cases) {
    // Each case gets its own RecordedErrors, and a valid date must leave it empty.
    RecordedErrors errors;
    StringC text;
    EXPECT_EQ(MakeDate(c.year, c.month, c.day).ToString(&text), 0u);
    EXPECT_EQ(Sys8(text), c.text);
    EXPECT_TRUE(errors.Codes().empty());
  }
}

TEST(DateTest, InvalidDateIsReportedAndLeavesTheTextAlone) {
  RecordedErrors errors;
  StringC text = S("unchanged");
  // The text is left as it was, and the message shows the date's fields through %04d/%02d/%02d.
  EXPECT_EQ(MakeDate(2023, 2, 29).ToString(&text), kInvalidDateText);
  EXPECT_EQ(Sys8(text), "unchanged");
  // A null output is reported the same way, even for a valid date.
  EXPECT_EQ(MakeDate(2024, 1, 5).ToString(nullptr), kInvalidDateText);
  EXPECT_EQ(errors.Codes(), (std::vector<std::uint32_t>{kInvalidDateText, kInvalidDateText}));
  EXPECT_EQ(errors.Texts(),
            (std::vector<std::string>{"Cannot convert invalid date 2023/02/29 to string",
                                      "Cannot convert invalid date 2024/01/05 to string"}));
  EXPECT_EQ(errors.Severities(), (std::vector<std::int32_t>{kSeverityError, kSeverityError}));
}

}  // namespace
