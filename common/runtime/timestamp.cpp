/*
 * Implements interval arithmetic and DateTimeC, which keeps a 10-nanosecond count and a
 * broken-down form, each with a flag saying whether it is current. Every constructor goes through
 * FromValue, which marks the count current and the fields stale; the getters then call
 * ComputeFields so the count is broken down once. Scaling and offsets go through the saturating
 * helpers, so results beyond the range sit at the int64 ends rather than wrapping. Only FromFields
 * reports errors: it breaks its own result down again and compares it with the numbers it was
 * given.
 */
#include "common/runtime/timestamp.h"

#include <limits>

#include "common/foundation/arg_list.h"
#include "common/runtime/calendar.h"
#include "common/runtime/time_support.h"

namespace {

constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinCount = std::numeric_limits<std::int64_t>::min();

// a + b and a * b, held at the ends of the 64-bit range.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Overflow can only happen in b's direction: kMax + 1 gives kMax, and kMin + (-1) gives kMin.
  return b > 0 ? kMaxCount : kMinCount;
}

std::int64_t SaturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Subtracting a negative number overflows upward: kMax - (-1) gives kMax, and kMin - 1 gives
  // kMin.
  return b < 0 ? kMaxCount : kMinCount;
}

// Seconds on the time-value scale to a time value; false when it is beyond the range (the result
// is then the nearest end).
bool SecondsToCount(std::int64_t seconds, std::int64_t* count) {
  // With 10^8 units per second, only seconds beyond about ±9.2 x 10^10 overflow; the sign picks
  // the end that *count is held at.
  if (!__builtin_mul_overflow(seconds, kTimeUnitsPerSecond, count)) return true;
  *count = seconds > 0 ? kMaxCount : kMinCount;
  return false;
}

constexpr char kInvalidDateTimeText[] = "Invalid date/time %04d/%02d/%02d %02d:%02d:%02d";

}  // namespace

TimeValueC TimeValueC::Subtract(const TimeValueC& other) const {
  return TimeValueC(SaturatingSubtract(count_, other.count_));
}

TimeValueC SecondsToTimeValue(std::uint32_t seconds) {
  // The largest result is 4294967295 x 10^8, about 4.3 x 10^17, so the product always fits without
  // saturation.
  return TimeValueC(static_cast<std::int64_t>(seconds) * kTimeUnitsPerSecond);
}

DateTimeC::DateTimeC() = default;

DateTimeC DateTimeC::FromValue(TimeValueC value, bool local) {
  DateTimeC result;
  result.value_ = value;
  result.local_ = local;
  result.value_current_ = true;
  // The fields are left stale; the first getter breaks the value down.
  result.fields_current_ = false;
  return result;
}

DateTimeC DateTimeC::FromFields(std::int32_t year, std::int32_t month, std::int32_t day,
                                std::int32_t hour, std::int32_t minute, std::int32_t second,
                                bool local) {
  // Day numbers and seconds of any 32-bit fields fit 64 bits; only the scaling can overflow.
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 +
                               static_cast<std::int64_t>(hour) * 3600 +
                               static_cast<std::int64_t>(minute) * 60 + second;
  std::int64_t count = 0;
  const bool in_range = SecondsToCount(seconds, &count);
  DateTimeC result = FromValue(TimeValueC(count), local);
  // Breaking the value down again shows any normalisation: 2023-04-31 gives the day number of 1
  // May, so month_ and day_ differ from 4 and 31 and the error is reported.
  result.ComputeFields();
  if (!in_range || result.year_ != year || result.month_ != month || result.day_ != day ||
      result.hour_ != hour || result.minute_ != minute || result.second_ != second) {
    ArgListC arguments;
    arguments.AddInt32Arg(year)
        .AddInt32Arg(month)
        .AddInt32Arg(day)
        .AddInt32Arg(hour)
        .AddInt32Arg(minute)
        .AddInt32Arg(second);
    // The normalised or clamped result is still returned after the report.
    time_support::ReportTimeError(kInvalidDateTime, kInvalidDateTimeText, arguments);
  }
  return result;
}

DateTimeC DateTimeC::Now(bool local) {
  // Nanoseconds since 1970 reach 2262, well inside the range.
  const std::int64_t count =
      time_support::CurrentUnixNanoseconds() / 10 + kUnixEpochSeconds * kTimeUnitsPerSecond;
  DateTimeC now = FromValue(TimeValueC(count), false);
  return local ? now.ToLocal() : now;
}

DateTimeC DateTimeC::FromFileTime(const plat::FILETIME& time) {
  const std::uint64_t ticks = plat::FileTimeToUInt64(time);
  // The largest tick count whose value, times 10 plus the origin, still fits; one more tick gives
  // kMax.
  constexpr std::uint64_t kMaxTicks = static_cast<std::uint64_t>(kMaxCount - kFileTimeOrigin) / 10;
  const std::int64_t count =
      ticks > kMaxTicks ? kMaxCount : static_cast<std::int64_t>(ticks) * 10 + kFileTimeOrigin;
  return FromValue(TimeValueC(count), false);
}

DateTimeC DateTimeC::FromUnixSeconds(std::int64_t seconds) {
  std::int64_t count = 0;
  // Adding the epoch saturates first, so huge inputs cannot wrap before scaling; SecondsToCount's
  // false result is ignored and its clamped count is kept.
  SecondsToCount(SaturatingAdd(seconds, kUnixEpochSeconds), &count);
  return FromValue(TimeValueC(count), false);
}

DateTimeC DateTimeC::ToLocal() const {
  // Returning the copy unshifted means converting twice never adds the offset twice.
  if (local_) return *this;
  const std::int64_t count = Value().Count();
  // Floor division maps count -1 to second -1, the second that contains it, rather than to second
  // 0.
  const std::int64_t unix_seconds = FloorDiv(count, kTimeUnitsPerSecond) - kUnixEpochSeconds;
  plat::crt::ZoneOffset zone{0, false};
  // An instant the run time cannot break down keeps its value.
  plat::crt::LocalZoneAt(unix_seconds, &zone);
  const std::int64_t shifted = SaturatingAdd(
      count, static_cast<std::int64_t>(zone.utc_offset_seconds) * kTimeUnitsPerSecond);
  return FromValue(TimeValueC(shifted), true);
}

plat::FILETIME DateTimeC::ToFileTime() const {
  const std::int64_t since_origin = SaturatingSubtract(Value().Count(), kFileTimeOrigin);
  if (since_origin < 0) return plat::UInt64ToFileTime(0);
  // The division drops the last decimal digit: a value 15 units past the origin gives FILETIME 1.
  return plat::UInt64ToFileTime(static_cast<std::uint64_t>(since_origin / 10));
}

TimeValueC DateTimeC::Value() const {
  ComputeValue();
  return value_;
}

TimeValueC DateTimeC::Difference(const DateTimeC& other) const {
  return Value().Subtract(other.Value());
}

void DateTimeC::ComputeValue() const {
  if (value_current_) return;
  const std::int64_t seconds =
      DaysFromCivil(year_, month_, day_) * 86400 + hour_ * 3600 + minute_ * 60 + second_;
  std::int64_t count = 0;
  // Unlike FromFields, this path does not report a clamped result.
  SecondsToCount(seconds, &count);
  value_ = TimeValueC(count);
  value_current_ = true;
}

void DateTimeC::ComputeFields() const {
  if (fields_current_) return;
  const std::int64_t count = value_.Count();
  // Floor division puts count -1 on day -1 (30 December of year 0), not on day 0.
  const std::int64_t days = FloorDiv(count, kTimeUnitsPerDay);
  const CivilDateT date = CivilFromDays(days);
  // Every day number of the 64-bit range has a year within +-2923.
  year_ = static_cast<std::int16_t>(date.year);
  month_ = static_cast<std::int16_t>(date.month);
  day_ = static_cast<std::int16_t>(date.day);
  weekday_ = static_cast<std::uint8_t>(date.weekday);
  // FloorMod keeps the time of day within 0..86399 seconds: count -1 gives 86399, that is
  // 23:59:59.
  const std::int64_t seconds = FloorMod(count, kTimeUnitsPerDay) / kTimeUnitsPerSecond;
  second_ = static_cast<std::int16_t>(seconds % 60);
  minute_ = static_cast<std::int16_t>(seconds / 60 % 60);
  hour_ = static_cast<std::int16_t>(seconds / 3600);
  fields_current_ = true;
}

std::int16_t DateTimeC::Year() const {
  ComputeFields();
  return year_;
}
std::int16_t DateTimeC::Month() const {
  ComputeFields();
  return month_;
}
std::int16_t DateTimeC::Day() const {
  ComputeFields();
  return day_;
}
std::int16_t DateTimeC::Hour() const {
  ComputeFields();
  return hour_;
}
std::int16_t DateTimeC::Minute() const {
  ComputeFields();
  return minute_;
}
std::int16_t DateTimeC::Second() const {
  ComputeFields();
  return second_;
}
std::uint8_t DateTimeC::Weekday() const {
  ComputeFields();
  return weekday_;
}
