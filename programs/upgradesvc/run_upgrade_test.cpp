/*
 * Checks the upgrade run. It tests the preference layers under a temporary machine root that holds
 * machine and user values of UninstallString. It also covers DoesPrivilegedWork's decision table,
 * command-line splitting, and RunUpgrade with a recording UpgradeWorkI against a "setup.ini" under
 * drive_c. The recording work notes the order of the steps and the interaction manager that is
 * current during the install.
 */
#include "programs/upgradesvc/run_upgrade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/interact_api/interaction_manager.h"
#include "common/prefs/kit_context.h"
#include "platform/module.h"
#include "programs/upgradesvc/upgrade_modes.h"

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/registry_locations.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/com_string.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

// ASSERT in a void helper returns only from this helper on failure. The size includes the
// terminator, as REG_SZ data does.
void SetText(plat::HKEY root, const std::string& path, const char* name, const std::string& text) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
            0);
  ASSERT_EQ(plat::RegSetValueExA(key, name, 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                 static_cast<plat::DWORD>(text.size() + 1)),
            0);
  plat::RegCloseKey(key);
}

class UpgradePreferencesTest : public ::testing::Test {
 protected:
  // The same value name holds different text in the two hives, so the result shows which layer the
  // store took.
  void SetUp() override {
    const StringC key = GetComponentRegistryKey(Components::InstallationAgent);
    agent_key_ = QVTStringC::FromStringC(key).CStr();
    SetText(plat::HKEY_LOCAL_MACHINE, agent_key_, "UninstallString", "machine uninstall");
    SetText(plat::HKEY_CURRENT_USER, agent_key_, "UninstallString", "user uninstall");
  }
  // Each call builds into a fresh ContextScope store, so the two tests share no layers.
  std::string Value(bool privileged, const char* name) {
    env_test::ContextScope scope;
    BuildUpgradePreferences(&scope.Store(), privileged);
    return env_test::StoredValue(&scope.Store(), StringC::FromText(name, kEncSystem8));
  }
  plat::testing::TempMachineRoot root_;
  std::string agent_key_;
};

TEST_F(UpgradePreferencesTest, ThePrivilegedRunReadsNoUserValue) {
  EXPECT_EQ(Value(true, "UninstallString"), "machine uninstall");
}

TEST_F(UpgradePreferencesTest, TheUserRunReadsTheUsersValuesOverTheMachines) {
  EXPECT_EQ(Value(false, "UninstallString"), "user uninstall");
}

struct PrivilegedCaseT {
  std::vector<std::string> arguments;
  int privileged;
  bool expected;
};

// A known marker decides regardless of privileged, while unknown markers such as "kr_RestartArgs"
// or "-x", and a missing marker, fall back to privileged == 1.
TEST(DoesPrivilegedWorkTest, TheMarkerOrTheFirstPrivilegedInstanceDecides) {
  const std::string p = "u.exe", s = "stage.idx", a = "agent.exe";
  const PrivilegedCaseT cases[] = {
      {{p, s, a, "kr_ServiceRestartArgs"}, 2, true},
      {{p, s, a, "kr_PatchRestartArgs"}, 2, true},
      {{p, s, a, "kr_UserRestartArgs"}, 1, false},
      {{p, s, a, "kr_RestartArgs"}, 1, true},
      {{p, s, a, "kr_RestartArgs"}, 2, false},
      {{p, s, a}, 1, true},
      {{p, s, a, "-x"}, 2, false},
  };
  for (const PrivilegedCaseT& c : cases) {
    // Prints the marker and the privileged value so that a failing row can be identified.
    EXPECT_EQ(DoesPrivilegedWork(c.arguments, c.privileged), c.expected)
        << (c.arguments.size() > 3 ? c.arguments[3] : "(none)") << " " << c.privileged;
  }
}

TEST(SplitUpgradeCommandLineTest, QuotedElementsStayWhole) {
  // The quoted element keeps its blank and loses its quotes, while the tab and the line feed
  // separate elements.
  EXPECT_EQ(SplitUpgradeCommandLine("C:\\u.exe", "\"C:\\a b\\stage.idx\" x\ty\nz"),
            (std::vector<std::string>{"C:\\u.exe", "C:\\a b\\stage.idx", "x", "y", "z"}));
  EXPECT_EQ(SplitUpgradeCommandLine("C:\\u.exe", nullptr),
            (std::vector<std::string>{"C:\\u.exe"}));
}

}  // namespace

namespace {

// Work that records what the run hands it and answers with the given results.
class RecordingWorkC : public UpgradeWorkI {
 public:
  // Samples the manager while RunUpgrade's window-less manager is current, so the test can check
  // its level and that it answers interaction 9 with null.
  std::uint32_t InstallSuite(const SuiteInstallC& install) override {
    install_ = install;
    ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
    level_ = manager ? manager->GetInteractionLevel() : 0;
    tray_ = manager ? manager->GetInteraction(9) : nullptr;
    steps_.push_back("install");
    return install_result_;
  }
  std::uint32_t ApplyPatches(const std::string&, const PatchListC&, UpgradePipeC*) override {
    steps_.push_back("patches");
    return 0;
  }
  std::uint32_t RescheduleMachine() override {
    steps_.push_back("machine");
    return 0;
  }
  std::uint32_t RescheduleUser(const std::vector<std::string>&) override {
    steps_.push_back("user");
    return user_result_;
  }

  SuiteInstallC install_;
  std::uint32_t level_ = 0;
  ngi_InteractionI* tray_ = nullptr;
  std::vector<std::string> steps_;
  std::uint32_t install_result_ = 0;
  std::uint32_t user_result_ = 0;
};

class RunUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/drive_c/Setup");
    // CRLF lines as in a real "setup.ini"; "a.mst; b.mst" is expected to split into two
    // transforms.
    std::ofstream(root_.path() + "/drive_c/Setup/setup.ini")
        << "[Startup]\r\nPackageName=suite.msi\r\nUserInteractionLevel=/qb\r\n"
           "Transforms=a.mst; b.mst\r\n";
  }
  // RunUpgrade calls CheckPrivilegedInstance, so releasing it after each test keeps one test's
  // instance from deciding the next test's mode.
  void TearDown() override { ReleasePrivilegedInstanceForTesting(); }

  // Two elements after the program path and no marker, with a null pipe so that no end record is
  // sent.
  int Run(RecordingWorkC* work) {
    return RunUpgrade(plat::GetModuleHandleA(nullptr), "C:\\Setup\\stage.idx C:\\Agent\\agent.exe",
                      work, nullptr);
  }

  plat::testing::TempMachineRoot root_;
  env_test::ContextScope context_;
};

TEST_F(RunUpgradeTest, TheWorkRunsUnderTheWindowLessManagerWithSetupIni) {
  ngi_InteractionManagerI* before = GetCurrentContext()->GetInteractionManager();
  RecordingWorkC work;
  EXPECT_EQ(Run(&work), 0);
  // The first privileged instance without a marker: install, patches, machine, then the user.
  EXPECT_EQ(work.steps_, (std::vector<std::string>{"install", "patches", "machine", "user"}));
  EXPECT_EQ(work.install_.package_folder, "C:\\Setup\\");
  EXPECT_EQ(work.install_.package_name, "suite.msi");
  EXPECT_EQ(work.install_.interaction_level, "/qb");
  EXPECT_EQ(work.install_.transforms, (std::vector<std::string>{"a.mst", "b.mst"}));
  EXPECT_EQ(work.level_, kWindowedInteractionLevel);
  EXPECT_EQ(work.tray_, nullptr);
  // The destructor of RunInteractionC has put the earlier manager back.
  EXPECT_EQ(GetCurrentContext()->GetInteractionManager(), before);
}

TEST_F(RunUpgradeTest, TheFirstFailureIsTheExitCode) {
  RecordingWorkC work;
  work.install_result_ = 0x80070643;
  work.user_result_ = 0x80004005;
  // Cast back from RunUpgrade's int; four steps show that a failure does not stop the later ones.
  EXPECT_EQ(static_cast<std::uint32_t>(Run(&work)), 0x80070643u);
  EXPECT_EQ(work.steps_.size(), 4u);
}

}  // namespace
