// The pieces every synchronisation object shares: thread and process ids, the clock, futex waits
// and wakes, fork handling, and the link between handles and object cores.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/linux/sync_internal.h"

namespace plat::sync {
namespace {

// Advanced in every forked child, so that per-thread caches notice they were copied.
std::atomic<std::uint32_t> g_fork_generation{0};
std::atomic<std::uint32_t> g_process_id{0};

struct ForkHandlers {
  std::mutex lock;
  std::vector<void (*)()> child;
};

ForkHandlers& Handlers() {
  static ForkHandlers* handlers = new ForkHandlers;  // used until exit, also from forked children
  return *handlers;
}

void RunChildHandlers() {
  g_fork_generation.fetch_add(1);
  g_process_id.store(static_cast<std::uint32_t>(::getpid()));
  // The child has one thread; the list's lock may have been copied locked, so it is not taken.
  for (void (*handler)() : Handlers().child) handler();
}

void InstallForkHook() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, &RunChildHandlers); });
}

timespec RelativeTimespec(std::uint32_t milliseconds) {
  timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return ts;
}

// futex_waitv's record (linux/futex.h of newer kernels); declared here so that older headers
// build too. The kernel answers ENOSYS where it has no such call.
struct FutexWaitv {
  std::uint64_t value;
  std::uint64_t address;
  std::uint32_t flags;
  std::uint32_t reserved;
};
constexpr std::uint32_t kFutex2SizeU32 = 0x02;
constexpr long kSysFutexWaitv = 449;
std::atomic<bool> g_waitv_missing{false};

}  // namespace

std::uint32_t CurrentProcessId() {
  std::uint32_t pid = g_process_id.load(std::memory_order_relaxed);
  if (pid == 0) {
    InstallForkHook();
    pid = static_cast<std::uint32_t>(::getpid());
    g_process_id.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

std::uint32_t CurrentThreadId() {
  struct Cached {
    std::uint32_t tid = 0;
    std::uint32_t generation = 0;
  };
  thread_local Cached cached;
  const std::uint32_t generation = g_fork_generation.load(std::memory_order_relaxed);
  if (cached.tid == 0 || cached.generation != generation) {
    InstallForkHook();
    cached.tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    cached.generation = generation;
  }
  return cached.tid;
}

std::uint64_t NowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void AddForkChildHandler(void (*handler)()) {
  InstallForkHook();
  ForkHandlers& handlers = Handlers();
  std::lock_guard<std::mutex> guard(handlers.lock);
  handlers.child.push_back(handler);
}

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::uint32_t timeout_ms) {
  timespec ts = RelativeTimespec(timeout_ms);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected,
            timeout_ms == INFINITE ? nullptr : &ts, nullptr, 0);
}

void FutexWaitMany(std::atomic<std::uint32_t>* const* words, const std::uint32_t* expected,
                   std::size_t count, std::uint32_t timeout_ms) {
  if (count == 1) return FutexWait(words[0], expected[0], timeout_ms);
  if (count == 0 || count > 128) return;
  if (!g_waitv_missing.load(std::memory_order_relaxed)) {
    FutexWaitv waiters[128] = {};
    for (std::size_t i = 0; i < count; ++i) {
      waiters[i].value = expected[i];
      waiters[i].address = reinterpret_cast<std::uintptr_t>(words[i]);
      waiters[i].flags = kFutex2SizeU32;
    }
    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    long result = ::syscall(kSysFutexWaitv, waiters, static_cast<unsigned>(count), 0u,
                            timeout_ms == INFINITE ? nullptr : &deadline, CLOCK_MONOTONIC);
    if (result >= 0 || errno != ENOSYS) return;
    g_waitv_missing.store(true, std::memory_order_relaxed);
  }
  // Without futex_waitv: sleep on the first word in short slices, so the others are looked at
  // again soon.
  FutexWait(words[0], expected[0], timeout_ms < 5 ? timeout_ms : 5);
}

void Bump(std::atomic<std::uint32_t>* word, std::atomic<std::uint32_t>* sleepers) {
  word->fetch_add(1, std::memory_order_seq_cst);
  if (sleepers->load(std::memory_order_seq_cst) != 0) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr,
              nullptr, 0);
  }
}

// ---- ObjectCore -------------------------------------------------------------------------------

ObjectCore::ObjectCore(Kind kind, std::u16string name)
    : kind_(kind), name_(std::move(name)), pid_(CurrentProcessId()) {}

bool ObjectCore::usable() const { return pid_ == CurrentProcessId() && record_ != nullptr; }

WakeSource ObjectCore::GetWakeSource() {
  WakeSource source;
  source.futex = &record_->sequence;
  source.sleepers = &record_->sleepers;
  return source;
}

void ObjectCore::UseAnonymousRecord() {
  anonymous_ = std::make_unique<ObjectRecord>();
  record_ = anonymous_.get();
  record_->kind = static_cast<std::uint32_t>(kind_);
  record_->magic.store(kRecordMagic);
}

void ObjectCore::AttachFile(int fd, ObjectRecord* record, std::string path) {
  fd_ = fd;
  record_ = record;
  path_ = std::move(path);
}

void ObjectCore::ForgetAfterFork() {
  // The descriptor is shared with the parent; closing the child's copy keeps the parent's locks.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- Handles ------------------------------------------------------------------------------------

HANDLE HandleFor(std::shared_ptr<ObjectCore> core) {
  HANDLE handle = fs::AddHandle(std::move(core));
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return handle;
}

std::shared_ptr<ObjectCore> CoreOfHandle(HANDLE handle, Kind kind) {
  std::shared_ptr<ObjectCore> core =
      std::dynamic_pointer_cast<ObjectCore>(fs::LookUpHandle(handle));
  if (!core || core->kind() != kind || !core->usable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return core;
}

std::shared_ptr<Waitable> WaitableOfHandle(HANDLE handle) {
  std::shared_ptr<fs::HandleObject> object = fs::LookUpHandle(handle);
  std::shared_ptr<Waitable> waitable = std::dynamic_pointer_cast<Waitable>(object);
  // A file mapping is no waitable object.
  if (auto* core = dynamic_cast<ObjectCore*>(object.get());
      core && (!core->usable() || core->kind() == Kind::kMapping)) {
    waitable.reset();
  }
  if (!waitable) SetLastError(ERROR_INVALID_HANDLE);
  return waitable;
}

}  // namespace plat::sync
