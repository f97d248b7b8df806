// Named objects: one file per named object in the folder of its namespace below
// <machine root>/run/objects (see sync_namespaces.cpp), which holds the object's record (mapped
// shared by every process that has the object open) and its locks.
//
// Presence: each process that has an object open holds a shared open-file-description lock on
// the file's presence byte; the kernel drops it when the process ends. The object exists while
// some process holds that lock. A file whose presence byte nobody holds is left over from
// processes that ended: it counts as absent, and whoever finds it removes it.
//
// Creating: a new object's file is made without a name (O_TMPFILE), filled in and locked, and
// only then linked under its name; the link fails when the name exists, so a name is never
// created twice and nobody sees a half-made object.
//
// Closing: the last process (the only holder of the presence byte, which it proves by turning its
// shared lock into an exclusive one) removes the name. An opener that finds the exclusive lock,
// or finds that the file it opened is no longer the one under the name, looks again.
//
// Trust: nobody but the namespace's owner (and, for the global one, administrators) can make or
// remove anything in its folder. A file is mapped only when it belongs to the calling user:
// another user could otherwise change its size under the mapping, and the record beneath our
// locks. Another user's object (in the global namespace, another administrator's) gives
// ERROR_ACCESS_DENIED; the one exception is a file mapping that root or an administrator made
// readable by all (mode 0644), which others open read-only: they can neither change it nor remove
// it. No lock here is ever waited for, so no other process can make these calls
// hang.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/linux/sync_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

namespace plat::sync {
namespace {

// Longest file name made by escaping; longer names are stored under a hash.
constexpr std::size_t kMaxEscapedName = 200;
// How long an open or create looks again while other processes of the same user are removing
// or making the same name, before it gives up with ERROR_ACCESS_DENIED. The first looks only
// yield; a remover that lost its processor meanwhile is then given a millisecond a look.
constexpr int kYieldingAttempts = 100;
constexpr std::chrono::milliseconds kRetryBound{5000};

struct Namespace {
  std::mutex lock;
  // Open named objects of this process by file path. The raw pointer tells whether an expired
  // entry is still the one a closing core put there.
  struct Entry {
    ObjectCore* core;
    std::weak_ptr<ObjectCore> weak;
  };
  std::map<std::string, Entry> open;
};

Namespace& Names() {
  static Namespace* names = new Namespace;  // lives until exit: cores close during exit
  return *names;
}

void ForgetAfterForkInChild() {
  Namespace& names = Names();
  // The child has one thread; a lock copied while held is replaced instead of waited for.
  new (&names.lock) std::mutex;
  for (auto& [path, entry] : names.open) {
    if (std::shared_ptr<ObjectCore> core = entry.weak.lock()) core->ForgetAfterFork();
  }
  names.open.clear();
}

bool LockByte(int fd, short type, off_t offset) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool HeldByOthers(int fd, off_t offset) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

std::uint64_t HashName(std::u16string_view name) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (char16_t unit : name) {
    hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (unit >> 8)) * 1099511628211ull;
  }
  return hash;
}

// The file name of an object: its name in UTF-8 with everything but letters, digits, '-' and '_'
// escaped as %XX (so no '/', no leading '.'), or "~" and a hash when that is too long.
std::string FileNameFor(std::u16string_view name) {
  std::string utf8 = fs::ToUtf8(name);
  std::string escaped;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  if (escaped.size() <= kMaxEscapedName) return escaped;
  std::string hashed = "~";
  std::uint64_t hash = HashName(name);
  for (int shift = 60; shift >= 0; shift -= 4) hashed += kHex[(hash >> shift) & 15];
  return hashed;
}

bool SamePrefix(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    char16_t p = prefix[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (p >= u'A' && p <= u'Z') p = static_cast<char16_t>(p - u'A' + u'a');
    if (c != p) return false;
  }
  return true;
}

// Checks a name and drops its namespace prefix. Returns 0 or the error of the Create/Open calls.
DWORD ParseName(const WCHAR* text, std::u16string* name, NameScope* scope) {
  name->clear();
  *scope = NameScope::kSession;
  if (text == nullptr) return 0;
  std::u16string_view view(text);
  if (view.empty()) return 0;
  if (view.size() > kMaxNameLength) return ERROR_FILENAME_EXCED_RANGE;
  for (std::u16string_view prefix :
       {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (SamePrefix(view, prefix)) {
      if (prefix.front() == u'G') *scope = NameScope::kGlobal;
      view.remove_prefix(prefix.size());
      if (view.empty()) return ERROR_INVALID_NAME;
      break;
    }
  }
  if (view.find(u'\\') != std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;
  name->assign(view);
  return 0;
}

DWORD ErrorOfErrno(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
    case ELOOP:  // a link planted in the shared folder is not followed
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case EDQUOT:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_PATH_NOT_FOUND;
  }
}

ObjectRecord* MapRecord(int fd, bool writable = true) {
  void* address = ::mmap(nullptr, kRecordFileSize, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                         MAP_SHARED, fd, 0);
  return address == MAP_FAILED ? nullptr : static_cast<ObjectRecord*>(address);
}

bool RecordHasName(const ObjectRecord* record, std::u16string_view name) {
  std::uint32_t length = record->name_length;
  if (length != name.size() || length > kMaxNameLength) return false;
  return std::memcmp(record->name, name.data(), length * sizeof(char16_t)) == 0;
}

// Whether the name still refers to the file open at fd.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

struct Opened {
  int fd = -1;
  ObjectRecord* record = nullptr;
  DWORD error = 0;
  bool retry = false;      // the name changed meanwhile: look again
  bool read_only = false;  // another user's file mapping, opened for reading
};

// Whether another user's object may be opened for reading: a file mapping that root or an
// administrator made and that every user may read.
bool SharedForReading(const struct stat& st, Kind kind, bool read_only) {
  return read_only && kind == Kind::kMapping && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) &&
         !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
         (st.st_uid == 0 || IsAdministrator(static_cast<UserId>(st.st_uid)));
}

Opened Fail(int fd, DWORD error) {
  if (fd >= 0) ::close(fd);
  Opened result;
  result.error = error;
  return result;
}

Opened Retry(int fd) {
  if (fd >= 0) ::close(fd);
  Opened result;
  result.retry = true;
  return result;
}

// One look at the name: the live object's file, nothing (fd -1, no error) when there is none, or
// retry when it is being removed or was replaced meanwhile. A left-over file is removed.
Opened OpenExistingFile(const std::string& path, std::u16string_view name, Kind kind,
                        bool read_only) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == EACCES && read_only && kind == Kind::kMapping) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) return errno == ENOENT ? Opened{} : Fail(-1, ErrorOfErrno(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(fd, ERROR_ACCESS_DENIED);
  const bool ours = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  const bool shared = !ours && SharedForReading(st, kind, read_only);
  if (!LockByte(fd, F_RDLCK, kPresenceByte)) {
    // Its last user is removing it (or another user holds it so): look again.
    return ours || shared ? Retry(fd) : Fail(fd, ERROR_ACCESS_DENIED);
  }
  if (!StillNamed(fd, path)) return Retry(fd);
  if (shared && !HeldByOthers(fd, kPresenceByte)) {
    // Left over from its maker, who removes it: it no longer exists.
    ::close(fd);
    return Opened{};
  }
  if (!HeldByOthers(fd, kPresenceByte)) {
    // Left over: nobody has it open, so it no longer exists. Removing it needs the exclusive
    // lock, so that an opener that came meanwhile keeps it.
    if (LockByte(fd, F_WRLCK, kPresenceByte) && ::unlink(path.c_str()) != 0 &&
        (errno == EPERM || errno == EACCES)) {
      return Fail(fd, ERROR_ACCESS_DENIED);  // another user's, in the sticky folder
    }
    return Retry(fd);
  }
  if (!ours && !shared) return Fail(fd, ERROR_ACCESS_DENIED);
  ObjectRecord* record =
      static_cast<std::size_t>(st.st_size) >= kRecordFileSize ? MapRecord(fd, ours) : nullptr;
  if (record == nullptr || record->magic.load(std::memory_order_acquire) != kRecordMagic ||
      !RecordHasName(record, name) || record->kind != static_cast<std::uint32_t>(kind)) {
    // Another kind of object, or a file that is no object of ours.
    if (record != nullptr) ::munmap(record, kRecordFileSize);
    return Fail(fd, ERROR_INVALID_HANDLE);
  }
  Opened result;
  result.fd = fd;
  result.record = record;
  result.read_only = !ours;
  return result;
}

// An unnamed file in the folder, or failing that one under a private temporary name (removed
// again by Publish).
int MakeUnnamedFile(const std::string& directory, std::string* temporary) {
  temporary->clear();
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);  // exactly, whatever the umask
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = directory + "/.new-" + std::to_string(CurrentProcessId()) + "-" +
                 std::to_string(counter.fetch_add(1));
    fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the made file its name. False when the name exists.
bool Publish(int fd, const std::string& temporary, const std::string& path) {
  bool linked;
  if (temporary.empty()) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else {
    linked = ::link(temporary.c_str(), path.c_str()) == 0;
    ::unlink(temporary.c_str());
  }
  return linked;
}

// Makes a new object's file, set up and locked, under the name. retry when the name was taken
// meanwhile.
Opened CreateFile(const std::string& directory, const std::string& path, std::u16string_view name,
                  Kind kind, RecordInitialiser initialise, const CreateParams& params) {
  std::string temporary;
  int fd = MakeUnnamedFile(directory, &temporary);
  if (fd < 0) return Fail(-1, ErrorOfErrno(errno));
  ObjectRecord* record = nullptr;
  if (::ftruncate(fd, static_cast<off_t>(kRecordFileSize)) != 0 ||
      (record = MapRecord(fd)) == nullptr || !LockByte(fd, F_RDLCK, kPresenceByte)) {
    int error_number = errno;
    if (record != nullptr) ::munmap(record, kRecordFileSize);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return Fail(fd, ErrorOfErrno(error_number));
  }
  // Zero-filled and seen by nobody yet.
  record->kind = static_cast<std::uint32_t>(kind);
  record->name_length = static_cast<std::uint32_t>(name.size());
  std::memcpy(record->name, name.data(), name.size() * sizeof(char16_t));
  initialise(record, fd, params);
  record->magic.store(kRecordMagic, std::memory_order_release);
  if (!Publish(fd, temporary, path)) {
    int error_number = errno;
    ::munmap(record, kRecordFileSize);
    return error_number == EEXIST ? Retry(fd) : Fail(fd, ErrorOfErrno(error_number));
  }
  Opened result;
  result.fd = fd;
  result.record = record;
  return result;
}

std::shared_ptr<ObjectCore> OpenNamed(Kind kind, const std::u16string& name, NameScope scope,
                                      CoreFactory factory, RecordInitialiser initialise,
                                      const CreateParams* create, bool* existed,
                                      bool read_only = false) {
  Namespace& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  std::string directory;
  bool may_create = false;
  if (DWORD error = NamespaceFolder(scope, &directory, &may_create)) {
    SetLastError(error);
    return nullptr;
  }
  if (create != nullptr && !may_create) {
    // Only an administrator creates (or opens by creating) a global name.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string path = directory + "/" + FileNameFor(name);
  if (auto it = names.open.find(path); it != names.open.end()) {
    if (std::shared_ptr<ObjectCore> core = it->second.weak.lock()) {
      if (core->kind() != kind || core->name() != name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (core->read_only() && !read_only) {
        // Another user's object, which this process may only read.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      *existed = true;
      return core;
    }
  }
  Opened opened;
  bool made = false;
  const auto deadline = std::chrono::steady_clock::now() + kRetryBound;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kYieldingAttempts && std::chrono::steady_clock::now() >= deadline) break;
    if (attempt > kYieldingAttempts) {
      ::usleep(1000);
    } else if (attempt > 0) {
      ::sched_yield();
    }
    opened = OpenExistingFile(path, name, kind, read_only);
    if (opened.retry) continue;
    if (opened.fd >= 0 || opened.error != 0) break;
    if (create == nullptr) {
      opened.error = ERROR_FILE_NOT_FOUND;
      break;
    }
    opened = CreateFile(directory, path, name, kind, initialise, *create);
    if (!opened.retry) {
      made = opened.fd >= 0;
      break;
    }
  }
  if (opened.fd < 0) {
    SetLastError(opened.error != 0 ? opened.error : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::shared_ptr<ObjectCore> core = factory(name);
  core->AttachFile(opened.fd, opened.record, path);
  if (opened.read_only) core->SetReadOnly();
  if (made) core->AdoptNew(*create);
  names.open[path] = {core.get(), core};
  *existed = !made;
  return core;
}

}  // namespace

bool LockFileByte(int fd, ByteLock lock, std::int64_t offset) {
  short type = lock == ByteLock::kShared      ? F_RDLCK
               : lock == ByteLock::kExclusive ? F_WRLCK
                                              : F_UNLCK;
  return LockByte(fd, type, static_cast<off_t>(offset));
}

bool FileByteLockedByOthers(int fd, std::int64_t offset) {
  return HeldByOthers(fd, static_cast<off_t>(offset));
}

bool AnsiName(const char* name, std::u16string* wide) {
  wide->clear();
  if (name == nullptr) return true;
  return fs::AnsiToWide(name, wide);
}

std::shared_ptr<ObjectCore> CreateObject(Kind kind, const WCHAR* text, CoreFactory factory,
                                         RecordInitialiser initialise, const CreateParams& params,
                                         bool* existed) {
  static std::once_flag once;
  std::call_once(once, [] { AddForkChildHandler(&ForgetAfterForkInChild); });
  *existed = false;
  std::u16string name;
  NameScope scope;
  if (DWORD error = ParseName(text, &name, &scope)) {
    SetLastError(error);
    return nullptr;
  }
  if (name.empty()) {
    std::shared_ptr<ObjectCore> core = factory(name);
    core->UseAnonymousRecord();
    initialise(core->record(), -1, params);
    core->AdoptNew(params);
    return core;
  }
  return OpenNamed(kind, name, scope, factory, initialise, &params, existed);
}

std::shared_ptr<ObjectCore> OpenObject(Kind kind, const WCHAR* text, CoreFactory factory,
                                       bool read_only) {
  static std::once_flag once;
  std::call_once(once, [] { AddForkChildHandler(&ForgetAfterForkInChild); });
  std::u16string name;
  NameScope scope;
  if (DWORD error = ParseName(text, &name, &scope)) {
    SetLastError(error);
    return nullptr;
  }
  if (name.empty()) {
    // Unnamed objects cannot be opened.
    SetLastError(text == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  bool existed = false;
  return OpenNamed(kind, name, scope, factory, nullptr, nullptr, &existed, read_only);
}

ObjectCore::~ObjectCore() {
  if (fd_ < 0 || pid_ != CurrentProcessId()) {
    // Unnamed, or the parent's object in a forked child: nothing of the namespace to change.
    if (fd_ < 0 && record_ != nullptr && !anonymous_) ::munmap(record_, kRecordFileSize);
    return;
  }
  Namespace& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  if (auto it = names.open.find(path_); it != names.open.end() && it->second.core == this) {
    names.open.erase(it);
  }
  // The only holder of the presence byte is the last user of the object: it removes the name.
  // Nobody can remove or replace the file while this process holds a lock on that byte.
  if (LockByte(fd_, F_WRLCK, kPresenceByte) && StillNamed(fd_, path_)) ::unlink(path_.c_str());
  ::munmap(record_, kRecordFileSize);
  ::close(fd_);
}

}  // namespace plat::sync
