#include "programs/upgradesvc/run_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/registry_locations.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/com_string.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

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
  void SetUp() override {
    const StringC key = GetComponentRegistryKey(Components::InstallationAgent);
    agent_key_ = QVTStringC::FromStringC(key).CStr();
    SetText(plat::HKEY_LOCAL_MACHINE, agent_key_, "UninstallString", "machine uninstall");
    SetText(plat::HKEY_CURRENT_USER, agent_key_, "UninstallString", "user uninstall");
  }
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
    EXPECT_EQ(DoesPrivilegedWork(c.arguments, c.privileged), c.expected)
        << (c.arguments.size() > 3 ? c.arguments[3] : "(none)") << " " << c.privileged;
  }
}

TEST(SplitUpgradeCommandLineTest, QuotedElementsStayWhole) {
  EXPECT_EQ(SplitUpgradeCommandLine("C:\\u.exe", "\"C:\\a b\\stage.idx\" x\ty\nz"),
            (std::vector<std::string>{"C:\\u.exe", "C:\\a b\\stage.idx", "x", "y", "z"}));
  EXPECT_EQ(SplitUpgradeCommandLine("C:\\u.exe", nullptr),
            (std::vector<std::string>{"C:\\u.exe"}));
}

}  // namespace
