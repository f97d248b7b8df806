#include "common/process/named_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/thread_errors.h"
#include "common/foundation/text_conversions.h"
#include "platform/pipe.h"
#include "platform/sync.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;
using Codes = std::vector<std::uint32_t>;

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearThreadErrors(); }
  void TearDown() override { ClearThreadErrors(); }

  plat::testing::TempMachineRoot root_;
};

TEST_F(NamedPipeTest, AClientAndAServerExchangeLargeWritesWhole) {
  NamedPipeC server(FromAscii("process-test-pipe"), kPipeServer, 8192);
  ASSERT_TRUE(server.IsOpen());
  // The full name and the short one reach the same pipe.
  NamedPipeC client(FromAscii("\\\\.\\pipe\\process-test-pipe"), 0, 0);
  ASSERT_TRUE(client.IsOpen());
  std::string data(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    while (got.size() < data.size()) {
      const std::int32_t n = server.Read(buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, n);
    }
  });
  EXPECT_EQ(client.Write(data.data(), static_cast<std::uint32_t>(data.size())), 0u);
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(client.GetLength(), -1);
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

TEST_F(NamedPipeTest, AClosedServerEndsTheStreamWithoutAReport) {
  auto server = std::make_unique<NamedPipeC>(FromAscii("process-test-end"), kPipeServer, 8192);
  NamedPipeC client(FromAscii("process-test-end"), 0, 0);
  ASSERT_TRUE(client.IsOpen());
  ASSERT_EQ(server->Write("hi", 2), 0u);
  server.reset();
  ClearThreadErrors();
  char buffer[8];
  EXPECT_EQ(client.Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(client.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

TEST_F(NamedPipeTest, AFailingReadIsAFailureNotTheEnd) {
  // A server end before its client: the read fails with the pipe listening.
  NamedPipeC server(FromAscii("process-test-listening"), kPipeServer, 8192);
  ASSERT_TRUE(server.IsOpen());
  char buffer[8];
  EXPECT_EQ(server.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(ThreadErrorCodes(), Codes{kPipeReadFailed});
  ClearThreadErrors();
  NamedPipeC quiet(FromAscii("process-test-listening"), kPipeServer | kPipeQuiet, 8192);
  EXPECT_EQ(quiet.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

// A client of a busy pipe tries six times, 100 ms apart; of a missing one, once (its time is
// measured in bench/process_bench). The missing one is tried while a busy one is being tried: it
// fails before the busy one gives up, so it never waits for a pipe to come.
TEST_F(NamedPipeTest, AMissingPipeFailsAtOnceAndABusyOneAfterSixTries) {
  // One instance, and a client holds it throughout.
  plat::HANDLE only = plat::CreateNamedPipeW(u"\\\\.\\pipe\\process-test-busy",
                                             plat::PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
  ASSERT_NE(only, plat::INVALID_HANDLE_VALUE);
  auto first = std::make_unique<NamedPipeC>(FromAscii("process-test-busy"), 0, 0);
  ASSERT_TRUE(first->IsOpen());
  const struct {
    std::uint32_t flags;
    Codes codes;
  } cases[] = {
      {0, {kPipeConnectFailed}},
      {kPipeQuiet, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ClearThreadErrors();
    std::atomic<bool> busy_trying{false};
    std::atomic<bool> busy_done{false};
    bool busy_open = true;
    Codes busy_codes;
    std::chrono::steady_clock::duration spent{};
    std::thread busy([&] {
      ClearThreadErrors();
      busy_trying = true;
      const auto begin = std::chrono::steady_clock::now();
      NamedPipeC second(FromAscii("process-test-busy"), c.flags, 0);
      spent = std::chrono::steady_clock::now() - begin;
      busy_done = true;
      busy_open = second.IsOpen();
      busy_codes = ThreadErrorCodes();
      ClearThreadErrors();
    });
    while (!busy_trying) std::this_thread::yield();
    NamedPipeC missing(FromAscii("process-test-missing"), c.flags, 0);
    const bool missing_first = !busy_done;
    busy.join();
    EXPECT_TRUE(missing_first) << "the missing pipe was tried again";
    EXPECT_FALSE(missing.IsOpen());
    char byte = 0;
    EXPECT_EQ(missing.Read(&byte, 1), 0);
    EXPECT_EQ(missing.Write("x", 1), kPipeWriteFailed);
    EXPECT_EQ(ThreadErrorCodes(), c.codes);
    // The first client holds the only instance throughout: the busy one gave up by itself.
    EXPECT_FALSE(busy_open);
    EXPECT_GE(spent, std::chrono::milliseconds(480));
    EXPECT_EQ(busy_codes, c.codes);
  }
  first.reset();
  plat::CloseHandle(only);
}

TEST_F(NamedPipeTest, AReadThatWaitsForDataPumpsMessagesAndKeepsAQuit) {
  NamedPipeC server(FromAscii("process-test-pump"), kPipeServer, 8192);
  NamedPipeC client(FromAscii("process-test-pump"), kPipePumpMessages, 0);
  ASSERT_TRUE(client.IsOpen());
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 1, 0, 0));
  plat::PostQuitMessage(5);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.Write("late", 4), 0u);
  });
  char buffer[8];
  EXPECT_EQ(client.Read(buffer, sizeof buffer), 4);
  writer.join();
  // The user message was handled; the quit is still there for the caller's loop.
  plat::MSG message{};
  ASSERT_TRUE(plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(message.message, plat::WM_QUIT);
  EXPECT_EQ(message.wParam, 5u);
  EXPECT_FALSE(plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE));
}

TEST_F(NamedPipeTest, SetLengthAlwaysFails) {
  NamedPipeC server(FromAscii("process-test-length"), kPipeServer, 8192);
  EXPECT_EQ(server.SetLength(0), kPipeNoLength);
  NamedPipeC quiet(FromAscii("process-test-length"), kPipeServer | kPipeQuiet, 8192);
  EXPECT_EQ(quiet.SetLength(0), kPipeNoLength);
  EXPECT_EQ(ThreadErrorCodes(), Codes{kPipeNoLength});
}

}  // namespace
