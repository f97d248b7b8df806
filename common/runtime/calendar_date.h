// DateC: a calendar date (year, month, day) with its weekday and day of the year, and its
// ISO 8601 basic text (YYYYMMDD).
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/crt.h"

// ToString of a date that is not valid (or into no output).
inline constexpr std::uint32_t kInvalidDateText = 0xE0D700C8;

class DateC {
 public:
  // Year, month and day 0: not a valid date.
  DateC() = default;

  // The three fields; weekday and day of the year not computed; the date not marked invalid.
  void Init(std::int32_t year, std::int32_t month, std::int32_t day);
  // Year 1 to 9999 (the years a four-digit text can hold), month 1-12, day within the month, and
  // not marked invalid.
  bool IsValid() const;
  void Assign(const DateC& other) { *this = other; }
  // Later than the other: by year, then month, then day.
  bool IsAfter(const DateC& other) const;

  // The day of the year from 1: the computed one when there is one, else the days of the earlier
  // months plus the day.
  std::int32_t DayOfYear() const;
  // Moves the date by n days, across years as needed; a date that leaves the 32-bit years is
  // marked invalid.
  void AddDays(std::int32_t n);
  // Sets month and day from the day of the year n (1 to the year's length) and computes the
  // weekday. False when n is outside the year.
  bool SetDayOfYear(std::int32_t n);
  // Computes the weekday and the day of the year of the date as it stands; a day beyond its month
  // or a month beyond 12 counts on (31 April as 1 May). The date itself is not changed.
  void ComputeWeekday();

  // From a broken-down time (tm_mday, tm_mon + 1, tm_year + 1900, tm_wday, tm_yday); null marks
  // the date invalid.
  void FromTm(const plat::crt::TimeFields* tm);
  // Into a broken-down time: the date fields, the time fields 0 and tm_isdst -1.
  void ToTm(plat::crt::TimeFields* tm) const;
  // "YYYYMMDD" in ASCII. A date that is not valid, or a null output, is reported with
  // kInvalidDateText and returns it; the output is then unchanged.
  [[nodiscard]] std::uint32_t ToString(StringC* out) const;

  std::int32_t Year() const { return year_; }
  std::int32_t Month() const { return month_; }
  std::int32_t Day() const { return day_; }
  // 0 = Sunday; -1 when not computed.
  std::int32_t Weekday() const { return weekday_; }
  // 0-based; -1 when not computed.
  std::int32_t ComputedDayOfYear() const { return day_of_year_; }

 private:
  std::int32_t year_ = 0;
  std::int32_t month_ = 0;
  std::int32_t day_ = 0;
  std::int32_t weekday_ = -1;
  std::int32_t day_of_year_ = -1;
  bool invalid_ = false;
};
