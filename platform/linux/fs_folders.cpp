// The machine's folders and the process's current directory: drive C's layout, the Windows,
// system and temporary folders, full, short and long path forms, and free space.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/machine.h"

namespace plat::fs {
namespace {

// Makes the folder and those above it that are missing. What is made gets exactly its mode: the
// folder itself `mode`, those above it 0755; what exists is left as it is.
bool MakeDirectories(const std::string& path, mode_t mode) {
  // Builds each prefix in turn by finding the next slash after pos; the last pass, where find
  // gives npos, takes the whole path and the given mode. For "/a/b/c" with mode 0700 this makes
  // "/a" and "/a/b" at 0755 and "/a/b/c" at 0700; a leading slash is skipped because the search
  // starts at pos + 1.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string partial = path.substr(0, pos);
    // Only an empty path gives an empty prefix; pos is then npos, so the loop ends and true is
    // returned with nothing made.
    if (partial.empty()) continue;
    // Stops at the first folder that cannot be made; the folders above it that were made stay.
    if (MakeFolderWithMode(partial, pos == std::string::npos ? mode : 0755) != 0) return false;
  }
  return true;
}

// ---- Current directory ------------------------------------------------------------------------

struct CurrentDirectoryState {
  // Guards every field below; RefreshState and the calls that read or move the current directory
  // hold it.
  std::mutex lock;
  // Compared with MachineRoot() on each use, so a new root discards the directories remembered
  // under the old one.
  std::string machine_root;  // the root the directories were set under
  std::u16string directory;  // full Windows path
  // The current directory of each drive, A: to Z:, as the C run-time remembers it when the
  // current directory moves to another drive; empty for a drive not visited (its root).
  std::u16string drives[26];
};

// Made on first use and never deleted, so no destructor runs for it at exit.
CurrentDirectoryState& CwdState() {
  static CurrentDirectoryState* state = new CurrentDirectoryState;
  return *state;
}

// Starts at 4096 bytes and doubles on ERANGE (4096, 8192, ...); any other getcwd failure falls
// back to "C:\".
std::u16string LinuxWorkingDirectory() {
  std::string buffer(4096, '\0');
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return u"C:\\";
    buffer.resize(buffer.size() * 2);
  }
  // Cuts the buffer at getcwd's NUL so the string holds only the path.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  std::u16string windows;
  // A working directory that maps to no Windows path also gives "C:\".
  if (!LinuxPathToWindows(buffer, &windows)) return u"C:\\";
  return windows;
}

}  // namespace

// The state for the current machine root (reset when the root changed); the caller holds the
// lock.
void RefreshState(CurrentDirectoryState& state) {
  std::string root = MachineRoot();
  // An empty directory means the state has not been filled yet, so the first call also starts from
  // the Linux working directory.
  if (state.machine_root != root || state.directory.empty()) {
    state.machine_root = root;
    state.directory = LinuxWorkingDirectory();
    for (std::u16string& drive : state.drives) drive.clear();
  }
}

// -1 for anything but an ASCII letter, which callers use to mean that no drive is named.
int DriveIndex(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') return letter - u'a';
  if (letter >= u'A' && letter <= u'Z') return letter - u'A';
  return -1;
}

std::u16string CurrentDirectory() {
  CurrentDirectoryState& state = CwdState();
  std::lock_guard guard(state.lock);
  RefreshState(state);
  return state.directory;
}

std::u16string DriveCurrentDirectory(char16_t letter) {
  const int index = DriveIndex(letter);
  if (index < 0) return std::u16string();
  CurrentDirectoryState& state = CwdState();
  std::lock_guard guard(state.lock);
  RefreshState(state);
  // Only a drive-letter path has ':' at index 1; a UNC current directory never matches here.
  if (state.directory.size() >= 2 && state.directory[1] == u':' &&
      DriveIndex(state.directory[0]) == index) {
    return state.directory;
  }
  if (!state.drives[index].empty()) return state.drives[index];
  // With nothing remembered the drive's root is given, for example index 3 gives "D:\".
  std::u16string root(1, static_cast<char16_t>(u'A' + index));
  return root + u":\\";
}

// ---- Machine folders --------------------------------------------------------------------------

std::string UserName() {
  // Looked up once per effective user: reading the user database on every path is slow.
  static std::mutex* lock = new std::mutex;
  // Together with the empty-name check below, this makes the first call and any change of
  // effective user read the user database again.
  static uid_t cached_uid = static_cast<uid_t>(-1);
  static std::string* cached_name = new std::string;
  uid_t uid = ::geteuid();
  std::lock_guard guard(*lock);
  if (uid == cached_uid && !cached_name->empty()) return *cached_name;
  // sysconf may return -1 when there is no limit; 16384 bytes is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* result = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_name && *result->pw_name) {
    *cached_name = result->pw_name;
  } else {
    *cached_name = "user" + std::to_string(uid);
  }
  cached_uid = uid;
  return *cached_name;
}

void EnsureDriveLayout() {
  static std::mutex* lock = new std::mutex;
  static std::vector<std::string>* done = new std::vector<std::string>;
  std::string root = MachinePath("drive_c");
  std::string user = UserName();
  // One key per machine root and user, so another user or root builds its own profile folders.
  std::string key = root + '\n' + user;
  // The lock is held while the folders are made, so a concurrent caller waits until the layout is
  // complete.
  std::lock_guard guard(*lock);
  if (std::find(done->begin(), done->end(), key) != done->end()) return;
  static constexpr const char* kFolders[] = {
      "Windows/System32", "Windows/Fonts",          "Program Files/Common Files",
      "ProgramData",      "Users/Public/Documents", "Users/Default",
  };
  // A folder that cannot be made does not stop the rest, and the key is still recorded below, so
  // it is not tried again for this root and user.
  for (const char* folder : kFolders) MakeDirectories(root + "/" + folder, 0755);
  // Everyone may write the shared temporary folder, as on Windows; the sticky bit keeps users
  // from removing each other's files.
  MakeDirectories(root + "/Windows/Temp", 01777);
  std::string profile = root + "/Users/" + user;
  static constexpr const char* kProfileFolders[] = {
      "AppData/Local/Temp",
      "AppData/Roaming",
      "Desktop",
      "Documents",
  };
  for (const char* folder : kProfileFolders) MakeDirectories(profile + "/" + folder, 0755);
  done->push_back(key);
}

}  // namespace plat::fs

namespace plat {
using namespace fs;

DWORD GetWindowsDirectoryW(WCHAR* buffer, DWORD size) {
  EnsureDriveLayout();
  // CopyOut returns the length without the NUL, or the size needed when the buffer is too small.
  return CopyOut(u"C:\\Windows", buffer, size);
}

DWORD GetWindowsDirectoryA(char* buffer, DWORD size) {
  EnsureDriveLayout();
  return CopyOutAnsi(u"C:\\Windows", buffer, size);
}

DWORD GetSystemDirectoryW(WCHAR* buffer, DWORD size) {
  EnsureDriveLayout();
  return CopyOut(u"C:\\Windows\\System32", buffer, size);
}

DWORD GetSystemDirectoryA(char* buffer, DWORD size) {
  EnsureDriveLayout();
  return CopyOutAnsi(u"C:\\Windows\\System32", buffer, size);
}

namespace {
std::u16string TempPath() {
  EnsureDriveLayout();
  // Ends in a backslash, matching the form GetTempPathW returns.
  return u"C:\\Users\\" + FromUtf8(UserName()) + u"\\AppData\\Local\\Temp\\";
}
}  // namespace

DWORD GetTempPathW(DWORD size, WCHAR* buffer) { return CopyOut(TempPath(), buffer, size); }
DWORD GetTempPathA(DWORD size, char* buffer) { return CopyOutAnsi(TempPath(), buffer, size); }

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
  return CopyOut(CurrentDirectory(), buffer, size);
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  return CopyOutAnsi(CurrentDirectory(), buffer, size);
}

// Changes the Linux working directory first and updates the remembered state only after chdir
// succeeds, so a failure leaves both unchanged.
BOOL SetCurrentDirectoryW(const WCHAR* path) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists) return Fail(NotFoundError(resolved));
  if (!S_ISDIR(resolved.st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (::chdir(resolved.linux_path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  ParsedPath parsed = resolved.parsed;
  // A trailing separator is dropped, so "C:\Dir\" is remembered as "C:\Dir".
  parsed.trailing_separator = false;
  CurrentDirectoryState& state = CwdState();
  std::lock_guard guard(state.lock);
  RefreshState(state);
  // The drive left behind keeps its directory for a later "D:name" or _chdrive.
  const std::u16string& old = state.directory;
  if (old.size() >= 2 && old[1] == u':' && DriveIndex(old[0]) >= 0) {
    state.drives[DriveIndex(old[0])] = old;
  }
  state.directory = FormatWindowsPath(parsed);
  // The new drive's entry is updated too; a UNC directory has no drive slot.
  if (parsed.kind == ParsedPath::Kind::kDrive && DriveIndex(parsed.drive) >= 0) {
    state.drives[DriveIndex(parsed.drive)] = state.directory;
  }
  return 1;
}

BOOL SetCurrentDirectoryA(const char* path) {
  std::u16string wide;
  // Checked before conversion, since AnsiToWide takes a C string.
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  if (!AnsiToWide(path, &wide)) return Fail(ERROR_INVALID_NAME);
  return SetCurrentDirectoryW(wide.c_str());
}

DWORD GetFullPathNameW(const WCHAR* path, DWORD size, WCHAR* buffer, WCHAR** file_part) {
  if (file_part) *file_part = nullptr;
  std::u16string full;
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (!FullWindowsPath(std::u16string_view(path, WideLength(path)), &full)) return 0;
  DWORD result = CopyOut(full, buffer, size);
  // file_part is set only when the path fit in the buffer and does not end in a backslash; for
  // "C:\a\b.txt" it points at "b.txt".
  if (result == full.size() && file_part && !full.empty() && full.back() != u'\\') {
    *file_part = buffer + full.rfind(u'\\') + 1;
  }
  return result;
}

DWORD GetShortPathNameW(const WCHAR* path, WCHAR* buffer, DWORD size) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) {
    SetLastError(error);
    return 0;
  }
  if (!resolved.exists) {
    SetLastError(NotFoundError(resolved));
    return 0;
  }
  // Checks only that the path exists, then returns the caller's own text unchanged as the short
  // form.
  return CopyOut(std::u16string_view(path, WideLength(path)), buffer, size);
}

DWORD GetShortPathNameA(const char* path, char* buffer, DWORD size) {
  std::u16string wide;
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!AnsiToWide(path, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  ResolvedPath resolved;
  // Resolve takes the converted text directly; the null case was already handled above.
  if (DWORD error = Resolve(wide, kResolveExact, &resolved)) {
    SetLastError(error);
    return 0;
  }
  if (!resolved.exists) {
    SetLastError(NotFoundError(resolved));
    return 0;
  }
  return CopyOutAnsi(wide, buffer, size);
}

DWORD GetLongPathNameW(const WCHAR* path, WCHAR* buffer, DWORD size) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) {
    SetLastError(error);
    return 0;
  }
  if (!resolved.exists) {
    SetLastError(NotFoundError(resolved));
    return 0;
  }
  ParsedPath parsed = resolved.parsed;
  // Replaces each written component with its spelling on disk, so "c:\windows\SYSTEM32" comes back
  // as "C:\Windows\System32"; components beyond linux_parts keep the spelling written.
  for (std::size_t i = 0; i < parsed.parts.size() && i < resolved.linux_parts.size(); ++i) {
    parsed.parts[i] = FromUtf8(resolved.linux_parts[i]);
  }
  return CopyOut(FormatWindowsPath(parsed), buffer, size);
}

BOOL GetDiskFreeSpaceExW(const WCHAR* directory, std::uint64_t* free_bytes_available,
                         std::uint64_t* total_bytes, std::uint64_t* total_free_bytes) {
  std::u16string current;
  if (!directory) {
    // current keeps the text alive while directory points into it.
    current = CurrentDirectory();
    directory = current.c_str();
  }
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(directory, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists) return Fail(NotFoundError(resolved));
  if (!S_ISDIR(resolved.st.st_mode)) return Fail(ERROR_DIRECTORY);
  struct statvfs vfs;
  if (::statvfs(resolved.linux_path.c_str(), &vfs) != 0) return Fail(ErrorFromErrno(errno));
  // The fragment size is the unit of the block counts; where it is 0 the block size is used. For
  // example, 1,000,000 blocks of 4096 bytes give 4,096,000,000 bytes.
  const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail counts only the blocks an unprivileged user may take, while f_bfree below also counts
  // blocks reserved for root.
  if (free_bytes_available) *free_bytes_available = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  if (total_bytes) *total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  if (total_free_bytes) *total_free_bytes = static_cast<std::uint64_t>(vfs.f_bfree) * unit;
  return 1;
}

}  // namespace plat
