// The C run time's file functions over the layer's Win32 calls, with the run time's errno, and
// C streams on layer handles (so that sharing and read-only hold for them too) and on new Linux
// files that a caller resolved itself.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/crt.h"
#include "platform/linux/fault_internal.h"
#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

// The raw Win32 code of this thread's last failure, kept beside errno; SetCrtErrorFromWin32 and
// SetDosErrno write it and GetDosErrno reads it.
thread_local int t_dos_errno = 0;

// The Windows run time's table from Win32 errors to errno values.
int ErrnoFromWin32(DWORD error) {
  // The mapping only goes one way: ERROR_PATH_NOT_FOUND and ERROR_FILENAME_EXCED_RANGE both give
  // ENOENT, and only t_dos_errno still tells them apart.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case 15:   // ERROR_INVALID_DRIVE
    case 53:   // ERROR_BAD_NETPATH
    case 67:   // ERROR_BAD_NET_NAME
    case 161:  // ERROR_BAD_PATHNAME
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      // ERROR_ACCESS_DENIED and the range of sharing and lock errors (19-36) are EACCES.
      if (error == ERROR_ACCESS_DENIED || (error >= 19 && error <= 36)) return EACCES;
      return EINVAL;
  }
}

// ---- Streams ----------------------------------------------------------------------------------

constexpr char kCtrlZ = 0x1A;

// fopencookie hands this to the Cookie functions and CookieClose deletes it, so the FileObject
// held here keeps the descriptor open for as long as the stream lives.
struct StreamCookie {
  std::shared_ptr<FileObject> file;
  bool text = false;
  bool at_ctrl_z = false;        // text mode: a Ctrl-Z ended the data
  int pending = -1;              // text mode: a byte read ahead after a CR
  std::vector<char> raw;         // text mode: the bytes read, before translation
  std::vector<char> translated;  // text mode: the bytes to write, after translation
};

ssize_t ReadRaw(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Text mode reads at most size raw bytes, and each step gives one output byte per input byte or
// fewer, so the result fits the buffer: raw "a\r\nb" comes out as "a\nb" and the call returns 3.
ssize_t CookieRead(void* cookie_ptr, char* buffer, size_t size) {
  auto* cookie = static_cast<StreamCookie*>(cookie_ptr);
  int fd = cookie->file->fd;
  if (!cookie->text) return ReadRaw(fd, buffer, size);
  // After a Ctrl-Z every read answers 0, which the stream takes as end of file, until CookieSeek
  // clears the flag.
  if (cookie->at_ctrl_z || size == 0) return 0;
  if (cookie->raw.size() < size) cookie->raw.resize(size);
  char* raw = cookie->raw.data();
  std::size_t count = 0;
  if (cookie->pending >= 0) {
    raw[count++] = static_cast<char>(cookie->pending);
    cookie->pending = -1;
  }
  ssize_t n = ReadRaw(fd, raw + count, size - count);
  if (n < 0) return -1;
  count += static_cast<std::size_t>(n);
  // A Ctrl-Z ends the data: nothing from it on is given.
  std::size_t limit = count;
  // Bytes after the Ctrl-Z were already taken from the descriptor and are dropped; only a seek
  // reaches them again.
  if (const void* ctrl_z = std::memchr(raw, kCtrlZ, count)) {
    limit = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - raw);
    cookie->at_ctrl_z = true;
  }
  std::size_t out = 0;
  std::size_t i = 0;
  while (i < limit) {
    // The run up to the next CR goes as it is.
    const void* cr = std::memchr(raw + i, '\r', limit - i);
    const std::size_t run_end =
        cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - raw) : limit;
    std::memcpy(buffer + out, raw + i, run_end - i);
    out += run_end - i;
    i = run_end;
    if (i == limit) break;
    // A CR: with a LF after it, the pair is one LF; otherwise it stays.
    if (i + 1 < count) {
      const bool pair = raw[i + 1] == '\n';
      buffer[out++] = pair ? '\n' : '\r';
      i += pair ? 2 : 1;
      continue;
    }
    // A CR at the end of what was read: look at the next byte.
    char next;
    // One more byte decides; if it is not a LF it waits in pending for the next call, and on end
    // of file or error the CR stays alone with nothing kept.
    ssize_t more = ReadRaw(fd, &next, 1);
    if (more == 1 && next == '\n') {
      buffer[out++] = '\n';
    } else {
      buffer[out++] = '\r';
      if (more == 1) cookie->pending = static_cast<unsigned char>(next);
    }
    ++i;
  }
  return static_cast<ssize_t>(out);
}

// Loops over short writes through fault::Write, and a write of 0 becomes ENOSPC; when some bytes
// went out before a failure, their count is returned instead of -1.
ssize_t WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = fault::Write(fault::SiteE::kFileWrite, fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Each LF doubles, so a block of kBlock input bytes needs at most 2 * kBlock. The call answers the
// caller's count: "a\nb" writes the four bytes "a\r\nb" and returns 3.
ssize_t CookieWrite(void* cookie_ptr, const char* buffer, size_t size) {
  auto* cookie = static_cast<StreamCookie*>(cookie_ptr);
  int fd = cookie->file->fd;
  if (!cookie->text) return WriteAll(fd, buffer, size);
  // Every LF goes out as CR LF, translated and written a block at a time.
  constexpr std::size_t kBlock = 32768;
  if (cookie->translated.size() < 2 * kBlock) cookie->translated.resize(2 * kBlock);
  char* out = cookie->translated.data();
  std::size_t i = 0;
  while (i < size) {
    const std::size_t block_end = std::min(size, i + kBlock);
    std::size_t length = 0;
    while (i < block_end) {
      const void* lf = std::memchr(buffer + i, '\n', block_end - i);
      const std::size_t run_end =
          lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - buffer)
                        : block_end;
      std::memcpy(out + length, buffer + i, run_end - i);
      length += run_end - i;
      i = run_end;
      if (i == block_end) break;
      out[length++] = '\r';
      out[length++] = '\n';
      ++i;
    }
    ssize_t n = WriteAll(fd, out, length);
    // Any short block makes the whole call answer -1, even when earlier blocks are already in the
    // file.
    if (n < 0 || static_cast<size_t>(n) < length) return -1;
  }
  return static_cast<ssize_t>(size);
}

// While a byte is pending the descriptor is one past what the stream consumed, so at descriptor
// position 10 a SEEK_CUR of 0 lands on 9. Any seek drops the read-ahead byte and the Ctrl-Z state.
int CookieSeek(void* cookie_ptr, off64_t* position, int whence) {
  auto* cookie = static_cast<StreamCookie*>(cookie_ptr);
  off64_t offset = *position;
  if (whence == SEEK_CUR && cookie->pending >= 0) offset -= 1;  // the byte read ahead
  cookie->pending = -1;
  cookie->at_ctrl_z = false;
  off_t result = ::lseek(cookie->file->fd, offset, whence);
  if (result < 0) return -1;
  *position = result;
  return 0;
}

// Dropping the cookie releases its FileObject reference; ~FileObject closes the descriptor once
// the last reference goes.
int CookieClose(void* cookie_ptr) {
  delete static_cast<StreamCookie*>(cookie_ptr);
  return 0;
}

// The stream of a new Linux file: its cookie is the descriptor itself.
int DescriptorOfCookie(void* cookie) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
}

ssize_t DescriptorCookieWrite(void* cookie, const char* buffer, size_t size) {
  return WriteAll(DescriptorOfCookie(cookie), buffer, size);
}

int DescriptorCookieClose(void* cookie) { return ::close(DescriptorOfCookie(cookie)); }

}  // namespace

void SetDosErrno(int value) { t_dos_errno = value; }

void SetCrtErrorFromWin32(DWORD error) {
  t_dos_errno = static_cast<int>(error);
  crt::SetErrno(ErrnoFromWin32(error));
}

}  // namespace plat::fs

namespace plat::crt {
using namespace plat::fs;

namespace {

// Runs a Win32 call and turns its failure into the run time's answer.
int FromWin32(BOOL ok) {
  if (ok) return 0;
  SetCrtErrorFromWin32(GetLastError());
  return -1;
}

// The name's last characters are folded with FoldCase and compared with each lowercase suffix; a
// name shorter than a suffix skips it.
bool HasExecutableSuffix(std::u16string_view name) {
  static constexpr std::u16string_view kSuffixes[] = {u".exe", u".com", u".bat", u".cmd"};
  for (std::u16string_view suffix : kSuffixes) {
    if (name.size() < suffix.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      if (FoldCase(name[name.size() - suffix.size() + i]) != suffix[i]) equal = false;
    }
    if (equal) return true;
  }
  return false;
}

}  // namespace

int GetDosErrno() { return t_dos_errno; }

// The record comes from the DOS attributes, not Linux permissions: read always, write unless
// read-only, execute for directories and executable suffixes. dev is the drive index (0 for A) or
// 0xFFFFFFFF without a drive letter; change_time holds the creation time; directories report size
// 0.
int _wstat64(const WCHAR* path, Stat64* result) {
  if (!path || !result) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ResolvedPath resolved;
  DWORD error = ResolveArg(path, kResolveExact, &resolved);
  if (!error && !resolved.exists) error = NotFoundError(resolved);
  if (!error && resolved.parsed.trailing_separator && !S_ISDIR(resolved.st.st_mode)) {
    error = ERROR_FILE_NOT_FOUND;
  }
  if (error) {
    // Names the run time cannot stat (wildcards, bad characters) are simply not there.
    SetCrtErrorFromWin32(error == ERROR_INVALID_NAME ? ERROR_FILE_NOT_FOUND : error);
    return -1;
  }
  const struct stat& st = resolved.st;
  DosRecord record = ReadDosRecord(-1, resolved.linux_path);
  DWORD attributes = AttributesOf(st, record);
  std::memset(result, 0, sizeof *result);
  bool directory = S_ISDIR(st.st_mode);
  std::uint16_t mode = directory ? _S_IFDIR : _S_IFREG;
  mode |= 0444;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) mode |= 0222;
  if (directory ||
      (!resolved.parsed.parts.empty() && HasExecutableSuffix(resolved.parsed.parts.back()))) {
    mode |= 0111;
  }
  result->mode = mode;
  std::uint32_t drive = resolved.parsed.kind == ParsedPath::Kind::kDrive
                            ? static_cast<std::uint32_t>(resolved.parsed.drive - u'A')
                            : 0xFFFFFFFFu;
  result->dev = result->rdev = drive;
  result->nlink = 1;
  result->size = directory ? 0 : st.st_size;
  result->access_time = st.st_atim.tv_sec;
  result->modify_time = st.st_mtim.tv_sec;
  result->change_time =
      FileTimeToUnixSeconds(UInt64ToFileTime(CreationTimeOf(-1, resolved.linux_path, st, record)));
  return 0;
}

int _stat64(const char* path, Stat64* result) {
  std::u16string wide;
  // A path that was not empty but gave no wide text counts as not found; a null or empty path is
  // an invalid parameter.
  if (!path || !AnsiToWide(path, &wide) || wide.empty()) {
    SetCrtErrorFromWin32(path && *path ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return -1;
  }
  return _wstat64(wide.c_str(), result);
}

int _waccess(const WCHAR* path, int mode) {
  // Only bits 2 (write) and 4 (read) may be set; mode 0 just tests existence.
  if (!path || (mode & ~6) != 0) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetCrtErrorFromWin32(GetLastError());
    return -1;
  }
  // Only the write test can fail, and only for a read-only file: mode 6 on a read-only file gives
  // EACCES, on a read-only directory 0.
  if ((mode & 2) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetCrtErrorFromWin32(ERROR_ACCESS_DENIED);
    return -1;
  }
  return 0;
}

int _wmkdir(const WCHAR* path) { return FromWin32(CreateDirectoryW(path, nullptr)); }
int _wrmdir(const WCHAR* path) { return FromWin32(RemoveDirectoryW(path)); }

int _wremove(const WCHAR* path) { return FromWin32(DeleteFileW(path)); }

// MOVEFILE_COPY_ALLOWED lets a move across volumes go by copying; no replace flag is passed.
int _wrename(const WCHAR* old_path, const WCHAR* new_path) {
  return FromWin32(MoveFileExW(old_path, new_path, MOVEFILE_COPY_ALLOWED));
}

// Answers 1 for A through 26 for Z, lowercase folded first, and 0 without a leading drive letter
// and colon: "d:\x" gives 4.
int _getdrive() {
  const std::u16string directory = CurrentDirectory();
  if (directory.size() < 2 || directory[1] != u':') return 0;
  char16_t letter = directory[0];
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  return letter >= u'A' && letter <= u'Z' ? letter - u'A' + 1 : 0;
}

namespace {

// A directory into the caller's buffer or a new one, as _wgetcwd hands it out.
WCHAR* CopyDirectoryOut(const std::u16string& directory, WCHAR* buffer, int size) {
  // needed counts the NUL: "C:\a" needs 5, so size 4 fails with ERANGE. Without a buffer, the
  // larger of needed and size is allocated with malloc.
  const std::size_t needed = directory.size() + 1;  // with the NUL
  if (!buffer) {
    std::size_t count =
        std::max<std::size_t>(needed, size > 0 ? static_cast<std::size_t>(size) : 0);
    buffer = static_cast<WCHAR*>(std::malloc(count * sizeof(WCHAR)));
    if (!buffer) {
      SetErrno(ENOMEM);
      return nullptr;
    }
  } else if (size <= 0 || static_cast<std::size_t>(size) < needed) {
    SetErrno(ERANGE);
    return nullptr;
  }
  std::copy(directory.begin(), directory.end(), buffer);
  buffer[directory.size()] = u'\0';
  return buffer;
}

}  // namespace

WCHAR* _wgetcwd(WCHAR* buffer, int size) {
  return CopyDirectoryOut(CurrentDirectory(), buffer, size);
}

WCHAR* _wgetdcwd(int drive, WCHAR* buffer, int size) {
  // Drive 0 means the current drive; 1 to 26 are A to Z, and anything else fails with EACCES.
  if (drive == 0) return _wgetcwd(buffer, size);
  if (drive < 1 || drive > 26) {
    SetErrno(EACCES);
    return nullptr;
  }
  return CopyDirectoryOut(DriveCurrentDirectory(static_cast<char16_t>(u'A' + drive - 1)), buffer,
                          size);
}

int _chdrive(int drive) {
  std::string root;
  // Only a drive with a root from DriveRoot can be chosen; the switch goes to that drive's own
  // current directory, and every failure is reported as EACCES.
  if (drive < 1 || drive > 26 || !DriveRoot(static_cast<char16_t>(u'A' + drive - 1), &root)) {
    SetErrno(EACCES);
    return -1;
  }
  const std::u16string directory = DriveCurrentDirectory(static_cast<char16_t>(u'A' + drive - 1));
  if (!SetCurrentDirectoryW(directory.c_str())) {
    SetErrno(EACCES);
    return -1;
  }
  return 0;
}

WCHAR* _wfullpath(WCHAR* buffer, const WCHAR* path, std::size_t size) {
  if (!path || !*path) return _wgetcwd(buffer, static_cast<int>(size));
  // This first call only asks for the length, NUL included; an allocated buffer gets exactly that
  // many characters.
  DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) {
    SetCrtErrorFromWin32(GetLastError());
    return nullptr;
  }
  if (!buffer) {
    buffer = static_cast<WCHAR*>(std::malloc(needed * sizeof(WCHAR)));
    if (!buffer) {
      SetErrno(ENOMEM);
      return nullptr;
    }
    GetFullPathNameW(path, needed, buffer, nullptr);
    return buffer;
  }
  if (size < needed) {
    SetErrno(ERANGE);
    return nullptr;
  }
  GetFullPathNameW(path, static_cast<DWORD>(size), buffer, nullptr);
  return buffer;
}

// Opens through OpenFileObject, so the layer's sharing locks and read-only rules hold for the
// stream too, then wraps the FileObject with fopencookie. _SH_DENYWR, for one, leaves others only
// FILE_SHARE_READ.
std::FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int share_flag) {
  if (!path || !mode || !*path) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD share;
  switch (share_flag) {
    case _SH_DENYNO:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case _SH_DENYRD:
      share = FILE_SHARE_WRITE;
      break;
    case _SH_DENYWR:
      share = FILE_SHARE_READ;
      break;
    case _SH_DENYRW:
      share = 0;
      break;
    default:
      SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  // The mode: one of r, w, a; then "+", "b" or "t", "x" and the run time's hint letters.
  char kind = 0;
  bool plus = false, binary = false, text = false, exclusive = false;
  // The first character must be r, w or a, so an empty mode also fails; a repeated "+", both "b"
  // and "t", or an "x" not after "w" make the mode invalid.
  for (const WCHAR* p = mode; *p; ++p) {
    WCHAR c = *p;
    if (p == mode) {
      if (c != u'r' && c != u'w' && c != u'a')
        kind = 0;
      else
        kind = static_cast<char>(c);
      if (!kind) break;
      continue;
    }
    bool ok = true;
    switch (c) {
      case u'+':
        ok = !plus;
        plus = true;
        break;
      case u'b':
      case u't':
        ok = !binary && !text;
        (c == u'b' ? binary : text) = true;
        break;
      case u'x':
        ok = kind == 'w' && !exclusive;
        exclusive = true;
        break;
      case u'c':
      case u'n':
      case u'N':
      case u'S':
      case u'R':
      case u'T':
      case u' ':
        break;
      default:
        ok = false;
    }
    if (!ok) {
      kind = 0;
      break;
    }
  }
  if (!kind) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // For example, "r+b" gives read and write, OPEN_EXISTING and a binary stream; "wx" gives
  // CREATE_NEW; "a" creates a missing file. Text is the default.
  DWORD access = kind == 'r' ? GENERIC_READ : GENERIC_WRITE;
  if (plus) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = kind == 'r'   ? OPEN_EXISTING
                      : kind == 'a' ? OPEN_ALWAYS
                      : exclusive   ? CREATE_NEW
                                    : CREATE_ALWAYS;
  std::shared_ptr<FileObject> file =
      OpenFileObject(std::u16string_view(path, WideLength(path)), access, share, disposition,
                     FILE_ATTRIBUTE_NORMAL, false);
  if (!file) {
    SetCrtErrorFromWin32(GetLastError());
    return nullptr;
  }
  // O_APPEND on the descriptor sends every write to the end, whatever seeks came before.
  if (kind == 'a') ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) | O_APPEND);
  auto* cookie = new StreamCookie;
  cookie->file = std::move(file);
  cookie->text = !binary;
  char cookie_mode[3] = {kind, plus ? '+' : '\0', '\0'};
  cookie_io_functions_t functions{CookieRead, CookieWrite, CookieSeek, CookieClose};
  std::FILE* stream = ::fopencookie(cookie, cookie_mode, functions);
  if (!stream) {
    delete cookie;
    SetCrtErrorFromWin32(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

std::FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  return _wfsopen(path, mode, _SH_DENYNO);
}

std::FILE* fopen(const char* path, const char* mode) {
  std::u16string wide_path, wide_mode;
  if (!path || !mode || !AnsiToWide(path, &wide_path) || !AnsiToWide(mode, &wide_mode)) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return _wfsopen(wide_path.c_str(), wide_mode.c_str(), _SH_DENYNO);
}

namespace {

// A new file at the name in the folder open at folder (AT_FDCWD: the name is a path), as a stream
// for writing through the layer's write faults.
std::FILE* OpenNewFileAt(int folder, const char* name) {
  int fd;
  do {
    // O_EXCL makes an existing name fail, with openat's errno left as it is; 0666 is narrowed by
    // the umask. With no read or seek function the stream can only be written.
    fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  cookie_io_functions_t functions{nullptr, DescriptorCookieWrite, nullptr, DescriptorCookieClose};
  std::FILE* stream =
      ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
  if (stream == nullptr) {
    ::close(fd);
    SetErrno(ENOMEM);
  }
  return stream;
}

}  // namespace

std::FILE* OpenNewLinuxFile(const char* linux_path) {
  if (linux_path == nullptr) {
    SetErrno(EINVAL);
    return nullptr;
  }
  return OpenNewFileAt(AT_FDCWD, linux_path);
}

std::FILE* OpenNewLinuxFileBelow(HANDLE folder, const char* name) {
  const std::shared_ptr<FileObject> at = FileOfHandle(folder);
  // The handle must be a directory opened through the layer; the name must be one plain component,
  // never empty, "." or "..", with no slash or backslash.
  if (!at || !at->is_directory) {
    SetErrno(EBADF);
    return nullptr;
  }
  if (name == nullptr || *name == '\0' || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0 || std::strpbrk(name, "\\/") != nullptr) {
    SetErrno(EINVAL);
    return nullptr;
  }
  // O_EXCL makes a link of that name count as taken: it is never followed.
  return OpenNewFileAt(at->fd, name);
}

void _lock_file(std::FILE* stream) { ::flockfile(stream); }

void _unlock_file(std::FILE* stream) { ::funlockfile(stream); }

int _getc_nolock(std::FILE* stream) { return ::getc_unlocked(stream); }

}  // namespace plat::crt
