// Waits on several objects, and waits that also watch the thread's message queue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/sync_internal.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/testing/sync_child.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using sync_test::Channel;
using sync_test::Child;
using sync_test::FALSE;
using sync_test::TRUE;

// A handle of another area that only offers a descriptor to wait on (as a process would): it is
// signalled while its pipe has data.
class PipeObject : public fs::HandleObject, public sync::Waitable {
 public:
  // Non-blocking, close-on-exec pipe; if pipe2 fails both ends become -1, poll ignores a negative
  // descriptor, and the object then never reads as signalled.
  PipeObject() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeObject() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Nothing ever reads the pipe, so after one write the object stays signalled for good, like an
  // ended process.
  void Signal() { [[maybe_unused]] auto n = ::write(fds_[1], "x", 1); }

  // Taking consumes nothing: a signalled pipe stays signalled for every waiter.
  sync::Take TryTake(std::uint32_t thread_id) override {
    return IsSignalled(thread_id) ? sync::Take::kTaken : sync::Take::kNotSignalled;
  }
  bool IsSignalled(std::uint32_t) override {
    // Zero timeout makes this a check that never blocks; poll returns 1 once the read end reports
    // an event.
    pollfd fd{fds_[0], POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
  }
  // Nothing to give back, since TryTake took nothing.
  void Untake(std::uint32_t) override {}
  // Gives the wait the read end to poll along with its other objects; the other fields keep their
  // defaults.
  sync::WakeSource GetWakeSource() override {
    sync::WakeSource source;
    source.fd = fds_[0];
    return source;
  }

 private:
  int fds_[2];
};

// Closes every handle it was given when it goes out of scope, so objects are released even when an
// ASSERT ends a test early.
class Handles {
 public:
  ~Handles() {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }
  HANDLE Add(HANDLE handle) {
    handles_.push_back(handle);
    return handle;
  }
  // Defaults to an auto-reset event that starts unsignalled.
  HANDLE Event(BOOL manual = FALSE, BOOL state = FALSE) {
    return Add(CreateEventW(nullptr, manual, state, nullptr));
  }

 private:
  std::vector<HANDLE> handles_;
};

// Drains the calling thread's queue, so that every test starts with no new input.
void DrainQueue() {
  MSG message;
  // Peeking also gives the thread a message queue, which posts from other threads need.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// ---- Waits on objects -------------------------------------------------------------------------

TEST(SyncWaitTest, BadArgumentsFail) {
  testing::TempMachineRoot root;
  Handles objects;
  HANDLE event = objects.Event();
  // One more than the limit, all the same event, so any count up to the over-limit case can use
  // it.
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& handle : many) handle = event;
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL wait_all;
    DWORD error;
  };
  const HANDLE twice[] = {event, event};
  // Zero handles, too many, a null array and a duplicate handle in a wait-for-all each fail with
  // ERROR_INVALID_PARAMETER.
  const Case cases[] = {
      {0, many, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.wait_all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The message-aware wait refuses a full MAXIMUM_WAIT_OBJECTS handles.
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0, QS_ALLINPUT),
            WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A handle the test never obtained fails the whole wait with ERROR_INVALID_HANDLE, even beside a
  // valid one.
  const HANDLE with_bad[] = {event, reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, with_bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The same handle twice is fine when waiting for any.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_TIMEOUT);
}

TEST(SyncWaitTest, AnyReturnsTheLowestSignalledIndexAndTakesOnlyIt) {
  testing::TempMachineRoot root;
  Handles objects;
  const HANDLE events[] = {objects.Event(), objects.Event(), objects.Event()};
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  // Set in reverse order: the lowest index still wins, so the first wait returns 1 and resets only
  // that auto-reset event, and the second returns 2.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST(SyncWaitTest, AllWaitsUntilEveryObjectIsSignalledAndTakesNothingBefore) {
  testing::TempMachineRoot root;
  Handles objects;
  // Count 1 with maximum 1: the semaphore starts full.
  HANDLE semaphore = objects.Add(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  const HANDLE both[] = {objects.Event(), semaphore};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  // The semaphore was not taken by the wait that failed.
  LONG previous = -1;
  // Releasing fails with ERROR_TOO_MANY_POSTS only while the count is still at its maximum of 1.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  SetEvent(both[0]);
  // Wait-for-all returns WAIT_OBJECT_0 and takes both: the auto-reset event is reset and the
  // semaphore count drops from 1 to 0, so both single waits below time out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(both[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(SyncWaitTest, AllReportsAnAbandonedMutexAmongThem) {
  testing::TempMachineRoot root;
  Handles objects;
  HANDLE mutex = objects.Add(CreateMutexW(nullptr, FALSE, u"all-abandoned"));
  // This thread takes the unowned mutex and ends without releasing it, leaving it abandoned.
  std::thread owner([mutex] { WaitForSingleObject(mutex, 0); });
  owner.join();
  const HANDLE both[] = {objects.Event(TRUE, TRUE), mutex};
  // The abandoned mutex at index 1 gives WAIT_ABANDONED_0 + 1, and the waiter now owns it, so the
  // release succeeds.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 120000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(SyncWaitTest, AllWithAMutexOwnedElsewhereTimesOutAndLeavesTheEvent) {
  testing::TempMachineRoot root;
  Handles objects;
  // Created owned by the main thread, so the other thread can never acquire it.
  HANDLE mutex = objects.Add(CreateMutexW(nullptr, TRUE, nullptr));
  HANDLE event = objects.Event(FALSE, TRUE);
  DWORD result = 0;
  std::thread other([&] {
    const HANDLE both[] = {event, mutex};
    result = WaitForMultipleObjects(2, both, TRUE, 30);
  });
  other.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  // The auto-reset event is still set, so the timed-out wait-for-all did not take it; this wait
  // does.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(SyncWaitTest, WaiterWakesWhenAnotherThreadSignals) {
  testing::TempMachineRoot root;
  Handles objects;
  // Manual-reset, so the setter sees it however late it starts waiting.
  HANDLE ready = objects.Event(TRUE);
  HANDLE go = objects.Event();
  std::thread setter([&] {
    WaitForSingleObject(ready, 10000);
    SetEvent(go);
  });
  SetEvent(ready);
  // The long timeout only bounds a hang.
  EXPECT_EQ(WaitForSingleObject(go, 120000), WAIT_OBJECT_0);
  setter.join();
}

TEST(SyncWaitTest, AutoResetEventReleasesOneWaiterPerSet) {
  testing::TempMachineRoot root;
  Handles objects;
  HANDLE event = objects.Event();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) woken.fetch_add(1);
    });
  }
  // Each set should release one waiter: poll for up to 10000 tries of 1 ms until the woken count
  // reaches the set number.
  for (int set = 1; set <= 3; ++set) {
    SetEvent(event);
    for (int tries = 0; woken.load() < set && tries < 10000; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(woken.load(), set);
    // The waiter that went reset the event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  }
  for (std::thread& waiter : waiters) waiter.join();
}

TEST(SyncWaitTest, DescriptorObjectsAndFutexObjectsWaitTogether) {
  testing::TempMachineRoot root;
  Handles objects;
  // Shared because AddHandle takes shared ownership and the signalling thread keeps its own copy.
  auto pipe = std::make_shared<PipeObject>();
  HANDLE pipe_handle = objects.Add(fs::AddHandle(pipe));
  HANDLE event = objects.Event();
  const HANDLE both[] = {pipe_handle, event};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
  std::thread setter([event] { SetEvent(event); });
  // Only the event is set, so the result is its index, 1; the auto-reset event is consumed here.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 120000), WAIT_OBJECT_0 + 1);
  setter.join();
  std::thread signaller([pipe] { pipe->Signal(); });
  // The pipe, written from another thread while the wait is blocked, now gives index 0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 120000), WAIT_OBJECT_0);
  signaller.join();
}

// ---- Waits that watch the message queue --------------------------------------------------------

TEST(SyncMsgWaitTest, MessagePostedFromAnotherThreadWakesTheWait) {
  testing::TempMachineRoot root;
  // Drained so that messages left by earlier tests don't count as new input.
  DrainQueue();
  Handles objects;
  // Never set, so only input can end the wait.
  HANDLE never = objects.Event();
  const DWORD self = GetCurrentThreadId();
  std::thread poster([self] { PostThreadMessageW(self, WM_USER + 1, 42, 0); });
  // Input is reported as WAIT_OBJECT_0 plus the handle count, here 0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  MSG message;
  // The wait does not remove the message it reported.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 1);
  EXPECT_EQ(message.wParam, 42u);
}

TEST(SyncMsgWaitTest, PostWakesAWaitThatPollsDescriptors) {
  testing::TempMachineRoot root;
  DrainQueue();
  Handles objects;
  auto pipe = std::make_shared<PipeObject>();
  HANDLE pipe_handle = objects.Add(fs::AddHandle(pipe));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &pipe_handle, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
  const DWORD self = GetCurrentThreadId();
  // The post must wake a wait that is blocked polling the pipe's descriptor.
  std::thread poster([self] { PostThreadMessageW(self, WM_USER, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &pipe_handle, FALSE, 10000, QS_ALLINPUT),
            WAIT_OBJECT_0 + 1);
  poster.join();
  DrainQueue();
  // Input already waiting when the poll starts is seen at once.
  PostMessageW(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &pipe_handle, FALSE, 10000, QS_ALLINPUT),
            WAIT_OBJECT_0 + 1);
  DrainQueue();
}

TEST(SyncMsgWaitTest, InputCountsOnlyUntilTheThreadLooksAtItsQueue) {
  testing::TempMachineRoot root;
  DrainQueue();
  // A zero count with a null array is accepted here; with no handles, input is reported as
  // WAIT_OBJECT_0 + 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 0, 0));
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  // A mask without posted messages does not see it.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_KEY | QS_MOUSEBUTTON), WAIT_TIMEOUT);
  MSG message;
  // PM_NOREMOVE leaves the message queued yet marks it as looked at.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
  // Seen: the message is still queued but no longer new.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  DrainQueue();
}

TEST(SyncMsgWaitTest, SignalledObjectComesBeforeInput) {
  testing::TempMachineRoot root;
  DrainQueue();
  Handles objects;
  HANDLE event = objects.Event(TRUE, TRUE);
  PostMessageW(nullptr, WM_APP, 0, 0);
  // Both the object and the input are ready; the object's index 0 is reported first.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  DrainQueue();
}

TEST(SyncMsgWaitTest, WaitForAllNeedsTheObjectsAndInput) {
  testing::TempMachineRoot root;
  DrainQueue();
  Handles objects;
  HANDLE event = objects.Event(TRUE, TRUE);
  // With wait-for-all, input is also required: the signalled event alone times out, and after the
  // post the call returns WAIT_OBJECT_0.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  PostMessageW(nullptr, WM_APP, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  DrainQueue();
}

TEST(SyncMsgWaitTest, MutexOfAnotherProcessWithMessagesPumped) {
  testing::TempMachineRoot root;
  DrainQueue();
  // The child owns the named mutex, sends 'r', waits up to 20000 ms for 'g', then releases; each
  // failing step returns a different code.
  Child child([](const Channel& parent) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\pumped");
    if (mutex == nullptr) return 1;
    parent.Send('r');
    if (!parent.Expect('g', 20000)) return 2;
    return ReleaseMutex(mutex) ? 0 : 3;
  });
  ASSERT_TRUE(child.channel().Expect('r'));
  // The name already exists, so this opens the child's mutex with ERROR_ALREADY_EXISTS and
  // ownership comes only from the wait below.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\pumped");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  const DWORD self = GetCurrentThreadId();
  std::thread poster([self] { PostThreadMessageW(self, WM_USER, 7, 0); });
  // The pattern of a lock that keeps its thread's messages moving while it waits.
  int pumped = 0;
  DWORD result;
  bool asked = false;
  // Keeps going on input or timeout; the mutex, an abandonment or a failure ends the loop and is
  // checked below.
  while ((result = MsgWaitForMultipleObjects(1, &mutex, FALSE, 100, QS_ALLINPUT)) ==
             WAIT_OBJECT_0 + 1 ||
         result == WAIT_TIMEOUT) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      ++pumped;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // 'g' is sent once, only after a message has been pumped, so the child releases only after the
    // wait has handled input.
    if (pumped > 0 && !asked) asked = child.channel().Send('g');
  }
  poster.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // Exactly one message, the poster's, was pumped before the mutex came.
  EXPECT_EQ(pumped, 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(child.Wait(), 0);
  CloseHandle(mutex);
}

// ---- The message queue ------------------------------------------------------------------------

TEST(SyncQueueTest, MessagesComeInOrderAndQuitComesLast) {
  DrainQueue();
  // Posted through three different calls; the quit request posted in the middle is still delivered
  // after the third message.
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 1, 10));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 2, 20));
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 3, 3, 30));
  MSG message;
  // wParam is the offset from WM_USER and lParam ten times it: WM_USER + 3 carries 3 and 30.
  for (UINT expected : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) {
    ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.message, expected);
    EXPECT_EQ(message.wParam, expected - WM_USER);
    EXPECT_EQ(message.lParam, static_cast<LPARAM>(10 * (expected - WM_USER)));
    EXPECT_EQ(message.hwnd, nullptr);
  }
  // GetMessage returns 0 for WM_QUIT, with the exit code in wParam.
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
  // The quit request is delivered once.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(SyncQueueTest, PeekFiltersAndKeepsWithoutRemove) {
  DrainQueue();
  // A window filter of -1 selects only messages posted to the thread, with no window.
  HWND thread_only = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
  PostMessageW(nullptr, WM_TIMER, 0, 0);
  PostMessageW(nullptr, WM_USER + 5, 0, 0);
  PostMessageW(nullptr, WM_APP + 1, 0, 0);
  MSG message;
  struct Case {
    UINT min, max;
    bool found;
    UINT message;
  };
  // {0, 0} means no filter, so the oldest, WM_TIMER, is found; WM_USER + 6..WM_APP lies between
  // WM_USER + 5 and WM_APP + 1 and finds nothing.
  const Case cases[] = {
      {WM_USER, WM_USER + 10, true, WM_USER + 5},
      {WM_APP, WM_APP + 5, true, WM_APP + 1},
      {WM_USER + 6, WM_APP, false, 0},
      {0, 0, true, WM_TIMER},
      {WM_APP, WM_TIMER, true, WM_TIMER},  // a range that wraps takes both ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max);
    // PM_NOREMOVE keeps all three messages for each case.
    EXPECT_EQ(PeekMessageW(&message, thread_only, c.min, c.max, PM_NOREMOVE) != 0, c.found);
    if (c.found) {
      EXPECT_EQ(message.message, c.message);
    }
  }
  // A filtered removal takes only WM_USER + 5; the unfiltered one then takes the oldest, WM_TIMER.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 5u);
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_TIMER);
  DrainQueue();
}

TEST(SyncQueueTest, QuitPassesAnyRangeAndStaysWithoutRemove) {
  DrainQueue();
  PostQuitMessage(9);
  // A quit request is input for a wait that pumps messages.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  MSG message;
  // Even a range that excludes it yields WM_QUIT, and PM_NOREMOVE leaves it queued.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 9u);
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(SyncQueueTest, GetMessageWaitsForAnotherThreadsPost) {
  DrainQueue();
  const DWORD self = GetCurrentThreadId();
  std::thread poster([self] {
    // Posts once the main thread's queue exists (it does: DrainQueue made it).
    PostThreadMessageW(self, WM_USER + 9, 0, 0);
  });
  MSG message;
  // Blocks until the other thread posts; 1 means an ordinary message.
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.message, WM_USER + 9u);
  poster.join();
}

TEST(SyncQueueTest, BadWindowsAndThreadsAreRefused) {
  DrainQueue();
  // No window was ever created with this handle.
  HWND window = reinterpret_cast<HWND>(0x1234);
  MSG message;
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // -1 reports failure for a bad window, and below for a null MSG.
  EXPECT_EQ(GetMessageW(&message, window, 0, 0), -1);
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A thread without a queue, and one that has ended.
  DWORD queueless = 0, ended = 0;
  // The first thread never touches a queue; the second gets one through DrainQueue and then ends.
  std::thread([&] { queueless = GetCurrentThreadId(); }).join();
  std::thread([&] {
    ended = GetCurrentThreadId();
    DrainQueue();
  }).join();
  for (DWORD thread_id : {queueless, ended, DWORD{0}}) {
    EXPECT_FALSE(PostThreadMessageW(thread_id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  }
}

TEST(SyncQueueTest, FullQueueRefusesMorePosts) {
  DrainQueue();
  // Exactly kMessageQueueLimit posts fit; wParam records each one's position.
  for (DWORD i = 0; i < kMessageQueueLimit; ++i) {
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER, i, 0)) << i;
  }
  EXPECT_FALSE(PostMessageW(nullptr, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  MSG message;
  // The oldest, with wParam 0, comes out first, and freeing one place lets the next post in.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
  DrainQueue();
}

TEST(SyncQueueTest, DispatchOfThreadMessagesDoesNothing) {
  // A message with no window: TranslateMessage returns FALSE and DispatchMessageW returns 0.
  MSG message{};
  message.message = WM_USER;
  EXPECT_FALSE(TranslateMessage(&message));
  EXPECT_EQ(DispatchMessageW(&message), 0);
}

}  // namespace
}  // namespace plat
