#include "common/netlib/inet_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/netlib/net_library.h"
#include "common/netlib/testing_clock.h"
#include "common/netlib/testing_host.h"

namespace {

using netlib_testing::RecordingHostC;

class InetAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearNameCache();
    ASSERT_TRUE(NetLibraryStartup(50, &host_));
  }
  void TearDown() override {
    NetLibraryShutdown();
    SetEventLoopDone(false);
    ClearNameCache();
  }

  // Runs loop steps until the address's lookup ends, for at most ten seconds.
  static void Settle(InetAddressC* address) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (address->GetLookupState() == 0 && std::chrono::steady_clock::now() < end) {
      RunEventLoopStep();
    }
  }

  bool HasLine(const std::string& line) const {
    for (const std::string& each : host_.Lines()) {
      if (each == line) return true;
    }
    return false;
  }

  netlib_testing::ShiftedNetClockC clock_;
  RecordingHostC host_{"N9"};
};

TEST_F(InetAddressTest, NameIsLookedUpWhileTheLoopRuns) {
  auto* address = new InetAddressC("localhost");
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
  EXPECT_EQ(plat::inet_addr("127.0.0.1"), address->GetAddress());
  EXPECT_EQ(0, address->GetLookupState());  // GetAddress did not wait
  EXPECT_STREQ("localhost", address->GetHostName());
  EXPECT_EQ(1, address->GetLookupState());
  EXPECT_TRUE(HasLine("T: DNS reverse lookup \"127.0.0.1\"\n"));
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, SecondLookupWithinAnHourComesFromTheCache) {
  auto* first = new InetAddressC("LocalHost");
  Settle(first);
  ASSERT_EQ(1, first->GetLookupState());
  StreamC::Dispose(first);

  auto* second = new InetAddressC("localhost");
  EXPECT_EQ(1, second->GetLookupState());
  EXPECT_EQ(0, GetEventLoopStreamCount());
  EXPECT_EQ(plat::inet_addr("127.0.0.1"), second->GetAddress());
  EXPECT_TRUE(HasLine("T: DNS cache lookup of \"localhost\" is \"127.0.0.1\"\n"));
  StreamC::Dispose(second);

  clock_.Advance(kNameCacheSeconds);
  auto* third = new InetAddressC("localhost");
  EXPECT_EQ(0, third->GetLookupState());
  Settle(third);
  EXPECT_EQ(1, third->GetLookupState());
  StreamC::Dispose(third);
}

TEST_F(InetAddressTest, EmptyTextHasNothingToLookUp) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    InetAddressC address(text);
    EXPECT_EQ(2, address.GetLookupState());
    EXPECT_EQ(0, address.GetFamily());
    EXPECT_EQ("unknown", address.GetDottedText());
    EXPECT_EQ(nullptr, address.GetHostName());
  }
}

TEST_F(InetAddressTest, LookupWithoutAnswerTimesOut) {
  auto* address = new InetAddressC("localhost");
  ASSERT_EQ(0, address->GetLookupState());
  clock_.Advance(31);
  RunEventLoopStep();
  EXPECT_EQ(2, address->GetLookupState());
  EXPECT_EQ(kNetLookupTimeout, address->GetError());
  EXPECT_EQ(0, GetActiveStreamCount());
  EXPECT_EQ(plat::kInaddrNone, address->GetAddress());
  // A late answer finds no request and is dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  WinAsyncGetHostC pump;
  pump.PumpMessages();
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, DoneFlagEndsTheWaitWithTheUnknownAddress) {
  auto* address = new InetAddressC("localhost");
  SetEventLoopDone(true);
  EXPECT_EQ(plat::kInaddrNone, address->GetAddress());
  EXPECT_EQ("unknown", address->GetDottedText());
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, NameThatCannotExistFails) {
  const std::string name = std::string(70, 'a') + ".invalid";
  auto* address = new InetAddressC(name.c_str());
  Settle(address);
  EXPECT_EQ(2, address->GetLookupState());
  const std::uint32_t error = address->GetError();
  EXPECT_TRUE(error == NetErrorStatus(plat::WSAHOST_NOT_FOUND) ||
              error == NetErrorStatus(plat::WSANO_RECOVERY))
      << std::hex << error;
  EXPECT_STREQ(name.c_str(), address->GetHostName());
  StreamC::Dispose(address);
}

TEST_F(InetAddressTest, LetGoWhilePendingCancelsTheLookup) {
  // What the agent's set-up does: one address made and let go at once.
  auto* address = new InetAddressC("localhost");
  EXPECT_EQ(1, GetEventLoopStreamCount());
  StreamC::Dispose(address);
  EXPECT_EQ(0, GetEventLoopStreamCount());
  EXPECT_EQ(0, GetActiveStreamCount());
}

// The answer that does not fit is asked for again into a buffer of the size Winsock names.
class AnswerWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    events += static_cast<int>(event == kNetEventError);
    last_code = code;
    auto* task = dynamic_cast<WinAsyncGetHostC*>(stream);
    buffer_size = task->GetBufferSize();
    if (const plat::HOSTENT* answer = task->GetAnswer()) name = answer->h_name;
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override { return kNetEventError; }
  int events = 0;
  std::uint32_t last_code = 1;
  int buffer_size = 0;
  std::string name;
};

TEST_F(InetAddressTest, AnswerLargerThanTheBufferIsAskedForAgain) {
  AnswerWatcherC watcher;
  WinAsyncGetHostC task(16);
  task.SetWatcher(&watcher);
  task.StartByName("localhost");
  ASSERT_TRUE(task.IsPending());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (watcher.events == 0 && std::chrono::steady_clock::now() < end) {
    task.PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(1, watcher.events);
  EXPECT_EQ(0u, watcher.last_code);
  EXPECT_GT(watcher.buffer_size, 16);
  EXPECT_EQ("localhost", watcher.name);
  EXPECT_FALSE(task.IsPending());
}

TEST_F(InetAddressTest, CancelAnswersWhetherSomethingWasPending) {
  WinAsyncGetHostC task;
  EXPECT_FALSE(task.Cancel());
  task.StartByName("localhost");
  ASSERT_TRUE(task.IsPending());
  task.Cancel();
  EXPECT_FALSE(task.IsPending());
  EXPECT_FALSE(task.Cancel());
}

}  // namespace
