#include "agent/driver_base/machine_preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"

namespace {

StringC MachineText(const char* text) { return StringC::FromText(text, kEncSystem8); }

// The values of a preference, a list's joined with '|'; "<absent>" when it is not there.
std::string GuardedValues(const char* name) {
  env_EnvironmentI* store = GetCurrentContext()->GetEnvironment();
  if (!store->Contains(MachineText(name))) return "<absent>";
  KrlEnvParamI* parameter = store->Find(env_EnvOptsC(MachineText(name)));
  std::string joined;
  parameter->MoveFirst();
  for (std::int32_t i = 0; i < parameter->GetCount(); ++i) {
    if (i > 0) joined += '|';
    joined += Sys8StringBufC(parameter->GetValue()).Text();
    parameter->MoveNext();
  }
  return joined;
}

// Sets the value in the current context's store, as a layer would.
void SetOne(const char* name, const char* value) {
  GetCurrentContext()
      ->GetEnvironment()
      ->Get(env_EnvOptsC(MachineText(name)))
      ->SetValue(MachineText(value));
}

void SetGuardedList(const char* name, const std::vector<const char*>& values) {
  KrlEnvParamI* parameter = GetCurrentContext()->GetEnvironment()->Get(
      env_EnvOptsC(MachineText(name), kEnvOptMultiValued));
  for (const char* value : values) parameter->AddValue(MachineText(value), false);
}

class MachinePreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseLogManager(true);
    ForgetMachinePreferences();
    env_.Set("RebootCmdLine", "C:\\machine\\reboot.exe");
    SetGuardedList("TrustedLocations", {"corp", "lab"});
  }
  void TearDown() override {
    ForgetMachinePreferences();
    ReleaseLogManager(true);
  }

  // What a run whose requester steers its layers ends with, after the capture and the restore.
  void SteerAndRestore() {
    CaptureMachinePreferences(GetCurrentContext()->GetEnvironment());
    SetOne("RebootCmdLine", "C:\\mine\\evil.exe");
    SetOne("PluginDirectory", "C:\\mine\\plugins");
    SetOne("Deadline", "Friday");
    SetGuardedList("TrustedLocations", {"mine"});
    RestoreMachinePreferences(GetCurrentContext()->GetEnvironment());
  }
  static int RefusalLines() {
    int count = 0;
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.find("is not used: only the machine's settings set it") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  log_testing::LogTestEnvironment env_;
};

TEST_F(MachinePreferencesTest, ARequesterWithoutRightsGetsTheMachinesValuesBack) {
  if (plat::CurrentTokenUid() != 0) FAIL() << "impersonating nobody needs root";
  env_test::FakeClientProxyC requester;
  requester.SetRequesterUser(plat::testing::kNobody);
  env_test::WorkerRunScope worker(&requester);
  EXPECT_TRUE(RequesterLimitedToMachinePreferences());
  SteerAndRestore();
  EXPECT_EQ(GuardedValues("RebootCmdLine"), "C:\\machine\\reboot.exe");
  EXPECT_EQ(GuardedValues("PluginDirectory"), "<absent>");   // unset by the machine: removed again
  EXPECT_EQ(GuardedValues("TrustedLocations"), "corp|lab");  // a list whole, in order
  EXPECT_EQ(GuardedValues("Deadline"), "Friday");            // not guarded
  EXPECT_EQ(RefusalLines(), 3);
  // Every impersonation was reverted.
  EXPECT_EQ(plat::CurrentTokenUid(), 0u);
}

TEST_F(MachinePreferencesTest, AdministratorsAndRunsWithoutARequesterAreNotLimited) {
  {
    env_test::FakeClientProxyC administrator;  // impersonates without changing the user: root
    env_test::WorkerRunScope worker(&administrator);
    EXPECT_FALSE(RequesterLimitedToMachinePreferences());
  }
  EXPECT_FALSE(RequesterLimitedToMachinePreferences());
  SteerAndRestore();
  EXPECT_EQ(GuardedValues("RebootCmdLine"), "C:\\mine\\evil.exe");
  EXPECT_EQ(GuardedValues("PluginDirectory"), "C:\\mine\\plugins");
  EXPECT_EQ(RefusalLines(), 0);
}

// The network preferences that decide where a worker run's downloads come from: a value the
// requester's layers set is not used, the same value from the machine's layers is.
TEST_F(MachinePreferencesTest, NetworkPreferencesComeFromTheMachineInALimitedRun) {
  if (plat::CurrentTokenUid() != 0) FAIL() << "impersonating nobody needs root";
  struct CaseT {
    const char* name;
    const char* value;
  };
  const CaseT cases[] = {{"http_proxy", "http://user-proxy.test:3128/"},
                         {"PROXY", "socks=user-socks.test:1080"},
                         {"no_proxy", "*"},
                         {"CheckCertificateRevocation", "False"}};
  env_test::FakeClientProxyC requester;
  requester.SetRequesterUser(plat::testing::kNobody);
  env_test::WorkerRunScope worker(&requester);
  ASSERT_TRUE(RequesterLimitedToMachinePreferences());
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    // Set by the requester's layer only: removed again.
    CaptureMachinePreferences(GetCurrentContext()->GetEnvironment());
    SetOne(c.name, c.value);
    RestoreMachinePreferences(GetCurrentContext()->GetEnvironment());
    EXPECT_EQ(GuardedValues(c.name), "<absent>");
    // The same value from the machine's layers (in the store when they are captured) stays.
    SetOne(c.name, c.value);
    CaptureMachinePreferences(GetCurrentContext()->GetEnvironment());
    SetOne(c.name, "http://other.test:1/");
    RestoreMachinePreferences(GetCurrentContext()->GetEnvironment());
    EXPECT_EQ(GuardedValues(c.name), c.value);
  }
}

// A requester that cannot be impersonated cannot show that it is an administrator.
class FailingProxyC : public env_test::FakeClientProxyC {
 public:
  bool ImpersonateClient() override { return false; }
};

TEST_F(MachinePreferencesTest, ARequesterThatCannotBeImpersonatedIsLimited) {
  FailingProxyC requester;
  env_test::WorkerRunScope worker(&requester);
  EXPECT_TRUE(RequesterLimitedToMachinePreferences());
}

}  // namespace
