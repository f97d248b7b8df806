// HTML Help of the desktop build: the "&Help" button of a dialog opens its help file itself,
// through the help engine of the system (platform/help.h), loaded once per process.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/sync.h"

class ngi_StringManagerI;

// One help request over the process's help engine.
class HtmlHelpLoader {
 public:
  // Keeps the path and makes sure the engine is loaded (once per process: a failed load is
  // remembered and answers every later request).
  explicit HtmlHelpLoader(const StringC& help_file);
  // Calls the engine's HtmlHelpA with the window, the path in the system code page, the command
  // and the data; its result is not looked at and the status becomes 0. Without the engine the
  // status is the error its load stored. Returns the status.
  std::uint32_t Show(plat::HWND window, std::uint32_t command, std::uint32_t data);
  std::uint32_t Status() const { return status_; }

 private:
  StringC path_;
  std::uint32_t status_ = 0;
};

// The help command of a dialog: with a help file (an empty one is no help reference) a request
// with the context number as the command and the command as the data; a non-zero status is shown
// in a message box (MB_ICONERROR, owner the window): the message of the status by facility and
// code, else 0xE0690024 "Details unavailable", titled 0xE07B0011 "Error starting Windows Help",
// through the string manager (null: the default texts). Returns the status.
std::uint32_t OpenDialogHelp(plat::HWND window, const StringC& help_file, std::uint32_t context,
                             std::uint32_t command, ngi_StringManagerI* strings);

// Forgets the process's help engine, so that the next request loads it again. For tests.
void ResetHtmlHelpEngine();
