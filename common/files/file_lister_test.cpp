/*
 * Tests for the directory listers. A lister is created with new on a root path and flags, then
 * hands out its entries either pulled one at a time with NextEntry or NextName, or pushed to a
 * FileListSinkI through ListAll. SetUp builds a small drive tree under a temporary machine root,
 * and each test compares the entries seen, in order, with the expected depth-first walk.
 * CountedListerC bumps a shared counter in its destructor, so a test can check that a lister
 * deleted itself when its walk ended, failed or stopped, or when a listing that owned it was
 * destroyed. Further tests cover FileListingC, FileNameArrayC ownership and sorting, a replaced
 * file service, links, and unreadable directories.
 */
#include "common/files/file_lister.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/files/file_service.h"
#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/testing/text.h"
#include "platform/fs.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::LinuxPathOf;
using files_testing::P;
using files_testing::WriteFileBytes;
using foundation_testing::S;
using foundation_testing::Utf8;

// One entry as handed out: its path text and whether it is a directory.
using WalkEntryT = std::pair<std::string, bool>;
using WalkEntries = std::vector<WalkEntryT>;

// Counts the listers deleted, so that a test sees a lister delete itself.
int g_deleted = 0;

// The tests never delete a lister themselves, so g_deleted counts exactly the listers that deleted
// themselves.
class CountedListerC : public FileListerC {
 public:
  using FileListerC::FileListerC;
  ~CountedListerC() override { ++g_deleted; }
};

// Answers `answer` for the entry whose path is `at` (0 for the others) and records everything.
class RecordingSinkC : public FileListSinkI {
 public:
  RecordingSinkC(std::string at = "", int answer = kSinkGoOn, int error_answer = kSinkGoOn)
      : at_(std::move(at)), answer_(answer), error_answer_(error_answer) {}
  int OnFile(std::unique_ptr<FileNameC> path) override { return Record(*path, false); }
  int OnDirectory(std::unique_ptr<FileNameC> path) override { return Record(*path, true); }
  // Records the directory text with the error and answers error_answer_, which decides whether
  // ListAll goes on or returns that error.
  int OnError(const FileNameC& directory, int error) override {
    errors.emplace_back(Utf8(directory.GetText()), error);
    return error_answer_;
  }
  WalkEntries entries;
  std::vector<std::pair<std::string, int>> errors;

 private:
  // Entries are kept in the order handed out, including the one whose answer changes the walk.
  int Record(const FileNameC& path, bool directory) {
    entries.emplace_back(Utf8(path.GetText()), directory);
    return Utf8(path.GetText()) == at_ ? answer_ : kSinkGoOn;
  }
  std::string at_;
  int answer_;
  int error_answer_;
};

class FileListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_deleted is shared by all tests, so each test starts from zero; tests that loop over cases
    // reset it per case too.
    g_deleted = 0;
    // C:\t\a\x, C:\t\a\y, C:\t\b, C:\t\c\z
    for (const char* dir : {"C:\\t", "C:\\t\\a", "C:\\t\\c", "C:\\empty"}) {
      // Widens each ASCII byte to one UTF-16 unit, which is enough for these plain paths.
      ASSERT_TRUE(plat::CreateDirectoryW(std::u16string(dir, dir + strlen(dir)).c_str(), nullptr));
    }
    for (const char* file : {"C:\\t\\a\\x", "C:\\t\\a\\y", "C:\\t\\b", "C:\\t\\c\\z"}) {
      ASSERT_TRUE(WriteFileBytes(file, "data"));
    }
  }

  // Pulls every entry with NextEntry (at most `limit` steps, then aborts); the last status.
  static std::uint32_t Pull(FileListerI* lister, WalkEntries* entries, int limit = 10000) {
    // A walk still running after `limit` steps is aborted and 0 is returned, so an expected
    // kFileListEnd fails instead of the test looping forever.
    for (int step = 0; step < limit; ++step) {
      std::unique_ptr<FileNameC> path;
      bool directory = false;
      // Any nonzero status, kFileListEnd or an error, ends the pull.
      if (std::uint32_t status = lister->NextEntry(&path, &directory)) return status;
      // A step may succeed with no path, as a failing root's first step does, and then adds
      // nothing.
      if (path) entries->emplace_back(Utf8(path->GetText()), directory);
    }
    lister->Abort();
    return 0;
  }

  plat::testing::TempMachineRoot root_;
};

TEST_F(FileListerTest, WalksDepthFirstWithTheFlags) {
  // Each case is walked twice, pulled and through a sink, and both ways must give the same
  // entries. kListRelative drops the root prefix. kListReportParent hands out a "dir\.." directory
  // entry before each directory's contents, the root's included.
  const struct {
    std::uint32_t flags;
    WalkEntries expected;
  } cases[] = {
      {0, {{"C:\\t\\a", true}, {"C:\\t\\b", false}, {"C:\\t\\c", true}}},
      {kListRecursive,
       {{"C:\\t\\a", true},
        {"C:\\t\\a\\x", false},
        {"C:\\t\\a\\y", false},
        {"C:\\t\\b", false},
        {"C:\\t\\c", true},
        {"C:\\t\\c\\z", false}}},
      {kListRecursive | kListRelative,
       {{"a", true}, {"a\\x", false}, {"a\\y", false}, {"b", false}, {"c", true}, {"c\\z", false}}},
      {kListRelative, {{"a", true}, {"b", false}, {"c", true}}},
      {kListRecursive | kListReportParent,
       {{"C:\\t\\..", true},
        {"C:\\t\\a", true},
        {"C:\\t\\a\\..", true},
        {"C:\\t\\a\\x", false},
        {"C:\\t\\a\\y", false},
        {"C:\\t\\b", false},
        {"C:\\t\\c", true},
        {"C:\\t\\c\\..", true},
        {"C:\\t\\c\\z", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    WalkEntries pulled;
    EXPECT_EQ(Pull(new CountedListerC(P("C:\\t"), c.flags), &pulled), kFileListEnd);
    EXPECT_EQ(pulled, c.expected);
    // The same walk handed to a sink.
    RecordingSinkC sink;
    // ListAll returns 0 after a complete walk and, like a finished pull, leaves the lister
    // deleted.
    EXPECT_EQ((new CountedListerC(P("C:\\t"), c.flags))->ListAll(&sink), 0u);
    EXPECT_EQ(sink.entries, c.expected);
  }
  // Five cases with two listers each.
  EXPECT_EQ(g_deleted, 10);
}

TEST_F(FileListerTest, EmptyAndMissingDirectories) {
  std::unique_ptr<FileNameC> path;
  std::unique_ptr<FileInfoC> info;
  // An empty directory ends at once with kFileListEnd, and the lister is gone.
  EXPECT_EQ((new CountedListerC(P("C:\\empty"), kListRecursive))->NextName(&path, &info),
            kFileListEnd);
  EXPECT_EQ(g_deleted, 1);

  // A missing root, a file, a deeper missing path and a name with '<' all fail alike: the first
  // call succeeds with neither path nor information, and the second returns an error other than
  // kFileListEnd.
  for (const char* missing : {"C:\\missing", "C:\\t\\b", "C:\\no\\such\\dir", "C:\\t\\a<b"}) {
    SCOPED_TRACE(missing);
    FileListerI* lister = new CountedListerC(P(missing), kListRecursive);
    EXPECT_EQ(lister->NextName(&path, &info), 0u);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(info, nullptr);
    const std::uint32_t status = lister->NextName(&path, &info);
    EXPECT_NE(status, 0u);
    EXPECT_NE(status, kFileListEnd);
  }
  // One lister for the empty directory plus four for the failures.
  EXPECT_EQ(g_deleted, 5);
}

TEST_F(FileListerTest, ClearStatusResumesAfterAnError) {
  FileListerI* lister = new CountedListerC(P("C:\\missing"), 0);
  std::unique_ptr<FileNameC> path;
  bool directory = false;
  // As above, the failing root's first step returns 0, and the error is still to come.
  EXPECT_EQ(lister->NextEntry(&path, &directory), 0u);
  // Nothing is left to walk once the error is cleared: the walk ends normally.
  EXPECT_EQ(lister->ClearStatus()->NextEntry(&path, &directory), kFileListEnd);
  EXPECT_EQ(g_deleted, 1);
}

TEST_F(FileListerTest, SkipDirectory) {
  const struct {
    const char* at;  // SkipDirectory right after this entry
    WalkEntries expected;
  } cases[] = {
      // A directory just handed out is dropped before it is walked.
      {"a", {{"a", true}, {"b", false}, {"c", true}, {"c\\z", false}}},
      // After a file, the rest of its directory is skipped.
      {"a\\x", {{"a", true}, {"a\\x", false}, {"b", false}, {"c", true}, {"c\\z", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    g_deleted = 0;
    FileListerI* lister = new CountedListerC(P("C:\\t"), kListRecursive | kListRelative);
    WalkEntries entries;
    for (;;) {
      std::unique_ptr<FileNameC> path;
      bool directory = false;
      if (lister->NextEntry(&path, &directory) != 0) break;
      entries.emplace_back(Utf8(path->GetText()), directory);
      if (Utf8(path->GetText()) == c.at) {
        // SkipDirectory acts on the entry just returned: a directory is never entered, and after a
        // file the rest of its directory is dropped.
        EXPECT_EQ(lister->SkipDirectory(), 0u);
      }
    }
    EXPECT_EQ(entries, c.expected);
    // One deletion per case, made when the loop's last call ended the walk.
    EXPECT_EQ(g_deleted, 1);
  }
}

TEST_F(FileListerTest, SinkAnswers) {
  // Only `at` gets `answer`; all others get kSinkGoOn. kSinkDoNotDescend keeps a directory from
  // being walked. kSinkLeaveDirectory ends the directory holding the entry, so given for "a" it
  // ends the root and the whole walk. kSinkStop ends the walk after the entry. The unknown answer
  // 9 acts here like kSinkDoNotDescend.
  const struct {
    const char* at;
    int answer;
    std::vector<std::string> expected;
  } cases[] = {
      {"a", kSinkGoOn, {"a", "a\\x", "a\\y", "b", "c", "c\\z"}},
      {"a", kSinkDoNotDescend, {"a", "b", "c", "c\\z"}},
      {"a", kSinkLeaveDirectory, {"a"}},
      {"a\\x", kSinkLeaveDirectory, {"a", "a\\x", "b", "c", "c\\z"}},
      {"a\\x", kSinkStop, {"a", "a\\x"}},
      {"b", kSinkStop, {"a", "a\\x", "a\\y", "b"}},
      {"a", 9, {"a", "b", "c", "c\\z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " " + std::to_string(c.answer));
    g_deleted = 0;
    RecordingSinkC sink(c.at, c.answer);
    // ListAll returns 0 even when the sink stopped the walk.
    EXPECT_EQ((new CountedListerC(P("C:\\t"), kListRecursive | kListRelative))->ListAll(&sink), 0u);
    std::vector<std::string> names;
    for (const auto& entry : sink.entries) names.push_back(entry.first);
    EXPECT_EQ(names, c.expected);
    // However the walk ended, the lister is gone.
    EXPECT_EQ(g_deleted, 1);
  }
}

TEST_F(FileListerTest, ErrorAnswersOfTheSink) {
  // kSinkGoOn, kSinkDoNotDescend and kSinkLeaveDirectory let ListAll return 0. kSinkStop, or an
  // unknown answer such as 5, makes it return the error the sink was given.
  const struct {
    int answer;
    bool stops;
  } cases[] = {{kSinkGoOn, false},
               {kSinkDoNotDescend, false},
               {kSinkLeaveDirectory, false},
               {kSinkStop, true},
               {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    g_deleted = 0;
    RecordingSinkC sink("", kSinkGoOn, c.answer);
    // The missing root gives exactly one error, reported with the root's full text.
    const std::uint32_t status = (new CountedListerC(P("C:\\missing"), 1))->ListAll(&sink);
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0].first, "C:\\missing");
    EXPECT_NE(sink.errors[0].second, 0);
    EXPECT_EQ(status, c.stops ? static_cast<std::uint32_t>(sink.errors[0].second) : 0u);
    EXPECT_EQ(g_deleted, 1);
  }
}

// Files that differ from the pattern only in case, or by a further suffix, must be left out.
TEST_F(FileListerTest, FindListerMatchesPatternsExactly) {
  for (const char* file : {"C:\\t\\x.osd", "C:\\t\\x.OSD", "C:\\t\\x.osd.bak", "C:\\t\\c\\y.osd"}) {
    ASSERT_TRUE(WriteFileBytes(file, "o"));
  }
  auto* lister = new FileFindListerC(P("C:\\t"), kListRecursive);
  // A null pattern array is refused with a nonzero status.
  EXPECT_EQ(lister->AddPatterns(nullptr), 1u);
  StringArrayC patterns;
  patterns.Add(S(".osd"));
  EXPECT_EQ(lister->AddPatterns(&patterns), 0u);
  RecordingSinkC sink;
  EXPECT_EQ(lister->ListAll(&sink), 0u);
  // Directories are walked into but not handed to the sink.
  EXPECT_EQ(sink.entries, (WalkEntries{{"C:\\t\\c\\y.osd", false}, {"C:\\t\\x.osd", false}}));

  // Without patterns nothing is accepted; pulled, directories are still handed out.
  WalkEntries pulled;
  EXPECT_EQ(Pull(new FileFindListerC(P("C:\\t"), kListRecursive), &pulled), kFileListEnd);
  EXPECT_EQ(pulled, (WalkEntries{{"C:\\t\\a", true}, {"C:\\t\\c", true}}));
}

TEST_F(FileListerTest, ListingHoldsTheTree) {
  FileNameC t = P("C:\\t");
  // With true, the listing walks at construction, so Status and Count already hold the result.
  FileListingC listing(GetFileService()->CreateLister(&t, kListRecursive | kListRelative), true);
  EXPECT_EQ(listing.Status(), 0u);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < listing.Count(); ++i)
    names.push_back(Utf8(listing.At(i)->GetText()));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a\\x", "a\\y", "b", "c", "c\\z"}));

  FileNameC missing = P("C:\\missing");
  FileListingC failed(GetFileService()->CreateLister(&missing, 1), true);
  EXPECT_EQ(failed.Count(), 0u);
  // A failed walk leaves no names and keeps the error in folded Win32 form.
  EXPECT_EQ(failed.Status(), FoldWin32Error(plat::ERROR_FILE_NOT_FOUND));

  // A listing that never lists deletes its lister with itself.
  g_deleted = 0;
  { FileListingC unused(new CountedListerC(P("C:\\t"), 1), false); }
  EXPECT_EQ(g_deleted, 1);
}

TEST_F(FileListerTest, NameArraysOwnAndSort) {
  FileNameArrayC owning(true);
  for (const char* name : {"C:\\b", "c:\\A", "C:\\c"}) owning.Add(new FileNameC(P(name)));
  // Names compare ignoring case. "c:\A" reads "C:\A" because analysis upper-cases the drive
  // letter.
  owning.SortDefault();
  EXPECT_EQ(Utf8(owning.At(0)->GetText()), "C:\\A");
  EXPECT_EQ(Utf8(owning.At(2)->GetText()), "C:\\c");
  // SortWith hands its context to each comparison. g_deleted, zero since SetUp, serves here as a
  // call counter, and negating Compare sorts in descending order.
  owning.SortWith(
      [](void* context, const FileNameC* a, const FileNameC* b) {
        ++*static_cast<int*>(context);
        return -a->Compare(*b);
      },
      &g_deleted);
  EXPECT_EQ(Utf8(owning.At(0)->GetText()), "C:\\c");
  EXPECT_GT(g_deleted, 0);
  owning.RemoveAt(0);  // deletes the path
  EXPECT_EQ(owning.Count(), 2u);

  // A borrowing array leaves its paths to their owner.
  FileNameC kept = P("C:\\kept");
  {
    FileNameArrayC borrowing(false);
    borrowing.Add(&kept);
  }
  EXPECT_EQ(Utf8(kept.GetText()), "C:\\kept");
}

// A service installed in the local one's place is asked for the information of every entry; an
// entry without information is handed out as a file and not walked into.
TEST_F(FileListerTest, InstalledServiceGivesTheInformation) {
  class NoInfoServiceC : public FlnFileServiceC {
   public:
    // Gives no information for C:\t\c alone, defers to the local service for every other path, and
    // records each path asked.
    std::unique_ptr<FileInfoC> GetFileInfo(const FileNameC* path, bool flag) override {
      asked.push_back(Utf8(path->GetText()));
      return Utf8(path->GetText()) == "C:\\t\\c" ? nullptr
                                                 : FlnFileServiceC::GetFileInfo(path, flag);
    }
    std::vector<std::string> asked;
  } service;
  // SetFileService returns the service it replaces, which is put back right after the walk, before
  // `service` goes out of scope.
  FileServiceI* previous = SetFileService(&service);
  WalkEntries pulled;
  const std::uint32_t status = Pull(new FileListerC(P("C:\\t"), kListRecursive), &pulled);
  SetFileService(previous);
  EXPECT_EQ(status, kFileListEnd);
  EXPECT_EQ(pulled, (WalkEntries{{"C:\\t\\a", true},
                                 {"C:\\t\\a\\x", false},
                                 {"C:\\t\\a\\y", false},
                                 {"C:\\t\\b", false},
                                 {"C:\\t\\c", false}}));
  // Each entry is asked once, in walk order. c\z is never asked because c was not entered.
  EXPECT_EQ(service.asked, (std::vector<std::string>{"C:\\t\\a", "C:\\t\\a\\x", "C:\\t\\a\\y",
                                                     "C:\\t\\b", "C:\\t\\c"}));
}

// Links to a file, to a directory outside the tree and to an ancestor are handed out and never
// walked into, so the walk ends and never leaves the tree.
TEST_F(FileListerTest, LinksAreEntriesNeverWalked) {
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\outside", nullptr));
  ASSERT_TRUE(WriteFileBytes("C:\\outside\\secret", "s"));
  namespace fs = std::filesystem;
  // The links are made on the host side of the machine root with std::filesystem, through
  // LinuxPathOf.
  const std::string t = LinuxPathOf("C:\\t");
  fs::create_symlink(t + "/b", t + "/a/file_link");
  fs::create_directory_symlink(LinuxPathOf("C:\\outside"), t + "/dir_link");
  fs::create_directory_symlink(t, t + "/c/up");
  FileNameC tree = P("C:\\t");
  for (std::uint32_t flags :
       {kListRecursive | kListRelative, kListRecursive | kListRelative | 8u}) {
    SCOPED_TRACE(flags);
    WalkEntries pulled;
    // The 200-step limit turns an endless walk into a failed kFileListEnd expectation.
    EXPECT_EQ(Pull(GetFileService()->CreateLister(&tree, flags), &pulled, 200), kFileListEnd);
    std::map<std::string, bool> names;
    for (const auto& entry : pulled) names[entry.first] = entry.second;
    EXPECT_TRUE(names.count("a\\file_link"));
    EXPECT_TRUE(names.count("dir_link"));
    EXPECT_TRUE(names.count("c\\up"));
    for (const auto& entry : pulled) {
      EXPECT_EQ(entry.first.rfind("dir_link\\", 0), std::string::npos) << entry.first;
      EXPECT_EQ(entry.first.rfind("c\\up\\", 0), std::string::npos) << entry.first;
    }
  }
}

// A directory that its owner keeps to himself cannot be listed by another user: the sink hears
// of it and the walk goes on or stops by its answer.
TEST_F(FileListerTest, UnreadableDirectoryOfAnotherUser) {
  namespace fs = std::filesystem;
  // Another user must be able to pass through the root; only private is closed to it, by mode
  // 0700.
  fs::permissions(root_.path(), fs::perms(0755));
  ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\t\\private", nullptr));
  ASSERT_TRUE(WriteFileBytes("C:\\t\\private\\inner", "i"));
  fs::permissions(LinuxPathOf("C:\\t\\private"), fs::perms(0700));
  // The child switches to another user, so the walk runs without the owner's rights. Each failed
  // check gives its own exit code.
  plat::testing::ChildProcess child([](const plat::testing::ChildChannel&) {
    // 100 means the child could not switch user, which the parent reports as needing root.
    if (!plat::testing::BecomeUser()) return 100;
    // Going on: everything but the private folder's contents, which no one may see.
    RecordingSinkC sink;
    if ((new FileListerC(P("C:\\t"), kListRecursive | kListRelative))->ListAll(&sink) != 0)
      return 1;
    // Exactly one error, named relatively because of kListRelative, holding the folded
    // access-denied code.
    if (sink.errors.size() != 1 || sink.errors[0].first != "private" ||
        static_cast<std::uint32_t>(sink.errors[0].second) !=
            FoldWin32Error(plat::ERROR_ACCESS_DENIED)) {
      return 2;
    }
    for (const auto& entry : sink.entries) {
      if (entry.first.find("inner") != std::string::npos) return 3;
    }
    // a, a\x, a\y, b, c, c\z and private itself: the unreadable directory is still handed out.
    if (sink.entries.size() != 7) return 4;
    // A listing stops there with the error.
    FileNameC t = P("C:\\t");
    // Unlike a sink answering kSinkGoOn, a listing ends with the access error as its status.
    FileListingC listing(GetFileService()->CreateLister(&t, kListRecursive), true);
    if (listing.Status() != FoldWin32Error(plat::ERROR_ACCESS_DENIED)) return 5;
    return 0;
  });
  const int result = child.Wait(30000);
  if (result == 100) FAIL() << "needs root to act as a second user";
  EXPECT_EQ(result, 0);
}

}  // namespace
