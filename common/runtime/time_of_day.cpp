/*
 * Holds a time of day with its zone: kind local or UTC, a standard offset in minutes east of UTC,
 * and flags for daylight saving, whether that flag is settled, whether the offset follows the
 * process's local zone, and an invalid mark. SetZone fixes the offset and flags for the
 * constructor and FromTm. AddTime does all the arithmetic, and ChangeZoneKind goes through it.
 * SettleZone corrects a local-zone offset for a given day.
 */
#include "common/runtime/time_of_day.h"

#include <cstdio>
#include <cstdlib>

#include "common/foundation/arg_list.h"
#include "common/runtime/calendar.h"
#include "common/runtime/time_support.h"

namespace {

constexpr std::int64_t kSecondsInDay = 86400;

bool IsZoneKind(std::int32_t kind) { return kind == kZoneKindLocal || kind == kZoneKindUtc; }

}  // namespace

TimeOfDayC::TimeOfDayC(std::int32_t hour, std::int32_t minute, std::int32_t second,
                       std::int32_t kind, std::int32_t offset, std::uint32_t* status)
    : hour_(hour), minute_(minute), second_(second), kind_(kind) {
  // kind_ is already stored from the argument, so a rejected zone keeps that kind and only marks
  // the time invalid; status is 0 either way.
  if (!SetZone(kind, offset)) invalid_ = true;
  if (status != nullptr) *status = 0;
}

bool TimeOfDayC::SetZone(std::int32_t kind, std::int32_t offset) {
  if (!IsZoneKind(kind)) return false;
  // The local-zone marker wins over the kind, so UTC with kLocalZoneOffset also lands here, its
  // daylight saving left unsettled.
  if (offset == kLocalZoneOffset) {
    const plat::crt::ZoneOffset zone = time_support::LocalZoneNow();
    offset_ = time_support::StandardOffsetMinutes(zone);
    daylight_ = zone.daylight;
    zone_known_ = false;
    local_zone_ = true;
  } else if (kind == kZoneKindUtc && offset == 0) {
    offset_ = time_support::StandardOffsetMinutes(time_support::LocalZoneNow());
    daylight_ = false;
    zone_known_ = true;
    local_zone_ = true;
  } else {
    // The offset is read in 64 bits so INT32_MIN can be negated. For example, -530 gives 5 h 30
    // min, 330, then -330; 2400 fails on the hours and 160 on the minutes.
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(offset));
    if (magnitude / 100 > 23 || magnitude % 100 >= 60) return false;
    const std::int32_t minutes = static_cast<std::int32_t>(magnitude / 100 * 60 + magnitude % 100);
    offset_ = offset < 0 ? -minutes : minutes;
    daylight_ = false;
    zone_known_ = true;
    local_zone_ = false;
  }
  kind_ = kind;
  return true;
}

bool TimeOfDayC::IsValid() const {
  return !invalid_ && hour_ >= 0 && hour_ <= 23 && minute_ >= 0 && minute_ <= 59 && second_ >= 0 &&
         second_ <= 59;
}

void TimeOfDayC::Assign(const TimeOfDayC& other) {
  hour_ = other.hour_;
  minute_ = other.minute_;
  second_ = other.second_;
  kind_ = other.kind_;
  offset_ = other.offset_;
  invalid_ = other.invalid_;
  local_zone_ = other.local_zone_;
  // With the daylight flags dropped, the copy needs FromTm or SettleZone before ToTm reports
  // daylight saving for it.
  daylight_ = false;
  zone_known_ = false;
}

std::int32_t TimeOfDayC::AddTime(std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
  // Carrying seconds into minutes, minutes into hours and hours into days one unit at a time
  // ends where the total in seconds, divided into days rounding down, ends.
  const std::int64_t total =
      static_cast<std::int64_t>(hour_) * 3600 + static_cast<std::int64_t>(minute_) * 60 + second_ +
      static_cast<std::int64_t>(hours) * 3600 + static_cast<std::int64_t>(minutes) * 60 + seconds;
  // Floor division keeps the time non-negative: 00:30 plus -90 minutes is -3600 s, which is day -1
  // and 82800 s in, 23:00:00.
  const std::int64_t days = FloorDiv(total, kSecondsInDay);
  const std::int64_t within = FloorMod(total, kSecondsInDay);
  hour_ = static_cast<std::int32_t>(within / 3600);
  minute_ = static_cast<std::int32_t>(within / 60 % 60);
  second_ = static_cast<std::int32_t>(within % 60);
  return static_cast<std::int32_t>(days);
}

std::int32_t TimeOfDayC::ChangeZoneKind(std::int32_t kind) {
  if (kind == kind_ || !IsZoneKind(kind)) return 0;
  kind_ = kind;
  // The offset in force includes daylight saving: 00:30 at +0100 with daylight gives 120 minutes,
  // so to UTC it becomes 22:30 on day -1.
  const std::int32_t minutes = offset_ + (daylight_ ? 60 : 0);
  return AddTime(0, kind == kZoneKindUtc ? -minutes : minutes, 0);
}

void TimeOfDayC::FromTm(const plat::crt::TimeFields* tm, std::int32_t kind, std::int32_t offset) {
  if (tm == nullptr) {
    invalid_ = true;
    return;
  }
  hour_ = tm->tm_hour;
  minute_ = tm->tm_min;
  second_ = tm->tm_sec;
  if (!SetZone(kind, offset)) {
    invalid_ = true;
    return;
  }
  invalid_ = false;
  // The broken-down time's flag replaces SetZone's: a negative tm_isdst means unknown, and UTC
  // keeps the flag but never counts as known.
  daylight_ = tm->tm_isdst > 0;
  zone_known_ = kind != kZoneKindUtc && tm->tm_isdst >= 0;
}

void TimeOfDayC::ToTm(plat::crt::TimeFields* tm) const {
  tm->tm_hour = hour_;
  tm->tm_min = minute_;
  tm->tm_sec = second_;
  if (kind_ == kZoneKindUtc) {
    tm->tm_isdst = 0;
  } else {
    tm->tm_isdst = zone_known_ ? (daylight_ ? 1 : 0) : -1;
  }
}

std::uint32_t TimeOfDayC::ToString(StringC* out, bool with_zone) const {
  if (out == nullptr || !IsValid()) {
    ArgListC arguments;
    arguments.AddInt32Arg(hour_).AddInt32Arg(minute_).AddInt32Arg(second_);
    time_support::ReportTimeError(kInvalidTimeText,
                                  "Cannot convert invalid time %02d:%02d:%2d to string", arguments);
    return kInvalidTimeText;
  }
  char text[32];
  int length = std::snprintf(text, sizeof text, "%02d%02d%02d", hour_, minute_, second_);
  // UTC ends in Z whatever with_zone asks.
  if (kind_ == kZoneKindUtc) {
    std::snprintf(text + length, sizeof text - length, "Z");
  } else if (with_zone) {
    // The sign belongs to the whole offset in force, so that daylight saving moves -0030 to
    // +0030 rather than to +0070.
    const std::int32_t minutes = offset_ + (daylight_ ? 60 : 0);
    const std::int32_t magnitude = minutes < 0 ? -minutes : minutes;
    std::snprintf(text + length, sizeof text - length, "%c%02d%02d", minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
  }
  *out = StringC::FromText(text, kEncAscii);
  return 0;
}

void TimeOfDayC::SettleZone(std::int64_t day_number) {
  if (!IsValid()) return;
  // A given offset needs no lookup; an unsettled daylight flag becomes none.
  if (!local_zone_) {
    if (!zone_known_) {
      daylight_ = false;
      zone_known_ = true;
    }
    return;
  }
  // The wall-clock time as seconds since 1970, as though it were UTC.
  const std::int64_t seconds =
      (day_number - kUnixEpochDay) * kSecondsInDay + hour_ * 3600 + minute_ * 60 + second_;
  plat::crt::ZoneOffset zone{};
  // A UTC time names the instant itself, so its daylight saving is settled outright; a failed
  // lookup changes nothing.
  if (kind_ == kZoneKindUtc) {
    if (!plat::crt::LocalZoneAt(seconds, &zone)) return;
    daylight_ = zone.daylight;
    zone_known_ = true;
  } else {
    std::int64_t instant = 0;
    // The known daylight flag picks the pass of a repeated local hour; a flag already known is
    // kept, and only the standard offset is refreshed.
    const int hint = zone_known_ ? (daylight_ ? 1 : 0) : -1;
    if (!plat::crt::LocalTimeToUtc(seconds, hint, &instant, &zone)) return;
    if (!zone_known_) {
      daylight_ = zone.daylight;
      zone_known_ = true;
    }
  }
  offset_ = time_support::StandardOffsetMinutes(zone);
}
