// Moves and deletions at the next restart: what the file service schedules, and what the
// machine's boot step then makes of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using files_testing::P;
using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::Utf8;

// The registry key and value under HKEY_LOCAL_MACHINE from which Scheduled reads the list of
// pending renames.
constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";

// The scheduled entries, source and target of each, in order.
std::vector<std::pair<std::string, std::string>> Scheduled() {
  std::vector<std::pair<std::string, std::string>> entries;
  plat::HKEY key = nullptr;
  // A key that cannot be opened reads as nothing scheduled.
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, kSessionManager, 0, plat::KEY_QUERY_VALUE,
                          &key) != 0) {
    return entries;
  }
  plat::DWORD type = 0;
  plat::DWORD size = 0;
  // The first query passes no buffer and only learns the value's size; the second reads that many
  // bytes. A missing value leaves the list empty.
  if (plat::RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) == 0) {
    std::vector<std::uint8_t> bytes(size);
    if (plat::RegQueryValueExW(key, kPendingValue, nullptr, &type, bytes.data(), &size) == 0) {
      for (const plat::PendingFileRename& entry :
           plat::ParsePendingFileRenames(bytes.data(), size)) {
        // Both sides are turned into UTF-8 so the tests compare plain strings; a deletion shows an
        // empty target.
        entries.emplace_back(Utf8(StringC::FromWideText(entry.source.c_str())),
                             Utf8(StringC::FromWideText(entry.target.c_str())));
      }
    }
  }
  plat::RegCloseKey(key);
  return entries;
}

// Names in the directory other than "." and "..".
std::vector<std::string> Entries(const char16_t* pattern) {
  std::vector<std::string> names;
  plat::WIN32_FIND_DATAW data{};
  // The pattern is a search pattern such as "D:\app\*". A missing folder or no match gives an
  // empty list.
  plat::HANDLE search = plat::FindFirstFileW(pattern, &data);
  if (search == plat::INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = Utf8(StringC::FromWideText(data.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (plat::FindNextFileW(search, &data));
  plat::FindClose(search);
  return names;
}

std::string LinuxPath(const char* windows_path) {
  std::string linux_path;
  // A path that cannot be mapped fails the test, and an empty string is returned.
  EXPECT_TRUE(plat::WindowsPathToLinux(plat::testing::Widen(windows_path), &linux_path));
  return linux_path;
}

// Carries the scheduled entries out as the machine's start does; every entry must work.
void Boot() {
  std::vector<plat::PendingRenameOutcome> outcomes;
  // Zero means the run itself worked. Each outcome still carries its own error, checked one by one
  // so that a failed entry names its source.
  ASSERT_EQ(plat::RunPendingFileRenames(&outcomes), 0u);
  for (const plat::PendingRenameOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, 0u) << Utf8(StringC::FromWideText(outcome.entry.source.c_str()));
  }
}

class LocalFileRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drive D: is mapped to a fresh temporary directory through the machine configuration, so
    // every test starts with an empty D:.
    drive_d_ = plat::testing::MakeTempDirectory("veldrane-drive-d-");
    root_.WriteMachineConf("drive_d = " + drive_d_ + "\n");
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
    ASSERT_TRUE(plat::CreateDirectoryW(u"D:\\app", nullptr));
    ASSERT_TRUE(WriteFileBytes("C:\\work\\new.dll", "the new bytes"));
    // Later checks of ThreadErrorCodes then see only what the test itself records.
    ClearThreadErrors();
  }
  void TearDown() override {
    ClearThreadErrors();
    plat::testing::RemoveTree(drive_d_);
  }

  plat::testing::TempMachineRoot root_;
  std::string drive_d_;
  FlnFileServiceC service_;
};

TEST_F(LocalFileRestartTest, AMoveAcrossDrivesGoesThroughAStandByCopyThatTheBootPutsInPlace) {
  ASSERT_TRUE(WriteFileBytes("D:\\app\\x.dll", "the old bytes"));
  const FileNameC source = P("C:\\work\\new.dll");
  const FileNameC target = P("D:\\app\\x.dll");
  // Two distinct values, so that swapping the created and modified times would show.
  constexpr std::int64_t kModified = 1500000000;
  constexpr std::int64_t kCreated = 1400000000;
  ASSERT_EQ(service_.SetModifiedTime(&source, kModified), 0u);
  ASSERT_EQ(service_.SetCreatedTime(&source, kCreated), 0u);

  // C: and D: differ, so MoveOnReboot makes a stand-by copy next to the target rather than
  // scheduling a move across drives.
  ASSERT_EQ(service_.MoveOnReboot(&source, &target), 0u);

  // Nothing has moved yet; a copy with the source's bytes and times waits beside the target.
  EXPECT_EQ(ReadFileBytes("D:\\app\\x.dll"), "the old bytes");
  EXPECT_EQ(ReadFileBytes("C:\\work\\new.dll"), "the new bytes");
  std::vector<std::string> names = Entries(u"D:\\app\\*");
  // Only two names: the untouched target and the copy, named after the target with a dot and a
  // random number appended.
  ASSERT_EQ(names.size(), 2u);
  const std::string standby_name = names[0] == "x.dll" ? names[1] : names[0];
  ASSERT_EQ(standby_name.rfind("x.dll.", 0), 0u) << standby_name;
  const std::string standby = "D:\\app\\" + standby_name;
  EXPECT_EQ(ReadFileBytes(standby.c_str()), "the new bytes");
  struct stat st {};
  // stat on the host path checks the modified time; the created time is read back through the
  // service instead.
  ASSERT_EQ(::stat(LinuxPath(standby.c_str()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kModified);
  const FileNameC standby_path = P(standby.c_str());
  EXPECT_EQ(service_.GetCreatedTime(&standby_path), kCreated);

  // First the copy replaces the target, then the source goes.
  using Entry = std::pair<std::string, std::string>;
  // The copy's move is scheduled first and the source's deletion after it; "!" marks a target that
  // is to be replaced, and an empty target marks a deletion.
  EXPECT_EQ(Scheduled(), (std::vector<Entry>{{"\\??\\" + standby, "!\\??\\D:\\app\\x.dll"},
                                             {"\\??\\C:\\work\\new.dll", ""}}));

  Boot();
  // cmp exits with 0 only when both files hold the same bytes.
  ASSERT_TRUE(WriteFileBytes("C:\\work\\expected.dll", "the new bytes"));
  const auto compared = plat::testing::RunProgram(
      {"cmp", LinuxPath("C:\\work\\expected.dll"), LinuxPath("D:\\app\\x.dll")});
  ASSERT_TRUE(compared.has_value());
  EXPECT_EQ(compared->exit_code, 0) << compared->out << compared->err;
  EXPECT_FALSE(PathExists("C:\\work\\new.dll"));
  // Only x.dll remains, because the stand-by copy was renamed onto it.
  EXPECT_EQ(Entries(u"D:\\app\\*"), std::vector<std::string>{"x.dll"});
  EXPECT_TRUE(Scheduled().empty());
}

TEST_F(LocalFileRestartTest, AMoveOnOneDriveAndADeletionWaitForTheBoot) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\old.dll", "the old bytes"));
  ASSERT_TRUE(WriteFileBytes("C:\\work\\gone.tmp", "x"));
  const FileNameC source = P("C:\\work\\new.dll");
  const FileNameC target = P("C:\\work\\old.dll");
  const FileNameC gone = P("C:\\work\\gone.tmp");
  // Both paths are on C:, so no copy is made and the source itself is scheduled onto the target.
  ASSERT_EQ(service_.MoveOnReboot(&source, &target), 0u);
  ASSERT_EQ(service_.DeleteOnReboot(&gone), 0u);
  EXPECT_TRUE(PathExists("C:\\work\\gone.tmp"));
  EXPECT_EQ(ReadFileBytes("C:\\work\\old.dll"), "the old bytes");
  using Entry = std::pair<std::string, std::string>;
  // The entries appear in the order of the calls.
  EXPECT_EQ(Scheduled(),
            (std::vector<Entry>{{"\\??\\C:\\work\\new.dll", "!\\??\\C:\\work\\old.dll"},
                                {"\\??\\C:\\work\\gone.tmp", ""}}));
  Boot();
  EXPECT_EQ(ReadFileBytes("C:\\work\\old.dll"), "the new bytes");
  EXPECT_FALSE(PathExists("C:\\work\\new.dll"));
  EXPECT_FALSE(PathExists("C:\\work\\gone.tmp"));
}

// A move the system refuses to schedule (drive Z: is the whole Linux tree, which a restart never
// touches) leaves no stand-by copy behind and schedules nothing, so the source is not deleted at
// the restart while the target stays as it was.
TEST_F(LocalFileRestartTest, ARefusedMoveLeavesNoStandByCopyAndSchedulesNothing) {
  const std::string outside = plat::testing::MakeTempDirectory("veldrane-outside-");
  // The folder lies outside the machine root and is reached as Z: followed by its Linux path.
  const std::string z_folder = "Z:" + outside;
  const std::string z_target = z_folder + "\\x.dll";
  const FileNameC source = P("C:\\work\\new.dll");
  const FileNameC target = P(z_target.c_str());
  const std::uint32_t status = service_.MoveOnReboot(&source, &target);
  // The system's refusal comes back as a folded Win32 status, printed in hex when the check fails.
  EXPECT_EQ(status, 0x80070005u) << std::hex << status;
  // The stand-by copy is made in the Z: folder before the system refuses, and MoveOnReboot deletes
  // it again, which leaves the folder empty.
  EXPECT_TRUE(Entries(plat::testing::Widen((z_folder + "\\*").c_str()).c_str()).empty());
  // Because scheduling the move failed, the source's deletion is never scheduled either.
  EXPECT_TRUE(Scheduled().empty());
  EXPECT_EQ(ReadFileBytes("C:\\work\\new.dll"), "the new bytes");

  // A refused deletion records the Win32 error and returns its folded code.
  ClearThreadErrors();
  const FileNameC z_file = P((z_folder + "\\y").c_str());
  EXPECT_EQ(service_.DeleteOnReboot(&z_file), 0x80070005u);
  // Only one code is recorded, because the errors of the refused move were cleared just before.
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{0x80070005u});
  // Null arguments are refused before anything is scheduled, as the check that follows confirms.
  EXPECT_NE(service_.MoveOnReboot(nullptr, &target), 0u);
  EXPECT_NE(service_.DeleteOnReboot(nullptr), 0u);
  EXPECT_TRUE(Scheduled().empty());
  // TearDown removes only the folder for drive D:, so this folder is removed here.
  plat::testing::RemoveTree(outside);
}

}  // namespace
