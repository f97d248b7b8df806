// The dispatcher running the real installer, with the agent's own archive launchers, on the
// sample package that tools/make_sample writes; and with the agent's own classes, on the sample
// whose library names in a CALLOUT element a callout package that ships the callout module of the
// callouts' tests.
#include <gtest/gtest.h>

#include <cstdio>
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
#include "agent/objectmodel/callouts/callout_module_test_util.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "agent/ui/quiet_manager.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"

namespace sample_run_test {
namespace {

constexpr char kSamples[] = "C:\\samples";
constexpr char kApplication[] = "C:\\apps\\public\\HelloSample";

class SampleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample's program, started after its install, leaves hello.mark in the folder it is
    // started in: the run's own folder, which is the machine root here, not the tests' folder.
    ASSERT_TRUE(driver_testing::PrepareRun(&env_));
    started_in_ = std::filesystem::current_path();
    std::filesystem::current_path(env_.RootPath());
    ASSERT_NE(launchers_testing::ModuleInitializer(), nullptr);
    ASSERT_EQ(launchers_testing::ModuleInitializer()(GetComRegistry()), plat::S_OK);
    // The names the agent binds itself, as its run does ("QVT.kR.Launcher.nop" among them).
    void* names = nullptr;
    ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
    const bool bound = RegisterLauncherClassNames(static_cast<ComNameRegistryI*>(names));
    static_cast<ComNameRegistryI*>(names)->Release();
    ASSERT_TRUE(bound);
    ASSERT_TRUE(StartNetworkLibrary());
    env_.Set("UserInteractionLevel", "Quiet");
    env_.Set("PkgType", "Application");
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("PublicAppCache", "C:\\apps\\public");
    env_.Set("CanModifyPublic", "True");
    env_.Set("CanModifyPrivate", "False");
    GetCurrentContext()->SetInteractionManager(&manager_);
    installer_ = std::make_unique<lod_PkgInstallerC>(&manager_, SymbolSetC());
    SetCurrentPkgInstaller(installer_.get());
    SetRunContext(new KrlContextC);
  }
  void TearDown() override {
    zud_BaseUrlC().ClearFailover();
    SetRunContext(nullptr);
    SetCurrentPkgInstaller(nullptr);
    installer_.reset();
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetProcessPackageSummary().Clear();
    StopNetworkLibrary();
    ReleaseLogManager(true);
    if (!started_in_.empty()) std::filesystem::current_path(started_in_);
  }

  std::string Linux(const std::string& windows_path) const {
    return launchers_testing::OnDriveC(env_.RootPath(), windows_path);
  }

  // Dispatches the command line (the program's path first) after adding the description's
  // location to the base URLs, as the run's environment does for a file argument.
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

  bool Logged(const std::string& text) {
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  log_testing::LogTestEnvironment env_;
  ngq_InteractionManagerC manager_{nullptr};
  std::unique_ptr<lod_PkgInstallerC> installer_;
  std::filesystem::path started_in_;
};

TEST_F(SampleRunTest, TheSampleIsInstalledFromItsDescription) {
  // The sample alone: its dependency needs the agent's callout manager, which the whole program
  // serves (the service's end-to-end test installs both).
  ASSERT_TRUE(launchers_testing::MakeSample(Linux(kSamples), {"--no-dependency"}));
  int outcome = -1;
  EXPECT_EQ(Dispatch({"C:\\samples\\hello.osd"}, &outcome), 0);
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(GetProcessPackageSummary().GetFlags() & (kPkgFailed | kPkgCancelled), 0u);
  for (const char* file : {"readme.txt", "hello.sh", "docs\\guide.txt", "contents.krc"}) {
    EXPECT_TRUE(log_testing::FileExists((std::string(kApplication) + "\\" + file).c_str())) << file;
  }
  EXPECT_NE(log_testing::ReadFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml")
                .find("Name=\"HelloSample\""),
            std::string::npos);
  EXPECT_TRUE(Logged("Install OK \x93HelloSample[Common](1,0,0,0)\x94"))
      << ::testing::PrintToString(log_testing::ReadLogTexts());
}

TEST_F(SampleRunTest, ASampleNamingAFileOutsideTheMachineRootInstallsNothing) {
  const std::string planted = "/tmp/veldrane-sample-run-planted.txt";
  std::remove(planted.c_str());
  ASSERT_TRUE(launchers_testing::MakeSample(
      Linux(kSamples),
      {"--no-dependency", "--destination", "Z:\\tmp\\veldrane-sample-run-planted.txt"}));
  int outcome = -1;
  EXPECT_EQ(Dispatch({"C:\\samples\\hello.osd"}, &outcome), 1);
  EXPECT_FALSE(log_testing::FileExists((std::string(kApplication) + "\\readme.txt").c_str()));
  EXPECT_EQ(log_testing::ReadFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml")
                .find("Name=\"HelloSample\""),
            std::string::npos);
  EXPECT_TRUE(Logged("Install FAILED \x93HelloSample[Common](1,0,0,0)\x94"));
  EXPECT_FALSE(std::filesystem::exists(planted));
}

// The sample run with the agent's own classes (the callout manager among them); the callout
// package "Checker" lies beside the sample, and the callout run loads its module from where the
// installer puts it.
class CalloutRunTest : public SampleRunTest {
 protected:
  void SetUp() override {
    if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
    SampleRunTest::SetUp();
    ForgetAgentClasses();
    ASSERT_EQ(server_.RegisterClassObjects(GetComRegistry()), plat::S_OK);
    env_.Set("CalloutAppCache", "C:\\apps\\callout");
  }
  void TearDown() override {
    // Taking the agent's classes back releases the callout manager with its records.
    ForgetAgentClasses();
    SampleRunTest::TearDown();
  }

  static void ForgetAgentClasses() {
    for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry) {
      if ((*entry)->cookie != 0) (void)GetComRegistry()->RevokeClassObject((*entry)->cookie);
      if ((*entry)->class_object != nullptr) (*entry)->class_object->Release();
      (*entry)->cookie = 0;
      (*entry)->class_object = nullptr;
    }
  }

  // The sample with its library, and the callout package beside them; the library's
  // implementation names the callout package in the CALLOUT element given.
  void MakePackages(const std::string& callout) {
    ASSERT_TRUE(callouts_testing::MakeCalloutPackage(Linux("C:\\calloutsrc"), Linux(kSamples)));
    ASSERT_TRUE(launchers_testing::MakeSample(Linux(kSamples)));
    std::string library = log_testing::ReadFile("C:\\samples\\hellolib.osd");
    const std::size_t at = library.find("<IMPLEMENTATION>");
    ASSERT_NE(at, std::string::npos);
    library.insert(at + std::string("<IMPLEMENTATION>").size(), callout);
    ASSERT_TRUE(log_testing::WriteFile("C:\\samples\\hellolib.osd", library));
  }

  // The journal of the module loaded from the callout cache; empty when it is not loaded.
  static std::string Journal() {
    const callouts_testing::CalloutModuleT module =
        callouts_testing::LoadedCalloutModule(kInstalledModule);
    return module.journal != nullptr ? module.journal() : "";
  }

  static constexpr char kInstalledModule[] = "C:\\apps\\callout\\Checker\\checker.dll";
  ComServerC server_{GetAgentClassList()};
};

TEST_F(CalloutRunTest, TheLibrarysCalloutPackageIsInstalledIntoTheCalloutCacheFirst) {
  MakePackages(
      "<CALLOUT NAME=\"Checker\" CLASS=\"Test.Callout.ModuleMapper\" MANDATORY=\"true\">"
      "<CODEBASE HREF=\"file:///C:/samples/checker.osd\"/></CALLOUT>");
  int outcome = -1;
  EXPECT_EQ(Dispatch({"C:\\samples\\hello.osd"}, &outcome), 0);
  EXPECT_EQ(outcome, 1);
  EXPECT_TRUE(log_testing::FileExists(kInstalledModule));
  EXPECT_TRUE(log_testing::FileExists("C:\\apps\\public\\HelloSample\\hello.sh"));
  EXPECT_TRUE(Logged("Processing callout package \"Checker\""))
      << ::testing::PrintToString(log_testing::ReadLogTexts());
  EXPECT_TRUE(
      Logged("Install OK \x93"
             "Checker[Callout](1,0,0,0)\x94"));
  EXPECT_TRUE(Logged("Finished processing callout package \"Checker\""));
  EXPECT_TRUE(Logged("Install OK \x93HelloSample[Common](1,0,0,0)\x94"));
  // The mapper that registered is the module's that the callout package installed.
  EXPECT_NE(Journal().find("register\n"), std::string::npos) << Journal();
  // The library's run is over: its callouts are deactivated, its mapper deregistered.
  EXPECT_NE(Journal().find("unregister\n"), std::string::npos) << Journal();
}

TEST_F(CalloutRunTest, AMandatoryCalloutPackageThatFailsToInstallStopsTheLibrary) {
  // The callout package's archive is not what its description's digest says, and its mapper
  // names no class: nothing can stand in for the failed install.
  MakePackages(
      "<CALLOUT NAME=\"Checker\" CLSID=\"{5C0A11E0-7E57-4C0D-9A11-0000000000FF}\" "
      "MANDATORY=\"true\"><CODEBASE HREF=\"file:///C:/samples/checker.osd\"/></CALLOUT>");
  ASSERT_TRUE(log_testing::WriteFile("C:\\samples\\checker.krc", "Application: Checker\r\n\r\n"));
  int outcome = -1;
  EXPECT_EQ(Dispatch({"C:\\samples\\hello.osd"}, &outcome), 1);
  EXPECT_FALSE(log_testing::FileExists(kInstalledModule));
  EXPECT_FALSE(log_testing::FileExists("C:\\apps\\public\\HelloSample\\hello.sh"));
  EXPECT_TRUE(Logged("Processing callout package \"Checker\""))
      << ::testing::PrintToString(log_testing::ReadLogTexts());
  EXPECT_TRUE(
      Logged("Install FAILED \x93"
             "Checker[Callout](1,0,0,0)\x94"));
  EXPECT_EQ(Journal(), "");
}

}  // namespace
}  // namespace sample_run_test
