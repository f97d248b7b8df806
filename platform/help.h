// HTML Help (hhctrl.ocx's HtmlHelpA, its export with ordinal 14): a help topic is opened by the
// help viewer that machine.conf names.
//
//   help_viewer   the viewer's command line: a program (a Linux path) and its arguments,
//                 separated by blanks, no shell. "%1" in an argument becomes the help file's
//                 Linux path, "%2" the command and "%3" the data (decimal); without "%1" the path
//                 is appended as a last argument.
//
// Without help_viewer there is no help engine: the module "hhctrl.ocx" cannot be loaded
// (ERROR_MOD_NOT_FOUND), as on a machine without it. The viewer comes from the machine's own
// configuration only; the help file never chooses what runs, and it is handed over as one
// argument, never through a shell.
#pragma once

#include "platform/sync.h"
#include "platform/ui.h"

namespace plat {

inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
inline constexpr UINT HH_HELP_CONTEXT = 0x000F;

// Starts the viewer for the help file (a Windows path in the system code page) and returns
// without waiting for it: the caller's window (or a non-null value when it is null) once the
// viewer's program runs; null with the last error when there is no viewer (ERROR_MOD_NOT_FOUND),
// the file is null, empty or has no Linux path (ERROR_INVALID_PARAMETER, ERROR_PATH_NOT_FOUND),
// or the program cannot be run (its error, ERROR_FILE_NOT_FOUND for a missing program).
HWND HtmlHelpA(HWND caller, const char* file, UINT command, DWORD_PTR data);

}  // namespace plat
