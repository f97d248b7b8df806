/*
 * Tests for the named condition and the three-mode named lock, driven from several threads with
 * std::async. Every cross-thread wait goes through Eventually or Finishes, so a hang turns into a
 * failed assertion after kPatience. TakeErrorCodes drains the thread's error buffer, so a refused
 * request can be checked by its code. The condition cases check the trace lines, that a broadcast
 * made before a wait is lost, and wake-ups under racing broadcasts. The lock cases follow the mode
 * table through share counts, waiter counts, refusals and trace order.
 */
#include "common/kitcore/named_condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace std::chrono_literals;

// Every wait of these tests ends after this long at the latest.
constexpr auto kPatience = 20s;

using foundation_testing::S;

// Polls until the condition holds; false when it did not within kPatience.
bool Eventually(const std::function<bool()>& condition) {
  // The deadline is fixed once before polling, so a condition that never holds costs at most
  // kPatience plus one 1 ms sleep.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A task that ends later than kPatience counts as unfinished.
bool Finishes(std::future<void>& future) {
  return future.wait_for(kPatience) == std::future_status::ready;
}

// The codes in the calling thread's error buffer, which is emptied.
std::vector<std::uint32_t> TakeErrorCodes() {
  // Every code is read before Recover(0) empties the buffer, so each call returns only what was
  // reported since the previous call. Tests call it once at the start to drop entries left by
  // earlier code on this thread.
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  std::vector<std::uint32_t> codes;
  for (std::uint32_t i = 0; i < buffer->GetCount(); ++i)
    codes.push_back(buffer->GetEntry(i)->GetCode());
  buffer->Recover(0);
  return codes;
}

// Reports read message catalogues through the registry: a machine of the test's own.
class NamedSyncTest : public ::testing::Test {
 protected:
  // Each test gets a fresh machine root, which lives until the test body has ended.
  plat::testing::TempMachineRoot root_;
};

// ---- Conditions --------------------------------------------------------------------------------

TEST_F(NamedSyncTest, ConditionsTraceTheirLife) {
  // Only the condition channel is captured. The unnamed condition traces without quotes, and a
  // broadcast with no waiters is traced as "not broadcast".
  TraceCaptureC capture({"Communication/Condition"});
  {
    NamedConditionC unnamed{StringC()};
    NamedConditionC named(S("cache"));
    named.Broadcast();
  }
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "Condition: created",
                                 "Condition 'cache': created",
                                 "Condition 'cache': not broadcast, no waiters",
                             }));
}

TEST_F(NamedSyncTest, AWaiterIsWokenOnlyByABroadcastAfterItStarted) {
  TraceCaptureC capture({"Communication/Condition"});
  NamedConditionC condition(S("c"));
  SpinLockC outer;
  // The waiter below must not return because of this broadcast.
  condition.Broadcast();  // nobody waits: lost
  std::atomic<bool> woken{false};
  std::atomic<bool> held_outer_after{false};
  auto waiter = std::async(std::launch::async, [&] {
    outer.Lock();
    condition.Wait(&outer);
    held_outer_after = outer.Owner() == plat::GetCurrentThreadId();
    woken = true;
    outer.Unlock();
  });
  // The broadcast must come after the waiter has entered Wait. Otherwise it could be lost like the
  // first one, and the waiter would block until Finishes fails.
  ASSERT_TRUE(Eventually([&] { return condition.Waiters() == 1; }));
  // The waiter released the outer lock while waiting.
  outer.Lock();
  EXPECT_FALSE(woken);
  outer.Unlock();
  condition.Broadcast();
  ASSERT_TRUE(Finishes(waiter));
  EXPECT_TRUE(woken);
  // Wait took the outer lock again before returning, so its owner is the waiter's own thread.
  EXPECT_TRUE(held_outer_after);
  EXPECT_EQ(condition.Waiters(), 0);
  const std::vector<std::string> lines = capture.Lines();
  const std::vector<std::string> expected = {
      "Condition 'c': created", "Condition 'c': not broadcast, no waiters",
      "Condition 'c': waiting", "Condition 'c': broadcast", "Condition 'c': woken"};
  EXPECT_EQ(lines, expected);
}

TEST_F(NamedSyncTest, OneBroadcastReleasesEveryWaiterRoundAfterRound) {
  NamedConditionC condition(S("rounds"));
  constexpr int kWaiters = 6;
  constexpr int kRounds = 100;
  std::atomic<int> released{0};
  // Fresh threads each round: 6 waiters times 100 rounds must give 600 releases. Each round starts
  // only after every waiter of the previous round has left Wait.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.push_back(std::async(std::launch::async, [&] {
        condition.Wait(nullptr);
        ++released;
      }));
    }
    ASSERT_TRUE(Eventually([&] { return condition.Waiters() == kWaiters; })) << round;
    condition.Broadcast();
    for (auto& waiter : waiters) ASSERT_TRUE(Finishes(waiter)) << round;
  }
  EXPECT_EQ(released, kWaiters * kRounds);
}

TEST_F(NamedSyncTest, BroadcastsRacingWithLeavingWaitersWakeEveryone) {
  // New waiters arrive while the last ones of a broadcast leave; every broadcast made while a
  // thread waits must wake it, whatever the order in which the event is reset.
  NamedConditionC condition(S("race"));
  SpinLockC outer;
  constexpr int kThreads = 4;
  constexpr int kWaitsEach = 300;
  std::atomic<int> generation{0};
  std::atomic<bool> stop{false};
  // The broadcaster runs until every waiter has finished. Each of the 4 × 300 = 1200 waits can end
  // only through one of its broadcasts.
  auto broadcaster = std::async(std::launch::async, [&] {
    while (!stop) {
      condition.Broadcast();
      std::this_thread::yield();
    }
  });
  std::vector<std::future<void>> waiters;
  for (int t = 0; t < kThreads; ++t) {
    waiters.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < kWaitsEach; ++i) {
        outer.Lock();
        condition.Wait(&outer);
        outer.Unlock();
        ++generation;
      }
    }));
  }
  bool all_finished = true;
  // Finishes is evaluated before the &&, so every waiter is waited for even after an earlier one
  // failed.
  for (auto& waiter : waiters) all_finished = Finishes(waiter) && all_finished;
  stop = true;
  ASSERT_TRUE(Finishes(broadcaster));
  EXPECT_TRUE(all_finished);
  EXPECT_EQ(generation, kThreads * kWaitsEach);
}

// ---- Locks -------------------------------------------------------------------------------------

TEST_F(NamedSyncTest, SharedHoldersDelayAnUpgradeAndAWaitingIntentBlocksNewReaders) {
  NamedLockC lock(S("list"));
  LockTokenC first = lock.LockShared();
  LockTokenC second = lock.LockShared();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(lock.ShareCount(), 2);

  std::atomic<bool> exclusive_held{false};
  std::promise<void> release_exclusive;
  // LockExclusive takes the intent at once, which makes the share count 3 (two readers plus the
  // intent). The upgrade then waits while that count is above 1.
  auto writer = std::async(std::launch::async, [&] {
    LockTokenC token = lock.LockExclusive();
    exclusive_held = static_cast<bool>(token) && token.Mode() == LockTokenC::ModeE::kExclusive;
    release_exclusive.get_future().wait_for(kPatience);
  });
  // The intent is granted at once; the upgrade waits for the two readers.
  ASSERT_TRUE(Eventually([&] { return lock.IntentHolder() != 0 && lock.Waiters() == 1; }));
  EXPECT_EQ(lock.ShareCount(), 3);
  EXPECT_FALSE(exclusive_held);

  // This reader waits because an intent holder exists, even though only shared holds are granted.
  // That raises the waiter count to 2.
  std::atomic<bool> reader_granted{false};
  auto reader = std::async(std::launch::async, [&] {
    LockTokenC token = lock.LockShared();
    reader_granted = static_cast<bool>(token);
  });
  ASSERT_TRUE(Eventually([&] { return lock.Waiters() == 2; }));
  // Here the count falls from 3 to 2, which is neither 0 nor 1, so no broadcast is made and the
  // upgrade keeps waiting.
  first.Release();
  EXPECT_FALSE(exclusive_held);
  // The count falls to 1 while an intent holder exists, so this release broadcasts. The upgrade
  // completes and drops its own hold, bringing the count to 0.
  second.Release();
  ASSERT_TRUE(Eventually([&] { return exclusive_held.load(); }));
  EXPECT_EQ(lock.ShareCount(), 0);
  // The same broadcast woke the reader, but the holder is still set, so it waits again.
  EXPECT_FALSE(reader_granted);  // still behind the exclusive holder
  // Ending the writer destroys its exclusive token. The release clears the holder and broadcasts,
  // which lets the reader in.
  release_exclusive.set_value();
  ASSERT_TRUE(Finishes(writer));
  ASSERT_TRUE(Finishes(reader));
  EXPECT_TRUE(reader_granted);
  EXPECT_EQ(lock.IntentHolder(), 0u);
  EXPECT_EQ(lock.ShareCount(), 0);
}

TEST_F(NamedSyncTest, ReleasingAnExclusiveTokenWakesEveryWaiter) {
  NamedLockC lock(S("wide"));
  LockTokenC exclusive = lock.LockExclusive();
  ASSERT_TRUE(exclusive);
  constexpr int kReaders = 5;
  std::atomic<int> granted{0};
  std::promise<void> done;
  std::shared_future<void> all_done = done.get_future().share();
  std::vector<std::future<void>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::async(std::launch::async, [&] {
      LockTokenC token = lock.LockShared();
      if (token) ++granted;
      // The shared future keeps every reader holding, so ShareCount can show all five granted at
      // once.
      all_done.wait_for(kPatience);  // hold it until all were granted together
    }));
  }
  ASSERT_TRUE(Eventually([&] { return lock.Waiters() == kReaders; }));
  EXPECT_EQ(granted, 0);
  exclusive.Release();
  ASSERT_TRUE(Eventually([&] { return granted == kReaders; }));
  EXPECT_EQ(lock.ShareCount(), kReaders);
  done.set_value();
  for (auto& reader : readers) ASSERT_TRUE(Finishes(reader));
  EXPECT_EQ(lock.ShareCount(), 0);
}

TEST_F(NamedSyncTest, TheIntentHolderMayNestIntentHolds) {
  NamedLockC lock(S("nest"));
  LockTokenC outer = lock.LockIntent();
  LockTokenC inner = lock.LockIntent();
  ASSERT_TRUE(outer);
  ASSERT_TRUE(inner);
  // Each nested grant adds one to the share count and to the holder's intent holds.
  EXPECT_EQ(lock.ShareCount(), 2);
  inner.Release();
  // The holder keeps its remaining hold.
  EXPECT_EQ(lock.IntentHolder(), plat::GetCurrentThreadId());
  EXPECT_EQ(lock.ShareCount(), 1);
  outer.Release();
  EXPECT_EQ(lock.IntentHolder(), 0u);
  EXPECT_EQ(lock.ShareCount(), 0);
}

TEST_F(NamedSyncTest, AnUpgradeThatWouldWaitForItsOwnThreadIsRefused) {
  // Drops any error entries left over before this test starts.
  TakeErrorCodes();
  NamedLockC lock(S("self"));
  {
    // Two intent holds: the second counts in the share count the upgrade waits on.
    LockTokenC first = lock.LockIntent();
    LockTokenC second = lock.LockIntent();
    EXPECT_FALSE(lock.Upgrade(&first));
    EXPECT_EQ(first.Mode(), LockTokenC::ModeE::kIntent);
    // LockExclusive grants a third intent hold, is refused the upgrade and releases that hold on
    // return. The count goes 2, 3, 2 and a second refusal code is reported.
    EXPECT_FALSE(lock.LockExclusive());
    EXPECT_EQ(lock.ShareCount(), 2);  // the refused LockExclusive gave its intent hold back
    EXPECT_EQ(TakeErrorCodes(),
              (std::vector<std::uint32_t>{kLockUpgradeRefused, kLockUpgradeRefused}));
  }
  {
    // A shared hold of the same thread, then the intent.
    LockTokenC shared = lock.LockShared();
    // LockIntent does not check the thread's shared holds, so this is granted. The upgrade then
    // finds SharedHoldsOf(self) equal to 1 and is refused.
    LockTokenC intent = lock.LockIntent();
    EXPECT_FALSE(lock.Upgrade(&intent));
    EXPECT_EQ(TakeErrorCodes(), (std::vector<std::uint32_t>{kLockUpgradeRefused}));
    shared.Release();
    // With the shared hold gone, the share count is 1, so the upgrade does not wait.
    EXPECT_TRUE(lock.Upgrade(&intent));  // now only its own intent counts
    EXPECT_EQ(intent.Mode(), LockTokenC::ModeE::kExclusive);
  }
  {
    // A token that is not an intent token of this lock.
    NamedLockC other(S("other"));
    LockTokenC foreign = other.LockIntent();
    LockTokenC shared = lock.LockShared();
    // Refused because the token belongs to another lock. The report names this lock, not "other".
    EXPECT_FALSE(lock.Upgrade(&foreign));
    EXPECT_FALSE(lock.Upgrade(&shared));
    EXPECT_FALSE(lock.Upgrade(nullptr));
    EXPECT_EQ(TakeErrorCodes().size(), 3u);
  }
  // Every token of the blocks above has been destroyed by now, the upgraded one included.
  EXPECT_EQ(lock.ShareCount(), 0);
  EXPECT_EQ(lock.IntentHolder(), 0u);
  // A single intent hold upgrades at once.
  LockTokenC exclusive = lock.LockExclusive();
  // A single intent hold with no other holders upgrades without waiting and reports nothing.
  EXPECT_TRUE(exclusive);
  EXPECT_TRUE(TakeErrorCodes().empty());
}

TEST_F(NamedSyncTest, TheIntentHolderAskingForASharedHoldIsRefused) {
  TakeErrorCodes();
  NamedLockC lock(S("mine"));
  LockTokenC intent = lock.LockIntent();
  EXPECT_FALSE(lock.LockShared());
  EXPECT_EQ(TakeErrorCodes(), (std::vector<std::uint32_t>{kLockSharedRefused}));
  LockTokenC exclusive = std::move(intent);
  ASSERT_TRUE(lock.Upgrade(&exclusive));
  // Still refused after the upgrade, because the intent holder stays set while the lock is
  // exclusive.
  EXPECT_FALSE(lock.LockShared());
  EXPECT_EQ(TakeErrorCodes(), (std::vector<std::uint32_t>{kLockSharedRefused}));
  // The upgraded hold no longer counts, and the refused requests added nothing.
  EXPECT_EQ(lock.ShareCount(), 0);
}

TEST_F(NamedSyncTest, LocksTraceGrantsWaitsAndReleases) {
  TraceCaptureC capture({"Communication/Lock"});
  NamedLockC lock(S("L"));
  {
    LockTokenC shared = lock.LockShared();
    // The writer's intent is granted at once, so no "intent: waiting" line appears. The upgrade
    // waits behind the shared hold.
    auto writer = std::async(std::launch::async, [&] { LockTokenC token = lock.LockExclusive(); });
    // Waiting for the waiter count fixes the order: the "waiting to upgrade" line comes before the
    // release line.
    ASSERT_TRUE(Eventually([&] { return lock.Waiters() == 1; }));
    shared.Release();
    ASSERT_TRUE(Finishes(writer));
  }
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "Lock 'L' (shared): granted",
                                 "Lock 'L' (intent): granted",
                                 "Lock 'L' (exclusive): waiting to upgrade",
                                 "Lock 'L' (shared): released",
                                 "Lock 'L' (exclusive): upgraded",
                                 "Lock 'L' (exclusive): released",
                             }));
}

// The two ints are changed only under an exclusive hold. A reader that sees them differ would have
// been let in during a write.
TEST_F(NamedSyncTest, ReadersNeverSeeAHalfDoneWrite) {
  NamedLockC lock(S("pair"));
  int first = 0;
  int second = 0;
  std::atomic<bool> torn{false};
  constexpr int kWriters = 2;
  constexpr int kReaders = 4;
  constexpr int kRounds = 300;
  std::vector<std::future<void>> workers;
  for (int w = 0; w < kWriters; ++w) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < kRounds; ++i) {
        LockTokenC token = lock.LockExclusive();
        ++first;
        // The yield widens the window between the two increments.
        std::this_thread::yield();
        ++second;
      }
    }));
  }
  for (int r = 0; r < kReaders; ++r) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < kRounds; ++i) {
        LockTokenC token = lock.LockShared();
        if (first != second) torn = true;
      }
    }));
  }
  for (auto& worker : workers) ASSERT_TRUE(Finishes(worker));
  EXPECT_FALSE(torn);
  // Each total equals 2 × 300 = 600 only if the two writers excluded each other.
  EXPECT_EQ(first, kWriters * kRounds);
  EXPECT_EQ(second, kWriters * kRounds);
}

TEST_F(NamedSyncTest, TokensMoveAndReleaseOnce) {
  NamedLockC lock(S("move"));
  LockTokenC token = lock.LockShared();
  EXPECT_EQ(token.ThreadId(), plat::GetCurrentThreadId());
  LockTokenC moved = std::move(token);
  EXPECT_FALSE(token);  // NOLINT(bugprone-use-after-move): a moved-from token is empty
  EXPECT_EQ(token.ThreadId(), 0u);
  EXPECT_TRUE(moved);
  EXPECT_EQ(lock.ShareCount(), 1);
  // LockShared runs first, so the count is briefly 2. The move assignment then releases the old
  // hold, bringing it back to 1.
  moved = lock.LockShared();  // the old hold is released first
  EXPECT_EQ(lock.ShareCount(), 1);
  moved.Release();
  // The second Release does nothing, because the first one left the token empty.
  moved.Release();
  EXPECT_EQ(lock.ShareCount(), 0);
}

}  // namespace
