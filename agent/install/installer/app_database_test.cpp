/*
 * Tests AppDatabaseC and AppDbEntryC against a package-cache tree whose directories SetUp names
 * through preferences. Each test plants a file's bytes with WriteFile, lets handles read and
 * change it, and compares the bytes afterwards with ReadFile or cmp. A handle writes only when it
 * is destroyed, so changes sit inside braces and the file is checked after the closing brace. The
 * process tests use ChildProcess and its channel to start writers together, stop a writer at a
 * known point, kill one at a varied moment, or plant a link as another user.
 */
#include "agent/install/installer/app_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "common/kit/file_helpers.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/run_program.h"
#include "platform/testing/test_paths.h"

namespace app_database_test {
namespace {

using plat::testing::Widen;

using log_testing::FileExists;
using log_testing::ReadFile;
using log_testing::WriteFile;
using plat::testing::ChildChannel;
using plat::testing::ChildProcess;

// The directory of PublicPkgCache once SetUp's "$(PkgCacheDirectory)" is expanded; the constructor
// reads the preference with expansion on, so this is where "Public" resolves.
constexpr char kPublicDir[] = "C:\\pkgs\\Application\\Common";
constexpr char kPublicDb[] = "C:\\pkgs\\Application\\Common\\krapps.db";
// As written: in text mode, so each line ends in CR LF.
constexpr char kHeader[] = "Format: 1.01\r\nTitle: \"Korrimat application database\"\r\n";

// Lets expectations and SCOPED_TRACE handle null results as ordinary strings, so a null name or
// location compares equal to "<null>".
std::string Text(const char* text) { return text != nullptr ? text : "<null>"; }

// cmp runs as a Linux program and needs Linux paths; a failed conversion records a test failure
// and gives an empty path.
std::string LinuxPath(const char* windows_path) {
  std::string path;
  EXPECT_TRUE(plat::WindowsPathToLinux(Widen(windows_path), &path));
  return path;
}

// Whether the two files hold the same bytes, as cmp sees them.
bool SameBytes(const char* a, const char* b) {
  // An empty result means cmp did not run; that counts as different, like a nonzero exit code.
  const auto result = plat::testing::RunProgram({"cmp", LinuxPath(a), LinuxPath(b)});
  return result && result->exit_code == 0;
}

// Zero when the attributes cannot be read; callers assert a nonzero time before comparing.
std::uint64_t LastWriteTime(const char* path) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!plat::GetFileAttributesExW(Widen(path).c_str(), plat::GetFileExInfoStandard, &data))
    return 0;
  return plat::FileTimeToUInt64(data.ftLastWriteTime);
}

// Sets only the last write time (creation and access are passed as null), so a later rewrite is
// seen as a changed time.
bool SetLastWriteTime(const char* path, std::int64_t unix_seconds) {
  plat::HANDLE file = plat::CreateFileW(Widen(path).c_str(), plat::FILE_WRITE_ATTRIBUTES, 0,
                                        nullptr, plat::OPEN_EXISTING, 0, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return false;
  const plat::FILETIME time = plat::UnixSecondsToFileTime(unix_seconds);
  const bool set = plat::SetFileTime(file, nullptr, nullptr, &time);
  plat::CloseHandle(file);
  return set;
}

// The names in the directory other than "." and "..".
std::vector<std::string> DirectoryNames(const char* directory) {
  // Each UTF-16 name is narrowed one code unit at a time, which keeps ASCII names such as
  // "krapps.db" intact; a leftover temporary file shows up as a second name.
  std::vector<std::string> names;
  plat::WIN32_FIND_DATAW found;
  plat::HANDLE search = plat::FindFirstFileW(Widen(std::string(directory) + "\\*").c_str(), &found);
  if (search == plat::INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name(found.cFileName);
    if (name != u"." && name != u"..") names.emplace_back(name.begin(), name.end());
  } while (plat::FindNextFileW(search, &found));
  plat::FindClose(search);
  return names;
}

std::string EntryLine(const std::string& kind, const std::string& name, const std::string& url) {
  return kind + ": " + name + "; location = \"" + url + "\"\r\n";
}

class AppDatabaseTest : public ::testing::Test {
 protected:
  // Only the public directory is created; the private and callout directories exist only where a
  // test creates them, which lets a test see a write fail for a missing directory.
  void SetUp() override {
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("PublicPkgCache", "$(PkgCacheDirectory)\\Application\\Common");
    env_.Set("PrivatePkgCache", "C:\\pkgs\\Application\\jane");
    env_.Set("CalloutPkgCache", "C:\\pkgs\\Application\\Callout");
    CreateDirectoryTree(kPublicDir);
  }

  log_testing::LogTestEnvironment env_;
};

// Tests with other processes (writers, another user) or cmp as the judge of the bytes.
class AppDatabaseProcessTest : public AppDatabaseTest {};

struct LookupCaseT {
  const char* name;
  const char* kind;
  const char* location_file;
  const char* found_name;
  const char* location;
};

// Four entry lines survive the load: both Editor lines, Upload and Nightly. The line without a
// colon and "Policy: " with no value are dropped, and the two header lines are not counted,
// wherever they appear.
TEST_F(AppDatabaseTest, EntriesAreFoundByNameOrLocationFile) {
  const std::string file =
      "Title: \"Korrimat application database\"\n"
      "Application: Editor; location = \"http://srv/tools/editor.osd\"\n"
      "no colon here\n"
      "Policy: \n"
      "Format: 1.01\n"
      "Application: Editor2; location = \"http://srv/editor.osd\"\n"
      "ClientSettings: Upload; location = \"http://srv/upload.osd\"\n"
      "Schedule: Nightly\n";
  ASSERT_TRUE(WriteFile(kPublicDb, file));
  // By file name, the first matching line wins ("tools/editor.osd" comes before "srv/editor.osd").
  // The comparison is exact and covers only the text after the last '/', so "Editor.osd" and
  // "srv/editor.osd" find nothing. A given name is kept as spelled ("EDITOR") and makes the file
  // name be ignored. "Inventory" maps to Application, so Upload is not found. With everything
  // null, nothing is looked up.
  const LookupCaseT cases[] = {
      {nullptr, "Application", "editor.osd", "Editor", "http://srv/tools/editor.osd"},
      {nullptr, "Application", "Editor.osd", "<null>", "<null>"},
      {nullptr, "Application", "srv/editor.osd", "<null>", "<null>"},
      {"EDITOR", "package", nullptr, "EDITOR", "http://srv/tools/editor.osd"},
      {"editor2", nullptr, "ignored.osd", "editor2", "http://srv/editor.osd"},
      {"Upload", "UploadSettings", nullptr, "Upload", "http://srv/upload.osd"},
      {"Upload", "Inventory", nullptr, "Upload", "<null>"},
      {"Nightly", "schedule", nullptr, "Nightly", "<null>"},
      {nullptr, nullptr, nullptr, "<null>", "<null>"},
  };
  for (const LookupCaseT& c : cases) {
    SCOPED_TRACE(Text(c.name) + "/" + Text(c.kind) + "/" + Text(c.location_file));
    // The lowercase location name still selects the public database, because location names are
    // compared without regard to case.
    AppDbEntryC entry(c.name, c.kind, c.location_file, "public");
    EXPECT_EQ(Text(entry.GetName()), c.found_name);
    EXPECT_EQ(Text(entry.GetLocation()), c.location);
    EXPECT_EQ(entry.GetDatabase().GetLineCount(), 4u);
  }
  // Lookups leave the file as it was.
  EXPECT_EQ(ReadFile(kPublicDb), file);
}

struct KindCaseT {
  const char* text;
  const char* kind;
};

// Each kind text is mapped by its category index. Texts that are not categories, together with
// "Package" and null, fall back to Application.
TEST_F(AppDatabaseTest, TheKindTextSelectsOneOfTheFiveKinds) {
  const KindCaseT cases[] = {
      {nullptr, "Application"},
      {"", "Application"},
      {"Inventory", "Application"},
      {"package", "Application"},
      {"APPLICATION", "Application"},
      {"policy", "Policy"},
      {"PolicyProfile", "Policy"},
      {"clientsettings", "ClientSettings"},
      {"UploadSettings", "ClientSettings"},
      {"profile", "Profile"},
      {"SCHEDULE", "Schedule"},
  };
  for (const KindCaseT& c : cases) {
    SCOPED_TRACE(Text(c.text));
    AppDbEntryC entry("Tool", c.text, nullptr, "Public");
    EXPECT_STREQ(entry.GetKind().CStr(), c.kind);
  }
  // Constructing handles without setting a location never creates the file.
  EXPECT_FALSE(FileExists(kPublicDb));
}

// A fixed old write time and a reference copy make any rewrite visible. The file includes an extra
// attribute, a junk line and CR LF headers, which a rewrite would normalise.
TEST_F(AppDatabaseProcessTest, ALookupLeavesTheFileBytesAndTimeAlone) {
  const std::string file =
      std::string(kHeader) + "Application: Editor; location = \"http://srv/editor.osd\"\n" +
      "Junk line without a colon\n" + "Policy: Lock; extra; location = \"http://srv/lock.osd\"\n";
  ASSERT_TRUE(WriteFile(kPublicDb, file));
  ASSERT_TRUE(WriteFile("C:\\pkgs\\reference.db", file));
  ASSERT_TRUE(SetLastWriteTime(kPublicDb, 1000000000));
  const std::uint64_t before = LastWriteTime(kPublicDb);
  ASSERT_NE(before, 0u);
  {
    AppDbEntryC by_name("editor", "Application", nullptr, "Public");
    // Found by file name, the handle takes its name "Lock" from the line's value.
    AppDbEntryC by_file(nullptr, "Policy", "lock.osd", "Public");
    AppDbEntryC missing("Other", "Profile", nullptr, "Public");
    EXPECT_STREQ(by_name.GetLocation(), "http://srv/editor.osd");
    EXPECT_STREQ(by_file.GetName(), "Lock");
    EXPECT_EQ(missing.GetLocation(), nullptr);
  }
  EXPECT_TRUE(SameBytes(kPublicDb, "C:\\pkgs\\reference.db"));
  EXPECT_EQ(LastWriteTime(kPublicDb), before);
  // No temporary file is left behind either, since a handle without changes returns from Write
  // before taking the lock or creating the temporary file.
  EXPECT_EQ(DirectoryNames(kPublicDir), std::vector<std::string>{"krapps.db"});
}

TEST_F(AppDatabaseTest, SettingALocationTwiceLeavesOneEntry) {
  ASSERT_FALSE(FileExists(kPublicDb));
  {
    AppDbEntryC entry("Tool", "Policy", nullptr, "Public");
    EXPECT_EQ(entry.GetLocation(), nullptr);
    entry.SetLocation("http://old/tool.osd");
    // The second call only replaces the attribute: the line was already recorded as changed, so it
    // is written once. The quotes in the URL are backslash-escaped in the file.
    entry.SetLocation("http://srv/a b/tool \"v2\".osd");
    EXPECT_STREQ(entry.GetLocation(), "http://srv/a b/tool \"v2\".osd");
  }
  EXPECT_EQ(
      ReadFile(kPublicDb),
      std::string(kHeader) + "Policy: Tool; location = \"http://srv/a b/tool \\\"v2\\\".osd\"\r\n");
  // Different case in the name and location, and "PolicyProfile" mapping to Policy, still find the
  // one written line.
  AppDbEntryC again("tool", "PolicyProfile", nullptr, "PUBLIC");
  EXPECT_STREQ(again.GetLocation(), "http://srv/a b/tool \"v2\".osd");
  EXPECT_EQ(again.GetDatabase().GetLineCount(), 1u);
}

// The headers here are in lowercase and in other places; they are still recognised, and "format:
// 1.0" is not above 1.01, so the file is accepted and rewritten.
TEST_F(AppDatabaseTest, SettingALocationRewritesTheFileInItsOwnForm) {
  ASSERT_TRUE(WriteFile(kPublicDb,
                        "Application: Editor; size=10 ; LOCATION = http://srv/editor.osd\n"
                        "no colon here\n"
                        "Policy: \n"
                        "title: \"KORRIMAT application database\"\n"
                        "Schedule: Nightly\n"
                        "format: 1.0\n"
                        "Application: Viewer; location = \"http://srv/viewer.osd\"\n"));
  {
    // ApplyChange only copies the location onto the matching line of the reloaded file, so the
    // written value keeps the file's spelling "Editor".
    AppDbEntryC entry("EDITOR", "Application", nullptr, "Public");
    entry.SetLocation("http://new/editor.osd");
  }
  // Lines without a colon or a value are gone; the header comes first; the entry keeps its place
  // and its other attributes, and its location the spelling of the new name.
  EXPECT_EQ(ReadFile(kPublicDb), std::string(kHeader) +
                                     "Application: Editor; size = 10; location = "
                                     "\"http://new/editor.osd\"\r\n"
                                     "Schedule: Nightly\r\n" +
                                     EntryLine("Application", "Viewer", "http://srv/viewer.osd"));
}

TEST_F(AppDatabaseTest, OnlyAChangeCreatesAMissingFile) {
  CreateDirectoryTree("C:\\pkgs\\Application\\jane");
  constexpr char kPrivateDb[] = "C:\\pkgs\\Application\\jane\\krapps.db";
  { AppDbEntryC entry("Editor", "Application", nullptr, "Private"); }
  EXPECT_FALSE(FileExists(kPrivateDb));
  {
    AppDbEntryC entry("Editor", "Application", nullptr, "Private");
    entry.SetLocation("http://srv/editor.osd");
  }
  EXPECT_EQ(ReadFile(kPrivateDb),
            std::string(kHeader) + EntryLine("Application", "Editor", "http://srv/editor.osd"));
  // Created with the mode its folder hands on.
  EXPECT_EQ(plat::testing::PermissionBits(kPrivateDb), 0644);
}

TEST_F(AppDatabaseTest, AnUnknownLocationIsEmptyAndNeverWritten) {
  {
    // An unknown location gives an empty path, so the location set here lives only in memory and
    // Write returns false.
    AppDbEntryC entry("Editor", "Application", nullptr, "Launcher");
    entry.SetLocation("http://srv/editor.osd");
    EXPECT_TRUE(entry.GetDatabase().GetPath().empty());
    AppDbEntryC none("Editor", "Application", nullptr, nullptr);
    EXPECT_EQ(none.GetLocation(), nullptr);
  }
  // An empty list shows that neither handle wrote anything into the public directory.
  EXPECT_EQ(DirectoryNames(kPublicDir), std::vector<std::string>{});
}

TEST_F(AppDatabaseTest, ADirectoryThatDoesNotExistFailsTheWriteSilently) {
  env_.Set("CalloutPkgCache", "C:\\missing\\Callout");
  ErrBufI* errors = GetThreadErrorBuffer(2);
  ASSERT_NE(errors, nullptr);
  const std::uint32_t count = errors->GetCount();
  // The path is built from the preference before the directory is checked; the failure appears
  // only when the temporary file cannot be created beside it.
  AppDatabaseC database(StringC::FromText("Callout", "system-8"));
  EXPECT_EQ(database.GetPath(), "C:\\missing\\Callout\\krapps.db");
  database.AddLine(WebHdrC::FromKeyValue("Application", "Editor"));
  EXPECT_FALSE(database.Write());
  EXPECT_FALSE(FileExists("C:\\missing\\Callout\\krapps.db"));
  // ErrBufMarkC in Write discards whatever the file services recorded, so the thread's error count
  // stays unchanged.
  EXPECT_EQ(errors->GetCount(), count);
  // Nothing is left to write a second time.
  EXPECT_TRUE(database.Write());
}

// lines is the number of entry lines held after the load: only those read before the rejecting
// header.
struct RejectCaseT {
  const char* header;
  std::size_t lines;
};

TEST_F(AppDatabaseProcessTest, ANewerOrForeignFileIsReadUpToItsHeaderAndLeftAlone) {
  // Format 1.1 and 2 are above 1.01 by strtod. "Another database" and the unquoted "Korrimat"
  // differ from the title, even though the key "TITLE" matches without regard to case.
  const RejectCaseT cases[] = {
      {"Format: 1.1\n", 1},
      {"format: 2\n", 1},
      {"Title: \"Another database\"\n", 1},
      {"TITLE: Korrimat\n", 1},
  };
  for (const RejectCaseT& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string file = std::string("Application: Before; location = \"http://a/b.osd\"\n") +
                             c.header + "Application: After; location = \"http://a/c.osd\"\n";
    ASSERT_TRUE(WriteFile(kPublicDb, file));
    ASSERT_TRUE(WriteFile("C:\\pkgs\\reference.db", file));
    {
      AppDatabaseC database(StringC::FromText("Public", "system-8"));
      EXPECT_EQ(database.GetLineCount(), c.lines);
      EXPECT_NE(database.FindEntry("Before", "Application", nullptr), nullptr);
      // Once rejected, Load skips every later line, so "After" is never held.
      EXPECT_EQ(database.FindEntry("After", "Application", nullptr), nullptr);
    }
    {
      AppDbEntryC entry("Before", "Application", nullptr, "Public");
      EXPECT_STREQ(entry.GetLocation(), "http://a/b.osd");
      // Both a changed entry and a new one are dropped, because Write returns false for a rejected
      // database before taking the lock.
      entry.SetLocation("http://new/b.osd");
      AppDbEntryC added("Added", "Application", nullptr, "Public");
      added.SetLocation("http://new/added.osd");
    }
    EXPECT_TRUE(SameBytes(kPublicDb, "C:\\pkgs\\reference.db"));
  }
}

TEST_F(AppDatabaseTest, AFileThatBecameNewerMeanwhileIsLeftAlone) {
  ASSERT_TRUE(WriteFile(kPublicDb, kHeader));
  const std::string newer = "Format: 1.5\nTitle: \"Korrimat application database\"\nNew: x\n";
  {
    AppDbEntryC entry("Editor", "Application", nullptr, "Public");
    entry.SetLocation("http://srv/editor.osd");
    // The file becomes newer while the handle is alive. Write's reload under the lock sees Format
    // 1.5 and gives up, even though the first read accepted the file.
    ASSERT_TRUE(WriteFile(kPublicDb, newer));
  }
  EXPECT_EQ(ReadFile(kPublicDb), newer);
}

TEST_F(AppDatabaseTest, ALongLocationSurvivesWhole) {
  const std::string url = "http://srv/" + std::string(4000 - 22, 'x') + "/editor.osd";
  ASSERT_EQ(url.size(), 4000u);
  {
    AppDbEntryC entry("Editor", "Application", nullptr, "Public");
    entry.SetLocation(url.c_str());
  }
  const std::string written = std::string(kHeader) + EntryLine("Application", "Editor", url);
  EXPECT_EQ(ReadFile(kPublicDb), written);
  {
    AppDbEntryC entry(nullptr, "Application", "editor.osd", "Public");
    EXPECT_STREQ(entry.GetName(), "Editor");
    EXPECT_EQ(Text(entry.GetLocation()), url);
    EXPECT_EQ(entry.GetDatabase().GetLineCount(), 1u);
    // Destroyed before entry, which changed nothing; only other writes, appending after the long
    // line and keeping it whole.
    AppDbEntryC other("Other", "Application", nullptr, "Public");
    other.SetLocation("http://srv/other.osd");
  }
  EXPECT_EQ(ReadFile(kPublicDb),
            written + EntryLine("Application", "Other", "http://srv/other.osd"));
}

// found is the one name among "Old" and "Root" whose location should be found. program_file_stays
// tells whether the program directory's file is still there.
struct LegacyCaseT {
  const char* title;
  const char* program_file;  // null: none
  const char* root_file;     // null: none
  const char* found;         // the entry whose location is found
  bool set_location;
  const char* root_after;  // null: none
  bool program_file_stays;
};

TEST_F(AppDatabaseTest, TheLegacyDatabaseMovesFromTheProgramDirectory) {
  env_.Set("ProgramPath", "C:\\prog");
  const std::string old_file =
      std::string(kHeader) + EntryLine("Application", "Old", "http://o/old.osd");
  const std::string root_file =
      std::string(kHeader) + EntryLine("Application", "Root", "http://r/root.osd");
  const std::string new_entry = EntryLine("Application", "New", "http://n/new.osd");
  const std::string with_new = old_file + new_entry;
  const std::string only_new = std::string(kHeader) + new_entry;
  // The program directory's file moves only when the root's file is missing. When both exist the
  // root's file is used and the other one stays. With neither, no file appears unless a location
  // is set. A file that moved unchanged keeps its exact bytes.
  const LegacyCaseT cases[] = {
      {"moved", old_file.c_str(), nullptr, "Old", false, old_file.c_str(), false},
      {"moved, then added to", old_file.c_str(), nullptr, "Old", true, with_new.c_str(), false},
      {"root's wins", old_file.c_str(), root_file.c_str(), "Root", false, root_file.c_str(), true},
      {"none", nullptr, nullptr, nullptr, false, nullptr, false},
      {"none, then added", nullptr, nullptr, nullptr, true, only_new.c_str(), false},
  };
  for (const LegacyCaseT& c : cases) {
    SCOPED_TRACE(c.title);
    plat::DeleteFileW(u"C:\\pkgs\\krapps.db");
    plat::DeleteFileW(u"C:\\prog\\krapps.db");
    if (c.program_file != nullptr) {
      ASSERT_TRUE(WriteFile("C:\\prog\\krapps.db", c.program_file));
    }
    if (c.root_file != nullptr) {
      ASSERT_TRUE(WriteFile("C:\\pkgs\\krapps.db", c.root_file));
    }
    {
      for (const char* name : {"Old", "Root"}) {
        // The first handle to open the database does the move; later handles already find the file
        // at the root.
        AppDbEntryC entry(name, "Application", nullptr, "5.5 DATABASE");
        EXPECT_EQ(entry.GetLocation() != nullptr,
                  c.found != nullptr && std::string(c.found) == name);
      }
      AppDbEntryC entry("New", "Application", nullptr, kLegacyAppDatabase);
      if (c.set_location) entry.SetLocation("http://n/new.osd");
    }
    EXPECT_EQ(ReadFile("C:\\pkgs\\krapps.db"),
              c.root_after != nullptr ? c.root_after : "<missing>");
    EXPECT_EQ(FileExists("C:\\prog\\krapps.db"), c.program_file_stays);
  }
}

TEST_F(AppDatabaseTest, TwoHandlesOfOneProcessKeepBothChanges) {
  ASSERT_TRUE(WriteFile(
      kPublicDb, std::string(kHeader) + EntryLine("Application", "Kept", "http://srv/kept.osd")));
  {
    AppDbEntryC first("First", "Application", nullptr, "Public");
    AppDbEntryC second("Second", "Policy", nullptr, "Public");
    AppDbEntryC kept("Kept", "Application", nullptr, "Public");
    first.SetLocation("http://srv/first.osd");
    second.SetLocation("http://srv/second.osd");
    // Destroyed in reverse order: second, then first; kept changes nothing.
  }
  EXPECT_EQ(ReadFile(kPublicDb), std::string(kHeader) +
                                     EntryLine("Application", "Kept", "http://srv/kept.osd") +
                                     EntryLine("Policy", "Second", "http://srv/second.osd") +
                                     EntryLine("Application", "First", "http://srv/first.osd"));
}

TEST_F(AppDatabaseTest, TheNewFileKeepsTheModeOfTheOldOne) {
  ASSERT_TRUE(WriteFile(kPublicDb, kHeader));
  // The replacement is a new file renamed over the old one, and the test checks that it still ends
  // with the old file's mode.
  ASSERT_TRUE(plat::testing::SetPermissionBits(kPublicDb, 0640));
  {
    AppDbEntryC entry("Editor", "Application", nullptr, "Public");
    entry.SetLocation("http://srv/editor.osd");
  }
  EXPECT_EQ(ReadFile(kPublicDb),
            std::string(kHeader) + EntryLine("Application", "Editor", "http://srv/editor.osd"));
  EXPECT_EQ(plat::testing::PermissionBits(kPublicDb), 0640);
}

TEST_F(AppDatabaseProcessTest, ALinkAnotherUserPlantedIsNotWrittenThrough) {
  ASSERT_TRUE(WriteFile("C:\\pkgs\\secret.txt", "secret"));
  // A folder others may write to, where the file is nobody's link to root's file.
  std::u16string root;
  ASSERT_TRUE(plat::LinuxPathToWindows(env_.RootPath(), &root));
  // Only the planted folders are opened to every user; the root path above them gets 0755.
  ASSERT_TRUE(plat::testing::SetPermissionBits(std::string(root.begin(), root.end()), 0755));
  for (const char* folder : {"C:\\pkgs", "C:\\pkgs\\Application", kPublicDir}) {
    ASSERT_TRUE(plat::testing::SetPermissionBits(folder, 0777));
  }
  ChildProcess planter([](const ChildChannel&) {
    // The exit codes show which step failed: becoming the other user (10) or planting the link
    // (11).
    if (!plat::testing::BecomeUser()) return 10;
    return plat::testing::PlantSymbolicLink(kPublicDb, "C:\\pkgs\\secret.txt") ? 0 : 11;
  });
  ASSERT_EQ(planter.Wait(), 0);
  {
    AppDbEntryC entry("Editor", "Application", nullptr, "Public");
    EXPECT_EQ(entry.GetLocation(), nullptr);
    entry.SetLocation("http://srv/editor.osd");
  }
  // The link's target keeps its bytes and the path is still a link, so the write neither went
  // through the link nor replaced it.
  EXPECT_EQ(ReadFile("C:\\pkgs\\secret.txt"), "secret");
  EXPECT_TRUE(plat::testing::IsSymbolicLink(kPublicDb));
}

// Adds the application entry with its location to the database.
void AddEntry(AppDatabaseC* database, const char* name, const char* url) {
  // The line must be added first: SetEntryLocation records it as changed, and AddLine has already
  // recorded it, so it appears in the change list once.
  std::unique_ptr<WebHdrC> line = WebHdrC::FromKeyValue("Application", name);
  WebHdrC* added = line.get();
  database->AddLine(std::move(line));
  database->SetEntryLocation(added, url);
}

// The channel a writer's hook reports on, in a child process.
const ChildChannel* g_hook_channel = nullptr;

// Reports that the new file is complete and waits to be killed.
void ReportAndWait() {
  // Called when the new file is flushed to disk but not yet renamed. The child then holds the lock
  // and the temporary file until it is killed.
  g_hook_channel->Send('h');
  plat::Sleep(60000);
}

TEST_F(AppDatabaseProcessTest, AWriterKilledWhileHoldingTheLockLeavesTheOldFile) {
  const std::string old_file =
      std::string(kHeader) + EntryLine("Application", "Old", "http://srv/old.osd");
  ASSERT_TRUE(WriteFile(kPublicDb, old_file));
  ChildProcess writer([](const ChildChannel& channel) {
    g_hook_channel = &channel;
    AppDatabaseC database(StringC::FromText("Public", "system-8"));
    AddEntry(&database, "Lost", "http://srv/lost.osd");
    // The full time-out keeps the lock wait from being shortened; only the hook differs from the
    // defaults.
    return database.Write({kAppDatabaseLockTimeoutMs, &ReportAndWait}) ? 0 : 1;
  });
  ASSERT_TRUE(writer.channel().Expect('h'));
  // The writer's complete new file waits beside the old one, under its lock.
  EXPECT_EQ(DirectoryNames(kPublicDir).size(), 2u);

  // Another writer gives up after its time-out and changes nothing.
  {
    AppDatabaseC database(StringC::FromText("Public", "system-8"));
    AddEntry(&database, "Waiting", "http://srv/waiting.osd");
    // The lock is held by the stopped writer, so this 200 ms wait fails and the database is left
    // as it was.
    EXPECT_FALSE(database.Write({200, nullptr}));
  }
  EXPECT_EQ(ReadFile(kPublicDb), old_file);

  writer.Kill();
  EXPECT_EQ(ReadFile(kPublicDb), old_file);
  // The killed writer's lock goes to the next one, whose rewrite clears the abandoned file.
  {
    // The killed writer's mutex counts as acquired through the abandoned wait, so this writer does
    // not wait for the time-out.
    AppDbEntryC entry("Next", "Application", nullptr, "Public");
    entry.SetLocation("http://srv/next.osd");
  }
  EXPECT_EQ(ReadFile(kPublicDb),
            old_file + EntryLine("Application", "Next", "http://srv/next.osd"));
  EXPECT_EQ(DirectoryNames(kPublicDir), std::vector<std::string>{"krapps.db"});
}

std::string LoopUrl(int i) {
  // About 3000 characters per URL, so each rewrite of the growing file takes longer, with many
  // lines spanning several reads.
  return "http://srv/" + std::to_string(i) + "/" + std::string(3000, 'u') + ".osd";
}

TEST_F(AppDatabaseProcessTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  // The pauses round * 7 % 40 run 0, 7, 14, 21, 28, 35, 2, 9, 16, 23, 30, 37 ms, so the kill lands
  // at varied points of a write.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    plat::DeleteFileW(Widen(kPublicDb).c_str());
    ChildProcess writer([](const ChildChannel& channel) {
      for (int i = 0;; ++i) {
        {
          AppDbEntryC entry(("E" + std::to_string(i)).c_str(), "Application", nullptr, "Public");
          entry.SetLocation(LoopUrl(i).c_str());
        }
        // Sent only once the first handle has been destroyed, so the file exists before any kill.
        if (i == 0) channel.Send('s');
      }
      return 0;
    });
    ASSERT_TRUE(writer.channel().Expect('s'));
    plat::Sleep(static_cast<plat::DWORD>(round * 7 % 40));
    writer.Kill();

    // The file holds the header and the first k entries, whole.
    const std::string file = ReadFile(kPublicDb);
    ASSERT_NE(file, "<missing>");
    std::string expected = kHeader;
    // Entries are appended until the expected text is at least as long as the file; equality then
    // shows that the file is the header plus exactly the first k whole entries.
    for (int i = 0; expected.size() < file.size(); ++i) {
      expected += EntryLine("Application", "E" + std::to_string(i), LoopUrl(i));
    }
    EXPECT_EQ(file, expected);
  }
}

TEST_F(AppDatabaseProcessTest, TwoProcessesAddingAtOnceLoseNothing) {
  ASSERT_TRUE(WriteFile(kPublicDb, kHeader));
  const auto add_fifty = [](const char* prefix) {
    return [prefix](const ChildChannel& channel) {
      // Both children wait for 'g' so that their writes overlap; 10 reports a missing start
      // signal.
      if (!channel.Expect('g')) return 10;
      for (int i = 0; i < 50; ++i) {
        const std::string name = prefix + std::to_string(i);
        AppDbEntryC entry(name.c_str(), "Application", nullptr, "Public");
        entry.SetLocation(("http://srv/" + name + ".osd").c_str());
      }
      return 0;
    };
  };
  ChildProcess a(add_fifty("A"));
  ChildProcess b(add_fifty("B"));
  ASSERT_TRUE(a.started() && b.started());
  a.channel().Send('g');
  b.channel().Send('g');
  EXPECT_EQ(a.Wait(60000), 0);
  EXPECT_EQ(b.Wait(60000), 0);

  AppDatabaseC database(StringC::FromText("Public", "system-8"));
  // 100 lines means no writer overwrote another's addition: each rewrite reloaded the file under
  // the shared lock before applying its own entry.
  EXPECT_EQ(database.GetLineCount(), 100u);
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < 50; ++i) {
      const std::string name = prefix + std::to_string(i);
      const WebHdrC* line = database.FindEntry(name.c_str(), "Application", nullptr);
      ASSERT_NE(line, nullptr) << name;
      const WebAttributeT* location = line->FindAttribute("location");
      ASSERT_NE(location, nullptr);
      EXPECT_EQ(location->value.value_or(""), "http://srv/" + name + ".osd");
    }
  }
}

}  // namespace
}  // namespace app_database_test
