// The suite install end to end in a machine root of its own: msiexec is the layer's program in
// C:\Windows\System32, the packages are the test suite's, built with wixl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>
#include <map>
#include <sstream>
#include <string>

#include "agent/install/records/install_text.h"
#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "agent/upgrade/msidb/testing/transform_file.h"
#include "agent/upgrade/suite/suite_install.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/registry.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/temp_root.h"

namespace {

// The product code every package built here carries; Version() asks Windows Installer for the
// version recorded under it.
constexpr const char* kCode = "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";

// Reads the whole file as bytes; a file that cannot be opened reads as an empty text, so a
// comparison with expected content fails rather than stopping the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// True for any entry at the host path, file or folder alike.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Opens the key below HKEY_LOCAL_MACHINE for reading through the platform layer and closes it
// again; any failure to open counts as absent.
bool KeyExists(const char* path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path, 0, plat::KEY_READ, &key) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  plat::RegCloseKey(key);
  return true;
}

// Each test gets a fresh machine root with drive C's folders, msiexec linked into System32, the
// agent's raw preferences pointing into that drive, and two description files under their
// temporary names.
class SuiteInstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdir makes no parents, so the empty entry (drive_c itself) comes first and Windows comes
    // before Windows/System32; a folder that already exists is accepted.
    for (const char* folder : {"", "Setup", "Windows", "Windows/System32", "App", "Temp"}) {
      const std::string path = Linux(folder);
      ASSERT_TRUE(::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << path;
    }
    // MSIEXEC_PATH is given by the build; the link carries the bare program name that the
    // install's command line starts with.
    ASSERT_EQ(::symlink(MSIEXEC_PATH, Linux("Windows/System32/msiexec").c_str()), 0);
    // The child programs find this machine root as every program of the machine does.
    const char* saved = std::getenv("VELDRANE_ROOT");
    // The variable's former value is kept so that TearDown can put it back, or remove the variable
    // when there was none.
    had_root_ = saved != nullptr;
    if (saved != nullptr) saved_root_ = saved;
    ::setenv("VELDRANE_ROOT", root_.path().c_str(), 1);
    // Set raw, below the privileged layer: the version rules read CacheDirectory and
    // PkgCacheDirectory, the migration moves things below TempDirectory, and msiexec's log goes to
    // LogFile with "-msi" appended.
    SetRawPreference("ProgramPath", "C:\\Apps\\Suite\\Agent");
    SetRawPreference("CacheDirectory", "C:\\Cache");
    SetRawPreference("PkgCacheDirectory", "C:\\PkgCache");
    SetRawPreference("TempDirectory", "C:\\Temp");
    SetRawPreference("LogFile", "C:\\Temp\\upgrader.log");
    // operator[] yields an empty text for any name a test never set, so by default UninstallString
    // and VldMsiArgs are both empty.
    services_.privileged_preference = [this](const char* name) { return privileged_[name]; };
    // A successful install renames tmp.osd and tmp.krc to pkg.osd and pkg.krc; a failed one leaves
    // them as they are, which the tests check.
    std::ofstream(Linux("App/tmp.osd")) << "description";
    std::ofstream(Linux("App/tmp.krc")) << "archive";
  }
  // Thread errors recorded during the install are cleared so that they cannot reach the next test.
  void TearDown() override {
    if (had_root_) {
      ::setenv("VELDRANE_ROOT", saved_root_.c_str(), 1);
    } else {
      ::unsetenv("VELDRANE_ROOT");
    }
    foundation_testing::ClearThreadErrors();
  }

  // Maps a path below C: to the host: Linux("App/tmp.osd") gives the root's path followed by
  // "/drive_c/App/tmp.osd".
  std::string Linux(const std::string& below_c) const { return root_.path() + "/drive_c/" + below_c; }

  // Builds the package into C:\Setup, where Install looks for it; a failed build ends the test
  // with the builder's message.
  void Build(const std::string& file, const msidb_testing::SuitePackageS& package) {
    std::string error;
    ASSERT_TRUE(msidb_testing::BuildSuitePackage(Linux("Setup"), file, package, &error)) << error;
  }

  // The install with the silent switch /qn, no transforms and C:\App as the application directory.
  std::uint32_t Install(const std::string& file) {
    return InstallSuitePackage("C:\\Setup", file, "/qn", StringArrayC(), "C:\\App", services_);
  }

  // The installed version of the product, or the Installer's error in angle brackets: "<1605>"
  // (ERROR_UNKNOWN_PRODUCT) when nothing is recorded under the code. On success, size holds the
  // text's length without its terminator.
  std::string Version() {
    char value[64] = {};
    plat::DWORD size = sizeof value;
    const plat::UINT rc =
        plat::MsiGetProductInfoA(kCode, plat::INSTALLPROPERTY_VERSIONSTRING, value, &size);
    return rc == plat::ERROR_SUCCESS ? std::string(value, size) : "<" + std::to_string(rc) + ">";
  }

  // Each suite file below C:\Apps\Suite must hold the content that the package builder gives it
  // for the tag, such as "v1" or "v2".
  void ExpectFilesOf(const std::string& tag) {
    for (const std::string& relative : msidb_testing::SuiteFiles()) {
      EXPECT_EQ(ReadFile(Linux("Apps/Suite/" + relative)),
                msidb_testing::SuiteFileContent(relative, tag))
          << relative;
    }
  }

  plat::testing::TempMachineRoot root_;
  env_test::ContextScope context_;
  SuiteInstallServicesS services_;
  // Backs services_.privileged_preference; tests set VldMsiArgs or UninstallString here before
  // they install.
  std::map<std::string, std::string> privileged_;
  bool had_root_ = false;
  std::string saved_root_;
};

TEST_F(SuiteInstallRunTest, AFirstInstallPutsTheSuiteInPlaceAndCleansUp) {
  // Product code, version, a flag that only the broken-package test sets to false, and the content
  // tag.
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  // 0 means msiexec ended with a success code and the product is recorded.
  EXPECT_EQ(Install("suite.msi"), 0u);
  ExpectFilesOf("v1");
  EXPECT_EQ(Version(), "6.0.1");
  // Success gives the cached description its name back.
  EXPECT_TRUE(Exists(Linux("App/pkg.osd")));
  EXPECT_TRUE(Exists(Linux("App/pkg.krc")));
  // Renamed, not copied: the temporary name is gone.
  EXPECT_FALSE(Exists(Linux("App/tmp.osd")));
  // msiexec logged where LogFile says, with "-msi" added.
  EXPECT_NE(ReadFile(Linux("Temp/upgrader.log-msi")).find("Installed C:\\Apps\\Suite\\agentsvc.exe"),
            std::string::npos);
  // The former product key was made for the install alone, and is gone again with what this
  // run made above it.
  EXPECT_FALSE(KeyExists("SOFTWARE\\Qalvern Tessor Group"));
}

// A transform of the suite's package in the setup directory, made from the product (with the
// product validated): its version becomes 6.0.7 and readme.txt is installed as liesmich.txt.
std::string WriteSuiteTransform(const std::string& setup, const std::string& file,
                                const std::string& made_from) {
  std::string error;
  // Both tables are described from the package as built, so the transform's rows match it; error
  // keeps the message of the last failure.
  std::optional<msidb_testing::TransformTableS> property =
      msidb_testing::DescribeTable(setup + "/suite.msi", "Property", &error);
  std::optional<msidb_testing::TransformTableS> files =
      msidb_testing::DescribeTable(setup + "/suite.msi", "File", &error);
  EXPECT_TRUE(property && files) << error;
  // The failed expectation above already marks the test; the empty name only ends the helper
  // early.
  if (!property || !files) return std::string();
  // The Property row keyed ProductVersion gets Value 6.0.7, and the File row keyed Readme gets
  // FileName liesmich.txt.
  property->Update({"ProductVersion"}, {{"Value", "6.0.7"}});
  files->Update({"Readme"}, {{"FileName", "liesmich.txt"}});
  msidb_testing::TransformSummaryS summary;
  // made_from stands on both the base and the target side; with product validation set below,
  // merging into a package of another product code fails, which the other-product test relies on.
  summary.revision = msidb_testing::TransformRevision(made_from, "6.0.1", made_from, "6.0.7",
                                                      "{3F2E1D0C-B9A8-4776-8564-33221100FFEE}");
  summary.validation = plat::MSITRANSFORM_VALIDATE_PRODUCT;
  EXPECT_TRUE(msidb_testing::WriteTransform(setup + "/" + file, summary, {*property, *files}, &error))
      << error;
  // The name relative to the setup directory, which is the form the transform list holds.
  return file;
}

TEST_F(SuiteInstallRunTest, TheMergedTransformsAreWhatIsInstalled) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  StringArrayC transforms;
  // One transform, named relative to C:\Setup.
  transforms.Add(FromAscii(WriteSuiteTransform(Linux("Setup"), "suite.mst", kCode).c_str()));
  EXPECT_EQ(InstallSuitePackage("C:\\Setup", "suite.msi", "/qn", transforms, "C:\\App", services_),
            0u);
  // Both the version and the file's name come from the transform, so what msiexec installed is the
  // merged copy.
  EXPECT_EQ(Version(), "6.0.7");
  EXPECT_EQ(ReadFile(Linux("Apps/Suite/liesmich.txt")),
            msidb_testing::SuiteFileContent("readme.txt", "v1"));
  // Only the renamed file exists, and it still holds readme.txt's content.
  EXPECT_FALSE(Exists(Linux("Apps/Suite/readme.txt")));
  EXPECT_EQ(ReadFile(Linux("Apps/Suite/agentsvc.exe")),
            msidb_testing::SuiteFileContent("agentsvc.exe", "v1"));
  // Success renamed the description file, just as in a first install.
  EXPECT_TRUE(Exists(Linux("App/pkg.osd")));
  // The package of the setup directory itself is left as it was.
  EXPECT_EQ(plat::testing::MsiinfoProperty(Linux("Setup/suite.msi"), "ProductVersion"), "6.0.1");
}

TEST_F(SuiteInstallRunTest, ATransformForAnotherProductInstallsNothing) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  StringArrayC transforms;
  // Made from another product code, so validation rejects it against suite.msi.
  transforms.Add(FromAscii(
      WriteSuiteTransform(Linux("Setup"), "other.mst", "{99999999-8888-7777-6666-555555555555}")
          .c_str()));
  // The merge fails before msiexec runs, so the result is kSuiteMergeFailed rather than a folded
  // Installer code.
  EXPECT_EQ(InstallSuitePackage("C:\\Setup", "suite.msi", "/qn", transforms, "C:\\App", services_),
            kSuiteMergeFailed);
  // No product was recorded, so the query gives 1605.
  EXPECT_EQ(Version(), "<1605>");
  EXPECT_FALSE(Exists(Linux("Apps/Suite/agentsvc.exe")));
  // The description files keep their temporary names.
  EXPECT_TRUE(Exists(Linux("App/tmp.osd")));
  EXPECT_FALSE(Exists(Linux("App/pkg.osd")));
}

TEST_F(SuiteInstallRunTest, AFileWhoseNameDiffersOnlyInLetterCaseIsReplaced) {
  // Two calls, since mkdir makes no parents; the folders exist before the install so that the
  // upper-case file is already in place.
  ASSERT_EQ(::mkdir(Linux("Apps").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Linux("Apps/Suite").c_str(), 0755), 0);
  // This name differs from the package's readme.txt only in letter case.
  std::ofstream(Linux("Apps/Suite/README.TXT")) << "old readme";
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  EXPECT_EQ(Install("suite.msi"), 0u);
  // The content is replaced under the existing upper-case name, and no second, lower-case file
  // appears.
  EXPECT_EQ(ReadFile(Linux("Apps/Suite/README.TXT")),
            msidb_testing::SuiteFileContent("readme.txt", "v1"));
  EXPECT_FALSE(Exists(Linux("Apps/Suite/readme.txt")));
  // Files in subfolders are installed as well.
  EXPECT_EQ(ReadFile(Linux("Apps/Suite/system/upgrader.exe")),
            msidb_testing::SuiteFileContent("system/upgrader.exe", "v1"));
}

TEST_F(SuiteInstallRunTest, AnUpgradeEndingIn3010CountsAsSuccess) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  // The result goes unchecked here; the version assertion after it stops the test if the first
  // install failed.
  Install("suite.msi");
  ASSERT_EQ(Version(), "6.0.1");
  // A new description for the upgrade, so the test can check that the second success renames this
  // one.
  std::ofstream(Linux("App/tmp.osd")) << "description 2";
  // A restart is asked for and left to later.
  privileged_["VldMsiArgs"] = "REBOOT=Force /norestart";
  Build("suite2.msi", {kCode, "6.0.2", true, "v2"});
  // The test expects msiexec to end in 3010, restart required; IsMsiexecSuccess counts that code,
  // so the result is 0.
  EXPECT_EQ(Install("suite2.msi"), 0u);
  ExpectFilesOf("v2");
  EXPECT_EQ(Version(), "6.0.2");
  // pkg.osd now holds the second description in place of the first.
  EXPECT_EQ(ReadFile(Linux("App/pkg.osd")), "description 2");
  // No shutdown journal exists, so no restart was carried out.
  EXPECT_FALSE(Exists(root_.path() + "/run/shutdown.journal"));
}

TEST_F(SuiteInstallRunTest, AnInstallEndingIn1641HasRestartedAndCountsAsSuccess) {
  // Without an interface, msiexec asks for the restart itself (the layer's journal holds it).
  privileged_["VldMsiArgs"] = "REBOOT=Force";
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  // Ending in 1641, restart started, also gives 0.
  EXPECT_EQ(Install("suite.msi"), 0u);
  EXPECT_EQ(Version(), "6.0.1");
  EXPECT_TRUE(Exists(Linux("App/pkg.osd")));
  // The journal in the root's run folder records the forced restart.
  EXPECT_NE(ReadFile(root_.path() + "/run/shutdown.journal").find(" restart force=1 "),
            std::string::npos);
}

TEST_F(SuiteInstallRunTest, AFailingPackageLosesNothingOfTheOldVersion) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  Install("suite.msi");
  std::ofstream(Linux("App/tmp.osd")) << "description 2";
  // With the flag false, the test expects msiexec not to find the package's cabinet and to fail.
  Build("broken.msi", {kCode, "6.0.2", false, "v2"});
  // 1603, ERROR_INSTALL_FAILURE, folded.
  EXPECT_EQ(Install("broken.msi"), 0x80070643u);
  // The failed upgrade left the v1 files and version 6.0.1 installed.
  ExpectFilesOf("v1");
  EXPECT_EQ(Version(), "6.0.1");
  // The description keeps its temporary name; msiexec's log has the reason.
  EXPECT_EQ(ReadFile(Linux("App/tmp.osd")), "description 2");
  EXPECT_NE(ReadFile(Linux("Temp/upgrader.log-msi"))
                .find("Error 1603. Could not locate source file cabinet: suite.cab."),
            std::string::npos);
}

TEST_F(SuiteInstallRunTest, APrivilegedArgumentCannotAddASwitch) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  // Quoted as one word, "/x" is no switch: msiexec refuses the command line and installs nothing.
  privileged_["VldMsiArgs"] = "/x {0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";
  // 1639, ERROR_INVALID_COMMAND_LINE, folded.
  EXPECT_EQ(Install("suite.msi"), 0x80070667u);
  // Neither the package nor anything the words named was installed.
  EXPECT_EQ(Version(), "<1605>");
  // As with any failure, the description keeps its temporary name.
  EXPECT_TRUE(Exists(Linux("App/tmp.osd")));
}

TEST_F(SuiteInstallRunTest, AnExistingKeyWithValuesIsKept) {
  plat::HKEY key = nullptr;
  // Creates the whole chain down to Launcher, so every key above it exists before the install.
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Launcher", 0, nullptr,
                                  0, plat::KEY_WRITE, nullptr, &key, nullptr),
            plat::ERROR_SUCCESS);
  static const char kValue[] = "kept";
  // A value gives the key contents of its own; its size includes the terminator.
  plat::RegSetValueExA(key, "Other", 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(kValue),
                       sizeof kValue);
  plat::RegCloseKey(key);
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  Install("suite.msi");
  // The key that existed before stays with its value; only CurrentVersion, which was made for the
  // install, is gone again.
  EXPECT_TRUE(KeyExists("SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Launcher"));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Launcher\\CurrentVersion"));
}

// One set of conditions for DetectInstalledVersion, together with the version it must give.
struct VersionCase {
  const char* name;
  bool contents_krc;     // C:\Cache\pkg\contents.krc
  bool common;           // C:\PkgCache\Common
  const char* migration;
  const char* expected;
};

TEST_F(SuiteInstallRunTest, TheInstalledVersionComesFromTheFirstRuleThatGivesOne) {
  // Earlier rules win: contents.krc gives 3.0 even with Common and a MigrationState present;
  // Common alone gives 4.0; otherwise MigrationState's value; with none of them, 6.0.
  const VersionCase cases[] = {
      {"cache", true, true, "5.5", "3.0"},
      {"common", false, true, "5.5", "4.0"},
      {"migration", false, false, "5.5", "5.5"},
      {"none", false, false, "", "6.0"},
  };
  for (const VersionCase& c : cases) {
    // Both caches are cleared on each pass so that one case's folders cannot decide the next.
    std::filesystem::remove_all(Linux("Cache"));
    std::filesystem::remove_all(Linux("PkgCache"));
    if (c.contents_krc) {
      std::filesystem::create_directories(Linux("Cache/pkg"));
      std::ofstream(Linux("Cache/pkg/contents.krc")) << "contents";
    }
    if (c.common) std::filesystem::create_directories(Linux("PkgCache/Common"));
    // Set on each pass, to the empty text in the last case.
    SetRawPreference("MigrationState", c.migration);
    EXPECT_EQ(DetectInstalledVersion(), c.expected) << c.name;
  }
}

// An old installation in place: PkgCache\Common makes the detected version 4.0, so the install
// runs the migration first.
class SuiteMigrationTest : public SuiteInstallRunTest {
 protected:
  void SetUp() override {
    SuiteInstallRunTest::SetUp();
    std::filesystem::create_directories(Linux("PkgCache/Common"));
    std::filesystem::create_directories(Linux("PkgCache/pkg00001/files"));
    std::ofstream(Linux("PkgCache/krapps.db")) << "database";
    std::ofstream(Linux("PkgCache/dir2pkg.txt")) << "index";
    std::ofstream(Linux("PkgCache/pkg00001/files/app.dll")) << "app";
    // SystemFolder locates the control panel file that the migration releases and removes.
    SetRawPreference("SystemFolder", "C:\\Windows\\System32");
    std::ofstream(Linux("Windows/System32/agentgui.cpl")) << "panel";
    // The old uninstaller removes the whole package cache.
    privileged_["UninstallString"] = "Z:\\bin\\rm -rf " + Linux("PkgCache");
    // The services only record their calls, in order, so the test can check which ones ran and
    // with what arguments.
    services_.unregister_old_service = [this] { calls_.push_back("unregister"); };
    services_.wait_for_programs_to_end = [this](const char* program, int passes,
                                                std::uint32_t code) {
      calls_.push_back(std::string("wait ") + program + " " + std::to_string(passes) + " " +
                       std::to_string(code));
    };
    services_.release_shared_dll = [this](const char* path) {
      calls_.push_back(std::string("release ") + path);
    };
    Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  }
  std::vector<std::string> calls_;
};

TEST_F(SuiteMigrationTest, AnOldInstallationIsRemovedKeepingItsDatabaseAndFirstCache) {
  Install("suite.msi");
  // The old service is unregistered, then agentsvc.exe is waited for over 60 passes and ended with
  // code 23, and only then is the panel file's shared-library count released.
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "unregister", "wait agentsvc.exe 60 23",
                        "release C:\\Windows\\System32\\agentgui.cpl"}));
  // These survive the uninstaller's removal of the whole cache, so the migration kept them out of
  // its way.
  EXPECT_EQ(ReadFile(Linux("PkgCache/krapps.db")), "database");
  EXPECT_EQ(ReadFile(Linux("PkgCache/dir2pkg.txt")), "index");
  EXPECT_EQ(ReadFile(Linux("PkgCache/pkg00001/files/app.dll")), "app");
  // Common is not among what is kept.
  EXPECT_FALSE(Exists(Linux("PkgCache/Common")));
  EXPECT_FALSE(Exists(Linux("Windows/System32/agentgui.cpl")));
  // Nothing of the first cache is left below TempDirectory after the install.
  EXPECT_FALSE(Exists(Linux("Temp/pkg00001")));
  ExpectFilesOf("v1");
  EXPECT_EQ(Version(), "6.0.1");
}

TEST_F(SuiteMigrationTest, AMoveAsideThatFailsStopsBeforeAnythingIsRemovedOrInstalled) {
  // TempDirectory points below a folder where a plain file already takes the name Temp.
  SetRawPreference("TempDirectory", "C:\\NoSuchFolder\\Temp");
  std::filesystem::create_directories(Linux("NoSuchFolder"));
  // A file where the folder would be: nothing can be moved below it.
  std::ofstream(Linux("NoSuchFolder/Temp")) << "in the way";
  // The failed move aside stops everything with kSuiteMigrationFailed.
  EXPECT_EQ(Install("suite.msi"), kSuiteMigrationFailed);
  // No uninstaller ran: the cache with its marks and the panel file are intact, and no product is
  // recorded.
  EXPECT_EQ(ReadFile(Linux("PkgCache/krapps.db")), "database");
  EXPECT_EQ(ReadFile(Linux("PkgCache/pkg00001/files/app.dll")), "app");
  EXPECT_TRUE(Exists(Linux("PkgCache/Common")));
  EXPECT_TRUE(Exists(Linux("Windows/System32/agentgui.cpl")));
  EXPECT_EQ(Version(), "<1605>");
}

TEST_F(SuiteInstallRunTest, OnlyTheWindows9xFamilyRemovesEarlierProductsBeforeTheInstall) {
  // Only code and version are given; the other fields keep their defaults.
  Build("suite.msi", {kCode, "6.0.0"});
  std::vector<std::string> removals;
  services_.remove_legacy_products = [&removals](const std::string& ui) { removals.push_back(ui); };
  Install("suite.msi");
  // On the default platform, the remove_legacy_products service is not called.
  EXPECT_TRUE(removals.empty());
  // Platform id 1 is the Windows 9x family's.
  root_.WriteMachineConf("os_platform = 1\n");
  Install("suite.msi");
  // Called once, with the install's user-interface switch.
  EXPECT_EQ(removals, std::vector<std::string>{"/qn"});
}

}  // namespace
