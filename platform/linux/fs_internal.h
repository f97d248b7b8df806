// Shared pieces of the file-system area: path resolution, the handle table, the attribute record,
// sharing locks and error translation. Only platform/linux/ includes this.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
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
// A UTF-8 name folded code point by code point: two names are equal without regard to case
// (NamesEqualNoCase) exactly when their foldings are equal.
std::u32string FoldedName(std::string_view name);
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

// Closes a descriptor at the end of its scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A path walked up to its last component: the folder that holds it, opened (O_PATH) by a walk
// from "/" with openat and O_NOFOLLOW, each link on the way followed only where MayFollowLink
// allows it (where no link is on the way, by one lookup that refuses every link), and the name
// of the last component in that folder ("." for "/").
struct WalkedPath {
  UniqueFd folder;
  struct stat folder_st {};
  std::string name;
  int links_left = 40;  // as the kernel's limit on links in one lookup
};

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
  struct stat st {};  // valid when exists (a followed link's target; a link that is not followed)
  // The last component is a symbolic link: followed or not, dangling too (then exists is false
  // and link_st alone describes it).
  bool is_link = false;
  struct stat link_st {};  // the link itself, valid when is_link
  // The folder that holds the last component, when the lookup reached it without meeting any
  // link (OpenFolderWithoutLinks), so that it is the folder WalkToLast would give; invalid
  // otherwise. The calls that act on the path work through it rather than walking again.
  WalkedPath walked;
};

// The resolved path walked up to its last component: the folder the lookup opened (taken from
// resolved), else a new walk of its Linux path (WalkToLast). 0 or an errno.
int TakeWalk(ResolvedPath* resolved, WalkedPath* walked);

// The attributes of a link, which Windows reports as a reparse point: FILE_ATTRIBUTE_DIRECTORY
// besides when it leads to a directory (as a junction does).
inline DWORD LinkAttributes(bool leads_to_directory) {
  return FILE_ATTRIBUTE_REPARSE_POINT | (leads_to_directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
}
// Whether a resolved link leads to a directory (it is followed and its target is one).
inline bool LeadsToDirectory(const ResolvedPath& resolved) {
  return resolved.is_link && resolved.exists && S_ISDIR(resolved.st.st_mode);
}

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
// The current directory of the drive (A to Z, either case): the current directory when it is on
// that drive, else the one the drive had when the current directory last left it, else its root
// ("D:\"). Empty for a character that names no drive.
std::u16string DriveCurrentDirectory(char16_t letter);

// The Linux folder of a drive letter ("" for "/"), false when the letter is not mapped.
bool DriveRoot(char16_t letter, std::string* root);
// Makes drive C's folders for the machine root and the calling user (once per root and user).
void EnsureDriveLayout();
// The Linux name of the effective user.
std::string UserName();

// ---- Modes ------------------------------------------------------------------------------------

// Every file and folder the layer makes gets its mode set explicitly after it is made, so that
// the process's umask changes nothing. A new file or folder takes its permissions from the folder
// that holds it, as a Windows file inherits its folder's access list: the owner may read and
// write (and search a folder); the group and others may read (and search) where the folder lets
// them read, and never write. So a file in a private folder is private, and one in a shared
// folder (C:\Windows\Temp) is readable but belongs to its maker alone.
mode_t InheritedFileMode(const struct stat& folder);
mode_t InheritedFolderMode(const struct stat& folder);
// Makes a folder with exactly the mode (0 when made or already a folder, else errno). An existing
// folder is left as it is.
int MakeFolderWithMode(const std::string& path, mode_t mode);

// ---- Walking paths ----------------------------------------------------------------------------

// Whether a symbolic link may be followed, given the folder that holds it. In a folder that users
// other than the caller and root can change (one with group or other write permission, or one
// that another user owns) only links that the caller or root owns are followed: as Linux's
// protected_symlinks does for sticky shared folders, whatever the host's setting, and for every
// folder another user controls. So no user can send another user's calls elsewhere.
bool MayFollowLink(const struct stat& folder, const struct stat& link);

// Calls visit(name) (a NUL-terminated char*), or visit(name, type) with the entry's d_type, for
// each entry of the folder open for reading at listed, "." and ".." included, reading the entries
// straight from the kernel (a DIR stream costs three more calls per folder). False when the folder
// cannot be read.
template <typename Visit>
bool ForEachEntry(int listed, Visit visit) {
  alignas(struct dirent64) char buffer[16384];
  for (;;) {
    ssize_t length = ::getdents64(listed, buffer, sizeof buffer);
    if (length < 0) return false;
    if (length == 0) return true;
    for (ssize_t pos = 0; pos < length;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
      pos += entry->d_reclen;
      if constexpr (std::is_invocable_v<Visit, const char*, unsigned char>) {
        visit(entry->d_name, entry->d_type);
      } else {
        visit(entry->d_name);
      }
    }
  }
}

// The on-disk name in the folder open at folder (any kind of descriptor) that equals name without
// regard to case; empty when none. Where several spellings exist, the smallest in byte order wins.
std::string FindNoCaseAt(int folder, const std::string& name);

// The whole contents of a small file such as one of /proc's (read with open and read: a process
// that ends while its file is read gives false, never an exception). False when it cannot be
// opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string* contents);

// Opens a folder (O_PATH) by a path absolute or relative to base, refusing every symbolic link
// on the way (openat2's RESOLVE_NO_SYMLINKS): where it succeeds, no link was there to be judged
// and the folder is the one a walk would reach. The descriptor, or -1 with errno set.
int OpenFolderWithoutLinks(int base, const std::string& path);
// Walks an absolute Linux path up to its last component. 0 or an errno: EACCES for a link that
// is not followed, ENOENT or ENOTDIR for a missing folder, ELOOP for too many links.
int WalkToLast(const std::string& linux_path, WalkedPath* walked);
// Renames a walked path's last component to to_name in to's folder (renameat2), never replacing
// an existing target unless replace (EEXIST then). 0, or -1 with errno set.
int RenameWalked(const WalkedPath& from, const WalkedPath& to, const std::string& to_name,
                 bool replace);
// Opens the walked path's last component with the flags (O_NOFOLLOW and O_CLOEXEC added; mode
// for O_CREAT). A link there is followed where MayFollowLink allows (walked then names the link's
// target in its own folder), else EACCES; with O_CREAT | O_EXCL a link counts as existing
// (EEXIST). The descriptor, or -1 with errno set.
int OpenWalked(WalkedPath* walked, int flags, mode_t mode = 0);
// lstat of the walked path's last component, without following a link.
int StatWalked(const WalkedPath& walked, struct stat* st);
// Sets the mode of an open file or folder, also through an O_PATH descriptor.
int ChangeModeOf(int fd, mode_t mode);

// ---- Moves at restart ------------------------------------------------------------------------

// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT: appends the pair to PendingFileRenameOperations
// (see fs.h). Sets the last error.
BOOL ScheduleMoveAtRestart(const WCHAR* existing, const WCHAR* target, DWORD flags);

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
// Reads the record of the entry name in the folder open at folder, following a link there when
// follow; by path (the same entry) where the kernel cannot read it relative to the folder.
DosRecord ReadDosRecordAt(int folder, const std::string& name, const std::string& path,
                          bool follow);
// The record of a resolved path (of a followed link's target): through the folder its lookup
// opened, else by its path.
DosRecord RecordOf(const ResolvedPath& resolved);
// Writes the record; false with errno when the file system refuses. ENOTSUP means the file
// system keeps no extended attributes.
bool WriteDosRecord(int fd, const std::string& path, const DosRecord& record);

// The Windows attributes of a file from its stat data and record.
DWORD AttributesOf(const struct stat& st, const DosRecord& record);
// Stores attributes (kept bits; NORMAL alone clears), mirroring read-only into the write
// permission bits of a regular file. Returns 0 or an error code.
// current: the file's record where the caller knows it (a file it has just made has none); a
// regular file known to have none keeps none where it would only repeat what the file reports.
DWORD StoreAttributes(int fd, const std::string& path, const struct stat& st, DWORD attributes,
                      const DosRecord* current = nullptr);
// Opens a file or folder for changing its attributes and mode, by a checked walk (WalkToLast):
// for reading where the caller may, else O_PATH. Returns 0 or an error code.
DWORD OpenForAttributes(const std::string& linux_path, UniqueFd* file);
// True when the path's attributes say read-only.
bool IsReadOnly(const std::string& path, const struct stat& st);
bool IsReadOnly(const ResolvedPath& resolved);  // of resolved.st, by RecordOf
// Of the walked path's last component (a link followed), st being its stat.
bool IsReadOnly(const WalkedPath& at, const std::string& path, const struct stat& st);

// FILETIME counts of a stat time and back.
std::uint64_t FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(std::uint64_t file_time);
// The creation time of a file: the record's, the birth time, else the last write time.
std::uint64_t CreationTimeOf(int fd, const std::string& path, const struct stat& st,
                             const DosRecord& record);

// Gives a regular file open at fd the owner, group and permission bits of another (replaced),
// as far as the caller may: root changes the owner, a member of the group the group. Returns 0
// or an errno (of the mode's change; EINVAL when either is not a regular file).
int TakeOverOwnerAndMode(int fd, const struct stat& replaced);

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
  bool created = false;         // this open made the file
  mode_t made_mode = 0;         // the permission bits it gave the file it made (0: not known)
  bool holds_checking = false;  // its locks were taken with Checking::kKeepUntilClose
  // The stat as the open saw it (of an existing regular file, device or folder), else st_nlink 0.
  struct stat opened_st {};
  std::string linux_path;
  // A folder's full Windows path, for the calls that act within it (CopyFoundFileW).
  std::u16string windows_path;
  // Of a folder that this handle made (CreateFolderW): the names made in it through the handle
  // (folded, see FoldedName). The folder was empty when made and no other user may write in it,
  // so these are the names it holds, unless the maker's own processes add others meanwhile, in
  // which case their names meet ours as they would in the moment between a look and a create.
  struct MadeNames {
    std::mutex lock;
    std::unordered_set<std::u32string> names;
  };
  std::unique_ptr<MadeNames> made_names;
};

// Opens a file as CreateFileW does (flags and errors as documented there), without making a
// handle; the C run time's streams hold the object directly. Sets the last error.
std::shared_ptr<FileObject> OpenFileObject(std::u16string_view path, DWORD access, DWORD share,
                                           DWORD disposition, DWORD flags_and_attributes,
                                           bool inherit);
// The file object of a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<FileObject> FileOfHandle(HANDLE handle);

// The longest a share check waits while other openers of the file are in the middle of theirs,
// before it gives up with ERROR_SHARING_VIOLATION.
inline constexpr std::uint32_t kShareWaitMs = 500;

// How TakeShareLocks leaves the "checking" byte that an opener holds while it checks.
enum class Checking {
  kRelease,  // released once the locks are taken: the handle is established
  // Kept until fd closes: for a descriptor that is closed right after one act (a deletion, a
  // rename). An opener that meets its locks meanwhile waits a moment and looks again, rather than
  // failing at once; it then finds the act done and the locks gone, just as it would have had it
  // looked a moment later. Which outcomes are possible does not change, and one call is saved.
  kKeepUntilClose,
};

// Checks and takes the sharing locks of a new handle on lock_fd (a descriptor open for reading).
// access and deny are masks of read (1), write (2) and delete (4). Returns 0 or
// ERROR_SHARING_VIOLATION: at once when an established handle conflicts, after at most
// kShareWaitMs when the conflict is with openers still checking (or with locks that someone
// holds to stall the check). Nothing here waits on a lock. *waited (when given) tells whether it
// had to look again.
DWORD TakeShareLocks(int lock_fd, unsigned access, unsigned deny,
                     Checking checking = Checking::kRelease, bool* waited = nullptr);

// Lets go of the checking byte that TakeShareLocks kept (Checking::kKeepUntilClose), for a
// descriptor that stays open longer after all: from then on the handle is established.
void ReleaseChecking(int lock_fd);

// Takes delete access on a file that is about to be deleted or renamed, for as long as fd stays
// open: 0 when no open handle denies delete sharing, else ERROR_SHARING_VIOLATION (as above). A
// handle opened meanwhile that denies delete then sees the deletion coming and fails. The
// checking byte stays held (kKeepUntilClose) where the act follows at once and fd closes after it.
inline DWORD TakeDeleteAccess(int fd, Checking checking = Checking::kKeepUntilClose) {
  return TakeShareLocks(fd, 4u, 0u, checking);
}

// ---- Search -----------------------------------------------------------------------------------

struct FoundEntry {
  std::u16string name;
  DWORD attributes = 0;
  std::uint64_t creation = 0, access = 0, write = 0;
  std::uint64_t size = 0;
};

// A find search: the matching entries, read at its start. A search of names and kinds keeps its
// folder open, so that the record of an entry is read there when asked for.
class SearchObject : public HandleObject {
 public:
  bool IsSearch() const override { return true; }
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
  bool names_only = false;
  UniqueFd folder;
  struct stat folder_st {};
  std::string directory;          // the folder's Linux path
  std::u16string windows_folder;  // the folder's full Windows path
};

// The names search of a handle (_wfindfirstnames), or null.
std::shared_ptr<SearchObject> NamesSearchOf(std::intptr_t handle);

// The attributes a names search gives: an entry's kind.
inline constexpr DWORD kKindBits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// Lists the entries matching a pattern path. Returns 0 or an error code (ERROR_FILE_NOT_FOUND
// when none match).
DWORD ListMatches(const WCHAR* pattern, std::vector<FoundEntry>* entries);
// The same list with names and kinds only (FILE_ATTRIBUTE_DIRECTORY and
// FILE_ATTRIBUTE_REPARSE_POINT as ListMatches gives them), the folder kept open in search.
DWORD ListNames(const WCHAR* pattern, SearchObject* search);
// The full entry of a name of a names-only search, read now. False when it has gone.
bool DescribeFound(const SearchObject& search, const std::u16string& name, FoundEntry* entry);

// ---- The C run time ---------------------------------------------------------------------------

// Sets errno and _doserrno from a Win32 error as the Windows run time does.
void SetCrtErrorFromWin32(DWORD error);
void SetDosErrno(int value);

}  // namespace plat::fs
