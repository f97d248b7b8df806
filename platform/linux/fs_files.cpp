// File handles: CreateFileW and the calls that read, write, position, size and time an open file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/linux/fault_internal.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/pipe_internal.h"

namespace plat::fs {
namespace {

// A handle gets read, write or delete access when its requested mask shares any bit with the
// matching set.
constexpr DWORD kReadRights =
    GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | 0x0020 /* FILE_EXECUTE */;
constexpr DWORD kWriteDataRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
// kWriteDataRights leaves out FILE_APPEND_DATA, so a handle with only append rights is told apart
// when setting append-only mode, and is refused for TRUNCATE_EXISTING.
constexpr DWORD kWriteRights = kWriteDataRights | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = DELETE | GENERIC_ALL;

// The open() flags for a handle's rights.
int OpenFlags(bool read, bool write, bool inherit) {
  // Without inherit the descriptor is closed across exec.
  int flags = inherit ? 0 : O_CLOEXEC;
  if (write) return flags | O_RDWR;  // reading too, so the descriptor can hold sharing locks
  (void)read;
  return flags | O_RDONLY;
}

// A second descriptor of an open file, for reading: through /proc, so that it is the very file
// the first one holds. -1 when the caller may not read it.
int ReopenForReading(int fd) {
  char self[64];
  // /proc/self/fd/N names the open file itself, so a rename or replacement of the path since the
  // first open does not change what is reopened. 64 bytes hold the prefix and any int.
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int reopened;
  // Retried while a signal interrupts. O_NONBLOCK keeps a device from stalling the open.
  do {
    reopened = ::open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (reopened < 0 && errno == EINTR);
  return reopened;
}

}  // namespace

// Checks the disposition and rights, resolves the path and walks to its folder. It then opens or
// creates the file in at most two attempts, takes sharing locks, truncates and stores attributes.
// It returns null with the last error set on any failure. On success the last error is
// ERROR_ALREADY_EXISTS or ERROR_SUCCESS.
std::shared_ptr<FileObject> OpenFileObject(std::u16string_view path, DWORD access, DWORD share,
                                           DWORD disposition, DWORD flags_and_attributes,
                                           bool inherit) {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return std::shared_ptr<FileObject>();
  };
  // Only dispositions from CREATE_NEW through TRUNCATE_EXISTING are accepted.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  bool read = (access & kReadRights) != 0;
  bool write = (access & kWriteRights) != 0;
  bool del = (access & kDeleteRights) != 0;
  // Truncating needs a data-write right; FILE_APPEND_DATA alone is refused.
  if (disposition == TRUNCATE_EXISTING && !(access & kWriteDataRights)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  ResolvedPath resolved;
  if (DWORD error = Resolve(path, kResolveExact, &resolved)) return fail(error);
  const std::string& linux_path = resolved.linux_path;
  // A missing file is allowed only when its folder exists, since it may then be created.
  if (!resolved.exists && !resolved.parent_exists) return fail(ERROR_PATH_NOT_FOUND);
  // The folder is reached by a checked walk (or a lookup that met no link), so that a link
  // planted on the way is seen.
  WalkedPath at;
  if (int error = TakeWalk(&resolved, &at)) {
    // A walk that meets a missing or non-folder component reports the path as not found.
    return fail(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
  }

  auto file = std::make_shared<FileObject>();
  file->linux_path = linux_path;
  bool existed = resolved.exists;
  bool created = false;
  const int cloexec = inherit ? 0 : O_CLOEXEC;
  // status_flags lets the sharing step below skip an fcntl call. It stays -1 for directories and
  // for O_PATH or O_WRONLY fallbacks, which are asked afresh.
  int status_flags = -1;  // of file->fd, where already asked for
  // Each race flips existed and tries once more: the file may vanish after resolving, or be
  // created by another process before ours. A second failure to get a descriptor ends with
  // ERROR_ACCESS_DENIED after the loop.
  for (int attempt = 0; attempt < 2 && file->fd < 0; ++attempt) {
    if (existed) {
      const struct stat& st = resolved.st;
      if (disposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
      // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS and a disposition that neither
      // recreates nor truncates it.
      if (S_ISDIR(st.st_mode)) {
        if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
            disposition == TRUNCATE_EXISTING) {
          return fail(ERROR_ACCESS_DENIED);
        }
        file->is_directory = true;
        file->fd = OpenWalked(&at, O_RDONLY | O_DIRECTORY | cloexec);
        // When reading the directory is denied, an O_PATH descriptor still serves fstat and the
        // attribute calls.
        if (file->fd < 0 && errno == EACCES) file->fd = OpenWalked(&at, O_PATH | O_DIRECTORY);
        if (file->fd < 0) return fail(ErrorFromErrno(errno));
        file->opened_st = st;
        file->windows_path = resolved.full;
        break;
      }
      // FIFOs, sockets and other special files are refused.
      if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
      if (resolved.parsed.trailing_separator) return fail(ERROR_INVALID_NAME);
      bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      // A write or truncation of a read-only file is refused before anything is opened.
      if ((write || truncating) && IsReadOnly(at, linux_path, st)) return fail(ERROR_ACCESS_DENIED);
      // O_NONBLOCK: a FIFO put in the file's place cannot stall the open (it is refused below).
      int flags = OpenFlags(read, write || truncating, inherit) | O_NONBLOCK | O_NOCTTY;
      file->fd = OpenWalked(&at, flags);
      if (file->fd < 0 && errno == EACCES && !read && !write && !truncating) {
        // Attribute queries need no data access.
        flags = O_PATH | cloexec;
        file->fd = OpenWalked(&at, flags);
      } else if (file->fd < 0 && errno == EACCES && !read) {
        // A write-only request whose O_RDWR open was refused tries O_WRONLY. Its descriptor then
        // cannot hold locks itself, so the sharing step reopens one for reading.
        flags = (flags & ~O_RDWR) | O_WRONLY;
        file->fd = OpenWalked(&at, flags);
      }
      // Only dispositions that may create go back round as a new file; OPEN_EXISTING and
      // TRUNCATE_EXISTING fail with the errno.
      if (file->fd < 0 && errno == ENOENT && disposition != OPEN_EXISTING &&
          disposition != TRUNCATE_EXISTING) {
        // Removed meanwhile: make it anew.
        existed = false;
        continue;
      }
      if (file->fd < 0) return fail(ErrorFromErrno(errno));
      struct stat& opened = file->opened_st;
      // Checks the file actually opened, which may differ from the one resolved earlier.
      if (::fstat(file->fd, &opened) != 0 ||
          (!S_ISREG(opened.st_mode) && !S_ISCHR(opened.st_mode))) {
        return fail(ERROR_ACCESS_DENIED);
      }
      if (S_ISCHR(opened.st_mode)) {
        // A character device has O_NONBLOCK cleared so its reads and writes wait. The flags kept
        // here are the cleared ones.
        status_flags = ::fcntl(file->fd, F_GETFL) & ~O_NONBLOCK;
        ::fcntl(file->fd, F_SETFL, status_flags);
      } else {
        // A regular file's reads and writes never wait on O_NONBLOCK (open(2): "no effect for
        // regular files"), so it stays set; a device's calls would not wait without it.
        status_flags = flags;
      }
    } else {
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        return fail(ERROR_FILE_NOT_FOUND);
      }
      // A path that ends in a separator, or a root, cannot name a file to create.
      if (resolved.parsed.trailing_separator || resolved.is_root) {
        return fail(ERROR_INVALID_NAME);
      }
      // O_EXCL keeps a file made by someone else in between from being taken over. Creation always
      // opens read-write.
      int flags = OpenFlags(read, true, inherit) | O_CREAT | O_EXCL | O_NOCTTY;
      // 0600 holds only until fchmod below sets the inherited mode.
      file->fd = OpenWalked(&at, flags, 0600);
      if (file->fd < 0 && errno == EEXIST) {
        // Someone created it meanwhile: open it as an existing file.
        if (Resolve(path, kResolveExact, &resolved) != 0 || !resolved.exists) {
          return fail(ERROR_ACCESS_DENIED);
        }
        existed = true;
        continue;
      }
      if (file->fd < 0) return fail(ErrorFromErrno(errno));
      created = true;
      status_flags = flags;
      // Its mode comes from its folder, whatever the umask.
      const mode_t mode = InheritedFileMode(at.folder_st);
      // made_mode is recorded only when fchmod succeeded.
      if (::fchmod(file->fd, mode) == 0) file->made_mode = mode;
    }
  }
  if (file->fd < 0) return fail(ERROR_ACCESS_DENIED);

  file->created = created;
  file->can_read = read && !file->is_directory;
  file->can_write = write && !file->is_directory;
  // Attributes may be written with any write right or with FILE_WRITE_ATTRIBUTES alone.
  file->can_write_attributes = write || (access & FILE_WRITE_ATTRIBUTES);
  // With append rights but no data-write right, O_APPEND sends every write to the end of the file.
  file->append_only = (access & FILE_APPEND_DATA) && !(access & kWriteDataRights);
  if (file->append_only) ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) | O_APPEND);

  // Sharing: check and lock before anything is truncated.
  unsigned access_kinds = (read ? 1u : 0u) | (write ? 2u : 0u) | (del ? 4u : 0u);
  // access_kinds holds 1 for read, 2 for write and 4 for delete. A handle with none of them takes
  // no locks.
  if (access_kinds != 0) {
    // deny_kinds is what share_mode does not allow, with FILE_SHARE_READ, WRITE and DELETE as 1, 2
    // and 4. For example, share FILE_SHARE_READ (1) gives 6, which denies write and delete to
    // others.
    unsigned deny_kinds = ~share & 7u;
    // Locks need a descriptor open for reading: the handle's own, or one of its own on the same
    // file.
    int status = status_flags >= 0 ? status_flags : ::fcntl(file->fd, F_GETFL);
    int accmode = status & O_ACCMODE;
    bool readable = !(status & O_PATH) && (accmode == O_RDONLY || accmode == O_RDWR);
    // When the reopen fails (-1), no locks are taken and the open still succeeds.
    file->lock_fd = readable ? file->fd : ReopenForReading(file->fd);
    if (file->lock_fd >= 0) {
      if (DWORD error = TakeShareLocks(file->lock_fd, access_kinds, deny_kinds)) {
        return fail(error);
      }
    }
  }

  // Only attributes in kKeptAttributes are kept, with ARCHIVE always added.
  DWORD new_attributes = (flags_and_attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  // Truncation comes only after the locks are held, so a file another handle denies sharing on is
  // left intact.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (::ftruncate(file->fd, 0) != 0) return fail(ErrorFromErrno(errno));
  }
  // Attributes are stored for a new file that asked for more than ARCHIVE. They are also stored
  // for an existing file overwritten with CREATE_ALWAYS, replacing its old set.
  if ((created && new_attributes != FILE_ATTRIBUTE_ARCHIVE) ||
      (existed && disposition == CREATE_ALWAYS)) {
    struct stat st;
    if (::fstat(file->fd, &st) == 0) StoreAttributes(file->fd, linux_path, st, new_attributes);
  }
  // The walk opens everything close-on-exec; an inheritable handle's descriptor passes to the
  // children that inherit handles (platform/process.h).
  if (inherit && ::fcntl(file->fd, F_SETFD, 0) != 0) return fail(ErrorFromErrno(errno));
  // Reports ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS met an existing file, including
  // one found through the creation race.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return file;
}

}  // namespace plat::fs

namespace plat {
using namespace fs;

namespace {

// The new position of a move, or -1 with the last error set.
std::int64_t TargetPosition(const FileObject& file, std::int64_t distance, DWORD method) {
  // FILE_BEGIN measures from 0.
  std::int64_t base = 0;
  DWORD error = 0;
  if (method == FILE_CURRENT) {
    off_t current = ::lseek(file.fd, 0, SEEK_CUR);
    if (current < 0) error = ErrorFromErrno(errno);
    base = current;
  } else if (method == FILE_END) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) error = ErrorFromErrno(errno);
    base = st.st_size;
  } else if (method != FILE_BEGIN) {
    error = ERROR_INVALID_PARAMETER;
  }
  // Overflow is checked before adding. For example, a base of INT64_MAX - 5 with a distance of 10
  // is rejected. A negative distance cannot overflow, since the base is never negative here.
  if (!error && distance > 0 && base > std::numeric_limits<std::int64_t>::max() - distance) {
    error = ERROR_INVALID_PARAMETER;
  }
  // For example, a base of 100 and a distance of -200 give ERROR_NEGATIVE_SEEK.
  if (!error && base + distance < 0) error = ERROR_NEGATIVE_SEEK;
  if (error) {
    SetLastError(error);
    return -1;
  }
  return base + distance;
}

bool MoveTo(const FileObject& file, std::int64_t target) {
  if (::lseek(file.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    Fail(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// Reads until count bytes, the end of the file or an error. read_some(to, room, done) is one
// read(2)-like call for the bytes after the done ones. *bytes_read (when given) is what was read,
// also after an error.
template <typename ReadSome>
BOOL ReadAll(ReadSome read_some, unsigned char* bytes, DWORD count, DWORD* bytes_read) {
  // done is passed to read_some so a positioned read can add it to its starting offset.
  DWORD done = 0;
  while (done < count) {
    ssize_t n = read_some(bytes + done, count - done, done);
    // An interrupted call is retried without counting any bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (bytes_read) *bytes_read = done;
      return Fail(ErrorFromErrno(errno));
    }
    // End of file ends the loop with success and fewer bytes than asked.
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytes_read) *bytes_read = done;
  return 1;
}

// A null time, an all-zero time or an all-ones time each mean the time is left as it is.
bool IsOmitted(const FILETIME* time) {
  return !time || (time->dwLowDateTime == 0 && time->dwHighDateTime == 0) ||
         (time->dwLowDateTime == 0xFFFFFFFF && time->dwHighDateTime == 0xFFFFFFFF);
}

}  // namespace

HANDLE CreateFileW(const WCHAR* path, DWORD desired_access, DWORD share_mode,
                   const SECURITY_ATTRIBUTES* security, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE /*template_file*/) {
  if (!path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view text(path, WideLength(path));
  bool inherit = security && security->bInheritHandle;
  ParsedPath parsed;
  // Device names go to the pipe code. A path that fails to parse falls through, and OpenFileObject
  // reports its error.
  if (ParseWindowsPath(text, NameCheck::kNone, &parsed) == 0 &&
      parsed.kind == ParsedPath::Kind::kDevice) {
    return pipe::OpenDevice(parsed.device, desired_access, inherit);
  }
  std::shared_ptr<FileObject> file = OpenFileObject(
      text, desired_access, share_mode, creation_disposition, flags_and_attributes, inherit);
  if (!file) return INVALID_HANDLE_VALUE;
  // AddHandle may change the last error, so the value from the open is saved and restored.
  DWORD error = GetLastError();  // ERROR_ALREADY_EXISTS or 0, kept for the caller
  HANDLE handle = AddHandle(std::move(file));
  SetLastError(error);
  return handle;
}

HANDLE CreateFileA(const char* path, DWORD desired_access, DWORD share_mode,
                   const SECURITY_ATTRIBUTES* security, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file) {
  std::u16string wide;
  if (!path || !AnsiToWide(path, &wide)) {
    // A null path gives ERROR_PATH_NOT_FOUND; text that cannot be converted gives
    // ERROR_INVALID_NAME.
    SetLastError(path ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), desired_access, share_mode, security, creation_disposition,
                     flags_and_attributes, template_file);
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* bytes_read, OVERLAPPED* overlapped) {
  // The count is zeroed first, so it reads 0 after every early failure.
  if (bytes_read) *bytes_read = 0;
  auto file = FileOfHandle(handle);
  // Handles that are not files, overlapped reads included, go to the pipe code.
  if (!file) return pipe::ReadPipe(handle, buffer, count, bytes_read, overlapped);
  if (overlapped || (!buffer && count)) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->can_read) return Fail(ERROR_ACCESS_DENIED);
  return ReadAll([&](unsigned char* to, DWORD room, DWORD) { return ::read(file->fd, to, room); },
                 static_cast<unsigned char*>(buffer), count, bytes_read);
}

BOOL ReadFileAt(HANDLE handle, void* buffer, DWORD count, std::uint64_t offset, DWORD* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  auto file = FileOfHandle(handle);
  if (!file) return 0;
  if (!buffer && count) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->can_read) return Fail(ERROR_ACCESS_DENIED);
  // Rejects a range whose end would pass the largest off_t. For example, an offset within 10 of
  // that limit with a count of 10 fails.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - count) {
    return Fail(ERROR_NEGATIVE_SEEK);
  }
  return ReadAll(
      [&](unsigned char* to, DWORD room, DWORD done) {
        // pread leaves the file position alone; each call reads at offset + done.
        return ::pread(file->fd, to, room, static_cast<off_t>(offset + done));
      },
      static_cast<unsigned char*>(buffer), count, bytes_read);
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* bytes_written,
               OVERLAPPED* overlapped) {
  if (bytes_written) *bytes_written = 0;
  auto file = FileOfHandle(handle);
  if (!file) return pipe::WritePipe(handle, buffer, count, bytes_written, overlapped);
  if (overlapped || (!buffer && count)) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->can_write) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    // Writes go through fault::Write at site kFileWrite rather than write(2) directly.
    ssize_t n = fault::Write(fault::SiteE::kFileWrite, file->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that stores nothing is reported as ERROR_DISK_FULL instead of looping.
    if (n <= 0) {
      if (bytes_written) *bytes_written = done;
      return Fail(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (bytes_written) *bytes_written = done;
  return 1;
}

BOOL SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* new_position,
                      DWORD move_method) {
  auto file = FileOfHandle(handle);
  if (!file) return 0;
  std::int64_t target = TargetPosition(*file, distance, move_method);
  if (target < 0 || !MoveTo(*file, target)) return 0;
  if (new_position) *new_position = target;
  return 1;
}

DWORD SetFilePointer(HANDLE handle, std::int32_t distance_low, std::int32_t* distance_high,
                     DWORD move_method) {
  auto file = FileOfHandle(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part, the high value forms the upper 32 bits and the low value's bit pattern the
  // lower ones. High 1 and low -1 give 0x1FFFFFFFF. Without a high part, the low value is
  // sign-extended, so -1 moves back one byte.
  std::int64_t distance =
      distance_high
          ? static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_high)) << 32) |
                static_cast<std::uint32_t>(distance_low))
          : distance_low;
  std::int64_t target = TargetPosition(*file, distance, move_method);
  if (target < 0) return INVALID_SET_FILE_POINTER;
  // Without a high part, the result is returned only as a DWORD, so it must fit in 32 bits.
  if (!distance_high && target > 0xFFFFFFFFLL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (!MoveTo(*file, target)) return INVALID_SET_FILE_POINTER;
  if (distance_high) *distance_high = static_cast<std::int32_t>(target >> 32);
  // Success is set so a caller can tell a real position whose low half is 0xFFFFFFFF from
  // INVALID_SET_FILE_POINTER.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

BOOL GetFileSizeEx(HANDLE handle, std::int64_t* size) {
  auto file = FileOfHandle(handle);
  if (!file) return 0;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  // A directory reports size 0.
  if (::fstat(file->fd, &st) != 0) return Fail(ErrorFromErrno(errno));
  *size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return 1;
}

DWORD GetFileSize(HANDLE handle, DWORD* size_high) {
  std::int64_t size = 0;
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (size_high) *size_high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
  // As with SetFilePointer, ERROR_SUCCESS tells a low half equal to INVALID_FILE_SIZE from a
  // failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileOfHandle(handle);
  if (!file) return 0;
  if (!file->can_write) return Fail(ERROR_ACCESS_DENIED);
  // ftruncate at the current position shrinks the file, or extends it with zero bytes when the
  // position lies past the end.
  off_t position = ::lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd, position) != 0) return Fail(ErrorFromErrno(errno));
  return 1;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = FileOfHandle(handle);
  if (!file) return pipe::FlushPipe(handle);
  if (file->is_directory) {
    // For a directory handle, syncfs flushes the whole file system that holds it.
    if (::syncfs(file->fd) != 0) return Fail(ErrorFromErrno(errno));
    return 1;
  }
  if (!file->can_write) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(file->fd) != 0) return Fail(ErrorFromErrno(errno));
  return 1;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  auto file = FileOfHandle(handle);
  if (!file) return 0;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return Fail(ErrorFromErrno(errno));
  if (creation) {
    // The creation time comes from the stored DOS record through CreationTimeOf.
    DosRecord record = ReadDosRecord(file->fd, file->linux_path);
    *creation = UInt64ToFileTime(CreationTimeOf(file->fd, file->linux_path, st, record));
  }
  if (last_access) *last_access = UInt64ToFileTime(FileTimeFromTimespec(st.st_atim));
  if (last_write) *last_write = UInt64ToFileTime(FileTimeFromTimespec(st.st_mtim));
  return 1;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write) {
  auto file = FileOfHandle(handle);
  if (!file) return 0;
  if (!file->can_write_attributes) return Fail(ERROR_ACCESS_DENIED);
  if (!IsOmitted(creation)) {
    DosRecord record = ReadDosRecord(file->fd, file->linux_path);
    // Without a record, one is built from the current attributes, so writing the creation time
    // does not drop them.
    if (!record.present) {
      struct stat st;
      if (::fstat(file->fd, &st) != 0) return Fail(ErrorFromErrno(errno));
      record.attributes = AttributesOf(st, record) & kKeptAttributes;
      record.present = true;
    }
    record.has_creation = true;
    record.creation = FileTimeToUInt64(*creation);
    // Where the file system keeps no extended attributes the creation time cannot be kept.
    if (!WriteDosRecord(file->fd, file->linux_path, record) && errno != ENOTSUP) {
      return Fail(ErrorFromErrno(errno));
    }
  }
  if (!IsOmitted(last_access) || !IsOmitted(last_write)) {
    struct timespec times[2];
    // Both entries start as UTIME_OMIT, so an omitted time stays unchanged; tv_sec is ignored for
    // them.
    times[0].tv_sec = times[1].tv_sec = 0;
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (!IsOmitted(last_access)) times[0] = TimespecFromFileTime(FileTimeToUInt64(*last_access));
    if (!IsOmitted(last_write)) times[1] = TimespecFromFileTime(FileTimeToUInt64(*last_write));
    // futimens fails with EBADF on a descriptor opened with O_PATH; that case sets the times by
    // path instead, following a final link.
    if (::futimens(file->fd, times) != 0 &&
        (errno != EBADF || ::utimensat(AT_FDCWD, file->linux_path.c_str(), times, 0) != 0)) {
      return Fail(ErrorFromErrno(errno));
    }
  }
  return 1;
}

}  // namespace plat
