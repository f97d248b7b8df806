/*
 * Starts a command line as a program and logs how the start went, returning a launch kind
 * (started, or a kind of failure). RunProgram turns the caller's variables into an environment and
 * then picks one of three paths. The requester can start the program through a service record.
 * Otherwise the program is started directly, with a retry through the App Paths registry entry
 * when the file or path was not found. The shell is used when asked for, or when a direct start of
 * a program without an executable extension fails. Each start attempt stores its error in
 * g_last_launch_error, which RunProgram clears first and which LastErrorText and
 * GetLastLaunchError read afterwards.
 */
#include "common/kit/run_program.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/kit/fatal_error.h"
#include "common/kit/kit_text.h"
#include "common/kit/registry_helpers.h"
#include "common/kit/variables.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"
#include "common/process/message_pump.h"
#include "common/process/process.h"
#include "common/runtime/error_report.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/shell.h"
#include "platform/window_station.h"

namespace {

constexpr char kExecuteText[] = "\1\1i\1Execute \u201c%1$s\u201d";
constexpr char kReturnedText[] = "\1\1i\1Execute returned \u201c%1$s\u201d. ";
constexpr char kExitCodeText[] = "\1\1i\1Command \u201c%1$s\u201d returned exit code %2$lu";
constexpr char kUnspecifiedFailureText[] = "\1\1e\1Unspecified Failure";

// The message and default text of each kind; kind 1 takes the system's text instead.
struct KindTextT {
  std::uint32_t id;
  const char* text;
  bool command_line_follows;
};
// Indexed directly by the launch kind value (LaunchResultText uses kind as the index), so the
// order of the rows must follow the kLaunch* values.
constexpr KindTextT kKindTexts[] = {
    {0xE06900D7, "\1\1e\1Started Successfully", false},
    {0, nullptr, false},
    {0xE06900CD, "\1\1e\1Out Of Resorces", false},
    {0xE06900D1, "\1\1e\1Bad Format", false},
    {0xE06900D4, "\1\1e\1File Not Found:", true},
    {0xE06900E7, "\1\1e\1Path Not Found:", true},
    {0xE06900E1, "\1\1e\1DDE Failure", false},
    {0xE06900EB, "\1\1e\1Access denied", false},
};
// Eight rows, so 8 is the upper bound for the requester's answers and for the kinds
// LaunchResultText can look up.
constexpr std::int32_t kKindCount = static_cast<std::int32_t>(std::size(kKindTexts));

// ResolveAppPath appends the program's name, so "notepad" looks up "...App Paths\notepad.exe"
// under HKLM.
constexpr char kAppPathsKey[] = "software\\microsoft\\windows\\CurrentVersion\\App Paths\\";

// The shell's start: SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI, shown.
constexpr plat::ULONG kShellMask = 0x440;
// Passed as nShow when RunThroughShell starts the program.
constexpr int kShowWindow = 5;
constexpr std::uint32_t kProcessWaitIntervalMs = 1000;
// The timeout of each wait in WaitPumpingMessages, so messages are pumped at least every 100 ms
// while a shell-started program runs.
constexpr plat::DWORD kPumpIntervalMs = 100;

// Cleared by each RunProgram call and overwritten by each start attempt; zero makes LastErrorText
// fall back to the unspecified-failure text.
std::uint32_t g_last_launch_error = 0;

// The Windows error code a status stands for: the low 16 bits of 0x8007xxxx, else the status.
std::uint32_t WindowsCodeOf(std::uint32_t status) {
  // For example 0x80070002 gives 2, while a plain 5 stays 5.
  return (status & 0xFFFF0000u) == 0x80070000u ? status & 0xFFFFu : status;
}

}  // namespace

// Maps a direct-start status to a launch kind through its Windows code, so 0x80070003 and 3 both
// give kLaunchPathNotFound; any code not listed gives kLaunchFailed.
std::int32_t LaunchKindOfStartStatus(std::uint32_t status) {
  switch (WindowsCodeOf(status)) {
    case 2:
      return kLaunchFileNotFound;
    case 3:
      return kLaunchPathNotFound;
    case 4:
    case 8:
    case 14:
    case 89:
    case 155:
    case 164:
      return kLaunchOutOfResources;
    case 5:
      return kLaunchAccessDenied;
    case 11:
    case 129:
    case 182:
    case 188:
    case 189:
    case 190:
    case 191:
    case 192:
    case 193:
    case 216:
    case 1150:
    case 1151:
    case 1153:
      return kLaunchBadFormat;
    default:
      return kLaunchFailed;
  }
}

// Maps a shell start error to a launch kind; any value above 32 is kLaunchFailed, and 0 counts as
// out of resources.
std::int32_t LaunchKindOfShellError(std::uint32_t error) {
  if (error > 32) return kLaunchFailed;
  switch (error) {
    case 0:
    case 4:
    case 8:
      return kLaunchOutOfResources;
    case 2:
    case 31:
    case 32:
      return kLaunchFileNotFound;
    case 3:
      return kLaunchPathNotFound;
    case 5:
      return kLaunchAccessDenied;
    case 11:
    case 27:
      return kLaunchBadFormat;
    case 28:
    case 29:
    case 30:
      return kLaunchDdeFailure;
    default:
      return kLaunchFailed;
  }
}

namespace {

// Whether the first count characters of the text and the prefix agree, ASCII letter case ignored
// (a text shorter than count must then end where the prefix does).
bool StartsWithIgnoringCase(const std::string& text, const char* prefix, std::size_t count) {
  // For example, "Path=C:\x" against "path=" with count 5 is true, while ".ex" against ".exe" with
  // count 4 is false, because the missing fourth character reads as '\0'.
  for (std::size_t i = 0; i < count; ++i) {
    const char a = i < text.size() ? text[i] : '\0';
    const char b = prefix[i];
    if (std::tolower(static_cast<unsigned char>(a)) !=
        std::tolower(static_cast<unsigned char>(b))) {
      return false;
    }
    // Both strings end here, and the characters already matched, so nothing past the prefix's end
    // is read.
    if (b == '\0') return true;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// Where the first word of the command line (FirstCommandWord) ends: the rest begins there.
std::size_t FirstWordEnd(const char* command_line, std::string* word) {
  std::unique_ptr<char[]> first = FirstCommandWord(command_line);
  *word = first ? first.get() : "";
  std::size_t start = 0;
  while (command_line[start] != '\0' && IsBlank(command_line[start])) ++start;
  // Adds the word's length to the leading blanks, so "  app.exe -x" gives 2 + 7 = 9 and the rest
  // is " -x". This holds only when FirstCommandWord returns the word exactly as written, quotes
  // included.
  return start + word->size();
}

StringArrayC ToStringArray(const std::vector<std::string>& texts) {
  StringArrayC array;
  for (const std::string& text : texts) array.Add(FromSystem8(text));
  return array;
}

// The agent's own environment, for a program whose environment must change while no variables
// were given.
std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> entries;
  // The block is a run of NUL-ended strings closed by an empty one; entries that start with '='
  // are skipped, the same filter RunProgram applies to the variables.
  char* block = plat::GetEnvironmentStringsA();
  if (block == nullptr) return entries;
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (entry[0] != '=') entries.emplace_back(entry);
  }
  // The entries were already copied into strings, so the block can be freed before they are
  // returned.
  plat::FreeEnvironmentStringsA(block);
  return entries;
}

// The environment block for the requester: whole entries only, each ended by a NUL, the block
// by one more, within kRequesterEnvironmentMax bytes; two NULs when there is nothing. An entry
// that no longer fits is left out with those after it.
std::string RequesterEnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    // The 2 leaves room for this entry's NUL and the final one. If the limit were 10, "A=1" fits
    // (0+3+2=5) and brings the size to 4, then "BB=22" needs 4+5+2=11 and stops the loop.
    if (block.size() + entry.size() + 2 > kRequesterEnvironmentMax) break;
    block += entry;
    block += '\0';
  }
  block += '\0';
  // An empty block would be a single NUL; a second one makes it "\0\0".
  if (block.size() == 1) block += '\0';
  return block;
}

// The current directory, or empty when it does not fit a field of that size.
std::string CurrentDirectoryFor(std::size_t field_size) {
  char buffer[1024];
  const plat::DWORD length = plat::GetCurrentDirectoryA(sizeof buffer, buffer);
  // GetCurrentDirectoryA returns the needed size when the buffer is too small, so length >= 1024
  // also means failure. A 300-character directory leaves the 260-character field empty but can
  // still fill the long field.
  if (length == 0 || length >= field_size || length >= sizeof buffer) return {};
  return std::string(buffer, length);
}

// The requester starts the program. False when the pipe broke (nothing is reported then).
bool RunAtRequester(const char* command_line, const std::vector<std::string>& environment,
                    std::uint32_t* exit_code, bool hide_window, bool use_shell,
                    std::int32_t* kind) {
  namespace field = service_record::run_program;
  if (std::strlen(command_line) > kRequesterCommandLineMax) {
    // Cut short, it would start another command.
    g_last_launch_error = plat::ERROR_FILENAME_EXCED_RANGE;
    *kind = kLaunchFailed;
    // True, not false, so RunProgram still reports the failure; the command line is never sent.
    return true;
  }
  ServiceRecordC record;
  record.Start(ServiceRecordCode::RunProgramRequest);
  record.SetTextAt(field::kCommandLine, command_line);
  record.SetTextAt(field::kDirectory, CurrentDirectoryFor(260));
  record.SetTextAt(field::kDirectoryLong, CurrentDirectoryFor(field::kDirectoryLong.size));
  const std::string block = RequesterEnvironmentBlock(environment);
  record.SetBytesAt(field::kEnvironment, block);
  record.SetInt32At(field::kEnvironmentSize, static_cast<std::int32_t>(block.size()));
  record.SetByteAt(field::kHideWindow, hide_window ? 1 : 0);
  record.SetByteAt(field::kWantExitCode, exit_code != nullptr ? 1 : 0);
  record.SetByteAt(field::kUseShell, use_shell ? 1 : 0);
  record.SetInt32At(field::kCurrentDrive, plat::crt::_getdrive());
  svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy();
  // The reply is read into the same record and must carry the request's code. Otherwise the
  // exchange counts as broken, and RunProgram returns kLaunchFailed without logging a result.
  if (!proxy->Write(record) || !proxy->Read(&record) ||
      !record.Is(ServiceRecordCode::RunProgramRequest)) {
    return false;
  }
  // kResult holds the exit code when the program started, and the failure kind when it did not.
  if (record.ByteAt(field::kStarted) != 0) {
    if (exit_code != nullptr) *exit_code = record.UInt32At(field::kResult);
    *kind = kLaunchStarted;
  } else {
    // The requester's word, kept to the kinds there are.
    const std::int32_t answered = record.Int32At(field::kResult);
    *kind = answered > kLaunchStarted && answered < kKindCount ? answered : kLaunchFailed;
  }
  return true;
}

// Starts the program directly. False when the start failed for a program without an executable
// extension: the shell is to try it.
bool RunDirectly(const char* command_line, std::vector<std::string> environment,
                 std::uint32_t* exit_code, bool hide_window, plat::HANDLE std_input,
                 plat::HANDLE std_output, plat::HANDLE std_error, bool pump_messages,
                 std::int32_t* kind) {
  ProcessC process;
  process.SetHideWindow(hide_window);
  // Start feedback is set only when no exit code is wanted.
  process.SetStartFeedback(exit_code == nullptr);
  std::uint32_t status = 0;
  // Each handle is set only while the previous one succeeded, and a nonzero status skips Start; a
  // handle failure then takes the same failure path as a failed start.
  if (std_input != nullptr) status = process.std_in.SetHandle(std_input);
  if (status == 0 && std_output != nullptr) status = process.std_out.SetHandle(std_output);
  if (status == 0 && std_error != nullptr) status = process.std_err.SetHandle(std_error);
  if (pump_messages) process.SetMessageFilter(&ForwardMessage);
  process.SetArguments(StringArrayC::FromCommandLine(FromSystem8(command_line)));
  if (!environment.empty()) process.SetEnvironment(ToStringArray(environment));
  if (status == 0) status = process.Start(false);
  g_last_launch_error = status;
  if (status != 0) {
    std::string extension;
    // Returning false hands the command to RunThroughShell, and the direct attempt's error stays
    // in g_last_launch_error until the shell overwrites it.
    if (!IsExecutableExtension(command_line, &extension)) return false;
    const std::uint32_t code = WindowsCodeOf(status);
    // Only file-not-found and path-not-found try the App Paths entry. For example, "notepad a.txt"
    // is retried as the registered program followed by " a.txt".
    if (code == 2 || code == 3) {
      std::string resolved, path_addition;
      ResolveAppPath(&resolved, command_line, &path_addition);
      if (!path_addition.empty()) {
        // Without variables the program inherits the agent's environment: the addition goes
        // into that, not into an environment of nothing but itself.
        if (environment.empty()) environment = OwnEnvironment();
        StringArrayC changed = ToStringArray(environment);
        AppendToPathEntry(&changed, path_addition.c_str());
        process.SetEnvironment(std::move(changed));
      }
      // The retry runs even without a registered Path value, using the resolved command line,
      // which is unchanged when nothing was registered.
      process.SetArguments(StringArrayC::FromCommandLine(FromSystem8(resolved)));
      status = process.Start(false);
      g_last_launch_error = status;
    }
  }
  if (status != 0) {
    *kind = LaunchKindOfStartStatus(status);
    return true;
  }
  if (exit_code != nullptr) {
    process.Wait(nullptr, nullptr, kProcessWaitIntervalMs);
    std::uint32_t code = 0;
    // A failed exit code read reports 0, the same as a program that exited with 0.
    if (process.GetExitCode(&code) != 0) code = 0;
    *exit_code = code;
  }
  *kind = kLaunchStarted;
  return true;
}

// Starts the program by its short path through ShellExecuteExA. When an exit code is wanted, it
// waits for the process while pumping messages.
std::int32_t RunThroughShell(const char* command_line, std::uint32_t* exit_code) {
  std::string directory, file, arguments;
  SplitProgramShortPath(command_line, &directory, &file, &arguments);
  const std::string path = directory + file;
  plat::SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kShellMask;
  info.lpFile = path.c_str();
  info.lpParameters = arguments.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = kShowWindow;
  std::int32_t kind;
  if (plat::ShellExecuteExA(&info)) {
    if (exit_code != nullptr) {
      plat::DWORD code = 0;
      if (info.hProcess != nullptr) {
        WaitPumpingMessages(info.hProcess);
        if (!plat::GetExitCodeProcess(info.hProcess, &code)) code = 0;
      }
      *exit_code = code;
    }
    kind = kLaunchStarted;
  } else {
    // Stored for LastErrorText and mapped through the shell's error table.
    g_last_launch_error = plat::GetLastError();
    kind = LaunchKindOfShellError(g_last_launch_error);
  }
  // The process handle is closed on every path once any wait is over.
  if (info.hProcess != nullptr) plat::CloseHandle(info.hProcess);
  return kind;
}

// The system's text of the last launch error, line ends dropped; "Unspecified Failure" when
// the system has none (or there was no error to tell of).
std::string LastErrorText() {
  std::string text;
  // The system's text is used only for a nonzero error it has text for.
  if (g_last_launch_error != 0 && FindSystemErrorText(g_last_launch_error, &text)) return text;
  StringC unspecified;
  GetCatalogMessage(&unspecified, kLaunchUnspecifiedFailure, kUnspecifiedFailureText);
  return Sys8StringBufC(unspecified).Text();
}

}  // namespace

std::uint32_t GetLastLaunchError() { return g_last_launch_error; }

std::string LaunchResultText(std::int32_t kind, const char* command_line) {
  // Kind 1, negative kinds and kinds past the table all use the system's text of the last error.
  if (kind < 0 || kind >= kKindCount || kKindTexts[kind].text == nullptr) return LastErrorText();
  StringC text;
  GetCatalogMessage(&text, kKindTexts[kind].id, kKindTexts[kind].text);
  std::string result = Sys8StringBufC(text).Text();
  // Appended with no separator, so kind 4 with "foo.exe" gives the catalog text followed directly
  // by "foo.exe".
  if (kKindTexts[kind].command_line_follows && command_line != nullptr) result += command_line;
  return result;
}

void ReportLaunchResult(std::int32_t kind, const char* command_line, bool exit_code_wanted,
                        std::uint32_t exit_code) {
  const std::string text = LaunchResultText(kind, command_line);
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryGeneral, 0, kLaunchReturnedMessage, kReturnedText, text.c_str());
  // The exit code is logged only for a started program, so a value never written by a failed start
  // is never shown.
  if (exit_code_wanted && kind == kLaunchStarted) {
    log->LogMessage(kLogCategoryGeneral, 0, kLaunchExitCodeMessage, kExitCodeText, command_line,
                    static_cast<unsigned long>(exit_code));
  }
}

std::int32_t RunProgram(const char* command_line, const krk_VariableListC* variables,
                        std::uint32_t* exit_code, bool hide_window, bool at_requester,
                        bool use_shell, plat::HANDLE std_input, plat::HANDLE std_output,
                        plat::HANDLE std_error, bool pump_messages) {
  if (command_line == nullptr) command_line = "";
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kLaunchExecuteMessage, kExecuteText,
                              command_line);
  // Cleared so that a failure with no recorded error does not show an earlier launch's text.
  g_last_launch_error = 0;
  std::int32_t kind = kLaunchFailed;
  std::vector<std::string> environment;
  if (variables != nullptr) {
    for (std::string& entry : variables->BuildEnvironmentBlock()) {
      if (!entry.empty() && entry[0] != '=') environment.push_back(std::move(entry));
    }
  }
  // The requester path is taken only when one is present; otherwise the local paths run even when
  // the caller asked for the requester.
  if (at_requester && HasRequester()) {
    if (!RunAtRequester(command_line, environment, exit_code, hide_window, use_shell, &kind)) {
      // A broken pipe skips ReportLaunchResult entirely.
      return kLaunchFailed;
    }
  } else {
    // With use_shell set, the direct start is never tried.
    bool through_shell = use_shell;
    if (!through_shell) {
      through_shell = !RunDirectly(command_line, environment, exit_code, hide_window, std_input,
                                   std_output, std_error, pump_messages, &kind);
    }
    if (through_shell) kind = RunThroughShell(command_line, exit_code);
  }
  ReportLaunchResult(kind, command_line, exit_code != nullptr,
                     exit_code != nullptr ? *exit_code : 0);
  return kind;
}

// Runs at the requester when there is one, otherwise through the shell, with no variables and no
// exit code.
std::int32_t RunCommandLine(const QVTStringC& command_line) {
  return RunProgram(command_line.CStr(), nullptr, nullptr, false, true, true, nullptr, nullptr,
                    nullptr, false);
}

// Passes each pumped message to the interaction manager when the context has one, otherwise
// translates and dispatches it in the usual way.
void ForwardMessage(const plat::MSG* message) {
  KRContextC* context = GetCurrentContext();
  if (context->HasInteractionManager()) {
    context->GetInteractionManager()->DispatchWindowMessage(message);
    return;
  }
  plat::TranslateMessage(message);
  plat::DispatchMessageA(message);
}

void WaitPumpingMessages(plat::HANDLE handle) {
  // The app-starting cursor is shown during the wait, and the previous cursor is restored at the
  // end.
  plat::HCURSOR starting = plat::LoadCursorA(nullptr, plat::IDC_APPSTARTING);
  plat::HCURSOR previous = plat::SetCursor(starting);
  for (;;) {
    const plat::DWORD answer =
        plat::MsgWaitForMultipleObjects(1, &handle, 0, kPumpIntervalMs, plat::QS_ALLINPUT);
    // The loop goes on only while input is waiting (WAIT_OBJECT_0 + 1) or the wait timed out; the
    // handle being signalled, or any failure, ends it.
    if (answer != plat::WAIT_OBJECT_0 + 1 && answer != plat::WAIT_TIMEOUT) break;
    PumpMessages(&ForwardMessage, false);
    // Set again after each pump, because dispatched messages may change the cursor.
    plat::SetCursor(starting);
  }
  plat::SetCursor(previous);
}

// A first word with no dot counts as executable. Otherwise the text from its last dot is compared
// on four characters only. So "setup.EXE" and "\"my app.bat\"" (closing quote dropped) pass, and
// "readme.txt" does not.
bool IsExecutableExtension(const char* command_line, std::string* extension) {
  extension->clear();
  std::unique_ptr<char[]> first = FirstCommandWord(command_line);
  const std::string_view word = first ? first.get() : "";
  const std::size_t dot = word.rfind('.');
  if (dot == std::string_view::npos) return true;
  *extension = word.substr(dot);
  if (!extension->empty() && extension->back() == '"') extension->pop_back();
  for (const char* executable : {".exe", ".com", ".bat"}) {
    if (StartsWithIgnoringCase(*extension, executable, 4)) return true;
  }
  return false;
}

void ResolveAppPath(std::string* resolved, const char* command_line, std::string* path_addition) {
  path_addition->clear();
  if (command_line == nullptr) command_line = "";
  std::string word;
  const std::size_t rest = FirstWordEnd(command_line, &word);
  // A word with a backslash is used as it stands, with no registry lookup.
  if (word.find('\\') != std::string::npos) {
    *resolved = command_line;
    return;
  }
  std::string key_name = word;
  // ".exe" is added only when the word has no dot at all. "notepad" becomes "notepad.exe", and
  // "\"notepad\"" becomes "\"notepad.exe\"", inserted before the closing quote.
  if (word.find(".exe") == std::string::npos && word.find('.') == std::string::npos) {
    if (!word.empty() && word.back() == '"') {
      key_name.insert(key_name.size() - 1, ".exe");
    } else {
      key_name += ".exe";
    }
  }
  const std::string key = kAppPathsKey + key_name;
  std::string program;
  // The key's default value replaces the program, and its "Path" value becomes the directory for
  // AppendToPathEntry.
  if (RegistryKeyExists("HKLM", key.c_str())) {
    if (const char* registered = ReadRegistryValueText("HKLM", key.c_str(), "", "SZ", nullptr)) {
      program = registered;
    }
    const char* type = nullptr;
    if (GetRegistryValueType("HKLM", key.c_str(), "Path", &type)) {
      if (const char* path = ReadRegistryValueText("HKLM", key.c_str(), "Path", type, nullptr)) {
        *path_addition = path;
      }
    }
  }
  if (program.empty()) {
    program = word;
  } else {
    const StringC quoted = QuoteIfNeeded(FromSystem8(program), FromSystem8(" \t"), '"');
    program = Sys8StringBufC(quoted).Text();
  }
  *resolved = program + (command_line + rest);
}

// Appends ";directory" to the first entry that begins with "path=" in any letter case; with no
// such entry the environment is left as it was.
void AppendToPathEntry(StringArrayC* environment, const char* directory) {
  for (std::uint32_t i = 0; i < environment->Count(); ++i) {
    const std::string entry = Sys8StringBufC(*environment->At(i)).Text();
    if (StartsWithIgnoringCase(entry, "path=", 5)) {
      environment->SetOrAppend(i, FromSystem8(entry + ";" + directory));
      return;
    }
  }
}

void SplitProgramShortPath(const char* command_line, std::string* directory, std::string* file,
                           std::string* arguments) {
  if (command_line == nullptr) command_line = "";
  std::string word;
  const std::size_t rest = FirstWordEnd(command_line, &word);
  *arguments = command_line + rest;
  // Quotes are removed before the short path lookup, which needs a bare path.
  std::string unquoted;
  for (char c : word) {
    if (c != '"') unquoted += c;
  }
  char buffer[plat::MAX_PATH];
  const plat::DWORD length = plat::GetShortPathNameA(unquoted.c_str(), buffer, sizeof buffer);
  // When the lookup fails, the word keeps its quotes as the file and the directory stays empty.
  if (length == 0 || length >= sizeof buffer) {
    directory->clear();
    *file = word;
    return;
  }
  const std::string short_path(buffer, length);
  // The directory keeps its trailing backslash, so RunThroughShell can rebuild the full path as
  // directory + file.
  const std::size_t slash = short_path.rfind('\\');
  if (slash == std::string::npos) {
    directory->clear();
    *file = short_path;
  } else {
    *directory = short_path.substr(0, slash + 1);
    *file = short_path.substr(slash + 1);
  }
}
