// Removing an installed application: the krc launcher's Uninstall on the sample of
// tools/make_sample, run through an archive on the application's contents.krc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "agent/launchers/krc_launcher.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace krc_uninstall_test {
namespace {

using launchers_testing::ToWindows;
using launchers_testing::Tree;

namespace fs = std::filesystem;
using launchers_testing::ReadBytes;

constexpr char kCache[] = "C:\\cache\\Common";
constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kContents[] = "C:\\cache\\Common\\HelloSample\\contents.krc";
// Staged outside the application's folder, so that the folder holds only what the package put
// there.
constexpr char kSource[] = "C:\\src\\hello.krc";
constexpr char kVictimText[] = "not the package's\n";

// A file line of contents.krc for the name, as the launcher writes them ('\' doubled in quotes).
std::string ContentsLine(const std::string& name) {
  std::string quoted;
  for (const char c : name) {
    if (c == '\\') quoted += '\\';
    quoted += c;
  }
  return "File: \"" + quoted + "\"; size = 1; MD5 = 0cc175b9c0f1b6a831c399e269772661\r\n";
}

// Creates any missing parent folders first, so a file such as outside_/docs/guide.txt can be
// planted before its folder exists.
void WriteFile(const std::string& linux_path, const std::string& text) {
  fs::create_directories(fs::path(linux_path).parent_path());
  std::ofstream(linux_path, std::ios::binary) << text;
}

// True when any line holds the text anywhere in it, so a log check passes on a single matching
// line.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class KrcUninstallTest : public launchers_testing::SampleCacheTest {
 protected:
  // Returns early when the base setup failed fatally, because the environment it prepares would be
  // unusable; the victim file outside is planted once for every test.
  void SetUp() override {
    SampleCacheTest::SetUp();
    if (HasFatalFailure()) return;
    environment_.Set("PrivateAppCache", "C:\\cache\\user");
    WriteFile(outside_ + "/victim.txt", kVictimText);
  }

  // Installs the sample (hello.sh, readme.txt, docs\guide.txt) into its folder in the cache.
  void InstallSample() {
    // Removing the folder first makes each loop case start from a fresh install, with nothing left
    // over from the case before, such as an unlisted notes.txt.
    plat::testing::RemoveTree(Linux(kApplication));
    ASSERT_TRUE(launchers_testing::MakeSample(Linux("C:\\src")));
    PkgSummaryC summary;
    summary.SetName("HelloSample");  // the package the installer runs
    ASSERT_EQ(InstallArchive({{"stageName", kSource}}, &summary), plat::S_OK);
    // Pins the exact tree, so the tests can rely on readme.txt, hello.sh and docs\guide.txt being
    // listed and present.
    ASSERT_EQ(Tree(Linux(kApplication)),
              (std::set<std::string>{"contents.krc", "docs", "docs/guide.txt", "hello.sh",
                                     "readme.txt"}));
  }

  // Uninstalls through an archive on the contents file, as the installer does; the summary's
  // flags start as "succeeded" and are left in *flags.
  plat::HRESULT Uninstall(const std::string& contents, std::uint32_t* flags) {
    // A fresh summary for each call, so the flags returned reflect only this uninstall.
    PkgSummaryC summary;
    KrlArchiveC archive(&summary, nullptr, context_);
    archive.AddRef();
    // stageName names the contents file, which may be any path the test picks, including ones
    // outside every cache.
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(contents.c_str()));
    const plat::HRESULT result = archive.Uninstall();
    *flags = summary.GetFlags();
    return result;
  }

  // Append mode keeps the headers and the install's own file lines, and puts the extra line after
  // them.
  void AppendToContents(const std::string& text) {
    std::ofstream(Linux(kContents), std::ios::binary | std::ios::app) << text;
  }

  // The failure that keeps contents.krc for a later try.
  void ExpectFailureKeepingContents(plat::HRESULT result, std::uint32_t flags) {
    // E_FAIL, the failed flag without the succeeded one, and a kept contents.krc are together the
    // state a later try needs.
    EXPECT_EQ(result, plat::E_FAIL);
    EXPECT_EQ(flags & (kPkgSucceeded | kPkgFailed), kPkgFailed);
    EXPECT_TRUE(fs::exists(Linux(kContents)));
  }
};

TEST_F(KrcUninstallTest, RemovesTheFilesTheirFoldersTheContentsFileAndTheApplicationsFolder) {
  InstallSample();
  std::uint32_t flags = 0;
  // Only the succeeded flag may be set, so a cancelled or failed flag alongside it fails the
  // check.
  ASSERT_EQ(Uninstall(kContents, &flags), plat::S_OK);
  EXPECT_EQ(flags & (kPkgSucceeded | kPkgFailed | kPkgCancelled), kPkgSucceeded);
  EXPECT_FALSE(fs::exists(Linux(kApplication)));
  // An empty cache shows that the application's folder itself is removed, not just emptied.
  EXPECT_TRUE(Tree(Linux(kCache)).empty());
  EXPECT_EQ(ReadBytes(outside_ + "/victim.txt"), kVictimText);

  // Installed again, the same uninstall works again, whatever letter case names the folder.
  InstallSample();
  // The same folder is named here in different letter case, and the uninstall still finds and
  // removes it.
  ASSERT_EQ(Uninstall("C:\\CACHE\\common\\hellosample\\contents.krc", &flags), plat::S_OK);
  EXPECT_FALSE(fs::exists(Linux(kApplication)));
}

TEST_F(KrcUninstallTest, WhatThePackageDidNotListStaysWithItsFolders) {
  const struct {
    const char* what;
    const char* unlisted;
    std::set<std::string> left;
  } cases[] = {
      {"a file beside contents.krc", "notes.txt", {"notes.txt"}},
      {"a file in a listed file's folder", "docs/notes.txt", {"docs", "docs/notes.txt"}},
      {"an empty folder of the user's", "mine", {"mine"}},
  };
  // In each case the unlisted item keeps its folders: docs stays because notes.txt is in it, even
  // though guide.txt is removed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallSample();
    const std::string unlisted = Linux(kApplication) + "/" + c.unlisted;
    // A name with an extension is planted as a file and one without as a folder, so "mine" becomes
    // an empty folder.
    if (fs::path(c.unlisted).has_extension()) {
      WriteFile(unlisted, kVictimText);
    } else {
      fs::create_directories(unlisted);
    }
    std::uint32_t flags = 0;
    EXPECT_EQ(Uninstall(kContents, &flags), plat::S_OK);
    EXPECT_EQ(flags & (kPkgSucceeded | kPkgFailed), kPkgSucceeded);
    // contents.krc is in none of the expected trees, so it is removed even when the application's
    // folder has to stay.
    EXPECT_EQ(Tree(Linux(kApplication)), c.left);
  }
}

TEST_F(KrcUninstallTest, ListedNamesThatLeadOutRemoveNothingOutside) {
  // A sibling of the application's folder, which the listed ..\victim.txt would reach.
  WriteFile(Linux(kCache) + "/victim.txt", kVictimText);
  WriteFile(outside_ + "/docs/guide.txt", kVictimText);
  const struct {
    const char* what;
    std::string listed;  // appended to contents.krc
    // With an empty listed name nothing is appended; instead docs is replaced by a link to
    // outside_/docs, where guide.txt holds the victim text.
    bool docs_link_out = false;
  } cases[] = {
      {"the parent folder", "..\\victim.txt"},
      {"a path from the drive's root", "\\cache\\Common\\victim.txt"},
      {"an absolute path on another drive", ToWindows(outside_ + "/victim.txt")},
      {"a folder that is a link leading out", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallSample();
    if (!c.listed.empty()) AppendToContents(ContentsLine(c.listed));
    if (c.docs_link_out) {
      plat::testing::RemoveTree(Linux(kApplication) + "/docs");
      fs::create_directory_symlink(outside_ + "/docs", Linux(kApplication) + "/docs");
    }
    std::uint32_t flags = 0;
    const plat::HRESULT result = Uninstall(kContents, &flags);
    // Each case must fail and keep contents.krc, yet the checks below show that the files inside
    // were removed, so the refusal applies per file rather than to the whole run.
    ExpectFailureKeepingContents(result, flags);
    EXPECT_EQ(ReadBytes(Linux(kCache) + "/victim.txt"), kVictimText);
    EXPECT_EQ(ReadBytes(outside_ + "/victim.txt"), kVictimText);
    EXPECT_EQ(ReadBytes(outside_ + "/docs/guide.txt"), kVictimText);
    // The files that do lie inside are removed all the same.
    EXPECT_FALSE(fs::exists(Linux(kApplication) + "/hello.sh"));
    EXPECT_FALSE(fs::exists(Linux(kApplication) + "/readme.txt"));
    if (c.docs_link_out) {
      EXPECT_TRUE(fs::is_symlink(Linux(kApplication) + "/docs"));
      // Removes the link itself, leaving outside_/docs and its guide.txt in place for the next
      // case.
      fs::remove(Linux(kApplication) + "/docs");
    }
  }
  // Checked once after all the cases, since any one of them can have logged the refusal.
  EXPECT_TRUE(AnyLineHas(log_testing::ReadLogTexts(), "does not lie inside the application's"));
}

TEST_F(KrcUninstallTest, ALinkInAListedFilesPlaceGoesAndWhatItLeadsToStays) {
  fs::create_directories(outside_ + "/folder");
  WriteFile(outside_ + "/folder/kept.txt", kVictimText);
  const struct {
    const char* what;
    const char* listed;
    std::string target;
  } cases[] = {
      {"a link to a file", "readme.txt", outside_ + "/victim.txt"},
      {"a link to a folder", "docs/guide.txt", outside_ + "/folder"},
      {"a dangling link", "hello.sh", outside_ + "/missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallSample();
    const std::string listed = Linux(kApplication) + "/" + c.listed;
    // The file is removed first because create_symlink fails when the name already exists.
    fs::remove(listed);
    fs::create_symlink(c.target, listed);
    std::uint32_t flags = 0;
    EXPECT_EQ(Uninstall(kContents, &flags), plat::S_OK);
    EXPECT_EQ(flags & (kPkgSucceeded | kPkgFailed), kPkgSucceeded);
    // The folder is gone in every case, so each link, including the one to a folder and the
    // dangling one, was removed as a link while its target stayed.
    EXPECT_FALSE(fs::exists(Linux(kApplication)));
    EXPECT_EQ(ReadBytes(outside_ + "/victim.txt"), kVictimText);
    EXPECT_EQ(ReadBytes(outside_ + "/folder/kept.txt"), kVictimText);
  }
}

TEST_F(KrcUninstallTest, AContentsFileOutsideAnApplicationCacheIsRefused) {
  // Each place holds a contents.krc that lists victim.txt beside it.
  const std::string listing = "Application: HelloSample\r\n\r\n" + ContentsLine("victim.txt");
  const struct {
    const char* what;
    std::string folder;  // Linux
    std::string contents;
  } cases[] = {
      {"outside the machine root", outside_ + "/HelloSample",
       ToWindows(outside_ + "/HelloSample/contents.krc")},
      {"below the root, in no cache", Linux("C:\\other\\HelloSample"),
       "C:\\other\\HelloSample\\contents.krc"},
      {"the cache itself", Linux(kCache), std::string(kCache) + "\\contents.krc"},
      {"a folder below an application's folder", Linux(kApplication) + "/docs",
       std::string(kApplication) + "\\docs\\contents.krc"},
      {"a cache of no profile", Linux("C:\\cache\\Other\\HelloSample"),
       "C:\\cache\\Other\\HelloSample\\contents.krc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each place gets both the listing and the file it names, so a removal would show as a changed
    // victim.txt.
    WriteFile(c.folder + "/contents.krc", listing);
    WriteFile(c.folder + "/victim.txt", kVictimText);
    std::uint32_t flags = 0;
    // Every case must fail, leave victim.txt with its bytes and keep contents.krc.
    EXPECT_EQ(Uninstall(c.contents, &flags), plat::E_FAIL);
    EXPECT_EQ(flags & (kPkgSucceeded | kPkgFailed), kPkgFailed);
    EXPECT_EQ(ReadBytes(c.folder + "/victim.txt"), kVictimText);
    EXPECT_TRUE(fs::exists(c.folder + "/contents.krc"));
  }

  // An application's folder that is a link in the cache, leading out.
  fs::create_directories(outside_ + "/linked");
  WriteFile(outside_ + "/linked/contents.krc", listing);
  WriteFile(outside_ + "/linked/victim.txt", kVictimText);
  // The application's own path in the cache becomes a link to outside_/linked, so kContents,
  // though named inside the cache, resolves to a folder outside.
  plat::testing::RemoveTree(Linux(kApplication));
  fs::create_directory_symlink(outside_ + "/linked", Linux(kApplication));
  std::uint32_t flags = 0;
  EXPECT_EQ(Uninstall(kContents, &flags), plat::E_FAIL);
  EXPECT_EQ(ReadBytes(outside_ + "/linked/victim.txt"), kVictimText);
  EXPECT_TRUE(fs::exists(outside_ + "/linked/contents.krc"));
  // The refusal is logged with the reason that the folder is no application's folder.
  EXPECT_TRUE(AnyLineHas(log_testing::ReadLogTexts(), "is no application's folder"));
}

TEST_F(KrcUninstallTest, AContentsFileWithoutHeadersRemovesNothing) {
  InstallSample();
  // The file is overwritten with only a file line, dropping the headers the install wrote.
  std::ofstream(Linux(kContents), std::ios::binary) << ContentsLine("readme.txt");
  std::uint32_t flags = 0;
  const plat::HRESULT result = Uninstall(kContents, &flags);
  ExpectFailureKeepingContents(result, flags);
  // Even a listed file stays, so a listing without headers removes nothing at all.
  EXPECT_TRUE(fs::exists(Linux(kApplication) + "/readme.txt"));
  EXPECT_TRUE(fs::exists(Linux(kApplication) + "/hello.sh"));
}

TEST_F(KrcUninstallTest, AFileThatCannotBeRemovedKeepsTheContentsFileForALaterTry) {
  const struct {
    const char* what;
    void (*obstruct)(const std::string& file);
    void (*clear)(const std::string& file);
  } cases[] = {
      {"a folder that holds a file in the file's place",
       [](const std::string& file) {
         // A folder holding inner.txt takes the file's place, so it can be removed neither as a
         // file nor as an empty folder.
         fs::remove(file);
         WriteFile(file + "/inner.txt", kVictimText);
       },
       [](const std::string& file) { fs::remove_all(file); }},
      {"a read-only file",
       [](const std::string&) {
         // Uses the Windows path of readme.txt directly and ignores its argument; the attribute,
         // not the folder's permissions, is what makes the removal fail.
         ASSERT_TRUE(plat::SetFileAttributesW(u"C:\\cache\\Common\\HelloSample\\readme.txt",
                                              plat::FILE_ATTRIBUTE_READONLY));
       },
       [](const std::string& file) { fs::remove(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallSample();
    const std::string readme = Linux(kApplication) + "/readme.txt";
    c.obstruct(readme);
    std::uint32_t flags = 0;
    const plat::HRESULT result = Uninstall(kContents, &flags);
    // The run fails only after removing what it could, so the checks below see partial progress.
    ExpectFailureKeepingContents(result, flags);
    // What could be removed is gone; the obstacle and contents.krc stay, and so does the folder.
    EXPECT_FALSE(fs::exists(Linux(kApplication) + "/hello.sh"));
    // docs went with guide.txt, because the obstacle is in readme.txt's place and not in docs.
    EXPECT_FALSE(fs::exists(Linux(kApplication) + "/docs"));
    EXPECT_TRUE(fs::exists(readme));

    // With the obstacle gone, uninstalling again finishes the work.
    c.clear(readme);
    EXPECT_EQ(Uninstall(kContents, &flags), plat::S_OK);
    EXPECT_FALSE(fs::exists(Linux(kApplication)));
  }
  // The log keeps the reason a file stayed.
  EXPECT_TRUE(AnyLineHas(log_testing::ReadLogTexts(), "could not be removed"));
}

}  // namespace
}  // namespace krc_uninstall_test
