/*
 * Tests the directory scan against a temporary machine root, whose drive_c folder is the C: drive
 * that the paths name. SetUp builds one folder with three files and a subfolder, plus one empty
 * folder. Names drains a scan through any of the three read functions, checks each entry's fixed
 * fields, and collects the names so each test can compare whole sets.
 */
#include "common/runtime/dir_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

class DirScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = fs::path(root_.path()) / "drive_c";
    fs::create_directories(drive_ / "scan" / "sub");
    fs::create_directories(drive_ / "empty");
    // One name is non-ASCII UTF-8, so the wide read and the 8-bit reads give it different bytes.
    for (const char* name : {"B.txt", "a.TXT",
                             "\xC3\x9Cn\xC3\xAF"
                             "code.txt"}) {
      std::ofstream(drive_ / "scan" / name) << "x";
    }
  }

  // Every name a read function gives, until the end; "<error>" for a failed read.
  std::multiset<std::string> Names(DirectoryScanC* scan,
                                   int (*read)(DirectoryScanC*, DirectoryEntryC*,
                                               DirectoryEntryC**)) {
    std::multiset<std::string> names;
    // The guard ends a scan that never reports its end after 100 reads, so a fault fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
      DirectoryEntryC entry;
      DirectoryEntryC* out = nullptr;
      // A failed read leaves the scan usable, so it is counted as "<error>" and the loop goes on
      // to the next entry.
      if (read(scan, &entry, &out) != 0) {
        names.insert("<error>");
        continue;
      }
      // A null out with a result of 0 is the end of the scan.
      if (!out) break;
      EXPECT_EQ(out, &entry);
      EXPECT_EQ(entry.inode, 0);
      EXPECT_EQ(entry.record_length, sizeof(DirectoryEntryC));
      EXPECT_EQ(entry.name_length, std::string(entry.name).size());
      // A multiset is used because the order of entries is not fixed and a name read twice must
      // still show.
      names.insert(entry.name);
    }
    return names;
  }

  plat::testing::TempMachineRoot root_;
  fs::path drive_;
};

TEST_F(DirScanTest, EmptyDirectoryGivesDotAndDotDotThenTheEnd) {
  DirectoryScanC* scan = OpenDirectory(u"C:\\empty");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(Names(scan, ReadDirectory), (std::multiset<std::string>{".", ".."}));
  DirectoryEntryC entry;
  // out starts at a real entry so the test can see the read set it to null.
  DirectoryEntryC* out = &entry;
  EXPECT_EQ(ReadDirectory(scan, &entry, &out), 0);  // the end stays the end
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CloseDirectory(scan), 0);
}

TEST_F(DirScanTest, NamesComeInUtf8OrTheSystemCodePage) {
  // The 8-bit forms read the system code page from the machine configuration, and 1252 fixes which
  // bytes the non-ASCII name takes.
  root_.WriteMachineConf("system_code_page = 1252\n");
  const std::multiset<std::string> utf8 = {".",
                                           "..",
                                           "B.txt",
                                           "a.TXT",
                                           "sub",
                                           "\xC3\x9Cn\xC3\xAF"
                                           "code.txt"};
  DirectoryScanC* scan = OpenDirectory(u"C:\\scan");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(Names(scan, ReadDirectory), utf8);
  CloseDirectory(scan);

  scan = OpenDirectoryA("C:\\SCAN\\");  // any case, trailing backslash
  ASSERT_NE(scan, nullptr);
  // ReadDirectoryA gives the non-ASCII name in the code page's single bytes and leaves the ASCII
  // names unchanged.
  EXPECT_EQ(Names(scan, ReadDirectoryA),
            (std::multiset<std::string>{".", "..", "B.txt", "a.TXT", "sub",
                                        "\xDCn\xEF"
                                        "code.txt"}));
  CloseDirectory(scan);

  scan = OpenDirectoryA("C:\\scan");
  ASSERT_NE(scan, nullptr);
  // Only ASCII letters are lowered: "B.txt" becomes "b.txt" and "a.TXT" becomes "a.txt", while the
  // code page bytes stay as they are.
  EXPECT_EQ(Names(scan, ReadDirectoryLower),
            (std::multiset<std::string>{".", "..", "b.txt", "a.txt", "sub",
                                        "\xDCn\xEF"
                                        "code.txt"}));
  CloseDirectory(scan);
}

TEST_F(DirScanTest, NameTheCodePageCannotHoldFailsThatReadOnly) {
  root_.WriteMachineConf("system_code_page = 1252\n");
  // This name cannot be held in the code page, so only the read that reaches it returns -1.
  std::ofstream(drive_ / "scan" / "\xE6\x97\xA5\xE6\x9C\xAC.txt") << "x";
  // The scan is opened with the wide form and read with the 8-bit one, because the read function,
  // not the open, chooses the name's encoding.
  DirectoryScanC* scan = OpenDirectory(u"C:\\scan");
  ASSERT_NE(scan, nullptr);
  const std::multiset<std::string> names = Names(scan, ReadDirectoryA);
  EXPECT_EQ(names.count("<error>"), 1u);
  EXPECT_EQ(names.count("B.txt"), 1u);
  // Seven names: ".", "..", the three readable files, "sub" and one "<error>".
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(CloseDirectory(scan), 0);
}

TEST_F(DirScanTest, LongUnicodeNamesFitTheEntry) {
  std::string name;
  // 84 characters of three UTF-8 bytes each make 252 bytes, well under the 781 bytes (3 × 260 + 1)
  // of the entry's name.
  for (int i = 0; i < 84; ++i) name += "\xE6\x97\xA5";  // 252 bytes, 84 characters
  std::ofstream(drive_ / "empty" / name) << "x";
  DirectoryScanC* scan = OpenDirectory(u"C:\\empty");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(Names(scan, ReadDirectory), (std::multiset<std::string>{".", "..", name}));
  CloseDirectory(scan);
}

TEST_F(DirScanTest, OnlyExistingDirectoriesOpen) {
  EXPECT_EQ(OpenDirectory(nullptr), nullptr);
  EXPECT_EQ(OpenDirectory(u""), nullptr);
  EXPECT_EQ(OpenDirectory(u"C:\\missing"), nullptr);
  // An existing file is not a directory, so it does not open either.
  EXPECT_EQ(OpenDirectory(u"C:\\scan\\B.txt"), nullptr);
  EXPECT_EQ(OpenDirectoryA(nullptr), nullptr);
  EXPECT_EQ(OpenDirectoryA(""), nullptr);
}

TEST_F(DirScanTest, BadArgumentsAreRefused) {
  DirectoryScanC* scan = OpenDirectory(u"C:\\scan");
  ASSERT_NE(scan, nullptr);
  DirectoryEntryC entry;
  DirectoryEntryC* out = nullptr;
  EXPECT_EQ(ReadDirectory(nullptr, &entry, &out), -1);
  EXPECT_EQ(ReadDirectory(scan, nullptr, &out), -1);
  EXPECT_EQ(ReadDirectory(scan, &entry, nullptr), -1);
  // A scan can be closed without ever being read.
  EXPECT_EQ(CloseDirectory(scan), 0);  // never read
  EXPECT_EQ(CloseDirectory(nullptr), -1);
}

}  // namespace
