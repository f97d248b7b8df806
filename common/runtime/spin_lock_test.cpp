/*
 * Exercises the spin locks: the word exchange, owner recording, unlocks from the wrong thread,
 * exact counts under contention and the release order of the recursive lock. Waits across threads
 * use a polling helper with a deadline, so a lock that is never released fails the test instead of
 * hanging it.
 */
#include "common/runtime/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sysinfo.h"

namespace {

// Waits until the flag is set or a generous deadline passes; tells which.
bool WaitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CompareExchangeWordTest, StoresOnlyOverTheExpectedValue) {
  std::atomic<std::uint32_t> word{5};
  // Expecting 4 against a word of 5: nothing is stored and 5 comes back. The next call expects 5,
  // stores 9 and still returns the old 5.
  EXPECT_EQ(CompareExchangeWord(&word, 9, 4), 5u);
  EXPECT_EQ(word.load(), 5u);
  EXPECT_EQ(CompareExchangeWord(&word, 9, 5), 5u);
  EXPECT_EQ(word.load(), 9u);
}

TEST(SpinLockTest, RecordsTheOwnerAndUnlockByAnotherThreadChangesNothing) {
  SpinLockC lock;
  EXPECT_EQ(lock.Owner(), 0u);
  lock.Lock();
  EXPECT_EQ(lock.Owner(), plat::GetCurrentThreadId());
  // The other thread's id differs from the owner's, so its Unlock finds a mismatch and changes
  // nothing.
  std::thread other([&] { lock.Unlock(); });
  other.join();
  EXPECT_EQ(lock.Owner(), plat::GetCurrentThreadId());
  lock.Unlock();
  EXPECT_EQ(lock.Owner(), 0u);
  lock.Unlock();  // nobody holds it: nothing changes
  EXPECT_EQ(lock.Owner(), 0u);
}

TEST(SpinLockTest, LockForThreadStoresTheGivenId) {
  SpinLockC lock;
  lock.LockForThread(12345);
  EXPECT_EQ(lock.Owner(), 12345u);
  // Unlock compares against the caller's id, so the word stays 12345 and the lock is still held
  // when the test ends.
  lock.Unlock();  // the caller is not 12345
  EXPECT_EQ(lock.Owner(), 12345u);
}

TEST(SpinLockTest, KeepsCountsExactUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  SpinLockC lock;
  std::uint64_t counter = 0;  // guarded by the lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SpinLockGuardM<SpinLockC> guard(lock);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads of 20000 rounds each must give exactly 160000; a lost update would show as less.
  EXPECT_EQ(counter, std::uint64_t{kThreads} * kRounds);
  EXPECT_EQ(lock.Owner(), 0u);
}

TEST(RecursiveSpinLockTest, ThirdUnlockReleasesAndOnlyThenAnotherThreadGetsIt) {
  // Shared pointers keep the lock and flags alive for the waiter, even if it has to be detached
  // below.
  auto lock = std::make_shared<RecursiveSpinLockC>();
  auto acquired = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < 3; ++i) lock->Lock();
  EXPECT_EQ(lock->Depth(), 3u);
  std::thread waiter([lock, acquired, started] {
    started->store(true);
    lock->Lock();
    acquired->store(true);
    lock->Unlock();
  });
  // started shows only that the waiter runs. Wherever it is, it cannot get the lock before the
  // third Unlock brings the depth to 0.
  ASSERT_TRUE(WaitFor(*started));
  lock->Unlock();
  lock->Unlock();
  EXPECT_EQ(lock->Depth(), 1u);
  EXPECT_EQ(lock->Owner(), plat::GetCurrentThreadId());
  EXPECT_FALSE(acquired->load());
  lock->Unlock();
  const bool got_it = WaitFor(*acquired);
  EXPECT_TRUE(got_it);
  if (got_it) {
    waiter.join();
  } else {
    waiter.detach();  // still waiting; the shared state outlives this test
  }
  EXPECT_EQ(lock->Owner(), 0u);
}

TEST(RecursiveSpinLockTest, UnlockByAnotherThreadIsIgnored) {
  RecursiveSpinLockC lock;
  lock.Lock();
  lock.Lock();
  // The other thread fails the owner check, so the depth stays 2.
  std::thread other([&] { lock.Unlock(); });
  other.join();
  EXPECT_EQ(lock.Depth(), 2u);
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.Owner(), 0u);
  EXPECT_EQ(lock.Depth(), 0u);
}

TEST(RecursiveSpinLockTest, NestedUseUnderContentionStaysExact) {
  RecursiveSpinLockC lock;
  std::uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        SpinLockGuardM<RecursiveSpinLockC> outer(lock);
        // The inner guard re-enters on the same thread and raises the depth to 2. 4 threads of
        // 5000 rounds give 20000.
        SpinLockGuardM<RecursiveSpinLockC> inner(lock);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 20000u);
}

TEST(SleepAtLeastOneMsTest, ZeroSleepsOneMillisecond) {
  const auto before = std::chrono::steady_clock::now();
  SleepAtLeastOneMs(0);
  // A lower bound only, which a sleep always keeps.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
}

}  // namespace
