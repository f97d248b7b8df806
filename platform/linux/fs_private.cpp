// Files that a privileged process creates at a name it was given, opened so that no other user
// can redirect them: every folder of the path is opened in turn (a link on the way is followed
// only where no other user could have put it), the last one is checked and held open, the file
// is opened relative to it without following a link, and a new file is created exclusively with
// owner-only permissions.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/crt.h"
#include "platform/linux/fault_internal.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/security_internal.h"

namespace plat::fs {
namespace {

int OpenAtRetrying(int directory, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The user whose file the calling thread makes: the one it impersonates (the kernel makes and
// checks its files as that user), else the process's effective user.
uid_t FileUser() { return ImpersonatedUid().value_or(::geteuid()); }

// Only the file's user (or root, who may write anywhere in any case) can change the entries of
// the directory.
bool IsPrivateDirectory(const struct stat& st) {
  const uid_t self = FileUser();
  return S_ISDIR(st.st_mode) && (st.st_uid == self || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An existing file may be reused only when it is the user's own plain file with no other name.
bool IsOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == FileUser() && st.st_nlink == 1;
}

// Opens the file relative to its checked directory: the descriptor, or -1 with the last error.
// CREATE_NEW refuses an existing name (a link included); OPEN_ALWAYS appends every write.
int OpenPrivateDescriptor(int directory, const std::string& name, const std::string& linux_path,
                          DWORD disposition) {
  // O_RDWR so that the descriptor can hold the sharing locks; O_NONBLOCK so that a FIFO in the
  // file's place cannot stall the open (it is refused below).
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (disposition == OPEN_ALWAYS) flags |= O_APPEND;
  UniqueFd fd(OpenAtRetrying(directory, name.c_str(), flags | O_CREAT | O_EXCL, 0600));
  const bool created = fd.get() >= 0;
  if (!created) {
    if (errno != EEXIST) {
      SetLastError(ErrorFromErrno(errno));
      return -1;
    }
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return -1;
    }
    UniqueFd existing(OpenAtRetrying(directory, name.c_str(), flags));
    if (existing.get() < 0) {
      // ELOOP: the name is a symbolic link.
      SetLastError(errno == ELOOP || errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
      return -1;
    }
    struct stat st;
    if (::fstat(existing.get(), &st) != 0 || !IsOwnPlainFile(st) || IsReadOnly(linux_path, st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
    // Private from now on, also when an earlier writer left it readable by others.
    if ((st.st_mode & 077) != 0) ::fchmod(existing.get(), st.st_mode & 07700);
    return existing.release();
  }
  // Exactly owner-only, whatever the umask.
  ::fchmod(fd.get(), 0600);
  return fd.release();
}

std::shared_ptr<FileObject> OpenPrivateFileObject(std::u16string_view path, DWORD disposition) {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return std::shared_ptr<FileObject>();
  };
  if (disposition != CREATE_ALWAYS && disposition != OPEN_ALWAYS && disposition != CREATE_NEW) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  ResolvedPath resolved;
  if (DWORD error = Resolve(path, kResolveExact, &resolved)) return fail(error);
  if (resolved.is_root || resolved.parsed.trailing_separator) return fail(ERROR_INVALID_NAME);
  if (!resolved.parent_exists) return fail(ERROR_PATH_NOT_FOUND);
  const std::string& linux_path = resolved.linux_path;
  // Every folder of the path is opened in turn from "/", so that a link planted anywhere on the
  // way (in a shared folder such as C:\Windows\Temp) cannot send the file elsewhere; the last
  // folder is then checked as it was opened.
  WalkedPath at;
  if (int error = WalkToLast(linux_path, &at)) {
    return fail(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
  }
  if (at.name == "." || at.name == "..") return fail(ERROR_INVALID_NAME);
  if (!IsPrivateDirectory(at.folder_st)) return fail(ERROR_ACCESS_DENIED);

  auto file = std::make_shared<FileObject>();
  file->linux_path = linux_path;
  file->fd = OpenPrivateDescriptor(at.folder.get(), at.name, linux_path, disposition);
  if (file->fd < 0) return nullptr;  // the last error is set
  ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);
  file->lock_fd = file->fd;
  file->can_write = true;
  file->can_write_attributes = true;

  // Sharing as fopen's: reading and writing shared, delete denied; checked before truncating.
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return fail(ErrorFromErrno(errno));
  if (DWORD error = TakeShareLocks(file->lock_fd, 2u, 4u)) return fail(error);
  file->append_only = disposition == OPEN_ALWAYS;
  if (disposition == CREATE_ALWAYS && st.st_size != 0 && ::ftruncate(file->fd, 0) != 0) {
    return fail(ErrorFromErrno(errno));
  }
  return file;
}

// A write-only C stream on a private file; text mode writes LF as CR LF.
struct PrivateStreamCookie {
  std::shared_ptr<FileObject> file;
  bool text = false;
};

ssize_t WriteAllBytes(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = fault::Write(fault::SiteE::kFileWrite, fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t PrivateCookieWrite(void* cookie_ptr, const char* buffer, size_t size) {
  auto* cookie = static_cast<PrivateStreamCookie*>(cookie_ptr);
  if (!cookie->text) return WriteAllBytes(cookie->file->fd, buffer, size);
  std::string translated;
  translated.reserve(size + size / 8);
  for (size_t i = 0; i < size; ++i) {
    if (buffer[i] == '\n') translated += '\r';
    translated += buffer[i];
  }
  if (WriteAllBytes(cookie->file->fd, translated.data(), translated.size()) < 0) return -1;
  return static_cast<ssize_t>(size);
}

int PrivateCookieClose(void* cookie_ptr) {
  delete static_cast<PrivateStreamCookie*>(cookie_ptr);
  return 0;
}

}  // namespace
}  // namespace plat::fs

namespace plat {
using namespace fs;

HANDLE CreatePrivateFileW(const WCHAR* path) { return CreatePrivateFileExW(path, CREATE_ALWAYS); }

HANDLE CreatePrivateFileExW(const WCHAR* path, DWORD disposition) {
  if (!path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<FileObject> file =
      OpenPrivateFileObject(std::u16string_view(path, WideLength(path)), disposition);
  if (!file) return INVALID_HANDLE_VALUE;
  return AddHandle(std::move(file));
}

HANDLE CreatePrivateFileA(const char* path) {
  std::u16string wide;
  if (!path || !AnsiToWide(path, &wide)) {
    SetLastError(path ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreatePrivateFileW(wide.c_str());
}

namespace crt {

namespace {

// The disposition and translation of an OpenPrivateFile mode: "w" or "a", then at most one of
// "t" and "b", and "x"; false for anything else.
bool ParsePrivateMode(const char* mode, DWORD* disposition, bool* text) {
  if (mode == nullptr || (mode[0] != 'w' && mode[0] != 'a')) return false;
  const bool append = mode[0] == 'a';
  bool exclusive = false;
  bool translation_given = false;
  *text = true;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == 'x' && !exclusive) {
      exclusive = true;
    } else if ((*c == 't' || *c == 'b') && !translation_given) {
      translation_given = true;
      *text = *c == 't';
    } else {
      return false;
    }
  }
  *disposition = exclusive ? CREATE_NEW : append ? OPEN_ALWAYS : CREATE_ALWAYS;
  return true;
}

}  // namespace

std::FILE* OpenPrivateFile(const char* path, const char* mode) {
  DWORD disposition = CREATE_ALWAYS;
  bool text = true;
  if (!ParsePrivateMode(mode, &disposition, &text)) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide;
  if (!path || !*path || !AnsiToWide(path, &wide)) {
    SetCrtErrorFromWin32(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<FileObject> file = OpenPrivateFileObject(wide, disposition);
  if (!file) {
    SetCrtErrorFromWin32(GetLastError());
    return nullptr;
  }
  auto* cookie = new PrivateStreamCookie{std::move(file), text};
  cookie_io_functions_t functions{nullptr, PrivateCookieWrite, nullptr, PrivateCookieClose};
  std::FILE* stream = ::fopencookie(cookie, "w", functions);
  if (!stream) {
    delete cookie;
    SetCrtErrorFromWin32(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

}  // namespace crt
}  // namespace plat
