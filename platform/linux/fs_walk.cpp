// Walking Linux paths one folder at a time with openat and O_NOFOLLOW, so that the layer decides
// about every symbolic link on the way instead of the kernel (a path without any link is reached
// by one lookup that refuses links), and the modes of what the layer makes.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The target of a link open as an O_PATH descriptor; false with errno set.
bool ReadLink(int link_fd, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlinkat(link_fd, "", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      *target = std::move(buffer);
      return true;
    }
    if (buffer.size() >= 65536) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

struct Folder {
  UniqueFd fd;
  struct stat st {};
};

int OpenRoot(Folder* folder) {
  folder->fd.reset(OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder->fd.get() < 0) return errno;
  return ::fstat(folder->fd.get(), &folder->st) == 0 ? 0 : errno;
}

int Duplicate(const Folder& from, Folder* to) {
  to->fd.reset(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (to->fd.get() < 0) return errno;
  to->st = from.st;
  return 0;
}

int WalkFolders(const Folder& base, std::string_view path, int* links_left, Folder* out);

// One step from a folder to the component below it, which must be a folder (or a link to one
// that may be followed).
int Step(Folder* at, std::string_view component, int* links_left) {
  const std::string name(component);
  Folder next;
  next.fd.reset(OpenAtRetrying(at->fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (next.fd.get() < 0) return errno;
  if (::fstat(next.fd.get(), &next.st) != 0) return errno;
  if (S_ISLNK(next.st.st_mode)) {
    if (!MayFollowLink(at->st, next.st)) return EACCES;
    if (--*links_left < 0) return ELOOP;
    std::string target;
    if (!ReadLink(next.fd.get(), &target)) return errno;
    Folder followed;
    if (int error = WalkFolders(*at, target, links_left, &followed)) return error;
    next = std::move(followed);
  }
  if (!S_ISDIR(next.st.st_mode)) return ENOTDIR;
  *at = std::move(next);
  return 0;
}

// Walks every component of path (absolute, or relative to base) as a folder.
int WalkFolders(const Folder& base, std::string_view path, int* links_left, Folder* out) {
  if (!path.empty()) {
    // Most paths hold no link at all: then one lookup reaches the same folder as the walk below.
    const std::string text(path);
    UniqueFd direct(OpenFolderWithoutLinks(path.front() == '/' ? AT_FDCWD : base.fd.get(), text));
    if (direct.get() >= 0 && ::fstat(direct.get(), &out->st) == 0) {
      out->fd = std::move(direct);
      return 0;
    }
  }
  Folder at;
  int error = !path.empty() && path.front() == '/' ? OpenRoot(&at) : Duplicate(base, &at);
  if (error) return error;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      Folder up;
      up.fd.reset(OpenAtRetrying(at.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.fd.get() < 0 || ::fstat(up.fd.get(), &up.st) != 0) return errno;
      at = std::move(up);
      continue;
    }
    if ((error = Step(&at, component, links_left))) return error;
  }
  *out = std::move(at);
  return 0;
}

// Splits a path into its folder part and its last component ("." when there is none).
void SplitLast(std::string_view path, std::string_view* folder, std::string* name) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    *folder = std::string_view();
    *name = std::string(path);
  } else {
    *folder = path.substr(0, slash + 1);
    *name = std::string(path.substr(slash + 1));
  }
  if (name->empty()) name->assign(1, '.');
}

int WalkFrom(const Folder& base, std::string_view path, int* links_left, WalkedPath* walked) {
  std::string_view folder_part;
  std::string name;
  SplitLast(path, &folder_part, &name);
  Folder folder;
  if (folder_part.empty()) {
    if (int error = Duplicate(base, &folder)) return error;
  } else if (int error = WalkFolders(base, folder_part, links_left, &folder)) {
    return error;
  }
  walked->folder = std::move(folder.fd);
  walked->folder_st = folder.st;
  walked->name = std::move(name);
  return 0;
}

}  // namespace

int OpenFolderWithoutLinks(int base, const std::string& path) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool MayFollowLink(const struct stat& folder, const struct stat& link) {
  const uid_t self = ::geteuid();
  if (link.st_uid == self || link.st_uid == 0) return true;
  const bool others_can_change =
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != self && folder.st_uid != 0);
  return !others_can_change;
}

mode_t InheritedFileMode(const struct stat& folder) {
  return 0600 | (folder.st_mode & (S_IRGRP | S_IROTH));
}

mode_t InheritedFolderMode(const struct stat& folder) {
  mode_t mode = 0700;
  if (folder.st_mode & S_IRGRP) mode |= S_IRGRP | S_IXGRP;
  if (folder.st_mode & S_IROTH) mode |= S_IROTH | S_IXOTH;
  return mode;
}

int MakeFolderWithMode(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) {
    // mkdir applies the umask: set exactly what was asked for, on what was just made.
    UniqueFd made(
        OpenAtRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0) return errno;
    return ::fchmod(made.get(), mode) == 0 ? 0 : errno;
  }
  if (errno != EEXIST) return errno;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int WalkToLast(const std::string& linux_path, WalkedPath* walked) {
  if (linux_path.empty() || linux_path.front() != '/') return EINVAL;
  Folder root;
  if (int error = OpenRoot(&root)) return error;
  return WalkFrom(root, linux_path, &walked->links_left, walked);
}

int TakeWalk(ResolvedPath* resolved, WalkedPath* walked) {
  if (resolved->walked.folder.get() >= 0) {
    *walked = std::move(resolved->walked);
    return 0;
  }
  return WalkToLast(resolved->linux_path, walked);
}

int StatWalked(const WalkedPath& walked, struct stat* st) {
  if (::fstatat(walked.folder.get(), walked.name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return 0;
}

int OpenWalked(WalkedPath* walked, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  {
    // Most names are no link: then the open alone does it (O_NOFOLLOW refuses a link, and an
    // O_PATH open of one is seen and let go). Anything else goes the careful way below.
    int fd = OpenAtRetrying(walked->folder.get(), walked->name.c_str(), flags, mode);
    if (fd >= 0) {
      struct stat opened;
      if (!(flags & O_PATH) || (::fstat(fd, &opened) == 0 && !S_ISLNK(opened.st_mode))) return fd;
      ::close(fd);
    }
  }
  for (;;) {
    struct stat st;
    const bool exists = StatWalked(*walked, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
      if ((flags & O_CREAT) && (flags & O_EXCL)) {
        errno = EEXIST;
        return -1;
      }
      if (!MayFollowLink(walked->folder_st, st)) {
        errno = EACCES;
        return -1;
      }
      if (--walked->links_left < 0) {
        errno = ELOOP;
        return -1;
      }
      UniqueFd link(OpenAtRetrying(walked->folder.get(), walked->name.c_str(),
                                   O_PATH | O_NOFOLLOW | O_CLOEXEC));
      std::string target;
      if (link.get() < 0 || !ReadLink(link.get(), &target)) return -1;
      Folder here;
      here.fd = std::move(walked->folder);
      here.st = walked->folder_st;
      WalkedPath next;
      next.links_left = walked->links_left;
      if (int error = WalkFrom(here, target, &next.links_left, &next)) {
        errno = error;
        return -1;
      }
      *walked = std::move(next);
      continue;
    }
    int fd = OpenAtRetrying(walked->folder.get(), walked->name.c_str(), flags, mode);
    if (fd < 0) {
      // Made a link between the look and the open: look again.
      if (errno == ELOOP && StatWalked(*walked, &st) == 0 && S_ISLNK(st.st_mode)) continue;
      return -1;
    }
    if (flags & O_PATH) {
      // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
      struct stat opened;
      if (::fstat(fd, &opened) == 0 && S_ISLNK(opened.st_mode)) {
        ::close(fd);
        continue;
      }
    }
    return fd;
  }
}

int ChangeModeOf(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  // An O_PATH descriptor: its /proc name reaches the very file it holds.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::chmod(self, mode) == 0 ? 0 : errno;
}

}  // namespace plat::fs
