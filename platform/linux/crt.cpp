#include "platform/crt.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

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

std::size_t StrFTime(char* buffer, std::size_t size, const char* format, const TimeFields& fields) {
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

bool LocalZoneAt(std::int64_t utc_seconds, ZoneOffset* zone) {
  const std::time_t t = static_cast<std::time_t>(utc_seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return false;
  zone->utc_offset_seconds = static_cast<std::int32_t>(tm.tm_gmtoff);
  zone->daylight = tm.tm_isdst > 0;
  return true;
}

bool LocalTimeToUtc(std::int64_t local_seconds, int daylight_hint, std::int64_t* utc_seconds,
                    ZoneOffset* zone) {
  // mktime is not used: how it resolves a repeated or skipped time depends on earlier calls.
  // Instead the offsets a day before and a day after bound the time: each gives a candidate
  // instant, which is real when the zone at it has the offset it was computed with.
  constexpr std::int64_t kDay = 86400;
  ZoneOffset before{};
  ZoneOffset after{};
  if (!LocalZoneAt(local_seconds - kDay, &before) || !LocalZoneAt(local_seconds + kDay, &after)) {
    return false;
  }
  const std::int64_t first = local_seconds - before.utc_offset_seconds;
  const std::int64_t second = local_seconds - after.utc_offset_seconds;
  ZoneOffset at_first{};
  ZoneOffset at_second{};
  if (!LocalZoneAt(first, &at_first) || !LocalZoneAt(second, &at_second)) return false;
  const bool first_real = at_first.utc_offset_seconds == before.utc_offset_seconds;
  const bool second_real = at_second.utc_offset_seconds == after.utc_offset_seconds;

  // The zone whose offset converts the time: for a skipped time that is not the zone in force at
  // the instant it gives.
  bool take_second = false;
  const bool hint_names_second = daylight_hint >= 0 && (after.daylight == (daylight_hint > 0)) &&
                                 (before.daylight != (daylight_hint > 0));
  if (first_real && second_real) {
    // Passed twice: the first pass (the offset before the change) unless the hint names the
    // other one.
    take_second = hint_names_second;
  } else if (second_real) {
    take_second = true;
  } else if (!first_real) {
    take_second = hint_names_second;  // skipped: the offset before the change unless hinted
  }
  *utc_seconds = take_second ? second : first;
  if (take_second) {
    *zone = second_real ? at_second : after;
  } else {
    *zone = first_real ? at_first : before;
  }
  return true;
}

std::optional<std::string> TimeZoneSettingForTesting() {
  const char* value = std::getenv("TZ");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetTimeZoneForTesting(const char* name) {
  if (name == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", name, 1);
  }
  // localtime_r reads the setting only at tzset.
  ::tzset();
}

namespace {

std::atomic<NewHandler> g_new_handler{nullptr};

// What std::set_new_handler calls: the run time's handler, and a failed allocation when it says so.
void CallNewHandler() {
  const NewHandler handler = g_new_handler.load();
  if (!handler || handler(0) == 0) throw std::bad_alloc();
}

}  // namespace

NewHandler SetNewHandler(NewHandler handler) {
  const NewHandler previous = g_new_handler.exchange(handler);
  std::set_new_handler(handler ? CallNewHandler : nullptr);
  return previous;
}

}  // namespace plat::crt
