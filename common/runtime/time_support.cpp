/*
 * Supplies the date and time types with the clock in nanoseconds since 1970, the local zone at the
 * current second (the clock floored to whole seconds) and a way into the shared error report.
 */
#include "common/runtime/time_support.h"

#include <chrono>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/calendar.h"
#include "common/runtime/error_report.h"

namespace time_support {

std::int64_t CurrentUnixNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

plat::crt::ZoneOffset LocalZoneNow() {
  plat::crt::ZoneOffset zone{0, false};
  plat::crt::LocalZoneAt(FloorDiv(CurrentUnixNanoseconds(), 1000000000), &zone);
  return zone;
}

std::int32_t StandardOffsetMinutes(const plat::crt::ZoneOffset& zone) {
  // Integer division truncates toward zero: +7200 with daylight gives 60, and -18000 without
  // daylight gives -300.
  return (zone.utc_offset_seconds - (zone.daylight ? 3600 : 0)) / 60;
}

void ReportTimeError(std::uint32_t code, const char* default_text, const ArgListC& arguments) {
  ReportError(code, default_text, arguments);
}

}  // namespace time_support
