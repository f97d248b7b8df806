// Shared pieces of the file-system area: path resolution, the handle table, the attribute record,
// sharing locks and error translation. Only platform/linux/ includes this.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace plat::fs {

// ---- Text -------------------------------------------------------------------------------------

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// System code page text ("A" calls) to wide text; false for text the page cannot convert.
bool AnsiToWide(const char* text, std::u16string* wide);
// Wide text to the system code page, for the "A" calls' answers.
std::string WideToAnsi(std::u16string_view text);
// Length of a NUL-terminated wide text.
std::size_t WideLength(const WCHAR* text);

// Copies text with a NUL into buffer (size in characters) with the return convention of the
// Windows "fill a buffer" calls: the length without the NUL, or the size needed (NUL included)
// when the buffer is too small.
DWORD CopyOut(std::u16string_view text, WCHAR* buffer, DWORD size);
DWORD CopyOutAnsi(std::u16string_view text, char* buffer, DWORD size);

// Case folding of one code point (ASCII and Unicode simple case folding), and equality of two
// UTF-8 names without regard to case.
char32_t FoldCase(char32_t c);
bool NamesEqualNoCase(std::string_view a, std::string_view b);
// Wildcard match of a UTF-16 name against a pattern ("*", "?"), without regard to case.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name);

// ---- Paths ------------------------------------------------------------------------------------

// A Windows path taken apart and made absolute.
struct ParsedPath {
  enum class Kind { kDrive, kUnc, kDevice };
  Kind kind = Kind::kDrive;
  char16_t drive = u'C';              // kDrive: upper-case letter
  std::u16string server, share;       // kUnc
  std::u16string device;              // kDevice: the text after "\\.\"
  std::vector<std::u16string> parts;  // components below the root, "." and ".." removed
  bool long_prefix = false;           // written with "\\?\"
  bool trailing_separator = false;    // ended in a separator after a component
};

// How ParseWindowsPath checks the characters of names.
enum class NameCheck {
  kStrict,        // no wildcards, no characters Windows forbids in names
  kWildcardLast,  // as kStrict, but the last component may hold "*" and "?"
  kNone,          // anything but a NUL (GetFullPathNameW checks nothing)
};

// Parses a path (made absolute against the current directory). Returns an error code or 0.
DWORD ParseWindowsPath(std::u16string_view path, NameCheck check, ParsedPath* parsed);
// The full Windows text of a parsed path (GetFullPathNameW's form).
std::u16string FormatWindowsPath(const ParsedPath& parsed);

// The outcome of mapping a path to the Linux file system.
struct ResolvedPath {
  ParsedPath parsed;
  std::u16string full;                   // FormatWindowsPath(parsed)
  std::string linux_path;                // "" never: a drive root mapped to "/" is "/"
  std::string root;                      // the Linux folder of the drive or share ("" for "/")
  std::vector<std::string> linux_parts;  // the components as found on disk (or as written)
  bool is_root = false;                  // the path is the drive root or \\server\share
  bool parent_exists = false;            // every component above the last exists and is a folder
  bool exists = false;
  struct stat st {};  // valid when exists
};

enum ResolveFlags : unsigned {
  kResolveExact = 0,
  kResolveWildcards = 1,  // the last component may hold wildcards (not looked up)
};

// Resolves a Windows path. Returns 0 or an error code. A device path gives ERROR_FILE_NOT_FOUND.
DWORD Resolve(std::u16string_view path, unsigned flags, ResolvedPath* resolved);
// Resolve for a NUL-terminated argument of a Win32 call (null: ERROR_INVALID_PARAMETER).
DWORD ResolveArg(const WCHAR* path, unsigned flags, ResolvedPath* resolved);

// The error for a path that does not exist: ERROR_FILE_NOT_FOUND when its folder exists,
// ERROR_PATH_NOT_FOUND otherwise.
inline DWORD NotFoundError(const ResolvedPath& resolved) {
  return resolved.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The process's current directory, a full Windows path; a new machine root starts again from
// the Linux working directory.
std::u16string CurrentDirectory();

// The Linux folder of a drive letter ("" for "/"), false when the letter is not mapped.
bool DriveRoot(char16_t letter, std::string* root);
// Makes drive C's folders for the machine root and the calling user (once per root and user).
void EnsureDriveLayout();
// The Linux name of the effective user.
std::string UserName();
// The machine's run/ folder (created).
std::string RunDirectory();

// ---- Errors -----------------------------------------------------------------------------------

// The Win32 error for a Linux errno of a file operation.
DWORD ErrorFromErrno(int error_number);
// Sets the last error and returns FALSE.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// ---- Attributes -------------------------------------------------------------------------------

inline constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                         FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The extended-attribute record of a file.
struct DosRecord {
  bool present = false;  // the file has a record
  DWORD attributes = 0;  // kept bits only
  bool has_creation = false;
  std::uint64_t creation = 0;  // FILETIME count
};

// Reads the record (fd >= 0: through the descriptor, else the path).
DosRecord ReadDosRecord(int fd, const std::string& path);
// Writes the record; false with errno when the file system refuses. ENOTSUP means the file
// system keeps no extended attributes.
bool WriteDosRecord(int fd, const std::string& path, const DosRecord& record);

// The Windows attributes of a file from its stat data and record.
DWORD AttributesOf(const struct stat& st, const DosRecord& record);
// Stores attributes (kept bits; NORMAL alone clears), mirroring read-only into the write
// permission bits of a regular file. Returns 0 or an error code.
DWORD StoreAttributes(int fd, const std::string& path, const struct stat& st, DWORD attributes);
// True when the path's attributes say read-only.
bool IsReadOnly(const std::string& path, const struct stat& st);

// FILETIME counts of a stat time and back.
std::uint64_t FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(std::uint64_t file_time);
// The creation time of a file: the record's, the birth time, else the last write time.
std::uint64_t CreationTimeOf(int fd, const std::string& path, const struct stat& st,
                             const DosRecord& record);

// ---- Handles ----------------------------------------------------------------------------------

// An object behind a HANDLE. Areas other than files add their own kinds.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // FindClose only closes searches; CloseHandle closes everything else.
  virtual bool IsSearch() const { return false; }
};

// Adds an object to the table; returns its new handle (never reused in the process's life).
HANDLE AddHandle(std::shared_ptr<HandleObject> object);
// The object of a handle, or null.
std::shared_ptr<HandleObject> LookUpHandle(HANDLE handle);
// Removes a handle; the object goes when its last user lets it go. False when not open.
bool RemoveHandle(HANDLE handle);

// An open file or directory.
class FileObject : public HandleObject {
 public:
  ~FileObject() override;

  int fd = -1;
  int lock_fd = -1;  // descriptor holding the sharing locks (fd itself, or its own)
  bool can_read = false;
  bool can_write = false;
  bool can_write_attributes = false;
  bool append_only = false;  // every write goes to the end
  bool is_directory = false;
  std::string linux_path;
};

// Opens a file as CreateFileW does (flags and errors as documented there), without making a
// handle; the C run time's streams hold the object directly. Sets the last error.
std::shared_ptr<FileObject> OpenFileObject(std::u16string_view path, DWORD access, DWORD share,
                                           DWORD disposition, DWORD flags_and_attributes,
                                           bool inherit);
// The file object of a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<FileObject> FileOfHandle(HANDLE handle);

// The sharing gate of one file: while it is held, no process of this machine root checks or
// takes the sharing locks of that file. Opens hold it across their check and lock; deletions and
// renames across their check and the change, so that no new handle can deny them meanwhile.
// A gate may cover two files (a rename's source and target); a thread holds one gate at a time.
class ShareGate {
 public:
  explicit ShareGate(const struct stat& st, const struct stat* second = nullptr);
  ~ShareGate();
  ShareGate(const ShareGate&) = delete;
  ShareGate& operator=(const ShareGate&) = delete;

 private:
  std::unique_lock<std::mutex> process_lock_;
  int gate_fd_ = -1;
  std::vector<long long> bytes_;
};

// With the file's gate held, checks and takes the sharing locks of a new handle on lock_fd (a
// descriptor open for reading). access and deny are masks of read (1), write (2) and delete (4).
// Returns 0 or ERROR_SHARING_VIOLATION.
DWORD TakeShareLocks(int lock_fd, unsigned access, unsigned deny);

// With the file's gate held: 0 when no open handle of the file denies delete sharing, else
// ERROR_SHARING_VIOLATION.
DWORD CheckDeleteSharing(const std::string& linux_path);

// Opens "\\.\name" paths (pipes); set by the area that serves them. Null: such paths are not
// found.
using DeviceOpener = HANDLE (*)(std::u16string_view device, DWORD access, DWORD share,
                                DWORD disposition, DWORD flags, bool inherit);
void SetDeviceOpener(DeviceOpener opener);

// ---- Search -----------------------------------------------------------------------------------

struct FoundEntry {
  std::u16string name;
  DWORD attributes = 0;
  std::uint64_t creation = 0, access = 0, write = 0;
  std::uint64_t size = 0;
};

// A find search: the matching entries, read at its start.
class SearchObject : public HandleObject {
 public:
  bool IsSearch() const override { return true; }
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
};

// Lists the entries matching a pattern path. Returns 0 or an error code (ERROR_FILE_NOT_FOUND
// when none match).
DWORD ListMatches(const WCHAR* pattern, std::vector<FoundEntry>* entries);

// ---- The C run time ---------------------------------------------------------------------------

// Sets errno and _doserrno from a Win32 error as the Windows run time does.
void SetCrtErrorFromWin32(DWORD error);
void SetDosErrno(int value);

}  // namespace plat::fs
