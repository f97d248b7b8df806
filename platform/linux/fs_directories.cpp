// Creating and removing directories, deleting, moving and copying files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/fault_internal.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/security_internal.h"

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

BOOL GetFileOwnerAndMode(const WCHAR* path, FileOwnerAndMode* result) {
  if (!result) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  if (!resolved.exists)
    return Fail(resolved.is_link ? ERROR_ACCESS_DENIED : NotFoundError(resolved));
  if (S_ISLNK(resolved.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  result->owner = resolved.st.st_uid;
  result->mode = resolved.st.st_mode & 07777;
  return 1;
}

namespace {

// The owner that a creation's security attributes name: nothing for none, else its uid, or
// ERROR_INVALID_OWNER (in error) for a SID of no user of this machine, or one that the caller
// may not give away: only root gives a folder to another user.
std::optional<UserId> RequestedOwner(const SECURITY_ATTRIBUTES* security, DWORD* error) {
  *error = 0;
  if (!security || !security->lpSecurityDescriptor) return std::nullopt;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor);
  if (!descriptor->Owner) return std::nullopt;
  const std::optional<std::string> text = SidTextOfSid(descriptor->Owner);
  const std::optional<UserId> uid = text ? UidOfSidText(*text) : std::nullopt;
  if (!uid || (*uid != CurrentTokenUid() && CurrentTokenUid() != 0)) {
    *error = ERROR_INVALID_OWNER;
    return std::nullopt;
  }
  return uid;
}

// Gives the folder just made and open at made to owner, with the owner's primary group. Until
// then it was the maker's alone to change, so nobody else can have put anything in it.
DWORD GiveFolder(const UniqueFd& made, UserId owner) {
  if (made.get() < 0) return ERROR_ACCESS_DENIED;
  gid_t group = owner;
  (void)LookUpUser(owner, nullptr, &group);
  if (::fchown(made.get(), owner, group) != 0) {
    return errno == EPERM ? ERROR_INVALID_OWNER : ErrorFromErrno(errno);
  }
  return 0;
}

// The mode of a folder that only its owner may enter.
constexpr mode_t kPrivateFolderMode = 0700;

// Whether the folder open at made is a folder of the user with exactly the private mode.
bool IsPrivateFolderOf(const UniqueFd& made, uid_t user) {
  struct stat st;
  return made.get() >= 0 && ::fstat(made.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == user && (st.st_mode & 07777) == kPrivateFolderMode;
}

// Makes the folder of a resolved path with its inherited mode (or, when private, a mode that lets
// only its owner in), and opens it (for reading, without following a link) into made where it
// can; a private folder must open, and must then be the maker's with its mode. 0 or an error
// code.
DWORD MakeFolder(ResolvedPath* resolved, UniqueFd* made, std::optional<UserId> owner,
                 bool private_folder = false) {
  if (resolved->exists) return ERROR_ALREADY_EXISTS;
  if (!resolved->parent_exists) return ERROR_PATH_NOT_FOUND;
  if (resolved->is_root) return ERROR_ACCESS_DENIED;
  WalkedPath at;
  if (int error = TakeWalk(resolved, &at)) return WalkError(error);
  const mode_t mode = private_folder ? kPrivateFolderMode : InheritedFolderMode(at.folder_st);
  if (::mkdirat(at.folder.get(), at.name.c_str(), mode) != 0) return ErrorFromErrno(errno);
  // mkdir applies the umask: the folder gets exactly its mode.
  made->reset(
      ::openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made->get() >= 0) ::fchmod(made->get(), mode);
  if (private_folder && !IsPrivateFolderOf(*made, ImpersonatedUid().value_or(::geteuid()))) {
    // Not what this call made (nobody else can swap a name in a folder that is the maker's, or
    // in a sticky one): it is left alone.
    made->reset();
    return ERROR_ACCESS_DENIED;
  }
  if (owner) {
    if (DWORD error = GiveFolder(*made, *owner)) {
      // What could not be given is not left behind as the maker's.
      (void)::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR);
      made->reset();
      return error;
    }
  }
  return 0;
}

// CreateDirectoryExW (CreateDirectoryW without a template), the new folder open in made where it
// could be opened. 0 or an error code.
DWORD MakeFolderFromTemplate(const WCHAR* template_directory, const WCHAR* path,
                             ResolvedPath* resolved, UniqueFd* made,
                             const SECURITY_ATTRIBUTES* security = nullptr) {
  DWORD owner_error = 0;
  const std::optional<UserId> owner = RequestedOwner(security, &owner_error);
  if (owner_error) return owner_error;
  ResolvedPath model;
  if (template_directory) {
    if (DWORD error = ResolveArg(template_directory, kResolveExact, &model)) return error;
    if (!model.exists) return NotFoundError(model);
    if (!S_ISDIR(model.st.st_mode)) return ERROR_DIRECTORY;
  }
  if (DWORD error = ResolveArg(path, kResolveExact, resolved)) return error;
  if (DWORD error = MakeFolder(resolved, made, owner)) return error;
  if (!template_directory) return 0;
  DosRecord record = ReadDosRecord(-1, model.linux_path);
  if (!record.present) return 0;
  // The new folder takes the template's attributes, through the descriptor of what was made or,
  // where that could not be opened, through a checked walk to it.
  UniqueFd folder;
  if (made->get() < 0) {
    if (DWORD error = OpenForAttributes(resolved->linux_path, &folder)) return error;
  }
  const int fd = made->get() >= 0 ? made->get() : folder.get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  return StoreAttributes(fd, resolved->linux_path, st, record.attributes);
}

}  // namespace

BOOL CreateDirectoryW(const WCHAR* path, const SECURITY_ATTRIBUTES* security) {
  ResolvedPath resolved;
  UniqueFd made;
  if (DWORD error = MakeFolderFromTemplate(nullptr, path, &resolved, &made, security)) {
    return Fail(error);
  }
  return 1;
}

BOOL CreatePrivateDirectoryW(const WCHAR* path) {
  ResolvedPath resolved;
  if (DWORD error = ResolveArg(path, kResolveExact, &resolved)) return Fail(error);
  UniqueFd made;
  if (DWORD error = MakeFolder(&resolved, &made, std::nullopt, true)) return Fail(error);
  return 1;
}

BOOL CreateDirectoryExW(const WCHAR* template_directory, const WCHAR* path,
                        const SECURITY_ATTRIBUTES* security) {
  if (!template_directory) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath resolved;
  UniqueFd made;
  if (DWORD error = MakeFolderFromTemplate(template_directory, path, &resolved, &made, security)) {
    return Fail(error);
  }
  return 1;
}

namespace {

// The handle of a folder just made (error 0) and open at made, whose stat is st; else
// INVALID_HANDLE_VALUE with the error (ERROR_ACCESS_DENIED where what was made could not be
// opened: it was replaced at once).
HANDLE MadeFolderHandle(DWORD error, UniqueFd made, const struct stat& st, std::string linux_path,
                        std::u16string windows_path) {
  if (!error && made.get() < 0) error = ERROR_ACCESS_DENIED;
  if (error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto folder = std::make_shared<FileObject>();
  folder->fd = made.release();
  folder->is_directory = true;
  folder->opened_st = st;
  folder->linux_path = std::move(linux_path);
  folder->windows_path = std::move(windows_path);
  folder->made_names = std::make_unique<FileObject::MadeNames>();
  return AddHandle(std::move(folder));
}

}  // namespace

HANDLE CreateFolderW(const WCHAR* template_directory, const WCHAR* path) {
  ResolvedPath resolved;
  UniqueFd made;
  DWORD error = MakeFolderFromTemplate(template_directory, path, &resolved, &made);
  struct stat st {};
  if (!error && made.get() >= 0 && ::fstat(made.get(), &st) != 0) error = ErrorFromErrno(errno);
  return MadeFolderHandle(error, std::move(made), st, resolved.linux_path, resolved.full);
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
      // The replaced file's check may still take a while: the source's is finished first.
      if (DWORD error = TakeDeleteAccess(source.get(), Checking::kRelease)) return Fail(error);
    }
    UniqueFd replaced;
    struct stat replaced_st {};
    if (to.exists && !same_file) {
      // Replacing by rename leaves the replaced file to its readers: their sharing has no say.
      if (!(flags & MOVEFILE_REPLACE_BY_RENAME)) replaced = OpenForDeletion(to_at, false);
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
  const DWORD copy_flags = !replace                               ? COPY_FILE_FAIL_IF_EXISTS
                           : (flags & MOVEFILE_REPLACE_BY_RENAME) ? COPY_FILE_REPLACE_BY_RENAME
                                                                  : 0;
  if (!CopyFileExW(existing, target, nullptr, nullptr, nullptr, copy_flags)) {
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

namespace {

// Copies the bytes of an open source to an open target with the progress calls of CopyFileExW,
// then gives the target the source's last write time and attributes. discard() removes a partly
// copied target (the target's object is let go first).
// replaced: the file that the copy is to replace by a rename, whose owner and permission bits it
// takes once its bytes are all there (null: none).
template <typename Discard>
BOOL CopyOpened(std::shared_ptr<FileObject> source, const struct stat& source_st, DWORD attributes,
                std::shared_ptr<FileObject> destination, LPPROGRESS_ROUTINE progress, void* data,
                BOOL* cancel, Discard discard, const struct stat* replaced = nullptr) {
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
    destination.reset();
    discard();
    return Fail(error);
  };
  if (!call(CALLBACK_STREAM_SWITCH)) return abort_copy(ERROR_REQUEST_ABORTED);
  // Between regular files the kernel copies a chunk in one call; where it cannot (another file
  // system, a file system that does not), the bytes go through a buffer.
  const bool regular = S_ISREG(source_st.st_mode);
  // A fault armed for copies acts on the buffer's writes.
  bool in_kernel = regular && !fault::IsArmed(fault::SiteE::kFileCopy);
  std::vector<unsigned char> buffer;
  for (;;) {
    if (cancel && *cancel) return abort_copy(ERROR_REQUEST_ABORTED);
    ssize_t n;
    if (in_kernel) {
      n = ::copy_file_range(source->fd, nullptr, destination->fd, nullptr, kCopyChunk, 0);
      if ((n < 0 && errno != EINTR) || (n == 0 && copied < total)) {
        // Nothing was copied by this call: the buffer goes on from here (and meets a real error
        // again itself).
        in_kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(kCopyChunk);
      n = ::read(source->fd, buffer.data(), buffer.size());
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abort_copy(ErrorFromErrno(errno));
    if (n == 0 && copied > 0) break;
    for (ssize_t done = 0; !in_kernel && done < n;) {
      ssize_t w = fault::Write(fault::SiteE::kFileCopy, destination->fd, buffer.data() + done,
                               static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return abort_copy(w == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
      done += w;
    }
    copied += n;
    if (!call(CALLBACK_CHUNK_FINISHED)) return abort_copy(ERROR_REQUEST_ABORTED);
    if (n == 0) break;  // an empty file reports its one chunk
    // A regular file that gave less than a chunk and all of the size it had when opened is at its
    // end: one more call would only say so (or find what was written after this one).
    if (regular && n < static_cast<ssize_t>(kCopyChunk) && copied >= total) break;
    // A copy that goes on past its first chunk is no single act: its handles are established.
    for (FileObject* end : {source.get(), destination.get()}) {
      if (std::exchange(end->holds_checking, false)) ReleaseChecking(end->lock_fd);
    }
  }

  // The copy keeps the source's last write time and attributes (read-only included).
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = source_st.st_mtim;
  ::futimens(destination->fd, times);
  struct stat destination_st {};
  bool known = false;
  if (replaced != nullptr) {
    // Complete: it may now be seen as the replaced file is, before the read-only attribute is
    // mirrored into its mode.
    if (int error = TakeOverOwnerAndMode(destination->fd, *replaced)) {
      return abort_copy(ErrorFromErrno(error));
    }
    destination->made_mode = replaced->st_mode & 0777;
  }
  if (destination->created && destination->made_mode != 0) {
    // What this copy made has the mode it was given, and times do not touch the mode.
    destination_st.st_mode = S_IFREG | destination->made_mode;
    known = true;
  } else {
    known = ::fstat(destination->fd, &destination_st) == 0;
  }
  if (known) {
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

// Copies an open source into a new file beside an existing regular file, which it then replaces
// by a rename. The target's readers keep the file they opened, whatever sharing they deny: a
// rename changes none of its bytes, and so no user who can read a file can keep its owner from
// replacing it. The new file is made exclusively under a name of its own, readable by its maker
// alone until its bytes are all there; it then takes the target's owner and mode, as the file
// that an in-place copy rewrites keeps them. A copy that fails leaves the target as it was and
// removes the new file.
BOOL CopyBesideAndReplace(std::shared_ptr<FileObject> source, const struct stat& source_st,
                          DWORD attributes, ResolvedPath* to, LPPROGRESS_ROUTINE progress,
                          void* data, BOOL* cancel) {
  if (to->st.st_dev == source_st.st_dev && to->st.st_ino == source_st.st_ino) {
    // The file itself, as the source's handle denies writing it.
    return Fail(ERROR_SHARING_VIOLATION);
  }
  if (IsReadOnly(*to)) return Fail(ERROR_ACCESS_DENIED);
  WalkedPath at;
  if (int error = TakeWalk(to, &at)) return Fail(WalkError(error));
  const struct stat replaced = to->st;
  const std::string& target_path = to->linux_path;
  const std::string folder_path = target_path.substr(0, target_path.rfind('/') + 1);
  // "<name>.<number>.tmp", as the rewrites of a file name theirs: a copy killed before its rename
  // leaves one that the next rewrite of the target removes. The number is drawn from the kernel,
  // so that nobody who may write in the folder can take the names beforehand.
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned draw = 0;
    if (::getrandom(&draw, sizeof draw, 0) != static_cast<ssize_t>(sizeof draw)) {
      return Fail(ERROR_GEN_FAILURE);
    }
    name = at.name + "." + std::to_string(draw % 1000000000u) + ".tmp";
    do {
      fd = ::openat(at.folder.get(), name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return Fail(ErrorFromErrno(errno));
  }
  if (fd < 0) return Fail(ERROR_FILE_EXISTS);
  auto destination = std::make_shared<FileObject>();
  destination->fd = fd;
  destination->lock_fd = fd;
  destination->created = true;
  destination->can_write = true;
  destination->can_write_attributes = true;
  destination->linux_path = folder_path + name;
  const int folder_fd = at.folder.get();
  const auto discard = [&] { ::unlinkat(folder_fd, name.c_str(), 0); };
  // The umask has no say; nobody else opens it meanwhile, and the removal of leftovers passes a
  // file that a handle writes.
  if (::fchmod(fd, 0600) != 0 || TakeShareLocks(fd, 2u, 7u) != 0) {
    const DWORD error = ErrorFromErrno(errno);
    destination.reset();
    discard();
    return Fail(error);
  }
  destination->made_mode = 0600;
  // Held here past the copy, so that the name stays a live copy's until its rename.
  std::shared_ptr<FileObject> held = destination;
  if (!CopyOpened(std::move(source), source_st, attributes, std::move(destination), progress, data,
                  cancel, discard, &replaced)) {
    return 0;
  }
  if (::renameat(folder_fd, name.c_str(), folder_fd, at.name.c_str()) != 0) {
    const DWORD error = ErrorFromErrno(errno);
    held.reset();
    discard();
    return Fail(error);
  }
  return 1;
}

}  // namespace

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
  if ((flags & COPY_FILE_REPLACE_BY_RENAME) && !fail_if_exists) {
    ResolvedPath to;
    if (DWORD error = Resolve(target_text, kResolveExact, &to)) return Fail(error);
    if (to.exists && !to.is_link && S_ISREG(to.st.st_mode)) {
      return CopyBesideAndReplace(std::move(source), source_st, attributes, &to, progress, data,
                                  cancel);
    }
  }
  std::shared_ptr<FileObject> destination =
      OpenFileObject(target_text, GENERIC_WRITE, 0, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, false);
  if (!destination) return 0;
  const std::string target_path = destination->linux_path;
  return CopyOpened(std::move(source), source_st, attributes, std::move(destination), progress,
                    data, cancel, [&] {
                      WalkedPath at;
                      if (WalkToLast(target_path, &at) == 0) {
                        ::unlinkat(at.folder.get(), at.name.c_str(), 0);
                      }
                    });
}

BOOL CopyFileW(const WCHAR* existing, const WCHAR* target, BOOL fail_if_exists) {
  return CopyFileExW(existing, target, nullptr, nullptr, nullptr,
                     fail_if_exists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

// ---- Calls within open folders ---------------------------------------------------------------
//
// Each takes the common run itself: a regular file, opened by its name in the open folder
// without following a link. Everything else (a folder, a link, a name that is taken, a file that
// cannot be opened so) goes to the Windows call on the entry's path, which decides as always;
// nothing has been changed when it does.

namespace {

std::u16string JoinWindows(const std::u16string& folder, std::u16string_view name) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += name;
  return path;
}

// The entry a names search handed out last, or null with the last error set.
const FoundEntry* LastFound(const std::shared_ptr<SearchObject>& search) {
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (search->next == 0 || search->next > search->entries.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &search->entries[search->next - 1];
}

// Opens a regular file by its name in the folder open at folder, without following a link:
// invalid (errno set) when it is anything else or cannot be opened for reading.
UniqueFd OpenRegularIn(int folder, const std::string& name, struct stat* st) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd file(fd);
  if (file.get() >= 0 && (::fstat(file.get(), st) != 0 || !S_ISREG(st->st_mode))) {
    file.reset();
    errno = EINVAL;
  }
  return file;
}

// Whether the folder holds no entry of the name, in any case: of a folder the handle made, by
// the names made through it (the name is taken for the caller when free); else by a look.
bool TakeFreeName(const FileObject& folder, const std::string& name) {
  if (folder.made_names) {
    std::lock_guard guard(folder.made_names->lock);
    return folder.made_names->names.insert(FoldedName(name)).second;
  }
  struct stat st;
  if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return false;
  }
  return FindNoCaseAt(folder.fd, name).empty();
}

}  // namespace

BOOL DeleteFoundFileW(std::intptr_t handle) {
  std::shared_ptr<SearchObject> search = NamesSearchOf(handle);
  const FoundEntry* entry = LastFound(search);
  if (!entry) return 0;
  const std::u16string path = JoinWindows(search->windows_folder, entry->name);
  if (entry->attributes & kKindBits) return DeleteFileW(path.c_str());
  const std::string name = ToUtf8(entry->name);
  struct stat st;
  UniqueFd file = OpenRegularIn(search->folder.get(), name, &st);
  if (file.get() < 0) return DeleteFileW(path.c_str());
  // DeleteFileW's checks, on the file as opened: read-only, then the sharing of open handles,
  // whose delete access is held until the name is gone.
  const DosRecord record = ReadDosRecord(file.get(), search->directory + "/" + name);
  if (AttributesOf(st, record) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD error = TakeDeleteAccess(file.get())) return Fail(error);
  if (::unlinkat(search->folder.get(), name.c_str(), 0) != 0) return Fail(ErrorFromErrno(errno));
  return 1;
}

HANDLE CreateFoundFolderW(std::intptr_t handle, HANDLE folder_handle) {
  std::shared_ptr<SearchObject> search = NamesSearchOf(handle);
  const FoundEntry* entry = LastFound(search);
  if (!entry) return INVALID_HANDLE_VALUE;
  std::shared_ptr<FileObject> folder = FileOfHandle(folder_handle);
  if (!folder) return INVALID_HANDLE_VALUE;
  if (!folder->is_directory || folder->windows_path.empty()) {
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string from = JoinWindows(search->windows_folder, entry->name);
  const std::u16string to = JoinWindows(folder->windows_path, entry->name);
  const std::string name = ToUtf8(entry->name);
  if (!TakeFreeName(*folder, name) || (entry->attributes & kKindBits) != FILE_ATTRIBUTE_DIRECTORY ||
      entry->name == u"." || entry->name == u"..") {
    return CreateFolderW(from.c_str(), to.c_str());
  }
  // As MakeFolderFromTemplate, by the name in the open folders.
  const mode_t mode = InheritedFolderMode(folder->opened_st);
  if (::mkdirat(folder->fd, name.c_str(), mode) != 0)
    return CreateFolderW(from.c_str(), to.c_str());
  const std::string linux_path = folder->linux_path + "/" + name;
  UniqueFd made(
      ::openat(folder->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  DWORD error = 0;
  if (made.get() >= 0) {
    ::fchmod(made.get(), mode);
    const DosRecord record =
        ReadDosRecordAt(search->folder.get(), name, search->directory + "/" + name, false);
    if (::fstat(made.get(), &st) != 0) {
      error = ErrorFromErrno(errno);
    } else if (record.present) {
      error = StoreAttributes(made.get(), linux_path, st, record.attributes);
    }
  }
  return MadeFolderHandle(error, std::move(made), st, linux_path, to);
}

BOOL CopyFoundFileW(std::intptr_t handle, HANDLE folder_handle, LPPROGRESS_ROUTINE progress,
                    void* data, BOOL* cancel, DWORD flags) {
  std::shared_ptr<SearchObject> search = NamesSearchOf(handle);
  const FoundEntry* entry = LastFound(search);
  if (!entry) return 0;
  std::shared_ptr<FileObject> folder = FileOfHandle(folder_handle);
  if (!folder) return 0;
  if (!folder->is_directory || folder->windows_path.empty()) return Fail(ERROR_DIRECTORY);
  const std::u16string from = JoinWindows(search->windows_folder, entry->name);
  const std::u16string to = JoinWindows(folder->windows_path, entry->name);
  const auto by_paths = [&] {
    return CopyFileExW(from.c_str(), to.c_str(), progress, data, cancel, flags);
  };
  const std::string name = ToUtf8(entry->name);
  if (!TakeFreeName(*folder, name) || (entry->attributes & kKindBits)) return by_paths();

  // The source as CopyFileExW opens it: reading, sharing reading and deletion.
  auto source = std::make_shared<FileObject>();
  UniqueFd source_fd = OpenRegularIn(search->folder.get(), name, &source->opened_st);
  if (source_fd.get() < 0) return by_paths();
  source->fd = source_fd.release();
  source->lock_fd = source->fd;
  source->can_read = true;
  source->linux_path = search->directory + "/" + name;
  // Without a progress routine to wait for, a file of one chunk is copied in a few calls that
  // wait on nobody, and closed: its handles keep their checking bytes until then (see Checking),
  // and let go of them where something waits after all (the target's check, a second chunk).
  const Checking checking = progress ? Checking::kRelease : Checking::kKeepUntilClose;
  if (DWORD error = TakeShareLocks(source->lock_fd, 1u, 2u, checking)) return Fail(error);
  source->holds_checking = checking == Checking::kKeepUntilClose;
  const struct stat source_st = source->opened_st;
  const DWORD attributes = AttributesOf(source_st, ReadDosRecord(source->fd, source->linux_path));

  // The target as CopyFileExW makes a new one: writing, sharing nothing, the mode from its folder.
  auto destination = std::make_shared<FileObject>();
  const mode_t mode = InheritedFileMode(folder->opened_st);
  int fd;
  do {
    fd = ::openat(folder->fd, name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    source.reset();
    return by_paths();
  }
  destination->fd = fd;
  destination->lock_fd = fd;
  destination->created = true;
  destination->can_write = true;
  destination->can_write_attributes = true;
  destination->linux_path = folder->linux_path + "/" + name;
  if (::fchmod(fd, mode) == 0) destination->made_mode = mode;
  bool waited = false;
  if (DWORD error = TakeShareLocks(fd, 2u, 7u, checking, &waited)) return Fail(error);
  destination->holds_checking = checking == Checking::kKeepUntilClose;
  if (waited && std::exchange(source->holds_checking, false)) ReleaseChecking(source->lock_fd);
  const int folder_fd = folder->fd;
  return CopyOpened(std::move(source), source_st, attributes, std::move(destination), progress,
                    data, cancel, [&] { ::unlinkat(folder_fd, name.c_str(), 0); });
}

}  // namespace plat
