// Small process helpers used at start-up, by the trace outputs and by the tracer: the time of day,
// the process id, bounded formatting and the printing of the thread's errors.
#pragma once

#include <cstddef>
#include <cstdint>

// The current time: seconds since 1970 and the microseconds within the second (millisecond
// resolution).
struct TimeOfDayT {
  std::int64_t seconds;
  std::int32_t microseconds;
};
// Fills the time when not null; returns 0.
int GetTimeOfDay(TimeOfDayT* time);

// The process id.
std::uint32_t GetCurrentPid();

// vsnprintf into the buffer of size bytes: the length of the text, or -1 when it did not fit
// (the buffer then holds as much as fits, NUL-terminated) or an argument is null.
int FormatIntoBuffer(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Takes the text of the calling thread's error buffer (which empties it) and writes it to
// standard output as it is: entries are joined by line feeds, and nothing is added after the
// last one.
void PrintErrorBufferText();
