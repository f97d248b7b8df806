// Creating and removing directories, deleting, moving and copying files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/fs_internal.h"

namespace plat {
using namespace fs;

namespace {

constexpr DWORD kCopyChunk = 64 * 1024;

// The error for a walk that failed.
DWORD WalkError(int error) {
  return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
}

// Opens what is about to be deleted or renamed, without following a link, to hold delete access
// on it while that happens. An invalid descriptor when it cannot be opened (a link, a file the
// caller may not read): then its sharing cannot be checked, as before any open of such a file.
UniqueFd OpenForDeletion(const WalkedPath& at, bool directory) {
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (directory) flags |= O_DIRECTORY;
  int fd;
  do {
    fd = ::openat(at.folder.get(), at.name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// Removes a partly copied target.
void DiscardTarget(std::shared_ptr<FileObject>& target) {
  std::string path = target->linux_path;
  target.reset();
  WalkedPath at;
  if (WalkToLast(path, &at) == 0) ::unlinkat(at.folder.get(), at.name.c_str(), 0);
}

}  // namespace

namespace fs {

int RenameWalked(const WalkedPath& from, const WalkedPath& to, const std::string& to_name,
                 bool replace) {
  if (replace) {
    return ::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to_name.c_str());
  }
  int rc = ::renameat2(from.folder.get(), from.name.c_str(), to.folder.get(), to_name.c_str(),
                       RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // The file system cannot refuse to replace: check, then rename.
    struct stat st;
    if (::fstatat(to.folder.get(), to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    rc = ::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to_name.c_str());
  }
  return rc;
}

int TakeOverOwnerAndMode(int replacing_fd, const struct stat& replaced) {
  struct stat st;
  if (::fstat(replacing_fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || !S_ISREG(replaced.st_mode)) return EINVAL;
  if (st.st_uid != replaced.st_uid || st.st_gid != replaced.st_gid) {
    if (::fchown(replacing_fd, replaced.st_uid, replaced.st_gid) != 0 &&
        st.st_gid != replaced.st_gid) {
      // Another owner is root's to give; the group is any member's.
      (void)::fchown(replacing_fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
  }
  return ChangeModeOf(replacing_fd, replaced.st_mode & 0777);
}

}  // namespace fs

BOOL CopyOwnerAndMode(const WCHAR* model, HANDLE file) {
  std::shared_ptr<FileObject> object = FileOfHandle(file);
  if (!object) return 0;
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(model, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists) return Fail(NotFoundError(resolved));
  // A link that is not followed, a folder or a device has no mode to hand on.
  if (!S_ISREG(resolved.st.st_mode) || object->is_directory) return Fail(ERROR_ACCESS_DENIED);
  if (int error = TakeOverOwnerAndMode(object->fd, resolved.st)) {
    return Fail(ErrorFromErrno(error));
  }
  return 1;
}

BOOL CreateDirectoryW(const WCHAR* path, const SECURITY_ATTRIBUTES* /*security*/) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (resolved.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!resolved.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (resolved.is_root) return Fail(ERROR_ACCESS_DENIED);
  WalkedPath at;
  if (int error = TakeWalk(&resolved, &at)) return Fail(WalkError(error));
  const mode_t mode = InheritedFolderMode(at.folder_st);
  if (::mkdirat(at.folder.get(), at.name.c_str(), mode) != 0) return Fail(ErrorFromErrno(errno));
  // mkdir applies the umask: the folder gets exactly its inherited mode.
  UniqueFd made(
      ::openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.get() >= 0) ::fchmod(made.get(), mode);
  return 1;
}

BOOL CreateDirectoryExW(const WCHAR* template_directory, const WCHAR* path,
                        const SECURITY_ATTRIBUTES* security) {
  ResolvedPath model;
  if (DWORD error = ResolveArg(template_directory, kResolveExact, &model)) return Fail(error);
  if (!model.exists) return Fail(NotFoundError(model));
  if (!S_ISDIR(model.st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (!CreateDirectoryW(path, security)) return 0;
  DosRecord record = ReadDosRecord(-1, model.linux_path);
  if (record.present) {
    ResolvedPath created;
    if (ResolveArg(path, kResolveExact, &created) == 0 && created.exists) {
      UniqueFd folder;
      if (DWORD error = OpenForAttributes(created.linux_path, &folder)) return Fail(error);
      if (DWORD error =
              StoreAttributes(folder.get(), created.linux_path, created.st, record.attributes)) {
        return Fail(error);
      }
    }
  }
  return 1;
}

BOOL RemoveDirectoryW(const WCHAR* path) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists) return Fail(NotFoundError(resolved));
  if (!S_ISDIR(resolved.st.st_mode)) return Fail(ERROR_DIRECTORY);
  const bool link = LeadsToDirectory(resolved);
  if (resolved.is_root || (!link && IsReadOnly(resolved))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  WalkedPath at;
  if (int error = TakeWalk(&resolved, &at)) return Fail(WalkError(error));
  if (link) {
    // A link to a directory goes itself, as a junction does; what it leads to stays.
    struct stat st;
    if (StatWalked(at, &st) != 0 || !S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (::unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) return Fail(ErrorFromErrno(errno));
    return 1;
  }
  UniqueFd held = OpenForDeletion(at, true);
  if (held.get() >= 0) {
    if (DWORD error = TakeDeleteAccess(held.get())) return Fail(error);
  }
  if (::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) != 0) {
    return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  }
  return 1;
}

BOOL DeleteFileW(const WCHAR* path) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists && !resolved.is_link) return Fail(NotFoundError(resolved));
  // A link to a file (or a dangling one) has no read-only attribute of its own.
  if ((resolved.exists && S_ISDIR(resolved.st.st_mode)) ||
      (!resolved.is_link && IsReadOnly(resolved))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  WalkedPath at;
  if (int error = TakeWalk(&resolved, &at)) return Fail(WalkError(error));
  UniqueFd held = OpenForDeletion(at, false);
  if (held.get() >= 0) {
    if (DWORD error = TakeDeleteAccess(held.get())) return Fail(error);
  }
  // A link is removed itself, never what it points at.
  if (::unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) return Fail(ErrorFromErrno(errno));
  return 1;
}

BOOL MoveFileExW(const WCHAR* existing, const WCHAR* target, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return ScheduleMoveAtRestart(existing, target, flags);
  if (!target) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath from;
  if (DWORD error = ResolveArg(existing, kResolveExact, &from)) return Fail(error);
  if (!from.exists && !from.is_link) return Fail(NotFoundError(from));
  if (from.is_root) return Fail(ERROR_ACCESS_DENIED);
  ResolvedPath to;
  if (DWORD error = ResolveArg(target, kResolveExact, &to)) return Fail(error);
  if (!to.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (to.is_root) return Fail(ERROR_ACCESS_DENIED);
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  bool from_directory = S_ISDIR(from.st.st_mode);

  WalkedPath from_at, to_at;
  if (int error = TakeWalk(&from, &from_at)) return Fail(WalkError(error));
  if (int error = TakeWalk(&to, &to_at)) return Fail(WalkError(error));
  std::string destination = to_at.name;
  // A link is an entry of its own: a link and the file it leads to are never the same file.
  const struct stat& from_id = from.is_link ? from.link_st : from.st;
  const struct stat& to_id = to.is_link ? to.link_st : to.st;
  bool same_file =
      (to.exists || to.is_link) && to_id.st_dev == from_id.st_dev && to_id.st_ino == from_id.st_ino;
  if (same_file) {
    // Another spelling of the same name: the move changes its case.
    destination = ToUtf8(to.parsed.parts.back());
    if (destination == from_at.name) return 1;
  } else if (to.exists) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(to.st.st_mode) || from_directory || IsReadOnly(to)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  }

  int rename_error = 0;
  {
    UniqueFd source = OpenForDeletion(from_at, from_directory);
    if (source.get() >= 0) {
      if (DWORD error = TakeDeleteAccess(source.get())) return Fail(error);
    }
    UniqueFd replaced;
    struct stat replaced_st {};
    if (to.exists && !same_file) {
      replaced = OpenForDeletion(to_at, false);
      if (replaced.get() >= 0) {
        if (DWORD error = TakeDeleteAccess(replaced.get())) return Fail(error);
      }
      // The file that takes the replaced one's place takes its owner and mode too.
      if (source.get() >= 0 && StatWalked(to_at, &replaced_st) == 0) {
        TakeOverOwnerAndMode(source.get(), replaced_st);
      }
    }
    if (RenameWalked(from_at, to_at, destination, replace || same_file) != 0) rename_error = errno;
  }
  if (rename_error == 0) return 1;
  if (rename_error == EEXIST && !replace) return Fail(ERROR_ALREADY_EXISTS);
  if (rename_error != EXDEV) return Fail(ErrorFromErrno(rename_error));
  if (from_directory || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
  // Another volume: copy, then delete the source.
  if (!CopyFileExW(existing, target, nullptr, nullptr, nullptr,
                   replace ? 0 : COPY_FILE_FAIL_IF_EXISTS)) {
    return 0;
  }
  if (!DeleteFileW(existing)) {
    // A read-only source may still be moved: clear the attribute and try once more.
    if (GetLastError() != ERROR_ACCESS_DENIED) return 0;
    DWORD attributes = GetFileAttributesW(existing);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(existing, attributes & ~FILE_ATTRIBUTE_READONLY) ||
        !DeleteFileW(existing)) {
      return 0;
    }
  }
  return 1;
}

BOOL MoveFileW(const WCHAR* existing, const WCHAR* target) {
  return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileExW(const WCHAR* existing, const WCHAR* target, LPPROGRESS_ROUTINE progress,
                 void* data, BOOL* cancel, DWORD flags) {
  if (!existing || !target) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view source_text(existing, WideLength(existing));
  std::u16string_view target_text(target, WideLength(target));
  std::shared_ptr<FileObject> source = OpenFileObject(
      source_text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0, false);
  if (!source) return 0;
  struct stat source_st = source->opened_st;
  if (source_st.st_nlink == 0 && ::fstat(source->fd, &source_st) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  DWORD attributes = AttributesOf(source_st, ReadDosRecord(source->fd, source->linux_path));
  bool fail_if_exists = (flags & COPY_FILE_FAIL_IF_EXISTS) != 0;
  std::shared_ptr<FileObject> destination =
      OpenFileObject(target_text, GENERIC_WRITE, 0, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, false);
  if (!destination) return 0;

  // The progress routine sees handles of the two files for the length of the copy.
  HANDLE source_handle = AddHandle(source);
  HANDLE destination_handle = AddHandle(destination);
  struct HandleRelease {
    HANDLE a, b;
    ~HandleRelease() {
      RemoveHandle(a);
      RemoveHandle(b);
    }
  } release{source_handle, destination_handle};

  const std::int64_t total = source_st.st_size;
  std::int64_t copied = 0;
  bool report = progress != nullptr;
  const auto call = [&](DWORD reason) {
    if (!report) return true;
    DWORD answer =
        progress(total, copied, total, copied, 1, reason, source_handle, destination_handle, data);
    if (answer == PROGRESS_QUIET) report = false;
    return answer != PROGRESS_CANCEL && answer != PROGRESS_STOP;
  };
  const auto abort_copy = [&](DWORD error) {
    RemoveHandle(destination_handle);
    DiscardTarget(destination);
    return Fail(error);
  };
  if (!call(CALLBACK_STREAM_SWITCH)) return abort_copy(ERROR_REQUEST_ABORTED);
  std::vector<unsigned char> buffer(kCopyChunk);
  for (;;) {
    if (cancel && *cancel) return abort_copy(ERROR_REQUEST_ABORTED);
    ssize_t n = ::read(source->fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abort_copy(ErrorFromErrno(errno));
    if (n == 0 && copied > 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(destination->fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return abort_copy(w == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
      done += w;
    }
    copied += n;
    if (!call(CALLBACK_CHUNK_FINISHED)) return abort_copy(ERROR_REQUEST_ABORTED);
    if (n == 0) break;  // an empty file reports its one chunk
  }

  // The copy keeps the source's last write time and attributes (read-only included).
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = source_st.st_mtim;
  ::futimens(destination->fd, times);
  struct stat destination_st;
  if (::fstat(destination->fd, &destination_st) == 0) {
    // A target this copy made has no record yet.
    const DosRecord none;
    if (DWORD error =
            StoreAttributes(destination->fd, destination->linux_path, destination_st,
                            attributes & kKeptAttributes, destination->created ? &none : nullptr)) {
      return abort_copy(error);
    }
  }
  return 1;
}

BOOL CopyFileW(const WCHAR* existing, const WCHAR* target, BOOL fail_if_exists) {
  return CopyFileExW(existing, target, nullptr, nullptr, nullptr,
                     fail_if_exists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

}  // namespace plat
