#include "agent/install/pkgcache/launcher_app_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/install/pkgcache/cache_directories.h"
#include "common/kit/file_helpers.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Widen;

QVTStringC AppText(const char* text) { return QVTStringC::FromText(text); }

// Makes an application directory with its description.
void PutApp(const std::string& cache, const char* name, const char* contents = "Title: T\n") {
  ASSERT_TRUE(log_testing::WriteFile((cache + "\\" + name + "\\contents.krc").c_str(), contents));
}

// "name|cache name" of every application, in list order, walked with the read position.
std::vector<std::string> Listed(zud_LauncherAppCacheC* cache) {
  std::vector<std::string> listed;
  for (cache->Rewind(); !cache->AtEnd(); cache->Next()) {
    const zud_LauncherAppC* app = cache->Current();
    if (app == nullptr) {
      listed.push_back("<null>");
      break;
    }
    listed.push_back(std::string(app->GetName()) + "|" + app->GetCacheName().CStr());
  }
  return listed;
}

std::string TextOrNull(const char* text) { return text != nullptr ? text : "<null>"; }

class LauncherAppCacheTest : public ::testing::Test {
 protected:
  log_testing::LogTestEnvironment env_;
};

struct CachePreferenceCaseT {
  const char* preference;  // the value of LauncherAppCache
  const char* app;         // the application's directory below it
  const char* directory;   // the cache directory the application records
};

// A trailing separator names the same directory; a drive's root keeps its backslash.
TEST_F(LauncherAppCacheTest, TrailingSeparatorsOfTheCachePreferenceAreCut) {
  const CachePreferenceCaseT cases[] = {
      {"C:\\apps\\launch", "C:\\apps\\launch\\Editor", "C:\\apps\\launch"},
      {"C:\\apps\\launch\\", "C:\\apps\\launch\\Editor", "C:\\apps\\launch"},
      {"C:\\apps\\launch/", "C:\\apps\\launch\\Editor", "C:\\apps\\launch"},
      {"C:\\apps\\launch/\\", "C:\\apps\\launch\\Editor", "C:\\apps\\launch"},
      {"$(Base)\\launch\\", "C:\\apps\\launch\\Editor", "C:\\apps\\launch"},
      {"C:\\", "C:\\Editor", "C:\\"},
  };
  for (const CachePreferenceCaseT& c : cases) {
    SCOPED_TRACE(c.preference);
    log_testing::LogTestEnvironment env;
    env.Set("Base", "C:\\apps");
    env.Set("LauncherAppCache", c.preference);
    ASSERT_TRUE(
        log_testing::WriteFile((std::string(c.app) + "\\contents.krc").c_str(), "Title: Editor\n"));
    zud_LauncherAppCacheC cache;
    EXPECT_EQ(Listed(&cache), std::vector<std::string>{"Editor|Launcher"});
    const zud_LauncherAppC* app = cache.Find("Editor", AppText("Launcher"));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(TextOrNull(app->GetDirectory()), c.directory);
    EXPECT_STREQ(app->GetTitle(), "Editor");
  }
}

struct HeaderCaseT {
  const char* contents;
  const char* title;
  const char* version;
  const char* copyright;
};

TEST_F(LauncherAppCacheTest, TheHeaderLinesGiveTitleVersionAndCopyright) {
  const HeaderCaseT cases[] = {
      {"Title: Editor\nVersion: 1.2\nCopyright: (c) K\nExecute: run\n", "Editor", "1.2", "(c) K"},
      {"title: lower\nVERSION: 3\n", "lower", "3", "<null>"},
      // An empty Title line ends the header section.
      {"Version: 7\nTitle:\nCopyright: late\n", "", "7", "<null>"},
      {"Title:\n", "", "<null>", "<null>"},
      {"", "", "<null>", "<null>"},
      {"; only a comment\n", "", "<null>", "<null>"},
      {"Title: first\nTitle: second\n", "first", "<null>", "<null>"},
  };
  for (const HeaderCaseT& c : cases) {
    SCOPED_TRACE(c.contents);
    log_testing::LogTestEnvironment env;
    env.Set("LauncherAppCache", "C:\\launch");
    PutApp("C:\\launch", "App", c.contents);
    zud_LauncherAppCacheC cache;
    ASSERT_EQ(Listed(&cache), std::vector<std::string>{"App|Launcher"});
    cache.Rewind();
    const zud_LauncherAppC* app = cache.Current();
    EXPECT_STREQ(app->GetName(), "App");
    EXPECT_STREQ(app->GetTitle(), c.title);
    EXPECT_EQ(TextOrNull(app->GetVersion()), c.version);
    EXPECT_EQ(TextOrNull(app->GetCopyright()), c.copyright);
    EXPECT_EQ(TextOrNull(app->GetDirectory()), "C:\\launch");
    EXPECT_EQ(app->GetFirstWord(), 0);
    EXPECT_EQ(app->GetSecondWord(), 0);
  }
}

// Only subdirectories whose contents.krc can be read are applications; the directory that holds
// the cache is none of its applications.
TEST_F(LauncherAppCacheTest, OnlySubdirectoriesWithADescriptionAreApplications) {
  env_.Set("LauncherAppCache", "C:\\apps\\launch");
  PutApp("C:\\apps\\launch", "Editor");
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\launch\\Empty\\readme.txt", "no description"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\launch\\Deep\\inner\\contents.krc", "Title: x\n"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\launch\\contents.krc", "Title: the cache\n"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\launch\\File", "Title: a file\n"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\contents.krc", "Title: beside the cache\n"));
  CreateDirectoryTree("C:\\apps\\launch\\Bare");
  zud_LauncherAppCacheC cache;
  EXPECT_EQ(Listed(&cache), std::vector<std::string>{"Editor|Launcher"});
  EXPECT_EQ(cache.Find("..", AppText("Launcher")), nullptr);
}

TEST_F(LauncherAppCacheTest, AMissingCacheDirectoryGivesNoApplications) {
  env_.Set("LauncherAppCache", "C:\\nowhere");
  env_.Set("CalloutAppCache", "");
  ASSERT_TRUE(log_testing::WriteFile("C:\\file\\contents.krc", ""));
  env_.Set("PublicAppCache", "C:\\file\\contents.krc");
  zud_LauncherAppCacheC cache;
  EXPECT_TRUE(cache.AtEnd());
  EXPECT_EQ(cache.Current(), nullptr);
  EXPECT_EQ(log_testing::ReadLogTexts(), std::vector<std::string>{});
}

// The same name in two caches is two applications, ordered by cache name; Find ignores case and
// leaves the read position alone.
TEST_F(LauncherAppCacheTest, TheSameNameInTwoCachesIsTwoApplications) {
  env_.Set("PublicAppCache", "C:\\apps\\Common");
  env_.Set("LauncherAppCache", "C:\\launch");
  env_.Set("CalloutAppCache", "C:\\apps\\Callout");
  PutApp("C:\\apps\\Common", "Editor", "Title: public editor\n");
  PutApp("C:\\apps\\Common", "zip");
  PutApp("C:\\launch", "Editor", "Title: launcher editor\n");
  PutApp("C:\\launch", "Browser");
  PutApp("C:\\apps\\Callout", "ADMIN");
  zud_LauncherAppCacheC cache;
  EXPECT_EQ(Listed(&cache),
            (std::vector<std::string>{"ADMIN|Callout", "Browser|Launcher", "Editor|Launcher",
                                      "Editor|Public", "zip|Public"}));
  cache.Rewind();
  cache.Next();
  const zud_LauncherAppC* at = cache.Current();
  const zud_LauncherAppC* found = cache.Find("EDITOR", AppText("public"));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->GetTitle(), "public editor");
  EXPECT_EQ(found->GetCacheName().CStr(), std::string("Public"));
  ASSERT_NE(cache.Find("editor", AppText("LAUNCHER")), nullptr);
  EXPECT_STREQ(cache.Find("editor", AppText("LAUNCHER"))->GetTitle(), "launcher editor");
  EXPECT_EQ(cache.Current(), at);
  for (const char* profile : {"Private", "Callout", ""}) {
    EXPECT_EQ(cache.Find("Editor", AppText(profile)), nullptr) << profile;
  }
  EXPECT_EQ(cache.Find("Edit", AppText("Public")), nullptr);
  EXPECT_EQ(cache.Find("", AppText("Public")), nullptr);
  // Next stops at the end.
  for (int i = 0; i < 10; ++i) cache.Next();
  EXPECT_TRUE(cache.AtEnd());
  EXPECT_EQ(cache.Current(), nullptr);
}

// A second directory of the same name in another letter case is the same application.
TEST_F(LauncherAppCacheTest, NamesThatDifferOnlyInLetterCaseAreOneApplication) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Editor");
  const std::filesystem::path other =
      std::filesystem::path(env_.RootPath()) / "drive_c" / "launch" / "EDITOR";
  std::filesystem::create_directories(other);
  std::ofstream(other / "contents.krc") << "Title: other\n";
  ASSERT_TRUE(std::filesystem::exists(other / "contents.krc"));
  zud_LauncherAppCacheC cache;
  EXPECT_EQ(Listed(&cache).size(), 1u);
}

struct ScanAccessCaseT {
  const char* public_access;
  const char* multi_user;
  const char* private_access;
  std::vector<std::string> listed;
};

TEST_F(LauncherAppCacheTest, TheCachesAreScannedAsAccessAllows) {
  const ScanAccessCaseT cases[] = {
      {"", "True", "", {"Call|Callout", "Launch|Launcher", "Mine|Private", "Pub|Public"}},
      {"", "", "", {"Call|Callout", "Launch|Launcher", "Pub|Public"}},
      {"", "False", "", {"Call|Callout", "Launch|Launcher", "Pub|Public"}},
      {"NoAccess", "Yes", "", {"Call|Callout", "Launch|Launcher", "Mine|Private"}},
      {"", "True", "NoAccess", {"Call|Callout", "Launch|Launcher", "Pub|Public"}},
      {"NoAccess", "True", "NoAccess", {"Call|Callout", "Launch|Launcher"}},
      // Only the exact text denies access.
      {"noaccess",
       "True",
       "NoAccess ",
       {"Call|Callout", "Launch|Launcher", "Mine|Private", "Pub|Public"}},
  };
  for (const ScanAccessCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.public_access) + "/" + c.multi_user + "/" + c.private_access);
    log_testing::LogTestEnvironment env;
    env.Set("PublicAppCache", "C:\\apps\\Common");
    env.Set("PrivateAppCache", "C:\\apps\\jane");
    env.Set("LauncherAppCache", "C:\\launch");
    env.Set("CalloutAppCache", "C:\\apps\\Callout");
    env.Set("PublicAppAccess", c.public_access);
    env.Set("PrivateAppAccess", c.private_access);
    env.Set("MultiUserSupport", c.multi_user);
    PutApp("C:\\apps\\Common", "Pub");
    PutApp("C:\\apps\\jane", "Mine");
    PutApp("C:\\launch", "Launch");
    PutApp("C:\\apps\\Callout", "Call");
    zud_LauncherAppCacheC cache;
    EXPECT_EQ(Listed(&cache), c.listed);
  }
}

// When the user may not change private applications the private cache is the public one, so a
// scan with multi-user support lists its applications under both names.
TEST_F(LauncherAppCacheTest, APrivateCacheThatIsThePublicOneListsItsApplicationsTwice) {
  env_.Set("CacheDirectory", "C:\\apps");
  env_.Set("UserAccountName", "jane");
  env_.Set("CanModifyPublic", "True");
  env_.Set("CanModifyPrivate", "False");
  env_.Set("MultiUserSupport", "True");
  ASSERT_TRUE(PrepareAppCacheDirectories());
  PutApp("C:\\apps\\Common", "Editor");
  zud_LauncherAppCacheC cache;
  EXPECT_EQ(Listed(&cache), (std::vector<std::string>{"Editor|Private", "Editor|Public"}));
}

TEST_F(LauncherAppCacheTest, ClearAndRescanStartAfresh) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Editor");
  PutApp("C:\\launch", "Viewer");
  zud_LauncherAppCacheC cache;
  cache.Rewind();
  cache.Next();
  ASSERT_NE(cache.Current(), nullptr);
  EXPECT_STREQ(cache.Current()->GetName(), "Viewer");
  PutApp("C:\\launch", "Browser");
  cache.Rescan();
  cache.Rewind();
  ASSERT_NE(cache.Current(), nullptr);
  EXPECT_STREQ(cache.Current()->GetName(), "Browser");
  EXPECT_EQ(Listed(&cache),
            (std::vector<std::string>{"Browser|Launcher", "Editor|Launcher", "Viewer|Launcher"}));
  // Scanning again adds nothing that is there already.
  cache.Scan();
  EXPECT_EQ(Listed(&cache).size(), 3u);
  cache.Clear();
  EXPECT_TRUE(cache.AtEnd());
  EXPECT_EQ(cache.Current(), nullptr);
  EXPECT_EQ(cache.Find("Editor", AppText("Launcher")), nullptr);
}

// A pointer handed out stays valid across rescans: an application found again is the same
// object with what its description says now; one that went away keeps its last state.
TEST_F(LauncherAppCacheTest, ApplicationsHandedOutOutliveARescan) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Editor", "Title: Old\nVersion: 1.0\n");
  PutApp("C:\\launch", "Viewer", "Title: V\n");
  zud_LauncherAppCacheC cache;
  zud_LauncherAppC* editor = cache.Find("Editor", AppText("Launcher"));
  zud_LauncherAppC* viewer = cache.Find("Viewer", AppText("Launcher"));
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(viewer, nullptr);
  PutApp("C:\\launch", "Editor", "Title: New\nVersion: 2.0\n");
  std::filesystem::remove_all(std::filesystem::path(env_.RootPath()) / "drive_c" / "launch" /
                              "Viewer");
  for (int i = 0; i < 3; ++i) cache.Rescan();
  EXPECT_EQ(cache.Find("EDITOR", AppText("launcher")), editor);
  EXPECT_STREQ(editor->GetTitle(), "New");
  EXPECT_STREQ(editor->GetVersion(), "2.0");
  EXPECT_EQ(cache.Find("Viewer", AppText("Launcher")), nullptr);
  EXPECT_STREQ(viewer->GetName(), "Viewer");
  EXPECT_STREQ(viewer->GetTitle(), "V");
  // Back again: the same object once more.
  PutApp("C:\\launch", "Viewer", "Title: W\n");
  cache.Rescan();
  EXPECT_EQ(cache.Find("Viewer", AppText("Launcher")), viewer);
  EXPECT_STREQ(viewer->GetTitle(), "W");
  EXPECT_EQ(Listed(&cache), (std::vector<std::string>{"Editor|Launcher", "Viewer|Launcher"}));
}

// Scanning while the read position is on an application keeps it there.
TEST_F(LauncherAppCacheTest, AScanKeepsTheReadPosition) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Middle");
  zud_LauncherAppCacheC cache;
  cache.Rewind();
  PutApp("C:\\launch", "Alpha");
  cache.ScanCacheDirectory("C:\\launch", AppText("Launcher"));
  ASSERT_NE(cache.Current(), nullptr);
  EXPECT_STREQ(cache.Current()->GetName(), "Middle");
  cache.Next();
  EXPECT_TRUE(cache.AtEnd());
  PutApp("C:\\launch", "Zulu");
  cache.ScanCacheDirectory("C:\\launch", AppText("Launcher"));
  EXPECT_TRUE(cache.AtEnd());
}

// Writes the file in place (the same file, truncated), through the layer.
void Rewrite(const std::string& path, const std::string& contents) {
  plat::HANDLE file = plat::CreateFileW(Widen(path).c_str(), plat::GENERIC_WRITE, 0, nullptr,
                                        plat::CREATE_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, plat::INVALID_HANDLE_VALUE);
  plat::DWORD written = 0;
  EXPECT_TRUE(plat::WriteFile(file, contents.data(), static_cast<plat::DWORD>(contents.size()),
                              &written, nullptr));
  EXPECT_TRUE(plat::CloseHandle(file));
}

plat::FILETIME WrittenAt(const std::string& path) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(plat::GetFileAttributesExW(Widen(path).c_str(), plat::GetFileExInfoStandard, &data));
  return data.ftLastWriteTime;
}

void SetWrittenAt(const std::string& path, const plat::FILETIME& time) {
  plat::HANDLE file =
      plat::CreateFileW(Widen(path).c_str(), plat::FILE_WRITE_ATTRIBUTES, plat::FILE_SHARE_READ,
                        nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, plat::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(plat::SetFileTime(file, nullptr, nullptr, &time));
  plat::CloseHandle(file);
}

std::string VersionOf(const zud_LauncherAppCacheC& cache, const char* name) {
  const zud_LauncherAppC* app = cache.Find(name, AppText("Launcher"));
  return app == nullptr ? "<not listed>" : TextOrNull(app->GetVersion());
}

// A description rewritten right after it was read, with the same size and its old write time,
// may keep every time the file system records (its clock is coarse): such a file is read again
// by every rescan.
TEST_F(LauncherAppCacheTest, ADescriptionRewrittenAtOnceWithTheSameSizeIsReadAgain) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Editor", "Title: T\nVersion: 1.0\n");
  const std::string file = "C:\\launch\\Editor\\contents.krc";
  // A write time that the layer's times (100 ns steps) give back exactly.
  const plat::FILETIME written = WrittenAt(file);
  SetWrittenAt(file, written);
  zud_LauncherAppCacheC cache;
  ASSERT_EQ(VersionOf(cache, "Editor"), "1.0");
  for (int round = 1; round <= 20; ++round) {
    const std::string version = "1." + std::to_string(round % 10);
    Rewrite(file, "Title: T\nVersion: " + version + "\n");
    SetWrittenAt(file, written);
    cache.Rescan();
    ASSERT_EQ(VersionOf(cache, "Editor"), version) << "round " << round;
  }
}

// Once the descriptions have stood unchanged for a while, a rescan reads only those that
// changed since; every change is seen, also one that keeps the size and the write time.
TEST_F(LauncherAppCacheTest, ARescanSeesEveryChangeOfASettledDescription) {
  env_.Set("LauncherAppCache", "C:\\launch");
  for (const char* name : {"Changed", "Replaced", "Removed", "Kept"}) {
    PutApp("C:\\launch", name, "Title: T\nVersion: 1.0\n");
    // A write time that the layer's times (100 ns steps) give back exactly.
    const std::string file = std::string("C:\\launch\\") + name + "\\contents.krc";
    SetWrittenAt(file, WrittenAt(file));
  }
  // What a file said is kept only once the file has stood unchanged for a moment: the first
  // scan reads them that long after they were written, the later ones at once.
  std::chrono::milliseconds ahead(2500);
  zud_LauncherAppCacheC cache([&ahead] { return std::chrono::system_clock::now() + ahead; });
  cache.Rescan();
  ASSERT_EQ(Listed(&cache), (std::vector<std::string>{"Changed|Launcher", "Kept|Launcher",
                                                      "Removed|Launcher", "Replaced|Launcher"}));
  ahead = std::chrono::milliseconds(0);
  const std::string changed = "C:\\launch\\Changed\\contents.krc";
  const std::string replaced = "C:\\launch\\Replaced\\contents.krc";
  const plat::FILETIME changed_at = WrittenAt(changed);
  const plat::FILETIME replaced_at = WrittenAt(replaced);
  Rewrite(changed, "Title: T\nVersion: 1.1\n");
  SetWrittenAt(changed, changed_at);
  Rewrite("C:\\launch\\Replaced\\new.krc", "Title: T\nVersion: 1.2\n");
  SetWrittenAt("C:\\launch\\Replaced\\new.krc", replaced_at);
  ASSERT_TRUE(plat::MoveFileExW(u"C:\\launch\\Replaced\\new.krc", Widen(replaced).c_str(),
                                plat::MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(plat::DeleteFileW(u"C:\\launch\\Removed\\contents.krc"));
  PutApp("C:\\launch", "Added", "Title: T\nVersion: 1.3\n");
  cache.Rescan();
  EXPECT_EQ(VersionOf(cache, "Changed"), "1.1");
  EXPECT_EQ(VersionOf(cache, "Replaced"), "1.2");
  EXPECT_EQ(VersionOf(cache, "Removed"), "<not listed>");
  EXPECT_EQ(VersionOf(cache, "Added"), "1.3");
  EXPECT_EQ(VersionOf(cache, "Kept"), "1.0");
  EXPECT_EQ(Listed(&cache), (std::vector<std::string>{"Added|Launcher", "Changed|Launcher",
                                                      "Kept|Launcher", "Replaced|Launcher"}));
  // Kept and unchanged: the same again, also its title.
  cache.Rescan();
  const zud_LauncherAppC* kept = cache.Find("Kept", AppText("Launcher"));
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->GetTitle(), "T");
  EXPECT_EQ(kept->GetCopyright(), nullptr);
  EXPECT_STREQ(kept->GetDirectory(), "C:\\launch");
  EXPECT_EQ(VersionOf(cache, "Changed"), "1.1");
}

// "name|cache name|version" of every application, in list order.
std::vector<std::string> ListedWithVersions(zud_LauncherAppCacheC* cache) {
  std::vector<std::string> listed;
  for (cache->Rewind(); !cache->AtEnd(); cache->Next()) {
    const zud_LauncherAppC* app = cache->Current();
    listed.push_back(std::string(app->GetName()) + "|" + app->GetCacheName().CStr() + "|" +
                     TextOrNull(app->GetVersion()));
  }
  return listed;
}

struct CacheChangeCaseT {
  const char* what;
  std::function<void(LauncherAppCacheTest*)> change;
  std::vector<std::string> listed;  // with versions
};

// Each change of the caches, made right after a rescan, is seen by the next rescan made at once;
// a rescan after no change lists the same objects again. The changes follow one another on one
// list, whose caches are watched since its first scan.
TEST_F(LauncherAppCacheTest, ARescanAtOnceSeesEveryChangeMadeRightAfterTheLastOne) {
  env_.Set("LauncherAppCache", "C:\\launch");
  env_.Set("CalloutAppCache", "C:\\apps\\callout");
  PutApp("C:\\launch", "Editor", "Title: T\nVersion: 1.0\n");
  PutApp("C:\\launch", "Viewer", "Title: T\nVersion: 5\n");
  PutApp("C:\\apps\\callout", "Tool", "Title: T\nVersion: 7\n");
  const std::string editor = "C:\\launch\\Editor\\contents.krc";
  // A write time that the layer's times (100 ns steps) give back exactly.
  SetWrittenAt(editor, WrittenAt(editor));
  const plat::FILETIME editor_written = WrittenAt(editor);
  const auto drive_c = [this](LauncherAppCacheTest*, const char* relative) {
    return std::filesystem::path(env_.RootPath()) / "drive_c" / relative;
  };
  const CacheChangeCaseT cases[] = {
      {"nothing",
       [](LauncherAppCacheTest*) {},
       {"Editor|Launcher|1.0", "Tool|Callout|7", "Viewer|Launcher|5"}},
      {"a description rewritten with the same size and write time",
       [&](LauncherAppCacheTest*) {
         Rewrite(editor, "Title: T\nVersion: 1.1\n");
         SetWrittenAt(editor, editor_written);
       },
       {"Editor|Launcher|1.1", "Tool|Callout|7", "Viewer|Launcher|5"}},
      {"an application added",
       [](LauncherAppCacheTest*) { PutApp("C:\\launch", "Browser", "Title: T\nVersion: 3\n"); },
       {"Browser|Launcher|3", "Editor|Launcher|1.1", "Tool|Callout|7", "Viewer|Launcher|5"}},
      {"an application removed",
       [&](LauncherAppCacheTest* test) {
         std::filesystem::remove_all(drive_c(test, "launch/Viewer"));
       },
       {"Browser|Launcher|3", "Editor|Launcher|1.1", "Tool|Callout|7"}},
      {"an application renamed",
       [](LauncherAppCacheTest*) {
         ASSERT_TRUE(plat::MoveFileExW(u"C:\\launch\\Browser", u"C:\\launch\\Zebra", 0));
       },
       {"Editor|Launcher|1.1", "Tool|Callout|7", "Zebra|Launcher|3"}},
      {"a description removed",
       [](LauncherAppCacheTest*) {
         ASSERT_TRUE(plat::DeleteFileW(u"C:\\launch\\Zebra\\contents.krc"));
       },
       {"Editor|Launcher|1.1", "Tool|Callout|7"}},
      {"a description in the other cache changed",
       [](LauncherAppCacheTest*) { PutApp("C:\\apps\\callout", "Tool", "Title: T\nVersion: 8\n"); },
       {"Editor|Launcher|1.1", "Tool|Callout|8"}},
      {"a folder below an application made, then its description",
       [](LauncherAppCacheTest*) {
         CreateDirectoryTree("C:\\launch\\Zebra\\sub");
         PutApp("C:\\launch", "Zebra", "Title: T\nVersion: 4\n");
       },
       {"Editor|Launcher|1.1", "Tool|Callout|8", "Zebra|Launcher|4"}},
      {"the cache folder moved away and another put in its place",
       [&](LauncherAppCacheTest* test) {
         std::filesystem::rename(drive_c(test, "launch"), drive_c(test, "launch.old"));
         PutApp("C:\\launch", "Other", "Title: T\nVersion: 9\n");
       },
       {"Other|Launcher|9", "Tool|Callout|8"}},
      {"the folder above a cache moved away and another put in its place",
       [&](LauncherAppCacheTest* test) {
         std::filesystem::rename(drive_c(test, "apps"), drive_c(test, "apps.old"));
         PutApp("C:\\apps\\callout", "Tool", "Title: T\nVersion: 10\n");
       },
       {"Other|Launcher|9", "Tool|Callout|10"}},
      {"a preference naming another cache",
       [this](LauncherAppCacheTest*) {
         PutApp("C:\\callout2", "Tool", "Title: T\nVersion: 11\n");
         env_.Set("CalloutAppCache", "C:\\callout2");
       },
       {"Other|Launcher|9", "Tool|Callout|11"}},
      {"a preference naming a missing cache",
       [this](LauncherAppCacheTest*) { env_.Set("PublicAppCache", "C:\\later"); },
       {"Other|Launcher|9", "Tool|Callout|11"}},
      {"the missing cache made",
       [](LauncherAppCacheTest*) { PutApp("C:\\later", "Late", "Title: T\nVersion: 2\n"); },
       {"Late|Public|2", "Other|Launcher|9", "Tool|Callout|11"}},
  };
  zud_LauncherAppCacheC cache;
  for (const CacheChangeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    cache.Rescan();
    c.change(this);
    if (HasFatalFailure()) return;
    cache.Rescan();
    EXPECT_EQ(ListedWithVersions(&cache), c.listed);
    // Unchanged since: the same objects, saying the same.
    std::vector<const zud_LauncherAppC*> objects;
    for (cache.Rewind(); !cache.AtEnd(); cache.Next()) objects.push_back(cache.Current());
    cache.Rescan();
    EXPECT_EQ(ListedWithVersions(&cache), c.listed);
    std::vector<const zud_LauncherAppC*> again;
    for (cache.Rewind(); !cache.AtEnd(); cache.Next()) again.push_back(cache.Current());
    EXPECT_EQ(again, objects);
  }
}

TEST_F(LauncherAppCacheTest, MakeAppWithoutADescriptionKeepsOnlyItsName) {
  const std::unique_ptr<zud_LauncherAppC> app =
      zud_LauncherAppCacheC::MakeApp("C:\\launch", "Gone", AppText("Callout"));
  EXPECT_STREQ(app->GetName(), "Gone");
  EXPECT_STREQ(app->GetTitle(), "");
  EXPECT_EQ(app->GetCacheName().CStr(), std::string("Callout"));
  EXPECT_EQ(app->GetVersion(), nullptr);
  EXPECT_EQ(app->GetCopyright(), nullptr);
  EXPECT_EQ(app->GetDirectory(), nullptr);
}

// "name|cache name|title|directory" of each application, or "<none>".
std::string Described(const std::vector<zud_LauncherAppC*>& apps) {
  std::string text;
  for (const zud_LauncherAppC* app : apps) {
    text += std::string(app->GetName()) + "|" + app->GetCacheName().CStr() + "|" + app->GetTitle() +
            "|" + TextOrNull(app->GetDirectory()) + ";";
  }
  return apps.empty() ? "<none>" : text;
}

// The change notifications the process holds open: a scan leaves one on each cache it listed.
int OpenNotifications() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string() == "anon_inode:inotify") ++count;
  }
  return count;
}

// A list not walked yet answers a name by looking in the caches for that name, and answers what
// the walked list answers, whatever the name.
TEST_F(LauncherAppCacheTest, ALookupBeforeTheFirstWalkAnswersAsTheScannedList) {
  env_.Set("PublicAppCache", "C:\\apps\\public\\");
  env_.Set("LauncherAppCache", "C:\\apps\\launch");
  env_.Set("CalloutAppCache", "C:\\apps\\none");
  PutApp("C:\\apps\\launch", "Editor", "Title: Launched\n");
  PutApp("C:\\apps\\public", "Editor", "Title: Shared\n");
  PutApp("C:\\apps\\public", "Viewer", "Title: V\n");
  PutApp("C:\\apps\\public", "Mixed Case", "Title: M\n");
  PutApp("C:\\apps\\public", "a b.c", "Title: dotted\n");
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\public\\Bare\\other.txt", "x"));
  const char* names[] = {
      "Editor",   "EDITOR",  "viewer", "Viewer", "Mixed Case",     "mixed case",
      "a b.c",    "a b.c.",  "a b.c ", "Bare",   "Missing",        "",
      ".",        "..",      "Vie*",   "Vie?er", "public\\Viewer", "..\\public\\Viewer",
      "Viewer:x", "C:Viewer"};
  const char* profiles[] = {"Public", "launcher", "Callout", "Private", "Other"};
  zud_LauncherAppCacheC scanned;
  ASSERT_EQ(Listed(&scanned).size(), 5u);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    zud_LauncherAppCacheC lazy;
    const int notifications = OpenNotifications();
    EXPECT_EQ(Described(lazy.FindNamed(name)), Described(scanned.FindNamed(name)));
    for (const char* profile : profiles) {
      SCOPED_TRACE(profile);
      zud_LauncherAppC* found = lazy.Find(name, AppText(profile));
      zud_LauncherAppC* expected = scanned.Find(name, AppText(profile));
      EXPECT_EQ(Described(found != nullptr ? std::vector<zud_LauncherAppC*>{found}
                                           : std::vector<zud_LauncherAppC*>{}),
                Described(expected != nullptr ? std::vector<zud_LauncherAppC*>{expected}
                                              : std::vector<zud_LauncherAppC*>{}));
    }
    const std::string plain = name;
    if (plain == "Editor" || plain == "Viewer" || plain == "Missing" || plain == "Bare") {
      // Nothing was walked for a name spelt as on disk, or absent: no cache is watched yet.
      EXPECT_EQ(OpenNotifications(), notifications);
    }
    // The walk that follows lists the objects the lookups handed out.
    for (zud_LauncherAppC* app : lazy.FindNamed(name)) {
      EXPECT_EQ(lazy.Find(app->GetName(), app->GetCacheName()), app);
    }
    const std::vector<zud_LauncherAppC*> before = lazy.FindNamed(name);
    EXPECT_EQ(Listed(&lazy), Listed(&scanned));
    EXPECT_EQ(lazy.FindNamed(name), before);
  }
}

// Between rescans another process installs and removes applications: each lookup of a list not
// walked since sees the caches as they are, and an application found again is the same object.
TEST_F(LauncherAppCacheTest, LookupsAfterARescanSeeWhatOthersInstalledAndRemoved) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Other");
  zud_LauncherAppCacheC cache;
  EXPECT_EQ(cache.Find("Editor", AppText("Launcher")), nullptr);
  PutApp("C:\\launch", "Editor", "Title: One\n");
  cache.Rescan();
  zud_LauncherAppC* editor = cache.Find("Editor", AppText("Launcher"));
  ASSERT_NE(editor, nullptr);
  EXPECT_STREQ(editor->GetTitle(), "One");
  const std::filesystem::path folder =
      std::filesystem::path(env_.RootPath()) / "drive_c" / "launch" / "Editor";
  std::filesystem::remove_all(folder);
  cache.Rescan();
  EXPECT_EQ(cache.Find("Editor", AppText("Launcher")), nullptr);
  EXPECT_TRUE(cache.FindNamed("Editor").empty());
  PutApp("C:\\launch", "Editor", "Title: Two\n");
  cache.Rescan();
  EXPECT_EQ(cache.FindNamed("editor"), std::vector<zud_LauncherAppC*>{editor});
  EXPECT_STREQ(editor->GetTitle(), "Two");
  // Walked, then changed: the next rescan and lookup see the change as well.
  EXPECT_EQ(Listed(&cache), (std::vector<std::string>{"Editor|Launcher", "Other|Launcher"}));
  std::filesystem::remove_all(folder);
  cache.Rescan();
  EXPECT_EQ(cache.Find("Editor", AppText("Launcher")), nullptr);
  EXPECT_EQ(Listed(&cache), std::vector<std::string>{"Other|Launcher"});
}

TEST_F(LauncherAppCacheTest, TheProcessWideListIsScannedOnFirstUse) {
  env_.Set("LauncherAppCache", "C:\\launch");
  PutApp("C:\\launch", "Editor");
  zud_LauncherAppCacheC* cache = GetLauncherAppCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(GetLauncherAppCache(), cache);
  cache->Rescan();
  EXPECT_NE(cache->Find("editor", AppText("launcher")), nullptr);
  cache->Clear();
}

}  // namespace
