// The local file service's tree operations (sizes, copies and deletions of directory trees, and
// the drive list) checked against find and diff -r.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/files/file_lister.h"
#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/fs.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using files_testing::LinuxPathOf;
using files_testing::MakeTree;
using files_testing::P;
using files_testing::PathExists;
using files_testing::SetReadOnlyAttribute;
using files_testing::WriteFileBytes;
using foundation_testing::ClearThreadErrors;
using foundation_testing::Utf8;
using plat::testing::RunProgram;

constexpr int kTreeFiles = 2000;

// What find says of the files below a Linux folder: their byte sum and number.
struct FindTotalsT {
  std::int64_t bytes = 0;
  std::int32_t files = 0;
  std::size_t longest_path = 0;  // in bytes, of the Linux path
};

FindTotalsT FindTotals(const std::string& linux_dir) {
  FindTotalsT totals;
  auto result = RunProgram({"find", linux_dir, "-type", "f", "-printf", "%s %p\\n"});
  EXPECT_TRUE(result && result->exit_code == 0);
  if (!result) return totals;
  std::istringstream lines(result->out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    totals.bytes += std::stoll(line.substr(0, space));
    ++totals.files;
    totals.longest_path = std::max(totals.longest_path, line.size() - space - 1);
  }
  return totals;
}

// Everything find lists below (and with) the folder; empty when it is gone.
std::string FindAll(const std::string& linux_dir) {
  auto result = RunProgram({"find", linux_dir});
  return result ? result->out : "<find failed>";
}

// The progress calls of a copy: the totals seen and the files reported.
struct ProgressLogT {
  std::set<std::pair<std::uint64_t, std::uint32_t>> totals;
  std::set<std::string> sources;
  int calls = 0;
  bool cancel = false;
};

bool LogProgress(const FileNameC* source, const FileNameC*, std::uint64_t total_bytes,
                 std::uint32_t total_files, std::uint64_t, std::uint64_t, void* context) {
  auto* log = static_cast<ProgressLogT*>(context);
  log->totals.emplace(total_bytes, total_files);
  log->sources.insert(Utf8(source->GetText()));
  ++log->calls;
  return !log->cancel;
}

class LocalFileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = LinuxPathOf("C:\\tree");
    MakeTree(tree_, kTreeFiles, 10);
    // A read-only and a hidden file among them.
    ASSERT_TRUE(SetReadOnlyAttribute("C:\\tree\\file0.dat", true));
    ASSERT_TRUE(plat::SetFileAttributesW(u"C:\\tree\\file1.dat", plat::FILE_ATTRIBUTE_HIDDEN));
    ClearThreadErrors();
  }
  void TearDown() override { ClearThreadErrors(); }

  plat::testing::TempMachineRoot root_;
  FlnFileServiceC service_;
  std::string tree_;
};

TEST_F(LocalFileTreeTest, SizeOfATreeIsWhatFindCounts) {
  const FindTotalsT expected = FindTotals(tree_);
  ASSERT_EQ(expected.files, kTreeFiles);
  // Some paths are longer than Windows allows without the long-path prefix.
  EXPECT_GT(expected.longest_path - tree_.size() + std::string("C:\\tree").size(), 260u);
  FileNameC tree = P("C:\\tree");
  std::int32_t count = 0;
  EXPECT_EQ(service_.GetSize(&tree, &count), expected.bytes);
  EXPECT_EQ(count, expected.files);

  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\void", nullptr));
  FileNameC empty = P("C:\\void");
  EXPECT_EQ(service_.GetSize(&empty, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(LocalFileTreeTest, TreeCopyEqualsTheSourceWithTreeWideProgress) {
  FileNameC source = P("C:\\tree");
  FileNameC target = P("C:\\copy");
  ProgressLogT log;
  ASSERT_EQ(service_.Copy(&source, &target, &LogProgress, &log), 0u);
  auto diff = RunProgram({"diff", "-r", tree_, LinuxPathOf("C:\\copy")});
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->exit_code, 0) << diff->out.substr(0, 2000);
  const FindTotalsT expected = FindTotals(tree_);
  using Totals = std::set<std::pair<std::uint64_t, std::uint32_t>>;
  EXPECT_EQ(log.totals, (Totals{{static_cast<std::uint64_t>(expected.bytes), expected.files}}));
  EXPECT_EQ(log.sources.size(), static_cast<std::size_t>(kTreeFiles));
  FileNameC copied_read_only = P("C:\\copy\\file0.dat");
  FileNameC copied_hidden = P("C:\\copy\\file1.dat");
  EXPECT_TRUE(service_.IsReadOnly(&copied_read_only));
  EXPECT_TRUE(service_.IsHidden(&copied_hidden));

  // A single file afterwards reports its own size and one file.
  ProgressLogT single;
  FileNameC one = P("C:\\tree\\file3.dat");
  FileNameC one_copy = P("C:\\one.dat");
  ASSERT_EQ(service_.Copy(&one, &one_copy, &LogProgress, &single), 0u);
  EXPECT_EQ(single.totals,
            (Totals{{static_cast<std::uint64_t>(service_.GetSize(&one, nullptr)), 1u}}));
}

TEST_F(LocalFileTreeTest, CancelFromProgressEndsTheTreeCopy) {
  FileNameC source = P("C:\\tree");
  FileNameC target = P("C:\\copy");
  ProgressLogT log;
  log.cancel = true;
  EXPECT_EQ(service_.Copy(&source, &target, &LogProgress, &log), kFileCannotCopy);
  // The one retry of the first file is all that was tried.
  EXPECT_EQ(log.sources.size(), 1u);
  EXPECT_LT(FindTotals(LinuxPathOf("C:\\copy")).files, 1);
}

// Two copies on one service at once each report their own tree's totals.
TEST_F(LocalFileTreeTest, ConcurrentTreeCopiesKeepTheirTotals) {
  MakeTree(LinuxPathOf("C:\\small"), 30, 5);
  const FindTotalsT big = FindTotals(tree_);
  const FindTotalsT small = FindTotals(LinuxPathOf("C:\\small"));
  ProgressLogT big_log;
  ProgressLogT small_log;
  std::uint32_t big_status = 1;
  std::uint32_t small_status = 0;
  std::thread other([&] {
    FileNameC source = P("C:\\small");
    FileNameC target = P("C:\\small_copy");
    // Over and over, so that the copies overlap.
    for (int round = 0; round < 20; ++round) {
      small_status |= service_.Copy(&source, &target, &LogProgress, &small_log);
    }
  });
  FileNameC source = P("C:\\tree");
  FileNameC target = P("C:\\copy");
  big_status = service_.Copy(&source, &target, &LogProgress, &big_log);
  other.join();
  EXPECT_EQ(big_status, 0u);
  EXPECT_EQ(small_status, 0u);
  using Totals = std::set<std::pair<std::uint64_t, std::uint32_t>>;
  EXPECT_EQ(big_log.totals, (Totals{{static_cast<std::uint64_t>(big.bytes), big.files}}));
  EXPECT_EQ(small_log.totals, (Totals{{static_cast<std::uint64_t>(small.bytes), small.files}}));
}

// What find says of every entry below a folder: its relative path, size and last write time.
std::string FindTimes(const std::string& linux_dir) {
  auto result = RunProgram({"find", linux_dir, "-mindepth", "1", "-printf", "%P %y %s %T@\\n"});
  if (!result || result->exit_code != 0) return "<find failed>";
  std::vector<std::string> lines;
  std::istringstream in(result->out);
  for (std::string line; std::getline(in, line);) {
    // Folders' times change as they fill; files keep their source's.
    if (line.find(" d ") == std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST_F(LocalFileTreeTest, TreeCopyWithoutProgressKeepsContentsTimesAndAttributes) {
  FileNameC source = P("C:\\tree");
  FileNameC target = P("C:\\copy");
  ASSERT_EQ(service_.Copy(&source, &target, nullptr, nullptr), 0u);
  auto diff = RunProgram({"diff", "-r", tree_, LinuxPathOf("C:\\copy")});
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->exit_code, 0) << diff->out.substr(0, 2000);
  EXPECT_EQ(FindTimes(LinuxPathOf("C:\\copy")), FindTimes(tree_));
  FileNameC copied_read_only = P("C:\\copy\\file0.dat");
  FileNameC copied_hidden = P("C:\\copy\\file1.dat");
  FileNameC copied_plain = P("C:\\copy\\file2.dat");
  EXPECT_TRUE(service_.IsReadOnly(&copied_read_only));
  EXPECT_TRUE(service_.IsHidden(&copied_hidden));
  EXPECT_FALSE(service_.IsReadOnly(&copied_plain));
  EXPECT_FALSE(service_.IsHidden(&copied_plain));
  EXPECT_EQ(plat::GetFileAttributesW(u"C:\\copy\\file2.dat"), plat::FILE_ATTRIBUTE_ARCHIVE);
}

// Copied over a tree whose names differ in case, the files replace what is there (read-only
// targets too), and no name appears twice.
TEST_F(LocalFileTreeTest, TreeCopyOverATreeReplacesNamesWithoutRegardToCase) {
  FileNameC source = P("C:\\tree");
  FileNameC target = P("C:\\copy");
  ASSERT_EQ(service_.Copy(&source, &target, nullptr, nullptr), 0u);
  // The target's names in upper case, some of them read-only, with other contents.
  const std::string copy = LinuxPathOf("C:\\copy");
  int renamed = 0;
  for (auto it = fs::recursive_directory_iterator(copy); it != fs::end(it); ++it) {
    if (!it->is_regular_file() || it->path().parent_path() != copy) continue;
    std::string upper = it->path().filename().string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path renamed_path = it->path().parent_path() / upper;
    fs::rename(it->path(), renamed_path);
    std::ofstream(renamed_path, std::ios::binary | std::ios::trunc) << "stale";
    ++renamed;
  }
  ASSERT_GT(renamed, 2);
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\copy\\FILE3.DAT", true));
  ASSERT_EQ(service_.Copy(&source, &target, nullptr, nullptr), 0u);
  // Each name keeps the spelling it had, with the source's content.
  EXPECT_EQ(FindTotals(copy).files, kTreeFiles);
  for (int i = 0; i < renamed; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_TRUE(fs::exists(copy + "/FILE" + n + ".DAT")) << n;
    EXPECT_FALSE(fs::exists(copy + "/file" + n + ".dat")) << n;
    EXPECT_EQ(files_testing::ReadFileBytes(("C:\\copy\\file" + n + ".dat").c_str()),
              files_testing::ReadFileBytes(("C:\\tree\\file" + n + ".dat").c_str()))
        << n;
  }
}

// A file that another handle writes without sharing reading is not copied: the tree copy fails.
TEST_F(LocalFileTreeTest, TreeCopyStopsAtASourceOpenForWriting) {
  plat::HANDLE writer =
      plat::CreateFileW(u"C:\\tree\\file4.dat", plat::GENERIC_WRITE, plat::FILE_SHARE_WRITE,
                        nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, plat::INVALID_HANDLE_VALUE);
  FileNameC source = P("C:\\tree");
  FileNameC target = P("C:\\copy");
  EXPECT_EQ(service_.Copy(&source, &target, nullptr, nullptr), kFileCannotCopy);
  EXPECT_FALSE(PathExists("C:\\copy\\file4.dat"));
  plat::CloseHandle(writer);
}

// A file open without FILE_SHARE_DELETE stays, with the folders that hold it; the rest goes.
TEST_F(LocalFileTreeTest, TreeDeletionLeavesAFileOpenWithoutDeleteSharing) {
  const auto deep = RunProgram({"find", tree_, "-mindepth", "3", "-type", "f", "-name", "*.dat"});
  ASSERT_TRUE(deep && !deep->out.empty());
  const std::string linux_file = deep->out.substr(0, deep->out.find('\n'));
  std::u16string windows_file;
  ASSERT_TRUE(plat::LinuxPathToWindows(linux_file, &windows_file));
  plat::HANDLE reader = plat::CreateFileW(
      windows_file.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
      nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, plat::INVALID_HANDLE_VALUE);
  FileNameC tree = P("C:\\tree");
  EXPECT_FALSE(service_.Delete(&tree, true, true));
  // Left: the file and the folders above it.
  std::string expected = linux_file + "\n";
  for (fs::path up = fs::path(linux_file).parent_path(); up.string().size() >= tree_.size();
       up = up.parent_path()) {
    expected = up.string() + "\n" + expected;
  }
  EXPECT_EQ(FindAll(tree_), expected);
  plat::CloseHandle(reader);
  EXPECT_TRUE(service_.Delete(&tree, true, true));
  EXPECT_FALSE(fs::exists(tree_));
}

TEST_F(LocalFileTreeTest, DeleteRemovesTheTreeButNotWhereALinkLeads) {
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\outside", nullptr));
  ASSERT_TRUE(WriteFileBytes("C:\\outside\\keep.txt", "keep"));
  const std::string outside_before = FindAll(LinuxPathOf("C:\\outside"));
  fs::create_directory_symlink(LinuxPathOf("C:\\outside"), tree_ + "/folder1/out_link");
  fs::create_symlink(tree_ + "/file2.dat", tree_ + "/file_link");

  FileNameC tree = P("C:\\tree");
  const bool deleted = service_.Delete(&tree, true, true);
  EXPECT_EQ(FindAll(LinuxPathOf("C:\\outside")), outside_before);
  EXPECT_EQ(files_testing::ReadFileBytes("C:\\outside\\keep.txt"), "keep");
  const plat::DWORD link_attributes = plat::GetFileAttributesW(u"C:\\tree\\folder1\\out_link");
  if (link_attributes == plat::INVALID_FILE_ATTRIBUTES ||
      (link_attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Where the layer reports links as such, they are removed like files.
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  } else {
    // A link the layer follows cannot be removed through it: it stays with its folders, and
    // everything else is gone.
    EXPECT_FALSE(deleted);
    EXPECT_EQ(FindAll(tree_), tree_ + "\n" + tree_ + "/folder1\n" + tree_ + "/folder1/out_link\n");
  }

  // A link given itself to a recursive deletion is the link alone.
  const std::string direct = LinuxPathOf("C:\\direct_link");
  fs::create_directory_symlink(LinuxPathOf("C:\\outside"), direct);
  FileNameC link = P("C:\\direct_link");
  if (service_.Delete(&link, true, true)) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(direct)));
  }
  EXPECT_EQ(FindAll(LinuxPathOf("C:\\outside")), outside_before);
}

TEST_F(LocalFileTreeTest, DeleteWithoutClearingReadOnlyKeepsThatFile) {
  FileNameC tree = P("C:\\tree");
  EXPECT_FALSE(service_.Delete(&tree, false, true));
  EXPECT_EQ(FindAll(tree_), tree_ + "\n" + tree_ + "/file0.dat\n");
  EXPECT_TRUE(service_.Delete(&tree, true, true));
  EXPECT_FALSE(fs::exists(tree_));
}

TEST_F(LocalFileTreeTest, BadInputChangesNothing) {
  ASSERT_TRUE(WriteFileBytes("C:\\plain.txt", "p"));
  const std::string before = FindAll(LinuxPathOf("C:\\"));
  FileNameC tree = P("C:\\tree");
  const struct {
    const char* source;  // null: no path
    const char* target;
    std::uint32_t status;
  } copies[] = {
      {nullptr, "C:\\copy", kFileCannotCopy},
      {"C:\\tree", nullptr, kFileCannotCopy},
      {"C:\\tree", "C:\\no\\such\\parent", kFileCannotCreateDirectory},
      {"C:\\tree", "C:\\plain.txt", kFileCannotCreateDirectory},
      {"C:\\tree", "C:\\bad<name", kFileCannotCreateDirectory},
      {"C:\\tree", "C:\\tree\\inside", kFileCannotCreateDirectory},
      {"C:\\tree", "c:\\TREE", kFileCannotCreateDirectory},
      {"C:\\missing", "C:\\copy", kFileCannotCopy},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(std::string(c.source ? c.source : "null") + " " + (c.target ? c.target : "null"));
    FileNameC source = P(c.source ? c.source : "");
    FileNameC target = P(c.target ? c.target : "");
    EXPECT_EQ(
        service_.Copy(c.source ? &source : nullptr, c.target ? &target : nullptr, nullptr, nullptr),
        c.status);
  }
  EXPECT_EQ(service_.CreateLister(nullptr, kListRecursive), nullptr);
  std::int32_t count = 7;
  EXPECT_EQ(service_.GetSize(nullptr, &count), -1);
  FileNameC missing = P("C:\\missing\\dir");
  EXPECT_EQ(service_.GetSize(&missing, &count), -1);
  EXPECT_FALSE(service_.Delete(nullptr, true, true));
  FileNameC below_file = P("C:\\plain.txt\\x");
  EXPECT_TRUE(service_.Delete(&below_file, true, true));  // nothing there: already gone
  FileNameC forbidden = P("C:\\tree\\a|b");
  EXPECT_FALSE(service_.Delete(&forbidden, true, true));
  EXPECT_EQ(FindAll(LinuxPathOf("C:\\")), before);
}

TEST_F(LocalFileTreeTest, OneRootPerMappedDrive) {
  const std::string d = plat::testing::MakeTempDirectory("drive_d");
  root_.WriteMachineConf("drive_d = " + d + "\n");
  std::unique_ptr<FileNameArrayC> drives(service_.GetLogicalDrives());
  ASSERT_NE(drives, nullptr);
  std::vector<std::string> roots;
  for (std::uint32_t i = 0; i < drives->Count(); ++i)
    roots.push_back(Utf8(drives->At(i)->GetText()));
  EXPECT_EQ(roots, (std::vector<std::string>{"C:\\", "D:\\", "Z:\\"}));
  plat::testing::RemoveTree(d);
}

// A tree copy (and a size) whose walk meets a folder it may not read fails instead of leaving
// files out.
TEST_F(LocalFileTreeTest, TreeCopyFailsWhenTheWalkFails) {
  fs::permissions(root_.path(), fs::perms(0755));
  fs::permissions(LinuxPathOf("C:\\"), fs::perms(0755));
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\pub", nullptr));
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\pub\\private", nullptr));
  ASSERT_TRUE(WriteFileBytes("C:\\pub\\open.txt", "o"));
  ASSERT_TRUE(WriteFileBytes("C:\\pub\\private\\inner.txt", "i"));
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\drop", nullptr));
  fs::permissions(LinuxPathOf("C:\\pub"), fs::perms(0755));
  fs::permissions(LinuxPathOf("C:\\pub\\private"), fs::perms(0700));
  fs::permissions(LinuxPathOf("C:\\drop"), fs::perms(0777));
  plat::testing::ChildProcess child([](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 100;
    FlnFileServiceC service;
    FileNameC source = P("C:\\pub");
    // Nor has the tree a size.
    std::int32_t count = 7;
    if (service.GetSize(&source, &count) != -1 || count != 0) return 2;
    FileNameC target = P("C:\\drop\\out");
    const std::uint32_t status = service.Copy(&source, &target, nullptr, nullptr);
    return status == FoldWin32Error(plat::ERROR_ACCESS_DENIED) ? 0 : 1;
  });
  const int result = child.Wait(30000);
  if (result == 100) FAIL() << "needs root to act as a second user";
  EXPECT_EQ(result, 0);
}

}  // namespace
