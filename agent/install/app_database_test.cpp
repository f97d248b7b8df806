/*
 * Exercises AppDbEntryC and AppDatabaseC on files in a log-test environment whose SetUp sets the
 * four package-cache preferences. A handle rereads the file when made and writes its database back
 * only when destroyed, so tests close a handle's scope before checking the file.
 */
#include "agent/install/app_database.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/describe/lines/web_line.h"
#include "common/kit/file_helpers.h"
#include "common/log/testing/log_test_util.h"

namespace {

using log_testing::FileExists;
using log_testing::ReadFile;
using log_testing::WriteFile;

// Where "Public" resolves: PublicPkgCache expands $(PkgCacheDirectory) to C:\pkgs, then
// "\krapps.db" is appended.
constexpr char kPublicDb[] = "C:\\pkgs\\Application\\Common\\krapps.db";
// As written: in text mode, so each line ends in CR LF.
constexpr char kHeader[] = "Format: 1.01\r\nTitle: \"Korrimat application database\"\r\n";

// Maps null to "<null>" so a null result compares against a string and prints in a trace.
std::string Text(const char* text) { return text != nullptr ? text : "<null>"; }

class AppDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("PublicPkgCache", "$(PkgCacheDirectory)\\Application\\Common");
    env_.Set("PrivatePkgCache", "C:\\pkgs\\Application\\jane");
    env_.Set("CalloutPkgCache", "C:\\pkgs\\Application\\Callout");
  }

  log_testing::LogTestEnvironment env_;
};

struct LookupCaseT {
  const char* name;
  const char* kind;
  const char* location_file;
  const char* found_name;
  const char* location;
};

TEST_F(AppDatabaseTest, EntriesAreFoundByNameOrLocationFile) {
  // The Title comes first and the Format sits between entries; the line without ':' and "Policy: "
  // without a value are dropped, as the written-back text shows.
  ASSERT_TRUE(WriteFile(kPublicDb,
                        "Title: \"Korrimat application database\"\n"
                        "Application: Editor; location = \"http://srv/tools/editor.osd\"\n"
                        "no colon here\n"
                        "Policy: \n"
                        "Format: 1.01\n"
                        "Application: Editor2; location = \"http://srv/editor.osd\"\n"
                        "ClientSettings: Upload; location = \"http://srv/upload.osd\"\n"
                        "Schedule: Nightly\n"));
  // Traced: a file name finds Editor and gives its name; "Editor.osd" misses since file names keep
  // letter case; "EDITOR" matches ignoring case and keeps its spelling, "package" meaning
  // Application; a name beats the file name; UploadSettings means ClientSettings; Inventory falls
  // back to Application, which has no Upload; Nightly has no location; nothing given finds
  // nothing.
  const LookupCaseT cases[] = {
      {nullptr, "Application", "editor.osd", "Editor", "http://srv/tools/editor.osd"},
      {nullptr, "Application", "Editor.osd", "<null>", "<null>"},
      {"EDITOR", "package", nullptr, "EDITOR", "http://srv/tools/editor.osd"},
      {"editor2", nullptr, "ignored.osd", "editor2", "http://srv/editor.osd"},
      {"Upload", "UploadSettings", nullptr, "Upload", "http://srv/upload.osd"},
      {"Upload", "Inventory", nullptr, "Upload", "<null>"},
      {"Nightly", "schedule", nullptr, "Nightly", "<null>"},
      {nullptr, nullptr, nullptr, "<null>", "<null>"},
  };
  for (const LookupCaseT& c : cases) {
    SCOPED_TRACE(Text(c.name) + "/" + Text(c.kind) + "/" + Text(c.location_file));
    // Each iteration makes a new handle on "public" (case ignored) that reads the file and writes
    // it back when it goes out of scope.
    AppDbEntryC entry(c.name, c.kind, c.location_file, "public");
    EXPECT_EQ(Text(entry.GetName()), c.found_name);
    EXPECT_EQ(Text(entry.GetLocation()), c.location);
  }
  // Each handle wrote the file back in its own form: the header, then the entry lines.
  EXPECT_EQ(ReadFile(kPublicDb),
            std::string(kHeader) +
                "Application: Editor; location = \"http://srv/tools/editor.osd\"\r\n"
                "Application: Editor2; location = \"http://srv/editor.osd\"\r\n"
                "ClientSettings: Upload; location = \"http://srv/upload.osd\"\r\n"
                "Schedule: Nightly\r\n");
}

TEST_F(AppDatabaseTest, SettingALocationTwiceLeavesOneEntry) {
  // The directory must exist, else the write on destruction fails.
  CreateDirectoryTree("C:\\pkgs\\Application\\Common");
  ASSERT_FALSE(FileExists(kPublicDb));
  {
    AppDbEntryC entry("Tool", "Policy", nullptr, "Public");
    EXPECT_EQ(entry.GetLocation(), nullptr);
    entry.SetLocation("http://old/tool.osd");
    entry.SetLocation("http://srv/a b/tool \"v2\".osd");
    EXPECT_STREQ(entry.GetLocation(), "http://srv/a b/tool \"v2\".osd");
  }
  // The space and quotes force a quoted value, with each quote escaped as \".
  EXPECT_EQ(
      ReadFile(kPublicDb),
      std::string(kHeader) + "Policy: Tool; location = \"http://srv/a b/tool \\\"v2\\\".osd\"\r\n");
  // A lowercase name, the alias PolicyProfile and "PUBLIC" all reach the same line; a count of one
  // shows no duplicate was added.
  AppDbEntryC again("tool", "PolicyProfile", nullptr, "PUBLIC");
  EXPECT_STREQ(again.GetLocation(), "http://srv/a b/tool \"v2\".osd");
  EXPECT_EQ(again.GetDatabase().GetLineCount(), 1u);
}

TEST_F(AppDatabaseTest, AMissingFileIsCreatedWithItsHeader) {
  CreateDirectoryTree("C:\\pkgs\\Application\\jane");
  { AppDbEntryC entry("Editor", "Application", nullptr, "Private"); }
  EXPECT_EQ(ReadFile("C:\\pkgs\\Application\\jane\\krapps.db"), kHeader);
}

TEST_F(AppDatabaseTest, AnUnknownLocationIsEmptyAndNeverWritten) {
  // "Launcher" is no known location, so the path stays empty and nothing is written.
  AppDbEntryC entry("Editor", "Application", nullptr, "Launcher");
  entry.SetLocation("http://srv/editor.osd");
  EXPECT_TRUE(entry.GetDatabase().GetPath().empty());
  AppDbEntryC none("Editor", "Application", nullptr, nullptr);
  EXPECT_EQ(none.GetLocation(), nullptr);
}

TEST_F(AppDatabaseTest, ADirectoryThatDoesNotExistFailsTheWriteSilently) {
  env_.Set("CalloutPkgCache", "C:\\missing\\Callout");
  // A database alone, so Write's result can be checked; its destructor writes again and fails the
  // same way.
  AppDatabaseC database(StringC::FromText("Callout", "system-8"));
  EXPECT_EQ(database.GetPath(), "C:\\missing\\Callout\\krapps.db");
  EXPECT_FALSE(database.Write());
  EXPECT_FALSE(FileExists("C:\\missing\\Callout\\krapps.db"));
}

struct RejectCaseT {
  const char* header;
  std::size_t lines;
};

TEST_F(AppDatabaseTest, ANewerOrForeignFileIsReadUpToItsHeaderAndLeftAlone) {
  // "1.1" is numerically above 1.01, and the other Title is foreign; both reject at the header
  // line.
  const RejectCaseT cases[] = {
      {"Format: 1.1\n", 1},
      {"Title: \"Another database\"\n", 1},
  };
  for (const RejectCaseT& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string file = std::string("Application: Before; location = \"http://a/b.osd\"\n") +
                             c.header + "Application: After; location = \"http://a/c.osd\"\n";
    ASSERT_TRUE(WriteFile(kPublicDb, file));
    {
      AppDatabaseC database(StringC::FromText("Public", "system-8"));
      EXPECT_EQ(database.GetLineCount(), c.lines);
      // The line before the header is kept; the one after it is not read.
      EXPECT_NE(database.FindEntry("Before", "Application", nullptr), nullptr);
      EXPECT_EQ(database.FindEntry("After", "Application", nullptr), nullptr);
      // Reading again still fails: rejected_ stays set and skips every line.
      EXPECT_FALSE(database.Read());
    }
    // A rejected file is never rewritten, so it stays exactly as written.
    EXPECT_EQ(ReadFile(kPublicDb), file);
  }
}

TEST_F(AppDatabaseTest, ALongLocationSurvivesWhole) {
  // 700 characters exceed the 510-character read piece, so the line must be joined from several
  // reads.
  const std::string url = "http://srv/" + std::string(700, 'x') + "/editor.osd";
  ASSERT_TRUE(WriteFile(
      kPublicDb, std::string(kHeader) + "Application: Editor; location = \"" + url + "\"\n"));
  {
    AppDbEntryC entry(nullptr, "Application", "editor.osd", "Public");
    EXPECT_STREQ(entry.GetName(), "Editor");
    EXPECT_EQ(Text(entry.GetLocation()), url);
    EXPECT_EQ(entry.GetDatabase().GetLineCount(), 1u);
  }
  EXPECT_EQ(ReadFile(kPublicDb),
            std::string(kHeader) + "Application: Editor; location = \"" + url + "\"\r\n");
}

TEST_F(AppDatabaseTest, TheLegacyDatabaseMovesFromTheProgramDirectory) {
  env_.Set("ProgramPath", "C:\\prog");
  const std::string file =
      std::string(kHeader) + "Application: Old; location = \"http://o/old.osd\"\r\n";
  // Only the program directory has the file; C:\pkgs, where the legacy location points, has none.
  ASSERT_TRUE(WriteFile("C:\\prog\\krapps.db", file));
  {
    AppDbEntryC entry("Old", "Application", nullptr, kLegacyAppDatabase);
    EXPECT_STREQ(entry.GetLocation(), "http://o/old.osd");
  }
  EXPECT_FALSE(FileExists("C:\\prog\\krapps.db"));
  // The move and the rewrite leave the content as it was, now under the root.
  EXPECT_EQ(ReadFile("C:\\pkgs\\krapps.db"), file);
  // Once moved, the root's file is the one read; the program directory's is not looked at.
  ASSERT_TRUE(WriteFile("C:\\prog\\krapps.db", std::string(kHeader) + "Application: Other\n"));
  // Location names ignore case, so "5.5 DATABASE" is the legacy database.
  AppDbEntryC other("Other", "Application", nullptr, "5.5 DATABASE");
  EXPECT_EQ(other.GetDatabase().FindEntry("Other", "Application", nullptr), nullptr);
  EXPECT_STREQ(other.GetDatabase().FindEntry("Old", "Application", nullptr)->GetValue(), "Old");
}

TEST_F(AppDatabaseTest, WithoutAnyFileTheLegacyDatabaseIsEmpty) {
  env_.Set("ProgramPath", "C:\\prog");
  // No file in either directory: the move is skipped and nothing is found.
  AppDbEntryC entry("Old", "Application", nullptr, kLegacyAppDatabase);
  EXPECT_EQ(entry.GetLocation(), nullptr);
}

}  // namespace
