#include "platform/crt.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace plat::crt {
namespace {

void ToFields(const std::tm& tm, TimeFields* fields) {
  fields->tm_sec = tm.tm_sec;
  fields->tm_min = tm.tm_min;
  fields->tm_hour = tm.tm_hour;
  fields->tm_mday = tm.tm_mday;
  fields->tm_mon = tm.tm_mon;
  fields->tm_year = tm.tm_year;
  fields->tm_wday = tm.tm_wday;
  fields->tm_yday = tm.tm_yday;
  fields->tm_isdst = tm.tm_isdst;
}

std::tm FromFields(const TimeFields& fields) {
  std::tm tm{};
  tm.tm_sec = fields.tm_sec;
  tm.tm_min = fields.tm_min;
  tm.tm_hour = fields.tm_hour;
  tm.tm_mday = fields.tm_mday;
  tm.tm_mon = fields.tm_mon;
  tm.tm_year = fields.tm_year;
  tm.tm_wday = fields.tm_wday;
  tm.tm_yday = fields.tm_yday;
  tm.tm_isdst = fields.tm_isdst;
  return tm;
}

}  // namespace

bool GmTime64(std::int64_t seconds, TimeFields* fields) {
  if (seconds < 0 || seconds > kMaxTime64) return false;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return false;
  ToFields(tm, fields);
  return true;
}

bool LocalTime64(std::int64_t seconds, TimeFields* fields) {
  if (seconds < 0 || seconds > kMaxTime64) return false;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return false;
  ToFields(tm, fields);
  return true;
}

std::int64_t MkGmTime64(const TimeFields& fields) {
  std::tm tm = FromFields(fields);
  std::time_t t = ::timegm(&tm);
  if (t < 0 || t > kMaxTime64) return -1;
  return static_cast<std::int64_t>(t);
}

std::size_t StrFTime(char* buffer, std::size_t size, const char* format,
                     const TimeFields& fields) {
  std::tm tm = FromFields(fields);
  return std::strftime(buffer, size, format, &tm);
}

int GetErrno() { return errno; }
void SetErrno(int value) { errno = value; }

std::string ErrorMessage(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  if (!text || std::strncmp(text, "Unknown error", 13) == 0) return std::string();
  return std::string(text);
}

void CurrentTime(std::int64_t* seconds, std::int32_t* milliseconds) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  *seconds = tv.tv_sec;
  *milliseconds = static_cast<std::int32_t>(tv.tv_usec / 1000);
}

}  // namespace plat::crt
