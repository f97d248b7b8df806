// ShellExecuteExA: a file's class and command by the associations under HKEY_CLASSES_ROOT, and
// the start of that command through CreateProcessW.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/module_internal.h"
#include "platform/linux/shell_internal.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace plat {

namespace shell {

// Scans the command once from left to right. Each placeholder consumes two characters, and every
// occurrence is replaced. For example, "app.exe %1 %*" with file C:\a.txt and parameters -x gives
// "app.exe C:\a.txt -x".
std::u16string FillClassCommand(std::u16string_view command, std::u16string_view file,
                                std::u16string_view parameters) {
  std::u16string line;
  bool file_placed = false;
  bool parameters_placed = false;
  for (std::size_t pos = 0; pos < command.size(); ++pos) {
    const char16_t c = command[pos];
    const char16_t next = pos + 1 < command.size() ? command[pos + 1] : u'\0';
    // A % at the end, or a % before any other character, is copied as written. The file is
    // inserted exactly as given, with no quotes added.
    if (c == u'%' && (next == u'1' || next == u'L' || next == u'l')) {
      line += file;
      file_placed = true;
      ++pos;
    } else if (c == u'%' && next == u'*') {
      line += parameters;
      parameters_placed = true;
      ++pos;
    } else {
      line += c;
    }
  }
  // For example, command "viewer" and file C:\a b.txt give: viewer "C:\a b.txt".
  if (!file_placed) {
    line += u" \"";
    line += file;
    line += u"\"";
  }
  if (!parameters_placed && !parameters.empty()) {
    line += u' ';
    line += parameters;
  }
  return line;
}

}  // namespace shell

namespace {

// A command to run, or why there is none (a Win32 error and the shell's code for it).
struct Launch {
  // Empty when error is set. Otherwise it is a whole command line for CreateProcessW, with the
  // program first.
  std::u16string command_line;
  DWORD error = ERROR_SUCCESS;
  // Stored into hInstApp by Fail. It is 0 when the error has no shell code of its own.
  DWORD shell_error = 0;
};

// Takes the shell code explicitly, so ClassCommand can report SE_ERR_ASSOCINCOMPLETE, which
// ShellErrorOf never produces.
Launch Failure(DWORD error, DWORD shell_error) { return {u"", error, shell_error}; }

// The shell's code for a Win32 error of a start.
DWORD ShellErrorOf(DWORD error) {
  switch (error) {
    case ERROR_BAD_EXE_FORMAT:
      return SE_ERR_BAD_FORMAT;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    case ERROR_DIRECTORY:
      return SE_ERR_PNF;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return SE_ERR_FNF;
    default:
      // Other errors up to 32 pass through as their own value, so ERROR_FILE_NOT_FOUND (2) comes
      // back as 2. Anything larger maps to 0.
      return error <= 32 ? error : 0;
  }
}

Launch FailureOf(DWORD error) { return Failure(error, ShellErrorOf(error)); }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Compares through UTF-8 with the file system's case rule, so verb and extension matches follow
  // name rules.
  return fs::NamesEqualNoCase(fs::ToUtf8(a), fs::ToUtf8(b));
}

// A text value of a key below HKCR (REG_EXPAND_SZ expanded); nothing when the key or the value
// is missing or holds no text.
std::optional<std::u16string> ClassesValue(const std::u16string& key, const WCHAR* value) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  // The first query only learns the size. One extra WCHAR of zeros is allocated, so text stored
  // without a terminating NUL still ends in one. If this query fails, the second is skipped and
  // the failure is handled below.
  LONG result = RegQueryValueExW(opened, value, nullptr, &type, nullptr, &size);
  std::vector<std::uint8_t> data(size + sizeof(WCHAR));
  if (result == ERROR_SUCCESS) {
    result = RegQueryValueExW(opened, value, nullptr, &type, data.data(), &size);
  }
  RegCloseKey(opened);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // size counts bytes. Trailing NULs are trimmed, so stored "abc\0" gives "abc".
  std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(WCHAR));
  while (!text.empty() && text.back() == 0) text.pop_back();
  if (type != REG_EXPAND_SZ) return text;
  // %NAME% becomes the variable's value; a name that is not set stays as written.
  std::u16string expanded;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text[pos] == u'%' ? text.find(u'%', pos + 1) : std::u16string::npos;
    // end > pos + 1 skips "%%", which is then copied one character at a time. For example,
    // "%WINDIR%\x" with WINDIR set to C:\Windows gives "C:\Windows\x".
    if (end != std::u16string::npos && end > pos + 1) {
      const std::u16string name = text.substr(pos + 1, end - pos - 1);
      // 32767 characters is the largest environment value, so one buffer of that size takes any
      // variable.
      std::vector<WCHAR> buffer(32767);
      // The last error is cleared first, so an empty variable (length 0, no error) can be told
      // apart from an unset one.
      SetLastError(ERROR_SUCCESS);
      const DWORD length =
          GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      // 0 is also the length of a variable set to nothing.
      if (length < buffer.size() && (length > 0 || GetLastError() == ERROR_SUCCESS)) {
        expanded.append(buffer.data(), length);
        pos = end + 1;
        continue;
      }
    }
    // Any character that does not start an expansion is copied, and the scan moves on by one.
    expanded += text[pos++];
  }
  return expanded;
}

// Only checks that the key opens for querying values; the key is closed at once.
bool ClassesKeyExists(const std::u16string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// The class's command for the verb with the file and the parameters put in.
Launch ClassCommand(const std::u16string& class_key, const std::optional<std::u16string>& verb,
                    const std::u16string& file, const std::u16string& parameters) {
  // The verb is taken from the caller, then from the class's default under shell, then "open". For
  // example, txtfile with no verb and a shell default of "edit" uses txtfile\shell\edit\command.
  std::u16string chosen = verb.value_or(u"");
  if (chosen.empty()) chosen = ClassesValue(class_key + u"\\shell", u"").value_or(u"");
  if (chosen.empty()) chosen = u"open";
  const std::optional<std::u16string> command =
      ClassesValue(class_key + u"\\shell\\" + chosen + u"\\command", u"");
  // A missing command key or value means no association. A command that is present but blank is
  // reported as incomplete, with the same Win32 error but a different shell code.
  if (!command) return Failure(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
  if (command->find_first_not_of(u" \t") == std::u16string::npos) {
    return Failure(ERROR_NO_ASSOCIATION, SE_ERR_ASSOCINCOMPLETE);
  }
  // The error fields keep their defaults here, which marks success.
  return {shell::FillClassCommand(*command, file, parameters)};
}

// "scheme:" of two characters or more (one is a drive letter).
bool IsLink(const std::u16string& file) {
  const std::size_t colon = file.find(u':');
  if (colon == std::u16string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char16_t c = file[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

bool IsBareName(const std::u16string& file) {
  return file.find_first_of(u"\\/:") == std::u16string::npos;
}

std::u16string ExtensionOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  const std::size_t dot = path.rfind(u'.');
  // A dot before the last backslash belongs to a folder name, so "C:\a.b\c" has no extension. The
  // result keeps the dot, for example ".txt".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return u"";
  return path.substr(dot);
}

// What to run for the request.
Launch Resolve(const std::optional<std::u16string>& verb, const std::u16string& file,
               const std::u16string& parameters, const std::u16string& directory) {
  // An empty file is not found. Links are handled before any path work, since they are not files.
  if (file.empty()) return FailureOf(ERROR_FILE_NOT_FOUND);
  if (IsLink(file)) {
    const std::u16string scheme = file.substr(0, file.find(u':'));
    // Only schemes whose key carries a "URL Protocol" value count. The whole link is passed in as
    // the file, unresolved.
    if (!ClassesValue(scheme, u"URL Protocol")) return FailureOf(ERROR_NO_ASSOCIATION);
    return ClassCommand(scheme, verb, file, parameters);
  }
  // An absent verb, an empty one and "open" all count as the default verb, which is the only verb
  // that runs programs directly.
  const bool default_verb = !verb || verb->empty() || EqualsNoCase(*verb, u"open");
  std::u16string full;
  // A path with neither a drive letter nor a leading backslash is relative. When a directory is
  // given, the path is joined to it before being made full.
  const bool relative = file.size() < 2 || (file[1] != u':' && file[0] != u'\\');
  if (!FullWindowsPath(relative && !directory.empty() ? directory + u"\\" + file : file, &full)) {
    return FailureOf(GetLastError());
  }
  const std::u16string extension = ExtensionOf(full);
  const bool program_name = EqualsNoCase(extension, u".exe") || EqualsNoCase(extension, u".com");
  std::string linux_path;
  DWORD error = ERROR_SUCCESS;
  if (!WindowsPathToLinux(full, &linux_path)) return FailureOf(GetLastError());
  struct stat st {};
  // When the path does not exist, the fallbacks come in order. First, a program file for an .exe
  // or .com name. Then the bare-name search. Then a choice between file and path not found.
  if (::stat(linux_path.c_str(), &st) != 0) {
    // "x.exe" may be the program file "x".
    if (!program_name || !module_internal::ModuleFileOfWindowsPath(full, &linux_path, &error) ||
        ::stat(linux_path.c_str(), &st) != 0) {
      // A program's bare name is looked for as CreateProcessW looks for programs.
      if ((program_name || extension.empty()) && default_verb && IsBareName(file)) {
        // The caller's file, not the full path, is quoted here, so CreateProcessW's own search
        // decides which program runs.
        return {Quoted(file) + (parameters.empty() ? u"" : u" " + parameters)};
      }
      // error stays success unless ModuleFileOfWindowsPath set one. Then the parent folder picks
      // the error: for /x/y/z, a missing /x/y gives ERROR_PATH_NOT_FOUND, and an existing /x/y
      // gives ERROR_FILE_NOT_FOUND.
      if (error == ERROR_SUCCESS) {
        const std::size_t slash = linux_path.rfind('/');
        struct stat folder {};
        // A file directly under / has its slash at 0, so its parent is "/" rather than an empty
        // string.
        const std::string parent = slash == 0 ? "/" : linux_path.substr(0, slash);
        error = ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)
                    ? ERROR_FILE_NOT_FOUND
                    : ERROR_PATH_NOT_FOUND;
      }
      return FailureOf(error);
    }
  }
  if (S_ISDIR(st.st_mode)) {
    // Folders use the "Directory" class when that key exists and "Folder" otherwise, with the full
    // path as the file.
    const std::u16string folder_class = ClassesKeyExists(u"Directory") ? u"Directory" : u"Folder";
    return ClassCommand(folder_class, verb, full, parameters);
  }
  // Programs are .exe or .com names, or extensionless regular files the caller may execute. With a
  // verb other than the default they go through their class like any other file.
  const bool runnable = program_name || (extension.empty() && S_ISREG(st.st_mode) &&
                                         ::access(linux_path.c_str(), X_OK) == 0);
  if (runnable && default_verb) {
    return {Quoted(full) + (parameters.empty() ? u"" : u" " + parameters)};
  }
  // The extension's default value may name a class, for example .txt naming txtfile. That class is
  // used when its key exists; otherwise the extension key itself must hold the shell verbs.
  if (extension.empty() || !ClassesKeyExists(extension)) return FailureOf(ERROR_NO_ASSOCIATION);
  const std::u16string prog_id = ClassesValue(extension, u"").value_or(u"");
  const std::u16string class_key =
      !prog_id.empty() && ClassesKeyExists(prog_id) ? prog_id : extension;
  return ClassCommand(class_key, verb, full, parameters);
}

// An optional text of the record in wide form; false when it cannot be converted.
bool WideOf(const char* text, std::optional<std::u16string>* wide) {
  // A null text leaves *wide unset, so absent fields of the record stay absent rather than empty.
  if (text == nullptr) return true;
  std::u16string converted;
  if (!fs::AnsiToWide(text, &converted)) return false;
  *wide = std::move(converted);
  return true;
}

BOOL Fail(SHELLEXECUTEINFOA* info, DWORD error, DWORD shell_error) {
  // The shell code goes into hInstApp as an integer cast to a handle, and the Win32 error goes
  // into the last error.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(shell_error));
  SetLastError(error);
  return 0;
}

}  // namespace

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA) || info->lpFile == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // hProcess is cleared first, so every failure return leaves it null.
  info->hProcess = nullptr;
  std::optional<std::u16string> verb, file, parameters, directory;
  if (!WideOf(info->lpVerb, &verb) || !WideOf(info->lpFile, &file) ||
      !WideOf(info->lpParameters, &parameters) || !WideOf(info->lpDirectory, &directory)) {
    // A text that fails conversion fails the whole call before anything is resolved.
    return Fail(info, ERROR_NO_UNICODE_TRANSLATION, SE_ERR_FNF);
  }
  // file is always set here, because lpFile was checked to be non-null above.
  const Launch launch = Resolve(verb, *file, parameters.value_or(u""), directory.value_or(u""));
  if (launch.error != ERROR_SUCCESS) return Fail(info, launch.error, launch.shell_error);

  // CreateProcessW takes a writable command line, so the resolved line is copied into a mutable
  // string.
  std::u16string command_line = launch.command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // An empty directory counts as none, so the child starts in the caller's current folder.
  const WCHAR* folder = directory && !directory->empty() ? directory->c_str() : nullptr;
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, 0, 0, nullptr, folder,
                      &startup, &started)) {
    const DWORD error = GetLastError();
    return Fail(info, error, ShellErrorOf(error));
  }
  // The thread handle is never handed out, so it is closed at once. The process handle goes back
  // only with SEE_MASK_NOCLOSEPROCESS, and the caller then owns it.
  CloseHandle(started.hThread);
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
    info->hProcess = started.hProcess;
  } else {
    CloseHandle(started.hProcess);
  }
  // kShellExecuteSucceeded is stored on success, where Fail stores a shell error code.
  info->hInstApp = reinterpret_cast<HINSTANCE>(std::uintptr_t{kShellExecuteSucceeded});
  return 1;
}

}  // namespace plat
