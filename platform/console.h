// The console and message boxes, with the semantics of the Windows calls the system relies on.
//
// A process may open one console (AllocConsole). Here a console has no window of its own: what is
// written to it goes to the process's standard error, as UTF-8, and its title, mode, screen
// buffer and window are kept by the layer, so that the calls answer as they do on Windows.
// Without a console the process is a program without one (a desktop program or a service):
// GetStdHandle gives null.
//
// Message boxes belong to the window layer (platform/ui.h); without a desktop they come here, to
// standard error.
//
// Text of the "A" calls is in the system code page (CP_ACP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace plat {

using SHORT = std::int16_t;
using WORD = std::uint16_t;

struct COORD {
  SHORT X;
  SHORT Y;
};

// Inclusive character-cell coordinates.
struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// A new console starts with a screen buffer of 80 x 300 cells and a window of 80 x 25 at the top
// left; a window can be at most 80 x 50 cells.
inline constexpr SHORT kConsoleDefaultWidth = 80;
inline constexpr SHORT kConsoleDefaultHeight = 300;
inline constexpr SHORT kConsoleDefaultWindowHeight = 25;
inline constexpr SHORT kConsoleMaxWindowHeight = 50;

// AllocConsole: opens the process's console; FALSE with ERROR_ACCESS_DENIED when it has one.
BOOL AllocConsole();
// FreeConsole: closes it (its handle stops working); FALSE with ERROR_INVALID_PARAMETER when the
// process has none.
BOOL FreeConsole();

// GetStdHandle: the console's handle for STD_OUTPUT_HANDLE and STD_ERROR_HANDLE while the process
// has a console, else null; null for STD_INPUT_HANDLE (a console here takes no input).
// INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE for another value.
HANDLE GetStdHandle(DWORD which);

// The title (kept, not shown). SetConsoleTitleA fails with ERROR_INVALID_HANDLE without a
// console; GetConsoleTitleA copies it (NUL included) and returns its length, cut to fit.
BOOL SetConsoleTitleA(const char* title);
DWORD GetConsoleTitleA(char* buffer, DWORD size);

// The output mode (kept). ERROR_INVALID_HANDLE for a handle that is not the console's.
BOOL SetConsoleMode(HANDLE console, DWORD mode);
BOOL GetConsoleMode(HANDLE console, DWORD* mode);

// The screen buffer and window. SetConsoleScreenBufferSize fails (ERROR_INVALID_PARAMETER) for a
// size smaller than the window or below 1; SetConsoleWindowInfo takes absolute coordinates, or
// with absolute FALSE amounts added to the current ones, and fails (ERROR_INVALID_PARAMETER)
// for a window that leaves the buffer, is empty, or is larger than the largest window.
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL SetConsoleScreenBufferSize(HANDLE console, COORD size);
BOOL SetConsoleWindowInfo(HANDLE console, BOOL absolute, const SMALL_RECT* window);

// WriteConsoleA: writes the characters to standard error; *written (when not null) receives the
// count. ERROR_INVALID_HANDLE for a handle that is not the console's.
BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD count, DWORD* written, void* reserved);

// Console control events. Here the system's signals stand for them: SIGINT is CTRL_C_EVENT (an
// interrupt from the terminal) and SIGTERM is CTRL_SHUTDOWN_EVENT (the system asks its processes
// to end, as at a shutdown).
inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;
using PHANDLER_ROUTINE = BOOL (*)(DWORD control_type);

// SetConsoleCtrlHandler: with add TRUE, puts the handler at the head of the process's list (a
// handler already listed is listed again); with FALSE, takes its newest entry out (FALSE with
// ERROR_INVALID_PARAMETER when it is not listed). A null handler with add TRUE makes the process
// ignore CTRL_C_EVENT, with FALSE heed it again. An event is handed, on a thread of the layer's
// (one event after the other), to the handlers newest first until one returns TRUE; when none
// does, the process ends as the signal would have ended it without handlers.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

}  // namespace plat
