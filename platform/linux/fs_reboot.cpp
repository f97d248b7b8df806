// Moves at restart: MoveFileExW's MOVEFILE_DELAY_UNTIL_REBOOT stores them in the registry value
// PendingFileRenameOperations, and the machine's boot step carries them out on the machine's
// drives.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/fs_internal.h"
#include "platform/linux/scoped_key.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace plat::fs {
namespace {

constexpr WCHAR kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr WCHAR kPendingValue[] = u"PendingFileRenameOperations";

// The longest a writer of the list waits for another one (only processes that may write HKLM
// can open the lock file, so the wait ends with their calls).
constexpr auto kListLockWait = std::chrono::seconds(10);

// Keeps the list to one reader-and-writer at a time, across threads and processes, so that no
// appended entry is lost between the read of the value and its write. The lock file lives in
// the machine's run/ folder, made by the first writer (who may write HKLM) for its owner alone.
class ListLock {
 public:
  ListLock() : guard_(ThreadLock()) {}
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  [[nodiscard]] DWORD Take() {
    const std::string run = MachinePath("run");
    if (int error = MakeFolderWithMode(run, 0755)) return ErrorFromErrno(error);
    file_.reset(::open((run + "/pending_renames.lock").c_str(),
                       O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (file_.get() < 0) return ErrorFromErrno(errno);
    const auto give_up = std::chrono::steady_clock::now() + kListLockWait;
    while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return ErrorFromErrno(errno);
      if (std::chrono::steady_clock::now() >= give_up) return ERROR_SHARING_VIOLATION;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

 private:
  static std::mutex& ThreadLock() {
    static std::mutex lock;
    return lock;
  }

  std::lock_guard<std::mutex> guard_;
  UniqueFd file_;
};

// The Session Manager key with the rights to read and change the list. create: made when
// missing (else ERROR_FILE_NOT_FOUND then).
LONG OpenSessionManager(bool create, ScopedKey* key) {
  constexpr REGSAM kRights = KEY_QUERY_VALUE | KEY_SET_VALUE;
  if (create) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           kRights, nullptr, key->out(), nullptr);
  }
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, kRights, key->out());
}

// The value's bytes; empty when there is none.
LONG ReadList(HKEY key, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(bytes->size());
    LONG rc = RegQueryValueExW(key, kPendingValue, nullptr, &type,
                               bytes->empty() ? nullptr : bytes->data(), &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
      bytes->clear();
      return 0;
    }
    if (rc == ERROR_MORE_DATA || (rc == 0 && bytes->empty() && size > 0)) {
      bytes->resize(size);
      continue;
    }
    if (rc == 0) bytes->resize(size);
    return rc;
  }
}

// The Linux folder of the resolved path's drive or share, and the path relative to it; false for
// the drive or share itself, and for a drive that is the whole Linux tree (Z:): a move at restart
// stays on the machine's own drives.
bool BelowDriveFolder(const ResolvedPath& resolved, std::string* folder, std::string* relative) {
  if (resolved.is_root || resolved.root.empty() || resolved.root == "/") return false;
  *folder = resolved.root;
  const std::string prefix = resolved.root + "/";
  const std::string& path = resolved.linux_path;
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  *relative = path.substr(prefix.size());
  return true;
}

// The stored form of a path for the list: "\??\" and its full path ("UNC\..." for a share).
DWORD StoredPathOf(const WCHAR* path, std::u16string* stored) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return error;
  std::string folder;
  std::string relative;
  if (!BelowDriveFolder(resolved, &folder, &relative)) return ERROR_ACCESS_DENIED;
  ParsedPath plain = resolved.parsed;
  plain.long_prefix = false;
  plain.trailing_separator = false;
  const std::u16string full = FormatWindowsPath(plain);
  *stored = u"\\??\\";
  if (plain.kind == ParsedPath::Kind::kUnc) {
    *stored += u"UNC\\";
    *stored += full.substr(2);  // without the leading "\\"
  } else {
    *stored += full;
  }
  return 0;
}

// Reaches the folder of a Windows path from its drive's (or share's) folder, one folder at a time,
// following no link: the walked path names the last component in that folder.
DWORD PlaceOnDrive(const std::u16string& windows_path, WalkedPath* placed) {
  ResolvedPath resolved;
  if (DWORD error = Resolve(windows_path, kResolveExact, &resolved)) return error;
  std::string drive_folder;
  std::string relative;
  if (!BelowDriveFolder(resolved, &drive_folder, &relative)) return ERROR_ACCESS_DENIED;
  UniqueFd folder(::open(drive_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return ErrorFromErrno(errno);
  struct stat folder_st;
  if (::fstat(folder.get(), &folder_st) != 0) return ErrorFromErrno(errno);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', pos);
    const std::string name =
        relative.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (name.empty() || name == "." || name == "..") return ERROR_INVALID_NAME;
    if (slash == std::string::npos) {
      placed->folder = std::move(folder);
      placed->folder_st = folder_st;
      placed->name = name;
      return 0;
    }
    UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    if (::fstat(next.get(), &folder_st) != 0) return ErrorFromErrno(errno);
    if (S_ISLNK(folder_st.st_mode)) return ERROR_ACCESS_DENIED;
    if (!S_ISDIR(folder_st.st_mode)) return ERROR_PATH_NOT_FOUND;
    folder = std::move(next);
    pos = slash + 1;
  }
}

DWORD DeletePlaced(const WalkedPath& at) {
  struct stat st;
  if (int error = StatWalked(at, &st)) return ErrorFromErrno(error);
  const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(at.folder.get(), at.name.c_str(), flags) != 0) {
    return errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
  }
  return 0;
}

DWORD RenamePlaced(const WalkedPath& from, const WalkedPath& to, bool replace) {
  struct stat source_st, target_st;
  if (int error = StatWalked(from, &source_st)) return ErrorFromErrno(error);
  const bool target_exists = StatWalked(to, &target_st) == 0;
  if (target_exists) {
    if (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino &&
        from.folder_st.st_ino == to.folder_st.st_ino && from.name == to.name) {
      return 0;  // the name onto itself
    }
    if (!replace) return ERROR_ALREADY_EXISTS;
    if (S_ISDIR(target_st.st_mode) || S_ISDIR(source_st.st_mode)) return ERROR_ACCESS_DENIED;
    if (S_ISREG(source_st.st_mode) && S_ISREG(target_st.st_mode)) {
      UniqueFd source(::openat(from.folder.get(), from.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (source.get() >= 0) TakeOverOwnerAndMode(source.get(), target_st);
    }
  }
  if (RenameWalked(from, to, to.name, replace) != 0) {
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    return errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrorFromErrno(errno);
  }
  return 0;
}

DWORD CarryOut(const PendingFileRename& entry) {
  if (!entry.paired) return ERROR_INVALID_PARAMETER;
  std::u16string source_path, target_path;
  bool replace = false;
  if (!PendingRenamePathToWindows(entry.source, false, &source_path, &replace)) {
    return ERROR_INVALID_NAME;
  }
  WalkedPath from;
  if (DWORD error = PlaceOnDrive(source_path, &from)) return error;
  if (entry.target.empty()) return DeletePlaced(from);
  if (!PendingRenamePathToWindows(entry.target, true, &target_path, &replace)) {
    return ERROR_INVALID_NAME;
  }
  WalkedPath to;
  if (DWORD error = PlaceOnDrive(target_path, &to)) return error;
  return RenamePlaced(from, to, replace);
}

}  // namespace

BOOL ScheduleMoveAtRestart(const WCHAR* existing, const WCHAR* target, DWORD flags) {
  if (!existing || (flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_INVALID_PARAMETER);
  PendingFileRename entry;
  if (DWORD error = StoredPathOf(existing, &entry.source)) return Fail(error);
  if (target) {
    if (DWORD error = StoredPathOf(target, &entry.target)) return Fail(error);
    if (flags & MOVEFILE_REPLACE_EXISTING) entry.target.insert(0, u"!");
  }
  ScopedKey key;
  if (LONG rc = OpenSessionManager(true, &key)) return Fail(static_cast<DWORD>(rc));
  ListLock lock;
  if (DWORD error = lock.Take()) return Fail(error);
  std::vector<std::uint8_t> bytes;
  if (LONG rc = ReadList(key.get(), &bytes)) return Fail(static_cast<DWORD>(rc));
  std::vector<PendingFileRename> entries = ParsePendingFileRenames(bytes.data(), bytes.size());
  entries.push_back(std::move(entry));
  bytes = FormatPendingFileRenames(entries);
  if (LONG rc = RegSetValueExW(key.get(), kPendingValue, 0, REG_MULTI_SZ, bytes.data(),
                               static_cast<DWORD>(bytes.size()))) {
    return Fail(static_cast<DWORD>(rc));
  }
  // A restart may come at any time: the entry is made durable now.
  if (LONG rc = RegFlushKey(key.get())) return Fail(static_cast<DWORD>(rc));
  return 1;
}

}  // namespace plat::fs

namespace plat {
using namespace fs;

DWORD RunPendingFileRenames(std::vector<PendingRenameOutcome>* outcomes) {
  if (outcomes) outcomes->clear();
  ScopedKey key;
  LONG rc = OpenSessionManager(false, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return 0;
  if (rc) return static_cast<DWORD>(rc);
  ListLock lock;
  if (DWORD error = lock.Take()) return error;
  std::vector<std::uint8_t> bytes;
  if ((rc = ReadList(key.get(), &bytes))) return static_cast<DWORD>(rc);
  for (PendingFileRename& entry : ParsePendingFileRenames(bytes.data(), bytes.size())) {
    const DWORD error = CarryOut(entry);
    if (outcomes) outcomes->push_back(PendingRenameOutcome{std::move(entry), error});
  }
  rc = RegDeleteValueW(key.get(), kPendingValue);
  if (rc == 0) rc = RegFlushKey(key.get());
  return rc == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(rc);
}

}  // namespace plat
