/*
 * Tests FileStreamC, created through OpenFileStream, on a temporary machine root. They cover how
 * each open mode treats existing and missing files, reading and seeking, access and share bits, a
 * closed stream, append mode, SetLength, and the CopyFrom and CopyAllFrom paths of OutputStreamC.
 * Every test starts from C:\work holding data.bin with the ten bytes "0123456789" and an empty
 * thread error buffer. Most checks compare both the value returned and the exact records left in
 * that buffer. Streams are reset before a file's bytes are read back so that their handles are
 * closed first, and MemoryInputC gives an input whose read sizes and failures the tests control.
 */
#include "common/files/file_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/files/file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;
using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::ClearThreadErrors;
using foundation_testing::RecordedErrorT;
using foundation_testing::S;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::ThreadErrors;

using Codes = std::vector<std::uint32_t>;

// root_ is a member, so it is constructed before SetUp runs and destroyed after TearDown, once for
// each test.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
    ASSERT_TRUE(WriteFileBytes("C:\\work\\data.bin", "0123456789"));
    // Clearing after the setup writes means each test sees only the records its own steps leave.
    ClearThreadErrors();
  }
  // Clearing again keeps records from one test out of the next one run on the same thread.
  void TearDown() override { ClearThreadErrors(); }

  // The default share allows both reading and writing, so tests that open the same file twice, or
  // read it back with ReadFileBytes while a stream is open, are not refused; the last argument is
  // false because OpenFileStream does not use it.
  std::unique_ptr<IOStreamC> Open(const char* path, std::uint32_t mode, std::uint32_t access,
                                  std::uint32_t share = kShareRead | kShareWrite) {
    FileNameC name = P(path);
    return OpenFileStream(&name, mode, access, share, false);
  }

  plat::testing::TempMachineRoot root_;
};

TEST_F(FileStreamTest, OpenModesMapToCreationRules) {
  const struct {
    const char* path;
    std::uint32_t mode;
    bool opens;
    const char* content_after;   // of the file once the stream is closed
    std::uint32_t win32_status;  // recorded before kStreamOpenFailed when the open fails
  } cases[] = {
      {"C:\\work\\data.bin", kOpenAppend, true, "0123456789", 0},
      {"C:\\work\\new0.bin", kOpenAppend, true, "", 0},
      {"C:\\work\\data.bin", kOpenCreateAlways, true, "", 0},
      {"C:\\work\\new1.bin", kOpenCreateAlways, true, "", 0},
      {"C:\\work\\data.bin", kOpenCreateNew, false, "0123456789", 0x80070050},
      {"C:\\work\\new2.bin", kOpenCreateNew, true, "", 0},
      {"C:\\work\\data.bin", kOpenExisting, true, "0123456789", 0},
      {"C:\\work\\new3.bin", kOpenExisting, false, "<missing>", 0x80070002},
      {"C:\\work\\new4.bin", kOpenAlways, true, "", 0},
      {"C:\\work\\new5.bin", 9, true, "", 0},  // above 5: open or create
      {"C:\\work\\data.bin", kOpenTruncateExisting, true, "", 0},
      {"C:\\work\\new6.bin", kOpenTruncateExisting, false, "<missing>", 0x80070002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " mode " << c.mode);
    // Cases with kOpenCreateAlways or kOpenTruncateExisting empty data.bin, so it is rewritten
    // before every case.
    ASSERT_TRUE(WriteFileBytes("C:\\work\\data.bin", "0123456789"));
    ClearThreadErrors();
    // Share 0 makes the stream exclusive, so it must be reset before ReadFileBytes can open the
    // same file.
    std::unique_ptr<IOStreamC> stream = Open(c.path, c.mode, kAccessRead | kAccessWrite, 0);
    EXPECT_EQ(stream != nullptr, c.opens);
    // A failed open leaves exactly two records, with the folded Win32 status first; a successful
    // open leaves none.
    const Codes expected = c.opens ? Codes() : Codes({c.win32_status, kStreamOpenFailed});
    EXPECT_EQ(ThreadErrorCodes(), expected);
    stream.reset();
    // A path that was never created reads back as "<missing>", which is how the failing
    // kOpenExisting and kOpenTruncateExisting cases show they create nothing.
    EXPECT_EQ(ReadFileBytes(c.path), c.content_after);
  }
}

TEST_F(FileStreamTest, CreateNewOnAnExistingFileRecordsFileExistsThenTheOpenFailure) {
  EXPECT_EQ(Open("C:\\work\\data.bin", kOpenCreateNew, kAccessWrite), nullptr);
  EXPECT_EQ(ThreadErrors(), (std::vector<RecordedErrorT>{
                                {0x80070050, 4, "The file exists."},
                                {kStreamOpenFailed, 4, "Failed to open file 'C:\\work\\data.bin'"},
                            }));
  // ERROR_FILE_EXISTS is positive, so it gets the 0x80070000 prefix; 0 is not positive and stays
  // 0.
  EXPECT_EQ(FoldWin32Error(plat::ERROR_FILE_EXISTS), 0x80070050u);
  EXPECT_EQ(FoldWin32Error(0), 0u);
}

TEST_F(FileStreamTest, AppendWithoutWriteAccessFailsBeforeTouchingTheFileSystem) {
  EXPECT_EQ(Open("C:\\work\\never.bin", kOpenAppend, kAccessRead, 0), nullptr);
  EXPECT_EQ(ThreadErrors(),
            (std::vector<RecordedErrorT>{
                {kStreamAppendWithoutWrite, 4,
                 "Attempted to open 'C:\\work\\never.bin' for appending without write access"},
            }));
  // The record list holds no Win32 status and no file appears, because the mode check comes before
  // any open.
  EXPECT_FALSE(PathExists("C:\\work\\never.bin"));
}

TEST_F(FileStreamTest, ReadGivesZeroAtTheEnd) {
  std::unique_ptr<IOStreamC> stream = Open("C:\\work\\data.bin", kOpenExisting, kAccessRead);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetLength(), 10);
  char buffer[8];
  EXPECT_EQ(stream->Read(buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  // Ten bytes read eight at a time give 8, then the remaining 2, then 0 on every further read; 0
  // is not a failure and records nothing.
  EXPECT_EQ(stream->Read(buffer, 8), 2);
  EXPECT_EQ(stream->Read(buffer, 8), 0);
  EXPECT_EQ(stream->Read(buffer, 8), 0);
  // From the end of a ten-byte file, -3 lands at 7; the later +2 from the current position gives
  // 9.
  EXPECT_EQ(stream->Seek(-3, kSeekEnd), 7);
  EXPECT_EQ(stream->GetPosition(), 7);
  EXPECT_EQ(stream->Seek(2, kSeekCurrent), 9);
  EXPECT_EQ(stream->Seek(1, 77), 1);  // an unknown origin counts as the beginning
  EXPECT_TRUE(ThreadErrors().empty());
  // A negative absolute position is refused with -1 and a single record, the folded Win32 status.
  EXPECT_EQ(stream->Seek(-1, kSeekBegin), -1);
  EXPECT_EQ(ThreadErrorCodes(), Codes{0x80070083});  // ERROR_NEGATIVE_SEEK
}

TEST_F(FileStreamTest, AccessBitsDecideWhatTheStreamCanDo) {
  std::unique_ptr<IOStreamC> writer = Open("C:\\work\\data.bin", kOpenExisting, kAccessWrite);
  ASSERT_NE(writer, nullptr);
  EXPECT_FALSE(writer->CanRead());
  EXPECT_TRUE(writer->CanWrite());
  // Seeking needs only an open handle, not read access.
  EXPECT_TRUE(writer->CanSeek());
  char buffer[4];
  // The refused read returns -1 and records kStreamCannotRead; the buffer is not cleared
  // afterwards, so that record leads the list checked below.
  EXPECT_EQ(writer->Read(buffer, 4), -1);
  writer.reset();

  std::unique_ptr<IOStreamC> reader = Open("C:\\work\\data.bin", kOpenExisting, kAccessRead);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Write("x", 1), kStreamCannotWrite);
  EXPECT_EQ(reader->SetLength(1), kStreamNotResizable);
  // Flush on a stream without write access still answers 0 and adds no record, as the list below
  // shows.
  EXPECT_EQ(reader->Flush(), 0u);
  EXPECT_EQ(
      ThreadErrors(),
      (std::vector<RecordedErrorT>{
          {kStreamCannotRead, 4, "Attempted to read from a stream that does not support reading"},
          {kStreamCannotWrite, 4, "Attempted to write to a stream that does not support writing"},
          {kStreamNotResizable, 4, "Attempted to set length on non-resizable stream"},
      }));
}

TEST_F(FileStreamTest, ClosedStreamCanDoNothing) {
  std::unique_ptr<IOStreamC> stream =
      Open("C:\\work\\data.bin", kOpenExisting, kAccessRead | kAccessWrite);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Close(), 0u);
  EXPECT_EQ(stream->Close(), 0u);  // nothing left to close
  // After Close the Can queries answer false and record nothing; only GetLength and Seek leave
  // records.
  EXPECT_FALSE(stream->CanRead());
  EXPECT_FALSE(stream->CanWrite());
  EXPECT_FALSE(stream->CanSeek());
  EXPECT_EQ(stream->GetLength(), -1);
  EXPECT_EQ(stream->Seek(0, kSeekBegin), -1);
  EXPECT_EQ(ThreadErrors(),
            (std::vector<RecordedErrorT>{
                {kStreamNoLength, 4, "Cannot obtain length of stream"},
                {kStreamCannotSeek, 4,
                 "Attempted to set current position in a stream that does not support seeking"},
            }));
}

TEST_F(FileStreamTest, AppendModeWritesLandAfterOtherWriters) {
  std::unique_ptr<IOStreamC> first = Open("C:\\work\\log.txt", kOpenAppend, kAccessWrite);
  std::unique_ptr<IOStreamC> second = Open("C:\\work\\log.txt", kOpenAppend, kAccessWrite);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Write("one\n", 4), 0u);
  EXPECT_EQ(second->Write("two\n", 4), 0u);
  // After its four-byte write, first's own position is 4, but second has since written bytes 4 to
  // 8; append mode moves first to the end, so "three\n" lands at 8.
  EXPECT_EQ(first->Write("three\n", 6), 0u);
  // A reader shares the file with both writers.
  std::unique_ptr<IOStreamC> reader = Open("C:\\work\\log.txt", kOpenExisting, kAccessRead);
  ASSERT_NE(reader, nullptr);
  // Both writers are reset before reading back; the reader stays open, and because it shares
  // reading and writing, ReadFileBytes can still open the file.
  first.reset();
  second.reset();
  EXPECT_EQ(ReadFileBytes("C:\\work\\log.txt"), "one\ntwo\nthree\n");
}

TEST_F(FileStreamTest, AppendModeStartsAtTheEnd) {
  std::unique_ptr<IOStreamC> stream = Open("C:\\work\\data.bin", kOpenAppend, kAccessWrite);
  ASSERT_NE(stream, nullptr);
  // The position equals the length of data.bin, ten bytes, before any write.
  EXPECT_EQ(stream->GetPosition(), 10);
  EXPECT_EQ(stream->Write("ab", 2), 0u);
  stream.reset();
  EXPECT_EQ(ReadFileBytes("C:\\work\\data.bin"), "0123456789ab");
}

TEST_F(FileStreamTest, SharingIsEnforced) {
  std::unique_ptr<IOStreamC> exclusive =
      Open("C:\\work\\data.bin", kOpenExisting, kAccessRead, /*share=*/0);
  ASSERT_NE(exclusive, nullptr);
  // The first stream shares nothing, so even a second reader is refused, recording the sharing
  // violation and then kStreamOpenFailed.
  EXPECT_EQ(Open("C:\\work\\data.bin", kOpenExisting, kAccessRead, kShareRead), nullptr);
  EXPECT_EQ(ThreadErrorCodes(), (Codes{0x80070020, kStreamOpenFailed}));  // sharing violation
  exclusive.reset();

  std::unique_ptr<IOStreamC> reading =
      Open("C:\\work\\data.bin", kOpenExisting, kAccessRead, kShareRead);
  ASSERT_NE(reading, nullptr);
  // Both readers share read, so a second reader opens; its temporary stream closes at the end of
  // the statement.
  EXPECT_NE(Open("C:\\work\\data.bin", kOpenExisting, kAccessRead, kShareRead), nullptr);
  // A writer is refused because the open reader shares read only.
  EXPECT_EQ(Open("C:\\work\\data.bin", kOpenExisting, kAccessWrite, kShareRead), nullptr);
}

TEST_F(FileStreamTest, SetLengthKeepsThePosition) {
  std::unique_ptr<IOStreamC> stream =
      Open("C:\\work\\data.bin", kOpenExisting, kAccessRead | kAccessWrite);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->Seek(8, kSeekBegin), 8);
  // Cutting the file to 4 bytes leaves the position where it was, at 8, beyond the new end.
  EXPECT_EQ(stream->SetLength(4), 0u);
  EXPECT_EQ(stream->GetLength(), 4);
  EXPECT_EQ(stream->GetPosition(), 8);  // past the new end
  // Growing the file to 12 from a position of 8 also leaves the position alone; the added bytes
  // are zeros, as the final read-back shows.
  EXPECT_EQ(stream->SetLength(12), 0u);
  EXPECT_EQ(stream->GetLength(), 12);
  EXPECT_TRUE(ThreadErrors().empty());
  // The failed seek to the new length is recorded; the seek that restores the position is not.
  EXPECT_EQ(stream->SetLength(-1), 0x80070083u);  // ERROR_NEGATIVE_SEEK
  EXPECT_EQ(ThreadErrorCodes(), Codes{0x80070083});
  // The position of 8 survives the failed call as well.
  EXPECT_EQ(stream->GetPosition(), 8);
  stream.reset();
  // Four bytes are kept, followed by the eight zero bytes from the growth to 12.
  EXPECT_EQ(ReadFileBytes("C:\\work\\data.bin"), std::string("0123") + std::string(8, '\0'));
}

// An input stream over a fixed text, with an optional failure after some reads.
class MemoryInputC : public InputStreamC {
 public:
  // A fail_after_ of -1 never fails; otherwise reads numbered above it return -1 without recording
  // anything, so with 1 the first read succeeds and the second fails.
  explicit MemoryInputC(std::string data, int fail_after = -1)
      : data_(std::move(data)), fail_after_(fail_after) {}
  std::int32_t Read(void* buffer, std::uint32_t count) override {
    // Every request is noted, failing ones included, so tests can check the sizes the copier asked
    // for.
    requests.push_back(count);
    if (fail_after_ >= 0 && static_cast<int>(requests.size()) > fail_after_) return -1;
    // Once offset_ reaches the size, this gives 0, the end of the input.
    std::size_t n = std::min<std::size_t>(count, data_.size() - offset_);
    data_.copy(static_cast<char*>(buffer), n, offset_);
    offset_ += n;
    return static_cast<std::int32_t>(n);
  }
  std::int64_t GetLength() override { return static_cast<std::int64_t>(data_.size()); }
  std::vector<std::uint32_t> requests;

 private:
  std::string data_;
  std::size_t offset_ = 0;
  int fail_after_;
};

TEST_F(FileStreamTest, CopyFromHonoursTheLimit) {
  const struct {
    std::int64_t limit;
    std::vector<std::uint32_t> requests;
    std::size_t copied;
  } cases[] = {
      {1500, {1024, 476}, 1500},
      {0, {1024, 1024, 1024}, 2000},
      {-5, {1024, 1024, 1024}, 2000},
      {100, {100}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // kOpenCreateAlways empties copy.bin for each case, so its size afterwards is what this case
    // copied.
    std::unique_ptr<IOStreamC> out = Open("C:\\work\\copy.bin", kOpenCreateAlways, kAccessWrite);
    ASSERT_NE(out, nullptr);
    MemoryInputC input(std::string(2000, 'x'));
    // Over 2000 bytes, a limit of 1500 asks for 1024, then the 476 left, and stops without reading
    // again. With no limit it asks 1024, then 1024 (getting 976), then a third 1024 that gets 0. A
    // limit of 100 asks for 100 once.
    EXPECT_EQ(out->CopyFrom(&input, c.limit), 0u);
    EXPECT_EQ(input.requests, c.requests);
    out.reset();
    EXPECT_EQ(ReadFileBytes("C:\\work\\copy.bin").size(), c.copied);
  }
}

TEST_F(FileStreamTest, CopyFromReportsFailedReadsAndWrites) {
  std::unique_ptr<IOStreamC> out = Open("C:\\work\\copy.bin", kOpenCreateAlways, kAccessWrite);
  // A read that fails without recording anything: a copy cut short is still a failure.
  MemoryInputC failing(std::string(3000, 'x'), /*fail_after=*/1);
  // The first 1024-byte read succeeds and the second fails without a record, so the status is the
  // folded ERROR_GEN_FAILURE and the buffer stays empty.
  EXPECT_EQ(out->CopyFrom(&failing, 0), FoldWin32Error(plat::ERROR_GEN_FAILURE));
  // A null input to CopyAllFrom still returns the output stream itself, and nothing is recorded.
  EXPECT_EQ(out->CopyAllFrom(nullptr), out.get());
  EXPECT_TRUE(ThreadErrors().empty());

  // A read that records its failure: that status is the copy's.
  std::unique_ptr<IOStreamC> write_only = Open("C:\\work\\data.bin", kOpenExisting, kAccessWrite);
  ASSERT_NE(write_only, nullptr);
  // The write-only stream's Read fails with its own record, and that status becomes the copy's; no
  // second record is added.
  EXPECT_EQ(out->CopyFrom(write_only.get(), 0), kStreamCannotRead);
  EXPECT_EQ(ThreadErrorCodes(), (Codes{kStreamCannotRead}));
  ClearThreadErrors();

  std::unique_ptr<IOStreamC> read_only = Open("C:\\work\\data.bin", kOpenExisting, kAccessRead);
  MemoryInputC input("abc");
  // The three-byte read succeeds; the write on the read-only stream records kStreamCannotWrite,
  // and CopyFrom then adds kStreamCopyWriteFailed last.
  EXPECT_EQ(read_only->CopyFrom(&input, 0), kStreamCopyWriteFailed);
  EXPECT_EQ(ThreadErrors().back(),
            (RecordedErrorT{kStreamCopyWriteFailed, 4, "Failed to write to a stream"}));
  ClearThreadErrors();
  MemoryInputC again("abc");
  // CopyAllFrom returns the stream whatever the outcome; the status exists only as the two
  // records.
  EXPECT_EQ(read_only->CopyAllFrom(&again), read_only.get());
  EXPECT_EQ(ThreadErrorCodes(), (Codes{kStreamCannotWrite, kStreamCopyWriteFailed}));
}

TEST_F(FileStreamTest, FileServiceOpensStreams) {
  FileNameC name = P("C:\\work\\data.bin");
  std::unique_ptr<IOStreamC> stream =
      GetFileService()->OpenStream(&name, kOpenExisting, kAccessRead, kShareRead, false);
  ASSERT_NE(stream, nullptr);
  char buffer[16];
  // The stream from the service works like one from OpenFileStream: a 16-byte buffer receives the
  // 10 bytes of data.bin.
  EXPECT_EQ(stream->Read(buffer, sizeof buffer), 10);
}

TEST_F(FileStreamTest, StdioFileOnAWindowsPath) {
  std::FILE* file = OpenStdioFileW(P("C:\\work\\data.bin"), S("rb"));
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  // fread reports the 10 bytes of data.bin even though the buffer has room for 16.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 10u);
  std::fclose(file);
  // A path with no file behind it gives null.
  EXPECT_EQ(OpenStdioFileW(P("C:\\work\\missing.bin"), S("rb")), nullptr);
}

}  // namespace
