// File attributes and times: the extended-attribute record that keeps the Windows attributes and
// a set creation time, and the calls that read and change them.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

// Record layout (little-endian): version byte 1, 4 bytes of attributes, and, when a creation
// time was set, its 8-byte FILETIME count.
constexpr const char* kRecordName = "user.veldrane.dos";
constexpr unsigned char kRecordVersion = 1;
constexpr std::size_t kShortRecord = 5;
constexpr std::size_t kLongRecord = 13;

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// The /proc name of an open descriptor, which reaches the very file it holds (also for an O_PATH
// descriptor, on which the f*xattr calls fail).
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// getxattrat(2) (Linux 6.13): reads an attribute of an entry of a folder without a lookup from
// the root. Its number is the same on every architecture; older kernels answer ENOSYS.
constexpr long kSysGetxattrat = 464;
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};
std::atomic<bool> g_no_getxattrat{false};

// The record's bytes of an entry in a folder, following a link there when follow; -1 with errno
// ENOSYS when the kernel cannot read them so.
ssize_t GetRecordAt(int folder, const char* name, bool follow, unsigned char* bytes,
                    std::size_t size) {
  if (g_no_getxattrat.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  XattrArgs args{reinterpret_cast<std::uintptr_t>(bytes), static_cast<std::uint32_t>(size), 0};
  long length = ::syscall(kSysGetxattrat, folder, name, follow ? 0 : AT_SYMLINK_NOFOLLOW,
                          kRecordName, &args, sizeof args);
  if (length < 0 && errno == ENOSYS) g_no_getxattrat.store(true, std::memory_order_relaxed);
  return static_cast<ssize_t>(length);
}

DosRecord ParseRecord(const unsigned char* bytes, ssize_t length) {
  DosRecord record;
  if (length < static_cast<ssize_t>(kShortRecord) || bytes[0] != kRecordVersion) return record;
  record.present = true;
  record.attributes =
      (DWORD{bytes[1]} | DWORD{bytes[2]} << 8 | DWORD{bytes[3]} << 16 | DWORD{bytes[4]} << 24) &
      kKeptAttributes;
  if (length >= static_cast<ssize_t>(kLongRecord)) {
    record.has_creation = true;
    for (int i = 7; i >= 0; --i) record.creation = (record.creation << 8) | bytes[5 + i];
  }
  return record;
}

}  // namespace

DosRecord ReadDosRecord(int fd, const std::string& path) {
  unsigned char bytes[kLongRecord + 1];
  ssize_t length = fd >= 0 ? ::fgetxattr(fd, kRecordName, bytes, sizeof bytes)
                           : ::getxattr(path.c_str(), kRecordName, bytes, sizeof bytes);
  if (fd >= 0 && length < 0 && errno == EBADF) {
    // A descriptor opened only for attribute queries (O_PATH) cannot read attributes itself.
    length = ::getxattr(ProcName(fd).c_str(), kRecordName, bytes, sizeof bytes);
  }
  return ParseRecord(bytes, length);
}

DosRecord ReadDosRecordAt(int folder, const std::string& name, const std::string& path,
                          bool follow) {
  unsigned char bytes[kLongRecord + 1];
  ssize_t length = GetRecordAt(folder, name.c_str(), follow, bytes, sizeof bytes);
  // EPERM: a filter on system calls that does not know the call (a user attribute itself is never
  // refused so for reading).
  if (length < 0 && (errno == ENOSYS || errno == EPERM)) {
    length = follow ? ::getxattr(path.c_str(), kRecordName, bytes, sizeof bytes)
                    : ::lgetxattr(path.c_str(), kRecordName, bytes, sizeof bytes);
  }
  return ParseRecord(bytes, length);
}

DosRecord RecordOf(const ResolvedPath& resolved) {
  if (resolved.walked.folder.get() < 0) return ReadDosRecord(-1, resolved.linux_path);
  return ReadDosRecordAt(resolved.walked.folder.get(), resolved.walked.name, resolved.linux_path,
                         true);
}

bool WriteDosRecord(int fd, const std::string& path, const DosRecord& record) {
  unsigned char bytes[kLongRecord];
  bytes[0] = kRecordVersion;
  for (int i = 0; i < 4; ++i)
    bytes[1 + i] = static_cast<unsigned char>(record.attributes >> (8 * i));
  std::size_t length = kShortRecord;
  if (record.has_creation) {
    for (int i = 0; i < 8; ++i)
      bytes[5 + i] = static_cast<unsigned char>(record.creation >> (8 * i));
    length = kLongRecord;
  }
  int result = fd >= 0 ? ::fsetxattr(fd, kRecordName, bytes, length, 0)
                       : ::setxattr(path.c_str(), kRecordName, bytes, length, 0);
  if (fd >= 0 && result != 0 && errno == EBADF) {
    result = ::setxattr(ProcName(fd).c_str(), kRecordName, bytes, length, 0);
  }
  return result == 0;
}

DWORD AttributesOf(const struct stat& st, const DosRecord& record) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY | (record.present ? record.attributes : 0);
  } else if (S_ISREG(st.st_mode)) {
    if (record.present) {
      attributes = record.attributes;
    } else {
      // A file the layer never described: what Windows gives a new file, read-only when no one
      // may write it.
      attributes = FILE_ATTRIBUTE_ARCHIVE;
      if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    }
  } else if (S_ISLNK(st.st_mode)) {
    // A link that is not followed (MayFollowLink).
    attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  } else {
    attributes = FILE_ATTRIBUTE_DEVICE | (record.present ? record.attributes : 0);
  }
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

DWORD StoreAttributes(int fd, const std::string& path, const struct stat& st, DWORD attributes,
                      const DosRecord* current) {
  DosRecord record = current ? *current : ReadDosRecord(fd, path);
  record.present = true;
  record.attributes = attributes & kKeptAttributes;
  if (S_ISREG(st.st_mode)) {
    // Mirror read-only into the permission bits, so that other programs see it too.
    bool read_only = (record.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = read_only ? (mode & ~mode_t{0222}) : ((mode & 0222) ? mode : (mode | 0200));
    if (wanted != mode) {
      int error =
          fd >= 0 ? ChangeModeOf(fd, wanted) : (::chmod(path.c_str(), wanted) == 0 ? 0 : errno);
      if (error != 0) return ErrorFromErrno(error);
    }
    // A file known to have no record reports ARCHIVE alone while someone may write it, which is
    // what is asked for: a record would say the same.
    if (current && !current->present && record.attributes == FILE_ATTRIBUTE_ARCHIVE &&
        !record.has_creation) {
      return 0;
    }
  }
  if (!WriteDosRecord(fd, path, record)) {
    // Without extended attributes only read-only is kept, in the permission bits.
    if (errno == ENOTSUP) return 0;
    return ErrorFromErrno(errno);
  }
  return 0;
}

DWORD OpenForAttributes(const std::string& linux_path, UniqueFd* file) {
  WalkedPath at;
  if (int error = WalkToLast(linux_path, &at)) {
    return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
  }
  int fd = OpenWalked(&at, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno != ENOENT && errno != EACCES) {
    return ErrorFromErrno(errno);
  }
  if (fd < 0) fd = OpenWalked(&at, O_PATH);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
  file->reset(fd);
  return 0;
}

bool IsReadOnly(const std::string& path, const struct stat& st) {
  return (AttributesOf(st, ReadDosRecord(-1, path)) & FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsReadOnly(const ResolvedPath& resolved) {
  return (AttributesOf(resolved.st, RecordOf(resolved)) & FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsReadOnly(const WalkedPath& at, const std::string& path, const struct stat& st) {
  return (AttributesOf(st, ReadDosRecordAt(at.folder.get(), at.name, path, true)) &
          FILE_ATTRIBUTE_READONLY) != 0;
}

std::uint64_t FileTimeFromTimespec(const struct timespec& ts) {
  std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kFileTimeUnixEpochSeconds;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

struct timespec TimespecFromFileTime(std::uint64_t file_time) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(file_time / kTicksPerSecond) -
                                  kFileTimeUnixEpochSeconds);
  ts.tv_nsec = static_cast<long>((file_time % kTicksPerSecond) * 100);
  return ts;
}

std::uint64_t CreationTimeOf(int fd, const std::string& path, const struct stat& st,
                             const DosRecord& record) {
  if (record.has_creation) return record.creation;
  struct statx sx;
  int result = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                       : ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx);
  if (result == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts;
    ts.tv_sec = sx.stx_btime.tv_sec;
    ts.tv_nsec = sx.stx_btime.tv_nsec;
    return FileTimeFromTimespec(ts);
  }
  return FileTimeFromTimespec(st.st_mtim);
}

}  // namespace plat::fs

namespace plat {
using namespace fs;

DWORD GetFileAttributesW(const WCHAR* path) {
  ResolvedPath resolved;
  DWORD error = ResolveArg(path, kResolveExact, &resolved);
  if (!error && !resolved.exists && !resolved.is_link) error = NotFoundError(resolved);
  if (error) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (resolved.is_link) return LinkAttributes(LeadsToDirectory(resolved));
  return AttributesOf(resolved.st, RecordOf(resolved));
}

DWORD GetFileAttributesA(const char* path) {
  std::u16string wide;
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!AnsiToWide(path, &wide) || wide.empty()) {
    SetLastError(wide.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(wide.c_str());
}

BOOL GetFileAttributesExW(const WCHAR* path, GET_FILEEX_INFO_LEVELS level, void* info) {
  if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists && !resolved.is_link) return Fail(NotFoundError(resolved));
  // A dangling link has only its own times; a followed one reports its target's.
  const struct stat& st = resolved.exists ? resolved.st : resolved.link_st;
  DosRecord record = resolved.exists ? RecordOf(resolved) : DosRecord();
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes =
      resolved.is_link ? LinkAttributes(LeadsToDirectory(resolved)) : AttributesOf(st, record);
  data->ftCreationTime = UInt64ToFileTime(CreationTimeOf(-1, resolved.linux_path, st, record));
  data->ftLastAccessTime = UInt64ToFileTime(FileTimeFromTimespec(st.st_atim));
  data->ftLastWriteTime = UInt64ToFileTime(FileTimeFromTimespec(st.st_mtim));
  std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return 1;
}

namespace {

// The file of a path on a drive, spelled on disk as written, with no symbolic link on the way
// (openat2 refuses any): then it is the file that a full lookup finds, found with one walk in
// the kernel. -1 otherwise (no such name, another spelling, a link, a share or device path),
// where the full lookup decides.
int OpenExactWithoutLinks(std::u16string_view path) {
  ParsedPath parsed;
  if (ParseWindowsPath(path, NameCheck::kStrict, &parsed) != 0 ||
      parsed.kind != ParsedPath::Kind::kDrive || parsed.parts.empty() ||
      parsed.trailing_separator) {
    return -1;
  }
  std::string linux_path;
  if (!DriveRoot(parsed.drive, &linux_path)) return -1;
  for (const std::u16string& part : parsed.parts) {
    linux_path += '/';
    linux_path += ToUtf8(part);
  }
  struct open_how how {};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, linux_path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

}  // namespace

BOOL GetFileStampA(const char* path, FileStamp* stamp) {
  if (!path || !stamp) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide;
  if (!AnsiToWide(path, &wide) || wide.empty()) {
    return Fail(wide.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
  }
  struct stat st;
  const UniqueFd exact(OpenExactWithoutLinks(wide));
  if (exact.get() < 0 || ::fstat(exact.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ResolvedPath resolved;
    if (DWORD error = Resolve(wide, kResolveExact, &resolved)) return Fail(error);
    if (!resolved.exists) return Fail(NotFoundError(resolved));
    if (resolved.is_link || !S_ISREG(resolved.st.st_mode)) return Fail(ERROR_FILE_NOT_FOUND);
    st = resolved.st;
  }
  const auto nanoseconds = [](const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  stamp->device = static_cast<std::uint64_t>(st.st_dev);
  stamp->inode = static_cast<std::uint64_t>(st.st_ino);
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  stamp->modified = nanoseconds(st.st_mtim);
  stamp->changed = nanoseconds(st.st_ctim);
  return 1;
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists) return Fail(NotFoundError(resolved));
  // Changed through a descriptor of the file reached by a checked walk, never through a link
  // that another user put on the way.
  UniqueFd file;
  if (DWORD error = OpenForAttributes(resolved.linux_path, &file)) return Fail(error);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Fail(ErrorFromErrno(errno));
  if (DWORD error = StoreAttributes(file.get(), resolved.linux_path, st, attributes)) {
    return Fail(error);
  }
  return 1;
}

}  // namespace plat
