// Entries below a folder held open: each folder opened from the one before with O_NOFOLLOW, so
// that no link, whenever it was put there, leads a call out of the folder the handle holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/fs_internal.h"

namespace plat {
using namespace plat::fs;

namespace fs {

namespace {

// Whether the text is one name that may stand in a folder: not empty, no separator, not "." or
// "..".
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string_view::npos;
}

// The folder that the handle holds, or null with the last error set.
std::shared_ptr<FileObject> FolderOfHandle(HANDLE handle) {
  std::shared_ptr<FileObject> folder = FileOfHandle(handle);
  if (folder && !folder->is_directory) {
    SetLastError(ERROR_DIRECTORY);
    return nullptr;
  }
  return folder;
}

// Opens the folder name in the folder open at at, without following a link (O_PATH: what is
// searched through needs no read permission). The descriptor, or -1 with *error set.
int OpenFolderAt(int at, const std::string& name, DWORD* error) {
  int fd;
  do {
    fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  const int open_error = errno;
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *error = S_ISLNK(st.st_mode)   ? ERROR_STOPPED_ON_SYMLINK
             : S_ISDIR(st.st_mode) ? ErrorFromErrno(open_error)
                                   : ERROR_DIRECTORY;
  } else {
    *error = open_error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(open_error);
  }
  return -1;
}

}  // namespace
}  // namespace fs

HANDLE OpenFolderBelow(HANDLE folder, const char* relative) {
  const std::shared_ptr<FileObject> from = FolderOfHandle(folder);
  if (!from) return INVALID_HANDLE_VALUE;
  if (relative == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::string> names;
  const std::string_view text(relative);
  for (std::size_t start = 0; !text.empty() && start <= text.size();) {
    const std::size_t end = std::min(text.find_first_of("\\/", start), text.size());
    const std::string_view name = text.substr(start, end - start);
    if (!IsPlainName(name)) {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
    names.emplace_back(name);
    start = end + 1;
  }
  UniqueFd current(::openat(from->fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::string linux_path = from->linux_path;
  std::u16string windows_path = from->windows_path;
  for (std::string& name : names) {
    DWORD error = 0;
    int next = OpenFolderAt(current.get(), name, &error);
    if (next < 0 && error == ERROR_PATH_NOT_FOUND) {
      // Another spelling of the name, as a path's lookup would find it.
      std::string other = FindNoCaseAt(current.get(), name);
      if (!other.empty() && other != name) {
        next = OpenFolderAt(current.get(), other, &error);
        name = std::move(other);
      }
    }
    if (next < 0) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    current.reset(next);
    linux_path += "/" + name;
    if (!windows_path.empty()) windows_path += u"\\" + FromUtf8(name);
  }
  auto opened = std::make_shared<FileObject>();
  if (::fstat(current.get(), &opened->opened_st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  opened->fd = current.release();
  opened->is_directory = true;
  opened->linux_path = std::move(linux_path);
  opened->windows_path = std::move(windows_path);
  return AddHandle(std::move(opened));
}

BOOL MoveEntryBelow(HANDLE from, const char* name, HANDLE to, const char* to_name) {
  const std::shared_ptr<FileObject> from_folder = FolderOfHandle(from);
  const std::shared_ptr<FileObject> to_folder = from_folder ? FolderOfHandle(to) : nullptr;
  if (!to_folder) return 0;
  if (name == nullptr || to_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsPlainName(name) || !IsPlainName(to_name)) return Fail(ERROR_INVALID_NAME);
  if (::renameat(from_folder->fd, name, to_folder->fd, to_name) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  return 1;
}

BOOL LinkEntryBelow(HANDLE from, const char* name, HANDLE to, const char* link_name) {
  const std::shared_ptr<FileObject> from_folder = FolderOfHandle(from);
  const std::shared_ptr<FileObject> to_folder = from_folder ? FolderOfHandle(to) : nullptr;
  if (!to_folder) return 0;
  if (name == nullptr || link_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsPlainName(name) || !IsPlainName(link_name)) return Fail(ERROR_INVALID_NAME);
  // Without AT_SYMLINK_FOLLOW a link gets a second name itself.
  if (::linkat(from_folder->fd, name, to_folder->fd, link_name, 0) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  return 1;
}

BOOL AddExecuteModeBelow(HANDLE folder, const char* name) {
  const std::shared_ptr<FileObject> at = FolderOfHandle(folder);
  if (!at) return 0;
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsPlainName(name)) return Fail(ERROR_INVALID_NAME);
  // O_PATH with O_NOFOLLOW opens a link as itself, which fstat then shows.
  const UniqueFd file(::openat(at->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return Fail(ErrorFromErrno(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Fail(ErrorFromErrno(errno));
  if (S_ISLNK(st.st_mode)) return Fail(ERROR_STOPPED_ON_SYMLINK);
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  mode_t mode = st.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (const int error = ChangeModeOf(file.get(), mode)) return Fail(ErrorFromErrno(error));
  return 1;
}

}  // namespace plat
