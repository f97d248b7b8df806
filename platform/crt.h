// C run-time calls with the behaviour of the Windows run-time library that the system relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plat::crt {

// The nine fields of a broken-down time, in the order of the C run-time's struct tm.
struct TimeFields {
  std::int32_t tm_sec;
  std::int32_t tm_min;
  std::int32_t tm_hour;
  std::int32_t tm_mday;
  std::int32_t tm_mon;   // 0-11
  std::int32_t tm_year;  // years since 1900
  std::int32_t tm_wday;  // 0 = Sunday
  std::int32_t tm_yday;  // 0-365
  std::int32_t tm_isdst;
};

// The range the run time converts: 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC.
inline constexpr std::int64_t kMaxTime64 = 32535215999LL;

// _gmtime64_s / _localtime64_s: false (fields untouched) outside 0..kMaxTime64.
bool GmTime64(std::int64_t seconds, TimeFields* fields);
bool LocalTime64(std::int64_t seconds, TimeFields* fields);
// _mkgmtime64: the time value of a UTC broken-down time (normalising out-of-range fields), -1 when
// it is outside the range above.
std::int64_t MkGmTime64(const TimeFields& fields);

// strftime into buffer (size bytes); the bytes written without the NUL, 0 when it did not fit.
std::size_t StrFTime(char* buffer, std::size_t size, const char* format, const TimeFields& fields);

// The run time's error number of the calling thread, and its message text.
int GetErrno();
void SetErrno(int value);
// The message for an error number ("No such file or directory"); empty when it has none.
std::string ErrorMessage(int error_number);

// _set_new_handler: the handler operator new calls when it cannot allocate, as the Windows run
// time has it: given the size asked for (0 here: the C++ run time does not tell it), it returns
// non-zero to have the allocation tried again and 0 to let operator new fail (std::bad_alloc); a
// handler may also end the process. Null removes it. Returns the previous handler. One handler
// serves the whole process.
using NewHandler = int (*)(std::size_t size);
NewHandler SetNewHandler(NewHandler handler);

// Milliseconds of the current time: seconds since 1970 and the millisecond within it.
void CurrentTime(std::int64_t* seconds, std::int32_t* milliseconds);

// The process's local time zone at one instant: the offset from UTC in force then (seconds east
// of UTC, daylight saving included) and whether daylight-saving time applies.
struct ZoneOffset {
  std::int32_t utc_offset_seconds;
  bool daylight;
};

// The local zone at a UTC instant (seconds since 1970, any year the C library can break down,
// years 1 to 9999 included). False (zone untouched) when it cannot.
bool LocalZoneAt(std::int64_t utc_seconds, ZoneOffset* zone);

// The UTC instant of a local wall-clock time, given as seconds since 1970 as though the local time
// were UTC, and the zone whose offset converts it. A time that the clocks pass twice (put back) is
// the first pass unless daylight_hint (0 or 1; -1: none) names the other pass's daylight flag. A
// time the clocks skip (put forward) is read with the zone in force before the change, so it
// lands after the change by the length of the gap, unless the hint names the zone after it. The
// zone is taken to change at most once within a day either side of the time. False when the C
// library cannot convert it.
bool LocalTimeToUtc(std::int64_t local_seconds, int daylight_hint, std::int64_t* utc_seconds,
                    ZoneOffset* zone);

// Tests only: the process's time zone setting (the TZ variable; nothing when unset, which means
// the machine's zone), and a new setting (an Olson name such as "Europe/Berlin", or null to
// unset it) that takes effect at once. Not safe while other threads convert times.
// Kept: the local zone is the process's setting, which every conversion above reads.
std::optional<std::string> TimeZoneSettingForTesting();
void SetTimeZoneForTesting(const char* name);

}  // namespace plat::crt
