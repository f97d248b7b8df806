// Shell folders and the user's profile: SHGetFolderPath, SHGetSpecialFolderPath,
// GetUserProfileDirectory and the shell libraries' DllGetVersion.
//
// The folders are those of a fresh Windows installation on drive C (platform/fs.h): the user's
// under "C:\Users\<user>" (<user> is the account name of the token's uid, security.h
// AccountNameOfUid), the machine's under "C:\Windows", "C:\Program Files", "C:\ProgramData" and
// "C:\Users\Public". A folder is created (with every missing parent) when the caller asks for it
// with CSIDL_FLAG_CREATE or the create argument.
//
// The module table offers these as exports of "shell32.dll" (all of them but the profile calls),
// "shfolder.dll" (SHGetFolderPathA/W and DllGetVersion) and "userenv.dll"
// (GetUserProfileDirectoryA/W), so callers that bind them at run time find them; machine.conf's
// "absent" list can take them away.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace plat {

// The folder numbers (CSIDL) this layer knows.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_RECENT = 0x0008;
inline constexpr int CSIDL_SENDTO = 0x0009;
inline constexpr int CSIDL_STARTMENU = 0x000B;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_NETHOOD = 0x0013;
inline constexpr int CSIDL_FONTS = 0x0014;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_PRINTHOOD = 0x001B;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_FAVORITES = 0x001F;
inline constexpr int CSIDL_INTERNET_CACHE = 0x0020;
inline constexpr int CSIDL_COOKIES = 0x0021;
inline constexpr int CSIDL_HISTORY = 0x0022;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
inline constexpr int CSIDL_COMMON_TEMPLATES = 0x002D;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
inline constexpr int CSIDL_COMMON_ADMINTOOLS = 0x002F;
inline constexpr int CSIDL_ADMINTOOLS = 0x0030;
// Added to a folder number: create the folder when it does not exist.
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The folder's Windows path ("C:\Users\bob\Documents"), without a trailing backslash, or nothing
// for a number this layer does not know. token: null for the calling thread's token, a token
// from OpenProcessToken (security.h), or INVALID_HANDLE_VALUE for the default user
// ("C:\Users\Default"). Nothing is created.
bool ShellFolderPath(int csidl, HANDLE token, std::u16string* path);

// SHGetFolderPathW/A (the window is not used; callers pass null): the folder (the number may carry
// CSIDL_FLAG_CREATE) into path, a buffer of MAX_PATH characters. S_OK; E_INVALIDARG for an unknown
// number, a null path or a token that is not one; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the
// folder does not exist and was not to be created (path empty); the creation's error as an HRESULT
// when it fails; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for a path of MAX_PATH characters
// or more. flags is not used (0: the folder's current path).
HRESULT SHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, WCHAR* path);
HRESULT SHGetFolderPathA(HWND window, int csidl, HANDLE token, DWORD flags, char* path);

// SHGetSpecialFolderPathW/A: as SHGetFolderPath for the calling thread's token, creating the
// folder when create is TRUE; TRUE on success, FALSE otherwise.
BOOL SHGetSpecialFolderPathW(HWND window, WCHAR* path, int csidl, BOOL create);
BOOL SHGetSpecialFolderPathA(HWND window, char* path, int csidl, BOOL create);

// GetUserProfileDirectoryW/A: the profile folder of the token's user ("C:\Users\bob"), created
// when missing. *size: in, the buffer's characters; out, the characters with the NUL (also when
// the buffer is too small: FALSE with ERROR_INSUFFICIENT_BUFFER). FALSE with ERROR_INVALID_HANDLE
// for a token that is not one, ERROR_INVALID_PARAMETER for a null size.
BOOL GetUserProfileDirectoryW(HANDLE token, WCHAR* directory, DWORD* size);
BOOL GetUserProfileDirectoryA(HANDLE token, char* directory, DWORD* size);

// ---- Starting a file by its association (ShellExecuteExA) ------------------------------------

inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

// The shell's error codes, in hInstApp after a failure.
inline constexpr DWORD SE_ERR_FNF = 2;
inline constexpr DWORD SE_ERR_PNF = 3;
inline constexpr DWORD SE_ERR_ACCESSDENIED = 5;
inline constexpr DWORD SE_ERR_OOM = 8;
inline constexpr DWORD SE_ERR_BAD_FORMAT = 11;  // ERROR_BAD_FORMAT
inline constexpr DWORD SE_ERR_SHARE = 26;
inline constexpr DWORD SE_ERR_ASSOCINCOMPLETE = 27;
inline constexpr DWORD SE_ERR_DDETIMEOUT = 28;
inline constexpr DWORD SE_ERR_DDEFAIL = 29;
inline constexpr DWORD SE_ERR_DDEBUSY = 30;
inline constexpr DWORD SE_ERR_NOASSOC = 31;
inline constexpr DWORD SE_ERR_DLLNOTFOUND = 32;
// What hInstApp holds after a success (any value above 32 means success).
inline constexpr DWORD kShellExecuteSucceeded = 42;

inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct SHELLEXECUTEINFOA {
  DWORD cbSize;  // sizeof(SHELLEXECUTEINFOA)
  ULONG fMask;
  HWND hwnd;
  const char* lpVerb;
  const char* lpFile;
  const char* lpParameters;
  const char* lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // out: kShellExecuteSucceeded or an SE_ERR_ code
  void* lpIDList;
  const char* lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;  // out: with SEE_MASK_NOCLOSEPROCESS, the started process (CloseHandle)
};

// ShellExecuteExA: opens lpFile (texts in the system code page) with a verb (null: the class's
// default verb, else "open"), as the shell does, by the associations under HKEY_CLASSES_ROOT:
//   - a program (".exe" or ".com", or a file without extension that Linux may run, which the
//     layer shows as a program) opened with the default verb or "open" is started as itself, its
//     command line the quoted path and lpParameters; a bare name ("setup.exe") that is not found
//     as a path is looked for as CreateProcessW looks for programs;
//   - "scheme:..." (two letters or more before the colon) is a link: HKCR\<scheme> must hold the
//     value "URL Protocol", and its class is that key;
//   - a folder has the class "Directory", else "Folder";
//   - any other file: HKCR\<extension>'s default value names its class (a ProgID), else the
//     extension's key is the class itself.
// The class's HKCR\<class>\shell\<verb>\command default value (REG_SZ, or REG_EXPAND_SZ with its
// %variables% expanded) is the command line: %1, %L and %l become the file's full path (the link
// as given), %* lpParameters; without %1 (%L, %l) the quoted path is appended, without %*
// non-empty parameters are. A relative lpFile is taken in lpDirectory when one is given, else in
// the current directory. The command starts through CreateProcessW (platform/process.h) in
// lpDirectory (null or empty: the current directory), no window and no handle passed on; the
// thread handle is closed, the process handle is handed back in hProcess with
// SEE_MASK_NOCLOSEPROCESS and closed otherwise (hProcess null). nShow and hwnd change nothing
// (there is no desktop); lpClass, hkeyClass and the other mask bits are not used.
//
// TRUE on success (hInstApp kShellExecuteSucceeded). FALSE with the last error and the shell's
// code in hInstApp: ERROR_FILE_NOT_FOUND / SE_ERR_FNF when the file is missing (or the command's
// program), ERROR_PATH_NOT_FOUND / SE_ERR_PNF when its folder is, ERROR_ACCESS_DENIED /
// SE_ERR_ACCESSDENIED, ERROR_NO_ASSOCIATION / SE_ERR_NOASSOC without a class or a command for the
// verb, ERROR_NO_ASSOCIATION / SE_ERR_ASSOCINCOMPLETE for an empty command, ERROR_BAD_EXE_FORMAT /
// SE_ERR_BAD_FORMAT; any other error of the start leaves hInstApp at the error when it is at most
// 32, else 0. A null record, a cbSize other than the record's, or a null lpFile fail with
// ERROR_INVALID_PARAMETER and leave the record alone.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

// The version record of DllGetVersion; cbSize must be set to its size (20) or more.
struct DLLVERSIONINFO {
  DWORD cbSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformID;  // 2: Windows NT
};

// DllGetVersion of shell32 and shfolder: version 6.0, build 2900, NT. E_INVALIDARG for null or a
// record smaller than 20 bytes.
HRESULT ShellDllGetVersion(DLLVERSIONINFO* info);

}  // namespace plat
