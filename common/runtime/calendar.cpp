/*
 * Implements the proleptic Gregorian calendar: the leap-year rule, month lengths, and conversion
 * between dates and day numbers. Both conversions count years from 1 March so that the leap day
 * ends a year. They use floor division, so negative years and day numbers break down like positive
 * ones.
 */
#include "common/runtime/calendar.h"

namespace {

constexpr std::int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days of 400 years, and of 4 years.
constexpr std::int64_t kDaysPer400Years = 146097;
constexpr std::int64_t kDaysPer4Years = 1461;

}  // namespace

bool IsLeapYear(std::int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

std::int32_t DaysInMonth(std::int32_t month, std::int64_t year) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

std::int32_t DaysInYear(std::int64_t year) { return IsLeapYear(year) ? 366 : 365; }

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The month is normalized first: month 0 gives FloorDiv(-1, 12) = -1 and FloorMod(-1, 12) + 1 =
  // 12, which is December of the year before.
  year += FloorDiv(month - 1, 12);
  month = FloorMod(month - 1, 12) + 1;
  // Years begin on 1 March, so that the leap day is the last day of a year.
  if (month < 3) {
    year -= 1;
    month += 12;
  }
  // Adds whole centuries, the years within the century, the days from 1 March to the month, and
  // the day, less 306 to put day 1 on 0001-01-01. For example, 1970-01-01 becomes year 1969, month
  // 13: 693960 + 25202 + 306 + 1 - 306 = 719163.
  return FloorDiv(FloorDiv(year, 100) * kDaysPer400Years, 4) +
         FloorMod(year, 100) * kDaysPer4Years / 4 + (153 * month - 457) / 5 + day - 306;
}

CivilDateT CivilFromDays(std::int64_t days) {
  const std::int64_t shifted = 4 * (days + 306);
  const std::int64_t century = FloorDiv(shifted - 1, kDaysPer400Years);
  const std::int64_t day_of_century = (shifted - kDaysPer400Years * century - 1) / 4;
  const std::int64_t year_of_century = (4 * day_of_century + 3) / kDaysPer4Years;
  // Day of the March-based year, from 1; the month index counts from March = 3.
  const std::int64_t day_of_year = (4 * day_of_century - kDaysPer4Years * year_of_century + 7) / 4;
  const std::int64_t month_index = (5 * day_of_year - 3) / 153;
  CivilDateT date;
  date.day = static_cast<std::int32_t>((5 * day_of_year - 153 * month_index + 2) / 5);
  date.year = 100 * century + year_of_century + (month_index > 9 ? 1 : 0);
  date.month = static_cast<std::int32_t>(month_index > 9 ? month_index - 9 : month_index + 3);
  // Day 0 is a Sunday, so the day number modulo 7 is the weekday; FloorMod keeps it in 0-6 for
  // negative days.
  date.weekday = static_cast<std::int32_t>(FloorMod(days, 7));
  return date;
}
