/*
 * DateC keeps a year, month and day, plus a weekday and a 0-based day of the year that are -1
 * until computed, and an invalid mark. Init sets the fields and clears the computed values and the
 * mark. ComputeWeekday fills the computed values from day numbers. SetDayOfYear and AddDays
 * rewrite the fields and then call ComputeWeekday. FromTm and ToTm copy to and from a broken-down
 * time, and ToString formats a valid date or reports the error.
 */
#include "common/runtime/calendar_date.h"

#include <cstdio>
#include <limits>

#include "common/foundation/arg_list.h"
#include "common/runtime/calendar.h"
#include "common/runtime/time_support.h"

namespace {

constexpr std::int32_t kLastYear = 9999;
constexpr std::int64_t kDaysPer400Years = 146097;

bool FitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Clearing invalid_ here lets Init make a date that was marked invalid usable again.
void DateC::Init(std::int32_t year, std::int32_t month, std::int32_t day) {
  year_ = year;
  month_ = month;
  day_ = day;
  weekday_ = -1;
  day_of_year_ = -1;
  invalid_ = false;
}

bool DateC::IsValid() const {
  return !invalid_ && year_ > 0 && year_ <= kLastYear && month_ >= 1 && month_ <= 12 && day_ >= 1 &&
         day_ <= DaysInMonth(month_, year_);
}

bool DateC::IsAfter(const DateC& other) const {
  if (year_ != other.year_) return year_ > other.year_;
  if (month_ != other.month_) return month_ > other.month_;
  return day_ > other.day_;
}

std::int32_t DateC::DayOfYear() const {
  // The computed value is 0-based, hence the + 1. Without it the months are summed, so 2024-03-01
  // gives 1 + 31 + 29 = 61.
  if (day_of_year_ >= 0) return day_of_year_ + 1;
  std::int64_t days = day_;
  // Months beyond 12 have no length of their own.
  for (std::int32_t month = 1; month < month_ && month <= 12; ++month) {
    days += DaysInMonth(month, year_);
  }
  return static_cast<std::int32_t>(days);
}

void DateC::AddDays(std::int32_t n) {
  // An n of 0 returns at once, which leaves the weekday as it was, computed or not.
  if (n == 0) return;
  // The sum is done in 64 bits, so n at the 32-bit limits plus the day of the year cannot
  // overflow.
  std::int64_t day = static_cast<std::int64_t>(n) + DayOfYear();
  std::int64_t year = year_;
  // Every 400 years have the same length, so whole cycles are skipped at once; what remains is
  // a day 1 to 146097 days after the start of the year, at most 400 years on.
  const std::int64_t cycles = FloorDiv(day - 1, kDaysPer400Years);
  year += 400 * cycles;
  day -= cycles * kDaysPer400Years;
  // For 2024-01-01 and n = -1: day is 0 and cycles is -1, giving year 1624 and day 146097. The
  // loop then walks 399 years to day 365 of 2023, which is 31 December.
  while (day > DaysInYear(year)) {
    day -= DaysInYear(year);
    ++year;
  }
  // On overflow only the mark is set; year, month and day keep their old values.
  if (!FitsInt32(year)) {
    invalid_ = true;
    return;
  }
  year_ = static_cast<std::int32_t>(year);
  // The loop leaves day between 1 and the year's length, so SetDayOfYear succeeds here and also
  // computes the weekday.
  SetDayOfYear(static_cast<std::int32_t>(day));
}

bool DateC::SetDayOfYear(std::int32_t n) {
  if (n < 1 || n > DaysInYear(year_)) return false;
  std::int32_t month = 1;
  std::int32_t day = n;
  while (day > DaysInMonth(month, year_)) {
    day -= DaysInMonth(month, year_);
    ++month;
  }
  month_ = month;
  day_ = day;
  ComputeWeekday();
  // Compares n with the 0-based day of the year that ComputeWeekday has just stored.
  return n == day_of_year_ + 1;
}

void DateC::ComputeWeekday() {
  const std::int64_t days = DaysFromCivil(year_, month_, day_);
  const CivilDateT date = CivilFromDays(days);
  weekday_ = date.weekday;
  // The day of the year is counted from 1 January of the normalized year, so 2024-04-31 becomes 1
  // May with day of year 121.
  day_of_year_ = static_cast<std::int32_t>(days - DaysFromCivil(date.year, 1, 1));
}

void DateC::FromTm(const plat::crt::TimeFields* tm) {
  if (tm == nullptr) {
    invalid_ = true;
    return;
  }
  const std::int64_t year = static_cast<std::int64_t>(tm->tm_year) + 1900;
  const std::int64_t month = static_cast<std::int64_t>(tm->tm_mon) + 1;
  if (!FitsInt32(year) || !FitsInt32(month)) {
    invalid_ = true;
    return;
  }
  Init(static_cast<std::int32_t>(year), static_cast<std::int32_t>(month), tm->tm_mday);
  // Weekday and day of the year are copied from the input as given, without checking them against
  // the date.
  weekday_ = tm->tm_wday;
  day_of_year_ = tm->tm_yday;
}

// tm must not be null.
void DateC::ToTm(plat::crt::TimeFields* tm) const {
  tm->tm_mday = day_;
  // Conversions to 32 bits wrap; only dates near the ends of the 32-bit years are affected.
  tm->tm_mon = static_cast<std::int32_t>(static_cast<std::int64_t>(month_) - 1);
  tm->tm_year = static_cast<std::int32_t>(static_cast<std::int64_t>(year_) - 1900);
  tm->tm_wday = weekday_;
  tm->tm_yday = day_of_year_;
  tm->tm_hour = 0;
  tm->tm_min = 0;
  tm->tm_sec = 0;
  tm->tm_isdst = -1;
}

std::uint32_t DateC::ToString(StringC* out) const {
  if (out == nullptr || !IsValid()) {
    ArgListC arguments;
    arguments.AddInt32Arg(year_).AddInt32Arg(month_).AddInt32Arg(day_);
    time_support::ReportTimeError(
        kInvalidDateText, "Cannot convert invalid date %04d/%02d/%02d to string", arguments);
    return kInvalidDateText;
  }
  // Four digits for the year, which IsValid keeps to 1-9999, so the text is always eight long.
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year_, month_, day_);
  *out = StringC::FromText(text, kEncAscii);
  return 0;
}
