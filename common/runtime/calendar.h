// The proleptic Gregorian calendar: leap years, month lengths and day numbers. Day 1 is
// 0001-01-01 (a Monday), day 0 is 31 December of year 0; 1970-01-01 is day 719163.
#pragma once

#include <cstdint>

// Divisible by 400, or by 4 and not by 100.
bool IsLeapYear(std::int64_t year);
// 28 to 31; 0 for a month outside 1-12.
std::int32_t DaysInMonth(std::int32_t month, std::int64_t year);
// 365 or 366.
std::int32_t DaysInYear(std::int64_t year);

// The day number of 1970-01-01.
inline constexpr std::int64_t kUnixEpochDay = 719163;

// The day number of a date. A month outside 1-12 counts on from the year (13 is January of the
// next year, 0 December of the one before); a day outside the month counts on from its first
// day (31 April is 1 May). Years within +-2^40.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// The date of a day number (within +-2^60).
struct CivilDateT {
  std::int64_t year;
  std::int32_t month;    // 1-12
  std::int32_t day;      // 1-31
  std::int32_t weekday;  // 0 = Sunday
};
CivilDateT CivilFromDays(std::int64_t days);

// Integer division and remainder rounding toward minus infinity (b > 0), so that times before
// the origin break down like those after it.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}
