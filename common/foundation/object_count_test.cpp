/*
 * Checks that the counter's calls return the new count and that changes made from many threads at
 * once all land.
 */
#include "common/foundation/object_count.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ObjectCountTest, IncrementAndDecrementReturnTheNewCount) {
  // Other code in the process shares the count, so each test measures from its current value
  // rather than from 0.
  const std::int32_t start = IncrementObjectCount() - 1;
  EXPECT_EQ(IncrementObjectCount(), start + 2);
  EXPECT_EQ(DecrementObjectCount(), start + 1);
  EXPECT_EQ(DecrementObjectCount(), start);
}

TEST(ObjectCountTest, ConcurrentChangesAreNotLost) {
  const std::int32_t start = IncrementObjectCount() - 1;
  DecrementObjectCount();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) IncrementObjectCount();
      for (int i = 0; i < kRounds / 2; ++i) DecrementObjectCount();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread left kRounds / 2 increments standing.
  EXPECT_EQ(DecrementObjectCount(), start + kThreads * kRounds / 2 - 1);
  // This brings the count back to start for later tests: 8 * 20000 / 2 - 1 = 79999 more
  // decrements.
  for (int i = 0; i < kThreads * kRounds / 2 - 1; ++i) DecrementObjectCount();
  EXPECT_EQ(IncrementObjectCount(), start + 1);
  DecrementObjectCount();
}

}  // namespace
