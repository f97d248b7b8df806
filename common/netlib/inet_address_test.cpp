/*
 * Checks how InetAddressC runs name lookups and reverse lookups on the net library's event loop,
 * including its name cache and its failures, and then checks the WinAsyncGetHostC request and its
 * hidden window. The fixture writes a hosts file into a temporary machine root and names it in the
 * machine configuration. It empties the name cache and starts the library with a RecordingHostC,
 * whose trace lines the tests search; TearDown stops the library and empties the cache again.
 * ShiftedNetClockC moves the library's clock forward, so a test can age a cache entry or reach the
 * lookup time-out without waiting. The tests read lookup state 0 as pending, 1 as answered and 2
 * as failed.
 */
#include "common/netlib/inet_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/netlib/net_library.h"
#include "common/netlib/testing/clock.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace {

using netlib_testing::RecordingHostC;

// The machine's hosts file: a name with more addresses than a 1024-byte answer holds, a name for
// 127.0.0.1 (localhost is left to the system's resolver), and answers held back far longer than
// any test runs.
std::string HostsFileText() {
  std::string text = "127.0.0.1 loopback.test lb\n";
  for (int i = 1; i <= 100; ++i) text += "10.0.0." + std::to_string(i) + " many.test\n";
  // The hold line keeps both names pending. The time-out, cancel and window tests use slow.test,
  // and the done-flag test uses other-slow.test.
  text += "10.5.5.5 slow.test other-slow.test\nhold 600000 slow.test other-slow.test\n";
  return text;
}

class InetAddressTest : public ::testing::Test {
 protected:
  // The hosts file exists before the configuration names it, and the cache is emptied before the
  // library starts, so an answer cached by an earlier test in the process cannot turn a first
  // lookup into a cache hit.
  void SetUp() override {
    const std::string hosts = root_.path() + "/hosts";
    std::ofstream(hosts) << HostsFileText();
    root_.WriteMachineConf("hosts_file = " + hosts + "\n");
    ClearNameCache();
    // host_ receives the library's trace lines, which HasLine and CountLines search.
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
  }
  void TearDown() override {
    NetLibraryShutdown();
    // This clears the done flag that a test such as DoneFlagEndsTheWaitWithTheUnknownAddress
    // leaves set, so that the next test's loop steps and waits are not cut short.
    SetEventLoopDone(false);
    ClearNameCache();
  }

  // Runs loop steps until the address's lookup ends, for at most ten seconds.
  static void Settle(InetAddressC* address) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Settle returns as soon as the state leaves 0 or the deadline passes; the caller's own
    // assertion then reports a lookup that never ended, instead of the test hanging.
    while (address->GetLookupState() == 0 && std::chrono::steady_clock::now() < end) {
      RunEventLoopStep();
    }
  }

  // Counts whole-line matches, trailing newline included, so "T: DNS lookup \"localhost\"\n" does
  // not also count the "returns" line.
  int CountLines(const std::string& line) const {
    int count = 0;
    for (const std::string& each : host_.Lines()) count += each == line ? 1 : 0;
    return count;
  }
  bool HasLine(const std::string& line) const { return CountLines(line) > 0; }

  plat::testing::TempMachineRoot root_;
  // Advance takes seconds: kNameCacheSeconds - 60 followed by 60 crosses the cache's age limit.
  netlib_testing::ShiftedNetClockC clock_;
  RecordingHostC host_{"N9"};
};

TEST_F(InetAddressTest, NameIsLookedUpWhileTheLoopRuns) {
  auto* address = new InetAddressC("localhost");
  // Right after construction the lookup is pending as one active stream. GetAddress then runs the
  // loop until the answer arrives, and afterwards no stream remains active or on the loop.
  EXPECT_EQ(0, address->GetLookupState());
  EXPECT_EQ(1, GetActiveStreamCount());
  EXPECT_EQ(plat::inet_addr("127.0.0.1"), address->GetAddress());
  EXPECT_EQ(1, address->GetLookupState());
  EXPECT_EQ(0, GetActiveStreamCount());
  EXPECT_EQ(0, GetEventLoopStreamCount());
  EXPECT_EQ("127.0.0.1", address->GetDottedText());
  EXPECT_STREQ("localhost", address->GetHostName());
  EXPECT_EQ(plat::kAfInet, address->GetFamily());
  EXPECT_TRUE(HasLine("T: DNS lookup \"localhost\"\n"));
  EXPECT_TRUE(HasLine("T: DNS lookup returns 127.0.0.1\n"));
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, DottedTextHasItsAddressAtOnceAndAsksForItsName) {
  auto* address = new InetAddressC("127.0.0.1");
  EXPECT_TRUE(address->IsDotted());
  EXPECT_EQ(0, address->GetLookupState());
  // A dotted address is known without any lookup, so GetAddress returns before the state changes;
  // only GetHostName waits, for the reverse lookup.
  EXPECT_EQ(plat::inet_addr("127.0.0.1"), address->GetAddress());
  EXPECT_EQ(0, address->GetLookupState());  // GetAddress did not wait
  EXPECT_STREQ("loopback.test", address->GetHostName());
  EXPECT_EQ(1, address->GetLookupState());
  EXPECT_TRUE(HasLine("T: DNS reverse lookup \"127.0.0.1\"\n"));
  EXPECT_TRUE(HasLine("T: DNS reverse lookup returns 127.0.0.1\n"));
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, SecondLookupWithinAnHourComesFromTheCache) {
  // The first lookup is traced as "LocalHost", yet the later cache hits are traced under
  // "localhost", so the cache matches names regardless of case.
  auto* first = new InetAddressC("LocalHost");
  Settle(first);
  ASSERT_EQ(1, first->GetLookupState());
  StreamC::Dispose(first);

  auto* second = new InetAddressC("localhost");
  // The answer comes from the cache: the state is 1 at once, and no stream was put on the loop.
  EXPECT_EQ(1, second->GetLookupState());
  EXPECT_EQ(0, GetEventLoopStreamCount());
  EXPECT_EQ(plat::inet_addr("127.0.0.1"), second->GetAddress());
  EXPECT_TRUE(HasLine("T: DNS cache lookup of \"localhost\" is \"127.0.0.1\"\n"));
  StreamC::Dispose(second);

  // The library's clock runs on with the system's, so "not yet an hour" keeps a margin.
  clock_.Advance(kNameCacheSeconds - 60);
  auto* still = new InetAddressC("localhost");
  EXPECT_EQ(1, still->GetLookupState());
  StreamC::Dispose(still);
  // Two cache hits so far: second, and still at kNameCacheSeconds - 60 seconds of shifted age.
  EXPECT_EQ(2, CountLines("T: DNS cache lookup of \"localhost\" is \"127.0.0.1\"\n"));

  // An hour on, by the library's clock, the entry is too old: asked again.
  clock_.Advance(60);
  auto* third = new InetAddressC("localhost");
  // At kNameCacheSeconds of shifted age plus real elapsed time, the entry has expired, so a real
  // lookup starts and the state is 0 again.
  EXPECT_EQ(0, third->GetLookupState());
  Settle(third);
  EXPECT_EQ(1, third->GetLookupState());
  EXPECT_EQ(plat::inet_addr("127.0.0.1"), third->GetAddress());
  StreamC::Dispose(third);
  // The expired lookup adds no cache line. Plain lookups are one for "LocalHost" and one for
  // "localhost" from third.
  EXPECT_EQ(2, CountLines("T: DNS cache lookup of \"localhost\" is \"127.0.0.1\"\n"));
  EXPECT_EQ(1, CountLines("T: DNS lookup \"LocalHost\"\n"));
  EXPECT_EQ(1, CountLines("T: DNS lookup \"localhost\"\n"));
}

TEST_F(InetAddressTest, DottedTextFromTheCacheKeepsItsName) {
  auto* first = new InetAddressC("127.0.0.1");
  EXPECT_STREQ("loopback.test", first->GetHostName());
  StreamC::Dispose(first);
  auto* second = new InetAddressC("127.0.0.1");
  // The reverse answer was cached with its name, so the second object is answered at once and its
  // name comes from the cache.
  EXPECT_EQ(1, second->GetLookupState());
  EXPECT_STREQ("loopback.test", second->GetHostName());
  EXPECT_TRUE(HasLine("T: DNS cache reverse lookup of \"127.0.0.1\" is \"loopback.test\"\n"));
  StreamC::Dispose(second);
}

TEST_F(InetAddressTest, HostsFileNameWithManyAddressesIsAnswered) {
  auto* address = new InetAddressC("many.test");
  // GetAddress gives the first of the 100 hosts-file addresses even though the answer needed a
  // larger buffer.
  EXPECT_EQ(plat::inet_addr("10.0.0.1"), address->GetAddress());
  EXPECT_EQ(1, address->GetLookupState());
  EXPECT_STREQ("many.test", address->GetHostName());
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, EmptyTextHasNothingToLookUp) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    InetAddressC address(text);
    // Null text and empty text both end as failed at once, with no lookup, family 0, the "unknown"
    // dotted text and no host name.
    EXPECT_EQ(2, address.GetLookupState());
    EXPECT_EQ(0, address.GetFamily());
    EXPECT_EQ("unknown", address.GetDottedText());
    EXPECT_EQ(nullptr, address.GetHostName());
  }
}

TEST_F(InetAddressTest, AnswerHeldBackPastTheInactivityTimeOutFails) {
  auto* address = new InetAddressC("slow.test");
  ASSERT_EQ(0, address->GetLookupState());
  // One step runs at the unshifted time, so the lookup has had a turn of the loop before the clock
  // moves.
  RunEventLoopStep();
  // Short of the time-out (with a margin: the library's clock runs on with the system's).
  clock_.Advance(20);
  RunEventLoopStep();
  EXPECT_EQ(0, address->GetLookupState());
  // Shifted by 20 seconds, the lookup is still pending; shifted by 31 seconds in total, it has
  // failed, so the inactivity time-out lies between those two, plus the real time the test took.
  clock_.Advance(11);
  RunEventLoopStep();
  EXPECT_EQ(2, address->GetLookupState());
  EXPECT_EQ(kNetLookupTimeout, address->GetError());
  EXPECT_EQ(0, GetActiveStreamCount());
  // After the time-out, GetAddress returns the none address without waiting, and the lookup no
  // longer counts as an active stream.
  EXPECT_EQ(plat::kInaddrNone, address->GetAddress());
  EXPECT_EQ("unknown", address->GetDottedText());
  StreamC::Dispose(address);
}

// A stream of the loop that sets the done flag when the step asks it.
class DoneSetterC : public EventStreamC {
 public:
  DoneSetterC() : EventStreamC(nullptr) { AddToEventLoop(this); }
  ~DoneSetterC() override { RemoveFromEventLoop(this); }
  std::uint32_t GetWantedEvents() override { return kNetEventReadable; }
  // The loop asks each stream for its socket during a step. Returning kNetNoSocket leaves nothing
  // to wait on, and each call is counted so the test can check that the flag was set exactly once.
  std::intptr_t GetSocket(std::uint32_t) override {
    ++asked;
    SetEventLoopDone(true);
    return kNetNoSocket;
  }
  void Dispatch(std::uint32_t, std::uint32_t) override {}
  int asked = 0;
};

TEST_F(InetAddressTest, DoneFlagEndsTheWaitWithTheUnknownAddress) {
  auto* address = new InetAddressC("other-slow.test");
  ASSERT_EQ(0, address->GetLookupState());
  DoneSetterC setter;
  // GetAddress stops waiting when the done flag appears and returns the none address, while the
  // lookup itself stays pending (state 0) rather than failed.
  EXPECT_EQ(plat::kInaddrNone, address->GetAddress());
  EXPECT_EQ(1, setter.asked);  // the flag came while GetAddress waited
  EXPECT_EQ(0, address->GetLookupState());
  EXPECT_EQ("unknown", address->GetDottedText());
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, NameThatCannotExistFails) {
  auto* address = new InetAddressC("no-such-host.invalid");
  Settle(address);
  EXPECT_EQ(2, address->GetLookupState());
  // The failure keeps the platform's host-not-found code as its error and keeps the name that was
  // asked for.
  EXPECT_EQ(NetErrorStatus(plat::WSAHOST_NOT_FOUND), address->GetError());
  EXPECT_EQ(plat::kInaddrNone, address->GetAddress());
  EXPECT_STREQ("no-such-host.invalid", address->GetHostName());
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, LetGoWhilePendingCancelsTheLookup) {
  // What the agent's set-up does: one address made and let go at once.
  auto* address = new InetAddressC("localhost");
  EXPECT_EQ(1, GetEventLoopStreamCount());
  // Disposing of a pending address removes its lookup from the loop and from the active streams.
  StreamC::Dispose(address);
  EXPECT_EQ(0, GetEventLoopStreamCount());
  EXPECT_EQ(0, GetActiveStreamCount());
}

// The answer that does not fit is asked for again into a buffer of the size Winsock names.
class AnswerWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    // Only error events are counted. The task reports its end this way even on success, where the
    // code is 0, and last_code starts at 1 so that a 0 shows the code was set.
    events += static_cast<int>(event == kNetEventError);
    last_code = code;
    auto* task = dynamic_cast<WinAsyncGetHostC*>(stream);
    // The buffer size and the answer are read during the event, because once the request has ended
    // the task holds no answer.
    buffer_size = task->GetBufferSize();
    if (const plat::HOSTENT* answer = task->GetAnswer()) name = answer->h_name;
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override { return kNetEventError; }
  int events = 0;
  std::uint32_t last_code = 1;
  int buffer_size = 0;
  std::string name;
};

// Pumps the task's window until its watcher heard the end, for at most ten seconds.
void PumpUntilEnded(WinAsyncGetHostC* task, const AnswerWatcherC& watcher) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Pumps only this task's window, sleeping 5 ms between pumps, for at most 10 s (about 2000
  // rounds).
  while (watcher.events == 0 && std::chrono::steady_clock::now() < end) {
    task->PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(InetAddressTest, AnswerLargerThanTheBufferIsAskedForAgain) {
  AnswerWatcherC watcher;
  WinAsyncGetHostC task;
  // The request starts with a buffer of exactly MAXGETHOSTSTRUCT bytes; a larger size seen at the
  // end shows that the answer was asked for again.
  EXPECT_EQ(plat::MAXGETHOSTSTRUCT, task.GetBufferSize());
  task.SetWatcher(&watcher);
  task.StartByName("many.test");
  ASSERT_TRUE(task.IsPending());
  PumpUntilEnded(&task, watcher);
  EXPECT_EQ(1, watcher.events);
  // Code 0 with the error event marks a successful end, and h_name carries the name that was asked
  // for.
  EXPECT_EQ(0u, watcher.last_code);
  EXPECT_GT(watcher.buffer_size, plat::MAXGETHOSTSTRUCT);
  EXPECT_EQ("many.test", watcher.name);
  EXPECT_FALSE(task.IsPending());
  EXPECT_EQ(nullptr, task.GetAnswer());  // the buffer went with the end
}

TEST_F(InetAddressTest, PendingRequestHasAHiddenWindowThatPointsBackToIt) {
  AnswerWatcherC watcher;
  WinAsyncGetHostC task;
  task.SetWatcher(&watcher);
  // No window exists before a request starts, and with no window PumpMessages has nothing to pump
  // and returns false.
  EXPECT_EQ(nullptr, task.GetWindow());
  EXPECT_FALSE(task.PumpMessages());
  task.StartByName("loopback.test");
  const plat::HWND window = task.GetWindow();
  ASSERT_NE(nullptr, window);
  // The window's extra bytes hold the address of the WinAsyncNotifyC base, which can differ from
  // the task's own address, so the comparison casts to that base first.
  EXPECT_EQ(reinterpret_cast<plat::LONG_PTR>(static_cast<WinAsyncNotifyC*>(&task)),
            plat::GetWindowLongPtrA(window, 0));
  // The class is the process's: a second one cannot be registered.
  plat::WNDCLASSA again{};
  again.lpfnWndProc = &plat::DefWindowProcA;
  again.lpszClassName = kNetAsyncWindowClass;
  // Registration fails with 0 because a class of that name is already registered in the process.
  EXPECT_EQ(0, plat::RegisterClassA(&again));
  // Another request's answer is not this one's: each window takes only its own.
  AnswerWatcherC other_watcher;
  WinAsyncGetHostC other;
  other.SetWatcher(&other_watcher);
  other.StartByName("slow.test");
  // Pumping task's window ends only task's request; other's request on slow.test stays pending and
  // its watcher hears nothing.
  PumpUntilEnded(&task, watcher);
  EXPECT_EQ(1, watcher.events);
  EXPECT_EQ("loopback.test", watcher.name);
  // When the request ends, its window is destroyed and the task drops its handle.
  EXPECT_FALSE(plat::IsWindow(window));
  EXPECT_EQ(nullptr, task.GetWindow());
  EXPECT_TRUE(other.IsPending());
  EXPECT_EQ(0, other_watcher.events);
  // An answer that is not the pending request's is not taken.
  EXPECT_EQ(0, other.OnAsyncMessage(reinterpret_cast<plat::HANDLE>(1), 0));
  EXPECT_TRUE(other.IsPending());
}

TEST_F(InetAddressTest, CancelAnswersWhetherSomethingWasPending) {
  WinAsyncGetHostC task;
  // Cancel returns true only while a request is pending, destroys the request's window, and leaves
  // nothing to cancel afterwards.
  EXPECT_FALSE(task.Cancel());
  task.StartByName("slow.test");
  ASSERT_TRUE(task.IsPending());
  const plat::HWND window = task.GetWindow();
  EXPECT_TRUE(task.Cancel());
  EXPECT_FALSE(task.IsPending());
  EXPECT_FALSE(plat::IsWindow(window));
  EXPECT_FALSE(task.Cancel());
}

TEST_F(InetAddressTest, RequestThatCannotStartIsReportedAsItsEnd) {
  NetLibraryShutdown();  // Winsock stopped: the request is refused at once
  AnswerWatcherC watcher;
  WinAsyncGetHostC task;
  task.SetWatcher(&watcher);
  // With Winsock stopped, the start fails before any window is made, and the watcher hears that
  // failure once, as the request's end.
  task.StartByName("loopback.test");
  EXPECT_FALSE(task.IsPending());
  EXPECT_EQ(1, watcher.events);
  EXPECT_EQ(NetErrorStatus(plat::WSANOTINITIALISED), watcher.last_code);
  EXPECT_EQ(nullptr, task.GetWindow());
  // The library is started again before the test ends, to match the shutdown that TearDown
  // performs.
  ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
}

}  // namespace
