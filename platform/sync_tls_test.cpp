// Thread-local and fiber-local storage slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

// Only the addresses of these entries are used, as distinct non-null values to store in slots;
// their contents are never read.
int g_values[4];

// Collects every value handed to an FLS cleanup callback, from whichever thread runs it, under the
// mutex.
struct Cleanups {
  std::mutex lock;
  std::vector<void*> values;
};
Cleanups& Recorded() {
  static Cleanups cleanups;
  return cleanups;
}

// The cleanup callback given to FlsAlloc; it can run on a worker thread as that thread ends, so it
// takes the lock before appending.
void RecordCleanup(void* value) {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  Recorded().values.push_back(value);
}

// Moves the records out under the lock; tests call it first to discard records left by earlier
// tests.
std::vector<void*> TakeRecorded() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return std::move(Recorded().values);
}

TEST(SyncTlsTest, ValuesBelongToEachThread) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  // Presetting an error shows that a successful read of an unset slot clears the last error,
  // unlike the failing reads in later tests.
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a stored null, not a failure
  EXPECT_TRUE(TlsSetValue(slot, &g_values[0]));
  // Starts non-null so that the null check below proves the other thread really read an empty
  // slot.
  void* seen_elsewhere = &g_values[1];
  std::thread other([&] {
    seen_elsewhere = TlsGetValue(slot);
    // This thread's store must not change the main thread's value, which is checked after the
    // join.
    TlsSetValue(slot, &g_values[2]);
  });
  other.join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_EQ(TlsGetValue(slot), &g_values[0]);
  EXPECT_TRUE(TlsFree(slot));
}

TEST(SyncTlsTest, FreedSlotsAreInvalidAndComeBackEmpty) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  // Stored before the free so that the reallocated slot can show the old value was dropped.
  TlsSetValue(slot, &g_values[0]);
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsSetValue(slot, &g_values[0]));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsFree(slot));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, slot);  // the lowest free slot
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
}

TEST(SyncTlsTest, IndexesOutOfRangeFail) {
  // kTlsSlots is the first index past the table; the sentinel and one past the end must fail the
  // same way.
  for (DWORD index : {kTlsSlots, kTlsSlots + 1, TLS_OUT_OF_INDEXES}) {
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(index, nullptr));
    EXPECT_FALSE(TlsFree(index));
  }
  for (DWORD index : {kFlsSlots, FLS_OUT_OF_INDEXES}) {
    EXPECT_EQ(FlsGetValue(index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FlsSetValue(index, nullptr));
    EXPECT_FALSE(FlsFree(index));
  }
}

// Slots held elsewhere in the process can make the collected count smaller than kFlsSlots.
TEST(SyncTlsTest, AllocationStopsWhenEverySlotIsTaken) {
  std::vector<DWORD> slots;
  for (;;) {
    DWORD slot = FlsAlloc(nullptr);
    if (slot == FLS_OUT_OF_INDEXES) break;
    slots.push_back(slot);
    // Stops the loop with a failure if allocation goes past kFlsSlots instead of reporting
    // FLS_OUT_OF_INDEXES.
    ASSERT_LE(slots.size(), kFlsSlots);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(slots.empty());
  for (DWORD slot : slots) EXPECT_TRUE(FlsFree(slot));
  // After the frees, allocation works again.
  DWORD slot = FlsAlloc(nullptr);
  EXPECT_NE(slot, FLS_OUT_OF_INDEXES);
  FlsFree(slot);
}

TEST(SyncFlsTest, CleanupRunsWithTheValueWhenTheThreadEnds) {
  TakeRecorded();
  DWORD slot = FlsAlloc(&RecordCleanup);
  ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
  std::thread worker([slot] {
    EXPECT_TRUE(FlsSetValue(slot, &g_values[1]));
    EXPECT_EQ(FlsGetValue(slot), &g_values[1]);
  });
  worker.join();
  // The callback is expected to have finished, with the worker's own value, by the time join
  // returns.
  EXPECT_EQ(TakeRecorded(), std::vector<void*>{&g_values[1]});
  // A thread that stored nothing (or null) gets no call.
  std::thread idle([slot] { FlsSetValue(slot, nullptr); });
  idle.join();
  EXPECT_TRUE(TakeRecorded().empty());
  EXPECT_TRUE(FlsFree(slot));
}

// FlsFree runs the cleanup for the non-null value of every thread, those still alive and the
// caller.
TEST(SyncFlsTest, FreeCleansUpEveryThreadsValue) {
  TakeRecorded();
  DWORD slot = FlsAlloc(&RecordCleanup);
  ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
  std::atomic<int> stored{0};
  std::atomic<bool> freed{false};
  std::vector<std::thread> workers;
  // Each worker stores its own value, then spins until the slot is freed so that it is still alive
  // during FlsFree.
  for (int i = 1; i <= 2; ++i) {
    workers.emplace_back([&, i] {
      FlsSetValue(slot, &g_values[i]);
      stored.fetch_add(1);
      while (!freed.load()) std::this_thread::yield();
    });
  }
  FlsSetValue(slot, &g_values[0]);
  while (stored.load() < 2) std::this_thread::yield();
  EXPECT_TRUE(FlsFree(slot));
  freed.store(true);
  for (std::thread& worker : workers) worker.join();
  // Sorted because the test does not fix the order in which the callbacks run.
  std::vector<void*> values = TakeRecorded();
  std::sort(values.begin(), values.end());
  std::vector<void*> expected = {&g_values[0], &g_values[1], &g_values[2]};
  std::sort(expected.begin(), expected.end());
  // Each value once: the threads that ended afterwards had nothing left to clean up.
  EXPECT_EQ(values, expected);
}

TEST(SyncFlsTest, TlsSlotsRunNoCleanup) {
  TakeRecorded();
  DWORD slot = TlsAlloc();
  // TlsAlloc takes no callback, so a thread ending with a value stored records nothing.
  std::thread worker([slot] { TlsSetValue(slot, &g_values[3]); });
  worker.join();
  EXPECT_TRUE(TakeRecorded().empty());
  TlsFree(slot);
}

TEST(SyncFlsTest, Kernel32ExportsTheFiberFunctionsUnlessConfiguredAbsent) {
  // The temporary root supplies the machine configuration written later with WriteMachineConf.
  testing::TempMachineRoot root;
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  struct Export {
    const char* name;
    FARPROC function;
  };
  const Export exports[] = {
      {"FlsAlloc", reinterpret_cast<FARPROC>(&FlsAlloc)},
      {"FlsFree", reinterpret_cast<FARPROC>(&FlsFree)},
      {"FlsGetValue", reinterpret_cast<FARPROC>(&FlsGetValue)},
      {"FlsSetValue", reinterpret_cast<FARPROC>(&FlsSetValue)},
  };
  for (const Export& entry : exports) {
    // The loader's exports must be the very functions the test links against.
    EXPECT_EQ(GetProcAddress(kernel32, entry.name), entry.function) << entry.name;
  }
  FreeLibrary(kernel32);
  // Marks only FlsAlloc absent for the load that follows the rewrite.
  root.WriteMachineConf("absent = kernel32.dll!FlsAlloc\n");
  kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "FlsAlloc"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(kernel32);
}

}  // namespace
}  // namespace plat
