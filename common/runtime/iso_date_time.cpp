/*
 * Implements IsoDateTimeC as a DateC plus a TimeOfDayC, filled from a broken-down time, from Unix
 * seconds or from CIM date-time text. Each reader either fills both parts and calls Normalize, or
 * calls FromTm with null so both parts become invalid. FromTimeT works out the UTC calendar date
 * from a day count, then goes through FromTm. ConvertToZone lets the time change its zone kind and
 * carries any day it crosses into the date. ToString joins the two parts' texts with "T" and
 * reports the date's status first.
 */
#include "common/runtime/iso_date_time.h"

#include "common/runtime/calendar.h"
#include "common/runtime/time_support.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The CIM date-time text: yyyymmddHHMMSS.mmmmmmsUUU.
constexpr std::int32_t kCimTextLength = 25;
// Fourteen digits precede the dot.
constexpr std::int32_t kCimDotIndex = 14;
// Positions 15 to 20 hold the microseconds.
constexpr std::int32_t kCimMicrosecondsEnd = 21;
// The sign is at 21, followed by three offset digits at 22 to 24.
constexpr std::int32_t kCimSignIndex = 21;

bool IsAsciiDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// Checks every position so the later parses see only ASCII digits and a sign. For example,
// "20240105123000.000000+060" passes, while a ',' in place of the dot or a missing sign fails.
bool IsCimDateTimeText(const StringC& text) {
  if (text.Length() != kCimTextLength) return false;
  for (std::int32_t i = 0; i < kCimTextLength; ++i) {
    const std::uint32_t c = text.CharAt(i);
    bool fits = false;
    if (i < kCimDotIndex) {
      fits = IsAsciiDigit(c);
    } else if (i == kCimDotIndex) {
      fits = c == '.';
    } else if (i < kCimMicrosecondsEnd) {
      fits = IsAsciiDigit(c) || c == '*';
    } else if (i == kCimSignIndex) {
      fits = c == '+' || c == '-';
    } else {
      fits = IsAsciiDigit(c);
    }
    if (!fits) return false;
  }
  return true;
}

// A decimal field of the text; false when it does not parse.
bool ParseField(const StringC& text, std::int32_t start, std::int32_t count, std::int32_t* value) {
  std::uint32_t status = 0;
  *value = text.Substring(start, count).ToInt32(&status, 10);
  return status == 0;
}

}  // namespace

// The time starts at 00:00:00 local; Normalize then settles the zone for 2000-01-01.
IsoDateTimeC::IsoDateTimeC() : time_(0, 0, 0, kZoneKindLocal, kLocalZoneOffset, nullptr) {
  date_.Init(2000, 1, 1);
  Normalize();
}

void IsoDateTimeC::FromTm(const plat::crt::TimeFields* tm, std::int32_t kind, std::int32_t offset) {
  // With null, both parts become invalid and Normalize is skipped.
  if (tm == nullptr) {
    date_.FromTm(nullptr);
    time_.FromTm(nullptr, kind, offset);
    return;
  }
  date_.FromTm(tm);
  time_.FromTm(tm, kind, offset);
  Normalize();
}

void IsoDateTimeC::FromTimeT(std::int64_t seconds) {
  // FloorDiv puts negative seconds on the earlier day. For example, -14182940 gives day -165 from
  // 1970 with 73060 seconds left, which is 20:17:40.
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay) + kUnixEpochDay;
  const CivilDateT date = CivilFromDays(days);
  // Only four-digit years are kept; -62135596801 (year 0) and 253402300800 (year 10000) give the
  // invalid value.
  if (date.year < 1 || date.year > 9999) {
    FromTm(nullptr, kZoneKindUtc, kLocalZoneOffset);
    return;
  }
  // Always from 0 to 86399, even for negative seconds.
  const std::int64_t within = FloorMod(seconds, kSecondsPerDay);
  plat::crt::TimeFields tm{};
  tm.tm_sec = static_cast<std::int32_t>(within % 60);
  tm.tm_min = static_cast<std::int32_t>(within / 60 % 60);
  tm.tm_hour = static_cast<std::int32_t>(within / 3600);
  tm.tm_mday = date.day;
  tm.tm_mon = date.month - 1;
  tm.tm_year = static_cast<std::int32_t>(date.year - 1900);
  tm.tm_wday = date.weekday;
  // Days since 1 January of the same year, counted from 0.
  tm.tm_yday = static_cast<std::int32_t>(days - DaysFromCivil(date.year, 1, 1));
  tm.tm_isdst = 0;
  FromTm(&tm, kZoneKindUtc, kLocalZoneOffset);
}

void IsoDateTimeC::FromCimText(const StringC& text) {
  if (!IsCimDateTimeText(text)) {
    FromTm(nullptr, kZoneKindLocal, kLocalZoneOffset);
    return;
  }
  std::int32_t offset_minutes = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  // The offset field includes its sign: "+060" reads 60. The microseconds are never parsed.
  if (!ParseField(text, kCimSignIndex, kCimTextLength - kCimSignIndex, &offset_minutes) ||
      !ParseField(text, 8, 2, &hour) || !ParseField(text, 10, 2, &minute) ||
      !ParseField(text, 12, 2, &second) || !ParseField(text, 0, 4, &year) ||
      !ParseField(text, 4, 2, &month) || !ParseField(text, 6, 2, &day)) {
    FromTm(nullptr, kZoneKindLocal, kLocalZoneOffset);
    return;
  }
  // Minutes to the HHMM form that SetZone reads.
  const std::int32_t offset = offset_minutes / 60 * 100 + offset_minutes % 60;
  date_.Init(year, month, day);
  time_ = TimeOfDayC(hour, minute, second, kZoneKindLocal, offset, nullptr);
  Normalize();
}

void IsoDateTimeC::ConvertToZone(std::int32_t kind) {
  // Same kind: nothing to move.
  if (time_.Kind() == kind) return;
  // ChangeZoneKind returns the days the shift crossed, and AddDays carries them into the date.
  date_.AddDays(time_.ChangeZoneKind(kind));
}

void IsoDateTimeC::SetNow(std::int32_t kind) {
  // Nanoseconds since 1970, floored to whole seconds.
  FromTimeT(FloorDiv(time_support::CurrentUnixNanoseconds(), 1000000000));
  ConvertToZone(kind);
}

void IsoDateTimeC::Normalize() {
  date_.ComputeWeekday();
  // The zone is settled only for a valid date, since the day count needs one.
  if (!date_.IsValid()) return;
  time_.SettleZone(DaysFromCivil(date_.Year(), date_.Month(), date_.Day()));
}

std::uint32_t IsoDateTimeC::ToString(StringC* out, bool with_zone) const {
  StringC date_text;
  StringC time_text;
  // Both parts are asked even when one fails; with a null out, only their statuses are produced.
  const std::uint32_t date_status = date_.ToString(out != nullptr ? &date_text : nullptr);
  const std::uint32_t time_status =
      time_.ToString(out != nullptr ? &time_text : nullptr, with_zone);
  if (date_status != 0) return date_status;
  if (time_status != 0) return time_status;
  *out = date_text + StringC::FromText("T", kEncAscii) + time_text;
  return 0;
}
