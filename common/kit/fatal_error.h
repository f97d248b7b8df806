// Fatal errors of a run: the hook through which the user-interface set-up is told of them, their
// report, and the system's text of a Windows error code.
#pragma once

#include <cstdint>
#include <string>

// Called when a fatal error has been recorded, before the thread's errors are reported; the
// answer is not used.
using FatalErrorHookF = bool (*)();

// The catalogue message of a code the system has no text for.
inline constexpr std::uint32_t kUnknownSystemError = 0xE0690064;

// Installs the hook (null removes it) and returns the previous one. Process-wide; set and read on
// the agent's thread.
FatalErrorHookF SetFatalErrorHook(FatalErrorHookF hook);

// Records the error (ReportErrorVa with the printf-style arguments of the default text), calls
// the hook when one is installed, then has the thread's error buffer report every entry and
// empty itself. False, which callers pass on as their own failure.
bool ReportFatalError(std::uint32_t id, const char* default_text, ...);

// The system's text of a Windows error code without its trailing line break: false, and *text
// empty, when the system has none.
bool FindSystemErrorText(std::uint32_t code, std::string* text);

// The system's text of a Windows error code (trailing line break dropped); for a code the system
// has no text for, "Error code 0x%1$lX" (kUnknownSystemError) from the catalogue. Valid until
// the calling thread's next call.
const char* GetSystemErrorText(std::uint32_t code);
