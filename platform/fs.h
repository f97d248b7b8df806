// Files and paths with the semantics of the Windows calls the system relies on.
//
// Paths keep Windows syntax: drive letters, "\" (or "/") between components, UNC names
// ("\\server\share\..."), and the long-path prefix "\\?\" ("\\?\C:\..." and
// "\\?\UNC\server\share\..."). The layer maps them onto the Linux file system:
//   C:              <machine root>/drive_c, laid out as a fresh Windows installation on first use
//                   (Windows\System32, Windows\Temp, Program Files, ProgramData,
//                   Users\<user>\AppData\Local\Temp, Users\<user>\AppData\Roaming, ...);
//   Z:              "/";
//   other letters   machine.conf "drive_<letter> = /linux/path" (e.g. "drive_d = /mnt/x");
//                   a letter that is not mapped does not exist (ERROR_PATH_NOT_FOUND);
//   \\server\share  <machine root>/unc/<server>/<share>.
// The way back (Linux path -> Windows path) picks the longest mapping that contains the path.
//
// Resolution: "." and ".." are removed lexically and never climb above the drive root (or above
// \\server\share), so no path leaves its drive's folder. Without the "\\?\" prefix, trailing dots
// and spaces of a component are dropped as Windows does. Each component that does not exist in
// the exact case is looked up without regard to case (ASCII and simple Unicode case folding), so
// "C:\WINDOWS\system32" finds drive_c/Windows/System32; a component that exists in no case is
// kept as written (so files are created with the caller's spelling). Relative paths ("a\b",
// "\a" on the current drive, "C:a") resolve against the process's current directory, which the
// layer keeps as a Windows path (initially the mapping of the Linux working directory).
//
// Length: paths of any length up to 32767 characters work, with or without the "\\?\" prefix
// (Windows refuses MAX_PATH or more without it; nothing here relies on that refusal).
//
// Attributes: FILE_ATTRIBUTE_READONLY, HIDDEN, SYSTEM, ARCHIVE, TEMPORARY, OFFLINE and
// NOT_CONTENT_INDEXED, and a creation time set with SetFileTime, are kept in an extended
// attribute of the file (user.veldrane.dos); read-only is also mirrored into the write
// permission bits of a file. A file without that record reports ARCHIVE (and READONLY when no
// write permission bit is set), a directory DIRECTORY only, anything that is neither a regular
// file nor a directory DEVICE. Where the file system keeps no extended attributes, only
// read-only is kept (in the permission bits); the other bits and a set creation time are dropped
// and SetFileAttributesW / SetFileTime still succeed.
// The layer enforces read-only itself, also for root: opening a read-only file for writing,
// overwriting, truncating, deleting or replacing it fails with ERROR_ACCESS_DENIED.
//
// Sharing: every handle opened with read, write or delete access takes open-file-description
// locks on the file that record its access and the sharing it denies, so a conflicting open in
// this or any other process fails with ERROR_SHARING_VIOLATION, as on Windows; DeleteFileW,
// MoveFileExW and RemoveDirectoryW fail the same way while an open handle does not share delete.
// The kernel drops the locks when the handle is closed or its process ends. The locks live on
// the file itself and no call ever waits for one: a check that other openers keep busy (or that
// locks held on purpose keep from finishing) gives up after half a second with
// ERROR_SHARING_VIOLATION, so nobody who can open a file can make another's calls hang.
//
// Links: a path is followed one folder at a time. In a folder that users other than the caller
// and root can change (group or other write permission, or another user's folder, such as
// C:\Windows\Temp or a user's profile seen by root), a symbolic link is followed only when the
// caller or root owns it, as Linux's protected_symlinks does for shared sticky folders whatever
// the host's setting. A link that is not followed is there as itself, a reparse point
// (FILE_ATTRIBUTE_REPARSE_POINT): a path through it gives ERROR_ACCESS_DENIED, and opening or
// changing it as a file gives ERROR_ACCESS_DENIED; DeleteFileW removes the link itself.
// Every symbolic link, followed or not, dangling too, exists as an entry of its own:
// FindFirstFileW, GetFileAttributesW and GetFileAttributesExW report it as
// FILE_ATTRIBUTE_REPARSE_POINT, with FILE_ATTRIBUTE_DIRECTORY when it is followed to a directory
// (as a junction is), and no other attribute (times and size are those of what it leads to, or the
// link's own when dangling). Removing or moving a link acts on the link (RemoveDirectoryW for one
// that leads to a directory, DeleteFileW otherwise, MoveFileExW for both), never on what it leads
// to. A link to an ancestor makes a loop that paths may run through up to the kernel's limit of 40
// links in one lookup; beyond it the path is not found (ERROR_PATH_NOT_FOUND), so a walk into every
// directory ends.
//
// Modes: what the layer makes gets its mode explicitly, whatever the process's umask. A new file
// or folder inherits from its folder as a Windows file inherits its folder's access list: the
// owner may read and write (and search); group and others may read (and search) where they may
// read the folder, and never write. So a file in a private folder is private (0600), one in an
// ordinary folder 0644 and a folder 0755; drive C's folders are 0755, C:\Windows\Temp 01777.
// A file that replaces another by MoveFileExW's MOVEFILE_REPLACE_EXISTING takes the replaced
// file's owner, group and permission bits, as ReplaceFile keeps the replaced file's security.
//
// Every call sets the last error (plat::GetLastError) on failure; on success it is left alone
// unless the call's contract says otherwise. Text of the "A" calls is in the system code page
// (CP_ACP). Wide text is UTF-16 (WCHAR = char16_t); Linux names are UTF-8, and bytes that are
// not UTF-8 read as U+FFFD.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace plat {

// ---- Handles ----------------------------------------------------------------------------------

// A kernel object handle. Files and find searches are the kinds this area makes; the value is
// opaque. Neither INVALID_HANDLE_VALUE nor null is ever a valid handle.
struct HandleObjectTag;
using HANDLE = HandleObjectTag*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  // A SECURITY_DESCRIPTOR (platform/security.h) or null. Only CreateDirectoryW and
  // CreateDirectoryExW read it, for its owner; everything else gets the default permissions.
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;  // TRUE: the handle is passed on to child processes
};

// Closes any handle of the layer; FALSE with ERROR_INVALID_HANDLE for one that is not open.
// Closing the last handle of a file releases its sharing locks.
BOOL CloseHandle(HANDLE handle);

// ---- Constants --------------------------------------------------------------------------------

inline constexpr DWORD MAX_PATH = 260;

// Access rights (CreateFileW desired access). Read data access is GENERIC_READ, FILE_READ_DATA,
// GENERIC_EXECUTE or GENERIC_ALL; write data access is GENERIC_WRITE, FILE_WRITE_DATA,
// FILE_APPEND_DATA or GENERIC_ALL; DELETE or GENERIC_ALL is delete access. Attribute rights alone
// open the file for queries (and, with FILE_WRITE_ATTRIBUTES, for SetFileTime) without taking
// part in sharing.
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_READ = 0x80000000;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// File attributes (also the flags-and-attributes argument of CreateFileW).
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;  // a symbolic link (see Links)
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// CreateFileW flags. FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened (for GetFileTime and
// SetFileTime); the others are accepted and have no further effect here.
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// SetFilePointer(Ex) origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// MoveFileExW flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// The layer's own flag (see MoveFileExW): the replaced file's open handles do not stop the move.
inline constexpr DWORD MOVEFILE_REPLACE_BY_RENAME = 0x00800000;

// CopyFileExW flags, progress reasons and progress answers.
inline constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
inline constexpr DWORD COPY_FILE_RESTARTABLE = 0x2;
// The layer's own flag (see CopyFileExW): an existing target is replaced by a rename.
inline constexpr DWORD COPY_FILE_REPLACE_BY_RENAME = 0x00800000;
inline constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
inline constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
inline constexpr DWORD PROGRESS_CONTINUE = 0;
inline constexpr DWORD PROGRESS_CANCEL = 1;
inline constexpr DWORD PROGRESS_STOP = 2;
inline constexpr DWORD PROGRESS_QUIET = 3;

// ---- Records ----------------------------------------------------------------------------------

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, in two 32-bit halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kFileTimeUnixEpochSeconds = 11644473600LL;
// The 64-bit count of a FILETIME and back; a Unix time in seconds and back (rounding down).
constexpr std::uint64_t FileTimeToUInt64(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
constexpr FILETIME UInt64ToFileTime(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}
constexpr std::int64_t FileTimeToUnixSeconds(const FILETIME& time) {
  return static_cast<std::int64_t>(FileTimeToUInt64(time) / 10000000ULL) -
         kFileTimeUnixEpochSeconds;
}
constexpr FILETIME UnixSecondsToFileTime(std::int64_t seconds) {
  return UInt64ToFileTime(static_cast<std::uint64_t>(seconds + kFileTimeUnixEpochSeconds) *
                          10000000ULL);
}

// GetFileAttributesExW's record (information level GetFileExInfoStandard).
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;  // 0 for a directory
  DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// One entry of a find search. cFileName is the entry's name (NUL-terminated); there are no 8.3
// names here, so cAlternateFileName is always empty.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// ---- Path mapping (the layer's own calls) -----------------------------------------------------

// The Linux path that a Windows path (absolute, relative, UNC or "\\?\") denotes, resolved as
// described at the top. Existing components take their on-disk spelling. False with the last
// error set: ERROR_PATH_NOT_FOUND for an unmapped drive letter, a UNC name without a share, or
// a component that is empty where a name is needed; ERROR_INVALID_NAME for a NUL or a character
// Windows forbids in names ("<>:\"|?*" and control characters; wildcards are allowed only where a
// caller asks, see FindFirstFileW); ERROR_FILENAME_EXCED_RANGE for a path above 32767 characters.
bool WindowsPathToLinux(std::u16string_view windows_path, std::string* linux_path);

// The Windows path of a Linux path: the mapping with the longest Linux folder that holds the path
// (drive_c beats Z:), "C:\Windows", "Z:\etc\hosts", "\\server\share\x". A relative Linux path is
// first made absolute against the Linux working directory; "." and ".." are removed lexically.
// False (ERROR_INVALID_PARAMETER) only for an empty path.
bool LinuxPathToWindows(std::string_view linux_path, std::u16string* windows_path);

// The full Windows form of a path (current directory applied, "." and ".." removed, "/" turned
// into "\", the drive letter in upper case, a "\\?\" prefix kept). The text GetFullPathNameW
// gives. False with ERROR_INVALID_NAME for an empty path.
bool FullWindowsPath(std::u16string_view path, std::u16string* full_path);

// A bit mask of the drives that exist: bit 0 is A:, bit 2 C:, bit 25 Z:.
DWORD GetLogicalDrives();

// Drive types.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
// GetDriveTypeA: the type of the drive whose root is named ("C:\"; null: the current
// directory's drive; a UNC root "\\server\share\" is DRIVE_REMOTE). A drive that is not
// mapped gives DRIVE_NO_ROOT_DIR; a drive mapped for one user only (as a network drive in one
// logon session) DRIVE_REMOTE; machine.conf's "drive_<letter>_type = removable | fixed | remote
// | cdrom" gives the type of a mapped drive; any other mapped drive is DRIVE_FIXED.
UINT GetDriveTypeA(const char* root);

// ---- Folders of the machine -------------------------------------------------------------------

// These fill the buffer (size in characters, NUL included) and return the length without the NUL;
// when the buffer is too small (or null with size 0) they return the size needed with the NUL and
// leave the buffer alone.
//   GetWindowsDirectoryW/A  "C:\Windows"
//   GetSystemDirectoryW/A   "C:\Windows\System32"
//   GetTempPathW/A          the user's temporary folder with a trailing backslash,
//                           "C:\Users\<user>\AppData\Local\Temp\" (<user> is the Linux name of the
//                           process's effective user); created when missing
//   GetCurrentDirectoryW/A  the process's current directory, without a trailing backslash except
//                           at a drive root ("C:\")
// Note the argument orders, which are Windows': (buffer, size) for the first two, (size, buffer)
// for the others.
DWORD GetWindowsDirectoryW(WCHAR* buffer, DWORD size);
DWORD GetWindowsDirectoryA(char* buffer, DWORD size);
DWORD GetSystemDirectoryW(WCHAR* buffer, DWORD size);
DWORD GetSystemDirectoryA(char* buffer, DWORD size);
DWORD GetTempPathW(DWORD size, WCHAR* buffer);
DWORD GetTempPathA(DWORD size, char* buffer);
DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

// Makes an existing directory the current directory (and the Linux working directory, so that
// child processes start there). FALSE with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it
// is missing, ERROR_DIRECTORY when it is a file.
BOOL SetCurrentDirectoryW(const WCHAR* path);
BOOL SetCurrentDirectoryA(const char* path);

// GetFullPathNameW: the full form (FullWindowsPath) into the buffer, with the return convention
// above; *file_part (when not null) points at the last component in the buffer, or is null when
// the path ends in a backslash. 0 with ERROR_INVALID_NAME for an empty or null path. The path
// need not exist.
DWORD GetFullPathNameW(const WCHAR* path, DWORD size, WCHAR* buffer, WCHAR** file_part);

// GetShortPathNameW/A: there are no 8.3 names here, so the short form is the path as given. 0
// with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it does not exist. Return convention as
// above.
DWORD GetShortPathNameW(const WCHAR* path, WCHAR* buffer, DWORD size);
DWORD GetShortPathNameA(const char* path, char* buffer, DWORD size);
// GetLongPathNameW: the path with each existing component in its on-disk spelling (a "\\?\"
// prefix kept, "." and ".." removed). 0 with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it
// does not exist.
DWORD GetLongPathNameW(const WCHAR* path, WCHAR* buffer, DWORD size);

// GetDiskFreeSpaceExW: bytes available to the caller, total bytes and free bytes of the volume
// that holds the directory (a null directory: that of the current directory); each output may be
// null. FALSE with ERROR_PATH_NOT_FOUND / ERROR_FILE_NOT_FOUND when it is missing,
// ERROR_DIRECTORY when it names a file.
BOOL GetDiskFreeSpaceExW(const WCHAR* directory, std::uint64_t* free_bytes_available,
                         std::uint64_t* total_bytes, std::uint64_t* total_free_bytes);

// ---- Opening, reading and writing -------------------------------------------------------------

// CreateFileW: opens or creates a file (or, with FILE_FLAG_BACKUP_SEMANTICS, a directory).
// Dispositions and their errors:
//   CREATE_NEW         fails with ERROR_FILE_EXISTS when the file exists
//   CREATE_ALWAYS      creates or truncates; last error ERROR_ALREADY_EXISTS when it existed,
//                      else 0
//   OPEN_EXISTING      fails with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND: a folder missing)
//   OPEN_ALWAYS        opens or creates; last error ERROR_ALREADY_EXISTS when it existed, else 0
//   TRUNCATE_EXISTING  as OPEN_EXISTING, then truncates; needs write access
//                      (ERROR_INVALID_PARAMETER otherwise)
// Any other disposition: ERROR_INVALID_PARAMETER. A read-only file opened for writing or
// truncating, and a directory opened without FILE_FLAG_BACKUP_SEMANTICS or with a creating
// disposition, give ERROR_ACCESS_DENIED; a conflict with another handle's sharing gives
// ERROR_SHARING_VIOLATION (checked before anything is truncated). A new or overwritten file gets
// the attributes of flags_and_attributes (masked to the kept bits) plus ARCHIVE; a new file gets
// the mode its folder hands on (see Modes above). Truncation keeps the creation time. Anything
// but a file or a character device in the file's place (a FIFO, a socket) gives
// ERROR_ACCESS_DENIED without waiting. Unsupported paths ("\\.\device") give
// ERROR_FILE_NOT_FOUND.
// Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(const WCHAR* path, DWORD desired_access, DWORD share_mode,
                   const SECURITY_ATTRIBUTES* security, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
HANDLE CreateFileA(const char* path, DWORD desired_access, DWORD share_mode,
                   const SECURITY_ATTRIBUTES* security, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);

// Overlapped I/O is not supported: the overlapped argument must be null (else
// ERROR_INVALID_PARAMETER).
struct OVERLAPPED;

// ReadFile: reads up to `count` bytes at the file pointer; TRUE with *bytes_read 0 at the end of
// the file. ERROR_ACCESS_DENIED without read access, ERROR_INVALID_HANDLE for a handle that is not
// an open file.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* bytes_read, OVERLAPPED* overlapped);
// ReadFileAt: reads up to `count` bytes at the byte offset without using or moving the file
// pointer, so that threads sharing one handle cannot disturb each other's reads. TRUE with
// *bytes_read below count when the file ends first (0 at or past the end); errors as ReadFile,
// and ERROR_NEGATIVE_SEEK for an offset that does not fit a signed 64-bit position.
BOOL ReadFileAt(HANDLE file, void* buffer, DWORD count, std::uint64_t offset, DWORD* bytes_read);
// WriteFile: writes all bytes at the file pointer (at the end for a handle opened with
// FILE_APPEND_DATA but not FILE_WRITE_DATA). ERROR_ACCESS_DENIED without write access,
// ERROR_DISK_FULL when the volume is full (*bytes_written then tells how much was written).
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* bytes_written,
               OVERLAPPED* overlapped);

// SetFilePointerEx: moves the file pointer; a position before 0 fails with ERROR_NEGATIVE_SEEK,
// an unknown origin with ERROR_INVALID_PARAMETER. Positions past the end are allowed.
BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* new_position,
                      DWORD move_method);
// SetFilePointer: the 32-bit form. With distance_high null the distance is the signed 32-bit
// value; otherwise low and *high make one 64-bit distance and *high receives the high half of
// the new position. Returns the low half of the new position, INVALID_SET_FILE_POINTER on
// failure. Sets the last error to 0 on success, so that a position whose low half is 0xFFFFFFFF
// can be told from a failure.
DWORD SetFilePointer(HANDLE file, std::int32_t distance_low, std::int32_t* distance_high,
                     DWORD move_method);
// GetFileSizeEx / GetFileSize (low half returned, high half in *size_high when not null;
// INVALID_FILE_SIZE on failure; the last error is set to 0 on success).
BOOL GetFileSizeEx(HANDLE file, std::int64_t* size);
DWORD GetFileSize(HANDLE file, DWORD* size_high);
// SetEndOfFile: the file ends at the file pointer (grows with zeros or shrinks). Needs write
// access.
BOOL SetEndOfFile(HANDLE file);
// FlushFileBuffers: writes the file's data to the disk. Needs write access. On the handle of a
// folder (CreateFileW with FILE_FLAG_BACKUP_SEMANTICS, any access) it writes the data and names of
// every file of the file system that holds the folder, as FlushFileBuffers on a volume's handle
// does: one step that makes a whole tree of new files durable.
BOOL FlushFileBuffers(HANDLE file);

// GetFileTime / SetFileTime: creation, last access and last write times; each may be null.
// SetFileTime needs write access or FILE_WRITE_ATTRIBUTES (ERROR_ACCESS_DENIED otherwise) and
// works on a read-only file. The creation time reads, in order: the time set by SetFileTime, the
// file system's birth time, the last write time.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write);

// ---- Attributes -------------------------------------------------------------------------------

// GetFileAttributesW/A: INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// when the path does not exist. A file without any other attribute reports
// FILE_ATTRIBUTE_NORMAL.
DWORD GetFileAttributesW(const WCHAR* path);
DWORD GetFileAttributesA(const char* path);
// GetFileAttributesExW: attributes, times and size (level must be GetFileExInfoStandard, else
// ERROR_INVALID_PARAMETER); info points to a WIN32_FILE_ATTRIBUTE_DATA.
BOOL GetFileAttributesExW(const WCHAR* path, GET_FILEEX_INFO_LEVELS level, void* info);
// The layer's own addition, for callers that keep what they read from a file until the file
// changes: what the file is now. A write to the file, its replacement by another file and a
// change of its times or attributes each change a field: changed is the last change of the
// file's content or metadata, which nobody can set. The times are the file system's, as coarse
// as its clock: a file changed again within a moment of an earlier change may keep its stamp,
// so what was read from a file changed shortly before it was read is not to be kept.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, nanoseconds since 1970
  std::int64_t changed = 0;   // last change of content or metadata, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};
// GetFileStampA: TRUE and the stamp of the regular file at path (system code page), found as
// CreateFileA finds it; FALSE with the last error set when there is none: ERROR_FILE_NOT_FOUND
// or ERROR_PATH_NOT_FOUND, also for a directory and for a symbolic link (followed or not).
BOOL GetFileStampA(const char* path, FileStamp* stamp);
// SetFileAttributesW: keeps the settable bits (READONLY, HIDDEN, SYSTEM, ARCHIVE, TEMPORARY,
// OFFLINE, NOT_CONTENT_INDEXED); NORMAL alone clears them; DIRECTORY and unknown bits are ignored.
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);

// ---- Directories, deleting, moving, copying ---------------------------------------------------

// CreateDirectoryW: ERROR_ALREADY_EXISTS when the path exists (file or directory),
// ERROR_PATH_NOT_FOUND when the parent does not. The new folder's mode comes from its parent (see
// Modes above). An owner in the security attributes' descriptor (SetSecurityDescriptorOwner) is
// the new folder's owner, with that user's primary group, before anyone else can use the folder:
// root may name any user of the machine (as LocalSystem may with its restore privilege), anyone
// else only itself; another SID, or one of no user, gives ERROR_INVALID_OWNER and no folder.
BOOL CreateDirectoryW(const WCHAR* path, const SECURITY_ATTRIBUTES* security);
// CreateDirectoryExW: as CreateDirectoryW, and the new directory takes the attributes of the
// template directory (which must exist: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND; a template
// that is not a directory gives ERROR_DIRECTORY). A link to a directory as template gives a
// plain directory with the attributes of the one it leads to, never another link: a tree copy
// never opens a second way into the linked directory.
BOOL CreateDirectoryExW(const WCHAR* template_directory, const WCHAR* path,
                        const SECURITY_ATTRIBUTES* security);
// RemoveDirectoryW: ERROR_DIR_NOT_EMPTY when it holds entries, ERROR_DIRECTORY when the path is
// not a directory, ERROR_ACCESS_DENIED when it is read-only, ERROR_SHARING_VIOLATION when it is
// open without delete sharing, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing. A link
// to a directory is removed itself (whatever the directory holds), never the directory it leads
// to; a link to a file, or a dangling one, gives ERROR_DIRECTORY.
BOOL RemoveDirectoryW(const WCHAR* path);
// DeleteFileW: ERROR_ACCESS_DENIED for a read-only file or a directory (a link to a directory
// included), ERROR_SHARING_VIOLATION while it is open without FILE_SHARE_DELETE,
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing. A link to a file or a dangling link
// is removed itself; the read-only attribute of what it leads to does not count.
BOOL DeleteFileW(const WCHAR* path);

// MoveFileExW: renames a file or directory. An existing target fails with ERROR_ALREADY_EXISTS
// unless MOVEFILE_REPLACE_EXISTING is given (files only: a directory target stays and gives
// ERROR_ACCESS_DENIED; a read-only target gives ERROR_ACCESS_DENIED). A move to another volume
// copies and deletes a file with MOVEFILE_COPY_ALLOWED and fails with ERROR_NOT_SAME_DEVICE
// otherwise (and always for directories). Moving a name onto another spelling of itself changes
// its case. A source or target open without delete sharing gives ERROR_SHARING_VIOLATION. A file
// that replaces another takes the replaced file's owner, group and permission bits (the owner
// only where the caller may give files away: root).
// A null target without MOVEFILE_DELAY_UNTIL_REBOOT gives ERROR_INVALID_PARAMETER.
// A link is moved itself, never what it leads to.
// MOVEFILE_REPLACE_BY_RENAME (the layer's own, with MOVEFILE_REPLACE_EXISTING): the file that an
// existing target names is not checked for delete sharing. A rename changes none of its bytes:
// handles open on it, whatever sharing they deny, keep reading it, and a new open finds the moved
// file, so that no user who can read a file can keep its owner from replacing it. Every other
// refusal stays: a read-only or directory target, the source's own sharing, access to either
// folder. A move to another volume then copies with COPY_FILE_REPLACE_BY_RENAME. The flag is
// not written into the list of moves at restart.
//
// MOVEFILE_DELAY_UNTIL_REBOOT moves nothing now: the pair is appended, in call order, to the
// REG_MULTI_SZ value PendingFileRenameOperations of the key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, as Windows keeps it: the source as "\??\"
// followed by its full path
// ("\??\C:\dir\file", "\??\UNC\server\share\file"), then the target likewise, with "!" in
// front when MOVEFILE_REPLACE_EXISTING is given, or an empty string for a null target (delete the
// source). The machine's boot step (RunPendingFileRenames, `vmachine boot`) carries the list out.
// Checked at the call: a null source and MOVEFILE_COPY_ALLOWED (a move at restart never crosses
// volumes) give ERROR_INVALID_PARAMETER; each path must be valid and on a drive or share that
// exists (the errors of path resolution: ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND, ...); a drive
// root or share itself, and a path on drive Z: (the whole Linux tree), which the boot step would
// refuse, give ERROR_ACCESS_DENIED. Whether the
// source exists is not checked: an earlier entry may make it before the restart. A caller who
// may not write HKLM gets ERROR_ACCESS_DENIED (every process but root's, see platform/registry.h).
BOOL MoveFileExW(const WCHAR* existing, const WCHAR* target, DWORD flags);
// MoveFileW: MoveFileExW with MOVEFILE_COPY_ALLOWED.
BOOL MoveFileW(const WCHAR* existing, const WCHAR* target);

// The layer's own call: gives an open file the owner, group and permission bits of the file at
// `model`, as far as the caller may (see MoveFileExW), for a file written to replace model by a
// rename, so that what it holds is never more exposed than model while it is written. FALSE
// with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when model is missing, ERROR_ACCESS_DENIED
// when it is not a plain file (a link that is not followed included), ERROR_INVALID_HANDLE for a
// handle that is not a file.
BOOL CopyOwnerAndMode(const WCHAR* model, HANDLE file);

// The layer's own call: the user that owns the file or folder at the path and its permission
// bits (07777, Linux's), for callers that must not use what another user could change, such as
// a library about to be loaded. A link that is followed reports what it leads to. FALSE with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when the path is missing, ERROR_ACCESS_DENIED for
// a link that is not followed, ERROR_INVALID_PARAMETER for a null result.
struct FileOwnerAndMode {
  std::uint32_t owner;  // the uid (security.h's UserId)
  std::uint32_t mode;
};
BOOL GetFileOwnerAndMode(const WCHAR* path, FileOwnerAndMode* result);

// CopyFileW: copies the data, the attributes (read-only included) and the last write time.
// With fail_if_exists an existing target gives ERROR_FILE_EXISTS; a read-only or open target
// gives ERROR_ACCESS_DENIED / ERROR_SHARING_VIOLATION; a directory source ERROR_ACCESS_DENIED.
BOOL CopyFileW(const WCHAR* existing, const WCHAR* target, BOOL fail_if_exists);

// The progress routine of CopyFileExW: called once with CALLBACK_STREAM_SWITCH before the first
// byte and with CALLBACK_CHUNK_FINISHED after every chunk (sizes in bytes, stream number 1).
// PROGRESS_CANCEL and PROGRESS_STOP end the copy (the target is removed) with
// ERROR_REQUEST_ABORTED; PROGRESS_QUIET goes on without further calls.
using LPPROGRESS_ROUTINE = DWORD (*)(std::int64_t total_file_size,
                                     std::int64_t total_bytes_transferred, std::int64_t stream_size,
                                     std::int64_t stream_bytes_transferred, DWORD stream_number,
                                     DWORD callback_reason, HANDLE source_file,
                                     HANDLE destination_file, void* data);
// CopyFileExW: CopyFileW with a progress routine (may be null) and a cancel flag (may be null;
// checked between chunks, a nonzero value ends the copy with ERROR_REQUEST_ABORTED).
// COPY_FILE_FAIL_IF_EXISTS acts as fail_if_exists; COPY_FILE_RESTARTABLE is accepted.
// COPY_FILE_REPLACE_BY_RENAME (the layer's own): an existing regular file at the target (not a
// link) is not rewritten in place but replaced: the copy goes into a new file beside it (made
// exclusively, "<name>.<number>.tmp", readable by the caller alone until complete), which takes
// the target's owner, group and permission bits, then the source's attributes, and is renamed
// over the target. Handles open on the old target, whatever sharing they deny, keep reading the
// old file; a new open finds the copy. A read-only target still gives ERROR_ACCESS_DENIED, the
// source itself ERROR_SHARING_VIOLATION; a copy that fails leaves the target as it was and the
// new file removed. Without an existing target the flag changes nothing.
BOOL CopyFileExW(const WCHAR* existing, const WCHAR* target, LPPROGRESS_ROUTINE progress,
                 void* data, BOOL* cancel, DWORD flags);

// ---- Moves at restart (the layer's own calls) ------------------------------------------------

// One entry of PendingFileRenameOperations as stored: the source ("\??\C:\x"), and the target
// ("\??\C:\y", "!\??\C:\y" to replace an existing target, or empty to delete the source).
// paired is false for a source at the end of the value without its target.
struct PendingFileRename {
  std::u16string source;
  std::u16string target;
  bool paired = true;
};

// The entries of a PendingFileRenameOperations value: data is its REG_MULTI_SZ bytes (UTF-16LE
// strings, each ending in a NUL, the list in one more NUL). The strings go in pairs; an empty
// string is a target (a deletion), so the end of the list is where the bytes end, and a last
// empty string that makes the count odd is the list's own end. Pairs of two empty strings are
// padding and dropped; a last odd byte is ignored. Any bytes give an answer.
std::vector<PendingFileRename> ParsePendingFileRenames(const std::uint8_t* data, std::size_t size);
// The value's bytes for the entries (the paired ones), as MoveFileExW stores them.
std::vector<std::uint8_t> FormatPendingFileRenames(const std::vector<PendingFileRename>& entries);
// The Windows path of a stored path: "\??\C:\x" is "\\?\C:\x" (names kept exactly as stored),
// "!\??\..." the same with *replace set. False for text that is no such path (another prefix,
// nothing after it, a "!" where allow_replace is false).
bool PendingRenamePathToWindows(std::u16string_view stored, bool allow_replace,
                                std::u16string* windows_path, bool* replace);

// What became of one entry: 0, or the Win32 error it failed with.
struct PendingRenameOutcome {
  PendingFileRename entry;
  DWORD error = 0;
};

// The boot step: carries out PendingFileRenameOperations in order, then deletes the value. An
// entry with an empty target deletes its source (a file, a link, or an empty directory:
// ERROR_DIR_NOT_EMPTY otherwise); any other renames the source to the target, replacing an
// existing target only when the target carries "!" (else ERROR_ALREADY_EXISTS; a directory is
// never replaced, nor replaced by one: ERROR_ACCESS_DENIED). A regular file that replaces another
// takes its owner, group and permission bits, as MoveFileExW's replace does. Read-only
// attributes and sharing do not stop an entry: nothing is running at a restart.
// Every path is resolved by the layer (drive mapping, case) and must then lie below the folder of
// one of the machine's drives or shares other than Z: (the whole Linux tree); it is reached from
// that folder one folder at a time without following any link (ERROR_ACCESS_DENIED for a link on
// the way, a drive or share itself, or a path on Z:), and a link in the last component is itself
// deleted or renamed. So no entry, whatever its text and whatever links users planted in shared
// folders, acts outside the machine's drives or through a link.
// A failing entry is recorded in outcomes (one per entry, in order; may be null) and does not stop
// the others. Returns 0, or the error of reading or deleting the value (ERROR_ACCESS_DENIED for a
// caller who may not write HKLM; then nothing is carried out). No value: 0, nothing to do.
DWORD RunPendingFileRenames(std::vector<PendingRenameOutcome>* outcomes);

// ---- Find -------------------------------------------------------------------------------------

// FindFirstFileW: searches a directory for names matching the last component of the pattern;
// "*" matches any run of characters, "?" exactly one, without regard to case; "*.*" matches
// every name, a pattern ending in "." matches names without a dot. "." and ".." are reported
// (except at a drive root) like any entry. Entries come in case-insensitive name order, "." and
// ".." first. Fails (INVALID_HANDLE_VALUE) with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the directory does not exist.
HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
// FindNextFileW: the next entry; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
// FindClose: ends a search; FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL FindClose(HANDLE search);

// ---- Calls within open folders (the layer's own additions) ------------------------------------
//
// Walking a tree by paths looks every path up from the root again, folder after folder. These
// calls act on one entry of a folder that is held open instead, as NtCreateFile does with a
// RootDirectory handle: the entry that a names search (crt::_wfindfirstnames, which holds its
// folder open) handed out last, and the entry of the same name in a folder handle (CreateFolderW,
// CreateFoundFolderW, or CreateFileW of a directory with FILE_FLAG_BACKUP_SEMANTICS). Each call has
// the outcome of the Windows call named with it on the entries' paths (a folder's full path
// joined with the name), errors included: the common run (a regular file, reached without a link,
// copied to a name that is free) is taken in the open folders; anything else (a link, a folder, a
// taken name, a file gone or changed since the search) goes to that Windows call on the paths.
// A handle that is no names search gives ERROR_INVALID_HANDLE, one before its first entry
// ERROR_INVALID_PARAMETER; a folder handle that holds no folder, ERROR_DIRECTORY.
//
// A folder that CreateFolderW or CreateFoundFolderW made was empty, and no user other than its
// maker (and root) may add to it (see Modes): through its handle, names are matched against the
// names made through that handle, without reading the folder again. (Another process of the
// maker's that adds a name meanwhile meets a copy as it would in the moment between a look for
// the name and the create.) In any other folder handle the name is looked for as in any path.

// CreateFolderW: CreateDirectoryExW (CreateDirectoryW for a null template) that also opens the new
// folder: its handle (CloseHandle ends it), or INVALID_HANDLE_VALUE with the error of
// CreateDirectoryExW (ERROR_ALREADY_EXISTS when the path exists).
HANDLE CreateFolderW(const WCHAR* template_directory, const WCHAR* path);
// CreateFoundFolderW: CreateFolderW from the entry the search handed out last (the template) to
// the same name in the folder.
HANDLE CreateFoundFolderW(std::intptr_t search, HANDLE folder);
// DeleteFoundFileW: DeleteFileW of the entry the search handed out last: a read-only file, a
// folder, or a file whose open handles do not share deletion, is refused as DeleteFileW refuses
// it; a link goes itself, never what it leads to.
BOOL DeleteFoundFileW(std::intptr_t search);
// CopyFoundFileW: CopyFileExW (progress calls, cancel and flags as there) from the entry the
// search handed out last to the same name in the folder.
BOOL CopyFoundFileW(std::intptr_t search, HANDLE folder, LPPROGRESS_ROUTINE progress, void* data,
                    BOOL* cancel, DWORD flags);

// ---- Entries below a folder held open (the layer's own additions) ----------------------------
//
// For a caller that places files into a tree that other users may change, such as an
// application's folder in a user's profile: whatever it checked of a path, a folder of that path
// swapped for a symbolic link afterwards must not lead its writes elsewhere. Each call starts from
// a folder handle (CreateFileW of a directory with FILE_FLAG_BACKUP_SEMANTICS, or
// OpenFolderBelow) and opens each folder from the one before without following a link, so that
// the calls reach only what lies below the folder the handle holds, wherever that folder has been
// moved meanwhile. A link on the way gives ERROR_STOPPED_ON_SYMLINK, whoever owns it and wherever
// it leads. Names are Linux names (UTF-8); "." and "..", an empty name and, where one name is
// asked for, a separator give ERROR_INVALID_NAME. Like OpenNewLinuxFile these calls make no
// sharing or read-only check: they are for names the caller made or knows to be free.

// OpenFolderBelow: the folder at the relative path ("\" or "/" between folders; empty: the folder
// itself) below the folder of the handle, as a new folder handle (CloseHandle ends it). A name
// that does not exist in the exact case is looked up without regard to case, as in paths.
// INVALID_HANDLE_VALUE with ERROR_STOPPED_ON_SYMLINK for a link on the way (the last name
// included), ERROR_PATH_NOT_FOUND for a missing folder, ERROR_DIRECTORY for a name that is no
// folder (and, in every call here, for a handle of a file), ERROR_INVALID_HANDLE for a handle
// that holds no file or folder.
HANDLE OpenFolderBelow(HANDLE folder, const char* relative);
// MoveEntryBelow: renames the entry name of the folder `from` to to_name in the folder `to`, both
// as themselves (a link is moved as a link): an entry of that name that is no folder is replaced,
// as rename(2) replaces it. FALSE with the error of the rename (ERROR_FILE_NOT_FOUND when name is
// missing).
BOOL MoveEntryBelow(HANDLE from, const char* name, HANDLE to, const char* to_name);
// LinkEntryBelow: a second name, link_name in the folder `to`, for the entry name of the folder
// `from` (a link gets a second name itself, never what it leads to). FALSE with
// ERROR_ALREADY_EXISTS when link_name is taken, ERROR_FILE_NOT_FOUND when name is missing,
// ERROR_NOT_SAME_DEVICE across file systems.
BOOL LinkEntryBelow(HANDLE from, const char* name, HANDLE to, const char* link_name);
// AddExecuteModeBelow: gives the regular file name of the folder the execute permission of each
// class of users that may read it, so that it can be started. FALSE with ERROR_STOPPED_ON_SYMLINK
// for a link, ERROR_ACCESS_DENIED for anything but a regular file.
BOOL AddExecuteModeBelow(HANDLE folder, const char* name);

// ---- Private files ----------------------------------------------------------------------------

// CreatePrivateFileW: creates or empties a file for writing so that no other user can send the
// writes elsewhere, for files that a privileged process writes at a name it was given (trace
// files in the working directory):
// - every folder of the path is opened in turn from "/", and a link on the way is followed only
//   where no other user could have put it (see Links above; else ERROR_ACCESS_DENIED);
// - the file's directory must belong to the effective user or to root and must not be writable by
//   its group or by others (else ERROR_ACCESS_DENIED); the file is then opened relative to the
//   directory as it was checked, so that renaming a folder of the path afterwards changes nothing;
// - a symbolic link in the last component is never followed (ERROR_ACCESS_DENIED);
// - a missing file is created exclusively, readable and writable by the effective user only;
// - an existing file must be a regular file of the effective user with one link that is not
//   read-only (else ERROR_ACCESS_DENIED); it is truncated, and any permission it gave its group
//   or others is taken away.
// While the calling thread impersonates a user, "the effective user" is that user: the file is
// made and checked as the user's own, in a directory of the user's or root's.
// The handle has GENERIC_WRITE access and shares reading and writing. ERROR_PATH_NOT_FOUND when
// the directory does not exist, ERROR_INVALID_NAME for a path without a file name.
HANDLE CreatePrivateFileW(const WCHAR* path);
HANDLE CreatePrivateFileA(const char* path);
// CreatePrivateFileExW: CreatePrivateFileW with a choice for an existing file:
//   CREATE_ALWAYS  it is emptied (CreatePrivateFileW);
//   OPEN_ALWAYS    it is kept, and every write goes to its end, also when other handles or
//                  processes write to it meanwhile (for logs and trace files that runs append to);
//   CREATE_NEW     the call fails with ERROR_FILE_EXISTS (a link of that name counts as existing).
// Any other disposition gives ERROR_INVALID_PARAMETER. A new file, and the checks of an existing
// one, are as for CreatePrivateFileW.
HANDLE CreatePrivateFileExW(const WCHAR* path, DWORD disposition);

// CreatePrivateDirectoryW: CreateDirectoryW of a folder that only its owner may enter, as a
// security descriptor that grants the owner alone full access makes it: the folder is made by
// this call, by the effective user (the impersonated user while the thread impersonates one),
// with mode 0700 whatever the umask and the parent's mode, in the parent folder as a checked walk
// opened it (a link on the way is followed only where no other user could have put it; else
// ERROR_ACCESS_DENIED). Any name that exists already, a folder of the user's own included, gives
// ERROR_ALREADY_EXISTS and is left alone: a folder or link that someone else made is never taken
// over. The folder made is checked, opened without following a link, to be the user's with that
// mode (else ERROR_ACCESS_DENIED). ERROR_PATH_NOT_FOUND when the parent does not exist.
BOOL CreatePrivateDirectoryW(const WCHAR* path);

// ---- Change notifications ---------------------------------------------------------------------
//
// FindFirstChangeNotificationW/A: a handle that the waits (sync.h) find signalled once something
// of the kinds the filter names has changed in the folder at path and, with watch_subtree, in any
// folder below it; it stays signalled until FindNextChangeNotification, and is closed by
// FindCloseChangeNotification (or CloseHandle). Filter: FILE_NOTIFY_CHANGE_* bits (0 or unknown
// bits: ERROR_INVALID_PARAMETER); a path that is no folder: ERROR_DIRECTORY, none at all:
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
// Beneath it is one inotify instance per handle, with a watch on every folder of the tree (one
// made later is watched as it appears) and on the folders above it for the names that lead to it.
// Where the watch could miss a change the handle is signalled: events lost by the kernel, a watch
// refused (the user's limit), a folder of the tree removed or moved, the folder itself (or one of
// the names leading to it) moved, removed or replaced, and a new folder that already holds
// entries. A change the kernel does not report (a write through a shared mapping, or through a
// hard link from outside the tree) is not seen.
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
inline constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;
HANDLE FindFirstChangeNotificationW(const WCHAR* path, BOOL watch_subtree, DWORD filter);
HANDLE FindFirstChangeNotificationA(const char* path, BOOL watch_subtree, DWORD filter);
// Resets the handle until the next change; as on Windows, a change recorded after the one that
// signalled it (also before this call) signals it again at once. A handle whose watches could
// not be kept whole is set up again over the tree; where that fails, or its folder went away, it
// stays signalled.
BOOL FindNextChangeNotification(HANDLE handle);
BOOL FindCloseChangeNotification(HANDLE handle);

// ---- The C run time's file functions ----------------------------------------------------------
//
// errno (plat::crt::GetErrno) is set as the Windows run time sets it from the Win32 error:
// ENOENT (file or path not found, no more entries), EACCES (access denied, sharing violation,
// read-only), EEXIST, ENOTEMPTY, ENOSPC, EXDEV, EBADF, EINVAL; the Win32 error itself is kept as
// the run time's _doserrno (GetDosErrno).
namespace crt {

int GetDosErrno();

// _wfinddata64_t: attributes as GetFileAttributesW reports them (_A_SUBDIR = 0x10, _A_RDONLY =
// 0x01, ...), times in seconds since 1970 (-1 when not known), size in bytes.
struct _wfinddata64_t {
  unsigned attrib;
  std::int64_t time_create;
  std::int64_t time_access;
  std::int64_t time_write;
  std::int64_t size;
  WCHAR name[MAX_PATH];
};

// _wfindfirst64: a search handle (not -1) and the first entry, or -1 with errno ENOENT when
// nothing matches or the directory is missing, EINVAL for a null argument. Patterns as for
// FindFirstFileW.
std::intptr_t _wfindfirst64(const WCHAR* pattern, _wfinddata64_t* data);
// _wfindnext64: 0 and the next entry, or -1 with errno ENOENT at the end (EINVAL for a bad
// handle).
int _wfindnext64(std::intptr_t handle, _wfinddata64_t* data);
// _findclose: 0, or -1 with errno EINVAL for a handle that is not a search.
int _findclose(std::intptr_t handle);

// The layer's own addition, for scans that need names and kinds only: Windows keeps an entry's
// kind in the directory itself; Linux gives it in the entry's type, so no entry is looked at.
// _wfindfirstnames and _wfindnextnames are _wfindfirst64 and _wfindnext64 (same entries, same
// order, same errors) that fill only name and, of attrib, _A_SUBDIR and
// FILE_ATTRIBUTE_REPARSE_POINT as _wfindfirst64 gives them; the other fields are 0. The search
// holds its folder open: _wfindrecord fills the whole record of the entry last handed out, read
// now in that folder: 0, or -1 with errno ENOENT when the entry has gone (EINVAL for a handle
// that is not such a search or before the first entry). _findclose ends it.
std::intptr_t _wfindfirstnames(const WCHAR* pattern, _wfinddata64_t* data);
int _wfindnextnames(std::intptr_t handle, _wfinddata64_t* data);
int _wfindrecord(std::intptr_t handle, _wfinddata64_t* data);

// The record of _wstat64, in the run time's field order. mode holds _S_IFDIR (0x4000) or
// _S_IFREG (0x8000) and the permission bits as the Windows run time derives them: read (0444)
// always, write (0222) unless read-only, execute (0111) for directories and .exe, .com, .bat and
// .cmd files. dev and rdev are the drive number (0 = A:), -1 for a UNC path; ino, uid and gid 0,
// nlink 1; times in seconds since 1970.
struct Stat64 {
  std::uint32_t dev;
  std::uint16_t ino;
  std::uint16_t mode;
  std::int16_t nlink;
  std::int16_t uid;
  std::int16_t gid;
  std::uint32_t rdev;
  std::int64_t size;
  std::int64_t access_time;
  std::int64_t modify_time;
  std::int64_t change_time;  // the creation time, as on Windows
};
inline constexpr std::uint16_t _S_IFDIR = 0x4000;
inline constexpr std::uint16_t _S_IFREG = 0x8000;

// _wstat64: 0, or -1 with errno ENOENT (missing, or a trailing backslash on a file) / EINVAL.
int _wstat64(const WCHAR* path, Stat64* result);
// _stat64: the same for a path in the system code page.
int _stat64(const char* path, Stat64* result);

// _waccess: mode 0 (exists), 2 (write), 4 (read) or 6; -1 with ENOENT when missing, EACCES for
// write to a read-only file, EINVAL for another mode. Directories are always readable and
// writable.
int _waccess(const WCHAR* path, int mode);

// _wmkdir / _wrmdir / _wremove / _wrename: 0, or -1 with errno (EEXIST, ENOENT, EACCES,
// ENOTEMPTY, EXDEV). _wrename does not replace an existing target (EEXIST) and moves files across
// volumes; _wremove of a directory or a read-only file is EACCES.
int _wmkdir(const WCHAR* path);
int _wrmdir(const WCHAR* path);
int _wremove(const WCHAR* path);
int _wrename(const WCHAR* old_path, const WCHAR* new_path);

// _wgetcwd: the current directory into the buffer (size in characters); with a null buffer a
// new one of at least size characters from std::malloc (the caller frees it with std::free). Null
// with errno ERANGE when it does not fit.
WCHAR* _wgetcwd(WCHAR* buffer, int size);
// _getdrive: the drive of the current directory, 1 for A: to 26 for Z:; 0 when the current
// directory is on no drive (a UNC path).
int _getdrive();
// _chdrive: makes the drive (1 for A: to 26 for Z:) current: the current directory becomes the
// drive's own current directory (its root when it has none yet). 0, or -1 (errno EACCES) when
// the drive is not mapped or its directory cannot be made current. Each drive keeps its own
// current directory, as the C run-time keeps one per drive: "D:name" is relative to D:'s.
int _chdrive(int drive);
// _wgetdcwd: the current directory of the drive (0 for the current drive), as _wgetcwd.
WCHAR* _wgetdcwd(int drive, WCHAR* buffer, int size);
// _wfullpath: GetFullPathNameW into the buffer (size in characters), or into a new std::malloc
// buffer when it is null; a null or empty path gives the current directory (as _wgetcwd). Null
// with errno ERANGE when it does not fit.
WCHAR* _wfullpath(WCHAR* buffer, const WCHAR* path, std::size_t size);

// Share flags of _wfsopen.
inline constexpr int _SH_DENYRW = 0x10;
inline constexpr int _SH_DENYWR = 0x20;
inline constexpr int _SH_DENYRD = 0x30;
inline constexpr int _SH_DENYNO = 0x40;

// _wfsopen / _wfopen / fopen: a C stream on a file of a Windows path, opened through CreateFileW
// so that sharing and read-only hold; the caller uses <cstdio> on it and std::fclose closes it.
// Modes: "r" (existing, read), "w" (create or truncate, write), "a" (open or create, every write
// at the end), each with "+" for both directions; "b" binary, "t" or neither text: reading turns
// CR LF into LF and stops at a Ctrl-Z byte, writing turns LF into CR LF; "x" (with w) fails when
// the file exists; "c", "n", "N", "S", "R", "T" are accepted and change nothing. Another mode
// letter, or a second mode, gives EINVAL. _wfopen shares reading and writing (_SH_DENYNO); fopen
// takes the path in the system code page. Null with errno set on failure.
std::FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int share_flag);
std::FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
std::FILE* fopen(const char* path, const char* mode);

// _lock_file / _unlock_file: hold a stream's lock across several calls (a whole line read
// character by character); _getc_nolock reads one character of a stream the caller has locked.
void _lock_file(std::FILE* stream);
void _unlock_file(std::FILE* stream);
int _getc_nolock(std::FILE* stream);

// fopen for writing through CreatePrivateFileExW (path in the system code page): mode "w"
// (CREATE_ALWAYS) or "a" (OPEN_ALWAYS), followed by at most one of "t" (text, the default: LF is
// written as CR LF) and "b" (binary), and by "x" for CREATE_NEW ("wx", "axt", ...). Null with errno
// set on failure (EINVAL for another mode, EEXIST for an existing file with "x", EACCES for a file
// or directory that fails the checks).
std::FILE* OpenPrivateFile(const char* path, const char* mode);

// std::fopen(linux_path, "wbx") for a caller that writes many files into a folder it made and
// resolved itself: a new file at the Linux path (created with 0666 less the umask, not inherited
// by started programs), as a binary stream for writing only (no reading, no seeking). No Windows
// path is mapped and no sharing or read-only check is made, so it costs what std::fopen costs;
// but its writes meet the layer's write faults as the streams of _wfsopen do. std::fclose closes
// it and fails when a write or the close failed. Null with errno set on failure (EEXIST when
// something has the name).
std::FILE* OpenNewLinuxFile(const char* linux_path);
// The same for the name in the folder of a handle (see OpenFolderBelow): a link of that name
// counts as taken (EEXIST), a name with a separator gives EINVAL, a handle that holds no folder
// EBADF.
std::FILE* OpenNewLinuxFileBelow(HANDLE folder, const char* name);

// The C run time's low-level descriptors over the layer's files, so that sharing and read-only
// hold for them too. _open takes a path in the system code page, one of _O_RDONLY, _O_WRONLY,
// _O_RDWR and any of the other flags; pmode matters only when _O_CREAT creates the file: without
// _S_IWRITE it is created read-only. Descriptors share reading and writing (as _SH_DENYNO) and
// read and write bytes unchanged (_O_TEXT is accepted, but no line ends are translated). -1 with
// errno set on failure. _read and _write move at most count bytes and return how many, or -1;
// _close returns 0, or -1 with EBADF for a descriptor _open did not return.
inline constexpr int _O_RDONLY = 0x0000;
inline constexpr int _O_WRONLY = 0x0001;
inline constexpr int _O_RDWR = 0x0002;
inline constexpr int _O_APPEND = 0x0008;
inline constexpr int _O_CREAT = 0x0100;
inline constexpr int _O_TRUNC = 0x0200;
inline constexpr int _O_EXCL = 0x0400;
inline constexpr int _O_TEXT = 0x4000;
inline constexpr int _O_BINARY = 0x8000;
inline constexpr int _S_IREAD = 0x0100;
inline constexpr int _S_IWRITE = 0x0080;
int _open(const char* path, int oflag, int pmode);
int _read(int fd, void* buffer, unsigned count);
int _write(int fd, const void* buffer, unsigned count);
int _close(int fd);

}  // namespace crt
}  // namespace plat
