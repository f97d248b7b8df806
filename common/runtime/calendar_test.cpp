/*
 * Tests the calendar functions: leap years, including year 0 and negative years, and day numbers
 * of known dates in both directions. It also checks fields outside their range, a day-by-day walk
 * from year -1 to 9999 that checks both conversions and weekdays, and floor division.
 */
#include "common/runtime/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct MonthCase {
  std::int32_t month;
  std::int64_t year;
  std::int32_t days;
};

TEST(CalendarTest, MonthLengthsFollowTheLeapYearRule) {
  // Years 0 and -4 are leap years and -100 is not; the rule holds for negative years because a
  // zero remainder does not depend on the sign.
  const MonthCase cases[] = {
      {2, 2000, 29}, {2, 1900, 28},  {2, 2024, 29}, {2, 2023, 28}, {2, 2100, 28},
      {2, 2400, 29}, {2, 0, 29},     {2, -4, 29},   {2, -100, 28}, {1, 2023, 31},
      {4, 2023, 30}, {12, 2023, 31}, {13, 2000, 0}, {0, 2000, 0},  {-1, 2000, 0},
  };
  for (const MonthCase& c : cases) {
    EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
  }
  EXPECT_EQ(DaysInYear(2000), 366);
  EXPECT_EQ(DaysInYear(1900), 365);
  EXPECT_EQ(DaysInYear(2024), 366);
  EXPECT_EQ(DaysInYear(2023), 365);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
}

struct DayNumberCase {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
  std::int64_t number;
  std::int32_t weekday;
};

TEST(CalendarTest, DayNumbersOfKnownDates) {
  // Day 0 is 0000-12-31, a Sunday; 1970-01-01 is day 719163, a Thursday, which is the value of
  // kUnixEpochDay.
  const DayNumberCase cases[] = {
      {0, 12, 31, 0, 0},        {1, 1, 1, 1, 1},         {1601, 1, 1, 584389, 1},
      {1969, 7, 20, 718998, 0}, {1970, 1, 1, 719163, 4}, {2000, 1, 1, 730120, 6},
      {2024, 1, 5, 738890, 5},  {2040, 1, 1, 744730, 0}, {9999, 12, 31, 3652059, 5},
  };
  for (const DayNumberCase& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.number) << c.year << "-" << c.month;
    const CivilDateT date = CivilFromDays(c.number);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
    EXPECT_EQ(date.weekday, c.weekday) << c.year << "-" << c.month << "-" << c.day;
  }
}

struct OverflowCase {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
  std::int64_t same_year;
  std::int64_t same_month;
  std::int64_t same_day;
};

TEST(CalendarTest, FieldsOutsideTheirRangeCountOn) {
  // Month -11 gives month - 1 = -12, which floor-divides to year - 1 with remainder 0, so January
  // 2023. Day 0 is the day before the 1st.
  const OverflowCase cases[] = {
      {2024, 13, 1, 2025, 1, 1}, {2024, 0, 1, 2023, 12, 1},    {2024, -11, 1, 2023, 1, 1},
      {2024, 25, 1, 2026, 1, 1}, {2023, 4, 31, 2023, 5, 1},    {2024, 3, 0, 2024, 2, 29},
      {2023, 2, 29, 2023, 3, 1}, {2024, 1, 366, 2024, 12, 31}, {2024, 15, 1, 2025, 3, 1},
  };
  for (const OverflowCase& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day),
              DaysFromCivil(c.same_year, c.same_month, c.same_day))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Walks the calendar one day at a time from 31 December of year -1 to the end of 9999 and
// checks both conversions at every step, weekdays included.
TEST(CalendarTest, EveryDayFromYearZeroToYear9999ConvertsBothWays) {
  std::int64_t year = -1;
  std::int32_t month = 12;
  std::int32_t day = 31;
  // Year 0 is a leap year of 366 days ending on day 0, so 31 December of year -1 is day -366.
  std::int64_t number = DaysFromCivil(-1, 12, 31);
  ASSERT_EQ(number, -366);
  std::int32_t weekday = CivilFromDays(number).weekday;
  while (year < 10000) {
    const CivilDateT date = CivilFromDays(number);
    ASSERT_EQ(date.year, year) << number;
    ASSERT_EQ(date.month, month) << number;
    ASSERT_EQ(date.day, day) << number;
    ASSERT_EQ(date.weekday, weekday) << number;
    ASSERT_EQ(DaysFromCivil(year, month, day), number);
    ++number;
    // The expected weekday starts from CivilFromDays's own answer and then steps by one each day,
    // so the whole walk checks that weekdays stay consistent.
    weekday = (weekday + 1) % 7;
    if (++day > DaysInMonth(month, year)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(CalendarTest, FloorDivisionRoundsTowardMinusInfinity) {
  struct Case {
    std::int64_t a, b, quotient, remainder;
  };
  // In C++, -7 / 3 truncates to -2; FloorDiv gives -3 and FloorMod gives 2, since -3 * 3 + 2 = -7.
  const Case cases[] = {{7, 3, 2, 1}, {-7, 3, -3, 2}, {-6, 3, -2, 0}, {0, 5, 0, 0}, {-1, 7, -1, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(FloorDiv(c.a, c.b), c.quotient) << c.a << "/" << c.b;
    EXPECT_EQ(FloorMod(c.a, c.b), c.remainder) << c.a << "%" << c.b;
  }
}

}  // namespace
