/*
 * Thin helpers over the platform layer and the C library: the time of day, the process id, bounded
 * formatting, and printing the calling thread's error text to standard output.
 */
#include "common/runtime/process_helpers.h"

#include <cstdarg>
#include <cstdio>

#include "common/foundation/string_handle.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/crt.h"
#include "platform/sysinfo.h"

int GetTimeOfDay(TimeOfDayT* time) {
  if (time == nullptr) return 0;
  std::int64_t seconds = 0;
  std::int32_t milliseconds = 0;
  plat::crt::CurrentTime(&seconds, &milliseconds);
  time->seconds = seconds;
  // The clock gives milliseconds, so microseconds are always multiples of 1000, up to 999000.
  time->microseconds = milliseconds * 1000;
  return 0;
}

std::uint32_t GetCurrentPid() { return plat::GetCurrentProcessId(); }

int FormatIntoBuffer(char* buffer, std::size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) return -1;
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the full text needs. Writing "hello" into 5 bytes returns 5,
  // which does not fit with its NUL, so the result is -1.
  return length < 0 || static_cast<std::size_t>(length) >= size ? -1 : length;
}

void PrintErrorBufferText() {
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr) return;
  StringC text;
  std::int32_t severity = 0;
  buffer->TakeText(&text, &severity);
  Sys8StringBufC bytes(text);
  // Empty text prints nothing and skips the flush.
  if (bytes.Length() == 0) return;
  std::fputs(bytes.Text(), stdout);
  std::fflush(stdout);
}
