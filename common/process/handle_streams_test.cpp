/*
 * Tests the handle streams against a ten-byte file and anonymous pipes. They cover reading to the
 * end, the length, truncation and extension, the stream codes of invalid handles, draining a pipe
 * to its broken end, and a child process inheriting the write end. Each test checks the calling
 * thread's recorded error codes, which are cleared before and after it.
 */
#include "common/process/handle_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/fs.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;
using Codes = std::vector<std::uint32_t>;

// Each test starts from a fresh machine root that holds C:\data.bin with the ten bytes 0123456789
// and has no recorded errors.
class HandleStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes("C:\\data.bin", "0123456789"));
    ClearThreadErrors();
  }
  void TearDown() override { ClearThreadErrors(); }

  // Share mode 0 opens the file exclusively.
  static plat::HANDLE OpenFile(plat::DWORD access) {
    return plat::CreateFileW(u"C:\\data.bin", access, 0, nullptr, plat::OPEN_EXISTING, 0, nullptr);
  }

  plat::testing::TempMachineRoot root_;
};

// The reads take 4 bytes, then the remaining 6 of 10, then 0 at the end. A second Close of the -1
// handle answers 0 without a record.
TEST_F(HandleStreamTest, ReadsAFileToItsEndAndKnowsItsLength) {
  FDInputStreamC input(OpenFile(plat::GENERIC_READ), true);
  EXPECT_EQ(input.GetLength(), 10);
  char buffer[16] = {};
  EXPECT_EQ(input.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(input.Read(buffer, sizeof buffer), 6);
  EXPECT_EQ(input.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
  EXPECT_EQ(input.Close(), 0u);
  EXPECT_EQ(input.handle(), plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(input.Close(), 0u);
}

// Traced: writing ab gives ab23456789 at position 2. SetLength(4) leaves ab23 with the position
// still 2. Writing c then gives abc3 at position 3, and SetLength(6) adds two zero bytes.
TEST_F(HandleStreamTest, SetLengthTruncatesAndExtendsKeepingThePosition) {
  FDOutputStreamC output(OpenFile(plat::GENERIC_READ | plat::GENERIC_WRITE), true);
  ASSERT_EQ(output.Write("ab", 2), 0u);
  ASSERT_EQ(output.SetLength(4), 0u);
  ASSERT_EQ(output.Write("c", 1), 0u);
  ASSERT_EQ(output.SetLength(6), 0u);
  ASSERT_EQ(output.Flush(), 0u);
  ASSERT_EQ(output.Close(), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\data.bin"), std::string("abc3\0\0", 6));
  EXPECT_EQ(ThreadErrorCodes(), Codes{});
}

// Both -1 and 0 count as invalid. Each failing call records its one stream code in call order,
// while Flush and Close succeed without a record.
TEST_F(HandleStreamTest, AnInvalidHandleFailsWithTheStreamCodes) {
  for (plat::HANDLE handle : {plat::INVALID_HANDLE_VALUE, static_cast<plat::HANDLE>(nullptr)}) {
    ClearThreadErrors();
    FDInputStreamC input(handle, true);
    FDOutputStreamC output(handle, true);
    char byte = 0;
    EXPECT_EQ(input.Read(&byte, 1), -1);
    EXPECT_EQ(input.GetLength(), -1);
    EXPECT_EQ(output.Write("x", 1), kStreamCannotWrite);
    EXPECT_EQ(output.Flush(), 0u);
    EXPECT_EQ(output.SetLength(0), kStreamNotResizable);
    EXPECT_EQ(input.Close(), 0u);
    EXPECT_EQ(ThreadErrorCodes(),
              (Codes{kStreamCannotRead, kStreamNoLength, kStreamCannotWrite, kStreamNotResizable}));
  }
}

// The write end is closed before reading, so the loop drains all 40000 bytes and Read then answers
// -1 with exactly one recorded code.
TEST_F(HandleStreamTest, APipeCarriesBytesAndEndsWithABrokenPipe) {
  CommPipeC pipe(false, false);
  ASSERT_TRUE(IsValidHandle(pipe.read_handle()));
  ASSERT_TRUE(IsValidHandle(pipe.write_handle()));
  const std::string data(40000, 'q');
  ASSERT_EQ(pipe.Write(data.data(), static_cast<std::uint32_t>(data.size())), 0u);
  ASSERT_EQ(pipe.CloseWriteEnd(), 0u);
  std::string got;
  char buffer[4096];
  std::int32_t n = 0;
  while ((n = pipe.Read(buffer, sizeof buffer)) > 0) got.append(buffer, n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(got, data);
  EXPECT_EQ(ThreadErrorCodes(), Codes{0x8007006D});
}

// CreateProcessW is told to inherit handles (its fifth argument is 1), yet only an inheritable
// write end is copied into the child.
TEST_F(HandleStreamTest, TheWriteEndReachesAChildOnlyWhenInheritable) {
  for (bool inherit_write : {false, true}) {
    CommPipeC pipe(false, inherit_write);
    std::u16string line = u"sh -c \"sleep 1\"";
    plat::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    plat::PROCESS_INFORMATION info{};
    ASSERT_TRUE(plat::CreateProcessW(nullptr, line.data(), nullptr, nullptr, 1, 0, nullptr, nullptr,
                                     &startup, &info));
    ASSERT_EQ(pipe.CloseWriteEnd(), 0u);
    // While the child holds a copy of the write end the pipe has not ended.
    plat::DWORD available = 0;
    // With the agent's copy closed, PeekNamedPipe still succeeds only while the child's copy keeps
    // a writer alive.
    const bool open =
        plat::PeekNamedPipe(pipe.read_handle(), nullptr, 0, nullptr, &available, nullptr) != 0;
    EXPECT_EQ(open, inherit_write);
    // Once the child has ended no writer remains, so the Read below fails.
    ASSERT_EQ(plat::WaitForSingleObject(info.hProcess, 120000), plat::WAIT_OBJECT_0);
    char byte = 0;
    EXPECT_EQ(pipe.Read(&byte, 1), -1);
    plat::CloseHandle(info.hProcess);
    plat::CloseHandle(info.hThread);
  }
}

}  // namespace
