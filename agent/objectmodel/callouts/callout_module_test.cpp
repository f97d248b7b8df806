// The callout manager with the agent's own description launcher and a callout module built by
// the tests (test_callout_module.cpp), loaded as the plug-in scan loads modules: a package
// description names the module's mapper in a CALLOUT whose codebase is a file: URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/callouts/callout_test_util.h"
#include "agent/objectmodel/callouts/test_callout_module.h"
#include "agent/objectmodel/objects/com_module.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/dyn_load.h"

namespace callout_module_test {
namespace {

using callouts_testing::TestModuleJournalT;
using callouts_testing::TestModuleLiveObjectsT;

// The callout module, loaded once for the process and kept.
struct CalloutModuleT {
  ComModuleC* module = nullptr;
  DynLoadC* library = nullptr;
  ComModuleInitializeT initialize = nullptr;
  TestModuleJournalT journal = nullptr;
  TestModuleLiveObjectsT live_objects = nullptr;
};

const CalloutModuleT& CalloutModule() {
  static const CalloutModuleT loaded = [] {
    std::string path = CALLOUTS_TEST_MODULE;
    path.erase(path.size() - 3);  // ".so": the module name implies it
    std::replace(path.begin(), path.end(), '/', '\\');
    const StringC name = FromSystem8(("Z:" + path).c_str());
    std::unique_ptr<ComModuleC> module;
    EXPECT_EQ(LoadComModule(name, &module), plat::S_OK);
    CalloutModuleT result;
    result.module = module.release();
    result.library = new DynLoadC(name, true);
    result.initialize = reinterpret_cast<ComModuleInitializeT>(
        result.library->GetProcAddress(kComModuleInitializeExport));
    result.journal = reinterpret_cast<TestModuleJournalT>(
        result.library->GetProcAddress(callouts_testing::kTestModuleJournalExport));
    result.live_objects = reinterpret_cast<TestModuleLiveObjectsT>(
        result.library->GetProcAddress(callouts_testing::kTestModuleLiveObjectsExport));
    return result;
  }();
  return loaded;
}

// The journal's lines written since the mark (a length of the journal).
std::vector<std::string> JournalSince(std::size_t mark) {
  std::istringstream lines(std::string(CalloutModule().journal()).substr(mark));
  std::vector<std::string> result;
  for (std::string line; std::getline(lines, line);) result.push_back(line);
  return result;
}

constexpr char kCalloutDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<SOFTPKG NAME=\"Checker\" VERSION=\"1,0,0,0\"><TITLE>Callout package</TITLE>\n"
    "<IMPLEMENTATION><CODEBASE HREF=\"checker.krc\"/></IMPLEMENTATION></SOFTPKG>\n";

class CalloutModuleTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    ASSERT_NE(CalloutModule().initialize, nullptr);
    ASSERT_NE(CalloutModule().journal, nullptr);
    ASSERT_NE(CalloutModule().live_objects, nullptr);
    LauncherRunTest::SetUp();
    ASSERT_EQ(CalloutModule().initialize(GetComRegistry()), plat::S_OK);
    environment_.Set("TempDirectory", "C:\\temp");
    environment_.Set("CalloutAppCache", "C:\\cache\\Callout");
    std::filesystem::create_directories(Linux("C:\\temp"));
    ASSERT_TRUE(log_testing::WriteFile("C:\\src\\checker.osd", kCalloutDescription));
    mark_ = std::string(CalloutModule().journal()).size();
    manager_ = new KrlCalloutManagerC();
    manager_->AddRef();
  }
  void TearDown() override {
    if (manager_ != nullptr) {
      EXPECT_EQ(manager_->Release(), 0u);
    }
    EXPECT_EQ(CalloutModule().live_objects(), 0);
    LauncherRunTest::TearDown();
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
};

TEST_F(CalloutModuleTest, ACalloutPackageFromAFileUrlRegistersTheModulesActions) {
  Describe("App",
           "<CALLOUT NAME=\"Checker\" CLASS=\"Test.Callout.ModuleMapper\" MANDATORY=\"true\">"
           "<CODEBASE HREF=\"file:///C:/src/checker.osd\"/></CALLOUT>",
           "C:\\src\\app.osd");
  EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::S_OK);
  ASSERT_EQ(manager_->RecordCount(), 1u);
  const CalloutPackageC& record = *manager_->Records().front();
  EXPECT_EQ(record.installed, 1);
  EXPECT_EQ(record.registered, 1);
  // The description launcher fetched the callout package's description from its URL.
  std::vector<std::string> logs = log_testing::ReadLogTexts();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
    return line.find("Processing callout package \"Checker\"") != std::string::npos;
  })) << ::testing::PrintToString(logs);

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

}  // namespace
}  // namespace callout_module_test
