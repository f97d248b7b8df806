// The loop step over real TCP connections on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "common/netlib/event_stream.h"
#include "common/netlib/gui_stream.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/clock.h"
#include "common/netlib/testing/host.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace {

using netlib_testing::LoopbackPairsC;

// An hour: a step that waits when it must not never ends within the test's time.
constexpr std::int32_t kHourMs = 3600 * 1000;

// A stream in the loop's list over one socket (or an answer of GetSocket); what its watcher
// wants and does is the test's.
class SocketStreamC : public EventStreamC {
 public:
  SocketStreamC(StreamWatcherC* watcher, std::intptr_t socket, int id, std::vector<int>* deletions)
      : EventStreamC(watcher), socket_(socket), id_(id), deletions_(deletions) {
    AddToEventLoop(this);
  }
  ~SocketStreamC() override {
    RemoveFromEventLoop(this);
    deletions_->push_back(id_);
  }
  std::intptr_t GetSocket(std::uint32_t) override {
    if (asked != nullptr) asked->push_back(id_);
    return socket_;
  }

  std::uint32_t wanted = kNetEventReadable;
  std::function<void(SocketStreamC*)> on_event;
  std::vector<std::uint32_t> events;
  std::vector<int>* asked = nullptr;  // the ids in the order the step asked them

 private:
  std::intptr_t socket_;
  int id_;
  std::vector<int>* deletions_;
};

class ScriptWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t) override {
    auto* socket_stream = static_cast<SocketStreamC*>(stream);
    socket_stream->events.push_back(event);
    if (socket_stream->on_event) socket_stream->on_event(socket_stream);
  }
  std::uint32_t GetWantedEvents(EventStreamC* stream) override {
    return static_cast<SocketStreamC*>(stream)->wanted;
  }
};

class EventLoopTest : public ::testing::Test {
 protected:
  // A message an earlier case left in the thread's queue would end a step's wait at once.
  void SetUp() override {
    plat::MSG message;
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
  }
  void TearDown() override {
    for (SocketStreamC* stream : streams_) StreamC::Dispose(stream);
    SetEventLoopDone(false);
    NetLibraryShutdown();
    EXPECT_EQ(0, GetNetStartCount());
    EXPECT_EQ(0, GetEventLoopStreamCount());
  }

  // Streams over the near ends of the pairs, ids 0 up; the test's to dispose of from here on
  // unless it leaves them in streams_.
  void MakeStreams(const LoopbackPairsC& pairs) {
    for (int i = 0; i < pairs.size(); ++i) {
      streams_.push_back(new SocketStreamC(&watcher_, pairs.Near(i), i, &deletions_));
    }
  }

  netlib_testing::ShiftedNetClockC clock_;
  ScriptWatcherC watcher_;
  std::vector<SocketStreamC*> streams_;
  std::vector<int> deletions_;
};

// A stream disposed inside a callback of the outermost step, of a step nested in a callback, and
// of a step nested two deep: deleted when the outermost step ends, the last disposed first, once.
TEST_F(EventLoopTest, DisposedStreamsGoWhenTheOutermostStepEnds) {
  for (int nesting = 0; nesting <= 2; ++nesting) {
    SCOPED_TRACE(nesting);
    ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
    LoopbackPairsC pairs(4);
    ASSERT_TRUE(pairs.ok());
    deletions_.clear();
    MakeStreams(pairs);
    bool deleted_early = false;
    int callbacks = 0;
    // Stream k, ready in the step at depth k, gives stream k + 1 a byte and runs a nested step.
    for (int k = 0; k < nesting; ++k) {
      streams_[k]->on_event = [&, k](SocketStreamC* self) {
        ++callbacks;
        self->wanted = 0;
        ASSERT_TRUE(pairs.MakeReadable(k + 1));
        EXPECT_TRUE(RunEventLoopStep());
        deleted_early = deleted_early || !deletions_.empty();
      };
    }
    // The last disposes of the idle stream 3 and of itself, itself twice.
    SocketStreamC* disposer = streams_[nesting];
    SocketStreamC* idle = streams_[3];
    disposer->on_event = [&](SocketStreamC* self) {
      ++callbacks;
      StreamC::Dispose(idle);
      StreamC::Dispose(self);
      StreamC::Dispose(self);
      deleted_early = deleted_early || !deletions_.empty();
    };
    ASSERT_TRUE(pairs.MakeReadable(0));
    EXPECT_TRUE(RunEventLoopStep());
    EXPECT_EQ(nesting + 1, callbacks);
    EXPECT_FALSE(deleted_early);
    EXPECT_EQ((std::vector<int>{nesting, 3}), deletions_);
    std::erase(streams_, disposer);
    std::erase(streams_, idle);
    for (SocketStreamC* stream : streams_) StreamC::Dispose(stream);
    streams_.clear();
    NetLibraryShutdown();
  }
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));  // for TearDown
}

// A stream whose own callback (outside any step) runs a step in which another stream disposes of
// it lives until its callback returns.
TEST_F(EventLoopTest, AStreamDisposedInAStepItsOwnCallbackRanOutlivesTheCallback) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  LoopbackPairsC pairs(2);
  ASSERT_TRUE(pairs.ok());
  MakeStreams(pairs);
  SocketStreamC* victim = streams_[0];
  SocketStreamC* disposer = streams_[1];
  victim->wanted = kNetEventError;
  bool alive_after_step = false;
  victim->on_event = [&](SocketStreamC*) {
    ASSERT_TRUE(pairs.MakeReadable(1));
    EXPECT_TRUE(RunEventLoopStep());
    alive_after_step = deletions_.empty();
  };
  disposer->on_event = [&](SocketStreamC* self) {
    self->wanted = 0;
    StreamC::Dispose(victim);
  };
  victim->SetError(0x80070005);
  EXPECT_TRUE(alive_after_step);
  EXPECT_EQ(std::vector<int>{0}, deletions_);
  std::erase(streams_, victim);
}

// -2 makes the step poll: it returns with an idle socket and a select time-out of an hour. Should
// it wait, a byte comes after a while and the idle stream's event tells.
TEST_F(EventLoopTest, ReadyNowSkipsTheWaitAndIsNotDispatched) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  LoopbackPairsC pairs(1);
  ASSERT_TRUE(pairs.ok());
  MakeStreams(pairs);
  streams_.push_back(new SocketStreamC(&watcher_, kNetReadyNow, 7, &deletions_));
  std::promise<void> returned;
  std::thread rescue([&pairs, done = returned.get_future()] {
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      pairs.MakeReadable(0);
    }
  });
  const bool ready = RunEventLoopStep();
  returned.set_value();
  rescue.join();
  EXPECT_FALSE(ready);
  EXPECT_TRUE(streams_[0]->events.empty());
  EXPECT_TRUE(streams_[1]->events.empty());
}

// The first stream asked moves on by one at every step, and every stream is asked.
TEST_F(EventLoopTest, RoundRobinStartsOneFurtherAtEveryStep) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  std::vector<int> asked;
  for (int id = 0; id < 3; ++id) {
    streams_.push_back(new SocketStreamC(&watcher_, kNetReadyNow, id, &deletions_));
    streams_.back()->asked = &asked;
  }
  std::vector<int> first;
  for (int step = 0; step < 4; ++step) {
    asked.clear();
    RunEventLoopStep();
    ASSERT_EQ(3u, asked.size());
    EXPECT_EQ(3, asked[0] + asked[1] + asked[2]);  // each of 0, 1, 2 once
    first.push_back(asked[0]);
  }
  for (int step = 1; step < 4; ++step) EXPECT_EQ((first[step - 1] + 1) % 3, first[step]);
}

// 100 ready connections: a step waits on 64 of them; the rest are served by the next.
TEST_F(EventLoopTest, SocketsBeyondTheSixtyFourthOfASetAreServedLater) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  LoopbackPairsC pairs(100);
  ASSERT_TRUE(pairs.ok());
  MakeStreams(pairs);
  int served = 0;
  for (SocketStreamC* stream : streams_) {
    stream->on_event = [&served](SocketStreamC* self) {
      char byte;
      EXPECT_EQ(1, plat::recv(self->GetSocket(0), &byte, 1, 0));
      self->wanted = 0;
      ++served;
    };
  }
  for (int i = 0; i < pairs.size(); ++i) ASSERT_TRUE(pairs.MakeReadable(i));
  EXPECT_TRUE(RunEventLoopStep());
  EXPECT_EQ(plat::kFdSetSize, served);
  EXPECT_TRUE(RunEventLoopStep());
  EXPECT_EQ(100, served);
  for (SocketStreamC* stream : streams_) EXPECT_EQ(1u, stream->events.size());
}

// The done flag ends RunEventLoopUntilDone while streams are still active, and a set flag makes
// it return before any step.
TEST_F(EventLoopTest, TheDoneFlagEndsRunEventLoopUntilDone) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  LoopbackPairsC pairs(2);
  ASSERT_TRUE(pairs.ok());
  MakeStreams(pairs);
  streams_[0]->on_event = [](SocketStreamC*) { SetEventLoopDone(true); };
  ASSERT_TRUE(pairs.MakeReadable(0));
  EXPECT_TRUE(RunEventLoopUntilDone());
  EXPECT_EQ(2, GetActiveStreamCount());
  EXPECT_TRUE(IsEventLoopDone());
  std::vector<int> asked;
  streams_[1]->asked = &asked;
  EXPECT_TRUE(RunEventLoopUntilDone());
  EXPECT_TRUE(asked.empty());
}

// A select that fails is the first stream's error.
TEST_F(EventLoopTest, AFailedSelectIsTheFirstStreamsError) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  const plat::SOCKET closed = plat::socket(plat::kAfInet, plat::kSockStream, 0);
  ASSERT_NE(plat::INVALID_SOCKET, closed);
  ASSERT_EQ(0, plat::closesocket(closed));
  streams_.push_back(new SocketStreamC(&watcher_, closed, 0, &deletions_));
  streams_[0]->wanted = kNetEventReadable | kNetEventError;
  EXPECT_FALSE(RunEventLoopStep());
  EXPECT_EQ(NetErrorStatus(plat::WSAENOTSOCK), streams_[0]->GetError());
  EXPECT_EQ(std::vector<std::uint32_t>{kNetEventError}, streams_[0]->events);
}

// WaitForSocket with -1 takes the select time-out; with none it only polls.
TEST_F(EventLoopTest, WaitForSocketReportsTheReadyEvents) {
  ASSERT_TRUE(NetLibraryStartup(0, nullptr));
  LoopbackPairsC pairs(1);
  ASSERT_TRUE(pairs.ok());
  std::uint32_t mask = 99;
  EXPECT_EQ(0, WaitForSocket(pairs.Near(0), kNetEventReadable, &mask, -1));
  EXPECT_EQ(0u, mask);
  EXPECT_EQ(1, WaitForSocket(pairs.Near(0), kNetEventReadable | kNetEventWritable, &mask, -1));
  EXPECT_EQ(kNetEventWritable, mask);
  ASSERT_TRUE(pairs.MakeReadable(0));
  EXPECT_EQ(1, WaitForSocket(pairs.Near(0), kNetEventReadable, &mask, 10000));
  EXPECT_EQ(kNetEventReadable, mask);
}

class RecordingGUIStreamC : public GUIStreamC {
 public:
  void HandleMessage(const plat::MSG& message) override { handled.push_back(message.message); }
  std::vector<plat::UINT> handled;
};

// The window-message stream keeps no loop running by itself, and a step with a queued message
// handles it without waiting.
TEST_F(EventLoopTest, TheGUIStreamHandlesQueuedMessagesWithoutWaiting) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  plat::MSG left;
  while (plat::PeekMessageA(&left, nullptr, 0, 0, plat::PM_REMOVE)) {
  }
  auto* gui = new RecordingGUIStreamC;
  EXPECT_EQ(0, GetActiveStreamCount());
  EXPECT_FALSE(RunEventLoopUntilDone());
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 3, 0, 0));
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 4, 0, 0));
  EXPECT_FALSE(RunEventLoopStep());
  EXPECT_EQ((std::vector<plat::UINT>{plat::WM_USER + 3, plat::WM_USER + 4}), gui->handled);
  StreamC::Dispose(gui);
}

// With no socket to wait on, a message posted by another thread while the step runs ends its
// wait (the select time-out is an hour).
TEST_F(EventLoopTest, APostedMessageWakesTheWait) {
  ASSERT_TRUE(NetLibraryStartup(kHourMs, nullptr));
  streams_.push_back(new SocketStreamC(&watcher_, kNetNoSocket, 0, &deletions_));
  const plat::DWORD thread_id = plat::GetCurrentThreadId();
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 5, 0, 0));  // the queue exists
  plat::MSG message;
  ASSERT_TRUE(plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE));
  std::thread poster;
  struct PosterStreamC : SocketStreamC {
    using SocketStreamC::SocketStreamC;
    std::function<void()> on_ask;
    std::intptr_t GetSocket(std::uint32_t wanted) override {
      if (on_ask) std::exchange(on_ask, nullptr)();
      return SocketStreamC::GetSocket(wanted);
    }
  };
  auto* stream = new PosterStreamC(&watcher_, kNetNoSocket, 1, &deletions_);
  streams_.push_back(stream);
  stream->on_ask = [&] {
    poster =
        std::thread([thread_id] { plat::PostThreadMessageA(thread_id, plat::WM_USER + 6, 0, 0); });
  };
  EXPECT_FALSE(RunEventLoopStep());
  poster.join();
  ASSERT_TRUE(plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(plat::WM_USER + 6, message.message);
}

// Started at 50 ms with nothing to wait on, the loop blocks in each step for the select time-out
// and spends next to no processor time on it.
TEST_F(EventLoopTest, IdleStepsBlockForTheSelectTimeOut) {
  ASSERT_TRUE(NetLibraryStartup(50, nullptr));
  streams_.push_back(new SocketStreamC(&watcher_, kNetNoSocket, 0, &deletions_));
  auto cpu_ms = [] {
    plat::FILETIME creation, exit, kernel, user;
    plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user);
    auto value = [](const plat::FILETIME& time) {
      return (std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) / 10000;
    };
    return value(kernel) + value(user);
  };
  const std::uint64_t cpu_before = cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (int step = 0; step < 10; ++step) EXPECT_FALSE(RunEventLoopStep());
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::uint64_t cpu = cpu_ms() - cpu_before;
  EXPECT_GE(waited, std::chrono::milliseconds(10 * 50 - 10));
  // Ten wake-ups cost well under a millisecond each, sanitizers and all; a step that spins
  // would spend about the whole wait.
  EXPECT_LT(cpu, 200u) << "processor time of ten idle steps of 50 ms";
}

}  // namespace
