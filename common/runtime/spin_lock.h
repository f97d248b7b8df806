// One-word spin locks that record the owning thread, for the small shared records of the runtime
// (the process information record, cached directories, the trace output).
//
// Both locks are plain values with a zero word when free, so a static lock needs no
// initialisation. A lock is held for a few instructions; a waiter spins briefly on a
// multi-processor machine and otherwise sleeps 1 ms between attempts. There is no time-out and no
// fairness.
#pragma once

#include <atomic>
#include <cstdint>

// Stores new_value in the word when it holds expected; returns the value it held before.
std::uint32_t CompareExchangeWord(std::atomic<std::uint32_t>* word, std::uint32_t new_value,
                                  std::uint32_t expected);

// Sleeps for the milliseconds given, 1 when 0 is given.
void SleepAtLeastOneMs(std::uint32_t milliseconds);

// Not recursive: a thread that locks a SpinLockC it already holds waits for ever.
class SpinLockC {
 public:
  constexpr SpinLockC() = default;
  SpinLockC(const SpinLockC&) = delete;
  SpinLockC& operator=(const SpinLockC&) = delete;

  void Lock();
  // Waits until the word changes from 0 to the thread id.
  void LockForThread(std::uint32_t thread_id);
  // Releases the lock when the calling thread holds it; otherwise nothing changes.
  void Unlock();

  // The owner's thread id, 0 when free.
  std::uint32_t Owner() const { return owner_.load(std::memory_order_relaxed); }

 private:
  friend class RecursiveSpinLockC;

  std::atomic<std::uint32_t> owner_{0};
};

// A SpinLockC with a depth count, for code that may re-enter while holding the lock.
class RecursiveSpinLockC {
 public:
  constexpr RecursiveSpinLockC() = default;
  RecursiveSpinLockC(const RecursiveSpinLockC&) = delete;
  RecursiveSpinLockC& operator=(const RecursiveSpinLockC&) = delete;

  void Lock();
  // The last of the owner's Unlocks releases the lock; a call from another thread does nothing.
  void Unlock();

  std::uint32_t Owner() const { return lock_.Owner(); }
  std::uint32_t Depth() const { return depth_; }

 private:
  SpinLockC lock_;
  std::uint32_t depth_ = 0;  // touched only by the owner
};

// Holds a lock for the life of the object.
template <typename Lock>
class SpinLockGuardM {
 public:
  explicit SpinLockGuardM(Lock& lock) : lock_(lock) { lock_.Lock(); }
  ~SpinLockGuardM() { lock_.Unlock(); }
  SpinLockGuardM(const SpinLockGuardM&) = delete;
  SpinLockGuardM& operator=(const SpinLockGuardM&) = delete;

 private:
  Lock& lock_;
};
