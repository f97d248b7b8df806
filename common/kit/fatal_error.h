// Fatal errors of a run: the reporter through which the run's user interface is told of them,
// their report, and the system's text of a Windows error code.
#pragma once

#include <cstdint>
#include <string>

// What is told of a fatal error: implemented by the layer that shows the run's errors, made by
// it and handed down in the run's kit context (KRContextC::SetFatalErrorReporter).
class FatalErrorReporterI {
 public:
  // Called when a fatal error has been recorded, before the thread's errors are reported.
  virtual void OnFatalError() = 0;

 protected:
  ~FatalErrorReporterI() = default;
};

// The catalogue message of a code the system has no text for.
inline constexpr std::uint32_t kUnknownSystemError = 0xE0690064;

// Records the error (ReportErrorVa with the printf-style arguments of the default text), tells
// the current kit context's fatal-error reporter when it has one, then has the thread's error
// buffer report every entry and empty itself. False, which callers pass on as their own failure.
bool ReportFatalError(std::uint32_t id, const char* default_text, ...);

// The system's text of a Windows error code without its trailing line break: false, and *text
// empty, when the system has none.
bool FindSystemErrorText(std::uint32_t code, std::string* text);

// The system's text of a Windows error code (trailing line break dropped); for a code the system
// has no text for, "Error code 0x%1$lX" (kUnknownSystemError) from the catalogue.
std::string GetSystemErrorText(std::uint32_t code);
