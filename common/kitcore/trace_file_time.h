// The date-and-time text of a DateTimeC, as the trace file stamps its lines with it.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/runtime/timestamp.h"

// Flags of DateTimeText: bits 0 to 2 give the number of fraction digits (0 to 7).
inline constexpr std::uint32_t kDateTimeFractionMask = 0x07;
// "-" between the date parts and ":" between the time parts (else none).
inline constexpr std::uint32_t kDateTimeSeparators = 0x08;
// The date only (no time, no fraction).
inline constexpr std::uint32_t kDateTimeDateOnly = 0x10;
// A blank between date and time instead of "T".
inline constexpr std::uint32_t kDateTimeBlank = 0x20;

// The text of the time: "YYYYMMDDThhmmss" with the separators, the blank and the fraction the
// flags ask for, then "Z" when the time is not local; a time of day without a date (year 0) gives
// the time part only, the date-only form the date part only. The fraction is rounded to its
// digits, carrying into the seconds (59.99996 with four digits gives the next minute, .0000), and
// follows the thread locale's decimal separator.
StringC DateTimeText(const DateTimeC& time, std::uint32_t flags);

// The thread locale's decimal separator ("." when the locale gives none), kept per thread for the
// thread's current locale.
StringC ThreadDecimalSeparator();
// Reads the separator of the thread's current locale unless it is kept already. The tracer calls
// it before taking its lock, so that the locale lock is never taken under the tracer's.
void RefreshThreadDecimalSeparator();
