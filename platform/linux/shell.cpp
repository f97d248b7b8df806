// Shell folders on drive C and the user's profile folder.
#include "platform/shell.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/security.h"

namespace plat {
namespace {

using fs::FromUtf8;

// Picks the prefix that ShellFolderPath puts before a row's relative part. The choices are the
// profile itself, its roaming or local AppData, the Windows shell folder under roaming AppData, or
// "C:" for machine folders.
enum class Base { kProfile, kRoaming, kLocal, kWindowsShell, kMachine };

// ShellFolderPath scans the rows in order and uses the first row whose csidl matches.
// CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY both name the profile's Desktop, so they resolve to the
// same folder.
struct FolderRow {
  // Compared against a csidl with CSIDL_FLAG_CREATE already stripped, because FindFolder removes
  // the flag before the lookup.
  int csidl;
  Base base;
  const char16_t* relative;  // below the base; empty for the base itself
};

// Below "C:\": the machine's folders. Below the profile: the user's. kWindowsShell is
// "AppData\Roaming\Microsoft\Windows" of the profile.
constexpr FolderRow kFolders[] = {
    {CSIDL_DESKTOP, Base::kProfile, u"Desktop"},
    {CSIDL_PROGRAMS, Base::kWindowsShell, u"Start Menu\\Programs"},
    {CSIDL_PERSONAL, Base::kProfile, u"Documents"},
    {CSIDL_FAVORITES, Base::kProfile, u"Favorites"},
    {CSIDL_STARTUP, Base::kWindowsShell, u"Start Menu\\Programs\\Startup"},
    {CSIDL_RECENT, Base::kWindowsShell, u"Recent"},
    {CSIDL_SENDTO, Base::kWindowsShell, u"SendTo"},
    {CSIDL_STARTMENU, Base::kWindowsShell, u"Start Menu"},
    {CSIDL_DESKTOPDIRECTORY, Base::kProfile, u"Desktop"},
    {CSIDL_NETHOOD, Base::kWindowsShell, u"Network Shortcuts"},
    {CSIDL_FONTS, Base::kMachine, u"Windows\\Fonts"},
    {CSIDL_TEMPLATES, Base::kWindowsShell, u"Templates"},
    {CSIDL_COMMON_STARTMENU, Base::kMachine, u"ProgramData\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_PROGRAMS, Base::kMachine,
     u"ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTUP, Base::kMachine,
     u"ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, Base::kMachine, u"Users\\Public\\Desktop"},
    {CSIDL_APPDATA, Base::kRoaming, u""},
    {CSIDL_PRINTHOOD, Base::kWindowsShell, u"Printer Shortcuts"},
    {CSIDL_LOCAL_APPDATA, Base::kLocal, u""},
    {CSIDL_COMMON_FAVORITES, Base::kMachine, u"Users\\Public\\Favorites"},
    {CSIDL_INTERNET_CACHE, Base::kLocal, u"Microsoft\\Windows\\Temporary Internet Files"},
    {CSIDL_COOKIES, Base::kWindowsShell, u"Cookies"},
    {CSIDL_HISTORY, Base::kLocal, u"Microsoft\\Windows\\History"},
    {CSIDL_COMMON_APPDATA, Base::kMachine, u"ProgramData"},
    {CSIDL_WINDOWS, Base::kMachine, u"Windows"},
    {CSIDL_SYSTEM, Base::kMachine, u"Windows\\System32"},
    {CSIDL_PROGRAM_FILES, Base::kMachine, u"Program Files"},
    {CSIDL_MYPICTURES, Base::kProfile, u"Pictures"},
    {CSIDL_PROFILE, Base::kProfile, u""},
    {CSIDL_PROGRAM_FILES_COMMON, Base::kMachine, u"Program Files\\Common Files"},
    {CSIDL_COMMON_TEMPLATES, Base::kMachine, u"ProgramData\\Microsoft\\Windows\\Templates"},
    {CSIDL_COMMON_DOCUMENTS, Base::kMachine, u"Users\\Public\\Documents"},
    {CSIDL_COMMON_ADMINTOOLS, Base::kMachine,
     u"ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_ADMINTOOLS, Base::kWindowsShell, u"Start Menu\\Programs\\Administrative Tools"},
};

// The profile folder of a token; nothing for a handle that is not a token.
std::optional<std::u16string> ProfileOf(HANDLE token) {
  // INVALID_HANDLE_VALUE gets the Default profile without any uid lookup, so it never fails here.
  if (token == INVALID_HANDLE_VALUE) return std::u16string(u"C:\\Users\\Default");
  std::optional<UserId> uid = UidOfToken(token);
  if (!uid) return std::nullopt;
  return u"C:\\Users\\" + FromUtf8(AccountNameOfUid(*uid));
}

// Creates the folder and its missing parents; 0 or the Win32 error.
DWORD CreateFolders(const std::u16string& path) {
  // "C:\" exists; every later separator ends a component to make.
  for (std::size_t pos = path.find(u'\\', 3);; pos = path.find(u'\\', pos + 1)) {
    // Each pass checks the prefix up to the next separator. When pos is npos, substr takes the
    // whole path, so the last pass handles the full folder. For example, "C:\Users\bob\Desktop"
    // checks "C:\Users", then "C:\Users\bob", then the whole path.
    const std::u16string partial = path.substr(0, pos);
    const DWORD attributes = GetFileAttributesW(partial.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // ERROR_ALREADY_EXISTS is accepted, so a folder that appears between the attribute check and
      // the create does not count as a failure.
      if (!CreateDirectoryW(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return GetLastError();
      }
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A file in place of a component means no folder can be made below it.
      return ERROR_PATH_NOT_FOUND;
    }
    // The npos test comes after the work of the pass, so the final component, which is the whole
    // path, is made too.
    if (pos == std::u16string::npos) return 0;
  }
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder, created when asked, for a caller's buffer that is emptied first; S_OK or the
// failure of SHGetFolderPath.
template <typename Char>
HRESULT FindFolder(int csidl, HANDLE token, Char* buffer, std::u16string* path) {
  // The buffer is checked and emptied before anything else, so every later failure leaves an empty
  // string for the caller.
  if (!buffer) return E_INVALIDARG;
  buffer[0] = 0;
  const bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
  // Here the profile only serves as a check: a handle that is neither INVALID_HANDLE_VALUE nor a
  // token fails with E_INVALIDARG before any lookup.
  std::optional<std::u16string> profile = ProfileOf(token);
  if (!profile) return E_INVALIDARG;
  // A csidl missing from kFolders, once CSIDL_FLAG_CREATE is removed, fails with E_INVALIDARG.
  if (!ShellFolderPath(csidl & ~CSIDL_FLAG_CREATE, token, path)) return E_INVALIDARG;
  // The path and its NUL must fit in MAX_PATH characters. This check uses the wide form;
  // SHGetFolderPathA checks the ANSI form again.
  if (path->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // An existing folder succeeds whether or not CSIDL_FLAG_CREATE was given. A missing folder is
  // created only when the flag was set.
  if (IsDirectory(*path)) return S_OK;
  if (!create) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (DWORD error = CreateFolders(*path)) return HRESULT_FROM_WIN32(error);
  return S_OK;
}

// Copies the text and its NUL when *size, counted in characters, is large enough. Otherwise it
// reports the needed count through *size. For example, "C:\Users\bob" needs 13, so a size of 12
// gets 13 back with ERROR_INSUFFICIENT_BUFFER and a return of 0.
template <typename Char>
BOOL CopyProfile(const std::basic_string<Char>& text, Char* buffer, DWORD* size) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
  *size = needed;
  return 1;
}

// The profile folder of the token, created when missing; false with the last error set.
bool ProfileFolder(HANDLE token, DWORD* size, std::u16string* path) {
  // size is checked here because CopyProfile dereferences it without a check.
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::optional<std::u16string> profile = ProfileOf(token);
  // INVALID_HANDLE_VALUE is rejected here even though ProfileOf answers it, so the
  // profile-directory functions need a real token.
  if (!profile || token == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The profile folder is created before its path is handed out, so a successful call always
  // leaves it on disk.
  if (DWORD error = CreateFolders(*profile)) {
    SetLastError(error);
    return false;
  }
  *path = *profile;
  return true;
}

}  // namespace

// Builds the path from the first matching row without touching the disk. Machine rows start at
// "C:", so "Windows\Fonts" becomes "C:\Windows\Fonts". A row with an empty relative part returns
// the base itself; for example, CSIDL_APPDATA gives the profile plus "\AppData\Roaming".
bool ShellFolderPath(int csidl, HANDLE token, std::u16string* path) {
  std::optional<std::u16string> profile = ProfileOf(token);
  // False for a handle that is not a token, and below for a csidl not in the table. *path is
  // written only when true is returned.
  if (!profile) return false;
  for (const FolderRow& row : kFolders) {
    if (row.csidl != csidl) continue;
    std::u16string base;
    switch (row.base) {
      case Base::kProfile:
        base = *profile;
        break;
      case Base::kRoaming:
        base = *profile + u"\\AppData\\Roaming";
        break;
      case Base::kLocal:
        base = *profile + u"\\AppData\\Local";
        break;
      case Base::kWindowsShell:
        base = *profile + u"\\AppData\\Roaming\\Microsoft\\Windows";
        break;
      case Base::kMachine:
        base = u"C:";
        break;
    }
    const std::u16string relative = row.relative;
    *path = relative.empty() ? base : base + u"\\" + relative;
    return true;
  }
  return false;
}

HRESULT SHGetFolderPathW(HWND /*window*/, int csidl, HANDLE token, DWORD /*flags*/, WCHAR* path) {
  std::u16string found;
  // FindFolder has already emptied path and checked the length, so found plus its NUL is at most
  // MAX_PATH characters.
  const HRESULT result = FindFolder(csidl, token, path, &found);
  if (FAILED(result)) return result;
  std::memcpy(path, found.c_str(), (found.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

HRESULT SHGetFolderPathA(HWND /*window*/, int csidl, HANDLE token, DWORD /*flags*/, char* path) {
  std::u16string found;
  // For char, FindFolder only checks and clears the buffer; the lookup itself always works on the
  // wide path.
  const HRESULT result = FindFolder(csidl, token, path, &found);
  if (FAILED(result)) return result;
  const std::string ansi = fs::WideToAnsi(found);
  // The ANSI form can differ in length from the wide one, so the limit is checked again after
  // conversion.
  if (ansi.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(path, ansi.c_str(), ansi.size() + 1);
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND window, WCHAR* path, int csidl, BOOL create) {
  // create is mapped onto CSIDL_FLAG_CREATE, so both entry points share FindFolder's single create
  // path. The null token is passed on to ProfileOf as it is.
  if (create) csidl |= CSIDL_FLAG_CREATE;
  return SUCCEEDED(SHGetFolderPathW(window, csidl, nullptr, 0, path)) ? 1 : 0;
}

BOOL SHGetSpecialFolderPathA(HWND window, char* path, int csidl, BOOL create) {
  if (create) csidl |= CSIDL_FLAG_CREATE;
  return SUCCEEDED(SHGetFolderPathA(window, csidl, nullptr, 0, path)) ? 1 : 0;
}

BOOL GetUserProfileDirectoryW(HANDLE token, WCHAR* directory, DWORD* size) {
  std::u16string path;
  if (!ProfileFolder(token, size, &path)) return 0;
  // *size counts characters including the NUL, both on entry and on return.
  return CopyProfile(path, directory, size);
}

BOOL GetUserProfileDirectoryA(HANDLE token, char* directory, DWORD* size) {
  std::u16string path;
  if (!ProfileFolder(token, size, &path)) return 0;
  // Here *size counts chars of the converted ANSI text, which may differ from the wide length.
  return CopyProfile(fs::WideToAnsi(path), directory, size);
}

// cbSize must cover the whole structure; otherwise E_INVALIDARG is returned and nothing is
// written. On success, fixed version values are filled in.
HRESULT ShellDllGetVersion(DLLVERSIONINFO* info) {
  if (!info || info->cbSize < sizeof(DLLVERSIONINFO)) return E_INVALIDARG;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 2900;
  info->dwPlatformID = 2;
  return S_OK;
}

}  // namespace plat
