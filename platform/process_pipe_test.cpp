// Anonymous pipes: reads, writes, peeks and waits on their ends, the ends of a pipe whose other
// end is gone, and their inheritance.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/linux/pipe_internal.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/testing/process_test_util.h"

namespace plat {
namespace {

// Fixture: each test gets a new pipe with no attributes and the default size, and TearDown fails
// the test unless the set of open descriptors matches the set taken in SetUp, so a test that leaks
// either end is caught.
class ProcessPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The set is taken before CreatePipe, so the pipe's own two descriptors are among those that
    // must be gone after TearDown.
    before_ = testing::OpenDescriptors();
    ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 0));
  }
  void TearDown() override {
    // A test that closes an end itself sets the member to null, so it is not closed a second time
    // here.
    if (read_) CloseHandle(read_);
    if (write_) CloseHandle(write_);
    EXPECT_EQ(testing::OpenDescriptors(), before_);
  }
  // True only when the call succeeds and the whole text went in, since a short write also counts
  // as a failure.
  bool Write(const std::string& text) {
    DWORD written = 0;
    return WriteFile(write_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }
  void CloseWriteEnd() {
    CloseHandle(write_);
    write_ = nullptr;
  }
  // Finds the descriptor behind a pipe end through pipe::PipeEndOfHandle and Current. The error
  // out-value is not looked at, so it is used only on ends that are still open.
  static int Fd(HANDLE end) {
    DWORD error = 0;
    return pipe::PipeEndOfHandle(end)->Current(&error)->fd.get();
  }

  HANDLE read_ = nullptr, write_ = nullptr;
  std::set<int> before_;
};

TEST_F(ProcessPipeTest, ReadsWhatWasWrittenAndPeeksWithoutTaking) {
  // The pipe is still empty, so a wait with a zero timeout on the read end is not signalled.
  EXPECT_EQ(WaitForSingleObject(read_, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(Write("hello, pipe"));
  EXPECT_EQ(WaitForSingleObject(read_, testing::kChildWaitMs), WAIT_OBJECT_0);
  char peeked[5] = {};
  DWORD copied = 0, available = 0, left = 7;
  // left starts at 7 so the test shows that the call writes 0 into it. The peek copies the first 5
  // of the 11 bytes, reports all 11 as available and takes none of them.
  ASSERT_TRUE(PeekNamedPipe(read_, peeked, sizeof peeked, &copied, &available, &left));
  EXPECT_EQ(std::string(peeked, copied), "hello");
  EXPECT_EQ(available, 11u);
  EXPECT_EQ(left, 0u);
  char buffer[64];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read_, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "hello, pipe");
  // The read took all 11 bytes, so a size-only peek with a null buffer now reports 0.
  ASSERT_TRUE(PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
}

TEST_F(ProcessPipeTest, TheEndOfTheWriterIsABrokenPipeOnceDrained) {
  ASSERT_TRUE(Write("last"));
  // The only write end is closed while its 4 bytes are still buffered, and those bytes are still
  // read first.
  CloseWriteEnd();
  char buffer[16];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read_, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "last");
  EXPECT_EQ(WaitForSingleObject(read_, 0), WAIT_OBJECT_0);  // a read would not wait
  // Once the pipe is drained and has no writer, a read fails with ERROR_BROKEN_PIPE instead of
  // blocking, and a peek fails the same way.
  EXPECT_FALSE(ReadFile(read_, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(ProcessPipeTest, WritingWithoutAReaderFailsWithoutASignal) {
  // The member is nulled so that TearDown does not close the read end again.
  CloseHandle(read_);
  read_ = nullptr;
  // A SIGPIPE would end the test program here.
  EXPECT_FALSE(Write("nobody reads this"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  // A second write after the first failure gets the same error, and the process is still alive to
  // check it.
  EXPECT_FALSE(Write("nor this"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(ProcessPipeTest, EachEndGoesOneWay) {
  char c = 'x';
  DWORD done = 0;
  // The write end refuses reads and the read end refuses writes, both with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(ReadFile(write_, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(read_, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessPipeTest, FlushWaitsUntilTheReaderHasReadEverything) {
  ASSERT_TRUE(Write("flushed"));
  // The reader starts 100 ms late, so FlushFileBuffers has to block until the 7 written bytes have
  // been taken.
  std::thread reader([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[16];
    DWORD got = 0;
    ReadFile(read_, buffer, sizeof buffer, &got, nullptr);
  });
  EXPECT_TRUE(FlushFileBuffers(write_));
  // available starts at 1 so that a peek which left it unset would fail the check.
  DWORD available = 1;
  EXPECT_TRUE(PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  reader.join();
}

TEST_F(ProcessPipeTest, InheritanceFollowsTheAttributesAndSetHandleInformation) {
  // A descriptor passes to a child program when its FD_CLOEXEC flag is clear.
  const auto inherits = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; };
  // CreatePipe with null attributes gives two ends that are not inherited.
  EXPECT_FALSE(inherits(Fd(read_)));
  EXPECT_FALSE(inherits(Fd(write_)));
  ASSERT_TRUE(SetHandleInformation(write_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  EXPECT_TRUE(inherits(Fd(write_)));
  // The mask says what changes.
  ASSERT_TRUE(SetHandleInformation(write_, 0, 0));
  EXPECT_TRUE(inherits(Fd(write_)));
  // The inherit bit is in the mask and clear in the flags, so it is cleared again.
  ASSERT_TRUE(SetHandleInformation(write_, HANDLE_FLAG_INHERIT, 0));
  EXPECT_FALSE(inherits(Fd(write_)));

  HANDLE read_end = nullptr, write_end = nullptr;
  // bInheritHandle set to 1 makes both ends of the new pipe inheritable.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 4096));
  EXPECT_TRUE(inherits(Fd(read_end)));
  EXPECT_TRUE(inherits(Fd(write_end)));
  CloseHandle(read_end);
  CloseHandle(write_end);

  EXPECT_FALSE(SetHandleInformation(read_, 2 /* HANDLE_FLAG_PROTECT_FROM_CLOSE */, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // read_end was closed above, so its handle is no longer known to the layer.
  EXPECT_FALSE(SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A token has no descriptor a child could get.
  HANDLE process_token = nullptr, token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &process_token));
  ASSERT_TRUE(
      DuplicateTokenEx(process_token, 0, nullptr, SecurityImpersonation, TokenPrimary, &token));
  EXPECT_FALSE(SetHandleInformation(token, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(token);
}

TEST_F(ProcessPipeTest, NullOutputsAreRefused) {
  HANDLE end = nullptr;
  EXPECT_FALSE(CreatePipe(&end, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace plat
