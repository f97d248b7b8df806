// The namespaces of named objects: the folders under <machine root>/run/objects that hold them.
//
//   run/objects/                  0755, the machine's (root's)
//   run/objects/global/           "Global\" names and every name of root's processes (root's
//                                 services run in session 0, whose names are the global ones);
//                                 0755, writable only by its owner (an administrator), or 01775
//                                 with machine.conf's administrators_group as its group
//   run/objects/sessions/         01777, sticky: every user makes the folder of its session here
//   run/objects/sessions/<uid>/   0700, that user's: the names of its session
//
// A folder is used only when nobody but the caller, root and administrators can change it, so no
// user can put anything into another's namespace nor move it aside. What another user made where
// a folder of the layout belongs is removed by the first administrator to come (root owns the
// machine's folders); a user's own session folder that another user took first cannot be freed
// by that user, so an administrator's process also clears sessions/ of every entry that is not
// its owner's own session folder, once per process and machine root.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/linux/security_internal.h"
#include "platform/linux/sync_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

namespace plat::sync {
namespace {

constexpr mode_t kObjectsMode = 0755;
constexpr mode_t kSessionsMode = 01777;
constexpr mode_t kSessionMode = 0700;
constexpr int kMaxRemovalDepth = 32;

// Calls visit(folder, name) for every entry of the folder open as fd but "." and ".."; closes fd.
template <typename VisitF>
void ForEachEntry(int fd, VisitF visit) {
  if (fd < 0) return;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return;
  }
  while (struct dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    visit(::dirfd(stream), entry->d_name);
  }
  ::closedir(stream);
}

// Removes an entry of a folder and, for a folder, everything in it, never following a link.
void RemoveEntry(int folder, const char* name, int depth) {
  if (::unlinkat(folder, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  if (depth >= kMaxRemovalDepth) return;
  ForEachEntry(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
               [depth](int inner, const char* entry) { RemoveEntry(inner, entry, depth + 1); });
  ::unlinkat(folder, name, AT_REMOVEDIR);
}

// Removes what was found at the path, unless something else took its place meanwhile (another
// administrator's process that made the folder anew).
void RemoveFound(const std::string& path, const struct stat& found) {
  const std::size_t slash = path.rfind('/');
  const std::string parent = path.substr(0, slash);
  int folder = ::open(parent.empty() ? "/" : parent.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  const char* name = path.c_str() + slash + 1;
  struct stat now;
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == found.st_dev &&
      now.st_ino == found.st_ino) {
    RemoveEntry(folder, name, 0);
  }
  ::close(folder);
}

bool IsAdministratorUid(uid_t uid) { return IsAdministrator(static_cast<UserId>(uid)); }

// The owner of the machine root administers that machine (it holds every file of it): root for
// the machine's own root, a user for one in the user's home.
bool OwnsMachineRoot(uid_t uid) {
  struct stat st;
  return ::stat(MachineRoot().c_str(), &st) == 0 && st.st_uid == uid;
}

bool MayAdminister() {
  const uid_t self = ::geteuid();
  return self == 0 || IsAdministratorUid(self) || OwnsMachineRoot(self);
}

// Whether a folder's owner may be trusted with the namespaces: the caller, root, an
// administrator or the owner of the machine root.
bool IsTrustedOwner(uid_t uid) {
  return uid == ::geteuid() || uid == 0 || IsAdministratorUid(uid) || OwnsMachineRoot(uid);
}

// A folder that only trusted owners can change (group_may_write: and the administrators' group).
bool IsTrustedFolder(const struct stat& st, bool group_may_write) {
  if (!S_ISDIR(st.st_mode) || !IsTrustedOwner(st.st_uid)) return false;
  if (st.st_mode & S_IWOTH) return false;
  if (st.st_mode & S_IWGRP) {
    const std::optional<gid_t> administrators = AdministratorsGroupId();
    return group_may_write && administrators && st.st_gid == *administrators;
  }
  return true;
}

// sessions/: everybody makes folders there, and the sticky bit keeps them from removing each
// other's.
bool IsTrustedSessions(const struct stat& st) {
  return S_ISDIR(st.st_mode) && IsTrustedOwner(st.st_uid) && (st.st_mode & 07777) == kSessionsMode;
}

// The caller's own session folder.
bool IsOwnSession(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The mode and group the global folder should have.
mode_t GlobalMode(std::optional<gid_t>* group) {
  *group = AdministratorsGroupId();
  return *group ? 01775 : 0755;
}

// Makes a folder of the layout with exactly its mode, or checks the one there. The caller's own
// folder with another mode gets its mode (an older layout kept run/objects writable by all);
// anything else that fails the check is removed and made anew when the caller may administer the
// machine, and is ERROR_ACCESS_DENIED otherwise.
template <typename Check>
DWORD EnsureFolder(const std::string& path, mode_t mode, std::optional<gid_t> group,
                   Check trusted) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::mkdir(path.c_str(), 0700) == 0) {
      // Made private, then opened up once it has its group and mode.
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return ERROR_ACCESS_DENIED;
      if (group) (void)::fchown(fd, static_cast<uid_t>(-1), *group);
      const int changed = ::fchmod(fd, mode);
      ::close(fd);
      if (changed != 0) return ERROR_ACCESS_DENIED;
    } else if (errno != EEXIST) {
      return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // removed meanwhile
    const bool as_wanted = (st.st_mode & 07777) == mode && (!group || st.st_gid == *group);
    if (trusted(st) && (as_wanted || st.st_uid != ::geteuid())) return 0;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      // The caller's own: given its mode (and group, after a change of machine.conf).
      const bool was_trusted = trusted(st);
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        if (group) (void)::fchown(fd, static_cast<uid_t>(-1), *group);
        const bool changed = ::fchmod(fd, mode) == 0 && ::fstat(fd, &st) == 0;
        ::close(fd);
        if ((changed && trusted(st)) || was_trusted) return 0;
      }
      if (was_trusted) return 0;
    }
    if (!MayAdminister()) return ERROR_ACCESS_DENIED;
    RemoveFound(path, st);
  }
  return ERROR_ACCESS_DENIED;
}

// Clears sessions/ of every entry that is not a user's own session folder (a folder named after
// its owner's uid), once per process and machine root.
struct Swept {
  std::mutex lock;
  std::set<std::string> roots;
};

Swept& SweptSessions() {
  static Swept* swept = new Swept;  // lives until exit
  return *swept;
}

// A forked child is a process of its own: it clears the folders again on its first use.
void ForgetSweepsInChild() {
  Swept& swept = SweptSessions();
  new (&swept.lock) std::mutex;  // the child has one thread; a copied lock may be held
  swept.roots.clear();
}

void SweepSessions(const std::string& sessions) {
  static std::once_flag once;
  std::call_once(once, [] { AddForkChildHandler(&ForgetSweepsInChild); });
  Swept& swept = SweptSessions();
  {
    std::lock_guard guard(swept.lock);
    if (!swept.roots.insert(sessions).second) return;
  }
  ForEachEntry(::open(sessions.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
               [](int folder, const char* name) {
                 struct stat st;
                 if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                 // A user's own folder with a loose mode is left to its user, who tightens it.
                 const bool own_session = S_ISDIR(st.st_mode) && name == std::to_string(st.st_uid);
                 if (!own_session) RemoveEntry(folder, name, 0);
               });
}

}  // namespace

DWORD NamespaceFolder(NameScope scope, std::string* folder, bool* may_create) {
  const std::string run = MachinePath("run");
  const std::string objects = run + "/objects";
  const std::string sessions = objects + "/sessions";
  if (fs::MakeFolderWithMode(run, 0755) != 0) return ERROR_ACCESS_DENIED;
  struct stat run_st;
  if (::lstat(run.c_str(), &run_st) != 0 || !IsTrustedFolder(run_st, false)) {
    return ERROR_ACCESS_DENIED;
  }
  if (DWORD error = EnsureFolder(objects, kObjectsMode, std::nullopt, [](const struct stat& st) {
        return IsTrustedFolder(st, false);
      })) {
    return error;
  }
  const bool administrator = MayAdminister();
  if (administrator) {
    // Made here, so that the users' processes find it; cleared of what does not belong.
    if (DWORD error = EnsureFolder(sessions, kSessionsMode, std::nullopt, IsTrustedSessions)) {
      return error;
    }
    if (::geteuid() == 0) SweepSessions(sessions);
  }
  if (scope == NameScope::kGlobal || ::geteuid() == 0) {
    *folder = objects + "/global";
    *may_create = administrator;
    if (administrator) {
      std::optional<gid_t> group;
      const mode_t mode = GlobalMode(&group);
      return EnsureFolder(*folder, mode, group,
                          [](const struct stat& st) { return IsTrustedFolder(st, true); });
    }
    // Others only look names up there; a folder nobody trusts holds nothing of theirs either.
    struct stat st;
    if (::lstat(folder->c_str(), &st) != 0) return 0;
    return IsTrustedFolder(st, true) ? 0 : ERROR_ACCESS_DENIED;
  }
  struct stat sessions_st;
  if (::lstat(sessions.c_str(), &sessions_st) != 0 || !IsTrustedSessions(sessions_st)) {
    return ERROR_ACCESS_DENIED;
  }
  *folder = sessions + "/" + std::to_string(::geteuid());
  *may_create = true;
  return EnsureFolder(*folder, kSessionMode, std::nullopt, IsOwnSession);
}

}  // namespace plat::sync
