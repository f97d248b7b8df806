// Developer diagnostics output: trace text to the trace file or a console, messages to a console
// or a message box.
//
// Switches, read with GetEnvironmentSetting (section "Environment" of the application
// preferences, else the process environment when allowed):
//   KRTRACE            listed in the trace file's header only
//   KRTRACEFILE        the trace file's name; missing or empty: "krtrace.txt" in the current
//                      directory. The name is fixed by the first use.
//   KRTRACETIME        any value when the trace file is started: lines start with the elapsed
//                      time, "(12.045): "
//   KRTRACETOCONSOLE   any value: trace text goes to a console of atoi(value) lines instead
//   KROUTPUTTOCONSOLE  any value: messages go to a console of atoi(value) lines instead of a
//                      message box
// Once a switch sends output to the console it stays there. The trace file is created as a
// private file (plat::crt::OpenPrivateFile): never through a symbolic link, only in a directory
// that only the process's user can write, owner-only when new. When it cannot be opened, the
// first failure is shown with OutputMessage and later trace calls try again; text is dropped
// meanwhile. Output functions never fail their callers.
//
// The output state (the trace file, its name, the console and the switches read) belongs to the
// process object (process_services.h): a new one starts afresh, and its end closes the trace file
// and frees the console. Trace text that comes after its process object began to end is dropped
// rather than start the file again.
//
// Trace lines are indented by the depth of the process trace object (GetProcessTrace) times its
// multiplier, and a TAB becomes 8 blanks. Trace output and message output each have their own
// lock and buffer, so neither waits for the other nor sees the other's text.
#pragma once

#include <cstdarg>
#include <string>

class IndentedTraceC;

// The process trace object held by the application context; null before one is made.
IndentedTraceC* GetProcessTrace();

// Where formatted bytes go: a buffer and whether the next byte starts a line.
struct OutputBufferT {
  std::string bytes;
  bool at_line_start = true;
};
// A sink takes one byte (a NUL ends the text and is kept).
using OutputSinkT = void (*)(OutputBufferT* buffer, char c);
// The trace sink: at a line start, before any byte but NUL and LF, the elapsed-time prefix when
// enabled and the indentation; a TAB becomes 8 blanks.
void TraceIndentSink(OutputBufferT* buffer, char c);
// The message sink: the elapsed-time prefix at a line start; bytes copied unchanged.
void AppendOutputChar(OutputBufferT* buffer, char c);

// printf-style trace text through the indenting sink; callers test their own flags first.
void TracePrintf(const char* format, ...);
// The worker of TracePrintf: formats through the argument-list formatter (the arguments read as
// the format declares them) and writes the text, in the system code page, to the console or the
// trace file (starting it when needed).
void TraceWrite(OutputSinkT sink, const char* format, va_list arguments);

// Shows a message on the output console or in a message box (caption from message 0xE0A303EE,
// "OUTPUT"); without a console one final line feed is dropped.
void OutputMessage(const char* format, ...);

// Opens the output console once per process: title from message 0xE0A303ED, mode 8, and, when
// lines is at least the screen buffer's height, a screen buffer of that many lines with the
// window made as tall as the console allows.
void OpenOutputConsole(int lines);

// The trace file's name (see KRTRACEFILE).
std::string GetTraceFileName();
// Closes an open trace file and starts a new one: truncated, header written.
void StartTraceFile();
// The header at the top of a trace file.
void WriteTraceFileHeader();

// Accepts a format and any arguments and writes nothing.
void NullTrace(const char* format, ...);

// Closes the current process object's trace file and console and forgets the trace file's name,
// the console switches and the failure already shown, as a new process object would start: for
// a test that reads the whole trace file while its process object goes on (a test that needs a
// fresh start makes a process object of its own).
void ResetTraceOutputForTesting();
