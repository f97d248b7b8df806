// The handle table and the Windows share modes, kept across processes with open-file-description
// locks on the file itself.
//
// Every handle with data access (read, write or delete) holds shared locks on bytes far beyond
// any real data of the file: one byte for each access it has, and one for each kind of sharing it
// denies. A new open conflicts when someone denies an access it asks for, or when someone has an
// access it denies; F_OFD_GETLK with an exclusive lock on the byte tells whether any other open
// file description holds it. The locks belong to the descriptor's open file description, so
// they go when the handle closes or its process ends, and two handles of one process conflict
// just as two processes do.
//
// No lock serves as a gate and nothing waits on a lock, so nobody who can open a file (let alone
// one who cannot) can make another user's calls hang. An opener takes its locks first and checks
// afterwards, holding a "checking" byte meanwhile; of two openers that conflict, the later to
// check sees the other. When the conflict is with an established handle the open fails at once;
// when it may be with another opener still checking, the opener lets go, waits a moment and tries
// again, for at most kShareWaitMs, and then fails as a busy file does on Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

constexpr off_t kLockBase = off_t{1} << 62;
// Held shared by an opener between taking its locks and checking them.
constexpr off_t kCheckingByte = kLockBase + 6;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
  std::uintptr_t next = 0x100;  // multiples of 4, as Windows hands them out
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit
  return *table;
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

namespace {

off_t AccessByte(int kind) { return kLockBase + kind; }
off_t DenyByte(int kind) { return kLockBase + 3 + kind; }

void Unlock(int fd, off_t offset) { LockByte(fd, F_OFD_SETLK, F_UNLCK, offset); }

std::uint64_t NowMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Sleeps for a random time of up to about `limit_us` microseconds, so that two openers that keep
// meeting drift apart.
void Pause(unsigned limit_us) {
  thread_local std::uint64_t state = 0;
  if (state == 0) {
    state = (static_cast<std::uint64_t>(::gettid()) << 32) ^ NowMs() ^ 0x9E3779B97F4A7C15ULL;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  struct timespec pause {
    0, static_cast<long>(100 + state % limit_us) * 1000L
  };
  ::nanosleep(&pause, nullptr);
}

enum class Attempt { kTaken, kConflict, kBusy };

// One attempt: takes the locks, then checks them. kBusy when a lock could not be taken (someone
// holds it exclusively) or the conflict may be with an opener that is still checking.
Attempt TryTake(int fd, unsigned access, unsigned deny) {
  if (!LockByte(fd, F_OFD_SETLK, F_RDLCK, kCheckingByte)) return Attempt::kBusy;
  bool taken = true;
  for (int kind = 0; kind < 3 && taken; ++kind) {
    if ((access & (1u << kind)) && !LockByte(fd, F_OFD_SETLK, F_RDLCK, AccessByte(kind))) {
      taken = false;
    }
    if ((deny & (1u << kind)) && !LockByte(fd, F_OFD_SETLK, F_RDLCK, DenyByte(kind))) {
      taken = false;
    }
  }
  bool conflict = !taken;
  for (int kind = 0; kind < 3 && !conflict; ++kind) {
    if ((access & (1u << kind)) && Held(fd, DenyByte(kind))) conflict = true;
    if ((deny & (1u << kind)) && Held(fd, AccessByte(kind))) conflict = true;
  }
  if (!conflict) {
    Unlock(fd, kCheckingByte);
    return Attempt::kTaken;
  }
  for (int kind = 0; kind < 3; ++kind) {
    if (access & (1u << kind)) Unlock(fd, AccessByte(kind));
    if (deny & (1u << kind)) Unlock(fd, DenyByte(kind));
  }
  const bool others_checking = Held(fd, kCheckingByte);
  Unlock(fd, kCheckingByte);
  return taken && !others_checking ? Attempt::kConflict : Attempt::kBusy;
}

}  // namespace

DWORD TakeShareLocks(int lock_fd, unsigned access, unsigned deny) {
  if ((access | deny) == 0) return 0;
  const std::uint64_t deadline = NowMs() + kShareWaitMs;
  unsigned pause_us = 500;
  for (;;) {
    switch (TryTake(lock_fd, access, deny)) {
      case Attempt::kTaken:
        return 0;
      case Attempt::kConflict:
        return ERROR_SHARING_VIOLATION;
      case Attempt::kBusy:
        break;
    }
    if (NowMs() >= deadline) return ERROR_SHARING_VIOLATION;
    Pause(pause_us);
    if (pause_us < 8000) pause_us *= 2;
  }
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
