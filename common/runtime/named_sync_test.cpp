/*
 * Tests the named locks from outside: the factory's choice of class, the "Global\" prefix decision
 * from a machine configuration, holding and releasing across objects, threads and child processes,
 * failure reports in the thread's error buffer, and the message-pumping wait. NamedLockTest runs
 * each lock test once per LockKindT, which carries the counts handed to the factory and the codes
 * and words the reports should show. Each test works under a temporary machine root of its own.
 * Some tests fill the waiting thread's message queue to its limit, so that a post from another
 * thread can only succeed once the waiting thread has taken messages off the queue, which proves
 * the wait keeps pumping.
 */
#include "common/runtime/named_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/testing/sync_child.h"
#include "platform/testing/temp_root.h"

namespace {

using plat::sync_test::Channel;
using plat::sync_test::Child;

// Lock names and their messages are ASCII: the same in UTF-8 and in the system code page.
using foundation_testing::S;
using foundation_testing::Sys8;

// The calling thread's error buffer, where lock failures are recorded; tests compare its count
// before and after a call.
ErrBufI* Errors() { return GetThreadErrorBuffer(2); }

// Takes every message off the calling thread's queue; the messages taken, in order.
std::vector<plat::MSG> DrainQueue() {
  // PeekMessage with PM_REMOVE takes one message per call, so the loop ends on an empty queue;
  // tests call this first so that a queue fill counts from zero.
  std::vector<plat::MSG> messages;
  plat::MSG message;
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) messages.push_back(message);
  return messages;
}

// A one-shot signal between two threads of the test, with a time-out on the wait.
class SignalC {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so a Wait that starts after Set still sees the flag and returns at once.
    set_ = true;
    changed_.notify_all();
  }
  // The predicate covers spurious wake-ups and a Set that came first; false means the time-out
  // passed, which the callers assert on instead of hanging.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The two kinds of lock, made through the factory.
struct LockKindT {
  const char* label;
  std::int32_t initial_count;
  std::int32_t maximum_count;
  // The report codes this kind's failures are expected to carry.
  std::uint32_t name_in_use;
  std::uint32_t invalid_name;
  std::uint32_t unknown_error;
  const char* kind_word;  // as the report texts name it
};

// Counts 0 and 1 are the one pair that makes the factory return the mutex class.
constexpr LockKindT kMutexLock = {
    "Mutex", 0, 1, kMutexNameInUse, kMutexNameInvalid, kMutexUnknownError, "mutex"};
// Counts 0 and 2 make the factory return the semaphore class.
constexpr LockKindT kSemaphoreLock = {
    "Semaphore", 0, 2, kSemaphoreNameInUse, kSemaphoreNameInvalid, kSemaphoreUnknownError,
    "semaphore"};

// Every lock is made through the factory, so each test also goes through its choice of class.
std::unique_ptr<SimpleSemaphoreC> MakeLock(const LockKindT& kind, const std::string& name) {
  return CreateSimpleSemaphore(S(name), kind.initial_count, kind.maximum_count);
}

// ---- The factory and the object names ----------------------------------------------------------

TEST(NamedSyncTest, FactoryMakesAMutexOnlyForCountsZeroAndOne) {
  struct CaseT {
    std::int32_t initial;
    std::int32_t maximum;
    bool mutex;
  };
  // {1, 1} has a maximum of 1 but is not a mutex: only the exact pair 0 and 1 gives one.
  const CaseT cases[] = {{0, 1, true}, {1, 1, false}, {0, 2, false}, {2, 5, false}};
  for (const CaseT& c : cases) {
    std::unique_ptr<SimpleSemaphoreC> lock = CreateSimpleSemaphore(S("name"), c.initial, c.maximum);
    ASSERT_NE(lock, nullptr);
    // The streamed initial count tells which case failed.
    EXPECT_EQ(dynamic_cast<MSWSimpleMutexC*>(lock.get()) != nullptr, c.mutex) << c.initial;
    EXPECT_EQ(dynamic_cast<MSWSimpleSemaphoreC*>(lock.get()) != nullptr, !c.mutex) << c.initial;
    EXPECT_EQ(lock->InitialCount(), c.initial);
    EXPECT_EQ(lock->MaximumCount(), c.maximum);
    EXPECT_EQ(Sys8(lock->Name()), "name");
  }
}

TEST(NamedSyncTest, GlobalNamesFromWindows2000On) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"os_version = 5.0\n", true},
      {"os_version = 6.1\n", true},
      {"os_version = 4.0\n", false},
      {"os_platform = 1\nos_version = 4.10\n", false},
  };
  for (const auto& [conf, global] : cases) {
    // A fresh root per case, so one case's configuration does not carry into the next.
    plat::testing::TempMachineRoot root;
    root.WriteMachineConf(conf);
    // Starts opposite to the expected value, so each case proves the function writes the flag
    // itself.
    bool flag = !global;
    EXPECT_EQ(UseGlobalObjectNames(&flag), 0);
    EXPECT_EQ(flag, global) << conf;
  }
}

// ---- Both kinds --------------------------------------------------------------------------------

class NamedLockTest : public ::testing::TestWithParam<LockKindT> {
 protected:
  const LockKindT& Kind() const { return GetParam(); }
  // The label keeps the mutex and semaphore runs on different names; one kind's object under the
  // other's name would fail as a name in use.
  std::string Name(const char* what) const { return std::string(Kind().label) + "-" + what; }

  plat::testing::TempMachineRoot root_;
};

TEST_P(NamedLockTest, AcquireHoldsUntilRelease) {
  std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), Name("hold"));
  std::unique_ptr<SimpleSemaphoreC> other = MakeLock(Kind(), Name("hold"));
  // Nobody holds this name yet, so the call creates the object and holds it at once.
  EXPECT_TRUE(lock->Acquire());
  // Held already: true at once.
  EXPECT_TRUE(lock->Acquire());
  EXPECT_TRUE(lock->TryAcquire());
  // TryAcquire holds only when its call creates the object; while lock's handle keeps the object
  // alive, other finds it existing and gives up.
  EXPECT_FALSE(other->TryAcquire());
  EXPECT_TRUE(lock->Release());
  EXPECT_TRUE(lock->Release());  // nothing held: nothing happens
  // lock's Release closed the only handle, so the object is gone and other creates it anew.
  EXPECT_TRUE(other->TryAcquire());
  EXPECT_FALSE(lock->TryAcquire());
  EXPECT_TRUE(other->Release());
  // Once other has released, the name is free again and lock creates it a third time.
  EXPECT_TRUE(lock->TryAcquire());
}

TEST_P(NamedLockTest, ContentionWithoutWaitingIsNotReported) {
  ErrBufMarkC mark;
  const std::uint32_t before = Errors()->GetCount();
  std::unique_ptr<SimpleSemaphoreC> holder = MakeLock(Kind(), Name("busy"));
  ASSERT_TRUE(holder->TryAcquire());
  std::unique_ptr<SimpleSemaphoreC> second = MakeLock(Kind(), Name("busy"));
  // An existing object without waiting breaks out of the switch before any report, so the count
  // below stays unchanged.
  EXPECT_FALSE(second->TryAcquire());
  EXPECT_EQ(Errors()->GetCount(), before);
}

TEST_P(NamedLockTest, DestructorReleases) {
  {
    // The destructor calls Release, which closes the last handle, so next creates the object
    // afresh.
    std::unique_ptr<SimpleSemaphoreC> holder = MakeLock(Kind(), Name("scoped"));
    ASSERT_TRUE(holder->Acquire());
  }
  std::unique_ptr<SimpleSemaphoreC> next = MakeLock(Kind(), Name("scoped"));
  EXPECT_TRUE(next->TryAcquire());
}

TEST_P(NamedLockTest, SecondProcessWaitsForTheHolder) {
  const std::string name = Name("processes");
  std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), name);
  ASSERT_TRUE(lock->Acquire());
  const LockKindT kind = Kind();
  Child child([&](const Channel& parent) {
    std::unique_ptr<SimpleSemaphoreC> mine = MakeLock(kind, name);
    const std::uint32_t errors = Errors()->GetCount();
    // Each return code names the step that went wrong: 1 when the lock was free, 2 when the
    // contention was reported, 3 when the waiting Acquire failed.
    if (mine->TryAcquire()) return 1;
    if (Errors()->GetCount() != errors) return 2;
    // Tells the parent that the child is about to start its waiting Acquire.
    parent.Send('t');
    if (!mine->Acquire()) return 3;
    parent.Send('a');
    mine->Release();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.channel().Expect('t'));
  // While held here, the child keeps waiting.
  char early = 0;
  // The receive must time out after 300 ms: while the parent holds the lock, the child must not
  // send 'a'.
  EXPECT_FALSE(child.channel().Receive(&early, 300)) << early;
  // For a mutex this frees the object the child waits on; for a semaphore it raises the count by
  // one, which the child's wait then takes.
  lock->Release();
  EXPECT_TRUE(child.channel().Expect('a'));
  EXPECT_EQ(child.Wait(), 0);
  // The child released it in turn.
  EXPECT_TRUE(lock->TryAcquire());
}

TEST_P(NamedLockTest, WaitKeepsTakingTheThreadsMessages) {
  const std::string name = Name("pump");
  // Starts from an empty queue, so the fill below reaches exactly the queue limit.
  DrainQueue();
  const plat::DWORD waiter = plat::GetCurrentThreadId();
  SignalC held;
  SignalC queue_full;
  std::atomic<bool> posted{false};
  std::atomic<bool> holder_acquired{false};
  const LockKindT kind = Kind();
  // Holds the lock until it could post to the waiting thread's full queue again, which only the
  // waiting thread's own message loop can make room in; then releases.
  std::thread holder([&] {
    std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(kind, name);
    holder_acquired = lock->Acquire();
    held.Set();
    // Without the full-queue signal the thread gives up; its lock's destructor still releases.
    if (!queue_full.Wait()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Fails while the waiter's queue is full; succeeds once the waiter's pump has dispatched a
      // message and made room.
      if (plat::PostThreadMessageA(waiter, plat::WM_USER + 2, 0, 0)) {
        posted = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Released after the post, or after ten seconds of failed posts, which makes posted false and
    // fails the test.
    lock->Release();
  });
  ASSERT_TRUE(held.Wait());
  ASSERT_TRUE(holder_acquired);
  plat::DWORD filled = 0;
  while (plat::PostMessageA(nullptr, plat::WM_USER + 1, filled, 0)) ++filled;
  EXPECT_EQ(filled, plat::kMessageQueueLimit);
  // The quit is posted after the fill; the pump must keep it aside and post it again when the wait
  // ends.
  plat::PostQuitMessage(5);
  queue_full.Set();

  std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), name);
  // The holder's object exists, so this waits and pumps; the pump takes the WM_USER + 1 messages,
  // the holder's post goes through, and its release ends the wait.
  const bool acquired = lock->Acquire();
  holder.join();
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(posted);
  // The quit taken during the wait is in the queue again, after whatever came later.
  std::vector<plat::MSG> left = DrainQueue();
  ASSERT_FALSE(left.empty());
  // Besides the quit, at most the holder's WM_USER + 2 may be left, when it arrived after the
  // pump's last pass.
  EXPECT_LT(left.size(), 3u);
  // The quit is posted again only when the wait ends, so it comes after the holder's message.
  EXPECT_EQ(left.back().message, plat::WM_QUIT);
  EXPECT_EQ(left.back().wParam, 5u);
}

TEST_P(NamedLockTest, NameOfAnotherKindOfObjectIsReported) {
  ErrBufMarkC mark;
  // An event under the lock's name makes the lock's create fail with ERROR_INVALID_HANDLE, which
  // is reported as a name in use.
  plat::HANDLE event = plat::CreateEventA(nullptr, 1, 0, "taken");
  ASSERT_NE(event, nullptr);
  // A failure other than contention is reported whether or not the call waits.
  for (bool wait : {true, false}) {
    std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), "taken");
    const std::uint32_t before = Errors()->GetCount();
    EXPECT_FALSE(wait ? lock->Acquire() : lock->TryAcquire());
    ASSERT_EQ(Errors()->GetCount(), before + 1);
    ErrEntryI* entry = Errors()->GetEntry(before);
    EXPECT_EQ(entry->GetCode(), Kind().name_in_use);
    EXPECT_EQ(entry->GetSeverity(), kSeverityError);
    // The name fills the text's one argument and shows the "Global\" prefix the lock added.
    EXPECT_EQ(Sys8(entry->GetText()), std::string("Duplicate system resource used for ") +
                                          Kind().kind_word + " name Global\\taken");
  }
  plat::CloseHandle(event);
}

TEST_P(NamedLockTest, BadNamesAreReported) {
  struct CaseT {
    std::string name;
    bool invalid;  // else an unknown error
  };
  // A backslash after the prefix must give the invalid-name report, which comes from
  // ERROR_PATH_NOT_FOUND; the other two cases expect the unknown-error report.
  const CaseT cases[] = {
      {"a\\b", true},
      {"", false},
      {std::string(300, 'n'), false},
  };
  for (const CaseT& c : cases) {
    ErrBufMarkC mark;
    std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), c.name);
    const std::uint32_t before = Errors()->GetCount();
    EXPECT_FALSE(lock->Acquire()) << c.name;
    ASSERT_EQ(Errors()->GetCount(), before + 1) << c.name;
    ErrEntryI* entry = Errors()->GetEntry(before);
    // The expected text carries the "Global\" prefix because this root takes global names.
    const std::string object = "Global\\" + c.name;
    if (c.invalid) {
      EXPECT_EQ(entry->GetCode(), Kind().invalid_name);
      EXPECT_EQ(Sys8(entry->GetText()),
                std::string("Invalid ") + Kind().kind_word + " name " + object);
    } else {
      EXPECT_EQ(entry->GetCode(), Kind().unknown_error);
      EXPECT_EQ(Sys8(entry->GetText()),
                std::string("Unknown ") + Kind().kind_word + " error for " + object);
    }
  }
}

TEST_P(NamedLockTest, OlderSystemsUseTheNameAsItIs) {
  // Written before the lock is made; the prefix is decided on each try to take the lock, so this
  // try uses the bare name.
  root_.WriteMachineConf("os_version = 4.0\n");
  ErrBufMarkC mark;
  std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), "a\\b");
  const std::uint32_t before = Errors()->GetCount();
  // The bare "a\\b" is still rejected, now without a prefix in the report text.
  EXPECT_FALSE(lock->TryAcquire());
  ASSERT_EQ(Errors()->GetCount(), before + 1);
  EXPECT_EQ(Sys8(Errors()->GetEntry(before)->GetText()),
            std::string("Invalid ") + Kind().kind_word + " name a\\b");
}

// A lock that root holds under a global name, which nobody may open: an Acquire as nobody tries
// again until its wait limit has passed, then gives up with access denied, without a report.
TEST_P(NamedLockTest, ObjectThatMayNotBeOpenedIsGivenUpOn) {
  const std::string name = Name("denied");
  std::unique_ptr<SimpleSemaphoreC> lock = MakeLock(Kind(), name);
  ASSERT_TRUE(lock->Acquire());
  const LockKindT kind = Kind();
  Child child([&](const Channel&) {
    // Code 10 when the child cannot switch to the other user, so that failure is not mistaken for
    // a lock result.
    if (!plat::testing::BecomeUser()) return 10;
    std::unique_ptr<SimpleSemaphoreC> mine = MakeLock(kind, name);
    // One pause, then the last try.
    mine->SetAccessWaitLimit(std::chrono::milliseconds(50));
    const std::uint32_t errors = Errors()->GetCount();
    // Cleared first, so an ERROR_ACCESS_DENIED seen afterwards comes from Acquire.
    plat::SetLastError(plat::ERROR_SUCCESS);
    if (mine->Acquire()) return 1;
    if (plat::GetLastError() != plat::ERROR_ACCESS_DENIED) return 2;
    if (Errors()->GetCount() != errors) return 3;
    return 0;
  });
  ASSERT_TRUE(child.started());
  // The guard only turns a wait without end into a failure.
  EXPECT_EQ(child.Wait(50000), 0);
  // Still held here.
  std::unique_ptr<SimpleSemaphoreC> other = MakeLock(Kind(), name);
  // The child's giving up left the parent's hold as it was.
  EXPECT_FALSE(other->TryAcquire());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NamedLockTest, ::testing::Values(kMutexLock, kSemaphoreLock),
                         [](const ::testing::TestParamInfo<LockKindT>& info) {
                           // Names each instantiation "Mutex" or "Semaphore" in the test output.
                           return std::string(info.param.label);
                         });

// ---- Mutexes -----------------------------------------------------------------------------------

TEST(NamedMutexTest, MutexOfAnEndedHolderIsTaken) {
  plat::testing::TempMachineRoot root;
  const StringC name = S("abandoned");
  Child holder([&](const Channel&) {
    // Never released: the process ends holding it.
    auto* lock = new MSWSimpleMutexC(name);
    return lock->Acquire() ? 0 : 1;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Wait(), 0);
  Child taker([&](const Channel&) {
    MSWSimpleMutexC lock(name);
    // Acquire must succeed although the first holder ended without releasing.
    return lock.Acquire() ? 0 : 1;
  });
  ASSERT_TRUE(taker.started());
  // The time limit turns a wait without end into a failure.
  EXPECT_EQ(taker.Wait(20000), 0);
}

// ---- The message-pumping wait ------------------------------------------------------------------

TEST(PumpMessagesTest, ReturnsWhenTheObjectIsSignalledAndKeepsAQuit) {
  DrainQueue();
  // Manual-reset and not signalled, so the wait lasts until the signaller sets it.
  plat::HANDLE event = plat::CreateEventA(nullptr, 1, 0, nullptr);
  ASSERT_NE(event, nullptr);
  const plat::DWORD waiter = plat::GetCurrentThreadId();
  // Room in the full queue appears only when this thread takes its messages while it waits.
  plat::DWORD filled = 0;
  while (plat::PostMessageA(nullptr, plat::WM_USER + 3, filled, 0)) ++filled;
  ASSERT_EQ(filled, plat::kMessageQueueLimit);
  plat::PostQuitMessage(9);
  std::atomic<bool> posted{false};
  std::thread signaller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Retries until the pump has made room in the full queue; the event is set only after that, so
    // the wait cannot end before the pump has run.
    while (!posted && std::chrono::steady_clock::now() < deadline) {
      posted = plat::PostThreadMessageA(waiter, plat::WM_USER + 5, 0, 0) != 0;
      if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    plat::SetEvent(event);
  });
  // Pumps in 100 ms slices, dispatching the WM_USER + 3 messages, until the event is set.
  const plat::DWORD result = PumpMessagesWhileWaiting(event);
  signaller.join();
  EXPECT_EQ(result, plat::WAIT_OBJECT_0);
  EXPECT_TRUE(posted);
  std::vector<plat::MSG> left = DrainQueue();
  ASSERT_FALSE(left.empty());
  // The quit taken during the wait was posted again last, with its code 9 kept.
  EXPECT_EQ(left.back().message, plat::WM_QUIT);
  EXPECT_EQ(left.back().wParam, 9u);
  plat::CloseHandle(event);
}

TEST(PumpMessagesTest, SignalledObjectReturnsAtOnce) {
  DrainQueue();
  // Created already signalled, so the first wait slice reports the object rather than the waiting
  // message.
  plat::HANDLE event = plat::CreateEventA(nullptr, 1, 1, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 6, 0, 0));
  EXPECT_EQ(PumpMessagesWhileWaiting(event), plat::WAIT_OBJECT_0);
  // The signalled object came first; the message was left alone.
  EXPECT_EQ(DrainQueue().size(), 1u);
  plat::CloseHandle(event);
}

TEST(PumpMessagesTest, HandleThatCannotBeWaitedOnFails) {
  // A wait on a null handle fails; AcquireNamedObject treats this result as a failure that
  // retrying cannot cure.
  EXPECT_EQ(PumpMessagesWhileWaiting(nullptr), plat::WAIT_FAILED);
}

}  // namespace
