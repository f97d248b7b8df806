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

// rename() that never replaces an existing target unless asked to.
int RenamePath(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str());
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // The file system cannot refuse to replace: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return -1;
    }
    rc = ::rename(from.c_str(), to.c_str());
  }
  return rc;
}

// Removes a partly copied target.
void DiscardTarget(std::shared_ptr<FileObject>& target) {
  std::string path = target->linux_path;
  target.reset();
  ::unlink(path.c_str());
}

}  // namespace

BOOL CreateDirectoryW(const WCHAR* path, const SECURITY_ATTRIBUTES* /*security*/) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (resolved.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!resolved.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (resolved.is_root) return Fail(ERROR_ACCESS_DENIED);
  if (::mkdir(resolved.linux_path.c_str(), 0777) != 0) return Fail(ErrorFromErrno(errno));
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
      if (DWORD error = StoreAttributes(-1, created.linux_path, created.st, record.attributes)) {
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
  if (resolved.is_root || IsReadOnly(resolved.linux_path, resolved.st)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  ShareGate gate(resolved.st);
  if (DWORD error = CheckDeleteSharing(resolved.linux_path)) return Fail(error);
  if (::rmdir(resolved.linux_path.c_str()) != 0) {
    return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  }
  return 1;
}

BOOL DeleteFileW(const WCHAR* path) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists) return Fail(NotFoundError(resolved));
  if (S_ISDIR(resolved.st.st_mode) || IsReadOnly(resolved.linux_path, resolved.st)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  ShareGate gate(resolved.st);
  if (DWORD error = CheckDeleteSharing(resolved.linux_path)) return Fail(error);
  if (::unlink(resolved.linux_path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  return 1;
}

BOOL MoveFileExW(const WCHAR* existing, const WCHAR* target, DWORD flags) {
  if (!target || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath from;
  if (DWORD error = ResolveArg(existing, kResolveExact, &from)) return Fail(error);
  if (!from.exists) return Fail(NotFoundError(from));
  if (from.is_root) return Fail(ERROR_ACCESS_DENIED);
  ResolvedPath to;
  if (DWORD error = ResolveArg(target, kResolveExact, &to)) return Fail(error);
  if (!to.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (to.is_root) return Fail(ERROR_ACCESS_DENIED);
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  bool from_directory = S_ISDIR(from.st.st_mode);

  std::string destination = to.linux_path;
  bool same_file = to.exists && to.st.st_dev == from.st.st_dev && to.st.st_ino == from.st.st_ino;
  if (same_file) {
    // Another spelling of the same name: the move changes its case.
    std::string parent = destination.substr(0, destination.rfind('/'));
    destination = (parent.empty() ? std::string() : parent) + "/" + ToUtf8(to.parsed.parts.back());
    if (destination == from.linux_path) return 1;
  } else if (to.exists) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(to.st.st_mode) || from_directory || IsReadOnly(to.linux_path, to.st)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  }

  int rename_error = 0;
  {
    ShareGate gate(from.st, to.exists && !same_file ? &to.st : nullptr);
    if (DWORD error = CheckDeleteSharing(from.linux_path)) return Fail(error);
    if (to.exists && !same_file) {
      if (DWORD error = CheckDeleteSharing(to.linux_path)) return Fail(error);
    }
    if (RenamePath(from.linux_path, destination, replace || same_file) != 0) rename_error = errno;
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
  struct stat source_st;
  if (::fstat(source->fd, &source_st) != 0) return Fail(ErrorFromErrno(errno));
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
    if (DWORD error = StoreAttributes(destination->fd, destination->linux_path, destination_st,
                                      attributes & kKeptAttributes)) {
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
