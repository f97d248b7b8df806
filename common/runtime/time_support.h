// Helpers shared by the date and time types: the clock, the local zone now, and the recording of
// their failures.
#pragma once

#include <cstdint>

#include "platform/crt.h"

class ArgListC;

namespace time_support {

// The current time in nanoseconds since 1970-01-01 00:00:00 UTC.
std::int64_t CurrentUnixNanoseconds();

// The local zone at the current time. When the run time cannot tell, UTC without daylight
// saving.
plat::crt::ZoneOffset LocalZoneNow();

// The local zone's standard offset, in whole minutes east of UTC, from the zone at an instant:
// the offset in force less the hour of daylight saving when it applies.
std::int32_t StandardOffsetMinutes(const plat::crt::ZoneOffset& zone);

// Records a failure in the calling thread's error buffer with severity e: the code and the
// default text formatted with the arguments. Nothing when the thread has no buffer.
void ReportTimeError(std::uint32_t code, const char* default_text, const ArgListC& arguments);

}  // namespace time_support
