// Points in time and intervals as one signed 64-bit count of 10-nanosecond units.
//
// As a point in time the count runs from the start of 31 December of year 0 in the proleptic
// Gregorian calendar, so that 0001-01-01 00:00:00 is 86 400 x 10^8 (day 1). The 64-bit range
// reaches from about 2923 BC to 31 December 2922; conversions that would leave it stop at its
// ends instead of wrapping.
#pragma once

#include <compare>
#include <cstdint>

#include "platform/fs.h"

// One second and one day in time units.
inline constexpr std::int64_t kTimeUnitsPerSecond = 100000000;
inline constexpr std::int64_t kTimeUnitsPerDay = 8640000000000;
// The time value of 1601-01-01 00:00:00, where FILETIME counts from.
inline constexpr std::int64_t kFileTimeOrigin = 0x461214C300C78000;
// Seconds from the origin of time values to 1970-01-01 00:00:00.
inline constexpr std::int64_t kUnixEpochSeconds = 62135683200;

// FromFields was given a date or time that does not exist; it keeps the normalised value.
inline constexpr std::uint32_t kInvalidDateTime = 0xE3E80065;

// A point in time or an interval; ordered as numbers.
class TimeValueC {
 public:
  constexpr TimeValueC() = default;
  constexpr explicit TimeValueC(std::int64_t count) : count_(count) {}

  constexpr std::int64_t Count() const { return count_; }
  // This value minus the other (an interval), held at the ends of the 64-bit range.
  TimeValueC Subtract(const TimeValueC& other) const;

  friend constexpr auto operator<=>(const TimeValueC&, const TimeValueC&) = default;

 private:
  std::int64_t count_ = 0;
};

// The interval of that many seconds.
TimeValueC SecondsToTimeValue(std::uint32_t seconds);

// A point in time with its broken-down form (year to second, weekday). Whichever form is stale is
// computed from the other on first use; at least one is always current. The local flag says the
// value is local time rather than UTC.
class DateTimeC {
 public:
  // Value 0, fields 0, UTC.
  DateTimeC();
  DateTimeC(const DateTimeC& other) = default;
  DateTimeC& operator=(const DateTimeC& other) = default;

  static DateTimeC FromValue(TimeValueC value, bool local);
  // The value of the fields. Fields that name no real date or time (31 April, hour 24, month
  // 13, a time beyond the range) are reported with kInvalidDateTime and the given numbers; the
  // result then holds the normalised value (31 April becomes 1 May) or the nearest end of the
  // range.
  static DateTimeC FromFields(std::int32_t year, std::int32_t month, std::int32_t day,
                              std::int32_t hour, std::int32_t minute, std::int32_t second,
                              bool local);
  // The current time, converted to local time when asked.
  static DateTimeC Now(bool local);
  // UTC. A FILETIME beyond the range (after 2922) gives the end of the range.
  static DateTimeC FromFileTime(const plat::FILETIME& time);
  // Seconds since 1970-01-01 00:00:00 UTC; UTC.
  static DateTimeC FromUnixSeconds(std::int64_t seconds);

  // The same instant in local time, shifted by the local zone's offset in force at that instant;
  // a copy when already local.
  DateTimeC ToLocal() const;
  // 100-nanosecond units since 1601, rounded toward zero; 0 for a time before 1601.
  plat::FILETIME ToFileTime() const;

  TimeValueC Value() const;
  // This value minus the other's: an interval.
  TimeValueC Difference(const DateTimeC& other) const;

  // Bring the stale form up to date.
  void ComputeValue() const;
  void ComputeFields() const;

  // The broken-down form (computed first when stale). Month 1-12, day 1-31, hour 0-23, weekday
  // 0 = Sunday to 6 = Saturday.
  std::int16_t Year() const;
  std::int16_t Month() const;
  std::int16_t Day() const;
  std::int16_t Hour() const;
  std::int16_t Minute() const;
  std::int16_t Second() const;
  std::uint8_t Weekday() const;
  bool IsLocal() const { return local_; }

 private:
  // The form that is stale is refreshed by const readers, hence mutable.
  mutable TimeValueC value_;
  mutable std::int16_t year_ = 0;
  mutable std::int16_t month_ = 0;
  mutable std::int16_t day_ = 0;
  mutable std::int16_t hour_ = 0;
  mutable std::int16_t minute_ = 0;
  mutable std::int16_t second_ = 0;
  bool local_ = false;
  mutable bool value_current_ = true;
  mutable bool fields_current_ = false;
  mutable std::uint8_t weekday_ = 0;
};
