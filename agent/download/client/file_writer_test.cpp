/*
 * Exercises the file writer in a test environment where the C: drive lies below RootPath()/drive_c
 * and the temporary, cache and package folders are set in the preferences. The tests cover opening
 * and making folders, resuming at an offset, the progress moving from its base, failing without a
 * report, refusing targets outside the agent's folders, open failures, and the gathering of bytes
 * into blocks. A faulting file system shows how a failed write surfaces, either as a Write that
 * answers -1 or through Close.
 */
#include "agent/download/client/file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/ui/progress_interaction.h"
#include "common/files/digester.h"
#include "common/files/testing/file_helpers.h"
#include "common/interact_api/interactions.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fault.h"

namespace file_writer_test {
namespace {

// An inform interaction that counts what it is asked to show.
class CountingInformC : public ngi_InformInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return 0; }
  std::int32_t ReportThreadError(const ngi_OutputStringI*, std::uint32_t, const char*,
                                 const HelpTopicC*, const ngi_OutputStringI*) override {
    ++thread_errors;
    // Counts the call; the value returned is not read by these tests.
    return 2;
  }
  void Report(std::int32_t, std::uint32_t, const ngi_OutputStringI*, const ngi_OutputStringI*,
              std::uint32_t, const char*, const HelpTopicC*, const ngi_OutputStringI*) override {
    ++reports;
  }
  int thread_errors = 0;
  int reports = 0;
};

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other allowed folder names are left unset, so only these three admit targets.
    env_.Set("TempDirectory", "C:\\temp");
    env_.Set("CacheDirectory", "C:\\cache");
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
  }
  std::string Linux(const std::string& below_c) const {
    return env_.RootPath() + "/drive_c/" + below_c;
  }

  log_testing::LogTestEnvironment env_;
  ngi_ProgressInteractionC progress_{nullptr};
};

TEST_F(FileWriterTest, TheFirstBlockMakesTheFolderChainAndTheFile) {
  const char* target = "C:\\cache\\a\\b\\c\\out.bin";
  {
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    // Constructing the writer makes nothing; the folders a, b and c and the file appear only with
    // Open.
    EXPECT_FALSE(log_testing::FileExists(target));
    ASSERT_EQ(1, writer.Open());
    EXPECT_EQ(1, writer.Open());  // already open
    EXPECT_EQ(5, writer.Write("hello", 5));
    EXPECT_EQ(0, writer.Write("x", 0));
    // Null data is refused before counting, so BytesWritten stays at the 5 bytes of hello.
    EXPECT_EQ(-1, writer.Write(nullptr, 3));
    EXPECT_EQ(5u, writer.BytesWritten());
    EXPECT_TRUE(writer.IsOk());
    EXPECT_STREQ(target, writer.GetTargetName());
    EXPECT_STREQ(target, writer.GetFileName());
    EXPECT_TRUE(writer.GetModifiedDate().IsEmpty());
    // Deleting the open writer closes the file.
  }
  EXPECT_EQ("hello", log_testing::ReadFile(target));
}

TEST_F(FileWriterTest, AStartOffsetKeepsTheFileAndWritesFromThere) {
  const char* target = "C:\\temp\\resume.bin";
  const std::string before(4000, 'a');
  ASSERT_TRUE(log_testing::WriteFile(target, before));
  {
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    // Before Open the offset is only recorded; Open then keeps the 4000-byte file because the
    // offset is above 0.
    writer.SetOffset(1000);
    EXPECT_EQ(1000, writer.GetOffset());
    ASSERT_EQ(1, writer.Open());
    EXPECT_EQ(3, writer.Write("xyz", 3));
    // Repositioned while open: the next bytes go there.
    writer.SetOffset(3000);
    EXPECT_EQ(2, writer.Write("QQ", 2));
    EXPECT_EQ(1, writer.Close());
    // The second Close answers kWriterAlreadyClosed.
    EXPECT_EQ(5, writer.Close());
  }
  std::string expected = before;
  expected.replace(1000, 3, "xyz");
  expected.replace(3000, 2, "QQ");
  EXPECT_EQ(expected, log_testing::ReadFile(target));

  // Offset 0: the file is truncated.
  {
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    writer.SetOffset(0);
    ASSERT_EQ(1, writer.Open());
    EXPECT_EQ(2, writer.Write("ok", 2));
  }
  EXPECT_EQ("ok", log_testing::ReadFile(target));

  // A start offset beyond 4 GiB stays 64-bit.
  {
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    // The halves 0x10 and 0x1 combine to 4294967312, above what 32 bits hold.
    writer.SetPosition(0x10, 0x1);
    EXPECT_EQ(0x100000010LL, writer.GetOffset());
  }
}

TEST_F(FileWriterTest, TheProgressMovesFromItsBasePosition) {
  progress_.SetRangeEnd(10000);
  progress_.SetPosition(500);
  zud_FileWriterC writer("C:\\temp\\p.bin", &progress_, nullptr, nullptr);
  EXPECT_EQ(&progress_, writer.GetProgress());
  writer.SetOffset(100);
  // The base 500 read at construction plus offset 100 gives 600.
  EXPECT_EQ(600, progress_.GetPosition());
  ASSERT_EQ(1, writer.Open());
  // Open repeats SetOffset with the same offset, so the position stays 600.
  EXPECT_EQ(600, progress_.GetPosition());
  EXPECT_EQ(4, writer.Write("abcd", 4));
  EXPECT_EQ(0, writer.Write("abcd", 0));
  // The zero-length Write adds nothing, so 600 plus 4 gives 604.
  EXPECT_EQ(604, progress_.GetPosition());
  // Once bytes were written, an offset moves the file, not the progress.
  writer.SetOffset(0);
  EXPECT_EQ(604, progress_.GetPosition());
}

TEST_F(FileWriterTest, FailWithoutTextOnlyClearsTheOkFlag) {
  CountingInformC inform;
  ngi_StringManagerI* strings = nullptr;
  zud_FileWriterC writer("C:\\temp\\f.bin", nullptr, &inform, strings);
  writer.Fail(nullptr);
  EXPECT_FALSE(writer.IsOk());
  // With a null string manager even a text reaches neither count.
  writer.Fail("shown only with a string manager");
  EXPECT_EQ(0, inform.thread_errors);
  EXPECT_EQ(0, inform.reports);
  // A successful open makes the writer good again.
  ASSERT_EQ(1, writer.Open());
  EXPECT_TRUE(writer.IsOk());
}

TEST_F(FileWriterTest, TargetsOutsideTheAgentsFoldersAreRefusedAndNothingIsMade) {
  const std::string outside = env_.RootPath() + "-outside";
  std::filesystem::create_directories(Linux("cache"));
  std::filesystem::create_directories(outside);
  // A link inside the cache that leads outside, so only resolving links catches the case.
  std::filesystem::create_directory_symlink(outside, Linux("cache/link"));
  // A Z: path naming the outside folder, with slashes turned into backslashes.
  std::string on_z = "Z:" + outside + "\\made\\file.bin";
  for (char& c : on_z) {
    if (c == '/') c = '\\';
  }
  const struct {
    const char* what;
    std::string target;
    std::string made;  // Linux path that must not appear
  } cases[] = {
      {"drive Z:", on_z, outside + "/made"},
      {"'..' out of the cache", "C:\\cache\\..\\windows\\x\\file.bin", Linux("windows")},
      {"'..' deeper", "C:\\cache\\a\\..\\..\\evil.bin", Linux("evil.bin")},
      {"a link out of the cache", "C:\\cache\\link\\sub\\file.bin", outside + "/sub"},
      {"another folder of C:", "C:\\apps\\file.bin", Linux("apps")},
      {"the cache folder itself", "C:\\cache", Linux("cache/none")},
      {"empty", "", Linux("none")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zud_FileWriterC writer(c.target.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(kWriterRefused, writer.Open());
    EXPECT_FALSE(writer.IsOk());
    // A refused writer has no file, so Write answers -1.
    EXPECT_EQ(-1, writer.Write("x", 1));
    EXPECT_FALSE(std::filesystem::exists(c.made)) << c.made;
  }
  // Nothing at all was made in the outside folder, by any case.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // Each of the agent's folders is allowed, also reached through '..' that stays inside.
  for (const char* target : {"C:\\temp\\t.bin", "C:\\cache\\x\\..\\c.bin", "C:\\pkgs\\p\\p.bin"}) {
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    EXPECT_EQ(1, writer.Open()) << target;
  }
}

TEST_F(FileWriterTest, ATargetThatCannotBeOpenedFailsTheWriter) {
  // A folder of that name is in the way.
  std::filesystem::create_directories(Linux("temp/busy"));
  // The target names an existing folder, so opening fails even after the directory step.
  zud_FileWriterC writer("C:\\temp\\busy", nullptr, nullptr, nullptr);
  EXPECT_EQ(kWriterOpenFailed, writer.Open());
  EXPECT_FALSE(writer.IsOk());
  EXPECT_EQ(-1, writer.Write("x", 1));
  // Close answers 1 on a writer with no file and keeps it failed.
  EXPECT_EQ(1, writer.Close());
}

// Bytes that differ from block to block, so that a block written twice, lost or out of place
// shows in the file and in the digest.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Because 131 is odd, i*131 mod 256 repeats every 256 bytes, and kWriterBlockSize is a
    // multiple of 256. The i/4093 term shifts the values as i grows, so no two blocks are alike.
    bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  }
  return bytes;
}

TEST_F(FileWriterTest, EveryByteReachesTheFileAndTheDigestInOrder) {
  const std::size_t kBlock = kWriterBlockSize;
  const struct {
    const char* what;
    std::string data;
    std::size_t piece;  // the length of each Write
  } cases[] = {
      {"blocks of the network's reads", Pattern(2 * kBlock + kBlock / 2), 16384},
      {"one write of several blocks", Pattern(2 * kBlock + 7), 2 * kBlock + 7},
      {"odd pieces across block ends", Pattern(kBlock + 4099), 4097},
      {"exactly one block", Pattern(kBlock), kBlock},
      {"less than a block", Pattern(1000), 333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* target = "C:\\temp\\digested.bin";
    DigesterMD5C digest;
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    writer.SetDigester(&digest);
    ASSERT_EQ(1, writer.Open());
    for (std::size_t at = 0; at < c.data.size(); at += c.piece) {
      const auto length = static_cast<std::uint32_t>(std::min(c.piece, c.data.size() - at));
      ASSERT_EQ(static_cast<int>(length), writer.Write(c.data.data() + at, length));
    }
    EXPECT_EQ(c.data.size(), writer.BytesWritten());
    EXPECT_EQ(1, writer.Close());
    EXPECT_TRUE(writer.IsOk());
    // Finish is called only after Close, which drains the helper thread.
    digest.Finish();
    EXPECT_EQ(files_testing::Md5Of(c.data), digest.hex());
    EXPECT_TRUE(log_testing::ReadFile(target) == c.data);
  }
}

TEST_F(FileWriterTest, BytesGatheredBeforeANewOffsetGoWhereTheyBelong) {
  const char* target = "C:\\temp\\ranges.bin";
  // The first block is put down when it fills; its last 100 bytes are still gathered when the
  // offset changes.
  const std::string first = Pattern(kWriterBlockSize + 100);
  const std::string second = Pattern(300);
  DigesterMD5C digest;
  {
    zud_FileWriterC writer(target, nullptr, nullptr, nullptr);
    writer.SetDigester(&digest);
    ASSERT_EQ(1, writer.Open());
    ASSERT_EQ(static_cast<int>(first.size()),
              writer.Write(first.data(), static_cast<std::uint32_t>(first.size())));
    // The next range starts at 50: its bytes land over the first range's.
    writer.SetOffset(50);
    ASSERT_EQ(300, writer.Write(second.data(), 300));
    // Deleting the writer puts the rest down.
  }
  std::string expected = first;
  expected.replace(50, 300, second);
  EXPECT_TRUE(log_testing::ReadFile(target) == expected);
  // The digest follows the bytes as they were written, not the file.
  digest.Finish();
  // The digest covers the bytes in the order they were written, so the overwritten 300 bytes count
  // twice in it.
  EXPECT_EQ(files_testing::Md5Of(first + second), digest.hex());
}

TEST_F(FileWriterTest, AFailedWriteFailsTheWriter) {
  using plat::fault::FaultT;
  using plat::fault::KindE;
  using plat::fault::ScopedFaultC;
  using plat::fault::SiteE;
  const std::string data = Pattern(2 * kWriterBlockSize + 10);
  const struct {
    const char* what;
    KindE kind;
    std::uint64_t after;
    bool digested;
    // The Write (by its number, 16 KiB each) that answers -1; none: Close fails the writer.
    int failing_write;
  } cases[] = {
      {"a full disk in the first block", KindE::kNoSpace, 0, false, 16},
      {"an input/output error in the second block", KindE::kIoError, kWriterBlockSize, true, 32},
      {"a full disk with digest, first block", KindE::kNoSpace, 10, true, 16},
      {"a full disk in the last bytes", KindE::kNoSpace, 2 * kWriterBlockSize, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DigesterMD5C digest;
    zud_FileWriterC writer("C:\\temp\\full.bin", nullptr, nullptr, nullptr);
    if (c.digested) writer.SetDigester(&digest);
    // The injected fault hits file writes to full.bin, as configured by the after field of each
    // case.
    const ScopedFaultC fault(FaultT{SiteE::kFileWrite, c.kind, "full.bin", c.after, -1});
    ASSERT_EQ(1, writer.Open());
    int failed_at = -1;
    for (std::size_t at = 0, n = 1; at < data.size(); at += 16384, ++n) {
      const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(16384, data.size() - at));
      const int taken = writer.Write(data.data() + at, length);
      if (taken < 0) {
        failed_at = static_cast<int>(n);
        break;
      }
      EXPECT_EQ(static_cast<int>(length), taken);
      EXPECT_TRUE(writer.IsOk());
    }
    EXPECT_EQ(c.failing_write, failed_at);
    EXPECT_EQ(1, writer.Close());
    EXPECT_FALSE(writer.IsOk());
    // The fault fires exactly once per case, in the single write that fails.
    EXPECT_EQ(1, fault.Hits());
  }
}

}  // namespace
}  // namespace file_writer_test
