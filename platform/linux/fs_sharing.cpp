// The handle table and the Windows share modes, kept across processes with open-file-description
// locks.
//
// Every handle with data access (read, write or delete) holds shared locks on bytes far beyond
// any real data of the file: one byte for each access it has, and one for each kind of sharing it
// denies. A new open conflicts when someone denies an access it asks for, or when someone has an
// access it denies; F_OFD_GETLK with an exclusive lock on the byte tells whether any other open
// file description holds it. The locks belong to the descriptor's open file description, so
// they go when the handle closes or its process ends, and two handles of one process conflict
// just as two processes do. Checking and locking happen under a gate (a lock on a byte of a
// file in run/ chosen by the file's identity, plus a mutex within the process), so two openers
// never both pass.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

constexpr off_t kLockBase = off_t{1} << 62;
constexpr off_t kGateBytes = 1 << 16;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
  std::uintptr_t next = 0x100;  // multiples of 4, as Windows hands them out
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit
  return *table;
}

std::mutex& GateMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

bool LockByte(int fd, int command, short type, off_t offset, struct flock* result = nullptr) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  lock.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  if (result) *result = lock;
  return rc == 0;
}

// True when some other open file description holds a lock on the byte.
bool Held(int fd, off_t offset) {
  struct flock lock {};
  if (!LockByte(fd, F_OFD_GETLK, F_WRLCK, offset, &lock)) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookUpHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> object;  // released outside the table's lock
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return false;
  object = std::move(it->second);
  table.objects.erase(it);
  return true;
}

FileObject::~FileObject() {
  if (lock_fd >= 0 && lock_fd != fd) ::close(lock_fd);
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<FileObject> FileOfHandle(HANDLE handle) {
  auto file = std::dynamic_pointer_cast<FileObject>(LookUpHandle(handle));
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

ShareGate::ShareGate(const struct stat& st, const struct stat* second)
    : process_lock_(GateMutex()) {
  std::string path = RunDirectory() + "/fs-share.lock";
  gate_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (gate_fd_ < 0) return;  // the process mutex still orders this process's openers
  const auto byte_of = [](const struct stat& file) {
    std::uint64_t identity = static_cast<std::uint64_t>(file.st_dev) * 0x9E3779B97F4A7C15ULL ^
                             static_cast<std::uint64_t>(file.st_ino);
    return static_cast<long long>(identity % kGateBytes);
  };
  bytes_.push_back(byte_of(st));
  if (second && byte_of(*second) != bytes_.front()) {
    // Always in ascending order, so that two processes never wait for each other.
    long long other = byte_of(*second);
    if (other < bytes_.front()) {
      bytes_.insert(bytes_.begin(), other);
    } else {
      bytes_.push_back(other);
    }
  }
  for (long long byte : bytes_) LockByte(gate_fd_, F_OFD_SETLKW, F_WRLCK, static_cast<off_t>(byte));
}

ShareGate::~ShareGate() {
  if (gate_fd_ >= 0) ::close(gate_fd_);  // closing the description drops its locks
}

namespace {
off_t AccessByte(int kind) { return kLockBase + kind; }
off_t DenyByte(int kind) { return kLockBase + 3 + kind; }
}  // namespace

DWORD TakeShareLocks(int lock_fd, unsigned access, unsigned deny) {
  for (int kind = 0; kind < 3; ++kind) {
    if ((access & (1u << kind)) && Held(lock_fd, DenyByte(kind))) return ERROR_SHARING_VIOLATION;
    if ((deny & (1u << kind)) && Held(lock_fd, AccessByte(kind))) return ERROR_SHARING_VIOLATION;
  }
  for (int kind = 0; kind < 3; ++kind) {
    if ((access & (1u << kind)) && !LockByte(lock_fd, F_OFD_SETLK, F_RDLCK, AccessByte(kind))) {
      return ErrorFromErrno(errno);
    }
    if ((deny & (1u << kind)) && !LockByte(lock_fd, F_OFD_SETLK, F_RDLCK, DenyByte(kind))) {
      return ErrorFromErrno(errno);
    }
  }
  return 0;
}

DWORD CheckDeleteSharing(const std::string& linux_path) {
  int fd = ::open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;  // cannot be opened, so no handle of this layer can be checked either
  DWORD result = Held(fd, DenyByte(2)) ? ERROR_SHARING_VIOLATION : 0;
  ::close(fd);
  return result;
}

}  // namespace plat::fs

namespace plat {

BOOL CloseHandle(HANDLE handle) {
  auto object = fs::LookUpHandle(handle);
  if (!object || object->IsSearch() || !fs::RemoveHandle(handle)) {
    return fs::Fail(ERROR_INVALID_HANDLE);
  }
  return 1;
}

}  // namespace plat
