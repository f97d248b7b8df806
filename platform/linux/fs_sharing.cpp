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
// again, for at most kShareWaitMs, and then fails as a busy file does on Windows. A descriptor that
// serves one act and closes right after it (a deletion, a rename, a copy of one chunk) may keep
// its checking byte until it closes: a conflicting opener then looks again a moment later and
// finds what it would have found had it come a moment later (see Checking).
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

// Whether another open file description holds any byte of the mask. One query over the span from
// the first byte to the last answers "none" for all of them at once (an opener's own locks never
// conflict with its query); only when it finds something are the runs asked one by one, since the
// span may hold bytes outside the mask. The query changes nothing, and an answer of "none" is the
// one the runs would give if asked in the same instant, so the outcome is the one-by-one check's.
bool AnyHeld(int fd, unsigned bytes) {
  if (bytes == 0) return false;
  unsigned first = 0;
  while (!(bytes & (1u << first))) ++first;
  unsigned last = 5;
  while (!(bytes & (1u << last))) --last;
  const off_t start = kLockBase + static_cast<off_t>(first);
  const off_t span = static_cast<off_t>(last - first + 1);
  if (!Held(fd, start, span)) return false;
  if (bytes == ((1u << (last + 1)) - (1u << first))) return true;  // the span is one run
  return !ForEachRun(bytes, [&](off_t at, off_t length) { return !Held(fd, at, length); });
}

// One attempt: takes the locks, then checks them. kBusy when a lock could not be taken (someone
// holds it exclusively) or the conflict may be with an opener that is still checking.
Attempt TryTake(int fd, unsigned access, unsigned deny, Checking checking) {
  // Mine: a byte for each access asked for and each kind denied. In conflict: someone denying an
  // access asked for, or having an access denied.
  const unsigned mine = AccessBytes(access) | DenyBytes(deny);
  const unsigned conflicting = DenyBytes(access) | AccessBytes(deny);
  // The run of mine that ends at the last byte (denying delete) lies next to the checking byte,
  // and one call takes both. Whoever sees any byte of mine still sees the checking byte with it,
  // so what others can observe of a partly taken set (some bytes of mine, and checking) is what
  // the one-by-one order shows at some moment; and a call that fails takes nothing.
  unsigned joined = 0;
  if (mine & (1u << 5)) {
    unsigned first = 5;
    while (first > 0 && (mine & (1u << (first - 1)))) --first;
    joined = (1u << 6) - (1u << first);
  }
  const off_t joined_length = static_cast<off_t>(__builtin_popcount(joined));
  if (!LockByte(fd, F_OFD_SETLK, F_RDLCK, kCheckingByte - joined_length, nullptr,
                joined_length + 1)) {
    return Attempt::kBusy;
  }
  const bool taken = ForEachRun(mine & ~joined, [&](off_t at, off_t length) {
    return LockByte(fd, F_OFD_SETLK, F_RDLCK, at, nullptr, length);
  });
  const bool conflict = !taken || AnyHeld(fd, conflicting);
  if (!conflict) {
    if (checking == Checking::kRelease) Unlock(fd, kCheckingByte);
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

DWORD TakeShareLocks(int lock_fd, unsigned access, unsigned deny, Checking checking, bool* waited) {
  if (waited) *waited = false;
  if ((access | deny) == 0) return 0;
  const std::uint64_t deadline = NowMs() + kShareWaitMs;
  unsigned pause_us = 500;
  for (;;) {
    switch (TryTake(lock_fd, access, deny, checking)) {
      case Attempt::kTaken:
        return 0;
      case Attempt::kConflict:
        return ERROR_SHARING_VIOLATION;
      case Attempt::kBusy:
        break;
    }
    if (waited) *waited = true;
    if (NowMs() >= deadline) return ERROR_SHARING_VIOLATION;
    Pause(pause_us);
    if (pause_us < 8000) pause_us *= 2;
  }
}

void ReleaseChecking(int lock_fd) { Unlock(lock_fd, kCheckingByte); }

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
