// IsoDateTimeC: a calendar date and a time of day with its zone, as the launch-request records
// and the security-analysis results write it (ISO 8601 basic form, 20240105T123000+0100) and as
// WMI reports it (CIM date-time text, 20240105123000.000000+060).
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/runtime/calendar_date.h"
#include "common/runtime/time_of_day.h"
#include "platform/crt.h"

class IsoDateTimeC {
 public:
  // 2000-01-01 00:00:00 in the local zone.
  IsoDateTimeC();

  // Date and time from a broken-down time, the zone as TimeOfDayC::FromTm sets it; then
  // normalised. Null makes both parts invalid.
  void FromTm(const plat::crt::TimeFields* tm, std::int32_t kind, std::int32_t offset);
  // The UTC date and time of seconds since 1970 (years 1 to 9999; any other gives an invalid
  // value), with the local zone's offset and daylight saving at that instant.
  void FromTimeT(std::int64_t seconds);
  // Reads a CIM date-time text, exactly "yyyymmddHHMMSS.mmmmmmsUUU": fourteen digits, a dot,
  // six digits (or '*', not read), the sign and three digits of the offset in minutes. The
  // result is that local time at that offset, normalised. An empty or malformed text gives an
  // invalid value.
  void FromCimText(const StringC& text);
  // Moves date and time to the other zone kind (kZoneKindLocal or kZoneKindUtc).
  void ConvertToZone(std::int32_t kind);
  // The current time in the zone kind given.
  void SetNow(std::int32_t kind);
  // Computes the weekday and day of the year and settles the zone's daylight saving (and the
  // local zone's offset) for the date and time; the fields themselves stay as they are.
  void Normalize();

  bool IsValid() const { return date_.IsValid() && time_.IsValid(); }
  // The date text, "T", the time text (TimeOfDayC::ToString). Returns the date's status when it
  // is not 0, else the time's; the output is set only when both are 0.
  [[nodiscard]] std::uint32_t ToString(StringC* out, bool with_zone) const;

  const DateC& Date() const { return date_; }
  const TimeOfDayC& Time() const { return time_; }

 private:
  DateC date_;
  TimeOfDayC time_;
};
