// C run-time calls with the behaviour of the Windows run-time library that the system relies on.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Milliseconds of the current time: seconds since 1970 and the millisecond within it.
void CurrentTime(std::int64_t* seconds, std::int32_t* milliseconds);

}  // namespace plat::crt
