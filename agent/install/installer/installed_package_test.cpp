#include "agent/install/installer/installed_package.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

using log_testing::WriteFile;

constexpr char kEditorDirectory[] = "C:\\pkgs\\Application\\Common\\pkg00001";
constexpr char kSymbols[] =
    "[Symbols]\r\nA=1\r\nB=\r\nLocked=from file\r\nSite=from file\r\n[Other]\r\nC=2\r\n";

QVTStringC PackageName(const char* text) { return QVTStringC::FromText(text); }

bool IsUserSymbol(const char* name) {
  env_EnvironmentI* store = GetCurrentContext()->GetEnvironment();
  KrlEnvParamI* parameter = store->Find(env_EnvOptsC(FromSystem8(name)));
  return parameter->GetOptions()->HasFlags(kEnvOptUserSymbol);
}

std::unique_ptr<zud_CommandLineProcessorC> CommandLine(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "agent");
  return std::make_unique<zud_CommandLineProcessorC>(static_cast<std::int32_t>(arguments.size()),
                                                     arguments.data());
}

// Editor installed in the public package cache of applications.
class InstalledPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("PkgType", "Application");
    env_.Set("Locked", "before");
    env_.Set("LockedFixed", "True");
    GetCurrentContext()->SetInteractionManager(&manager_);
    ASSERT_TRUE(WriteFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<CachedPackages Version=\"2.0\">\n"
                          "<Package Name=\"Editor\" Directory=\"pkg00001\"/>\n"
                          "</CachedPackages>\n"));
  }
  void TearDown() override { DestroyAppStoreSet(); }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

TEST_F(InstalledPackageTest, SymbolsComeBackUnderTheCommandLine) {
  ASSERT_TRUE(WriteFile((std::string(kEditorDirectory) + "\\pkg.sym").c_str(), kSymbols));
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  const auto command_line = CommandLine({"-o", "Site=from command line"});
  RestoreInstalledPackageSymbols(PackageName("editor"), command_line.get(), &installer);

  EXPECT_EQ(install_testing::RawPreference("A"), "1");
  EXPECT_EQ(install_testing::RawPreference("B"), "");
  EXPECT_EQ(install_testing::RawPreference("Locked"), "before");
  EXPECT_EQ(install_testing::RawPreference("Site"), "from command line");
  EXPECT_EQ(install_testing::RawPreference("C"), "<missing>");
  EXPECT_EQ(install_testing::RawPreference("InstallProfile"), "Public");
  EXPECT_TRUE(IsUserSymbol("A"));
  EXPECT_TRUE(IsUserSymbol("B"));
  EXPECT_FALSE(IsUserSymbol("Locked"));
  // The log is written in the system code page, where the typographic quotes are 0x93 and 0x94.
  const auto line = [](const std::string& name, const std::string& value) {
    return "Set symbol \x93" + name + "\x94 to value \x93" + value + "\x94";
  };
  const std::vector<std::string> expected = {
      line("A", "1"), line("B", ""), line("Locked", "from file"), line("Site", "from file")};
  EXPECT_EQ(log_testing::ReadLogTexts(), expected);
}

TEST_F(InstalledPackageTest, ACachedInstallReadsTheStagedSymbolFile) {
  env_.Set("StagedPrefix", "stg");
  ASSERT_TRUE(
      WriteFile((std::string(kEditorDirectory) + "\\pkg.sym").c_str(), "[Symbols]\r\nA=pkg\r\n"));
  ASSERT_TRUE(
      WriteFile((std::string(kEditorDirectory) + "\\stg.sym").c_str(), "[Symbols]\r\nA=stg\r\n"));
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  installer.SetSourceFromCache(true);
  RestoreInstalledPackageSymbols(PackageName("Editor"), nullptr, &installer);
  EXPECT_EQ(install_testing::RawPreference("A"), "stg");
  installer.SetSourceFromCache(false);
  RestoreInstalledPackageSymbols(PackageName("Editor"), nullptr, &installer);
  EXPECT_EQ(install_testing::RawPreference("A"), "pkg");
}

TEST_F(InstalledPackageTest, WithoutSymbolFileOnlyCommandLineAndProfileApply) {
  const auto command_line = CommandLine({"-o", "Site=given"});
  RestoreInstalledPackageSymbols(PackageName("Editor"), command_line.get(), nullptr);
  EXPECT_EQ(install_testing::RawPreference("Site"), "given");
  EXPECT_EQ(install_testing::RawPreference("InstallProfile"), "Public");
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

TEST_F(InstalledPackageTest, APackageThatIsNotInstalledChangesNothing) {
  env_.Set("InstallProfile", "Callout");
  const auto command_line = CommandLine({"-o", "Site=given"});
  lod_PkgInstallerC installer(&manager_, SymbolSetC());
  RestoreInstalledPackageSymbols(PackageName("Viewer"), command_line.get(), &installer);
  EXPECT_EQ(install_testing::RawPreference("Site"), "<missing>");
  EXPECT_EQ(install_testing::RawPreference("InstallProfile"), "Callout");

  const int count = GetCurrentContext()->GetEnvironment()->GetCount();
  AddInstalledPackageBaseUrls(PackageName("Viewer"), &installer);
  AddInstalledPackageBaseUrls(PackageName("Editor"), &installer);
  EXPECT_EQ(GetCurrentContext()->GetEnvironment()->GetCount(), count);
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

}  // namespace
