// Handles, hives, rights and names of the registry; the folders of the hives, and the file calls
// through which root reaches another user's hive.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/linux/fs_internal.h"
#include "platform/linux/registry_internal.h"
#include "platform/linux/security_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

namespace plat::registry_internal {

// ---- Folders and identities ---------------------------------------------------------------------

OwnerFolder::~OwnerFolder() {
  if (fd >= 0) ::close(fd);
}

OwnerIdentity::OwnerIdentity(uid_t uid, gid_t gid, bool active) : active_(active) {
  if (!active_) return;
  const int saved = errno;
  old_gid_ = ::setfsgid(gid);
  old_uid_ = ::setfsuid(uid);
  errno = saved;
}

OwnerIdentity::~OwnerIdentity() {
  if (!active_) return;
  const int saved = errno;
  ::setfsuid(static_cast<uid_t>(old_uid_));
  ::setfsgid(static_cast<gid_t>(old_gid_));
  errno = saved;
}

std::string DescriptorPath(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0 || target[0] != '/') return std::string();
  return std::string(target, static_cast<std::size_t>(length));
}

std::string RandomName() {
  // Seeded per thread and process: a forked child must not repeat its parent's names.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static thread_local pid_t seeded_in = ::getpid();
  if (seeded_in != ::getpid()) {
    generator.seed(std::random_device{}());
    seeded_in = ::getpid();
  }
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

bool ProcessRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

void RemoveDeadLeftovers(const OwnerFolder& folder, const std::string& prefix) {
  OwnerIdentity as_owner(folder);
  const int listing = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  std::vector<std::string> dead;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos) continue;
    pid_t pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dot)) {
      if (c < '0' || c > '9' || pid > 100000000) digits = false;
      pid = pid * 10 + (c - '0');
    }
    if (digits && !ProcessRuns(pid)) dead.emplace_back(name);
  }
  const int dir_fd = ::dirfd(dir);
  for (const std::string& name : dead) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    const int inner =
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    if (DIR* files = ::fdopendir(inner)) {
      std::vector<std::string> names;
      while (struct dirent* entry = ::readdir(files)) {
        const std::string_view file = entry->d_name;
        if (file != "." && file != "..") names.emplace_back(file);
      }
      for (const std::string& file : names) ::unlinkat(::dirfd(files), file.c_str(), 0);
      ::closedir(files);
    } else {
      ::close(inner);
    }
    ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

namespace {

// ---- Files of a hive that root reaches for another user -----------------------------------------
// (see InstallFolderCalls in registry_store.h)

thread_local const OwnerFolder* t_folder = nullptr;

using OpenCall = int (*)(const char*, int, int);
using UnlinkCall = int (*)(const char*);
using AccessCall = int (*)(const char*, int);
using StatCall = int (*)(const char*, struct stat*);
sqlite3_syscall_ptr g_open = nullptr;
sqlite3_syscall_ptr g_unlink = nullptr;
sqlite3_syscall_ptr g_access = nullptr;
sqlite3_syscall_ptr g_stat = nullptr;

// The name of path within the folder ("" for the folder itself); false for any other path.
bool NameInFolder(const OwnerFolder& folder, const char* path, std::string* name) {
  const std::string_view text(path);
  if (text == folder.path) {
    name->clear();
    return true;
  }
  if (text.size() <= folder.path.size() + 1 || text.compare(0, folder.path.size(), folder.path) ||
      text[folder.path.size()] != '/') {
    return false;
  }
  const std::string_view rest = text.substr(folder.path.size() + 1);
  if (rest.find('/') != std::string_view::npos || rest == "." || rest == "..") return false;
  name->assign(rest);
  return true;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int FolderOpen(const char* path, int flags, int mode) {
  const OwnerFolder* folder = t_folder;
  if (!folder) return reinterpret_cast<OpenCall>(g_open)(path, flags, mode);
  std::string name;
  if (!NameInFolder(*folder, path, &name) || EndsWith(name, "-wal") || EndsWith(name, "-shm")) {
    errno = EACCES;
    return -1;
  }
  int fd;
  {
    OwnerIdentity as_owner(*folder);
    fd = ::openat(folder->fd, name.empty() ? "." : name.c_str(),
                  flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  }
  if (fd < 0) return -1;
  struct stat st;
  const bool fits =
      ::fstat(fd, &st) == 0 && (name.empty() ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  if (!fits) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int FolderUnlink(const char* path) {
  const OwnerFolder* folder = t_folder;
  if (!folder) return reinterpret_cast<UnlinkCall>(g_unlink)(path);
  std::string name;
  if (!NameInFolder(*folder, path, &name) || name.empty()) {
    errno = EACCES;
    return -1;
  }
  OwnerIdentity as_owner(*folder);
  return ::unlinkat(folder->fd, name.c_str(), 0);
}

int FolderAccess(const char* path, int mode) {
  const OwnerFolder* folder = t_folder;
  if (!folder) return reinterpret_cast<AccessCall>(g_access)(path, mode);
  std::string name;
  if (!NameInFolder(*folder, path, &name)) {
    errno = EACCES;
    return -1;
  }
  OwnerIdentity as_owner(*folder);
  return ::faccessat(folder->fd, name.empty() ? "." : name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

int FolderStat(const char* path, struct stat* st) {
  const OwnerFolder* folder = t_folder;
  if (!folder) return reinterpret_cast<StatCall>(g_stat)(path, st);
  std::string name;
  if (!NameInFolder(*folder, path, &name)) {
    errno = EACCES;
    return -1;
  }
  OwnerIdentity as_owner(*folder);
  return ::fstatat(folder->fd, name.empty() ? "." : name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool InstallFolderCalls() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall) return;
    const struct {
      const char* name;
      sqlite3_syscall_ptr* original;
      sqlite3_syscall_ptr replacement;
    } calls[] = {
        {"open", &g_open, reinterpret_cast<sqlite3_syscall_ptr>(&FolderOpen)},
        {"unlink", &g_unlink, reinterpret_cast<sqlite3_syscall_ptr>(&FolderUnlink)},
        {"access", &g_access, reinterpret_cast<sqlite3_syscall_ptr>(&FolderAccess)},
        {"stat", &g_stat, reinterpret_cast<sqlite3_syscall_ptr>(&FolderStat)},
    };
    for (const auto& call : calls) {
      *call.original = vfs->xGetSystemCall(vfs, call.name);
      if (*call.original) vfs->xSetSystemCall(vfs, call.name, call.replacement);
    }
  });
  return g_open && g_unlink && g_access && g_stat;
}

const OwnerFolder* SetThreadFolder(const OwnerFolder* folder) {
  const OwnerFolder* previous = t_folder;
  t_folder = folder;
  return previous;
}

namespace {

constexpr REGSAM kSynchronize = 0x00100000;
constexpr REGSAM kAccessSystemSecurity = 0x01000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// Handle values: multiples of 4 from here on, never reused, far below the predefined roots.
constexpr std::uintptr_t kFirstHandle = 0x1000;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, KeyObject> open;
  std::uintptr_t next = kFirstHandle;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // used from destructors of static objects
  return *table;
}

// Open hives by name ("HKLM", "user:<SID>"). Dropped when the machine root changes (tests point
// it elsewhere) or the process's user does (which hive a process may open follows its user);
// handles keep theirs alive.
struct HiveCache {
  std::mutex lock;
  std::string root;
  uid_t euid = 0;
  std::map<std::string, std::shared_ptr<HiveStore>> hives;
};

HiveCache& Hives() {
  static HiveCache* cache = new HiveCache;
  return *cache;
}

struct CurrentUserMapping {
  std::mutex lock;
  std::string sid;  // empty: the token's own
};

CurrentUserMapping& Mapping() {
  static CurrentUserMapping* mapping = new CurrentUserMapping;
  return *mapping;
}

const std::vector<std::u16string>& MachineInitialKeys() {
  static const std::vector<std::u16string> keys = {
      u"SOFTWARE\\Classes",
      u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current",
  };
  return keys;
}

// What a fresh machine hive holds besides its keys: the values a new Windows installation has and
// the system reads.
const std::vector<InitialValue>& MachineInitialValues() {
  static const std::vector<InitialValue> values = [] {
    auto text = [](std::u16string_view value) {
      std::vector<std::uint8_t> bytes;
      for (char16_t c : value) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      bytes.push_back(0);
      bytes.push_back(0);
      return bytes;
    };
    return std::vector<InitialValue>{
        {u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", u"Shell", REG_SZ,
         text(u"explorer.exe")},
    };
  }();
  return values;
}

const std::vector<std::u16string>& UserInitialKeys() {
  static const std::vector<std::u16string> keys = {u"Software"};
  return keys;
}

// ---- The registry's folders -------------------------------------------------------------------
//
// registry/machine (0700) holds the machine hive, registry/public (0755) its published copy,
// registry/users (01777, like /tmp) a folder of mode 0700 per user, owned by that user and named
// by its SID, which holds hive.db. root makes them all on its first use of the registry; a user
// makes only its own folder. The machine hive is written by root, or by the user whose own machine
// root it is (a private root in its home).

bool OwnsMachine(const std::string& root) {
  const uid_t euid = ::geteuid();
  if (euid == 0) return true;
  struct stat st;
  return ::stat(root.c_str(), &st) == 0 && st.st_uid == euid;
}

// Makes the folder with exactly this mode when missing and create allows, or checks the one that
// is there: a folder (no link), owned by this process's user or by root, that nobody else can
// write unless it is sticky. One of this user's own with other permissions gets these.
DWORD PrepareFolder(const std::string& path, mode_t mode, bool create) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return ErrorFromErrno(errno);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    if (::lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
  }
  const uid_t euid = ::geteuid();
  if (!S_ISDIR(st.st_mode) || (st.st_uid != euid && st.st_uid != 0)) return ERROR_ACCESS_DENIED;
  if (create && st.st_uid == euid && (st.st_mode & 07777) != mode) {
    // The umask leaves out what the folder needs; an older store made registry/users 0755.
    if (::chmod(path.c_str(), mode) != 0) return ErrorFromErrno(errno);
    st.st_mode = (st.st_mode & ~07777) | mode;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The folders that the machine's owner makes.
DWORD PrepareMachineFolders(const std::string& registry) {
  const struct {
    const char* name;
    mode_t mode;
  } folders[] = {{"", 0755}, {"/machine", 0700}, {"/public", 0755}, {"/users", 01777}};
  for (const auto& folder : folders) {
    if (DWORD rc = PrepareFolder(registry + folder.name, folder.mode, true)) return rc;
  }
  return ERROR_SUCCESS;
}

gid_t GroupOfUser(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found) {
    return found->pw_gid;
  }
  return static_cast<gid_t>(uid);
}

// A folder held by descriptor, for the hive of uid.
DWORD OpenOwnerFolder(int parent, const std::string& name, uid_t uid, bool act_as_owner,
                      std::shared_ptr<OwnerFolder>* out) {
  auto folder = std::make_shared<OwnerFolder>();
  folder->fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder->fd < 0) return ErrorFromErrno(errno);
  struct stat st;
  if (::fstat(folder->fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return ERROR_ACCESS_DENIED;
  }
  folder->path = DescriptorPath(folder->fd);
  if (folder->path.empty()) return ERROR_REGISTRY_IO_FAILED;
  folder->uid = uid;
  folder->gid = GroupOfUser(uid);
  folder->act_as_owner = act_as_owner;
  *out = std::move(folder);
  return ERROR_SUCCESS;
}

// A user's folder in registry/users that was taken by the SID's own name: "<SID>.<hex>" of the
// user, the first in name order; empty when there is none.
std::string AlternateFolder(const OwnerFolder& users, const std::string& sid) {
  const int listing = ::openat(users.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::string();
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return std::string();
  }
  std::string chosen;
  const std::string prefix = sid + ".";
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == users.uid && (chosen.empty() || name < chosen)) {
      chosen = name;
    }
  }
  ::closedir(dir);
  return chosen;
}

// Makes a user's folder complete, hive and all, under a temporary name and renames it to target:
// killed at any point, it leaves either nothing under target or a hive the user can open.
DWORD MakeUserFolder(const OwnerFolder& users, const std::string& sid, const std::string& target) {
  const std::string prefix = ".new-" + sid + ".";
  RemoveDeadLeftovers(users, prefix);
  const std::string temporary = prefix + std::to_string(::getpid()) + "." + RandomName();
  {
    OwnerIdentity as_owner(users);
    if (::mkdirat(users.fd, temporary.c_str(), 0700) != 0) return ErrorFromErrno(errno);
  }
  std::shared_ptr<OwnerFolder> building;
  DWORD rc = OpenOwnerFolder(users.fd, temporary, users.uid, users.act_as_owner, &building);
  if (rc == ERROR_SUCCESS) {
    rc = HiveStore::Build(*building, "hive.db", users.uid == 0, UserInitialKeys());
  }
  OwnerIdentity as_owner(users);
  if (rc == ERROR_SUCCESS &&
      ::renameat2(users.fd, temporary.c_str(), users.fd, target.c_str(), RENAME_NOREPLACE) != 0) {
    rc = ErrorFromErrno(errno);
  }
  if (rc != ERROR_SUCCESS) {
    if (building) ::unlinkat(building->fd, "hive.db", 0);
    ::unlinkat(users.fd, temporary.c_str(), AT_REMOVEDIR);
    return rc;
  }
  const int sync = ::openat(users.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync >= 0) {
    ::fsync(sync);
    ::close(sync);
  }
  return ERROR_SUCCESS;
}

// The folder of the user's hive (see above), made when missing and may_create allows. The SID's
// own name may have been taken by another user before this one made its folder: the user's
// folder is then "<SID>.<hex>", found by its owner.
DWORD FindUserFolder(const OwnerFolder& users, const std::string& sid, bool may_create,
                     std::shared_ptr<OwnerFolder>* out) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    bool taken = false;
    std::string name;
    if (::fstatat(users.fd, sid.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode) && st.st_uid == users.uid) {
        name = sid;
      } else {
        taken = true;
      }
    } else if (errno != ENOENT) {
      return ErrorFromErrno(errno);
    }
    if (name.empty()) name = AlternateFolder(users, sid);
    if (!name.empty()) {
      DWORD rc = OpenOwnerFolder(users.fd, name, users.uid, users.act_as_owner, out);
      if (rc != ERROR_ACCESS_DENIED && rc != ERROR_FILE_NOT_FOUND) return rc;
      continue;  // changed meanwhile: look again
    }
    if (!may_create) return ERROR_FILE_NOT_FOUND;
    DWORD rc = MakeUserFolder(users, sid, taken ? sid + "." + RandomName() : sid);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS) return rc;
  }
  return ERROR_ACCESS_DENIED;
}

// The hive cached under name, or the one make opens (with the cache's lock held, so that a
// process opens each hive once).
template <typename Make>
DWORD CachedHive(const std::string& name, const Make& make, std::shared_ptr<HiveStore>* out) {
  const std::string root = MachineRoot();
  const uid_t euid = ::geteuid();
  ProcessFileIdentity as_process;  // the store's files are the process's (see FolderScope)
  HiveCache& cache = Hives();
  std::lock_guard guard(cache.lock);
  if (cache.root != root || cache.euid != euid) {
    cache.hives.clear();
    cache.root = root;
    cache.euid = euid;
  }
  auto it = cache.hives.find(name);
  if (it != cache.hives.end()) {
    *out = it->second;
    return ERROR_SUCCESS;
  }
  DWORD rc = make(root, out);
  if (rc == ERROR_SUCCESS) cache.hives.emplace(name, *out);
  return rc;
}

DWORD OpenMachineHive(std::shared_ptr<HiveStore>* out) {
  return CachedHive(
      "HKLM",
      [](const std::string& root, std::shared_ptr<HiveStore>* made) {
        const std::string registry = root + "/registry";
        HiveSpec spec;
        spec.initial_keys = MachineInitialKeys();
        spec.protect_initial_keys = true;
        spec.initial_values = MachineInitialValues();
        if (!OwnsMachine(root)) {
          spec.path = registry + "/public/HKLM.db";
          spec.access = HiveAccess::kPublishedCopy;
          return HiveStore::Open(std::move(spec), false, made);
        }
        if (DWORD rc = PrepareMachineFolders(registry)) return rc;
        std::shared_ptr<OwnerFolder> folder;
        DWORD rc = OpenOwnerFolder(AT_FDCWD, registry + "/machine", ::geteuid(), false, &folder);
        if (rc != ERROR_SUCCESS) return rc;
        spec.path = folder->path + "/HKLM.db";
        spec.access = HiveAccess::kOwnWal;
        spec.folder = std::move(folder);
        spec.published_path = registry + "/public/HKLM.db";
        return HiveStore::Open(std::move(spec), true, made);
      },
      out);
}

// "S-" followed by digits and dashes; upper-cased, as the hive's folder is named.
bool CanonicalSid(std::string_view text, std::string* out) {
  if (text.size() < 3 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::string sid = "S";
  for (char c : text.substr(1)) {
    if (c != '-' && (c < '0' || c > '9')) return false;
    sid += c;
  }
  *out = std::move(sid);
  return true;
}

std::string CanonicalSidOrSelf(const std::string& sid) {
  std::string canonical;
  return CanonicalSid(sid, &canonical) ? canonical : sid;
}

// A user's hive: made when it is the token's own or that of a user of this machine (LocalSystem
// included). Its files are only ever touched as their owner: by the owner's processes, or by root
// acting as the owner; any other process gets ERROR_ACCESS_DENIED.
DWORD OpenUserHive(const std::string& text, std::shared_ptr<HiveStore>* out) {
  std::string sid;
  if (!CanonicalSid(text, &sid)) return ERROR_FILE_NOT_FOUND;
  const std::optional<UserId> uid = UidOfSidText(sid);
  if (!uid) return ERROR_FILE_NOT_FOUND;
  const bool may_create = sid == CurrentTokenSidText() || UserExists(*uid);
  return CachedHive(
      "user:" + sid,
      [&](const std::string& root, std::shared_ptr<HiveStore>* made) {
        const uid_t euid = ::geteuid();
        if (euid != 0 && euid != *uid) return ERROR_ACCESS_DENIED;
        const std::string users = root + "/registry/users";
        DWORD rc = OwnsMachine(root) ? PrepareMachineFolders(root + "/registry")
                                     : PrepareFolder(users, 01777, false);
        if (rc == ERROR_FILE_NOT_FOUND && may_create) rc = ERROR_ACCESS_DENIED;
        if (rc != ERROR_SUCCESS) return rc;
        OwnerFolder users_folder;
        users_folder.fd = ::open(users.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (users_folder.fd < 0) return ErrorFromErrno(errno);
        users_folder.path = users;
        users_folder.uid = *uid;
        users_folder.gid = GroupOfUser(*uid);
        users_folder.act_as_owner = euid != *uid;
        std::shared_ptr<OwnerFolder> folder;
        rc = FindUserFolder(users_folder, sid, may_create, &folder);
        if (rc != ERROR_SUCCESS) return rc;
        HiveSpec spec;
        spec.path = folder->path + "/hive.db";
        spec.access = *uid == 0 ? HiveAccess::kOwnWal : HiveAccess::kOwnRollback;
        spec.folder = std::move(folder);
        spec.initial_keys = UserInitialKeys();
        return HiveStore::Open(std::move(spec), may_create, made);
      },
      out);
}

// An administrator may use every hive, a user only its own.
REGSAM UserHiveAccess(const std::string& sid) {
  if (IsCurrentTokenAdministrator() || sid == CurrentTokenSidText()) return KEY_ALL_ACCESS;
  return 0;
}

// The user hive named by a component below HKEY_USERS, as a key object at its top.
DWORD EnterUserHive(std::u16string_view component, KeyObject* out) {
  std::string name;
  for (char16_t c : component) {
    if (c > 0x7F) return ERROR_FILE_NOT_FOUND;
    name += static_cast<char>(c);
  }
  std::string sid;
  if (!CanonicalSid(name, &sid)) return ERROR_FILE_NOT_FOUND;
  if (UserHiveAccess(sid) == 0) return ERROR_ACCESS_DENIED;
  KeyObject key;
  key.kind = KeyKind::kHive;
  key.sid = sid;
  key.id = kTopKeyId;
  DWORD rc = OpenUserHive(sid, &key.hive);
  if (rc != ERROR_SUCCESS) return rc;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

DWORD MachineSubKey(const KeyPath& path, KeyObject* out) {
  KeyObject key;
  DWORD rc = OpenMachineHive(&key.hive);
  if (rc == ERROR_SUCCESS) rc = key.hive->FindKey(kTopKeyId, path, &key.id);
  if (rc != ERROR_SUCCESS) return rc;
  key.depth = path.size();
  *out = std::move(key);
  return ERROR_SUCCESS;
}

DWORD ResolvePredefined(std::uint32_t value, KeyObject* out) {
  KeyObject key;
  DWORD rc = ERROR_SUCCESS;
  switch (value) {
    case 0x80000000:  // HKEY_CLASSES_ROOT
      rc = MachineSubKey({u"SOFTWARE", u"Classes"}, &key);
      break;
    case 0x80000001:  // HKEY_CURRENT_USER
      key.sid = CurrentUserHiveSid();
      rc = UserHiveAccess(key.sid) == 0 ? ERROR_ACCESS_DENIED : OpenUserHive(key.sid, &key.hive);
      break;
    case 0x80000002:  // HKEY_LOCAL_MACHINE
      rc = OpenMachineHive(&key.hive);
      break;
    case 0x80000003:  // HKEY_USERS
      key.kind = KeyKind::kUsersRoot;
      break;
    case 0x80000005:  // HKEY_CURRENT_CONFIG
      rc = MachineSubKey({u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"}, &key);
      break;
    default:
      return ERROR_INVALID_HANDLE;
  }
  if (rc != ERROR_SUCCESS) return rc;
  key.predefined = true;
  key.granted = MaxAccess(key);
  *out = std::move(key);
  return ERROR_SUCCESS;
}

}  // namespace

std::uint32_t PredefinedValue(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  const std::uintptr_t high = static_cast<std::uintptr_t>(static_cast<std::uint64_t>(value) >> 32);
  if (high != 0 && high != 0xFFFFFFFFu) return 0;
  const auto low = static_cast<std::uint32_t>(value);
  const bool root =
      (low >= 0x80000000u && low <= 0x80000006u) || low == 0x80000050u || low == 0x80000060u;
  return root ? low : 0;
}

DWORD ResolveHandle(HKEY key, KeyObject* out) {
  if (std::uint32_t value = PredefinedValue(key)) return ResolvePredefined(value, out);
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  auto it = table.open.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == table.open.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

DWORD ResolveWithRights(HKEY key, REGSAM needed, KeyObject* out) {
  DWORD rc = ResolveHandle(key, out);
  if (rc != ERROR_SUCCESS) return rc;
  return (out->granted & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

HKEY AddHandle(KeyObject key) {
  key.predefined = false;
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.open.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

DWORD CloseHandle(HKEY key) {
  if (PredefinedValue(key)) return ERROR_SUCCESS;
  KeyObject closing;  // released outside the lock: it may close a hive's database
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  auto it = table.open.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == table.open.end()) return ERROR_INVALID_HANDLE;
  closing = std::move(it->second);
  table.open.erase(it);
  return ERROR_SUCCESS;
}

REGSAM MaxAccess(const KeyObject& key) {
  if (key.kind == KeyKind::kUsersRoot) return KEY_READ;
  if (key.sid.empty()) return IsCurrentTokenAdministrator() ? KEY_ALL_ACCESS : KEY_READ;
  return UserHiveAccess(key.sid);
}

REGSAM NormalizeAccess(REGSAM requested, REGSAM max) {
  REGSAM access = requested & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (access & kGenericRead) access |= KEY_READ;
  if (access & kGenericWrite) access |= KEY_WRITE;
  if (access & kGenericExecute) access |= KEY_EXECUTE;
  if (access & kGenericAll) access |= KEY_ALL_ACCESS;
  if (access & MAXIMUM_ALLOWED) access |= max;
  return access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | MAXIMUM_ALLOWED |
                    kSynchronize | kAccessSystemSecurity);
}

DWORD ParseSubKey(std::u16string_view text, KeyPath* out) {
  out->clear();
  if (text.empty()) return ERROR_SUCCESS;
  if (text.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (text.back() == u'\\') text.remove_suffix(1);
  while (true) {
    std::size_t slash = text.find(u'\\');
    std::u16string_view component = text.substr(0, slash);
    if (component.empty() || component.size() > kMaxKeyNameLength) return ERROR_BADKEY;
    out->push_back(component);
    if (slash == std::u16string_view::npos) return ERROR_SUCCESS;
    text.remove_prefix(slash + 1);
  }
}

DWORD OpenTarget(const KeyObject& base, const KeyPath& path, KeyObject* out) {
  if (base.kind == KeyKind::kUsersRoot) {
    if (path.empty()) {
      *out = base;
      return ERROR_SUCCESS;
    }
    KeyObject hive_top;
    DWORD rc = EnterUserHive(path.front(), &hive_top);
    if (rc != ERROR_SUCCESS) return rc;
    return OpenTarget(hive_top, KeyPath(path.begin() + 1, path.end()), out);
  }
  KeyObject key = base;
  DWORD rc = base.hive->FindKey(base.id, path, &key.id);
  if (rc != ERROR_SUCCESS) return rc;
  key.depth = base.depth + path.size();
  key.predefined = false;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

DWORD CreateTarget(const KeyObject& base, const KeyPath& path, std::u16string_view class_text,
                   REGSAM requested, KeyObject* out, bool* created) {
  KeyObject start = base;
  KeyPath rest = path;
  bool under_base_allowed = (base.granted & KEY_CREATE_SUB_KEY) != 0;
  if (base.kind == KeyKind::kUsersRoot) {
    if (path.empty()) {
      REGSAM max = MaxAccess(base);
      if (NormalizeAccess(requested, max) & ~max) return ERROR_ACCESS_DENIED;
      *out = base;
      *created = false;
      return ERROR_SUCCESS;
    }
    DWORD rc = EnterUserHive(path.front(), &start);
    if (rc != ERROR_SUCCESS) return rc;
    rest.erase(rest.begin());
    under_base_allowed = true;  // the hive's top key is below the handle's key
  }
  const REGSAM max = MaxAccess(start);
  if (max == 0 || (NormalizeAccess(requested, max) & ~max)) return ERROR_ACCESS_DENIED;
  const bool below_allowed = (max & KEY_CREATE_SUB_KEY) != 0;
  KeyObject key = start;
  DWORD rc =
      start.hive->CreateKey(start.id, start.depth, rest, class_text,
                            under_base_allowed && below_allowed, below_allowed, &key.id, created);
  if (rc != ERROR_SUCCESS) return rc;
  key.depth = start.depth + rest.size();
  key.predefined = false;
  *out = std::move(key);
  return ERROR_SUCCESS;
}

// The folders of registry/users that belong to the user their name's SID stands for (see
// FindUserFolder); another user's folder under someone's SID is not that one's hive.
std::vector<std::u16string> ListUserHives() {
  std::vector<std::u16string> sids;
  const std::string directory = MachinePath("registry/users");
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return sids;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    std::string sid;
    if (!CanonicalSid(name.substr(0, name.find('.')), &sid)) continue;
    const std::optional<UserId> uid = UidOfSidText(sid);
    struct stat st;
    if (!uid || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != *uid) {
      continue;
    }
    sids.emplace_back(sid.begin(), sid.end());
  }
  ::closedir(dir);
  std::sort(sids.begin(), sids.end(), [](const std::u16string& a, const std::u16string& b) {
    return FoldName(a) < FoldName(b);
  });
  sids.erase(std::unique(sids.begin(), sids.end()), sids.end());
  return sids;
}

std::u16string_view WideView(const WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

std::u16string AnsiBytesToWide(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size == 0) return std::u16string();
  const char* source = reinterpret_cast<const char*>(bytes);
  const int length = static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF));
  int units = MultiByteToWideChar(CP_ACP, 0, source, length, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, source, length, wide.data(), units);
  return wide;
}

std::u16string AnsiToWide(const char* text) {
  if (!text) return std::u16string();
  return AnsiBytesToWide(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::vector<std::uint8_t> DataForAnsi(DWORD type, const std::vector<std::uint8_t>& data) {
  if (!IsStringType(type)) return data;
  std::u16string wide(data.size() / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * 2);
  std::string ansi = fs::WideToAnsi(wide);
  return std::vector<std::uint8_t>(ansi.begin(), ansi.end());
}

}  // namespace plat::registry_internal

namespace plat {

void SetCurrentUserHiveSid(std::string_view sid) {
  registry_internal::CurrentUserMapping& mapping = registry_internal::Mapping();
  std::lock_guard guard(mapping.lock);
  mapping.sid = registry_internal::CanonicalSidOrSelf(std::string(sid));
}

std::string CurrentUserHiveSid() {
  {
    registry_internal::CurrentUserMapping& mapping = registry_internal::Mapping();
    std::lock_guard guard(mapping.lock);
    if (!mapping.sid.empty()) return mapping.sid;
  }
  return CurrentTokenSidText();
}

}  // namespace plat
