// What the log hands to logger libraries: the records of one entry and the four exports a
// library may have. A library is named in the preference "LogModules" and loaded by that name.
//
// Call order: KrlLogInitialize once after loading; KrlLogPreferedLogLevel with the configured
// level text, whose answer becomes the library's filter; KrlLog for every entry the
// filter accepts (never for two entries at once); KrlLogFinalize once before unloading. Every
// export is optional.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

// The context of one entry. All pointers are valid only during the call that passes them.
struct log_LogContextRecordT {
  const std::tm* time;                // the entry's local time, day of the year included
  std::int32_t category;              // the category letter ('A' to 'z')
  std::int32_t level;                 // 0 to 31
  std::uint32_t flags;                // the log's flags: 0x1 process id, 0x2 CPU times
  std::uint32_t process_id;           // 0 unless flag 0x1
  std::uint32_t user_milliseconds;    // CPU time in user mode, 0 unless flag 0x2
  std::uint32_t kernel_milliseconds;  // CPU time in the kernel, 0 unless flag 0x2
};

// The message text the entry was formatted from (NUL-terminated, system code page) and the
// caller's arguments, to be read in the order and with the types of the conversions of the
// entry's default text (which the catalogue text must match in kind).
struct log_LogArgumentsRecordT {
  const char* format;
  va_list arguments;
};

extern "C" {
// Called once after loading; the result is ignored.
using KrlLogInitializeF = std::int32_t (*)();
// Called once before unloading; the result is ignored.
using KrlLogFinalizeF = std::int32_t (*)();
// The level text the library wants for the one configured (both NUL-terminated,
// system code page); the answer stays the library's. Null means: the one configured.
using KrlLogPreferedLogLevelF = const char* (*)(const char* flag_text);
// One entry: message set, message number, severity, the formatted text (system code page, URL
// passwords left in, no process-id prefix) and the two records; the result is ignored.
using KrlLogF = std::int32_t (*)(std::int32_t module, std::int32_t code, std::int32_t severity,
                                 const char* text, const log_LogContextRecordT* context,
                                 log_LogArgumentsRecordT* arguments);
}
