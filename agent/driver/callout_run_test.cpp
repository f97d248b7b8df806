// The dispatcher running the real installer, with the agent's own classes and archive launchers,
// on the sample package whose library names a callout package in a CALLOUT element: the callout
// package, which ships the callout module of the tests, is installed from its file: URL into the
// callout cache before the library is, and its mapper registers the module's actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/download/client/network_library.h"
#include "agent/driver/dispatcher.h"
#include "agent/driver/location_argument.h"
#include "agent/driver/testing/driver_test_util.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/callouts/agent_classes.h"
#include "agent/objectmodel/callouts/test_callout_module.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_module.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "agent/ui/quiet_manager.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/dyn_load.h"

namespace callout_run_test {
namespace {

// Windows path of the folder for the generated packages; Linux() maps it under the environment's
// drive C.
constexpr char kSamples[] = "C:\\samples";

// The callout module, loaded once for the process and kept; its initialiser binds its classes
// in the registry of the moment.
struct CalloutModuleT {
  // Taken out of its unique_ptr and never freed, so the module stays loaded for every later test.
  ComModuleC* module = nullptr;
  DynLoadC* library = nullptr;
  ComModuleInitializeT initialize = nullptr;
  callouts_testing::TestModuleJournalT journal = nullptr;
};

// A function-local static: the first test loads the module and later tests reuse the same handles;
// a failed load shows once as an EXPECT failure and then as null entry points rejected in SetUp.
const CalloutModuleT& CalloutModule() {
  static const CalloutModuleT loaded = [] {
    std::string path = CALLOUTS_TEST_MODULE;
    // E.g. "/x/checker.so" becomes "/x/checker", then "\x\checker", and the name "Z:\x\checker".
    path.erase(path.size() - 3);  // ".so": the module name implies it
    std::replace(path.begin(), path.end(), '/', '\\');
    const StringC name = FromSystem8(("Z:" + path).c_str());
    std::unique_ptr<ComModuleC> module;
    EXPECT_EQ(LoadComModule(name, &module), plat::S_OK);
    CalloutModuleT result;
    result.module = module.release();
    // A second handle on the same name, used only to look up the initialiser and the journal
    // exports.
    result.library = new DynLoadC(name, true);
    result.initialize = reinterpret_cast<ComModuleInitializeT>(
        result.library->GetProcAddress(kComModuleInitializeExport));
    result.journal = reinterpret_cast<callouts_testing::TestModuleJournalT>(
        result.library->GetProcAddress(callouts_testing::kTestModuleJournalExport));
    return result;
  }();
  return loaded;
}

class CalloutRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
    ASSERT_NE(CalloutModule().initialize, nullptr);
    ASSERT_NE(CalloutModule().journal, nullptr);
    ASSERT_TRUE(driver_testing::PrepareRun(&env_));
    // Remembered so TearDown can return to it after the test has run inside the environment's
    // root.
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(env_.RootPath());
    ASSERT_NE(launchers_testing::ModuleInitializer(), nullptr);
    // The launcher classes and the callout module's classes go into the current registry before
    // the agent's own classes are registered below.
    ASSERT_EQ(launchers_testing::ModuleInitializer()(GetComRegistry()), plat::S_OK);
    ASSERT_EQ(CalloutModule().initialize(GetComRegistry()), plat::S_OK);
    // The agent's own classes, the callout manager among them, as its program serves them.
    for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry) {
      (*entry)->cookie = 0;
      (*entry)->class_object = nullptr;
    }
    // The loop above cleared each entry's cookie and class object, so no value left by an earlier
    // test reaches this registration.
    ASSERT_EQ(server_.RegisterClassObjects(GetComRegistry()), plat::S_OK);
    void* names = nullptr;
    ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
    // The name registry is released before the result is asserted, so a failing ASSERT_TRUE leaves
    // no reference behind.
    const bool bound = RegisterLauncherClassNames(static_cast<ComNameRegistryI*>(names));
    static_cast<ComNameRegistryI*>(names)->Release();
    ASSERT_TRUE(bound);
    ASSERT_TRUE(StartNetworkLibrary());
    env_.Set("UserInteractionLevel", "Quiet");
    env_.Set("PkgType", "Application");
    // The tests look for installed files under the public and callout caches set here.
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("PublicAppCache", "C:\\apps\\public");
    env_.Set("CalloutAppCache", "C:\\apps\\callout");
    env_.Set("CanModifyPublic", "True");
    env_.Set("CanModifyPrivate", "False");
    GetCurrentContext()->SetInteractionManager(&manager_);
    installer_ = std::make_unique<lod_PkgInstallerC>(&manager_, SymbolSetC());
    SetCurrentPkgInstaller(installer_.get());
    SetRunContext(new KrlContextC);
    // The journal outlives each test, so its length now is the mark from which JournalSince reads
    // only this test's entries.
    mark_ = std::string(CalloutModule().journal()).size();
  }
  void TearDown() override {
    // Taking the agent's classes back releases the callout manager with its records.
    for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry) {
      // Only registered entries are revoked and only held class objects released; both are then
      // cleared for the next SetUp.
      if ((*entry)->cookie != 0) (void)GetComRegistry()->RevokeClassObject((*entry)->cookie);
      if ((*entry)->class_object != nullptr) (*entry)->class_object->Release();
      (*entry)->cookie = 0;
      (*entry)->class_object = nullptr;
    }
    // Clears the base URL that Dispatch added, so the next test starts with none.
    zud_BaseUrlC().ClearFailover();
    SetRunContext(nullptr);
    SetCurrentPkgInstaller(nullptr);
    installer_.reset();
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetProcessPackageSummary().Clear();
    StopNetworkLibrary();
    ReleaseLogManager(true);
    // Empty when SetUp stopped before changing directory; then there is nothing to restore.
    if (!started_in_.empty()) std::filesystem::current_path(started_in_);
  }

  std::string Linux(const std::string& windows_path) const {
    return launchers_testing::OnDriveC(env_.RootPath(), windows_path);
  }

  // The sample with its library, and the callout package "Checker" (checker.osd, checker.krc)
  // beside them, which ships the callout module; the library's implementation names the
  // callout package in the CALLOUT element given.
  void MakePackages(const std::string& callout) {
    // The callout package's sources: the test module under the name checker.so and an empty event
    // map.
    const std::string sources = Linux("C:\\calloutsrc");
    std::filesystem::create_directories(sources);
    std::filesystem::copy_file(CALLOUTS_TEST_MODULE, sources + "/checker.so");
    ASSERT_TRUE(log_testing::WriteFile("C:\\calloutsrc\\eventmap.xml", "<EVENTMAP/>"));
    // Builds "Checker" from those sources, version 1,0,0,0, with an empty execute and no
    // dependency; the next call builds the default sample with hello.osd and hellolib.osd.
    ASSERT_TRUE(launchers_testing::MakeSample(
        Linux(kSamples),
        {"--sources", sources, "--base", "checker", "--name", "Checker", "--version", "1,0,0,0",
         "--title", "Checker callouts", "--execute", "", "--no-dependency"}));
    ASSERT_TRUE(launchers_testing::MakeSample(Linux(kSamples)));
    std::string library = log_testing::ReadFile("C:\\samples\\hellolib.osd");
    // The CALLOUT element goes right after the opening IMPLEMENTATION tag; a description without
    // that tag fails the test.
    const std::size_t at = library.find("<IMPLEMENTATION>");
    ASSERT_NE(at, std::string::npos);
    library.insert(at + std::string("<IMPLEMENTATION>").size(), callout);
    ASSERT_TRUE(log_testing::WriteFile("C:\\samples\\hellolib.osd", library));
  }

  // The last argument is the location; its resolved URL is added as a base URL, and the program
  // path goes in front as the first argument, so {"C:\samples\hello.osd"} becomes two arguments.
  int Dispatch(std::vector<const char*> arguments, int* outcome) {
    URLRecordC record;
    ResolveLocationArgument(&record, arguments.back());
    zud_BaseUrlC().AddBaseUrl(record);
    arguments.insert(arguments.begin(), "C:\\agent\\agentsvc.exe");
    zud_CommandLineProcessorC processor(static_cast<std::int32_t>(arguments.size()),
                                        arguments.data());
    return DispatchRequest(&processor, static_cast<std::int32_t>(arguments.size()),
                           arguments.data(), outcome);
  }

  // A substring match against every log line.
  bool Logged(const std::string& text) {
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string JournalSince() const { return std::string(CalloutModule().journal()).substr(mark_); }

  log_testing::LogTestEnvironment env_;
  ngq_InteractionManagerC manager_{nullptr};
  std::unique_ptr<lod_PkgInstallerC> installer_;
  // Serves the agent's class list; SetUp registers it and TearDown revokes each entry by hand.
  ComServerC server_{GetAgentClassList()};
  std::filesystem::path started_in_;
  std::size_t mark_ = 0;
};

TEST_F(CalloutRunTest, TheLibrarysCalloutPackageIsInstalledIntoTheCalloutCacheFirst) {
  MakePackages(
      "<CALLOUT NAME=\"Checker\" CLASS=\"Test.Callout.ModuleMapper\" MANDATORY=\"true\">"
      "<CODEBASE HREF=\"file:///C:/samples/checker.osd\"/></CALLOUT>");
  int outcome = -1;
  EXPECT_EQ(Dispatch({"C:\\samples\\hello.osd"}, &outcome), 0);
  EXPECT_EQ(outcome, 1);
  // Checker lands in the callout cache and the sample in the public cache, both set by SetUp's
  // preferences.
  EXPECT_TRUE(log_testing::FileExists("C:\\apps\\callout\\Checker\\checker.so"));
  EXPECT_TRUE(log_testing::FileExists("C:\\apps\\public\\HelloSample\\hello.sh"));
  EXPECT_TRUE(Logged("Processing callout package \"Checker\""))
      << ::testing::PrintToString(log_testing::ReadLogTexts());
  // \x93 and \x94 quote the name in the log; the literal is split so the "C" of "Checker" is not
  // read as a further digit of the \x93 escape.
  EXPECT_TRUE(
      Logged("Install OK \x93"
             "Checker[Callout](1,0,0,0)\x94"));
  EXPECT_TRUE(Logged("Finished processing callout package \"Checker\""));
  EXPECT_TRUE(Logged("Install OK \x93HelloSample[Common](1,0,0,0)\x94"));
  // A "register" line written after the mark shows the mapper ran during this test.
  EXPECT_NE(JournalSince().find("register\n"), std::string::npos) << JournalSince();
}

TEST_F(CalloutRunTest, AMandatoryCalloutPackageThatFailsToInstallStopsTheLibrary) {
  // The callout package's archive is not what its description's digest says, and its mapper
  // names no class: nothing can stand in for the failed install.
  MakePackages(
      "<CALLOUT NAME=\"Checker\" CLSID=\"{5C0A11E0-7E57-4C0D-9A11-0000000000FF}\" "
      "MANDATORY=\"true\"><CODEBASE HREF=\"file:///C:/samples/checker.osd\"/></CALLOUT>");
  // Replaces the archive MakeSample wrote with other content, so Checker's install fails.
  ASSERT_TRUE(log_testing::WriteFile("C:\\samples\\checker.krc", "Application: Checker\r\n\r\n"));
  int outcome = -1;
  EXPECT_EQ(Dispatch({"C:\\samples\\hello.osd"}, &outcome), 1);
  EXPECT_FALSE(log_testing::FileExists("C:\\apps\\callout\\Checker\\checker.so"));
  EXPECT_FALSE(log_testing::FileExists("C:\\apps\\public\\HelloSample\\hello.sh"));
  EXPECT_TRUE(Logged("Processing callout package \"Checker\""))
      << ::testing::PrintToString(log_testing::ReadLogTexts());
  EXPECT_TRUE(
      Logged("Install FAILED \x93"
             "Checker[Callout](1,0,0,0)\x94"));
  // Empty since the mark: the mapper never ran.
  EXPECT_EQ(JournalSince(), "");
}

}  // namespace
}  // namespace callout_run_test
