// The callout manager with the agent's own description launcher, the real installer and a
// callout module built by the tests (test_callout_module.cpp): a package description names the
// module's mapper in a CALLOUT whose codebase is the file: URL of a callout package that ships the
// module (made by tools/make_sample); the run loads the module from where the installer put it in
// the callout cache. Each case runs in a process of its own, so no module or class of an earlier
// case can stand in for the one the case installs.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "agent/objectmodel/callouts/task_callout.h"
#include "agent/objectmodel/callouts/test_callout_module.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/plugin_loader.h"
#include "agent/objectmodel/objects/task.h"
#include "agent/objectmodel/objects/testing/task_parts.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/foundation/text_conversions.h"
#include "platform/fs.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"

namespace callout_module_test {
namespace {

using callouts_testing::CalloutModuleT;
using callouts_testing::LoadedCalloutModule;

// A mandatory CALLOUT for the callout package "Checker" from a file: URL, its mapper named by the
// name the module binds.
constexpr char kCheckerCallout[] =
    "<CALLOUT NAME=\"Checker\" CLASS=\"Test.Callout.ModuleMapper\" MANDATORY=\"true\">"
    "<CODEBASE HREF=\"file:///C:/src/checker.osd\"/></CALLOUT>";
// Where the installer puts the module of the callout package "Checker".
constexpr char kInstalledModule[] = "C:\\cache\\Callout\\Checker\\checker.dll";

// The journal's lines of the module loaded from the callout cache (none when it is not loaded),
// those that begin with the prefix.
std::vector<std::string> Journal(const std::string& prefix = "") {
  const CalloutModuleT module = LoadedCalloutModule(kInstalledModule);
  if (module.journal == nullptr) return {};
  std::istringstream lines(module.journal());
  std::vector<std::string> result;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) result.push_back(line);
  }
  return result;
}

// Hands the test's manager to the tasks, as the agent's manager factory hands out its one.
class TestManagerFactoryC final : public ComFactoryC {
 public:
  explicit TestManagerFactoryC(KrlCalloutManagerC* manager)
      : ComFactoryC(kCalloutManagerClassName, kCalloutManagerProgId), manager_(manager) {}
  plat::IUnknown* Create() override { return static_cast<QVTKRLCalloutManagerI*>(manager_); }

 private:
  ~TestManagerFactoryC() override = default;
  KrlCalloutManagerC* manager_;
};

class CalloutModuleTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    LauncherRunTest::SetUp();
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
    foundation_testing::ClearThreadErrors();
    manager_ = new KrlCalloutManagerC();
    manager_->AddRef();
  }
  void TearDown() override {
    if (manager_ != nullptr) {
      EXPECT_EQ(manager_->Release(), 0u);
    }
    const CalloutModuleT installed = LoadedCalloutModule(kInstalledModule);
    if (installed.live_objects != nullptr) {
      EXPECT_EQ(installed.live_objects(), 0);
    }
    foundation_testing::ClearThreadErrors();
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

  // The callout package "Checker" in C:\src, and C:\src\app.osd of the package "App" that
  // names it in kCheckerCallout.
  void DescribeAppWithChecker() {
    MakeCalloutPackage();
    Describe("App", kCheckerCallout, "C:\\src\\app.osd");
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

  KrlCalloutManagerC* manager_ = nullptr;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  lod_PkgInstallerC* previous_installer_ = nullptr;
};

TEST_F(CalloutModuleTest, ACalloutPackageFromAFileUrlIsInstalledAndRegistersTheModulesActions) {
  DescribeAppWithChecker();
  EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::S_OK);
  ASSERT_EQ(manager_->RecordCount(), 1u);
  const CalloutPackageC& record = *manager_->Records().front();
  EXPECT_EQ(record.installed, 1);
  EXPECT_EQ(record.registered, 1);
  // The installer put the callout package, with the module it ships, into the callout cache, and
  // recorded it in the callout package store.
  for (const char* file : {"checker.dll", "eventmap.xml", "contents.krc"}) {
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
  // The mapper and the actions are those of the module the installer put in the callout cache.
  std::vector<std::string> journal = Journal();
  ASSERT_EQ(journal.size(), 4u) << ::testing::PrintToString(journal);
  EXPECT_EQ(journal[0], "register");
  std::vector<std::string> before(journal.begin() + 1, journal.begin() + 3);
  std::sort(before.begin(), before.end());
  EXPECT_EQ(before, (std::vector<std::string>{"run A before:Install", "run B before:Install"}));
  EXPECT_EQ(journal[3], "run A after:Install");

  EXPECT_EQ(manager_->DeactivateCalloutPackages(u"App", context_), plat::S_OK);
  EXPECT_EQ(Journal().back(), "unregister");
  EXPECT_EQ(manager_->RecordCount(), 0u);
  EXPECT_EQ(LoadedCalloutModule(kInstalledModule).live_objects(), 0);
  EXPECT_FALSE(Fire(u"before:Install"));
}

TEST_F(CalloutModuleTest, AMandatoryCalloutPackageThatCannotBeFetchedFailsTheRun) {
  Describe("App",
           "<CALLOUT NAME=\"Missing\" CLSID=\"{5C0A11E0-7E57-4C0D-9A11-0000000000FF}\" "
           "MANDATORY=\"true\"><CODEBASE HREF=\"file:///C:/src/missing.osd\"/></CALLOUT>",
           "C:\\src\\app.osd");
  EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::E_FAIL);
  EXPECT_EQ(manager_->RecordCount(), 0u);
  EXPECT_EQ(LoadedCalloutModule(kInstalledModule).journal, nullptr);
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
  EXPECT_FALSE(log_testing::FileExists(kInstalledModule));
  EXPECT_EQ(LoadedCalloutModule(kInstalledModule).journal, nullptr);
  EXPECT_FALSE(Fire(u"before:Install"));
  EXPECT_TRUE(Logged("Finished processing callout package \"Checker\""));
}

// The tree the installed module's tree action is registered for: the root "Install" owned by a
// launcher whose name texts are "Test" and "Tree", its sub-tasks "High" (200), "Low" (100) and
// "Last" (50), each with an action that notes its work; the components' priorities set their
// order, and the names beginning "Skip" and "Stop" draw the result words 1 and 3 before them.
class TaskTreeC {
 public:
  TaskTreeC(QVTKRContextI* context, KrlCalloutManagerC* manager) {
    ComRegistryC* registry = GetComRegistry();
    const struct {
      const plat::CLSID& clsid;
      ComFactoryC* factory;
    } classes[] = {
        {CLSID_KrlTask, new KrlTaskFactoryC()},
        {CLSID_KrlTaskCallout, new KrlTaskCalloutFactoryC()},
        {CLSID_KrlCalloutManager, new TestManagerFactoryC(manager)},
    };
    for (const auto& entry : classes) {
      plat::DWORD cookie = 0;
      EXPECT_EQ(registry->RegisterClassObject(entry.clsid, entry.factory, &cookie), plat::S_OK);
      entry.factory->Release();
      cookies_.push_back(cookie);
    }
    registry->RegisterName(FromAscii("QVT.kR.Launcher.Task"), CLSID_KrlTask);
    owner_ = objects_testing::NewTaskOwner("Test", "Tree");
    owner_->SetContext(context);
    action_ = objects_testing::NewJournalAction(&work);
    root_ = new KrlTaskC();
    root_->AddRef();
    root_->put_Name(BSTRHolderC(FromAscii("Install"), false).Get());
    root_->put_Owner(owner_);
    const struct {
      const char* task;
      std::uint32_t priority;
      std::vector<std::pair<const char*, std::uint32_t>> components;
    } tasks[] = {
        {"Low", 100, {{"L1", 200}, {"Stop-x", 100}, {"L2", 50}}},
        {"High", 200, {{"H-b", 100}, {"H-a", 300}, {"Skip-c", 200}}},
        {"Last", 50, {{"Z", 100}}},
    };
    for (const auto& task : tasks) {
      QVTKRLTaskI* sub_task = nullptr;
      EXPECT_EQ(root_->CreateSubTask(BSTRHolderC(FromAscii(task.task), false).Get(), task.priority,
                                     &sub_task),
                plat::S_OK);
      if (sub_task == nullptr) continue;
      sub_task->put_Action(action_);
      for (const auto& [name, priority] : task.components) {
        KrlComponentC* component = objects_testing::NewNamedComponent(name, priority);
        sub_task->AddComponent(component);
        component->Release();
      }
      sub_task->Release();
    }
  }
  ~TaskTreeC() {
    root_->Release();
    action_->Release();
    owner_->Release();
    for (plat::DWORD cookie : cookies_) (void)GetComRegistry()->RevokeClassObject(cookie);
  }

  // Executes the root; its failed flag.
  std::int32_t Execute() {
    std::int32_t failed = -1;
    EXPECT_EQ(root_->Execute(&failed), plat::S_OK);
    return failed;
  }

  std::vector<std::string> work;  // what the tasks' action was asked to do

 private:
  std::vector<plat::DWORD> cookies_;
  objects_testing::TaskOwnerC* owner_ = nullptr;
  objects_testing::JournalActionC* action_ = nullptr;
  KrlTaskC* root_ = nullptr;
};

TEST_F(CalloutModuleTest, TheInstalledModulesActionsRunBeforeAndAfterEachTaskAndComponent) {
  DescribeAppWithChecker();
  ASSERT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::S_OK);
  {
    TaskTreeC tree(context_, manager_);
    // Stop-x's result word 3 fails Low: its later component, Low's after event, the sub-task
    // Last and the root's after event do not run. Skip-c's result word 1 skips it, and, since a
    // multi-action keeps its first non-zero result word, every later component of High too.
    EXPECT_EQ(tree.Execute(), 1);
    EXPECT_EQ(Journal("run T"), (std::vector<std::string>{
                                    "run T before:Test.Tree.Install",
                                    "run T before:Test.Tree.Install.High",
                                    "run T before:Test.Tree.Install.High.component H-a",
                                    "run T after:Test.Tree.Install.High.component H-a",
                                    "run T before:Test.Tree.Install.High.component Skip-c",
                                    "run T after:Test.Tree.Install.High",
                                    "run T before:Test.Tree.Install.Low",
                                    "run T before:Test.Tree.Install.Low.component L1",
                                    "run T after:Test.Tree.Install.Low.component L1",
                                    "run T before:Test.Tree.Install.Low.component Stop-x",
                                }));
    EXPECT_EQ(tree.work, (std::vector<std::string>{"Initialize", "Execute H-a", "Terminate",
                                                   "Initialize", "Execute L1", "Terminate"}));

    // Once the package's callouts are deactivated no action runs and the whole tree does.
    EXPECT_EQ(manager_->DeactivateCalloutPackages(u"App", context_), plat::S_OK);
    const std::size_t runs = Journal("run T").size();
    tree.work.clear();
    EXPECT_EQ(tree.Execute(), 0);
    EXPECT_EQ(Journal("run T").size(), runs);
    EXPECT_EQ(tree.work, (std::vector<std::string>{
                             "Initialize", "Execute H-a", "Execute Skip-c", "Execute H-b",
                             "Terminate", "Initialize", "Execute L1", "Execute Stop-x",
                             "Execute L2", "Terminate", "Initialize", "Execute Z", "Terminate"}));
  }
  EXPECT_EQ(Journal().back(), "unregister");
  EXPECT_EQ(LoadedCalloutModule(kInstalledModule).live_objects(), 0);
}

// The module root runs must come from a callout cache that only root can change: a module that
// another user could have put or changed there is not loaded, and the mandatory callout fails.
void ExpectTheModuleIsRefused(KrlCalloutManagerC* manager, QVTKRContextI* context) {
  EXPECT_EQ(manager->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context), plat::E_FAIL);
  EXPECT_EQ(manager->RecordCount(), 0u);
  // Installed, but not loaded.
  EXPECT_TRUE(log_testing::FileExists(kInstalledModule));
  EXPECT_EQ(LoadedCalloutModule(kInstalledModule).journal, nullptr);
  const std::vector<std::uint32_t> codes = foundation_testing::ThreadErrorCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), kUntrustedPluginMessage), codes.end());
}

TEST_F(CalloutModuleTest, AModuleInACalloutCacheThatOthersMayWriteIsNotLoaded) {
  DescribeAppWithChecker();
  ASSERT_TRUE(plat::testing::SetPermissionBits("C:\\cache\\Callout", 0777));
  ExpectTheModuleIsRefused(manager_, context_);
}

TEST_F(CalloutModuleTest, AModuleInACalloutCacheOfAnotherUserIsNotLoaded) {
  DescribeAppWithChecker();
  ASSERT_TRUE(
      plat::testing::SetOwner("C:\\cache\\Callout", plat::testing::kNobody, plat::testing::kNobody))
      << "giving a folder to another user needs root";
  ExpectTheModuleIsRefused(manager_, context_);
}

// Without a callout cache on a drive, a callout whose mapper is not there yet is looked for
// nowhere: not in the working folder, where a module of the callout's NAME lies.
TEST_F(CalloutModuleTest, NoModuleIsLoadedFromTheWorkingFolder) {
  MakeCalloutPackage();
  char working[1024] = {};
  ASSERT_GT(plat::GetCurrentDirectoryA(sizeof working, working), 0u);
  ASSERT_TRUE(plat::SetCurrentDirectoryA("C:\\"));
  std::filesystem::create_directories("Checker");
  std::filesystem::copy_file(CALLOUTS_TEST_MODULE, "Checker/checker.dll",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* cache : {"", "Checker\\..", "cache"}) {
    SCOPED_TRACE(cache);
    environment_.Set("CalloutAppCache", cache);
    Describe("App",
             "<CALLOUT NAME=\"Checker\" CLASS=\"Test.Callout.ModuleMapper\" MANDATORY=\"true\"/>",
             "C:\\src\\app.osd");
    EXPECT_EQ(manager_->ProcessCalloutPackage(u"C:\\src\\app.osd", 1, context_), plat::E_FAIL);
    EXPECT_EQ(manager_->RecordCount(), 0u);
  }
  EXPECT_EQ(LoadedCalloutModule("C:\\Checker\\checker.dll").journal, nullptr);
  EXPECT_TRUE(plat::SetCurrentDirectoryA(working));
}

TEST_F(CalloutModuleTest, TheModuleFolderIsTheCalloutsFolderInACacheOnADrive) {
  const struct {
    const char* cache;
    const char* name;
    const char* folder;  // empty: none, nothing is loaded
  } cases[] = {
      {"C:\\cache\\Callout", "Checker", "C:\\cache\\Callout\\Checker"},
      {"C:\\cache\\Callout\\", "Checker", "C:\\cache\\Callout\\Checker"},
      {"D:/callouts", "A b.c", "D:/callouts\\A b.c"},
      {"", "Checker", ""},
      {"cache\\Callout", "Checker", ""},
      {"\\cache\\Callout", "Checker", ""},
      {"\\\\server\\share", "Checker", ""},
      {"C:\\cache\\..\\temp", "Checker", ""},
      {"C:\\cache\\Callout", "", ""},
      {"C:\\cache\\Callout", "..", ""},
      {"C:\\cache\\Callout", ".", ""},
      {"C:\\cache\\Callout", "..\\..\\temp", ""},
      {"C:\\cache\\Callout", "a/b", ""},
      {"C:\\cache\\Callout", "D:x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cache) + " | " + c.name);
    environment_.Set("CalloutAppCache", c.cache);
    EXPECT_EQ(std::string(Sys8StringBufC(CalloutModuleDirectory(FromSystem8(c.name))).Text()),
              c.folder);
  }
}

}  // namespace
}  // namespace callout_module_test
