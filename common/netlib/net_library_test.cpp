#include "common/netlib/net_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/netlib/event_stream.h"
#include "common/netlib/testing/clock.h"
#include "common/netlib/testing/host.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace {

using netlib_testing::RecordingHostC;

class NetLibraryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(0, GetNetStartCount());
    SetEventLoopDone(false);
  }
  // No start waits for the second that follows a stop: the library reads its clock afresh.
  netlib_testing::ShiftedNetClockC clock_;
};

// A stream whose own watcher is the test: it records the events and can dispose of the stream
// from inside a callback.
class TestStreamC : public EventStreamC {
 public:
  TestStreamC(StreamWatcherC* watcher, bool* deleted, bool in_loop)
      : EventStreamC(watcher), deleted_(deleted), in_loop_(in_loop) {
    if (in_loop_) AddToEventLoop(this);
  }
  ~TestStreamC() override {
    if (in_loop_) RemoveFromEventLoop(this);
    *deleted_ = true;
  }
  std::intptr_t GetSocket(std::uint32_t) override { return answer_; }
  std::intptr_t answer_ = kNetNoSocket;

 private:
  bool* deleted_;
  bool in_loop_;
};

// A library clock that moves only when the test moves it.
struct FixedClockC : NetClockI {
  std::uint32_t Seconds() override { return now; }
  std::uint32_t now = 1000000;
};

class DisposingWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t) override {
    events.push_back(event);
    if (dispose) StreamC::Dispose(stream);
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override { return wanted; }
  std::vector<std::uint32_t> events;
  bool dispose = false;
  std::uint32_t wanted = kNetEventError | kNetEventClosing;
};

TEST_F(NetLibraryTest, StartIsCountedAndOnlyTheLastStopShutsDown) {
  bool deleted = false;
  RecordingHostC first(nullptr, &deleted);
  RecordingHostC second;
  ASSERT_TRUE(NetLibraryStartup(0, &first));
  EXPECT_TRUE(NetLibraryStartup(50, &second));
  EXPECT_EQ(&first, GetNetHost());
  EXPECT_EQ(2, GetNetStartCount());
  NetLibraryShutdown();
  EXPECT_EQ(&first, GetNetHost());
  NetLibraryShutdown();
  EXPECT_EQ(nullptr, GetNetHost());
  EXPECT_FALSE(deleted);  // the caller's host is the caller's
}

TEST_F(NetLibraryTest, DefaultHostIsOwnedAndHasTheDefaults) {
  ASSERT_TRUE(NetLibraryStartup(0, nullptr));
  ASSERT_NE(nullptr, GetNetHost());
  EXPECT_EQ(30, GetInactivityTimeout());
  EXPECT_EQ(-1, GetNetHost()->GetMaxTransferRate());
  NetLibraryShutdown();
  EXPECT_EQ(0, GetInactivityTimeout());
  EXPECT_EQ(nullptr, GetNetSetting("NetTrace"));
}

TEST_F(NetLibraryTest, UnreadableNetTraceIsReportedAtStart) {
  RecordingHostC host;
  host.SetSetting("NetTrace", "N-5");
  ASSERT_TRUE(NetLibraryStartup(0, &host));
  NetLibraryShutdown();
  ASSERT_EQ(1u, host.Lines().size());
  EXPECT_EQ("Error initializing trace flags \"N-5\"\n", host.Lines()[0]);
}

TEST_F(NetLibraryTest, StartWithinASecondOfTheLastStopWaits) {
  RecordingHostC host;
  ASSERT_TRUE(NetLibraryStartup(0, &host));
  NetLibraryShutdown();
  EXPECT_TRUE(NetLibraryStartWaits());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(NetLibraryStartup(0, nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  NetLibraryShutdown();
}

TEST_F(NetLibraryTest, OnlyAQuickRestartAfterAHostedLibraryWaits) {
  RecordingHostC host;
  // A run's look-up of its machine's address starts a library of its own without a host; the
  // run's library started right after it does not wait.
  ASSERT_TRUE(NetLibraryStartup(0, nullptr));
  EXPECT_FALSE(NetLibraryStartWaits());  // started: a nested start never waits
  NetLibraryShutdown();
  EXPECT_FALSE(NetLibraryStartWaits());
  ASSERT_TRUE(NetLibraryStartup(50, &host));
  NetLibraryShutdown();
  EXPECT_TRUE(NetLibraryStartWaits());
}

TEST_F(NetLibraryTest, StepWithEmptyListReturnsAtOnce) {
  ASSERT_TRUE(NetLibraryStartup(0, nullptr));  // no select time-out: a wait would not end
  EXPECT_FALSE(RunEventLoopStep());
  EXPECT_FALSE(RunEventLoopUntilDone());
  NetLibraryShutdown();
}

TEST_F(NetLibraryTest, ShutdownEmptiesTheListWithoutDeleting) {
  ASSERT_TRUE(NetLibraryStartup(0, nullptr));
  bool deleted = false;
  DisposingWatcherC watcher;
  auto* stream = new TestStreamC(&watcher, &deleted, true);
  EXPECT_EQ(1, GetEventLoopStreamCount());
  EXPECT_EQ(1, GetActiveStreamCount());
  NetLibraryShutdown();
  EXPECT_EQ(0, GetEventLoopStreamCount());
  EXPECT_EQ(0, GetActiveStreamCount());
  EXPECT_FALSE(deleted);
  StreamC::Dispose(stream);
  EXPECT_TRUE(deleted);
}

TEST_F(NetLibraryTest, DisposedInsideItsOwnCallbackIsDeletedAfterIt) {
  bool deleted = false;
  DisposingWatcherC watcher;
  watcher.dispose = true;
  auto* stream = new TestStreamC(&watcher, &deleted, false);
  stream->SetError(0x80070005);
  EXPECT_TRUE(deleted);
  // Disposed: the watcher was detached first, so no closing notification reached it.
  EXPECT_EQ(std::vector<std::uint32_t>{kNetEventError}, watcher.events);
}

TEST_F(NetLibraryTest, DisposedDuringAStepIsDeletedWhenTheStepEnds) {
  ASSERT_TRUE(NetLibraryStartup(50, nullptr));
  bool deleted = false;
  bool other_deleted = false;
  DisposingWatcherC watcher;
  watcher.wanted = kNetEventReadable;
  // The second stream disposes of the first while the step asks it for its socket.
  auto* first = new TestStreamC(&watcher, &deleted, true);
  struct DisposerC : TestStreamC {
    using TestStreamC::TestStreamC;
    EventStreamC* victim = nullptr;
    bool* victim_deleted = nullptr;
    bool deleted_during_step = true;
    std::intptr_t GetSocket(std::uint32_t) override {
      if (victim != nullptr) {
        StreamC::Dispose(victim);
        deleted_during_step = *victim_deleted;
        victim = nullptr;
      }
      return kNetReadyNow;
    }
  };
  auto* disposer = new DisposerC(&watcher, &other_deleted, true);
  disposer->victim = first;
  disposer->victim_deleted = &deleted;
  EXPECT_FALSE(RunEventLoopStep());  // ready now is no socket ready: nothing was dispatched
  EXPECT_FALSE(disposer->deleted_during_step);
  EXPECT_TRUE(deleted);
  StreamC::Dispose(disposer);
  EXPECT_TRUE(other_deleted);
  NetLibraryShutdown();
}

TEST_F(NetLibraryTest, ClosingNotificationComesOnceToAWatcherThatWantsIt) {
  bool deleted = false;
  DisposingWatcherC watcher;
  {
    auto* stream = new TestStreamC(&watcher, &deleted, false);
    stream->NotifyClosed();
    delete stream;
  }
  EXPECT_EQ(std::vector<std::uint32_t>{kNetEventClosing}, watcher.events);
}

TEST_F(NetLibraryTest, InactivityTimeOutCountsWholeSecondsOfTheLibraryClock) {
  RecordingHostC host;
  ASSERT_TRUE(NetLibraryStartup(0, &host));
  bool deleted = false;
  DisposingWatcherC watcher;
  TestStreamC stream(&watcher, &deleted, false);
  EXPECT_FALSE(stream.IsTimedOut());  // no watch yet
  FixedClockC fixed;
  NetLibraryC::Current().SetClock(&fixed);
  ASSERT_TRUE(stream.SetParameter(kNetParamInactivityWatch, "tRUE"));
  EXPECT_FALSE(stream.SetParameter(13, "True"));
  // Seconds after the stamp, each from the last.
  const std::uint32_t steps[] = {0, 30, 1};
  const bool expected[] = {false, false, true};
  for (int i = 0; i < 3; ++i) {
    fixed.now += steps[i];
    NetLibraryC::Current().SetClock(&fixed);  // the library clock is read afresh
    EXPECT_EQ(expected[i], stream.IsTimedOut()) << i;
  }
  host.SetTimeout(0);
  EXPECT_FALSE(stream.IsTimedOut());
  ASSERT_TRUE(stream.SetParameter(kNetParamInactivityWatch, nullptr));
  host.SetTimeout(30);
  EXPECT_FALSE(stream.IsTimedOut());
  NetLibraryShutdown();
  NetLibraryC::Current().SetClock(&clock_);
}

// Bytes keep a watched stream alive only when they reach the stall floor within the time-out: a
// peer that trickles a few bytes at a time times out as a silent one does, while a transfer that
// the host's own rate limit holds below the floor does not, and without a time-out nothing does.
TEST_F(NetLibraryTest, OnlyTheStallFloorOfBytesKeepsAWatchedStreamAlive) {
  struct {
    const char* what;
    std::int32_t timeout;
    std::int32_t rate;
    std::int32_t bytes_per_second;
    bool times_out;
  } const cases[] = {
      {"a byte a second", 30, -1, 1, true},
      {"below the floor in the time-out", 30, -1, 30, true},
      {"the floor within the time-out", 30, -1, 40, false},
      {"throttled to ten bytes a second", 30, 10, 10, false},
      {"slower than the throttle", 30, 10, 2, true},
      {"no time-out", 0, -1, 1, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    RecordingHostC host;
    host.SetTimeout(each.timeout);
    host.SetRate(each.rate);
    ASSERT_TRUE(NetLibraryStartup(0, &host));
    FixedClockC fixed;
    NetLibraryC::Current().SetClock(&fixed);
    bool deleted = false;
    DisposingWatcherC watcher;
    {
      TestStreamC stream(&watcher, &deleted, false);
      ASSERT_TRUE(stream.SetParameter(kNetParamInactivityWatch, "True"));
      bool timed_out = false;
      for (int second = 0; second < 100 && !timed_out; ++second) {
        fixed.now += 1;
        NetLibraryC::Current().SetClock(&fixed);
        timed_out = stream.IsTimedOut();
        stream.NoteReceived(each.bytes_per_second);
      }
      EXPECT_EQ(each.times_out, timed_out);
    }
    NetLibraryShutdown();
    NetLibraryC::Current().SetClock(&clock_);
  }
}

TEST_F(NetLibraryTest, StepWaitsForTheSelectTimeOutOrAMessage) {
  ASSERT_TRUE(NetLibraryStartup(100, nullptr));
  bool deleted = false;
  DisposingWatcherC watcher;
  watcher.wanted = kNetEventReadable;
  auto* stream = new TestStreamC(&watcher, &deleted, true);
  // A message taken with a filter, as the lookups take their answers.
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 7, 0, 0));
  plat::MSG message;
  ASSERT_TRUE(plat::PeekMessageA(&message, reinterpret_cast<plat::HWND>(-1), plat::WM_USER + 7,
                                 plat::WM_USER + 7, plat::PM_REMOVE));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunEventLoopStep());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  StreamC::Dispose(stream);
  NetLibraryShutdown();
  // A message posted during the wait ends it: with a select time-out beyond the test's own,
  // nothing else can.
  ASSERT_TRUE(NetLibraryStartup(3600 * 1000, nullptr));
  bool also_deleted = false;
  stream = new TestStreamC(&watcher, &also_deleted, true);
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 7, 0, 0));
  RunEventLoopStep();
  StreamC::Dispose(stream);
  NetLibraryShutdown();
}

// A stream that keeps what is written to it, taking at most `room` bytes.
class WrittenStreamC : public StreamC {
 public:
  WrittenStreamC() : StreamC(nullptr) {}
  std::int32_t Read(void*, std::int32_t) override { return -1; }
  std::int32_t Write(const void* data, std::int32_t length) override {
    const std::int32_t taken = std::min(length, room);
    written.append(static_cast<const char*>(data), static_cast<std::size_t>(taken));
    return taken;
  }
  bool IsReadable() override { return false; }
  bool IsWritable() override { return true; }
  std::string written;
  std::int32_t room = 1000;
};

TEST_F(NetLibraryTest, PrintfWritesTheFormattedTextWhole) {
  WrittenStreamC stream;
  EXPECT_TRUE(stream.Printf("GET %s HTTP/1.%d\r\n", "/a", 0));
  EXPECT_EQ("GET /a HTTP/1.0\r\n", stream.written);
  stream.room = 3;
  EXPECT_FALSE(stream.Printf("%d", 12345));
}

// The thread's last network error is the reported one when none is given; the trace line is
// given with the low 16 bits.
TEST_F(NetLibraryTest, ReportNetworkErrorTakesTheThreadsLastError) {
  RecordingHostC host("N8");
  ASSERT_TRUE(NetLibraryStartup(0, &host));
  bool deleted = false;
  DisposingWatcherC watcher;
  TestStreamC stream(&watcher, &deleted, false);
  plat::WSASetLastError(plat::WSAECONNRESET);
  stream.ReportNetworkError(0);
  EXPECT_EQ(0x80072746u, stream.GetError());
  EXPECT_EQ(std::vector<std::uint32_t>{kNetEventError}, watcher.events);
  stream.ReportNetworkError(0x8007274Du);
  EXPECT_EQ(0x8007274Du, stream.GetError());
  EXPECT_EQ((std::vector<std::string>{"T: network error 10054 occurred\n",
                                      "T: network error 10061 occurred\n"}),
            host.Lines());
  NetLibraryShutdown();
}

TEST_F(NetLibraryTest, NetworkErrorsBecomeStatuses) {
  EXPECT_EQ(0x80072AF9u, NetErrorStatus(11001));
  EXPECT_EQ(0u, NetErrorStatus(0));
  EXPECT_EQ(0xFFFFFFFFu, NetErrorStatus(-1));
}

}  // namespace
