// Faults a test arms: writes, copies and registry commits fail or stop short where and when the
// fault says, and nowhere else.
#include "platform/fault.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/fs_test_util.h"
#include "platform/testing/registry_keys.h"

namespace plat {
namespace {

using fault::KindE;
using fault::ScopedFaultC;
using fault::SiteE;
using fs_test::FsTest;

// The fixture adds a helper that writes text into a fresh file in one WriteFile call and reports
// the call's result, its error and the bytes it counted.
class FaultTest : public FsTest {
 protected:
  // Writes the text to a new file in one WriteFile call; the call's result, its error and the
  // bytes it reported.
  struct WriteT {
    bool ok = false;
    DWORD error = ERROR_SUCCESS;
    DWORD written = 0;
  };
  static WriteT WriteNew(const std::u16string& path, const std::string& text) {
    WriteT result;
    // CREATE_ALWAYS truncates, so each case starts from an empty file whatever the last case left
    // behind.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // When the open fails, ok stays false and written stays 0.
    if (file == INVALID_HANDLE_VALUE) return result;
    // The error is cleared first so that result.error shows only what WriteFile set; on success it
    // stays ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    result.ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &result.written,
                          nullptr) != 0;
    result.error = GetLastError();
    CloseHandle(file);
    return result;
  }
};

TEST_F(FaultTest, AWriteFailsWhereTheFaultSaysAndTheFileHoldsWhatCameBefore) {
  const std::string text(10000, 'x');
  // Each case gives a fault kind, the bytes let through before the fault fires, the expected
  // result and error, and exactly what the file holds afterwards.
  const struct {
    const char* name;
    KindE kind;
    std::uint64_t after;
    bool ok;
    DWORD error;
    std::string kept;
  } cases[] = {
      {"full disk at once", KindE::kNoSpace, 0, false, ERROR_DISK_FULL, ""},
      {"full disk after 4096 bytes", KindE::kNoSpace, 4096, false, ERROR_DISK_FULL,
       std::string(4096, 'x')},
      {"input/output error after 1 byte", KindE::kIoError, 1, false, ERROR_GEN_FAILURE, "x"},
      // A short write is no failure: the layer writes the rest itself.
      {"short writes", KindE::kShortWrite, 100, true, ERROR_SUCCESS, text},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new fault per case restarts the byte count that after_bytes keeps across calls. The path
    // part "/faulty" matches only faulty.txt's Linux path.
    ScopedFaultC fault({SiteE::kFileWrite, test.kind, "/faulty", test.after});
    const WriteT result = WriteNew(u"C:\\faulty.txt", text);
    EXPECT_EQ(result.ok, test.ok);
    if (!test.ok) {
      EXPECT_EQ(result.error, test.error);
    }
    // The written count equals the bytes kept: 4096 and 1 in the failing cases, and all 10000 for
    // short writes, whose rest the layer writes itself.
    EXPECT_EQ(result.written, test.kept.size());
    EXPECT_EQ(ReadWhole(u"C:\\faulty.txt"), test.kept);
    EXPECT_GT(fault.Hits(), 0);
  }
}

TEST_F(FaultTest, OnlyTheNamedFileAndOnlyWhileArmedIsHit) {
  {
    // The path part spares sound.txt, so only a write to faulty.txt can fail.
    ScopedFaultC fault({SiteE::kFileWrite, KindE::kNoSpace, "/faulty"});
    EXPECT_TRUE(WriteNew(u"C:\\sound.txt", "sound").ok);
    EXPECT_EQ(ReadWhole(u"C:\\sound.txt"), "sound");
    // A fault for copies does not touch a plain write.
    ScopedFaultC copies({SiteE::kFileCopy, KindE::kNoSpace, ""});
    EXPECT_TRUE(WriteNew(u"C:\\sound2.txt", "sound").ok);
    EXPECT_FALSE(WriteNew(u"C:\\faulty.txt", "lost").ok);
    // Only the faulty.txt write counts as a hit; the copy fault saw no call at all.
    EXPECT_EQ(fault.Hits(), 1);
    EXPECT_EQ(copies.Hits(), 0);
  }
  // Once the scope ends, both faults are disarmed and the same name takes a write normally.
  EXPECT_TRUE(WriteNew(u"C:\\faulty.txt", "written").ok);
  EXPECT_EQ(ReadWhole(u"C:\\faulty.txt"), "written");
}

TEST_F(FaultTest, AFaultFiresTheTimesItIsGiven) {
  // times = 2 makes the first two writes fail; the third succeeds, and its text is what the file
  // keeps.
  ScopedFaultC fault({SiteE::kFileWrite, KindE::kIoError, "/faulty", 0, 2});
  EXPECT_FALSE(WriteNew(u"C:\\faulty.txt", "one").ok);
  EXPECT_FALSE(WriteNew(u"C:\\faulty.txt", "two").ok);
  EXPECT_TRUE(WriteNew(u"C:\\faulty.txt", "three").ok);
  EXPECT_EQ(ReadWhole(u"C:\\faulty.txt"), "three");
  EXPECT_EQ(fault.Hits(), 2);
}

TEST_F(FaultTest, TheRunTimesStreamsAndDescriptorsMeetTheFault) {
  ScopedFaultC fault({SiteE::kFileWrite, KindE::kNoSpace, "/faulty"});
  std::FILE* stream = crt::_wfsopen(u"C:\\faulty-stream.txt", u"wb", crt::_SH_DENYNO);
  ASSERT_NE(stream, nullptr);
  std::fputs("text", stream);
  // fputs only fills the stream's buffer; the fault shows when fflush writes the buffer out.
  EXPECT_NE(std::fflush(stream), 0);
  std::fclose(stream);
  const int fd =
      crt::_open("C:\\faulty-descriptor.txt", crt::_O_CREAT | crt::_O_WRONLY | crt::_O_BINARY,
                 crt::_S_IREAD | crt::_S_IWRITE);
  ASSERT_GE(fd, 0);
  // The descriptor write returns -1, so the two hits are the stream flush and this write.
  EXPECT_EQ(crt::_write(fd, "text", 4), -1);
  crt::_close(fd);
  EXPECT_EQ(fault.Hits(), 2);
}

TEST_F(FaultTest, ANewLinuxFileMeetsTheFaultAndHoldsWhatCameBefore) {
  const std::string text(20000, 'x');
  const struct {
    const char* name;
    KindE kind;
    std::uint64_t after;
    bool ok;
    std::string kept;
  } cases[] = {
      {"full disk at once", KindE::kNoSpace, 0, false, ""},
      {"input/output error after 5000 bytes", KindE::kIoError, 5000, false, std::string(5000, 'x')},
      // The stream writes the rest of a short write itself.
      {"short writes", KindE::kShortWrite, 100, true, text},
  };
  ASSERT_TRUE(CreateDirectoryW(u"C:\\made", nullptr));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The name is removed each time because OpenNewLinuxFile creates exclusively and fails when
    // something has the name.
    const std::string path = OnDriveC("made/faulty.bin");
    ::unlink(path.c_str());
    ScopedFaultC fault({SiteE::kFileWrite, test.kind, "/faulty", test.after});
    std::FILE* stream = crt::OpenNewLinuxFile(path.c_str());
    ASSERT_NE(stream, nullptr);
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    const bool closed = std::fclose(stream) == 0;
    // A buffered stream may report the failure at fwrite or only at fclose, so the two results are
    // checked together.
    EXPECT_EQ(written && closed, test.ok);
    EXPECT_EQ(ReadWhole(u"C:\\made\\faulty.bin"), test.kept);
    EXPECT_GT(fault.Hits(), 0);
  }
  // Bytes that wait in the stream's buffer meet the fault when the close writes them.
  ScopedFaultC fault({SiteE::kFileWrite, KindE::kNoSpace, "/faulty"});
  std::FILE* stream = crt::OpenNewLinuxFile(OnDriveC("made/faulty-line.txt").c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_GE(std::fputs("one line\n", stream), 0);
  // "one line\n" stays buffered through fputs, so only fclose meets the fault and returns nonzero.
  EXPECT_NE(std::fclose(stream), 0);
  EXPECT_EQ(fault.Hits(), 1);
}

TEST_F(FaultTest, AFailedCopyLeavesNoDestination) {
  MakeFile(u"C:\\source.bin", std::string(300000, 's'));
  // The copy fails once 65536 of the 300000 bytes have passed, and the partly written destination
  // must be gone afterwards.
  ScopedFaultC fault({SiteE::kFileCopy, KindE::kNoSpace, "/faulty", 65536});
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CopyFileW(u"C:\\source.bin", u"C:\\faulty.bin", 0));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(GetFileAttributesW(u"C:\\faulty.bin"), INVALID_FILE_ATTRIBUTES);
  EXPECT_GT(fault.Hits(), 0);
  // Another destination copies whole.
  EXPECT_TRUE(CopyFileW(u"C:\\source.bin", u"C:\\copy.bin", 0));
  EXPECT_EQ(ReadWhole(u"C:\\copy.bin"), std::string(300000, 's'));
}

TEST_F(FaultTest, AFailedRegistryCommitChangesNothing) {
  HKEY key = registry_test::CreateKey(HKEY_CURRENT_USER, u"Software\\Faults");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(registry_test::SetString(key, u"kept", u"before"), ERROR_SUCCESS);
  const struct {
    KindE kind;
    LONG error;
  } cases[] = {{KindE::kNoSpace, ERROR_DISK_FULL}, {KindE::kIoError, ERROR_REGISTRY_IO_FAILED}};
  for (const auto& test : cases) {
    ScopedFaultC fault({SiteE::kRegistryCommit, test.kind, ""});
    EXPECT_EQ(registry_test::SetString(key, u"kept", u"after"), test.error);
    EXPECT_EQ(registry_test::SetString(key, u"new", u"value"), test.error);
    // Replacing an existing value and creating a new one both reach the commit, so both fail and
    // both count.
    EXPECT_EQ(fault.Hits(), 2);
  }
  EXPECT_EQ(registry_test::GetString(key, u"kept"), u"before");
  // The read fails with error 2 (ERROR_FILE_NOT_FOUND): neither failed commit created the value.
  EXPECT_EQ(registry_test::GetString(key, u"new"), u"<error 2>");
  // Disarmed, the hive takes changes again.
  EXPECT_EQ(registry_test::SetString(key, u"new", u"value"), ERROR_SUCCESS);
  EXPECT_EQ(registry_test::GetString(key, u"new"), u"value");
  RegCloseKey(key);
}

}  // namespace
}  // namespace plat
