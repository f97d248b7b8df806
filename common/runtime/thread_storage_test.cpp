#include "common/runtime/thread_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/testing/temp_root.h"

namespace {

// What the clean-up callbacks received, and what the slot held while a callback ran.
struct CleanupLogT {
  std::mutex lock;
  std::vector<void*> values;
  std::vector<void*> slot_during_cleanup;
  const FlsFunctionsT* functions = nullptr;
  plat::DWORD index = 0;
};

// The log of the running test (CleanupRecordingC). A clean-up that comes while none lives, of a
// slot that a failed test left behind, at a thread's or the process's end, is dropped.
std::atomic<CleanupLogT*> g_live_log{nullptr};

CleanupLogT& Log() { return *g_live_log.load(); }

void RecordCleanup(void* value) {
  CleanupLogT* log = g_live_log.load();
  if (log == nullptr) return;
  std::lock_guard<std::mutex> guard(log->lock);
  log->values.push_back(value);
  log->slot_during_cleanup.push_back(log->functions->fls_get_value(log->index));
}

// Records the clean-ups of the slot for its life, in a log of its own.
class CleanupRecordingC {
 public:
  CleanupRecordingC(const FlsFunctionsT* functions, plat::DWORD index) {
    log_.functions = functions;
    log_.index = index;
    g_live_log.store(&log_);
  }
  ~CleanupRecordingC() { g_live_log.store(nullptr); }
  CleanupRecordingC(const CleanupRecordingC&) = delete;
  CleanupRecordingC& operator=(const CleanupRecordingC&) = delete;

 private:
  CleanupLogT log_;
};

struct BindingCaseT {
  const char* name;    // of the test case
  const char* absent;  // machine.conf's absent list
  bool fiber_local;    // BindFlsFunctions' answer
};

class ThreadStorageBindingTest : public ::testing::TestWithParam<BindingCaseT> {};

TEST_P(ThreadStorageBindingTest, SlotsAreKeptPerThreadAndCleanedUpWhenAThreadEnds) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(std::string("absent = ") + GetParam().absent + "\n");
  FlsFunctionsT fls = {};
  EXPECT_EQ(BindFlsFunctions(&fls), GetParam().fiber_local);

  const plat::DWORD index = fls.fls_alloc(&RecordCleanup);
  ASSERT_NE(index, plat::FLS_OUT_OF_INDEXES);
  const CleanupRecordingC recording(&fls, index);

  int main_value = 0;
  ASSERT_TRUE(fls.fls_set_value(index, &main_value));
  EXPECT_EQ(fls.fls_get_value(index), &main_value);
  // The slot is of the kind the binding says: fiber-local, or a thread-local index.
  if (GetParam().fiber_local) {
    EXPECT_EQ(plat::FlsGetValue(index), &main_value);
  } else {
    EXPECT_EQ(plat::TlsGetValue(index), &main_value);
  }

  int thread_value = 0;
  void* seen_by_thread = &main_value;
  std::thread worker([&] {
    seen_by_thread = fls.fls_get_value(index);
    fls.fls_set_value(index, &thread_value);
  });
  worker.join();
  EXPECT_EQ(seen_by_thread, nullptr);
  EXPECT_EQ(fls.fls_get_value(index), &main_value);
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    ASSERT_EQ(Log().values.size(), 1u);
    EXPECT_EQ(Log().values[0], &thread_value);
    EXPECT_EQ(Log().slot_during_cleanup[0], nullptr);
  }

  // A thread that leaves null behind needs no clean-up.
  std::thread cleared([&] {
    fls.fls_set_value(index, &thread_value);
    fls.fls_set_value(index, nullptr);
  });
  cleared.join();
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    EXPECT_EQ(Log().values.size(), 1u);
  }

  ASSERT_TRUE(fls.fls_set_value(index, nullptr));
  EXPECT_TRUE(fls.fls_free(index));
  EXPECT_FALSE(fls.fls_set_value(index, &main_value));
}

INSTANTIATE_TEST_SUITE_P(
    Branches, ThreadStorageBindingTest,
    ::testing::Values(BindingCaseT{"FiberFunctionsPresent", "", true},
                      BindingCaseT{"NoFlsAlloc", "kernel32.dll!FlsAlloc", false},
                      BindingCaseT{"NoKernel32", "kernel32.dll", false},
                      // A set without one of its functions is not used at all.
                      BindingCaseT{"NoFlsGetValue", "kernel32.dll!FlsGetValue", false}),
    [](const ::testing::TestParamInfo<BindingCaseT>& info) {
      return std::string(info.param.name);
    });

TEST(ThreadStorageTest, ProcessBindsOnceForAllThreads) {
  plat::testing::TempMachineRoot root;
  InitThreadLocalStorage();
  const FlsFunctionsT first = BoundFlsFunctions();
  // Later changes to the machine do not rebind.
  root.WriteMachineConf("absent = kernel32.dll\n");
  InitThreadLocalStorage();
  std::vector<FlsFunctionsT> seen(4);
  std::vector<std::thread> threads;
  for (FlsFunctionsT& slot : seen) {
    threads.emplace_back([&slot] { slot = BoundFlsFunctions(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const FlsFunctionsT& functions : seen) {
    EXPECT_EQ(functions.fls_alloc, first.fls_alloc);
    EXPECT_EQ(functions.fls_free, first.fls_free);
    EXPECT_EQ(functions.fls_get_value, first.fls_get_value);
    EXPECT_EQ(functions.fls_set_value, first.fls_set_value);
  }
  EXPECT_NE(first.fls_alloc, nullptr);
  EXPECT_NE(first.fls_set_value, nullptr);
}

TEST(ThreadStorageTest, FreedFiberSlotCleansUpEveryThreadsValue) {
  plat::testing::TempMachineRoot root;
  FlsFunctionsT fls = {};
  ASSERT_TRUE(BindFlsFunctions(&fls));
  const plat::DWORD index = fls.fls_alloc(&RecordCleanup);
  ASSERT_NE(index, plat::FLS_OUT_OF_INDEXES);
  const CleanupRecordingC recording(&fls, index);
  int main_value = 0;
  ASSERT_TRUE(fls.fls_set_value(index, &main_value));
  EXPECT_TRUE(fls.fls_free(index));
  std::lock_guard<std::mutex> guard(Log().lock);
  ASSERT_EQ(Log().values.size(), 1u);
  EXPECT_EQ(Log().values[0], &main_value);
}

}  // namespace
