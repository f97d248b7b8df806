/*
 * Checks the MD5 file helpers against md5sum, against hashing the same bytes in memory, and under
 * failing opens and reads, and checks the path helpers. Each fixture test runs in a private
 * machine root where SetUp creates C:\work. Files hold a fixed byte pattern, so any prefix of
 * their contents can be rebuilt in memory. FailingReadFileServiceC makes itself the current file
 * service while it exists and wraps each stream it opens so that reads fail after a set number,
 * recording an error as the real stream does. The error-buffer checks compare the thread buffer's
 * count before and after each call.
 */
#include "common/files/md5_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/files/file_service.h"
#include "common/files/local_file_service.h"
#include "common/files/testing/forwarding_stream.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Widen;

// The digits of the state before any transformation: what a failed read of the first chunk
// leaves.
constexpr char kInitialStateHex[] = "0123456789abcdeffedcba9876543210";

// Bytes (i * 7 + 3) mod 256 for i = from, from + 1, ...
void FillPattern(std::vector<char>* bytes, std::uint64_t from) {
  // With from 0 the bytes are 3, 10, 17, and so on. With from set to the bytes already written,
  // the sequence continues, so chunks written separately form the same bytes as one call over the
  // whole file.
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    (*bytes)[i] = static_cast<char>(((from + i) * 7 + 3) & 0xFF);
  }
}

// A private machine root with the folder C:\work, in which the tests write their files.
class Md5FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteMachineConf("system_code_page = 1252\n");
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
  }

  // Writes a file of `size` pattern bytes in C:\work and returns its Windows path.
  std::string WritePatternFile(const std::string& name, std::uint64_t size) {
    const std::string path = "C:\\work\\" + name;
    plat::HANDLE file =
        plat::CreateFileW(Widen(path).c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                          plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, plat::INVALID_HANDLE_VALUE) << path;
    // The path is still returned, so the caller's own assertions report against it.
    if (file == plat::INVALID_HANDLE_VALUE) return path;
    // A chunk size that is no multiple of the reader's, so chunks straddle each other.
    std::vector<char> chunk(1000003);
    for (std::uint64_t written = 0; written < size;) {
      // Only the last chunk is shorter. For 2500000 bytes the chunks are 1000003, 1000003 and
      // 499994.
      const std::uint64_t count = std::min<std::uint64_t>(chunk.size(), size - written);
      chunk.resize(count);
      FillPattern(&chunk, written);
      plat::DWORD done = 0;
      EXPECT_TRUE(
          plat::WriteFile(file, chunk.data(), static_cast<plat::DWORD>(count), &done, nullptr));
      EXPECT_EQ(done, count);
      written += count;
    }
    plat::CloseHandle(file);
    return path;
  }

  // The digest md5sum prints for the file, empty when it cannot be run.
  static std::string Md5sumOf(const std::string& windows_path, std::chrono::seconds timeout) {
    std::string linux_path;
    EXPECT_TRUE(plat::WindowsPathToLinux(Widen(windows_path), &linux_path));
    const auto result = plat::testing::RunProgram({"md5sum", "-b", linux_path}, "", timeout);
    // Any failure gives an empty string, which can never equal 32 digits, so the comparison fails.
    // md5sum's output starts with the 32 digits.
    if (!result || result->exit_code != 0 || result->out.size() < 32) return std::string();
    return result->out.substr(0, 32);
  }

  // Buffer 2 of the calling thread, the same buffer the failing stream below writes to.
  static ErrBufI* Errors() { return GetThreadErrorBuffer(2); }

 private:
  plat::testing::TempMachineRoot root_;
};

TEST_F(Md5FileTest, AgreesWithMd5sumAroundTheChunkSize) {
  if (!plat::testing::HaveProgram("md5sum")) FAIL() << "md5sum is not installed";
  // Sizes around the reader's 16384-byte chunk. Size 0 reads nothing, and Final pads an empty
  // message. 16384 is exactly 256 blocks, so no tail is kept. 16385 ends with a read of 1 byte.
  const std::uint64_t sizes[] = {0, 1, 16383, 16384, 16385};
  for (std::uint64_t size : sizes) {
    const std::string path = WritePatternFile("f" + std::to_string(size) + ".bin", size);
    char hex[Md5C::kHexSize];
    ASSERT_EQ(ComputeFileMd5Hex(path.c_str(), hex), 0) << size << " bytes";
    EXPECT_EQ(std::strlen(hex), 32u);
    EXPECT_EQ(hex, Md5sumOf(path, std::chrono::seconds(60))) << size << " bytes";
  }
}

TEST_F(Md5FileTest, AgreesWithMd5sumOnAHundredMebibytes) {
  if (!plat::testing::HaveProgram("md5sum")) FAIL() << "md5sum is not installed";
  // 100 << 20 is 104857600 bytes, which is 6400 read chunks. These do not line up with the
  // 1000003-byte write chunks.
  const std::string path = WritePatternFile("large.bin", std::uint64_t{100} << 20);
  char hex[Md5C::kHexSize];
  ASSERT_EQ(ComputeFileMd5Hex(path.c_str(), hex), 0);
  EXPECT_EQ(hex, Md5sumOf(path, std::chrono::seconds(240)));
}

TEST_F(Md5FileTest, UpdateFromFileAddsToWhatWasHashedBefore) {
  const std::string path = WritePatternFile("pattern.bin", 100);
  std::vector<char> bytes(100);
  FillPattern(&bytes, 0);
  Md5C memory;
  // The 6-byte prefix leaves fill_ at 6, so the file's bytes start mid-block. The test also checks
  // that UpdateFromFile keeps the earlier state instead of calling Init.
  memory.Update("prefix", 6);
  memory.Update(bytes.data(), bytes.size());
  memory.Final();

  Md5C file;
  file.Update("prefix", 6);
  ASSERT_EQ(file.UpdateFromFile(path.c_str()), 0);
  char expected[Md5C::kHexSize];
  char actual[Md5C::kHexSize];
  memory.ToHex(expected);
  file.ToHex(actual);
  EXPECT_STREQ(actual, expected);
}

TEST_F(Md5FileTest, ClosesTheFileAndLeavesTheErrorBufferAlone) {
  const std::string path = WritePatternFile("closed.bin", 20000);
  const std::uint32_t count = Errors()->GetCount();
  char hex[Md5C::kHexSize];
  ASSERT_EQ(ComputeFileMd5Hex(path.c_str(), hex), 0);
  // A successful digest adds nothing to the thread's error buffer.
  EXPECT_EQ(Errors()->GetCount(), count);
  // No handle is left open: the file can be taken without sharing and deleted.
  plat::HANDLE exclusive =
      plat::CreateFileW(Widen(path).c_str(), plat::GENERIC_READ, 0, nullptr, plat::OPEN_EXISTING,
                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  // Opening with share mode 0 succeeds only if no other handle on the file is still open.
  EXPECT_NE(exclusive, plat::INVALID_HANDLE_VALUE);
  if (exclusive != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(exclusive);
  EXPECT_TRUE(plat::DeleteFileW(Widen(path).c_str()));
}

TEST_F(Md5FileTest, FailsForFilesThatCannotBeOpenedAndDropsTheirErrors) {
  const std::string locked = WritePatternFile("locked.bin", 10);
  // Holding the file with share mode 0 makes the later open of the "file in use without sharing"
  // case fail.
  plat::HANDLE holder =
      plat::CreateFileW(Widen(locked).c_str(), plat::GENERIC_READ, 0, nullptr, plat::OPEN_EXISTING,
                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, plat::INVALID_HANDLE_VALUE);

  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing file", "C:\\work\\missing.bin"},
      {"missing folder", "C:\\nowhere\\missing.bin"},
      {"folder", "C:\\work"},
      {"file in use without sharing", locked},
      {"empty path", ""},
  };
  // An older error, which must survive.
  Errors()->AddError(0xE0FF0001, kSeverityError, StringC::FromText("older", kEncAscii));
  // The count includes the older error.
  const std::uint32_t count = Errors()->GetCount();
  {
    // The file layer does record these failures, which the digest then drops.
    ErrBufMarkC mark;
    const FileNameC missing(StringC::FromText("C:\\work\\missing.bin", kEncAscii));
    EXPECT_EQ(GetFileService()->OpenStream(&missing, kOpenExisting, kAccessRead, kShareRead, false),
              nullptr);
    // Inside the mark the count has grown. The loop below expects it back at count, so these
    // entries must go once the mark's block ends.
    EXPECT_GT(Errors()->GetCount(), count);
  }
  for (const auto& c : cases) {
    char hex[Md5C::kHexSize];
    // Filled with 'X' so that the comparison shows all 33 bytes, NUL included, were written.
    std::memset(hex, 'X', sizeof hex);
    EXPECT_EQ(ComputeFileMd5Hex(c.path.c_str(), hex), 1) << c.what;
    // The digits of the state reached: nothing was read.
    EXPECT_STREQ(hex, kInitialStateHex) << c.what;
    EXPECT_EQ(Errors()->GetCount(), count) << c.what;
  }
  // The last entry must still be the older error. It is then removed so the buffer ends as the
  // test found it.
  ASSERT_GE(Errors()->GetCount(), 1u);
  EXPECT_EQ(Errors()->GetEntry(Errors()->GetCount() - 1)->GetCode(), 0xE0FF0001u);
  Errors()->RemoveEntry(Errors()->GetCount() - 1);
  plat::CloseHandle(holder);
}

TEST_F(Md5FileTest, FailsForANullPath) {
  char hex[Md5C::kHexSize];
  EXPECT_EQ(ComputeFileMd5Hex(nullptr, hex), 1);
  // Even for a null path, the digits of the fresh state are written to hex.
  EXPECT_STREQ(hex, kInitialStateHex);
  Md5C md5;
  EXPECT_EQ(md5.UpdateFromFile(nullptr), 1);
}

TEST_F(Md5FileTest, ComputesWithoutAnOutputBuffer) {
  const std::string path = WritePatternFile("no_output.bin", 10);
  EXPECT_EQ(ComputeFileMd5Hex(path.c_str(), nullptr), 0);
  // With a null out, only the return code is produced.
  EXPECT_EQ(ComputeFileMd5Hex("C:\\work\\missing.bin", nullptr), 1);
}

// The local file service with streams whose reads fail after a number of good chunks: a disk
// that stops answering part-way through a file.
class FailingReadFileServiceC : public FlnFileServiceC {
 public:
  // good_reads_ is declared before previous_, so it is set first. The destructor puts the
  // remembered service back, so nested instances must be destroyed in reverse order to restore the
  // right one.
  explicit FailingReadFileServiceC(int good_reads)
      : good_reads_(good_reads), previous_(SetFileService(this)) {}
  ~FailingReadFileServiceC() override { SetFileService(previous_); }

  std::unique_ptr<IOStreamC> OpenStream(const FileNameC* path, std::uint32_t mode,
                                        std::uint32_t access, std::uint32_t share,
                                        bool flag) override {
    std::unique_ptr<IOStreamC> inner = FlnFileServiceC::OpenStream(path, mode, access, share, flag);
    if (!inner) return nullptr;
    // Each stream gets its own copy of the read budget, and every stream sets the same closed
    // flag.
    return std::make_unique<StreamC>(std::move(inner), good_reads_, &closed);
  }

  bool closed = false;

 private:
  class StreamC : public files_testing::ForwardingStreamC {
   public:
    StreamC(std::unique_ptr<IOStreamC> inner, int good_reads, bool* closed)
        : ForwardingStreamC(std::move(inner)), good_reads_(good_reads), closed_(closed) {}
    // The flag is set before forwarding, so the test can check that the reader closes the stream
    // after a failed read.
    std::uint32_t Close() override {
      *closed_ = true;
      return ForwardingStreamC::Close();
    }
    std::int32_t Read(void* buffer, std::uint32_t count) override {
      // Post-decrement: with a budget of 1 the first read is forwarded (1 > 0) and every later
      // read fails (0 > 0 is false, and the count keeps falling).
      if (good_reads_-- > 0) return ForwardingStreamC::Read(buffer, count);
      // The stream records its failures, as the real one does.
      GetThreadErrorBuffer(2)->AddError(kStreamCannotRead, kSeverityError,
                                        StringC::FromText("read failed", kEncAscii));
      // A negative result makes UpdateFromFile return 1 without calling Final.
      return -1;
    }

   private:
    int good_reads_;
    bool* closed_;
  };

  int good_reads_;
  FileServiceI* previous_;
};

TEST_F(Md5FileTest, FailsWithoutFinishingWhenAReadFails) {
  const std::string path = WritePatternFile("unreadable.bin", 40000);
  // The state after exactly one 16384-byte chunk. That is 256 whole blocks, so there is no tail,
  // and Final has not run.
  std::vector<char> first_chunk(16384);
  FillPattern(&first_chunk, 0);
  Md5C after_first_chunk;
  after_first_chunk.Update(first_chunk.data(), first_chunk.size());
  char expected[Md5C::kHexSize];
  after_first_chunk.ToHex(expected);

  const std::uint32_t count = Errors()->GetCount();
  FailingReadFileServiceC service(1);
  char hex[Md5C::kHexSize];
  EXPECT_EQ(ComputeFileMd5Hex(path.c_str(), hex), 1);
  // The first chunk went in and nothing was finished.
  EXPECT_STREQ(hex, expected);
  EXPECT_TRUE(service.closed);
  EXPECT_EQ(Errors()->GetCount(), count);
}

TEST_F(Md5FileTest, ReadsThroughTheCurrentFileService) {
  const std::string path = WritePatternFile("service.bin", 10);
  // A budget of 0 fails the first read. That can only happen if ComputeFileMd5Hex opened the file
  // through GetFileService, and the hex then holds the fresh state.
  FailingReadFileServiceC service(0);
  char hex[Md5C::kHexSize];
  EXPECT_EQ(ComputeFileMd5Hex(path.c_str(), hex), 1);
  EXPECT_TRUE(service.closed);
  EXPECT_STREQ(hex, kInitialStateHex);
}

TEST(CollapseBackslashesTest, ReducesRunsAndKeepsAUncPrefix) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"C:\\\\a\\\\\\b", "C:\\a\\b"},
      {"\\\\server\\share\\\\x", "\\\\server\\share\\x"},
      {"\\\\\\\\server\\share", "\\\\server\\share"},
      {"\\a\\\\b", "\\a\\b"},
      {"a\\\\", "a\\"},
      {"\\", "\\"},
      {"\\\\", "\\\\"},
      {"C:/a//b", "C:/a//b"},
      {"plain", "plain"},
      {"", ""},
  };
  // The cases cover a leading run of four backslashes cut to two, forward slashes left alone, a
  // trailing run reduced, and empty input.
  for (const auto& c : cases) EXPECT_EQ(CollapseBackslashes(c.path), c.expected) << c.path;
}

TEST_F(Md5FileTest, OpenFileOrStdStreamOpensTheCollapsedPath) {
  WritePatternFile("stream.bin", 5);
  // In source form this reads C:\\work\\\stream.bin, which collapses to C:\work\stream.bin.
  std::FILE* file = OpenFileOrStdStream("C:\\\\work\\\\\\stream.bin", "rb");
  ASSERT_NE(file, nullptr);
  char bytes[8] = {};
  // The buffer holds 8 bytes, but the file has 5, so fread returns 5.
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 5u);
  std::fclose(file);
  std::vector<char> expected(5);
  FillPattern(&expected, 0);
  EXPECT_EQ(std::vector<char>(bytes, bytes + 5), expected);

  EXPECT_EQ(OpenFileOrStdStream("C:\\work\\missing.bin", "rb"), nullptr);
}

TEST_F(Md5FileTest, OpenFileOrStdStreamGivesNullForDashAndNull) {
  // A file named "-" in the current directory is not opened.
  WritePatternFile("-", 3);
  std::u16string previous(plat::MAX_PATH, u'\0');
  // GetCurrentDirectoryW returns the number of characters it wrote, which trims the buffer. A
  // result of 0 leaves it empty.
  previous.resize(plat::GetCurrentDirectoryW(plat::MAX_PATH, previous.data()));
  ASSERT_FALSE(previous.empty());
  ASSERT_TRUE(plat::SetCurrentDirectoryW(u"C:\\work"));
  // ".\-" is not exactly "-", so this path is opened. The dash test compares the whole path.
  std::FILE* plain = OpenFileOrStdStream(".\\-", "rb");
  EXPECT_NE(plain, nullptr);
  if (plain != nullptr) std::fclose(plain);
  EXPECT_EQ(OpenFileOrStdStream("-", "rb"), nullptr);
  EXPECT_EQ(OpenFileOrStdStream("-", "w"), nullptr);
  EXPECT_TRUE(plat::SetCurrentDirectoryW(previous.c_str()));

  EXPECT_EQ(OpenFileOrStdStream(nullptr, "rb"), nullptr);
  // A null mode gives null even for a path that exists.
  EXPECT_EQ(OpenFileOrStdStream("C:\\work\\-", nullptr), nullptr);
}

TEST_F(Md5FileTest, OpenFileDescriptorOpensTheCollapsedPathButNotTheDash) {
  WritePatternFile("fd.bin", 5);
  int fd = OpenFileDescriptor("C:\\\\work\\\\\\fd.bin", plat::crt::_O_RDONLY, 0);
  ASSERT_NE(fd, -1);
  char bytes[8] = {};
  EXPECT_EQ(plat::crt::_read(fd, bytes, sizeof bytes), 5);
  EXPECT_EQ(plat::crt::_close(fd), 0);
  std::vector<char> expected(5);
  FillPattern(&expected, 0);
  EXPECT_EQ(std::vector<char>(bytes, bytes + 5), expected);

  WritePatternFile("-", 3);
  // -1 even though a file named "-" now exists in C:\work.
  EXPECT_EQ(OpenFileDescriptor("-", plat::crt::_O_RDONLY, 0), -1);
  EXPECT_EQ(OpenFileDescriptor(nullptr, plat::crt::_O_RDONLY, 0), -1);
  EXPECT_EQ(OpenFileDescriptor("C:\\work\\missing.bin", plat::crt::_O_RDONLY, 0), -1);
}

}  // namespace
