#include "common/runtime/spin_lock.h"

#include "platform/sysinfo.h"

namespace {

// The machine's processor count, 0 until first needed.
std::atomic<std::uint32_t> g_processor_count{0};

std::uint32_t ProcessorCount() {
  std::uint32_t count = g_processor_count.load(std::memory_order_relaxed);
  if (count == 0) {
    plat::SYSTEM_INFO info;
    plat::GetSystemInfo(&info);
    count = info.dwNumberOfProcessors;
    g_processor_count.store(count, std::memory_order_relaxed);
  }
  return count;
}

}  // namespace

std::uint32_t CompareExchangeWord(std::atomic<std::uint32_t>* word, std::uint32_t new_value,
                                  std::uint32_t expected) {
  word->compare_exchange_strong(expected, new_value, std::memory_order_acq_rel,
                                std::memory_order_acquire);
  return expected;  // on failure compare_exchange stored the value it found
}

void SleepAtLeastOneMs(std::uint32_t milliseconds) {
  plat::Sleep(milliseconds == 0 ? 1 : milliseconds);
}

void SpinLockC::Lock() { LockForThread(plat::GetCurrentThreadId()); }

void SpinLockC::LockForThread(std::uint32_t thread_id) {
  for (;;) {
    if (CompareExchangeWord(&owner_, thread_id, 0) == 0) return;
    bool looked_free = false;
    if (ProcessorCount() > 1) {
      // At most 999 reads between two attempts.
      for (int spins = 1000; --spins != 0;) {
        if (owner_.load(std::memory_order_relaxed) == 0) {
          looked_free = true;
          break;
        }
      }
    }
    // On one processor the owner cannot run while we spin, so yield at once.
    if (!looked_free) plat::Sleep(1);
  }
}

void SpinLockC::Unlock() {
  const std::uint32_t self = plat::GetCurrentThreadId();
  std::uint32_t expected = self;
  owner_.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

void RecursiveSpinLockC::Lock() {
  const std::uint32_t self = plat::GetCurrentThreadId();
  if (lock_.Owner() == self) {
    ++depth_;
    return;
  }
  lock_.LockForThread(self);
  depth_ = 1;
}

void RecursiveSpinLockC::Unlock() {
  // Another thread's call would corrupt the owner's count: ignore it.
  if (lock_.Owner() != plat::GetCurrentThreadId() || depth_ == 0) return;
  if (--depth_ == 0) lock_.Unlock();
}
