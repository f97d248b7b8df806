// Processes, with the semantics of the Windows calls the system relies on: starting programs (also
// as another user), their handles, waits and exit codes, anonymous pipes, logons and profiles, and
// the command line and exit code of the calling process.
//
// A started program is a Linux process (posix_spawn; fork, setgroups, setgid, setuid and exec
// when it runs as another user). Its process handle is waitable (WaitForSingleObject and the
// other waits of sync.h) through a pidfd: signalled once the process has ended. Only processes
// the layer started are reaped by it (when a wait, GetExitCodeProcess or the closing of the last
// handle finds them ended); a child the caller's process made some other way is never waited
// for here.
//
// The command line. A Windows program receives one text; a Linux program an argument vector. The
// layer splits the text by the rules of the Windows C run time (SplitCommandLine) into the
// child's argv, and also passes the exact text in the child's environment (kCommandLineVariable),
// where GetCommandLineW of a program of the system finds it; a program that finds no text there
// whose split is its own argv (a program not started by the layer, or one whose variable was
// inherited) joins its argv by the same rules (JoinCommandLine).
//
// Exit codes are 32-bit on Windows (1641, 3010, 0x80004005 matter) but 8-bit on Linux. The layer
// passes every child a pipe's write end named in its environment (kExitCodeVariable, with the
// starter's process id); ExitProcess writes the 32-bit code there before the process ends with
// its low 8 bits. GetExitCodeProcess prefers that code when the 8-bit status agrees with it, and
// takes the status otherwise (a program that is not the system's). A process ended by a signal
// has the code TerminateProcess gave it, or 128 + the signal's number when nothing here ended it.
//
// Handles reach a child only as on Windows: the standard handles (STARTF_USESTDHANDLES; without
// it the caller's own standard input, output and error), and, when bInheritHandles is TRUE, the
// inheritable ones (security attributes with bInheritHandle, SetHandleInformation), which keep
// their numbers. Every other descriptor of the layer is close-on-exec; with bInheritHandles FALSE
// the child gets no descriptor but the standard three and the exit code pipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/text.h"

namespace plat {

// ---- Constants ----------------------------------------------------------------------------------

// GetExitCodeProcess's answer while the process runs.
inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_LOGON_FAILURE = 1326;

// Access rights of a process handle (SYNCHRONIZE is fs.h's).
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// Creation flags. The priority classes and the console and window flags are accepted and change
// nothing here; CREATE_SUSPENDED is refused (ERROR_NOT_SUPPORTED): nothing could resume the
// process.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_SEPARATE_WOW_VDM = 0x00000800;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// STARTUPINFO flags. Only STARTF_USESTDHANDLES changes anything here (there is no desktop).
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_FORCEONFEEDBACK = 0x00000040;
inline constexpr DWORD STARTF_FORCEOFFFEEDBACK = 0x00000080;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

// SetHandleInformation.
inline constexpr DWORD HANDLE_FLAG_INHERIT = 0x00000001;

// LogonUserW.
inline constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
inline constexpr DWORD LOGON32_LOGON_NETWORK = 3;
inline constexpr DWORD LOGON32_LOGON_BATCH = 4;
inline constexpr DWORD LOGON32_LOGON_SERVICE = 5;
inline constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;
// CreateProcessWithLogonW.
inline constexpr DWORD LOGON_WITH_PROFILE = 0x00000001;
inline constexpr DWORD LOGON_NETCREDENTIALS_ONLY = 0x00000002;

// The environment variables through which the layer hands a child its command line and its exit
// code pipe ("<descriptor>:<starter's process id>").
inline constexpr std::string_view kCommandLineVariable = "VELDRANE_COMMAND_LINE";
inline constexpr std::string_view kExitCodeVariable = "VELDRANE_EXIT_CODE_PIPE";

// ---- Records ------------------------------------------------------------------------------------

// The start-up record (STARTUPINFOW, STARTUPINFOA: their texts are wide or in the system code
// page).
template <typename Char>
struct BasicStartupInfo {
  DWORD cb;
  Char* lpReserved;
  Char* lpDesktop;
  Char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  std::uint8_t* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using STARTUPINFOW = BasicStartupInfo<WCHAR>;
using STARTUPINFOA = BasicStartupInfo<char>;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

struct PROFILEINFOW {
  DWORD dwSize;  // sizeof(PROFILEINFOW)
  DWORD dwFlags;
  WCHAR* lpUserName;
  WCHAR* lpProfilePath;
  WCHAR* lpDefaultPath;
  WCHAR* lpServerName;
  WCHAR* lpPolicyPath;
  HANDLE hProfile;
};

// ---- Starting programs --------------------------------------------------------------------------

// CreateProcessW: starts the program of the command line (or application_name, a path, when not
// null) with the command line split into its argv (see the top), and fills *information with a
// process handle and a thread handle (both closed with CloseHandle; the thread handle is waitable
// as the process) and the process id (which is also the thread id).
//
// The program: a name with a path is that file (the Linux file of a Windows path; "x.exe" may be
// the program file "x", as for modules); a bare name ("sh", "setup.exe") is looked for in the
// calling program's folder, in the current directory when nobody but the caller and root can
// change it (no program planted in a shared folder runs), in C:\Windows\System32, C:\Windows,
// and in the folders of PATH (Linux folders separated by ':', Windows folders by ';'), each
// time as written and then with ".exe" taken off. ERROR_FILE_NOT_FOUND when there is none,
// ERROR_PATH_NOT_FOUND when a named folder is missing, ERROR_ACCESS_DENIED for a file that may
// not be run, ERROR_BAD_EXE_FORMAT for one the kernel cannot run, ERROR_INVALID_PARAMETER for
// an empty command line without an application name.
//
// environment: null for the caller's environment, else a block of "NAME=value" strings each
// ended by a NUL and the block by one more, in the system code page, or in UTF-16 with
// CREATE_UNICODE_ENVIRONMENT. current_directory: null for the caller's, else a Windows path
// (ERROR_DIRECTORY when it is not a folder). startup: required (ERROR_INVALID_PARAMETER); its
// standard handles count with STARTF_USESTDHANDLES: a file's or a pipe end's handle gives the
// child that descriptor, any other value (null, the console's) the caller's own standard
// descriptor of that slot. The process and thread security attributes are not used.
BOOL CreateProcessW(const WCHAR* application_name, WCHAR* command_line,
                    const SECURITY_ATTRIBUTES* process_attributes,
                    const SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, const WCHAR* current_directory,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* information);
// The same with texts in the system code page.
BOOL CreateProcessA(const char* application_name, char* command_line,
                    const SECURITY_ATTRIBUTES* process_attributes,
                    const SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, void* environment, const char* current_directory,
                    STARTUPINFOA* startup, PROCESS_INFORMATION* information);

// CreateProcessAsUserW: as CreateProcessW, the child running as the token's user with its
// primary group and supplementary groups only (fork, setgroups, setgid, setuid, exec): none of
// the caller's groups and no capabilities reach it, and its current directory is entered as the
// user. Only root may start a process as a token's user: any other caller gets
// ERROR_PRIVILEGE_NOT_HELD. ERROR_INVALID_HANDLE for a token that is not one.
BOOL CreateProcessAsUserW(HANDLE token, const WCHAR* application_name, WCHAR* command_line,
                          const SECURITY_ATTRIBUTES* process_attributes,
                          const SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                          DWORD creation_flags, void* environment, const WCHAR* current_directory,
                          STARTUPINFOW* startup, PROCESS_INFORMATION* information);

// LogonUserW: checks the user's password against the shadow password database (/etc/shadow, or
// the file of that format that machine.conf's shadow_file names) with crypt(3), and gives a token
// handle of the user (closed with CloseHandle). The domain may be null, empty, ".", the computer's
// name, or the machine's domain (flat or DNS name); a user name "name@domain" (a principal name)
// goes with a null domain. Only root reads the database: any other caller gets
// ERROR_PRIVILEGE_NOT_HELD. A wrong password, an unknown user or domain, a locked account or one
// without a password: ERROR_LOGON_FAILURE. A database file that another user could have written
// (not root's, or writable by its group or others): ERROR_ACCESS_DENIED. Logon types 2 to 5 with
// LOGON32_PROVIDER_DEFAULT; others ERROR_INVALID_PARAMETER. Neither the password nor the file's
// contents are kept or logged.
BOOL LogonUserW(const WCHAR* user_name, const WCHAR* domain, const WCHAR* password,
                DWORD logon_type, DWORD logon_provider, HANDLE* token);

// CreateProcessWithLogonW (advapi32, among the exports machine.conf can make absent): LogonUserW
// (interactive), LoadUserProfileW with LOGON_WITH_PROFILE, then CreateProcessAsUserW with the
// standard handles of startup and no other handle inherited. Their errors; a caller that is not
// root gets ERROR_PRIVILEGE_NOT_HELD before anything is read.
BOOL CreateProcessWithLogonW(const WCHAR* user_name, const WCHAR* domain, const WCHAR* password,
                             DWORD logon_flags, const WCHAR* application_name, WCHAR* command_line,
                             DWORD creation_flags, void* environment,
                             const WCHAR* current_directory, STARTUPINFOW* startup,
                             PROCESS_INFORMATION* information);

// LoadUserProfileW (userenv, among the exports machine.conf can make absent): makes the token
// user's profile folders on drive C ("C:\Users\<name>" with AppData\Local\Temp, AppData\Roaming,
// Desktop and Documents) where they are missing, the user's own (the folders below the profile
// are made as the user, so no link the user planted leads anywhere the user could not write
// itself). hProfile is left null: the user's hive is opened on demand by the registry area.
// ERROR_INVALID_PARAMETER for a null record or user name or a dwSize other than the record's
// size; ERROR_INVALID_HANDLE for a token that is not one; ERROR_PRIVILEGE_NOT_HELD when a caller
// that is not root asks for another user's profile.
BOOL LoadUserProfileW(HANDLE token, PROFILEINFOW* profile);

// ---- Process handles ----------------------------------------------------------------------------

// The pseudo handle that stands for the calling process wherever a process handle is taken; it
// has the value of INVALID_HANDLE_VALUE, as on Windows, and needs no closing.
HANDLE GetCurrentProcess();

// OpenProcess: a handle on a running process (closed with CloseHandle), waitable as the handles
// CreateProcessW gives; one the layer started gives the same process record, so its exit code is
// known. ERROR_INVALID_PARAMETER for process id 0 or one that does not exist; ERROR_ACCESS_DENIED
// when a caller that is not root asks for another user's process. The access asked for is what
// the handle may do later (MAXIMUM_ALLOWED, 0x02000000: everything); the inherit flag is not used.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);

// GetProcessId: the process id of a process handle (GetCurrentProcess too); 0 with
// ERROR_INVALID_HANDLE for anything else.
DWORD GetProcessId(HANDLE process);

// GetExitCodeProcess: STILL_ACTIVE while the process runs, then its exit code (see the top). A
// process the layer did not start has no exit code it could learn once it has ended:
// ERROR_ACCESS_DENIED, unless TerminateProcess of this process ended it. ERROR_INVALID_HANDLE
// for anything that is not a process handle (a thread handle too), ERROR_ACCESS_DENIED without
// query access, ERROR_INVALID_PARAMETER for a null output.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

// TerminateProcess: ends the process (SIGKILL) with the exit code given. ERROR_ACCESS_DENIED
// when the handle lacks PROCESS_TERMINATE, the process has ended already, or the kernel refuses
// the signal. The calling process's own handle ends the calling process, as ExitProcess.
BOOL TerminateProcess(HANDLE process, UINT exit_code);

// GetProcessTimes: the process's creation time (FILETIME, since 1601 UTC), its exit time (zero
// while it runs) and the CPU time it has spent in the kernel and in user mode (counts of 100
// nanoseconds). Of the calling process (GetCurrentProcess) or a process handle; another handle
// fails with ERROR_INVALID_HANDLE, a null output with ERROR_INVALID_PARAMETER.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time,
                     FILETIME* kernel_time, FILETIME* user_time);

// ---- Priority classes ---------------------------------------------------------------------------

inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;

// SetPriorityClass: the nice value of every thread of the process (threads made later inherit it
// from the thread that makes them): idle 19, below normal 10, normal 0, above normal -5, high -10,
// realtime -15 (no real-time scheduling). Of the calling process (GetCurrentProcess) or a process
// handle with PROCESS_SET_INFORMATION (else ERROR_ACCESS_DENIED). Raising the priority needs root
// (ERROR_PRIVILEGE_NOT_HELD otherwise, where Windows would grant high and quietly give high for
// realtime); ERROR_INVALID_PARAMETER for another class, ERROR_INVALID_HANDLE for a handle that is
// not a process's.
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
// GetPriorityClass: the class of the process's nice value (the class whose value is nearest, from
// idle down to realtime; for the calling process, without its main thread's own priority); 0
// with the last error set for a handle that is not a process's.
DWORD GetPriorityClass(HANDLE process);

// Thread priorities, relative to the process's class.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// SetThreadPriority: the calling thread's nice value becomes its class's value less twice the
// priority (lowest: +4; idle 19 and time critical -20 at the ends), within -20 to 19. Only the
// calling thread (GetCurrentThread) can be set: another handle fails with ERROR_INVALID_HANDLE;
// ERROR_INVALID_PARAMETER for another value; raising it above what it had needs root
// (ERROR_PRIVILEGE_NOT_HELD). The process's class (GetPriorityClass, and SetPriorityClass of the
// calling process, which keeps each thread's priority) is not changed by it.
BOOL SetThreadPriority(HANDLE thread, int priority);
// GetThreadPriority: the calling thread's priority as last set (THREAD_PRIORITY_NORMAL before).
int GetThreadPriority(HANDLE thread);

// ---- The calling process ------------------------------------------------------------------------

// GetCommandLineW/A: the calling process's command line (see the top), the same text for the
// life of the process.
const WCHAR* GetCommandLineW();
const char* GetCommandLineA();

// ExitProcess: hands the 32-bit exit code to the process that started this one through the
// layer (see the top), then ends the process as exit() does with the code's low 8 bits.
[[noreturn]] void ExitProcess(UINT exit_code);

// The C run time's rules for a command line. SplitCommandLine: the program name runs to the first
// blank or tab outside double quotes, which are dropped; in the arguments, 2n backslashes before
// a double quote give n backslashes and the quote opens or closes a quoted part, 2n + 1 give n and
// a literal quote, two quotes inside a quoted part give a literal quote, other backslashes stand
// as they are, and blanks and tabs outside quoted parts separate the arguments. An empty text
// gives one empty program name. JoinCommandLine: the inverse, quoting only what needs it, so that
// SplitCommandLine(JoinCommandLine(argv)) == argv for every argv whose program name holds no
// double quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);
std::u16string JoinCommandLine(const std::vector<std::u16string>& argv);
// One argument as JoinCommandLine writes it (not the program name): in double quotes when it is
// empty, holds a blank or a tab, or always_quote is set; backslashes before a double quote, and
// before the closing quote, doubled and every double quote escaped, so that SplitCommandLine
// gives the argument back whole.
std::u16string QuoteCommandLineArgument(std::u16string_view word, bool always_quote);

// ---- Anonymous pipes ----------------------------------------------------------------------------

// CreatePipe: a pipe (pipe2) as a read end and a write end, both closed with CloseHandle; both
// inheritable when the security attributes say so. ReadFile, WriteFile, FlushFileBuffers,
// PeekNamedPipe and the waits take the ends as they take named pipe ends (pipe.h): a read
// returns what has arrived (ERROR_BROKEN_PIPE once every write end is closed and everything has
// been read), a write whose reader is gone fails with ERROR_NO_DATA, reading the write end or
// writing the read end fails with ERROR_ACCESS_DENIED. The size is not used: the kernel's pipe
// holds 64 KiB. ERROR_INVALID_PARAMETER for a null output.
BOOL CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe, const SECURITY_ATTRIBUTES* attributes,
                DWORD size);

// SetHandleInformation: with HANDLE_FLAG_INHERIT in the mask, makes a file's or a pipe end's
// handle inheritable or not, as flags says. ERROR_INVALID_HANDLE for a handle that is not open,
// ERROR_NOT_SUPPORTED for one without a descriptor to pass on, ERROR_INVALID_PARAMETER for other
// flags.
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);

}  // namespace plat
