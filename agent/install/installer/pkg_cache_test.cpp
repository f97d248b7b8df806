/*
 * Tests lod_PkgCacheC, a package cache kept as a directory of application subdirectories with an
 * XML index, dir2pkg.xml, of Package entries. It also tests the app store and FindExistingPackage
 * built over several such caches. A cache is read by Open, then AtEnd, GetCurrent and Next, then
 * Close; RemovePackage succeeds only while the cache is closed. Each test plants files and index
 * text under C:\pkgs and then checks the listed entries, the files left, the rewritten index, the
 * log lines and the reports sent to the recording inform interface.
 */
#include "agent/install/pkgcache/pkg_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/sysinfo.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/spawned_program.h"

namespace {

using log_testing::FileExists;
using log_testing::ReadFile;
using log_testing::WriteFile;

// The cache directory of the Public profile and its index file.
constexpr char kPublic[] = "C:\\pkgs\\Application\\Common";
constexpr char kPublicIndex[] = "C:\\pkgs\\Application\\Common\\dir2pkg.xml";

QVTStringC Profile(const char* text) { return QVTStringC::FromText(text); }

// Wraps Package elements in a version 2.0 index with LF line ends. The cache itself writes version
// 1.0 with CRLF line ends, as the expected texts show.
std::string IndexText(const std::string& packages) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE CachedPackages>\n\n"
         "<CachedPackages Version=\"2.0\">\n" +
         packages + "</CachedPackages>\n";
}

// The names of the cache's entries, in order.
std::vector<std::string> EntryNames(lod_PkgCacheC* cache) {
  // Opens, walks and closes the cache. "<not open>" tells a failed Open apart from an empty cache,
  // and "<null>" marks an entry without a name.
  std::vector<std::string> names;
  if (!cache->Open()) return {"<not open>"};
  for (; !cache->AtEnd(); cache->Next()) {
    LaunchRequestC request;
    cache->GetCurrent(&request);
    names.push_back(request.GetName() != nullptr ? request.GetName() : "<null>");
  }
  cache->Close();
  return names;
}

class PkgCacheTest : public ::testing::Test {
 protected:
  // Each test starts with no thread errors recorded.
  void SetUp() override { foundation_testing::ClearThreadErrors(); }

  // Both are rebuilt for every test. The manager supplies the inform and string interfaces and
  // records every report.
  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

TEST_F(PkgCacheTest, AMissingDirectoryIsCreatedWithAnEmptyIndex) {
  // A file where the directory belongs goes.
  ASSERT_TRUE(WriteFile(kPublic, "a file in the way"));
  {
    lod_PkgCacheC cache(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
    EXPECT_EQ(EntryNames(&cache), std::vector<std::string>());
  }
  // The new empty index is a self-closing version 1.0 CachedPackages element with CRLF line ends,
  // and creating it is not reported.
  EXPECT_EQ(ReadFile(kPublicIndex),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n"
            "<CachedPackages Version=\"1.0\"/>\r\n");
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(PkgCacheTest, ADirectoryThatCannotBeMadeIsReported) {
  // A file where the parent directory should be makes the cache directory impossible to create.
  ASSERT_TRUE(WriteFile("C:\\blocked", "a file above the directory"));
  lod_PkgCacheC cache("C:\\blocked\\Common", &manager_.inform, &manager_.strings,
                      Profile("Public"));
  // Open fails and leaves the cache closed. Exactly one report, with the not-created id and the
  // path, reaches the inform interface.
  EXPECT_FALSE(cache.Open());
  EXPECT_FALSE(cache.IsOpen());
  const std::vector<install_testing::RecordingInformC::ReportT> reports = {
      {kPkgCacheDirectoryNotCreated,
       "The software package cache directory \"C:\\blocked\\Common\" cannot be created"}};
  EXPECT_EQ(manager_.inform.reports, reports);
}

TEST_F(PkgCacheTest, EntriesBecomeRequestsOfTheCacheProfile) {
  // Unknown attributes and a lower-case "name" are ignored. A Package inside another element, or
  // inside a Package, is not an entry, so only Editor and Viewer are listed.
  ASSERT_TRUE(WriteFile(
      kPublicIndex,
      IndexText("  <Package Name=\"Editor\" Directory=\"pkg00002\" CatalogName=\"http://s/e.osd\" "
                "InstallDate=\"20240102T030405\" PolicyName=\"Office\" Exclusive=\"yes\" "
                "Removable=\"1\" PolicyInstalled=\"True\" name=\"dropped\"/>\n"
                "  <Other Name=\"skipped\"><Package Name=\"inside\"/></Other>\n"
                "  <Package Name=\"Viewer\" Directory=\"pkg00005\">"
                "<Package Name=\"nested\"/></Package>\n")));
  lod_PkgCacheC cache(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
  ASSERT_TRUE(cache.Open());
  // A second Open on an already open cache fails.
  EXPECT_FALSE(cache.Open());
  LaunchRequestC request;
  // Preset to show that GetCurrent overwrites the package type: it is empty for an entry and
  // "Application" at the end.
  request.SetPackageType(Profile("Policy"));
  cache.GetCurrent(&request);
  EXPECT_STREQ(request.GetName(), "Editor");
  // Directory is joined to the cache path, the alias comes from CatalogName, and the install
  // profile is the cache's own profile.
  EXPECT_STREQ(request.GetApplicationDirectory(), "C:\\pkgs\\Application\\Common\\pkg00002");
  EXPECT_STREQ(request.GetInstallProfile().CStr(), "Public");
  EXPECT_STREQ(request.GetAlias(), "http://s/e.osd");
  EXPECT_TRUE(request.GetPackageType().IsEmpty());
  EXPECT_EQ(Sys8StringBufC(request.GetPolicy().install_date).Text(),
            std::string("20240102T030405"));
  EXPECT_TRUE(request.GetPolicy().exclusive);
  // "yes" and "True" read as true, but Removable="1" does not.
  EXPECT_FALSE(request.GetPolicy().removable);
  EXPECT_TRUE(request.GetPolicy().policy_installed);
  cache.Next();
  cache.GetCurrent(&request);
  EXPECT_STREQ(request.GetName(), "Viewer");
  // Without CatalogName the alias is null.
  EXPECT_EQ(request.GetAlias(), nullptr);
  cache.Next();
  EXPECT_TRUE(cache.AtEnd());
  cache.GetCurrent(&request);
  // Past the last entry, GetCurrent gives a request with no name.
  EXPECT_EQ(request.GetName(), nullptr);
  EXPECT_STREQ(request.GetPackageType().CStr(), "Application");
  cache.Close();
}

TEST_F(PkgCacheTest, RemovingAPackageDeletesItsDirectoryAndEntry) {
  ASSERT_TRUE(
      WriteFile(kPublicIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>"
                                        "<Package Name=\"Viewer\" Directory=\"pkg00002\"/>")));
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd", "x"));
  lod_PkgCacheC cache(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
  // Names match case-insensitively, and an unknown name returns false.
  EXPECT_FALSE(cache.RemovePackage("Unknown"));
  EXPECT_TRUE(cache.RemovePackage("EDITOR"));
  // The whole directory goes, files included. The index is then saved without the entry, as
  // tab-indented CRLF lines.
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\pkg00001"));
  EXPECT_EQ(EntryNames(&cache), std::vector<std::string>{"Viewer"});
  EXPECT_EQ(ReadFile(kPublicIndex),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n"
            "<CachedPackages Version=\"1.0\">\r\n"
            "\t<Package Name=\"Viewer\" Directory=\"pkg00002\"/>\r\n"
            "</CachedPackages>\r\n");
  // Removing from an open cache fails at once.
  ASSERT_TRUE(cache.Open());
  EXPECT_FALSE(cache.RemovePackage("Viewer"));
  cache.Close();
  // Neither removal nor the failed one writes a log line or a report.
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
  EXPECT_TRUE(manager_.inform.reports.empty());
}

TEST_F(PkgCacheTest, ADamagedIndexIsRepairedAndKeptAside) {
  // Truncated XML.
  ASSERT_TRUE(WriteFile(kPublicIndex, "<CachedPackages><Package"));
  lod_PkgCacheC cache(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
  // The damaged index opens as an empty cache without a report. Its text is kept beside it with
  // ".damaged" appended, an empty index replaces it, and one log line records the repair.
  EXPECT_TRUE(cache.Open());
  EXPECT_TRUE(cache.AtEnd());
  cache.Close();
  // Editor existed only in the damaged text, so nothing can be removed.
  EXPECT_FALSE(cache.RemovePackage("Editor"));
  EXPECT_TRUE(manager_.inform.reports.empty());
  EXPECT_EQ(ReadFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml.damaged"),
            "<CachedPackages><Package");
  EXPECT_EQ(ReadFile(kPublicIndex),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n\r\n"
            "<CachedPackages Version=\"1.0\"/>\r\n");
  const std::vector<std::string> log = {
      "Software package cache 'C:\\pkgs\\Application\\Common' is corrupted. Begin self-healing."};
  EXPECT_EQ(log_testing::ReadLogTexts(), log);
}

TEST_F(PkgCacheTest, ALegacyIndexIsConverted) {
  // Each line is a directory, a space or tab, the name up to a tab, then tab-separated fields
  // whose first becomes the alias. Lines naming pkg00000, a directory that is not pkg plus five
  // digits, or no valid directory are dropped.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\dir2pkg.txt",
                        "pkg00003 Office Tools\tOffice\t20200101T000000\r\n"
                        "pkg00000 zero\n"
                        "pkgx0003 bad\n"
                        "short line\n"
                        "pkg00004\tPlain\n"));
  lod_PkgCacheC cache(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
  EXPECT_EQ(EntryNames(&cache), (std::vector<std::string>{"Office Tools", "Plain"}));
  // The text index is deleted after conversion, and the conversion is logged once.
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\dir2pkg.txt"));
  ASSERT_TRUE(cache.Open());
  LaunchRequestC request;
  cache.GetCurrent(&request);
  EXPECT_STREQ(request.GetApplicationDirectory(), "C:\\pkgs\\Application\\Common\\pkg00003");
  EXPECT_STREQ(request.GetAlias(), "Office");
  cache.Close();
  const std::vector<std::string> log = {
      "Converting 'C:\\pkgs\\Application\\Common\\dir2pkg.txt' to "
      "'C:\\pkgs\\Application\\Common\\dir2pkg.xml'."};
  EXPECT_EQ(log_testing::ReadLogTexts(), log);
}

struct LeftEntryCaseT {
  std::string name;
  std::string attributes;  // beside Name and Directory
  bool kept;
};

TEST_F(PkgCacheTest, WhatEndedRunsLeftUnfinishedIsRemovedAtTheFirstOpen) {
  // The id of a process known to have ended, so entries marked with it look like installs that
  // were killed.
  const std::uint32_t ended_id = install_testing::EndedProcessId();
  ASSERT_NE(ended_id, 0u);
  const std::string ended = std::to_string(ended_id);
  // A run of another process that is preparing its entry right now.
  plat::testing::SpawnedProgram other({"sh", "-c", "echo $$; exec sleep 600"});
  std::string running;
  ASSERT_TRUE(other.ReadLine(&running));
  const std::string self = std::to_string(plat::GetCurrentProcessId());
  // An entry marked with an ended process is removed only when it has no install date and its
  // directory has no committed pkg.osd. A live process, this process, no mark, or a mark with a
  // leading zero all keep the entry.
  const LeftEntryCaseT cases[] = {
      {"Killed", "InstallingProcess=\"" + ended + "\"", false},
      {"Committed", "InstallDate=\"20240102T030405\" InstallingProcess=\"" + ended + "\"", true},
      // Killed in its commit, after the committed description was in place.
      {"Renamed", "InstallingProcess=\"" + ended + "\"", true},
      {"Preparing", "InstallingProcess=\"" + running + "\"", true},
      {"Own", "InstallingProcess=\"" + self + "\"", true},
      // Rebuilt from its directory, or written by a reader that drops the mark: its state is
      // unknown.
      {"Unmarked", "", true},
      {"Garbled", "InstallingProcess=\"0" + ended + "\"", true},
  };
  std::string packages;
  int number = 1;
  for (const LeftEntryCaseT& c : cases) {
    char directory[16];
    // Directories are numbered in case order, so Killed is pkg00001 and Preparing is pkg00004.
    std::snprintf(directory, sizeof directory, "pkg%05d", number++);
    packages +=
        "<Package Name=\"" + c.name + "\" Directory=\"" + directory + "\" " + c.attributes + "/>\n";
    // Only Renamed gets the committed pkg.osd; every other entry has just tmp.osd.
    const char* description = c.name == "Renamed" ? "\\pkg.osd" : "\\tmp.osd";
    ASSERT_TRUE(WriteFile((std::string(kPublic) + "\\" + directory + description).c_str(), "x"));
  }
  ASSERT_TRUE(WriteFile(kPublicIndex, IndexText(packages)));
  // A directory that no entry names: its removal was cut short after the entry went (the
  // descriptions go first), or its entry was never saved.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkg00009\\pkg.krc", "x"));
  // With no pkg.osd, the unnamed pkg00009 is removed whole. pkg00012, which has one, stays even
  // though no entry names it.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkg00009\\tmp.osd", "x"));
  // One that holds a committed description is a package that a rebuild would find again.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkg00012\\pkg.osd", "x"));
  // What is no application directory of the cache stays.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkg00010", "a file"));
  // The file pkg00010, the longer name pkgs and the link pkg00011 are not application directories
  // of the cache. They stay, and the link is not followed into C:\elsewhere.
  ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\pkgs\\x", "x"));
  ASSERT_TRUE(WriteFile("C:\\elsewhere\\target.txt", "theirs"));
  ASSERT_TRUE(
      plat::testing::PlantSymbolicLink("C:\\pkgs\\Application\\Common\\pkg00011", "C:\\elsewhere"));

  // Cleanup runs at this object's first Open, which happens inside EntryNames.
  lod_PkgCacheC cache(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
  std::vector<std::string> kept;
  for (const LeftEntryCaseT& c : cases) {
    if (c.kept) kept.push_back(c.name);
  }
  EXPECT_EQ(EntryNames(&cache), kept);
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\pkg00001"));
  // pkg00002 to pkg00007 belong to the kept entries.
  for (int i = 2; i <= 7; ++i) {
    char directory[48];
    std::snprintf(directory, sizeof directory, "C:\\pkgs\\Application\\Common\\pkg%05d", i);
    EXPECT_TRUE(FileExists(directory)) << directory;
  }
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\pkg00009"));
  EXPECT_TRUE(FileExists("C:\\pkgs\\Application\\Common\\pkg00012\\pkg.osd"));
  EXPECT_EQ(ReadFile("C:\\pkgs\\Application\\Common\\pkg00010"), "a file");
  EXPECT_TRUE(FileExists("C:\\pkgs\\Application\\Common\\pkgs\\x"));
  EXPECT_EQ(ReadFile("C:\\elsewhere\\target.txt"), "theirs");
  // The saved index no longer names the killed run's entry.
  EXPECT_EQ(ReadFile(kPublicIndex).find("Killed"), std::string::npos);
  // Each removed entry gets one log line naming it, and nothing is reported.
  const std::vector<std::string> log = {
      "Package 'Killed' of the software package cache was left by an install that ended without "
      "finishing; it is removed"};
  EXPECT_EQ(log_testing::ReadLogTexts(), log);
  EXPECT_TRUE(manager_.inform.reports.empty());

  // Once per cache object: a run that ends meanwhile leaves its entry to the next process.
  other.Kill();
  other.Wait();
  // The same object does not clean up again, so Preparing stays even though its process has now
  // ended.
  EXPECT_EQ(EntryNames(&cache), kept);
  lod_PkgCacheC next(kPublic, &manager_.inform, &manager_.strings, Profile("Public"));
  // A new object cleans up at its own first Open. Preparing, the third kept name, goes together
  // with pkg00004, and a second log line follows.
  kept.erase(kept.begin() + 2);
  EXPECT_EQ(EntryNames(&next), kept);
  EXPECT_FALSE(FileExists("C:\\pkgs\\Application\\Common\\pkg00004"));
  std::vector<std::string> next_log = log;
  next_log.push_back(
      "Package 'Preparing' of the software package cache was left by an install that ended "
      "without finishing; it is removed");
  EXPECT_EQ(log_testing::ReadLogTexts(), next_log);
}

class StoreWithEntriesTest : public PkgCacheTest {
 protected:
  // The store finds its caches under PkgCacheDirectory\Application. Common is Public, Callout is
  // Callout, and with MultiUserSupport the user name jane gives the Private cache, whose Tool
  // shares pkg00001 with Public's Editor.
  void SetUp() override {
    PkgCacheTest::SetUp();
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("UserAccountName", "jane");
    env_.Set("MultiUserSupport", "True");
    GetCurrentContext()->SetInteractionManager(&manager_);
    ASSERT_TRUE(WriteFile(kPublicIndex, IndexText("<Package Name=\"Editor\" "
                                                  "Directory=\"pkg00001\"/>")));
    ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Callout\\dir2pkg.xml",
                          IndexText("<Package Name=\"Editor\" Directory=\"pkg00007\"/>")));
    ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\jane\\dir2pkg.xml",
                          IndexText("<Package Name=\"Tool\" Directory=\"pkg00001\"/>")));
  }
  // The store set outlives the test body, so it is destroyed here to make the next test rebuild it
  // from its own environment.
  void TearDown() override { DestroyAppStoreSet(); }
};

TEST_F(StoreWithEntriesTest, TheStoreFindsInCacheOrderAndIterates) {
  lod_MultiAppInfoStoreC* store = GetAppStoreSet(Profile("Package"))->GetCurrentStore();
  LaunchRequestC found;
  // An empty profile searches all caches in order, so Public's Editor wins over Callout's. A named
  // profile searches only that cache.
  ASSERT_TRUE(store->Find(&found, Profile("editor"), Profile("")));
  EXPECT_STREQ(found.GetInstallProfile().CStr(), "Public");
  ASSERT_TRUE(store->Find(&found, Profile("EDITOR"), Profile("Callout")));
  EXPECT_STREQ(found.GetApplicationDirectory(), "C:\\pkgs\\Application\\Callout\\pkg00007");
  // Tool exists only in Private.
  EXPECT_FALSE(store->Find(&found, Profile("Tool"), Profile("Public")));

  std::vector<std::string> seen;
  ASSERT_TRUE(store->OpenAll());
  for (store->Rewind(); !store->AtEnd(); store->Next()) {
    LaunchRequestC request;
    store->Current(&request);
    seen.push_back(std::string(request.GetInstallProfile().CStr()) + ":" + request.GetName());
  }
  store->CloseAll();
  // Iteration visits Public, then Private, then Callout.
  EXPECT_EQ(seen, (std::vector<std::string>{"Public:Editor", "Private:Tool", "Callout:Editor"}));

  EXPECT_TRUE(store->RemovePackageByName(Profile("Tool"), Profile("Private")));
  // The entry is already gone, so the second removal fails.
  EXPECT_FALSE(store->RemovePackageByName(Profile("Tool"), Profile("Private")));
}

TEST_F(StoreWithEntriesTest, ExistingPackagesAreFoundByProfileAndAccess) {
  QVTStringC profile;
  LaunchRequestC request;
  zud_LauncherAppC* application = nullptr;
  // Besides the request, the profile the package was found in is returned.
  EXPECT_TRUE(FindExistingPackage(Profile("Tool"), &profile, &request, &application));
  EXPECT_STREQ(profile.CStr(), "Private");
  EXPECT_STREQ(request.GetName(), "Tool");

  // With PrivateAppAccess set to NoAccess, FindExistingPackage skips the Private cache, but
  // FindInstalledApplication still finds Tool there.
  env_.Set("PrivateAppAccess", "NoAccess");
  LaunchRequestC hidden;
  EXPECT_FALSE(FindExistingPackage(Profile("Tool"), &profile, &hidden, &application));
  LaunchRequestC installed;
  FindInstalledApplication(&installed, Profile("Tool"));
  EXPECT_STREQ(installed.GetInstallProfile().CStr(), "Private");

  LaunchRequestC editor;
  EXPECT_TRUE(FindExistingPackage(Profile("Editor"), &profile, &editor, &application));
  EXPECT_STREQ(profile.CStr(), "Public");
  // A find logs the package's cache path and sets the InstallProfile preference to the profile it
  // was found in.
  EXPECT_STREQ(log_testing::ReadLogTexts().back().c_str(),
               "Existing package found: PkgCache\\Public\\Editor");
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  EXPECT_EQ(
      Sys8StringBufC(preferences.GetValueByName(StringC::FromText("InstallProfile", "system-8")))
          .Text(),
      std::string("Public"));
}

}  // namespace
