// The C run time's low-level descriptors (_open, _read, _write, _close, _lseeki64, _commit) over
// the layer's file objects. The object stays in a table while the descriptor is open, so that its
// sharing locks hold until _close.
#include "platform/fs_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fs.h"
#include "platform/linux/fault_internal.h"
#include "platform/linux/fs_internal.h"

namespace plat::crt {
namespace {

using fs::FileObject;

std::mutex g_descriptors_lock;
std::map<int, std::shared_ptr<FileObject>>& Descriptors() {
  static auto* table = new std::map<int, std::shared_ptr<FileObject>>;
  return *table;
}

std::shared_ptr<FileObject> FileOfDescriptor(int fd) {
  std::lock_guard<std::mutex> hold(g_descriptors_lock);
  auto found = Descriptors().find(fd);
  return found == Descriptors().end() ? nullptr : found->second;
}

// A failure of the system call beneath: errno and _doserrno as the Windows run time sets them.
int FailFromErrno() {
  fs::SetCrtErrorFromWin32(fs::ErrorFromErrno(errno));
  return -1;
}

int FailWith(DWORD error) {
  fs::SetCrtErrorFromWin32(error);
  return -1;
}

// Moves at most count bytes through a descriptor of the table that allows the direction.
template <typename Buffer, typename Move>
int Transfer(int fd, Buffer buffer, unsigned count, bool FileObject::*allowed, Move move) {
  std::shared_ptr<FileObject> file = FileOfDescriptor(fd);
  if (!file || !((*file).*allowed)) return FailWith(ERROR_INVALID_HANDLE);
  if (!buffer && count) return FailWith(ERROR_INVALID_PARAMETER);
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  ssize_t moved;
  do moved = move(fd, buffer, count);
  while (moved < 0 && errno == EINTR);
  return moved < 0 ? FailFromErrno() : static_cast<int>(moved);
}

}  // namespace

int _open(const char* path, int oflag, int pmode) {
  constexpr int kKnown = _O_WRONLY | _O_RDWR | _O_APPEND | _O_SEQUENTIAL | _O_CREAT | _O_TRUNC |
                         _O_EXCL | _O_TEXT | _O_BINARY;
  int direction = oflag & (_O_WRONLY | _O_RDWR);
  std::u16string wide_path;
  if (!path || !*path || (oflag & ~kKnown) || direction == (_O_WRONLY | _O_RDWR) ||
      ((oflag & _O_TEXT) && (oflag & _O_BINARY)) || !fs::AnsiToWide(path, &wide_path)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  DWORD access = direction == _O_RDONLY   ? GENERIC_READ
                 : direction == _O_WRONLY ? GENERIC_WRITE
                                          : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition;
  if (oflag & _O_CREAT) {
    disposition = (oflag & _O_EXCL)    ? CREATE_NEW
                  : (oflag & _O_TRUNC) ? CREATE_ALWAYS
                                       : OPEN_ALWAYS;
  } else {
    disposition = (oflag & _O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING;
  }
  // Truncation needs write access even on a descriptor opened for reading only.
  if ((oflag & _O_TRUNC) && direction == _O_RDONLY) access |= GENERIC_WRITE;
  DWORD attributes =
      ((oflag & _O_CREAT) && !(pmode & _S_IWRITE)) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  std::shared_ptr<FileObject> file = fs::OpenFileObject(
      wide_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, attributes, false);
  if (!file) {
    fs::SetCrtErrorFromWin32(GetLastError());
    return -1;
  }
  if (file->is_directory) return FailWith(ERROR_ACCESS_DENIED);
  if (oflag & _O_APPEND) ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) | O_APPEND);
  int fd = file->fd;
  std::lock_guard<std::mutex> hold(g_descriptors_lock);
  Descriptors()[fd] = std::move(file);
  return fd;
}

int _read(int fd, void* buffer, unsigned count) {
  return Transfer(fd, buffer, count, &FileObject::can_read, ::read);
}

int _write(int fd, const void* buffer, unsigned count) {
  return Transfer(fd, buffer, count, &FileObject::can_write,
                  [](int to, const void* bytes, size_t size) {
                    return fault::Write(fault::SiteE::kFileWrite, to, bytes, size);
                  });
}

int _close(int fd) {
  std::shared_ptr<FileObject> file;
  {
    std::lock_guard<std::mutex> hold(g_descriptors_lock);
    auto found = Descriptors().find(fd);
    if (found == Descriptors().end()) return FailWith(ERROR_INVALID_HANDLE);
    file = std::move(found->second);
    Descriptors().erase(found);
  }
  return 0;  // the object closes its descriptor when the last user lets it go
}

std::int64_t _lseeki64(int fd, std::int64_t offset, int origin) {
  if (!FileOfDescriptor(fd)) return FailWith(ERROR_INVALID_HANDLE);
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return FailWith(ERROR_INVALID_PARAMETER);
  const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
  // A position before the start is ERROR_NEGATIVE_SEEK on Windows, EINVAL for the run time.
  if (position < 0) return errno == EINVAL ? FailWith(ERROR_INVALID_PARAMETER) : FailFromErrno();
  return position;
}

int _commit(int fd) {
  if (!FileOfDescriptor(fd)) return FailWith(ERROR_INVALID_HANDLE);
  int result;
  do result = ::fsync(fd);
  while (result < 0 && errno == EINTR);
  return result < 0 ? FailFromErrno() : 0;
}

}  // namespace plat::crt
