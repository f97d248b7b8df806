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

bool LockByte(int fd, int command, short type, off_t offset, struct flock* result = nullptr,
              off_t length = 1) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  if (result) *result = lock;
  return rc == 0;
}

// True when some other open file description holds a lock on a byte of the range.
bool Held(int fd, off_t offset, off_t length = 1) {
  struct flock lock {};
  if (!LockByte(fd, F_OFD_GETLK, F_WRLCK, offset, &lock, length)) return false;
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

// The bytes of the kinds: access kinds (read, write, delete) at 0-2, denied kinds at 3-5, as a
// mask of bits by offset from kLockBase.
unsigned AccessBytes(unsigned kinds) { return kinds & 7u; }
unsigned DenyBytes(unsigned kinds) { return (kinds & 7u) << 3; }

// Calls act(offset, length) for each run of adjacent bytes of the mask, so that one call serves
// a run; stops at the first that answers false (and answers false).
template <typename Act>
bool ForEachRun(unsigned bytes, Act act) {
  for (unsigned bit = 0; bit < 6;) {
    if (!(bytes & (1u << bit))) {
      ++bit;
      continue;
    }
    unsigned end = bit;
    while (end < 6 && (bytes & (1u << end))) ++end;
    if (!act(kLockBase + static_cast<off_t>(bit), static_cast<off_t>(end - bit))) return false;
    bit = end;
  }
  return true;
}

void Unlock(int fd, off_t offset, off_t length = 1) {
  LockByte(fd, F_OFD_SETLK, F_UNLCK, offset, nullptr, length);
}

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
  // Mine: a byte for each access asked for and each kind denied. In conflict: someone denying an
  // access asked for, or having an access denied.
  const unsigned mine = AccessBytes(access) | DenyBytes(deny);
  const unsigned conflicting = DenyBytes(access) | AccessBytes(deny);
  const bool taken = ForEachRun(mine, [&](off_t at, off_t length) {
    return LockByte(fd, F_OFD_SETLK, F_RDLCK, at, nullptr, length);
  });
  const bool conflict = !taken || !ForEachRun(conflicting, [&](off_t at, off_t length) {
    return !Held(fd, at, length);
  });
  if (!conflict) {
    Unlock(fd, kCheckingByte);
    return Attempt::kTaken;
  }
  ForEachRun(mine, [&](off_t at, off_t length) {
    Unlock(fd, at, length);
    return true;
  });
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
