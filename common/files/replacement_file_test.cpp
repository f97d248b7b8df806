/*
 * Exercises ReplacementFileC on a temporary machine root whose C: drive is a folder under
 * root_.path(). The cases are the usual Create, write, FlushToDisk and ReplaceTarget sequence, a
 * replace while another user holds the target open, an abandoned rewrite, the clean-up of leftover
 * temporaries, and a target in a missing folder. Each test lets the ReplacementFileC go out of
 * scope before checking that its temporary file is gone, since the destructor deletes an
 * unreplaced one.
 */
#include "common/files/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;
using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::StartNobodyReader;
using files_testing::WriteFileBytes;

std::string Utf8Of(const FileNameC& path) { return foundation_testing::Utf8(path.GetText()); }

// Writes the temporary file as a writer does that lets others read it but not write it.
bool WriteTemporary(const FileNameC& path, const std::string& bytes) {
  const std::string text = Utf8Of(path);
  // Widens each byte to a char16_t, which holds for the ASCII paths these tests use.
  const std::u16string wide(text.begin(), text.end());
  // Sharing only reading denies others writing. Create's hold handle only reads, so this open
  // succeeding shows that the hold does not stand in a writer's way.
  plat::HANDLE file = plat::CreateFileW(wide.c_str(), plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                                        nullptr, plat::CREATE_ALWAYS, 0, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return false;
  plat::DWORD written = 0;
  const bool ok = plat::WriteFile(file, bytes.data(), static_cast<plat::DWORD>(bytes.size()),
                                  &written, nullptr) &&
                  written == bytes.size();
  // The handle is closed before FlushToDisk and ReplaceTarget run, and the result counts as good
  // only if the close also succeeds.
  return plat::CloseHandle(file) && ok;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr)); }

  plat::testing::TempMachineRoot root_;
};

TEST_F(ReplacementFileTest, ReplacesTheTargetWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\a.xml", "old"));
  std::string temporary;
  {
    ReplacementFileC file;
    ASSERT_EQ(file.Create(P("C:\\work\\a.xml")), 0u);
    temporary = Utf8Of(file.path());
    ASSERT_TRUE(WriteTemporary(file.path(), "new"));
    // Writing the temporary file must leave the target untouched until the rename.
    EXPECT_EQ(ReadFileBytes("C:\\work\\a.xml"), "old");
    EXPECT_EQ(file.FlushToDisk(), 0u);
    EXPECT_EQ(file.ReplaceTarget(P("C:\\work\\a.xml")), 0u);
  }
  // The block has ended and the destructor has run; since ReplaceTarget succeeded, it must not
  // have deleted anything.
  EXPECT_EQ(ReadFileBytes("C:\\work\\a.xml"), "new");
  EXPECT_FALSE(PathExists(temporary.c_str()));
}

// A file that every user may read, such as a package cache's index: another user who holds it
// open, denying what a reader may deny, does not keep root from replacing it. The reader's handle
// keeps the old bytes; a new open finds the new ones.
TEST_F(ReplacementFileTest, ReplacesATargetThatAnotherUserHoldsOpen) {
  // chmod and the second user need root, so the test fails outright rather than passing without
  // checking anything.
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  // 0755 on the root and 0644 on the file let the other user reach and read the target.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes("C:\\work\\index.xml", "old bytes"));
  ASSERT_EQ(::chmod((root_.path() + "/drive_c/work/index.xml").c_str(), 0644), 0);

  const auto reader = StartNobodyReader(u"C:\\work\\index.xml", "old bytes", "new bytes");
  ASSERT_TRUE(reader->started());
  // Waits for the reader's signal so that the target is held open before the rewrite begins.
  ASSERT_TRUE(reader->channel().Expect('r'));

  std::string temporary;
  {
    ReplacementFileC file;
    ASSERT_EQ(file.Create(P("C:\\work\\index.xml")), 0u);
    temporary = Utf8Of(file.path());
    ASSERT_TRUE(WriteTemporary(file.path(), "new bytes"));
    EXPECT_EQ(file.FlushToDisk(), 0u);
    EXPECT_EQ(file.ReplaceTarget(P("C:\\work\\index.xml")), 0u);
  }
  // Sent only after the ReplacementFileC is gone, so the reader held its handle through the whole
  // rename. Wait must then return 0.
  reader->channel().Send('c');
  EXPECT_EQ(reader->Wait(), 0);
  EXPECT_EQ(ReadFileBytes("C:\\work\\index.xml"), "new bytes");
  EXPECT_FALSE(PathExists(temporary.c_str()));
}

TEST_F(ReplacementFileTest, AnAbandonedRewriteLeavesTheTargetAndNoTemporary) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\a.xml", "old"));
  std::string temporary;
  {
    ReplacementFileC file;
    ASSERT_EQ(file.Create(P("C:\\work\\a.xml")), 0u);
    temporary = Utf8Of(file.path());
    // The name must start with the target's full path and a dot and end in .tmp, the form
    // IsTemporaryOf looks for.
    EXPECT_NE(temporary.find("C:\\work\\a.xml."), std::string::npos) << temporary;
    EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
    ASSERT_TRUE(WriteTemporary(file.path(), "half"));
  }
  // Without ReplaceTarget, the destructor deletes the temporary file and the target keeps its old
  // bytes.
  EXPECT_EQ(ReadFileBytes("C:\\work\\a.xml"), "old");
  EXPECT_FALSE(PathExists(temporary.c_str()));
}

// Temporaries that killed rewrites left go; a live rewrite's, and files that only look alike,
// stay.
TEST_F(ReplacementFileTest, MakingOneRemovesWhatKilledRewritesOfTheTargetLeft) {
  // None of these four files is held open, so the clean-up's probe can open each one. Only
  // digit-numbered names of a.xml, in either case, qualify.
  ASSERT_TRUE(WriteFileBytes("C:\\work\\a.xml.123.tmp", "killed"));
  ASSERT_TRUE(WriteFileBytes("C:\\work\\A.XML.77.tmp", "killed too"));
  ASSERT_TRUE(WriteFileBytes("C:\\work\\a.xml.x1.tmp", "not a number"));
  ASSERT_TRUE(WriteFileBytes("C:\\work\\b.xml.5.tmp", "another target's"));
  ReplacementFileC live;
  // live keeps its hold until the test ends, so next's probe fails on live's file and leaves it.
  ASSERT_EQ(live.Create(P("C:\\work\\a.xml")), 0u);
  const std::string live_path = Utf8Of(live.path());

  ReplacementFileC next;
  ASSERT_EQ(next.Create(P("C:\\work\\a.xml")), 0u);
  EXPECT_FALSE(PathExists("C:\\work\\a.xml.123.tmp"));
  // Removed because the search matches the target's name without regard to case.
  EXPECT_FALSE(PathExists("C:\\work\\A.XML.77.tmp"));
  // Kept because the part between the name and .tmp is not all digits.
  EXPECT_TRUE(PathExists("C:\\work\\a.xml.x1.tmp"));
  EXPECT_TRUE(PathExists("C:\\work\\b.xml.5.tmp"));
  EXPECT_TRUE(PathExists(live_path.c_str()));
  EXPECT_NE(Utf8Of(next.path()), live_path);
}

TEST_F(ReplacementFileTest, ATargetInAMissingFolderFails) {
  ReplacementFileC file;
  // Making the unique file fails, so Create returns the recorded error (or ERROR_GEN_FAILURE),
  // never 0.
  EXPECT_NE(file.Create(P("C:\\missing\\a.xml")), 0u);
}

}  // namespace
