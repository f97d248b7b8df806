/*
 * Checks FlnFileServiceC against a temporary machine root by calling its methods and then
 * inspecting the results through the platform layer and the test helpers. Every test starts from
 * the same tree: C:\work, a 10-byte file.txt and an empty dir. Besides results, many tests check
 * the per-thread error records: which codes a failing call leaves, and in what order. They also
 * check that successful calls and dropped retries leave none. The records are cleared after setup,
 * after each test and before each table case, so each assertion sees only the calls it makes.
 */
#include "common/files/local_file_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;
using files_testing::PathExists;
using files_testing::ReadFileBytes;
using files_testing::SetReadOnlyAttribute;
using files_testing::StartNobodyReader;
using files_testing::WriteFileBytes;
using foundation_testing::ClearThreadErrors;
using foundation_testing::RecordedErrorT;
using foundation_testing::S;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::ThreadErrors;
using foundation_testing::Utf8;

using Codes = std::vector<std::uint32_t>;

// Fixture shared by every test. Members are built in declaration order and destroyed in reverse,
// so the temporary root exists for the whole life of service_.
class LocalFileServiceTest : public ::testing::Test {
 protected:
  // Builds the common tree. The errors are cleared last so that whatever the setup calls record is
  // not mistaken for the service's records.
  void SetUp() override {
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
    ASSERT_TRUE(WriteFileBytes("C:\\work\\file.txt", "0123456789"));
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work\\dir", nullptr));
    ClearThreadErrors();
  }
  // Clears the records again so that nothing carries over to the next test run on the same thread.
  void TearDown() override { ClearThreadErrors(); }

  // Declared before service_, so it is destroyed after it. The service's destructor, which deletes
  // registered temporary paths, therefore still runs against an existing root.
  plat::testing::TempMachineRoot root_;
  FlnFileServiceC service_;
};

// Type queries over paths that are empty, a drive root, differently cased or slashed, with a
// trailing separator, missing, or routed through "..". Only ro.txt is read-only, and a directory
// never counts as a regular file.
TEST_F(LocalFileServiceTest, TypeTests) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\ro.txt", "r"));
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\work\\ro.txt", true));
  // Each row holds the four answers expected for one path: exists, directory, regular file,
  // read-only.
  const struct {
    const char* path;
    bool exists;
    bool directory;
    bool regular;
    bool read_only;
  } cases[] = {
      {"", false, false, false, false},
      {"C:\\", true, true, false, false},
      {"C:\\work", true, true, false, false},
      {"c:/WORK/Dir/", true, true, false, false},
      {"C:\\work\\file.txt", true, false, true, false},
      {"C:\\work\\ro.txt", true, false, true, true},
      {"C:\\work\\missing", false, false, false, false},
      {"C:\\work\\dir\\..\\file.txt", true, false, true, false},
  };
  for (const auto& c : cases) {
    // Labels any failing expectation with the path of its row.
    SCOPED_TRACE(c.path);
    FileNameC path = P(c.path);
    EXPECT_EQ(service_.Exists(&path), c.exists);
    EXPECT_EQ(service_.IsDirectory(&path), c.directory);
    EXPECT_EQ(service_.IsRegularFile(&path), c.regular);
    EXPECT_EQ(service_.IsReadOnly(&path), c.read_only);
  }
  // A null path answers false instead of failing.
  EXPECT_FALSE(service_.Exists(nullptr));
  EXPECT_FALSE(service_.IsDirectory(nullptr));
}

// The reserved slots return fixed values whatever their arguments; the only nonzero value expected
// is Reserved23's.
TEST_F(LocalFileServiceTest, ReservedOperationsAnswerFixedValues) {
  EXPECT_EQ(service_.Reserved3(5), 0u);
  EXPECT_EQ(service_.Reserved6(5), 0u);
  EXPECT_FALSE(service_.Reserved12(5));
  EXPECT_EQ(service_.Reserved13(5), 0u);
  EXPECT_FALSE(service_.Reserved16(5));
  EXPECT_EQ(service_.Reserved23(1, 2), 120u);
}

TEST_F(LocalFileServiceTest, CreateDirectory) {
  const struct {
    const char* path;
    bool parents;
    bool result;
    bool is_directory_after;
  } cases[] = {
      {"C:\\", true, false, true},                 // a root cannot be created
      {"\\\\server\\share", true, false, false},   // nor a share
      {"C:\\work\\a\\b\\c", true, true, true},     // every level
      {"C:\\work\\x\\y", false, false, false},     // parent missing
      {"C:\\work\\dir", false, true, true},        // exists already
      {"C:\\work\\file.txt", true, false, false},  // a file is in the way
      {"C:\\work\\new", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileNameC path = P(c.path);
    EXPECT_EQ(service_.CreateDirectory(&path, c.parents), c.result);
    EXPECT_EQ(service_.IsDirectory(&path), c.is_directory_after);
  }
  // The intermediate level exists too, so create_parents made every missing level, not only the
  // last.
  FileNameC middle = P("C:\\work\\a\\b");
  EXPECT_TRUE(service_.IsDirectory(&middle));
  // An empty name succeeds even without create_parents, while a null pointer fails even with it.
  FileNameC empty;
  EXPECT_TRUE(service_.CreateDirectory(&empty, false));
  EXPECT_FALSE(service_.CreateDirectory(nullptr, true));
}

// Sizes are in bytes, and -1 stands for a missing file. For a single file the count is overwritten
// with -1 whatever it held before (99 here). A null count pointer is accepted.
TEST_F(LocalFileServiceTest, GetSizeOfFiles) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\empty.txt", ""));
  const struct {
    const char* path;
    std::int64_t size;
  } cases[] = {
      {"C:\\work\\file.txt", 10},
      {"C:\\work\\empty.txt", 0},
      {"C:\\work\\missing.txt", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileNameC path = P(c.path);
    std::int32_t count = 99;
    EXPECT_EQ(service_.GetSize(&path, &count), c.size);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(service_.GetSize(&path, nullptr), c.size);
  }
  EXPECT_EQ(service_.GetSize(nullptr, nullptr), -1);
}

// Delete treats a path that is already absent as success, even when its parent folder is missing
// too.
TEST_F(LocalFileServiceTest, DeleteFilesAndEmptyDirectories) {
  FileNameC file = P("C:\\work\\file.txt");
  EXPECT_TRUE(service_.Delete(&file, false, false));
  EXPECT_FALSE(PathExists("C:\\work\\file.txt"));
  // What is already gone counts as deleted, also below a missing folder.
  EXPECT_TRUE(service_.Delete(&file, false, false));
  FileNameC deeper = P("C:\\work\\nowhere\\x.txt");
  EXPECT_TRUE(service_.Delete(&deeper, false, false));
  FileNameC dir = P("C:\\work\\dir");
  EXPECT_TRUE(service_.Delete(&dir, false, false));
  EXPECT_FALSE(PathExists("C:\\work\\dir"));
  // A null path fails whatever flags are given.
  EXPECT_FALSE(service_.Delete(nullptr, true, true));
}

// A read-only file resists a plain delete and goes only when clear_read_only is set.
TEST_F(LocalFileServiceTest, DeleteReadOnlyFileOnlyWhenAskedToClearIt) {
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\work\\file.txt", true));
  FileNameC file = P("C:\\work\\file.txt");
  EXPECT_FALSE(service_.Delete(&file, false, false));
  EXPECT_TRUE(PathExists("C:\\work\\file.txt"));
  EXPECT_TRUE(service_.Delete(&file, true, false));
  EXPECT_FALSE(PathExists("C:\\work\\file.txt"));
}

// Without recursion, a directory that holds a file is kept together with its content.
TEST_F(LocalFileServiceTest, DeleteLeavesANonEmptyDirectoryWithoutRecursion) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\dir\\inner.txt", "x"));
  FileNameC dir = P("C:\\work\\dir");
  EXPECT_FALSE(service_.Delete(&dir, false, false));
  EXPECT_EQ(ReadFileBytes("C:\\work\\dir\\inner.txt"), "x");
}

// Rename replaces an existing target, moves a file into another folder and renames directories
// along with what they hold. It returns 0 on success and an error code otherwise.
TEST_F(LocalFileServiceTest, RenameMovesAndReplacesFiles) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\other.txt", "other"));
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC other = P("C:\\work\\other.txt");
  EXPECT_EQ(service_.Rename(&other, &file), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\file.txt"), "other");
  EXPECT_FALSE(PathExists("C:\\work\\other.txt"));

  FileNameC moved = P("C:\\work\\dir\\moved.txt");
  EXPECT_EQ(service_.Rename(&file, &moved), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\dir\\moved.txt"), "other");

  FileNameC missing = P("C:\\work\\missing.txt");
  // A missing source gives the same code that the failure table records as not_found. A null
  // source gives a different code.
  EXPECT_EQ(service_.Rename(&missing, &file), 0x80070002u);
  EXPECT_EQ(service_.Rename(nullptr, &file), 0x80070057u);

  FileNameC dir = P("C:\\work\\dir");
  FileNameC renamed_dir = P("C:\\work\\dir2");
  EXPECT_EQ(service_.Rename(&dir, &renamed_dir), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\dir2\\moved.txt"), "other");
}

// A read-only target is not overwritten. Rename fails, and both files keep their bytes.
TEST_F(LocalFileServiceTest, RenameOntoAReadOnlyFileFailsAndKeepsBoth) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\other.txt", "other"));
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC other = P("C:\\work\\other.txt");
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\work\\file.txt", true));
  EXPECT_EQ(service_.Rename(&other, &file), 0x80070005u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\file.txt"), "0123456789");
  EXPECT_EQ(ReadFileBytes("C:\\work\\other.txt"), "other");
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\work\\file.txt", false));
}

// A target that names the source itself, through other letter case or a ".." detour, succeeds in
// either direction and leaves the content untouched.
TEST_F(LocalFileServiceTest, RenameOntoItselfLeavesTheFile) {
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC other_case = P("c:\\WORK\\FILE.TXT");
  EXPECT_EQ(service_.Rename(&file, &other_case), 0u);
  EXPECT_EQ(service_.Rename(&file, &file), 0u);
  FileNameC roundabout = P("C:\\work\\dir\\..\\file.txt");
  EXPECT_EQ(service_.Rename(&file, &roundabout), 0u);
  EXPECT_EQ(service_.Rename(&roundabout, &file), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\file.txt"), "0123456789");
}

// CreateUniqueFile over a folder where many candidate names already exist. The pre-made names
// avoid the generated number ranges of existing files, which must never be returned.
TEST_F(LocalFileServiceTest, CreateUniqueFileNeverTakesAnExistingName) {
  // Some numbers are taken already, so attempts collide and are retried.
  std::set<std::string> taken;
  // Taking every 32nd number from 0 to 32736 makes 1024 files. That occupies 1 of each 32 numbers
  // in 0..32767, so 200 draws are very likely to collide and exercise the retry.
  for (int n = 0; n <= 32767; n += 32) {
    std::string name = "C:\\work\\dir\\p" + std::to_string(n) + ".tmp";
    ASSERT_TRUE(WriteFileBytes(name.c_str(), "taken"));
    taken.insert(name);
  }
  FileNameC dir = P("C:\\work\\dir");
  std::set<std::string> made;
  for (int i = 0; i < 200; ++i) {
    // Prefix "p", suffix ".tmp", create true: each call must both pick a name and make the file.
    std::unique_ptr<FileNameC> name = service_.CreateUniqueFile(&dir, S("p"), S(".tmp"), true);
    ASSERT_NE(name, nullptr);
    std::string text = Utf8(name->GetText());
    ASSERT_EQ(text.rfind("C:\\work\\dir\\p", 0), 0u) << text;
    // Cuts out the number between the 13-character folder-and-prefix text and the 4-character
    // suffix. For example, "C:\work\dir\p123.tmp" has 20 characters and yields substr(13, 3) =
    // "123".
    std::string number = text.substr(13, text.size() - 13 - 4);
    EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
    EXPECT_LE(std::stoi(number), 32767);
    // The name was not pre-taken, and it differs from every name this loop received before.
    EXPECT_EQ(taken.count(text), 0u) << text;
    EXPECT_TRUE(made.insert(text).second) << text;
    EXPECT_EQ(ReadFileBytes(text.c_str()), "");  // newly made and empty
  }
  // The records of the collisions are dropped.
  EXPECT_EQ(ThreadErrors(), std::vector<RecordedErrorT>());
}

// With create false, the returned name is free but no file is made for it, and its parent is the
// given folder.
TEST_F(LocalFileServiceTest, CreateUniqueFileWithoutCreatingOnlyNamesAFreePath) {
  FileNameC dir = P("C:\\work");
  std::unique_ptr<FileNameC> name = service_.CreateUniqueFile(&dir, S("x"), S(""), false);
  ASSERT_NE(name, nullptr);
  EXPECT_FALSE(service_.Exists(name.get()));
  EXPECT_EQ(Utf8(name->GetParentText()), "C:\\work");
}

// A missing folder is not a taken name, so the search stops at once with null. The platform's path
// error is recorded first, then the service's own code.
TEST_F(LocalFileServiceTest, CreateUniqueFileGivesUpWhenTheDirectoryIsMissing) {
  FileNameC dir = P("C:\\work\\missing");
  EXPECT_EQ(service_.CreateUniqueFile(&dir, S("p"), S(""), true), nullptr);
  // The first failure that is not a taken name ends the search and stays recorded.
  EXPECT_EQ(ThreadErrorCodes(), (Codes{0x80070003, 0xE0CB0010}));
  // A null folder also yields null.
  EXPECT_EQ(service_.CreateUniqueFile(nullptr, S("p"), S(""), true), nullptr);
}

// SetHidden changes only the hidden attribute, since read-only stays false after it. A read-only
// file can still be opened for reading but not for writing. A directory reports both as possible.
TEST_F(LocalFileServiceTest, AttributesHiddenAndReadOnly) {
  FileNameC file = P("C:\\work\\file.txt");
  EXPECT_FALSE(service_.IsHidden(&file));
  EXPECT_EQ(service_.SetHidden(&file, true), 0u);
  EXPECT_TRUE(service_.IsHidden(&file));
  EXPECT_FALSE(service_.IsReadOnly(&file));  // no other bit changed
  EXPECT_EQ(service_.SetHidden(&file, false), 0u);
  EXPECT_FALSE(service_.IsHidden(&file));
  EXPECT_FALSE(service_.IsSystem(&file));

  EXPECT_TRUE(service_.SetReadOnly(&file, true));
  EXPECT_TRUE(service_.IsReadOnly(&file));
  EXPECT_FALSE(service_.CanOpenForWriting(&file));
  EXPECT_TRUE(service_.CanOpenForReading(&file));
  EXPECT_TRUE(service_.SetReadOnly(&file, false));
  EXPECT_TRUE(service_.CanOpenForWriting(&file));

  FileNameC missing = P("C:\\work\\missing");
  EXPECT_FALSE(service_.IsHidden(&missing));
  // A missing file makes SetHidden return the same code that it records in the failure table
  // below.
  EXPECT_EQ(service_.SetHidden(&missing, true), 0xE0CB0013u);
  EXPECT_FALSE(service_.SetReadOnly(&missing, true));
  EXPECT_FALSE(service_.CanOpenForReading(&missing));
  FileNameC dir = P("C:\\work\\dir");
  EXPECT_TRUE(service_.CanOpenForReading(&dir));
  EXPECT_TRUE(service_.CanOpenForWriting(&dir));
}

// IsLocked is true while a stream opened on the file is held, false once that stream is destroyed,
// and true again for a read-only file.
TEST_F(LocalFileServiceTest, IsLocked) {
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC dir = P("C:\\work\\dir");
  EXPECT_FALSE(service_.IsLocked(&file));
  EXPECT_FALSE(service_.IsLocked(&dir));
  {
    // Opens the existing file for reading with a share argument of 0 and keeps the stream alive
    // until the end of the block.
    std::unique_ptr<IOStreamC> held =
        service_.OpenStream(&file, kOpenExisting, kAccessRead, 0, false);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(service_.IsLocked(&file));
  }
  EXPECT_FALSE(service_.IsLocked(&file));
  ASSERT_TRUE(service_.SetReadOnly(&file, true));
  EXPECT_TRUE(service_.IsLocked(&file));
}

// Both time setters refuse negative values and null paths, each with its own code, which differs
// between the modified and created setters. Accepted values read back unchanged, also for
// directories. A missing path reads as 0, and setting its time returns the platform's not-found
// code.
TEST_F(LocalFileServiceTest, TimesRoundTripAndRefuseNegativeValues) {
  FileNameC file = P("C:\\work\\file.txt");
  EXPECT_EQ(service_.SetModifiedTime(&file, -1), 0xE0CB000Cu);
  EXPECT_EQ(service_.SetModifiedTime(nullptr, 5), 0xE0CB000Cu);
  EXPECT_EQ(service_.SetCreatedTime(&file, -1), 0xE0CB000Du);
  EXPECT_EQ(service_.SetCreatedTime(nullptr, 5), 0xE0CB000Du);

  EXPECT_EQ(service_.SetModifiedTime(&file, 1000000000), 0u);
  EXPECT_EQ(service_.GetModifiedTime(&file), 1000000000);
  EXPECT_EQ(service_.SetCreatedTime(&file, 900000000), 0u);
  EXPECT_EQ(service_.GetCreatedTime(&file), 900000000);
  EXPECT_EQ(service_.SetModifiedTime(&file, 0), 0u);  // 1 January 1970
  // GetFileInfo must report both times set just before, including a modified time of 0.
  std::unique_ptr<FileInfoC> info = service_.GetFileInfo(&file, false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->modified, 0);
  EXPECT_EQ(info->created, 900000000);

  FileNameC dir = P("C:\\work\\dir");
  EXPECT_EQ(service_.SetModifiedTime(&dir, 1200000000), 0u);
  EXPECT_EQ(service_.GetModifiedTime(&dir), 1200000000);

  FileNameC missing = P("C:\\work\\missing");
  EXPECT_EQ(service_.GetModifiedTime(&missing), 0);
  EXPECT_EQ(service_.GetCreatedTime(&missing), 0);
  EXPECT_EQ(service_.SetModifiedTime(&missing, 5), 0x80070002u);
}

// A file reports its kind and byte size. A directory reports size 0. A missing path yields null
// instead of an empty record.
TEST_F(LocalFileServiceTest, FileInfo) {
  FileNameC file = P("C:\\work\\file.txt");
  std::unique_ptr<FileInfoC> info = service_.GetFileInfo(&file, false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, FileInfoC::kKindFile);
  EXPECT_EQ(info->size, 10);
  EXPECT_EQ(info->reserved, 0u);
  FileNameC dir = P("C:\\work\\dir");
  info = service_.GetFileInfo(&dir, false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, FileInfoC::kKindDirectory);
  EXPECT_EQ(info->size, 0);
  FileNameC missing = P("C:\\work\\missing");
  EXPECT_EQ(service_.GetFileInfo(&missing, false), nullptr);
}

// Free space is 0 for a null path. A path whose folders do not exist, absolute or relative, still
// gets a positive answer.
TEST_F(LocalFileServiceTest, FreeSpaceOfTheNearestExistingDirectory) {
  EXPECT_EQ(service_.GetFreeSpace(nullptr), 0);
  FileNameC drive = P("C:\\");
  std::int64_t root_space = service_.GetFreeSpace(&drive);
  EXPECT_GT(root_space, 0);
  FileNameC deep = P("C:\\new\\dir\\file");
  EXPECT_GT(service_.GetFreeSpace(&deep), 0);
  FileNameC relative = P("nowhere\\at\\all");
  EXPECT_GT(service_.GetFreeSpace(&relative), 0);
}

// Changes the current directory and sets it back at the end, so later tests start from the
// directory they had before.
TEST_F(LocalFileServiceTest, CurrentDirectoryAndFullPath) {
  std::unique_ptr<FileNameC> original = service_.GetCurrentDirectory(0);
  ASSERT_NE(original, nullptr);
  FileNameC work = P("C:\\work");
  ASSERT_EQ(service_.SetCurrentDirectory(&work), 0u);
  std::unique_ptr<FileNameC> current = service_.GetCurrentDirectory(0);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(Utf8(current->GetText()), "C:\\work");
  // A relative text is resolved against the current directory set above, and the ".." step is
  // collapsed.
  std::unique_ptr<FileNameC> full = service_.GetFullPath(S("dir\\..\\file.txt"), nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(Utf8(full->GetText()), "C:\\work\\file.txt");
  FileNameC missing = P("C:\\work\\missing");
  EXPECT_EQ(service_.SetCurrentDirectory(&missing), 0xE0CB0011u);
  EXPECT_EQ(service_.SetCurrentDirectory(original.get()), 0u);
}

// GetLongPath returns the on-disk spelling of a path given in other case. GetShortPath returns a
// name equal to the input. Both return null for a missing path.
TEST_F(LocalFileServiceTest, ShortAndLongPaths) {
  FileNameC file = P("c:\\WORK\\file.txt");
  std::unique_ptr<FileNameC> long_path = service_.GetLongPath(&file);
  ASSERT_NE(long_path, nullptr);
  EXPECT_EQ(Utf8(long_path->GetText()), "C:\\work\\file.txt");  // the on-disk spelling
  std::unique_ptr<FileNameC> short_path = service_.GetShortPath(&file);
  ASSERT_NE(short_path, nullptr);
  EXPECT_EQ(short_path->Compare(file), 0);
  // A resolved text ending in "\." keeps its root and gets the "." back.
  FileNameC above = P("C:\\work\\..");
  short_path = service_.GetShortPath(&above);
  ASSERT_NE(short_path, nullptr);
  EXPECT_EQ(Utf8(short_path->GetText()), "C:\\.");
  FileNameC missing = P("C:\\work\\missing");
  EXPECT_EQ(service_.GetShortPath(&missing), nullptr);
  EXPECT_EQ(service_.GetLongPath(&missing), nullptr);
}

// Gathers what RecordProgress receives from a copy. cancel decides what the callback answers.
struct ProgressLog {
  std::vector<std::uint64_t> totals;
  std::vector<std::uint32_t> counts;
  std::uint64_t last_copied = 0;
  bool cancel = false;
};

// Has the FileCopyProgressF shape. It stores the total, the count and the bytes copied so far, and
// returns false, which asks the copy to stop, when cancel is set.
bool RecordProgress(const FileNameC*, const FileNameC*, std::uint64_t total, std::uint32_t count,
                    std::uint64_t, std::uint64_t copied, void* context) {
  auto* log = static_cast<ProgressLog*>(context);
  log->totals.push_back(total);
  log->counts.push_back(count);
  log->last_copied = copied;
  return !log->cancel;
}

// For a single file every callback must report a total of 10, the file's size, and a count of 1.
// The last copied value must reach that total.
TEST_F(LocalFileServiceTest, CopyOneFileWithProgress) {
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC copy = P("C:\\work\\dir\\copy.txt");
  ProgressLog log;
  EXPECT_EQ(service_.Copy(&file, &copy, &RecordProgress, &log), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\dir\\copy.txt"), "0123456789");
  ASSERT_FALSE(log.totals.empty());
  for (std::uint64_t total : log.totals) EXPECT_EQ(total, 10u);
  for (std::uint32_t count : log.counts) EXPECT_EQ(count, 1u);
  EXPECT_EQ(log.last_copied, 10u);

  // A copy onto the existing copy.txt with no progress function replaces it and succeeds.
  EXPECT_EQ(service_.Copy(&file, &copy, nullptr, nullptr), 0u);  // replaces
  ProgressLog cancelling;
  cancelling.cancel = true;
  FileNameC cancelled = P("C:\\work\\dir\\cancelled.txt");
  // A cancelled copy fails with the same code as a missing source, and no target file is left
  // behind.
  EXPECT_EQ(service_.Copy(&file, &cancelled, &RecordProgress, &cancelling), 0xE0CB0003u);
  EXPECT_FALSE(PathExists("C:\\work\\dir\\cancelled.txt"));
  FileNameC missing = P("C:\\work\\missing");
  EXPECT_EQ(service_.Copy(&missing, &copy, nullptr, nullptr), 0xE0CB0003u);
}

// A read-only target is overwritten without the caller clearing anything first.
TEST_F(LocalFileServiceTest, CopyClearsAReadOnlyTargetAndRetries) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\target.txt", "old"));
  ASSERT_TRUE(SetReadOnlyAttribute("C:\\work\\target.txt", true));
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC target = P("C:\\work\\target.txt");
  EXPECT_EQ(service_.Copy(&file, &target, nullptr, nullptr), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\target.txt"), "0123456789");
}

// The names in a folder, through the layer.
std::set<std::string> NamesIn(const std::u16string& folder) {
  // Collects the names that a "*" search of the folder finds.
  std::set<std::string> names;
  plat::WIN32_FIND_DATAW found;
  plat::HANDLE search = plat::FindFirstFileW((folder + u"\\*").c_str(), &found);
  // A folder that cannot be searched gives an empty set.
  if (search == plat::INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name(found.cFileName);
    // The "." and ".." entries are skipped. Each UTF-16 unit is narrowed to one char, so only
    // plain ASCII names come through unchanged.
    if (name != u"." && name != u"..") names.insert(std::string(name.begin(), name.end()));
  } while (plat::FindNextFileW(search, &found));
  // Closes the search handle opened by FindFirstFileW.
  plat::FindClose(search);
  return names;
}

// A file that every user may read, such as a package cache's: another user who holds it open,
// denying what a reader may deny, does not keep root's copy from replacing it. The reader's
// handle keeps the old bytes, a new open finds the new ones, and the file keeps its mode.
TEST_F(LocalFileServiceTest, ACopyReplacesAFileThatAnotherUserHoldsOpen) {
  // The test needs root to act as a second user. Without it the test is reported as a failure, not
  // skipped.
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  // Mode 0755 on the root folder lets the other user traverse into the tree, and 0644 on the file
  // lets that user read it.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes("C:\\work\\published.txt", "old bytes"));
  const std::string linux_path = root_.path() + "/drive_c/work/published.txt";
  ASSERT_EQ(::chmod(linux_path.c_str(), 0644), 0);
  // Snapshot of the folder, so the end of the test can tell whether the copy left any extra entry.
  const std::set<std::string> names_before = NamesIn(u"C:\\work");

  // Starts the reader as another user with the file's old and new contents. Waiting for 'r'
  // ensures the file is already held open before Copy runs.
  const auto reader = StartNobodyReader(u"C:\\work\\published.txt", "old bytes", "0123456789");
  ASSERT_TRUE(reader->started());
  ASSERT_TRUE(reader->channel().Expect('r'));

  FileNameC file = P("C:\\work\\file.txt");
  FileNameC published = P("C:\\work\\published.txt");
  EXPECT_EQ(service_.Copy(&file, &published, nullptr, nullptr), 0u);
  // Even with the file held open, a successful copy records no errors.
  EXPECT_EQ(ThreadErrorCodes(), Codes());
  // Lets the reader finish its checks, then expects it to exit with status 0.
  reader->channel().Send('c');
  EXPECT_EQ(reader->Wait(), 0);
  EXPECT_EQ(ReadFileBytes("C:\\work\\published.txt"), "0123456789");
  // The file stays owned by root with mode 0644, so the replacement kept the file's mode and
  // owner.
  struct stat st {};
  ASSERT_EQ(::stat(linux_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);
  // Nothing is left beside it.
  EXPECT_EQ(NamesIn(u"C:\\work"), names_before);
}

// A copy over an existing file that fails leaves that file as it was and nothing beside it.
TEST_F(LocalFileServiceTest, AFailedCopyLeavesTheReplacedFileAsItWas) {
  // Cancelling through the progress function makes the copy fail. The old bytes stay, and the
  // folder holds exactly the names it had before.
  ASSERT_TRUE(WriteFileBytes("C:\\work\\published.txt", "old bytes"));
  const std::set<std::string> names_before = NamesIn(u"C:\\work");
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC published = P("C:\\work\\published.txt");
  ProgressLog cancelling;
  cancelling.cancel = true;
  EXPECT_EQ(service_.Copy(&file, &published, &RecordProgress, &cancelling), 0xE0CB0003u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\published.txt"), "old bytes");
  EXPECT_EQ(NamesIn(u"C:\\work"), names_before);
}

// A service created in this block owns the registrations, so its destruction at the closing brace
// deletes both files.
TEST_F(LocalFileServiceTest, RegisteredTemporaryFilesGoWithTheService) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\temp1.txt", "t"));
  ASSERT_TRUE(WriteFileBytes("C:\\work\\temp2.txt", "t"));
  {
    FlnFileServiceC service;
    FileNameC first = P("C:\\work\\temp1.txt");
    FileNameC second = P("C:\\work\\temp2.txt");
    service.RegisterTempFile(&first);
    service.RegisterTempFile(&second);
    // A duplicate registration and a null path are accepted. Deletion still ends with both files
    // gone.
    service.RegisterTempFile(&second);  // twice is harmless
    service.RegisterTempFile(nullptr);
    EXPECT_TRUE(PathExists("C:\\work\\temp1.txt"));
  }
  EXPECT_FALSE(PathExists("C:\\work\\temp1.txt"));
  EXPECT_FALSE(PathExists("C:\\work\\temp2.txt"));
}

// Each failing call must leave exactly the listed records: the platform's error first, then any
// message of the operation naming the path. The same calls succeed without records in
// SuccessfulOperationsRecordNothing.
TEST_F(LocalFileServiceTest, FailuresAreRecordedWithTheWin32ErrorFirst) {
  FileNameC missing = P("C:\\work\\missing");
  FileNameC copy = P("C:\\work\\dir\\copy.txt");
  // The Win32 error carries the system's text for it.
  const RecordedErrorT not_found = {0x80070002, 4, "The system cannot find the file specified."};
  // One row: a label, the call as a lambda returning its result as a 32-bit value, the expected
  // result and the expected records.
  struct Case {
    const char* what;
    std::function<std::uint32_t()> run;
    std::uint32_t result;
    std::vector<RecordedErrorT> recorded;
  } cases[] = {
      {"IsHidden",
       [&] { return std::uint32_t{service_.IsHidden(&missing)}; },
       0,
       {not_found, {0xE0CB0012, 4, "Cannot get hidden state of file 'C:\\work\\missing'"}}},
      {"IsSystem",
       [&] { return std::uint32_t{service_.IsSystem(&missing)}; },
       0,
       {not_found, {0xE0CB0014, 4, "Cannot get system state of file 'C:\\work\\missing'"}}},
      {"SetHidden",
       [&] { return service_.SetHidden(&missing, true); },
       0xE0CB0013,
       {not_found, {0xE0CB0013, 4, "Cannot set hidden state of file 'C:\\work\\missing'"}}},
      {"SetCurrentDirectory",
       [&] { return service_.SetCurrentDirectory(&missing); },
       0xE0CB0011,
       {not_found, {0xE0CB0011, 4, "Cannot change to directory 'C:\\work\\missing'"}}},
      {"GetShortPath",
       [&] { return std::uint32_t{service_.GetShortPath(&missing) != nullptr}; },
       0,
       {not_found}},
      {"GetLongPath",
       [&] { return std::uint32_t{service_.GetLongPath(&missing) != nullptr}; },
       0,
       {not_found}},
      // Only the second attempt's records remain.
      {"Copy",
       [&] { return service_.Copy(&missing, &copy, nullptr, nullptr); },
       0xE0CB0003,
       {not_found,
        {0xE0CB0003, 4, "Cannot copy file 'C:\\work\\missing' to 'C:\\work\\dir\\copy.txt'"}}},
      // Operations without a message of their own record nothing else.
      {"Rename", [&] { return service_.Rename(&missing, &copy); }, 0x80070002, {}},
      {"SetModifiedTime", [&] { return service_.SetModifiedTime(&missing, 5); }, 0x80070002, {}},
  };
  for (const Case& c : cases) {
    // Clears the records per row so that the list compared belongs to that call alone.
    ClearThreadErrors();
    EXPECT_EQ(c.run(), c.result) << c.what;
    EXPECT_EQ(ThreadErrors(), c.recorded) << c.what;
  }
}

// A disk that fills or fails during a copy: the copy fails with the disk's error first, and no
// part of the file stays behind.
TEST_F(LocalFileServiceTest, ACopyTheDiskFailsLeavesNoPartOfTheFile) {
  // A 200000-byte source, large enough for the copy to be under way when the injected fault is
  // met.
  ASSERT_TRUE(WriteFileBytes("C:\\work\\big.bin", std::string(200000, 'b')));
  FileNameC file = P("C:\\work\\big.bin");
  FileNameC copy = P("C:\\work\\dir\\copy.bin");
  const struct {
    plat::fault::KindE kind;
    std::uint32_t win32;
  } cases[] = {{plat::fault::KindE::kNoSpace, 0x80070070},
               {plat::fault::KindE::kIoError, 0x8007001F}};
  // Each row pairs a kind of injected fault with the Win32-derived code that must be recorded
  // first.
  for (const auto& c : cases) {
    ClearThreadErrors();
    // The fault applies at the file-copy site for the target's path, and only while this object
    // lives, which is one loop pass.
    plat::fault::ScopedFaultC fault(
        {plat::fault::SiteE::kFileCopy, c.kind, "/work/dir/copy.bin", 65536});
    EXPECT_EQ(service_.Copy(&file, &copy, nullptr, nullptr), 0xE0CB0003u);
    const std::vector<std::uint32_t> codes = ThreadErrorCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), c.win32);
    // A failed copy leaves no partial target. Hits proves that the fault was actually reached and
    // the failure did not come from elsewhere.
    EXPECT_FALSE(PathExists("C:\\work\\dir\\copy.bin"));
    EXPECT_GT(fault.Hits(), 0);
  }
  ClearThreadErrors();
  // After the loop no fault is active, so the same copy succeeds and writes all 200000 bytes.
  EXPECT_EQ(service_.Copy(&file, &copy, nullptr, nullptr), 0u);
  EXPECT_EQ(ReadFileBytes("C:\\work\\dir\\copy.bin"), std::string(200000, 'b'));
}

// The same operations the failure table breaks must leave no record when they succeed. The current
// directory is set back to what it was.
TEST_F(LocalFileServiceTest, SuccessfulOperationsRecordNothing) {
  FileNameC file = P("C:\\work\\file.txt");
  FileNameC copy = P("C:\\work\\dir\\copy.txt");
  FileNameC work = P("C:\\work");
  std::unique_ptr<FileNameC> original = service_.GetCurrentDirectory(0);
  ASSERT_NE(original, nullptr);
  EXPECT_FALSE(service_.IsHidden(&file));
  EXPECT_FALSE(service_.IsSystem(&file));
  EXPECT_EQ(service_.SetHidden(&file, true), 0u);
  EXPECT_EQ(service_.SetCurrentDirectory(&work), 0u);
  EXPECT_EQ(service_.SetCurrentDirectory(original.get()), 0u);
  EXPECT_NE(service_.GetShortPath(&file), nullptr);
  EXPECT_NE(service_.GetLongPath(&file), nullptr);
  EXPECT_EQ(service_.Copy(&file, &copy, nullptr, nullptr), 0u);
  EXPECT_EQ(ThreadErrors(), std::vector<RecordedErrorT>());
}

// Both redirection calls return 0 in any order, including a revert with no disable before it.
TEST_F(LocalFileServiceTest, RedirectionIsReportedAbsent) {
  EXPECT_EQ(service_.RevertFsRedirection(), 0u);
  EXPECT_EQ(service_.DisableFsRedirection(), 0u);
  EXPECT_EQ(service_.RevertFsRedirection(), 0u);
}

}  // namespace
