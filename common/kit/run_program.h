// Starting programs for the agent: a command line started directly or through the shell (each
// the other's fallback), programs registered under "App Paths", the run's variables handed to the
// program as its environment, and, in a worker run, the start left to the requesting program in
// the user's own session. Every launch is logged with its outcome.
//
// Texts are NUL-terminated in the system code page.
#pragma once

#include <cstdint>
#include <string>

#include "common/foundation/arrays.h"
#include "common/runtime/com_string.h"
#include "platform/sync.h"

class krk_VariableListC;

// The kinds of a launch's result (RunProgram's answer).
inline constexpr std::int32_t kLaunchStarted = 0;  // started (and, when waited for, ended)
inline constexpr std::int32_t kLaunchFailed = 1;   // any other failure
inline constexpr std::int32_t kLaunchOutOfResources = 2;
inline constexpr std::int32_t kLaunchBadFormat = 3;
inline constexpr std::int32_t kLaunchFileNotFound = 4;
inline constexpr std::int32_t kLaunchPathNotFound = 5;
inline constexpr std::int32_t kLaunchDdeFailure = 6;
inline constexpr std::int32_t kLaunchAccessDenied = 7;

// The messages of the launch log lines and of the result texts.
inline constexpr std::uint32_t kLaunchExecuteMessage = 0xE002008A;
inline constexpr std::uint32_t kLaunchReturnedMessage = 0xE002008B;
inline constexpr std::uint32_t kLaunchExitCodeMessage = 0xE002008E;
inline constexpr std::uint32_t kLaunchUnspecifiedFailure = 0xE06900CF;

// The longest command line a requester is asked to start (its field holds 1024 bytes with the
// NUL), and the most bytes of environment block it is given.
inline constexpr std::size_t kRequesterCommandLineMax = 1023;
inline constexpr std::size_t kRequesterEnvironmentMax = 32000;

// Starts the command line (program and arguments as typed).
//   variables      when not null, the program's environment is the block built from them
//                  (krk_VariableListC::BuildEnvironmentBlock); otherwise it inherits the agent's;
//   exit_code      when not null, the call waits for the program to end and stores its exit code;
//   hide_window    a directly started program's window is hidden (the shell always shows it);
//   at_requester   in a worker run the requester starts the program in its own session;
//   use_shell      start through the shell instead of directly;
//   std_input, std_output, std_error
//                  the handles the program gets for its standard streams; null leaves it the
//                  agent's own;
//   pump_messages  the thread's window messages go through ForwardMessage meanwhile.
// A direct start that fails for a program without an executable extension is tried through the
// shell; one that does not find a program is tried again as registered under "App Paths". The
// answer is a kLaunch kind; the outcome is logged (except when the requester's pipe broke).
std::int32_t RunProgram(const char* command_line, const krk_VariableListC* variables,
                        std::uint32_t* exit_code, bool hide_window, bool at_requester,
                        bool use_shell, plat::HANDLE std_input, plat::HANDLE std_output,
                        plat::HANDLE std_error, bool pump_messages);

// Opens a document or link for the user: RunProgram through the shell (at the requester in a
// worker run), window shown, not waited for.
std::int32_t RunCommandLine(const QVTStringC& command_line);

// The status of the last launch: cleared when a launch begins, then the direct start's status or
// the shell's Windows error code. Process-wide, unguarded: launches run on the agent's thread.
std::uint32_t GetLastLaunchError();

// The kind of a direct start's failure status (0x8007xxxx read as the Windows error xxxx).
std::int32_t LaunchKindOfStartStatus(std::uint32_t status);
// The kind of the shell's Windows error code (codes above 32 are all kind 1).
std::int32_t LaunchKindOfShellError(std::uint32_t error);

// The text of a launch kind as the log gives it: the catalogue's text, for kind 4 and 5 followed
// by the command line, for kind 1 the system's text of the last launch error.
std::string LaunchResultText(std::int32_t kind, const char* command_line);

// Logs the outcome: the kind's text, and, when an exit code was waited for and the program
// started, the command line and the exit code.
void ReportLaunchResult(std::int32_t kind, const char* command_line, bool exit_code_wanted,
                        std::uint32_t exit_code);

// Waits until the handle is signalled, with the application-starting cursor, handing the
// thread's window messages to ForwardMessage meanwhile.
void WaitPumpingMessages(plat::HANDLE handle);

// Hands a window message to the current context's interaction manager when it has one, else
// translates and dispatches it.
void ForwardMessage(const plat::MSG* message);

// The extension of the command line's first word (from its last '.', a closing '"' dropped) into
// *extension; true when it is ".exe", ".com" or ".bat" (letter case ignored) or the word has no
// '.' at all (the extension is then empty).
bool IsExecutableExtension(const char* command_line, std::string* extension);

// The command line with its program as registered under HKLM "...\App Paths\<program>.exe"
// (into *resolved), and the key's "Path" value into *path_addition (empty when none). A program
// word holding a '\' is not looked up. A registered program with blanks is quoted, so that it
// stays one word.
void ResolveAppPath(std::string* resolved, const char* command_line, std::string* path_addition);

// Appends ";" and the directory to the PATH entry ("PATH=...", name in any case) of an
// environment of "NAME=value" texts; nothing when there is none.
void AppendToPathEntry(StringArrayC* environment, const char* directory);

// Splits the command line for the shell: the first word, without its quotes, in its short form
// split into *directory (with its trailing '\') and *file; when there is no short form, the
// directory is empty and the file the first word as written. *arguments: the rest after the
// first word, its leading blank included.
void SplitProgramShortPath(const char* command_line, std::string* directory, std::string* file,
                           std::string* arguments);
