/*
 * Keeps a process-wide, append-only linked list of AppContextC records, made lazily on first
 * lookup and found by process id. g_head points at the newest context and g_count counts them.
 * GetAppContext returns the head directly when the count is exactly one; otherwise it searches by
 * process id and, failing that, creates a context under a lock. Contexts are never freed, so
 * pointers handed out stay valid for the life of the process.
 */
#include "common/runtime/app_context.h"

#include <atomic>
#include <mutex>

#include "common/runtime/process_info.h"
#include "platform/sysinfo.h"

namespace {

std::atomic<AppContextC*> g_head{nullptr};
std::atomic<std::uint32_t> g_count{0};

// Contexts are made during start-up, before other threads run; the lock keeps a late second
// thread from making a second context all the same.
std::mutex& CreationLock() {
  // Allocated and never freed, so the mutex is never destroyed during static destruction.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace

AppContextC::AppContextC()
    : process_id_(plat::GetCurrentProcessId()),
      thread_id_(plat::GetCurrentThreadId()),
      os_version_(std::make_unique<OsVersionC>()) {}

AppContextC::~AppContextC() = default;

void AppContextC::SetProcessInfo(std::unique_ptr<ProcessInfoC> info) {
  process_info_ = std::move(info);
}

AppContextC* GetAppContext() {
  if (g_count.load(std::memory_order_acquire) == 1) return g_head.load(std::memory_order_acquire);
  return GetOrCreateAppContext();
}

AppContextC* FindAppContext() {
  const std::uint32_t self = plat::GetCurrentProcessId();
  for (AppContextC* context = g_head.load(std::memory_order_acquire); context;
       context = context->Next()) {
    if (context->ProcessId() == self) return context;
  }
  return nullptr;
}

AppContextC* GetOrCreateAppContext() {
  if (AppContextC* found = FindAppContext()) return found;
  std::lock_guard guard(CreationLock());
  // The second lookup under the lock stops a thread that lost the race from adding a duplicate
  // context.
  if (AppContextC* found = FindAppContext()) return found;
  auto* context = new AppContextC;  // never removed
  context->next_ = g_head.load(std::memory_order_relaxed);
  g_head.store(context, std::memory_order_release);
  g_count.fetch_add(1, std::memory_order_acq_rel);
  return context;
}

std::uint32_t AppContextCount() { return g_count.load(std::memory_order_acquire); }
