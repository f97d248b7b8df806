// TimeOfDayC: a time of day with its zone: UTC, or local time in a zone given as an offset from
// UTC plus a daylight-saving flag (one hour more). The zone may be the process's local zone, whose
// offset and daylight saving are settled for the date the time belongs to (SettleZone).
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/crt.h"

// Zone kinds.
inline constexpr std::int32_t kZoneKindLocal = 0;  // the time is in the zone of the offset
inline constexpr std::int32_t kZoneKindUtc = 1;
// The offset that names the process's local zone.
inline constexpr std::int32_t kLocalZoneOffset = -9999;

// ToString of a time that is not valid (or into no output).
inline constexpr std::uint32_t kInvalidTimeText = 0xE0D70064;

class TimeOfDayC {
 public:
  // Stores the time and the kind and sets the zone (SetZone); a zone that cannot be set marks
  // the time invalid. *status (when given) is set to 0.
  TimeOfDayC(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t kind,
             std::int32_t offset, std::uint32_t* status);

  // Sets the kind (kZoneKindLocal or kZoneKindUtc) and the zone, from an offset in the HHMM form
  // (-0530, +0100: hours up to 23, minutes up to 59) or kLocalZoneOffset, the local zone: its
  // standard offset and daylight saving now, to be settled later. UTC with offset 0 also takes
  // the local zone's offset, without daylight saving. False (nothing changed) for any other
  // offset or kind.
  bool SetZone(std::int32_t kind, std::int32_t offset);
  // Hour 0-23, minute and second 0-59, and not marked invalid.
  bool IsValid() const;
  // Copies time, kind, offset and the invalid mark; daylight saving and zone known become false.
  void Assign(const TimeOfDayC& other);
  // Adds the amounts (any sign) and brings the time back into the day; returns the whole days
  // carried (negative backwards).
  std::int32_t AddTime(std::int32_t hours, std::int32_t minutes, std::int32_t seconds);
  // Moves the time to the other kind by the zone's offset (one hour more with daylight saving);
  // returns the days carried. Nothing (0) when the kind is the same or neither of the two.
  std::int32_t ChangeZoneKind(std::int32_t kind);
  // From a broken-down time (tm_hour, tm_min, tm_sec) with the zone set as SetZone does; then
  // daylight saving is tm_isdst > 0 and the zone is known when the kind is local and
  // tm_isdst >= 0. Null (or a zone that cannot be set) marks the time invalid.
  void FromTm(const plat::crt::TimeFields* tm, std::int32_t kind, std::int32_t offset);
  // Into a broken-down time: tm_hour, tm_min, tm_sec, and tm_isdst 0 for UTC, else the
  // daylight-saving flag when the zone is known, else -1. The date fields are left alone.
  void ToTm(plat::crt::TimeFields* tm) const;
  // "HHMMSS" in ASCII, then "Z" for UTC, or for local time when the zone is wanted its sign and
  // HHMM of the offset in force (daylight saving included). A time that is not valid, or a null
  // output, is reported with kInvalidTimeText and returns it; the output is then unchanged.
  [[nodiscard]] std::uint32_t ToString(StringC* out, bool with_zone) const;

  // Settles the zone for this time on the given day (DaysFromCivil): with the local zone, its
  // offset and daylight saving at that instant (for a local time that the clocks pass twice, the
  // pass the known daylight flag names, else the first); with a given offset, daylight saving
  // stays as known, or becomes false. Nothing for a time that is not valid.
  void SettleZone(std::int64_t day_number);

  std::int32_t Hour() const { return hour_; }
  std::int32_t Minute() const { return minute_; }
  std::int32_t Second() const { return second_; }
  std::int32_t Kind() const { return kind_; }
  // Minutes east of UTC, without daylight saving.
  std::int32_t Offset() const { return offset_; }
  bool Daylight() const { return daylight_; }
  bool ZoneKnown() const { return zone_known_; }
  // The offset comes from the process's local zone.
  bool InLocalZone() const { return local_zone_; }

 private:
  std::int32_t hour_ = 0;
  std::int32_t minute_ = 0;
  std::int32_t second_ = 0;
  std::int32_t kind_ = kZoneKindLocal;
  std::int32_t offset_ = 0;
  bool daylight_ = false;
  bool zone_known_ = false;
  bool invalid_ = false;
  bool local_zone_ = false;
};
