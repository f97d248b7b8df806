#include "agent/launchers/krc_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/install/installer/install_results.h"
#include "agent/install/pkgcache/launcher_app_cache.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace krc_launcher_test {
namespace {

using launchers_testing::Md5Of;
using launchers_testing::ToWindows;
using launchers_testing::Tree;

namespace fs = std::filesystem;
using launchers_testing::ReadBytes;

constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kStage[] = "C:\\cache\\Common\\HelloSample\\tmp.krc";
constexpr char kSource[] = "C:\\src\\hello.krc";
// Staged outside the cache: the archive's header names the application's folder.
constexpr char kStagedElsewhere[] = "C:\\stage\\KRL1.krc";

// md5sum's digest of the file.
std::string Md5sum(const std::string& linux_path) {
  const auto result = plat::testing::RunProgram({"md5sum", linux_path});
  if (!result || result->exit_code != 0 || result->out.size() < 32) return "<no digest>";
  return result->out.substr(0, 32);
}

// Checked against md5sum and the sample archives of tools/make_sample (python3).
class KrcLauncherTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    if (!plat::testing::HaveProgram("md5sum") || !plat::testing::HaveProgram("python3")) {
      FAIL() << "md5sum or python3 is not installed";
    }
    LauncherRunTest::SetUp();
    // Archives are fetched only into the agent's folders: the caches and the package cache,
    // where the installer stages what goes elsewhere.
    environment_.Set("CacheDirectory", "C:\\cache");
    environment_.Set("PkgCacheDirectory", "C:\\stage");
    environment_.Set("InstallProfile", "Public");
    environment_.Set("PublicAppCache", "C:\\cache\\Common");
    environment_.Set("PrivateAppCache", "C:\\cache\\user");
    environment_.Set("LauncherAppCache", "C:\\cache\\Launcher");
    environment_.Set("CalloutAppCache", "C:\\cache\\Callout");
    outside_ = environment_.RootPath() + "-outside";
    fs::create_directories(outside_);
    fs::create_directories(Linux("C:\\cache\\Common\\HelloSample"));
  }
  void TearDown() override {
    if (!outside_.empty()) plat::testing::RemoveTree(outside_);
    if (context_ != nullptr) LauncherRunTest::TearDown();
  }

  // The sample made into C:\src with the further arguments of make_sample; its archive's digest.
  std::string MakeSample(const std::vector<std::string>& arguments = {}) {
    if (!launchers_testing::MakeSample(Linux("C:\\src"), arguments)) return std::string();
    return Md5Of(ReadBytes(Linux(kSource)));
  }

  // Installs the archive as the installer does for the package: its summary names the package.
  plat::HRESULT Install(const std::string& stage, const std::string& digest, PkgSummaryC* summary,
                        const char* package = "HelloSample") {
    summary->SetName(package);
    std::vector<std::pair<std::string, std::string>> attributes = {{"stageName", stage},
                                                                   {"href", kSource}};
    if (!digest.empty()) attributes.emplace_back("MD5", digest);
    return InstallArchive(attributes, summary);
  }

  // Every sample file is in the folder, equal to its source by md5sum.
  void ExpectSampleFilesIn(const std::string& folder) {
    const std::string sources = SAMPLE_SOURCES;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string relative = fs::relative(entry.path(), sources).string();
      EXPECT_EQ(Md5sum(Linux(folder) + "/" + relative), Md5sum(entry.path().string())) << relative;
    }
    EXPECT_GE(files, 3);
  }

  std::string outside_;
};

TEST_F(KrcLauncherTest, InstallsTheSampleWithAContentsFileTheApplicationCacheLists) {
  const std::string digest = MakeSample();
  ASSERT_FALSE(digest.empty());
  PkgSummaryC summary;
  summary.SetFlags(kPkgSucceeded | kPkgRebootWanted);
  ASSERT_EQ(Install(kStage, digest, &summary), plat::S_OK);
  EXPECT_EQ(summary.GetFlags(), kPkgSucceeded | kPkgRebootWanted);
  ExpectSampleFilesIn(kApplication);
  // The folder holds the files, contents.krc and the stage file, nothing unpacked on the way.
  EXPECT_EQ(Tree(Linux(kApplication)),
            (std::set<std::string>{"contents.krc", "docs", "docs/guide.txt", "hello.sh",
                                   "readme.txt", "tmp.krc"}));

  const std::string contents = ReadBytes(Linux(kApplication) + "/contents.krc");
  EXPECT_EQ(contents.find("length"), std::string::npos) << contents;
  EXPECT_NE(contents.find("File: \"docs\\\\guide.txt\"; size = "), std::string::npos) << contents;
  zud_LauncherAppCacheC* cache = GetLauncherAppCache();
  cache->Rescan();
  const zud_LauncherAppC* app = cache->Find("HelloSample", QVTStringC::FromText("Public"));
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(app->GetTitle(), "Hello sample");
  ASSERT_NE(app->GetVersion(), nullptr);
  EXPECT_STREQ(app->GetVersion(), "1,0,0,0");
  ASSERT_NE(app->GetDirectory(), nullptr);
  EXPECT_STREQ(app->GetDirectory(), "C:\\cache\\Common");

  // Installed again (an update), the files are replaced and the folder keeps its shape.
  PkgSummaryC again;
  ASSERT_EQ(Install(kStage, digest, &again), plat::S_OK);
  EXPECT_EQ(again.GetFlags(), kPkgSucceeded);
  ExpectSampleFilesIn(kApplication);
  EXPECT_EQ(Tree(Linux(kApplication)).size(), 6u);
}

TEST_F(KrcLauncherTest, AFirstInstallRemovesTheUnpackFoldersOfAKilledOne) {
  // What an install killed while unpacking leaves in the folder, with no record naming it.
  const std::string digest = MakeSample();
  ASSERT_FALSE(digest.empty());
  std::filesystem::create_directories(Linux(kApplication) + "/~unpack0/docs");
  std::ofstream(Linux(kApplication) + "/~unpack0/docs/3") << "half a file";
  std::filesystem::create_directories(Linux(kApplication) + "/~unpack7");
  // Only "~unpack" and digits name an unpack folder.
  std::filesystem::create_directories(Linux(kApplication) + "/~unpackx");
  PkgSummaryC summary;
  ASSERT_EQ(Install(kStage, digest, &summary), plat::S_OK);
  EXPECT_EQ(Tree(Linux(kApplication)),
            (std::set<std::string>{"contents.krc", "docs", "docs/guide.txt", "hello.sh",
                                   "readme.txt", "tmp.krc", "~unpackx"}));
}

TEST_F(KrcLauncherTest, TheProfileChoosesTheCacheWhenTheArchiveIsStagedElsewhere) {
  const std::string digest = MakeSample({"--files", "20"});
  ASSERT_FALSE(digest.empty());
  const struct {
    const char* profile;
    const char* folder;
  } cases[] = {
      {"Public", "C:\\cache\\Common\\HelloSample"},
      {"private", "C:\\cache\\user\\HelloSample"},
      {"Launcher", "C:\\cache\\Launcher\\HelloSample"},
      {"Callout", "C:\\cache\\Callout\\HelloSample"},
      {"", "C:\\cache\\Common\\HelloSample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    plat::testing::RemoveTree(Linux("C:\\cache"));
    environment_.Set("InstallProfile", c.profile);
    PkgSummaryC summary;
    ASSERT_EQ(Install("C:\\stage\\KRL12.krc", digest, &summary), plat::S_OK);
    EXPECT_EQ(summary.GetFlags(), kPkgSucceeded);
    ExpectSampleFilesIn(c.folder);
    // The sample's four names, files\ with its 20 and contents.krc; the cache holds nothing else.
    EXPECT_EQ(Tree(Linux(c.folder)).size(), 4u + 1u + 20u + 1u);
    EXPECT_EQ(Tree(Linux("C:\\cache")).size(), 2u + Tree(Linux(c.folder)).size());
  }
}

// A self-update of the agent in the launcher profile leaves a copy of the upgrade agent it brings,
// executable, in the launcher cache's staging area under the entry of the cache's own
// system\upgrader.exe, and asks for the hand-over (bit 0x40); one without an upgrade agent asks
// for nothing.
TEST_F(KrcLauncherTest, ASelfUpdateStagesItsUpgradeAgentAndAsksForTheHandOver) {
  const std::string sources = Linux("C:\\su");
  fs::create_directories(sources + "/system");
  std::ofstream(sources + "/setup.ini") << "[Startup]\r\n";
  const std::vector<std::string> arguments = {
      "--sources", sources,     "--name", "com.example.Launcher", "--application",
      "Launcher",  "--execute", "",       "--self-update",        "--no-dependency"};
  environment_.Set("InstallProfile", "Launcher");
  for (const bool upgrader : {true, false}) {
    SCOPED_TRACE(upgrader ? "with an upgrade agent" : "without one");
    plat::testing::RemoveTree(Linux("C:\\cache"));
    fs::remove(sources + "/system/upgrader.exe");
    if (upgrader) std::ofstream(sources + "/system/upgrader.exe") << "the upgrade agent";
    const std::string digest = MakeSample(arguments);
    ASSERT_FALSE(digest.empty());
    PkgSummaryC summary;
    ASSERT_EQ(Install("C:\\stage\\KRL7.krc", digest, &summary, "com.example.Launcher"), plat::S_OK);
    EXPECT_EQ(summary.GetFlags(), kPkgSucceeded | (upgrader ? kSummaryDoneOther : 0u));
    const std::string index = ReadBytes(Linux("C:\\cache\\Launcher\\Launcher\\stage.idx"));
    if (!upgrader) {
      EXPECT_EQ(index.find("upgrader.exe"), std::string::npos) << index;
      continue;
    }
    EXPECT_NE(index.find("C:\\cache\\Launcher\\system\\upgrader.exe\t"), std::string::npos)
        << index;
    std::vector<fs::path> staged;
    for (const auto& entry :
         fs::directory_iterator(Linux("C:\\cache\\Launcher\\Launcher\\stage"))) {
      staged.push_back(entry.path());
    }
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(ReadBytes(staged[0].string()), "the upgrade agent");
    EXPECT_NE(fs::status(staged[0]).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(staged[0].extension(), ".exe");
    // The package itself is installed as any other, its upgrade agent among its files.
    EXPECT_EQ(ReadBytes(Linux("C:\\cache\\Launcher\\Launcher\\system\\upgrader.exe")),
              "the upgrade agent");
  }
}

TEST_F(KrcLauncherTest, AnArchiveAtFaultOrLeadingOutsideInstallsNothing) {
  const std::string root_parent = fs::path(environment_.RootPath()).parent_path().string();
  const std::string z_target = ToWindows(outside_) + "\\evil.txt";
  const struct {
    const char* what;
    std::vector<std::string> make_arguments = {};
    // How the archive is changed after it is made: the byte at the offset from the end replaced,
    // or the archive cut by that many bytes.
    int changed_byte = 0;
    int cut = 0;
    bool with_digest = true;
    std::string bad_digest = {};
    std::string application_cache = {};
    bool link_out = false;
    bool missing_source = false;
  } cases[] = {
      {.what = "the archive's digest differs", .bad_digest = std::string(32, '0')},
      {.what = "a file's bytes changed", .changed_byte = 20, .with_digest = false},
      {.what = "the archive is truncated", .cut = 10, .with_digest = false},
      {.what = "a name leads to the parent folder",
       .make_arguments = {"--destination", "..\\evil.txt"}},
      {.what = "a name is absolute", .make_arguments = {"--destination", "\\evil.txt"}},
      {.what = "a name is on drive Z:", .make_arguments = {"--destination", z_target}},
      {.what = "a name is on drive C:", .make_arguments = {"--destination", "C:\\evil.txt"}},
      {.what = "the application cache is outside", .application_cache = ToWindows(outside_)},
      {.what = "a link in the application folder leads outside", .link_out = true},
      {.what = "the archive cannot be fetched", .missing_source = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::testing::RemoveTree(Linux("C:\\cache"));
    fs::create_directories(Linux(kApplication));
    environment_.Set("PublicAppCache", c.application_cache.empty() ? "C:\\cache\\Common"
                                                                   : c.application_cache.c_str());
    std::string digest = MakeSample(c.make_arguments);
    ASSERT_FALSE(digest.empty());
    if (c.changed_byte != 0 || c.cut != 0) {
      std::string bytes = ReadBytes(Linux(kSource));
      if (c.changed_byte != 0) bytes[bytes.size() - c.changed_byte] ^= 0x20;
      bytes.resize(bytes.size() - c.cut);
      std::ofstream(Linux(kSource), std::ios::binary | std::ios::trunc) << bytes;
      digest = Md5Of(bytes);
    }
    if (!c.bad_digest.empty()) digest = c.bad_digest;
    if (!c.with_digest) digest.clear();
    if (c.link_out) fs::create_directory_symlink(outside_, Linux(kApplication) + "/docs");
    if (c.missing_source) fs::remove(Linux(kSource));
    // Staged in the application's folder, or, when the cache is outside, beside it.
    const std::string stage = c.application_cache.empty() ? kStage : "C:\\stage\\KRL3.krc";

    PkgSummaryC summary;
    const plat::HRESULT status = Install(stage, digest, &summary);
    EXPECT_NE(status, plat::S_OK);
    // The archive is the launcher's in every case, also when its file cannot be fetched: that
    // failure is not one of a file whose format no launcher knows.
    EXPECT_NE(status, kNoLauncherRan);
    EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
    // Nothing of the package stays in the application's folder, and nothing reached outside.
    std::set<std::string> left = Tree(Linux(kApplication));
    left.erase("tmp.krc");
    if (c.link_out) left.erase("docs");
    EXPECT_TRUE(left.empty()) << *left.begin();
    EXPECT_TRUE(Tree(outside_).empty()) << *Tree(outside_).begin();
    EXPECT_FALSE(fs::exists(root_parent + "/evil.txt"));
    EXPECT_FALSE(fs::exists(Linux("C:\\evil.txt")));
    if (c.link_out) fs::remove(Linux(kApplication) + "/docs");
  }
}

// Each file below the Linux folder with md5sum's digest ("link -> target" for a link, "folder" for
// a folder), by its relative name.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : Tree(folder)) {
    const fs::path path = fs::path(folder) / name;
    if (fs::is_symlink(path)) {
      files[name] = "link -> " + fs::read_symlink(path).string();
    } else if (fs::is_directory(path)) {
      files[name] = "folder";
    } else {
      files[name] = Md5sum(path.string());
    }
  }
  return files;
}

bool AnyLineHasAll(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  for (const std::string& line : lines) {
    bool all = true;
    for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
    if (all) return true;
  }
  return false;
}

TEST_F(KrcLauncherTest, AnArchiveInstallsOnlyIntoItsPackagesOwnApplication) {
  // HelloSample is installed; then archives of other packages, or naming other applications, are
  // installed beside it.
  const std::string cache = Linux("C:\\cache");
  plat::testing::RemoveTree(cache);
  ASSERT_FALSE(MakeSample({"--no-dependency"}).empty());
  PkgSummaryC installed;
  ASSERT_EQ(Install(kStagedElsewhere, std::string(), &installed), plat::S_OK);
  const std::map<std::string, std::string> before = Snapshot(cache);
  ASSERT_EQ(before.count("Common/HelloSample/hello.sh"), 1u);

  const struct {
    const char* what;
    const char* package;  // the name of the package whose archive it is
    std::vector<std::string> make_arguments;
    const char* stage = kStagedElsewhere;
    // A link made in the cache before the install, "Common/<name>", to HelloSample's folder.
    const char* link = nullptr;
    // The application that the refusal names ("names another application"); null: refused for
    // another reason, or installed when installed_folder is set.
    const char* named = nullptr;
    const char* installed_folder = nullptr;
  } cases[] = {
      {.what = "the header names another application",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "HelloSample"},
       .named = "HelloSample"},
      {.what = "the header names it in other letters",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "HELLOSAMPLE"},
       .named = "HELLOSAMPLE"},
      {.what = "the header leads through the parent folder",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "..\\Common\\HelloSample"},
       .named = "..\\Common\\HelloSample"},
      {.what = "the header leads through the package's own folder",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "Intruder\\..\\HelloSample"},
       .named = "Intruder\\..\\HelloSample"},
      {.what = "the header names the cache's own folder",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "."},
       .named = "."},
      {.what = "the header is an absolute path",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "\\cache\\Common\\HelloSample"},
       .named = "\\cache\\Common\\HelloSample"},
      {.what = "the header is a path on drive C:",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "C:\\cache\\Common\\HelloSample"},
       .named = "C:\\cache\\Common\\HelloSample"},
      {.what = "the header is a drive-relative name",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--application", "C:HelloSample"},
       .named = "C:HelloSample"},
      {.what = "the package has no name",
       .package = "",
       .make_arguments = {"--name", "HelloSample"},
       .named = "HelloSample"},
      {.what = "a file's name leads into another application's folder",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder", "--destination", "..\\HelloSample\\hello.sh"}},
      {.what = "the package's folder is a link to another application's folder",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder"},
       .link = "Intruder"},
      {.what = "staged in another application's folder",
       .package = "Intruder",
       .make_arguments = {"--name", "Intruder"},
       .stage = "C:\\cache\\Common\\HelloSample\\KRL2.krc",
       .named = "HelloSample"},
      // The package's own application, whatever the letter case: installed beside HelloSample.
      {.what = "the package's own name in other letters",
       .package = "intruder",
       .make_arguments = {"--name", "intruder", "--application", "INTRUDER"},
       .installed_folder = "C:\\cache\\Common\\INTRUDER"},
  };
  std::vector<std::vector<std::string>> refusals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.make_arguments;
    arguments.push_back("--no-dependency");
    const std::string digest = MakeSample(arguments);
    ASSERT_FALSE(digest.empty());
    if (c.link != nullptr) {
      fs::create_directory_symlink(cache + "/Common/HelloSample", cache + "/Common/" + c.link);
    }
    PkgSummaryC summary;
    const plat::HRESULT status = Install(c.stage, digest, &summary, c.package);
    if (c.link != nullptr) fs::remove(cache + "/Common/" + c.link);
    // The stage file itself is the caller's: it is where the caller put it.
    if (std::string(c.stage) != kStagedElsewhere) fs::remove(Linux(c.stage));

    if (c.installed_folder != nullptr) {
      EXPECT_EQ(status, plat::S_OK);
      ExpectSampleFilesIn(c.installed_folder);
      plat::testing::RemoveTree(Linux(c.installed_folder));
    } else {
      EXPECT_EQ(status, plat::E_FAIL);
      EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
    }
    // HelloSample, byte for byte, and nothing else in the cache.
    EXPECT_EQ(Snapshot(cache), before);
    if (c.named != nullptr) refusals.push_back({c.package, c.named});
  }
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  for (const std::vector<std::string>& names : refusals) {
    EXPECT_TRUE(AnyLineHasAll(log, {"names another application", names[0], names[1]}))
        << names[0] << " " << names[1];
  }
}

TEST_F(KrcLauncherTest, TheCacheOfEachProfileHasItsPreference) {
  EXPECT_STREQ(AppCachePreferenceName("Public"), "PublicAppCache");
  EXPECT_STREQ(AppCachePreferenceName("PRIVATE"), "PrivateAppCache");
  EXPECT_STREQ(AppCachePreferenceName("Launcher"), "LauncherAppCache");
  EXPECT_STREQ(AppCachePreferenceName("callout"), "CalloutAppCache");
  EXPECT_STREQ(AppCachePreferenceName(""), "PublicAppCache");
}

}  // namespace
}  // namespace krc_launcher_test
