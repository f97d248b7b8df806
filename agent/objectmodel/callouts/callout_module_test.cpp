// The callout manager with the agent's own description launcher, the real installer and a
// callout module built by the tests (test_callout_module.cpp), loaded as the plug-in scan loads
// modules: a package description names the module's mapper in a CALLOUT whose codebase is the
// file: URL of a callout package that ships the module (made by tools/make_sample).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/callouts/callout_module_test_util.h"
#include "agent/objectmodel/callouts/callout_test_util.h"
#include "agent/objectmodel/callouts/test_callout_module.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"

namespace callout_module_test {
namespace {

using callouts_testing::CalloutModule;

// The journal's lines written since the mark (a length of the journal).
std::vector<std::string> JournalSince(std::size_t mark) {
  std::istringstream lines(std::string(CalloutModule().journal()).substr(mark));
  std::vector<std::string> result;
  for (std::string line; std::getline(lines, line);) result.push_back(line);
  return result;
}

class CalloutModuleTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    ASSERT_NE(CalloutModule().initialize, nullptr);
    ASSERT_NE(CalloutModule().journal, nullptr);
    ASSERT_NE(CalloutModule().live_objects, nullptr);
    LauncherRunTest::SetUp();
    ASSERT_EQ(CalloutModule().initialize(GetComRegistry()), plat::S_OK);
    environment_.Set("TempDirectory", "C:\\temp");
    environment_.Set("UserInteractionLevel", "Quiet");
    environment_.Set("PkgType", "Application");
    environment_.Set("PkgCacheDirectory", "C:\\pkgs");
    environment_.Set("CalloutAppCache", "C:\\cache\\Callout");
    environment_.Set("PublicAppCache", "C:\\cache\\Common");
    environment_.Set("CanModifyPublic", "True");
    environment_.Set("CanModifyPrivate", "False");
    std::filesystem::create_directories(Linux("C:\\temp"));
    std::filesystem::create_directories(Linux("C:\\cache\\Callout"));
    installer_ = std::make_unique<lod_PkgInstallerC>(LauncherRunTest::manager_.get(), SymbolSetC());
    previous_installer_ = SetCurrentPkgInstaller(installer_.get());
    mark_ = std::string(CalloutModule().journal()).size();
    manager_ = new KrlCalloutManagerC();
    manager_->AddRef();
  }
  void TearDown() override {
    if (manager_ != nullptr) {
      EXPECT_EQ(manager_->Release(), 0u);
    }
    EXPECT_EQ(CalloutModule().live_objects(), 0);
    SetCurrentPkgInstaller(previous_installer_);
    installer_.reset();
    DestroyAppStoreSet();
    LauncherRunTest::TearDown();
  }

  // The callout package "Checker" in C:\src (checker.osd, checker.krc).
  void MakeCalloutPackage() {
    ASSERT_TRUE(callouts_testing::MakeCalloutPackage(Linux("C:\\calloutsrc"), Linux("C:\\src")));
  }

  bool Logged(const std::string& text) {
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  void Describe(const char* name, const char* callouts, const char* path) {
    ASSERT_TRUE(log_testing::WriteFile(path, std::string("<SOFTPKG NAME=\"") + name +
                                                 "\" VERSION=\"1,0,0,0\"><IMPLEMENTATION>" +
                                                 callouts + "</IMPLEMENTATION></SOFTPKG>"));
  }

  // Runs the actions GetEventActions gives for the event; false when there are none.
  bool Fire(const char16_t* event) {
    QVTKRLCalloutActionI* actions = nullptr;
    EXPECT_EQ(manager_->GetEventActions(event, &actions), plat::S_OK);
    if (actions == nullptr) return false;
    (void)callouts_testing::RunOnEvent(actions, event);
    actions->Release();
    return true;
  }

  std::size_t mark_ = 0;
  KrlCalloutManagerC* manager_ = nullptr;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  lod_PkgInstallerC* previous_installer_ = nullptr;
};

TEST_F(CalloutModuleTest, ACalloutPackageFromAFileUrlIsInstalledAndRegistersTheModulesActions) {
  MakeCalloutPackage();
  Describe("App",
           "<CALLOUT NAME=\"Checker\" CLASS=\"Test.Callout.ModuleMapper\" MANDATORY=\"true\">"
           "<CODEBASE HREF=\"file:///C:/src/checker.osd\"/></CALLOUT>",
           "C:\\src\\app.osd");
  EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::S_OK);
  ASSERT_EQ(manager_->RecordCount(), 1u);
  const CalloutPackageC& record = *manager_->Records().front();
  EXPECT_EQ(record.installed, 1);
  EXPECT_EQ(record.registered, 1);
  // The installer put the callout package, with the module it ships, into the callout cache, and
  // recorded it in the callout package store.
  for (const char* file : {"checker.so", "eventmap.xml", "contents.krc"}) {
    EXPECT_TRUE(
        log_testing::FileExists((std::string("C:\\cache\\Callout\\Checker\\") + file).c_str()))
        << file;
  }
  EXPECT_NE(
      log_testing::ReadFile("C:\\pkgs\\Application\\Callout\\dir2pkg.xml").find("Name=\"Checker\""),
      std::string::npos);
  EXPECT_TRUE(
      Logged("Install OK \x93"
             "Checker[Callout](1,0,0,0)\x94"));
  StringC directory;
  EXPECT_EQ(const_cast<CalloutPackageC&>(record).GetProperty(FromSystem8("DIR"), &directory),
            plat::S_OK);
  EXPECT_EQ(std::string(Sys8StringBufC(directory).Text()), "C:\\cache\\Callout\\Checker");
  EXPECT_TRUE(Logged("Processing callout package \"Checker\""))
      << ::testing::PrintToString(log_testing::ReadLogTexts());
  EXPECT_TRUE(Logged("Finished processing callout package \"Checker\""));

  EXPECT_TRUE(Fire(u"before:Install"));
  EXPECT_TRUE(Fire(u"after:Install"));
  EXPECT_FALSE(Fire(u"before:Install.component"));
  std::vector<std::string> journal = JournalSince(mark_);
  ASSERT_EQ(journal.size(), 4u) << ::testing::PrintToString(journal);
  EXPECT_EQ(journal[0], "register");
  std::vector<std::string> before(journal.begin() + 1, journal.begin() + 3);
  std::sort(before.begin(), before.end());
  EXPECT_EQ(before, (std::vector<std::string>{"run A before:Install", "run B before:Install"}));
  EXPECT_EQ(journal[3], "run A after:Install");

  EXPECT_EQ(manager_->DeactivateCalloutPackages(u"App", context_), plat::S_OK);
  EXPECT_EQ(JournalSince(mark_).back(), "unregister");
  EXPECT_EQ(manager_->RecordCount(), 0u);
  EXPECT_EQ(CalloutModule().live_objects(), 0);
  EXPECT_FALSE(Fire(u"before:Install"));
}

TEST_F(CalloutModuleTest, AMandatoryCalloutPackageThatCannotBeFetchedFailsTheRun) {
  Describe("App",
           "<CALLOUT NAME=\"Missing\" CLSID=\"{5C0A11E0-7E57-4C0D-9A11-0000000000FF}\" "
           "MANDATORY=\"true\"><CODEBASE HREF=\"file:///C:/src/missing.osd\"/></CALLOUT>",
           "C:\\src\\app.osd");
  EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::E_FAIL);
  EXPECT_EQ(manager_->RecordCount(), 0u);
  EXPECT_EQ(JournalSince(mark_), std::vector<std::string>{});
}

TEST_F(CalloutModuleTest, AMandatoryCalloutPackageThatFailsToInstallFailsTheRun) {
  MakeCalloutPackage();
  // The archive is not what its description's digest says: the installer refuses it.
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\checker.krc", "Application: Checker\r\n\r\n"));
  Describe("App",
           "<CALLOUT NAME=\"Checker\" CLSID=\"{5C0A11E0-7E57-4C0D-9A11-0000000000FF}\" "
           "MANDATORY=\"true\"><CODEBASE HREF=\"file:///C:/src/checker.osd\"/></CALLOUT>",
           "C:\\src\\app.osd");
  EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::E_FAIL);
  EXPECT_EQ(manager_->RecordCount(), 0u);
  EXPECT_FALSE(log_testing::FileExists("C:\\cache\\Callout\\Checker\\checker.so"));
  EXPECT_EQ(JournalSince(mark_), std::vector<std::string>{});
  EXPECT_FALSE(Fire(u"before:Install"));
  EXPECT_TRUE(Logged("Finished processing callout package \"Checker\""));
}

}  // namespace
}  // namespace callout_module_test
