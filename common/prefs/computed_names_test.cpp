/*
 * Checks BuildIdentityValues against a fake driver whose answers each test sets, against empty
 * services, and against the plain-run services with a temporary machine configuration. The fake
 * services are captureless lambdas, so they can convert to the function pointers of
 * env_IdentityServicesC. They reach the driver through one static pointer that the fixture sets in
 * its constructor and clears in its destructor. Stored values are compared as text, with "<unset>"
 * for a name the store does not hold.
 */
#include "common/prefs/computed_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/testing/prefs_machine_test_util.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ComputerName;
using env_test::Lower;
using foundation_testing::S;
using foundation_testing::Utf8;

// The answers of a driver that cannot exist here: a worker acting for a requester whose logon
// session and environment the test chooses. The services, plain functions, answer from the driver
// of the running test (Live()).
struct FakeDriver {
  // With these defaults the session matches the user apart from letter case. The session's DNS
  // domain and logon server are therefore used, and the primary domain makes the computer a domain
  // member.
  std::string user = "Bob", domain = "LAB";
  std::string session_user = "bob", session_domain = "lab", session_dns = "Lab.Example.COM",
              session_server = "\\\\DC1";
  plat::HRESULT user_status = plat::S_OK;
  plat::HRESULT session_status = plat::S_OK;
  plat::HRESULT primary_status = plat::S_OK;
  std::string primary_domain = "LAB", primary_dns = "lab.example.com";
  bool administrator = false, system = false;
  std::map<std::string, std::string> environment;
  int impersonations = 0, reverts = 0;

  // A reference to the static pointer lets the fixture assign and clear it.
  static FakeDriver*& Live() {
    static FakeDriver* live = nullptr;
    return live;
  }

  static env_IdentityServicesC Services() {
    env_IdentityServicesC services;
    // Each lambda returns a failing status before touching its outputs, so the outputs keep the
    // caller's values on failure.
    services.GetLogonSessionInfo = [](StringC* u, StringC* d, StringC* dns, StringC* server) {
      if (Live()->session_status < 0) return Live()->session_status;
      *u = S(Live()->session_user);
      *d = S(Live()->session_domain);
      *dns = S(Live()->session_dns);
      *server = S(Live()->session_server);
      return Live()->session_status;
    };
    services.GetPrimaryDomainName = [](StringC* d, StringC* dns) {
      if (Live()->primary_status < 0) return Live()->primary_status;
      *d = S(Live()->primary_domain);
      *dns = S(Live()->primary_dns);
      return Live()->primary_status;
    };
    services.GetUserAndDomainName = [](StringC* u, StringC* d) {
      if (Live()->user_status < 0) return Live()->user_status;
      *u = S(Live()->user);
      *d = S(Live()->domain);
      return Live()->user_status;
    };
    services.IsRunningAsLocalSystem = [](bool* out) {
      *out = Live()->system;
      return plat::S_OK;
    };
    services.IsUserAdministrator = [](bool* out) {
      *out = Live()->administrator;
      return plat::S_OK;
    };
    // These counters let tests check that exactly one impersonation is paired with one revert.
    services.ImpersonateClient = [] { ++Live()->impersonations; };
    services.Revert = [] { ++Live()->reverts; };
    // A missing key gives nullptr, like an unset variable. A key mapped to "" gives an empty
    // string, which the code also treats as absent.
    services.GetRequesterEnvironmentVariable = [](const char* name) -> const char* {
      auto it = Live()->environment.find(name);
      return it == Live()->environment.end() ? nullptr : it->second.c_str();
    };
    return services;
  }
};

class ComputedNamesTest : public ::testing::Test {
 protected:
  // driver_ is a member, so it exists before the pointer is set here.
  ComputedNamesTest() { FakeDriver::Live() = &driver_; }
  ~ComputedNamesTest() override { FakeDriver::Live() = nullptr; }

  // The value, or "<unset>" when the store has no such preference.
  std::string Value(const StringC& name) { return env_test::StoredValue(&store_, name); }

  FakeDriver driver_;
  plat::testing::TempMachineRoot root_;
  env_test::ContextScope context_;
  // context_ is declared before store_, so it is built before this reference is taken.
  env_EnvironmentC& store_ = context_.Store();
};

std::string ProcessUserName() {
  char buffer[260];
  plat::DWORD size = sizeof(buffer);
  EXPECT_TRUE(plat::GetUserNameA(buffer, &size));
  return buffer;
}

// These six names are only given value functions when the computer belongs to a domain.
const PreferenceIdC* const kDirectoryPreferences[] = {
    &PreferenceNames::ComputerDN,
    &PreferenceNames::ComputerUniqueId,
    &PreferenceNames::UserDN,
    &PreferenceNames::UserDisplayName,
    &PreferenceNames::UserPrincipalName,
    &PreferenceNames::UserUniqueId,
};

TEST_F(ComputedNamesTest, ComputerNameIsLowerCaseAndDnsNameKeepsItsCase) {
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::ComputerName), Lower(ComputerName()));
  plat::WCHAR dns[512];
  plat::DWORD size = 512;
  ASSERT_TRUE(plat::GetComputerNameExW(plat::ComputerNamePhysicalDnsFullyQualified, dns, &size));
  EXPECT_EQ(Value(PreferenceNames::ComputerDNSName), Utf8(StringC::FromWideText(dns)));
}

TEST_F(ComputedNamesTest, WithoutTheExtendedNameFunctionThereIsNoDnsName) {
  // With the export marked absent, only the NetBIOS name is written.
  root_.WriteMachineConf("absent = kernel32.dll!GetComputerNameExW\n");
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::ComputerDNSName), "<unset>");
  EXPECT_EQ(Value(PreferenceNames::ComputerName), Lower(ComputerName()));
}

// Defaults traced: "Bob"/"LAB" matches session "bob"/"lab", so the domain is kept. The session's
// "Lab.Example.COM" is lowered and the session server "\\DC1" is used.
TEST_F(ComputedNamesTest, DomainNamesComeFromTheDriverAndTheSession) {
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::ComputerNTDomain), "LAB");
  EXPECT_EQ(Value(PreferenceNames::OSComputerDomain), "lab.example.com");
  EXPECT_EQ(Value(PreferenceNames::UserNTDomain), "LAB");
  EXPECT_EQ(Value(PreferenceNames::UserName), "bob");
  EXPECT_EQ(Value(PreferenceNames::UserDomain), "LAB");
  // The DNS domain, lower-cased, wins over the NT domain.
  EXPECT_EQ(Value(PreferenceNames::OSUserLogonDomain), "lab.example.com");
  EXPECT_EQ(Value(PreferenceNames::LogonServer), "\\\\DC1");
  EXPECT_EQ(Value(PreferenceNames::AdminUser), "False");
  EXPECT_EQ(Value(PreferenceNames::SystemUser), "False");
  EXPECT_EQ(driver_.impersonations, 1);
  EXPECT_EQ(driver_.reverts, 1);
}

TEST_F(ComputedNamesTest, SessionOfAnotherAccountFallsBackToTheEnvironment) {
  // Each row gives the session's account, the requester's variables and the expected UserDomain,
  // OSUserLogonDomain and LogonServer. UserNTDomain always stays "LAB" because it is written
  // before any mismatch clears the domain.
  const struct {
    const char* name;
    std::string session_user, session_domain;
    std::map<std::string, std::string> environment;
    std::string user_domain, logon_domain, logon_server;
  } cases[] = {
      {"same account in other letter case", "BOB", "Lab", {}, "LAB", "lab.example.com", "\\\\DC1"},
      {"service account, no variables", "svc", "lab", {}, "<unset>", "<unset>", "\\\\DC1"},
      {"service account, requester's variables",
       "svc",
       "lab",
       {{"UserDomain", "HOME"}, {"USERDNSDOMAIN", "Home.Example.ORG"}, {"LogonServer", "X"}},
       "HOME",
       "home.example.org",
       "\\\\DC1"},
      {"other domain, empty variables",
       "bob",
       "other",
       {{"UserDomain", ""}},
       "<unset>",
       "<unset>",
       "\\\\DC1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case keeps values from earlier rows out of later ones.
    env_EnvironmentC store;
    // Assigning into driver_ keeps its address, so the live pointer still points to it.
    driver_ = FakeDriver();
    driver_.session_user = c.session_user;
    driver_.session_domain = c.session_domain;
    driver_.environment = c.environment;
    BuildIdentityValues(&store, FakeDriver::Services());
    auto value = [&](const StringC& name) { return env_test::StoredValue(&store, name); };
    EXPECT_EQ(value(PreferenceNames::UserNTDomain), "LAB");
    EXPECT_EQ(value(PreferenceNames::UserDomain), c.user_domain);
    EXPECT_EQ(value(PreferenceNames::OSUserLogonDomain), c.logon_domain);
    EXPECT_EQ(value(PreferenceNames::LogonServer), c.logon_server);
  }
}

TEST_F(ComputedNamesTest, WithoutSessionDataTheEnvironmentNamesTheLogonServer) {
  // With a failing session status, the domain "LAB" from the user lookup is kept and no DNS domain
  // is found. OSUserLogonDomain therefore stays "LAB", and the server comes from the variable.
  driver_.session_status = plat::MakeHResult(0x80070078);
  driver_.environment = {{"LogonServer", "\\\\HOMEDC"}};
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::UserDomain), "LAB");
  EXPECT_EQ(Value(PreferenceNames::OSUserLogonDomain), "LAB");
  EXPECT_EQ(Value(PreferenceNames::LogonServer), "\\\\HOMEDC");
}

TEST_F(ComputedNamesTest, AdministratorAndLocalSystemAreTexts) {
  driver_.administrator = true;
  driver_.system = true;
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::AdminUser), "True");
  EXPECT_EQ(Value(PreferenceNames::SystemUser), "True");
  // Also checks the exported helper on its own.
  EXPECT_TRUE(IsAdministratorUser(FakeDriver::Services()));
}

TEST_F(ComputedNamesTest, FailedUserLookupTakesTheProcessUserName) {
  // The user service fails, so the process's own account is named and UserNTDomain is never
  // written.
  driver_.user_status = plat::E_FAIL;
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::UserName), Lower(ProcessUserName()));
  EXPECT_EQ(Value(PreferenceNames::UserNTDomain), "<unset>");
}

TEST_F(ComputedNamesTest, WithoutADriverNothingFails) {
  // With every service null there is no domain query, no impersonation and no directory function,
  // yet the computer and process user names are still written.
  BuildIdentityValues(&store_, env_IdentityServicesC());
  EXPECT_EQ(Value(PreferenceNames::ComputerName), Lower(ComputerName()));
  EXPECT_EQ(Value(PreferenceNames::UserName), Lower(ProcessUserName()));
  EXPECT_EQ(Value(PreferenceNames::AdminUser), "False");
  EXPECT_EQ(Value(PreferenceNames::SystemUser), "False");
  EXPECT_EQ(Value(PreferenceNames::ComputerNTDomain), "<unset>");
  EXPECT_FALSE(IsAdministratorUser(env_IdentityServicesC()));
}

TEST_F(ComputedNamesTest, DirectoryNamesAreComputedOnReadOnlyInADomain) {
  // This configuration gives the plain-run domain functions a domain to report.
  root_.WriteMachineConf("domain = EXAMPLE\ndns_domain = example.com\n");
  BuildIdentityValues(&store_, env_PlainRunIdentityServices());
  EXPECT_EQ(Value(PreferenceNames::ComputerNTDomain), "EXAMPLE");
  EXPECT_EQ(Value(PreferenceNames::OSComputerDomain), "example.com");
  for (const PreferenceIdC* id : kDirectoryPreferences) {
    const env_EnvOptsC& opts = *id;
    SCOPED_TRACE(Utf8(opts.GetName()));
    KrlEnvParamI* parameter = store_.Find(opts);
    ASSERT_TRUE(store_.Contains(opts.GetName()));
    // The flag is present after attaching and gone after the first GetValue, which shows the
    // lookup runs on read.
    EXPECT_TRUE(parameter->GetOptions()->HasFlags(kEnvOptComputedOnRead));
    parameter->GetValue();
    EXPECT_FALSE(parameter->GetOptions()->HasFlags(kEnvOptComputedOnRead));
  }
  // The machine's own account is in the directory of its domain.
  char computer[64];
  plat::DWORD size = sizeof computer;
  ASSERT_TRUE(plat::GetComputerNameA(computer, &size));
  const env_EnvOptsC& dn = PreferenceNames::ComputerDN;
  const env_EnvOptsC& id = PreferenceNames::ComputerUniqueId;
  // The expected name uses the computer name as returned, not lower-cased, with example.com split
  // into DC parts.
  EXPECT_EQ(Utf8(store_.Find(dn)->GetValue()),
            "CN=" + std::string(computer) + ",CN=Computers,DC=example,DC=com");
  EXPECT_FALSE(store_.Find(id)->GetValue().IsEmpty());
}

TEST_F(ComputedNamesTest, OutsideADomainDirectoryNamesHaveNoValueFunction) {
  BuildIdentityValues(&store_, env_PlainRunIdentityServices());
  // Empty strings, not "<unset>": the query succeeded with empty names, so the values were written
  // but no directory functions were attached.
  EXPECT_EQ(Value(PreferenceNames::ComputerNTDomain), "");
  EXPECT_EQ(Value(PreferenceNames::OSComputerDomain), "");
  for (const PreferenceIdC* id : kDirectoryPreferences) {
    const env_EnvOptsC& opts = *id;
    SCOPED_TRACE(Utf8(opts.GetName()));
    EXPECT_FALSE(store_.Contains(opts.GetName()));
    // Find still gives a parameter here, though Contains is false; its value is empty.
    EXPECT_EQ(Utf8(store_.Find(opts)->GetValue()), "");
  }
}

TEST_F(ComputedNamesTest, DriverNamesTheTokensUserAndDomain) {
  constexpr plat::UserId kNobody = 65534;
  if (!plat::UserExists(kNobody)) FAIL() << "no user 65534";
  root_.WriteMachineConf("domain = EXAMPLE\ndns_domain = example.com\n");
  // While this override holds, the plain-run services answer for that account's token.
  plat::ThreadTokenOverride acting(kNobody);
  BuildIdentityValues(&store_, env_PlainRunIdentityServices());
  EXPECT_EQ(Value(PreferenceNames::UserName), Lower(plat::AccountNameOfUid(kNobody)));
  EXPECT_EQ(Value(PreferenceNames::UserNTDomain), "EXAMPLE");
  EXPECT_EQ(Value(PreferenceNames::SystemUser), "False");
  // The expected flag comes from the platform's own test for that account.
  EXPECT_EQ(Value(PreferenceNames::AdminUser), plat::IsAdministrator(kNobody) ? "True" : "False");
}

TEST_F(ComputedNamesTest, FailedDomainQueryAttachesNothing) {
  // The failing query returns before anything is written, so neither domain value is set and no
  // directory name is attached.
  driver_.primary_status = plat::E_FAIL;
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::ComputerNTDomain), "<unset>");
  EXPECT_EQ(Value(PreferenceNames::OSComputerDomain), "<unset>");
  EXPECT_FALSE(store_.Contains(PreferenceNames::UserDN.Get().GetName()));
}

TEST_F(ComputedNamesTest, ComputerDomainFallsBackToTheNtNameWithoutDnsName) {
  // An empty DNS name is replaced by the NT name, and the non-empty NT name still makes the
  // computer a domain member.
  driver_.primary_dns = "";
  BuildIdentityValues(&store_, FakeDriver::Services());
  EXPECT_EQ(Value(PreferenceNames::OSComputerDomain), "LAB");
  EXPECT_TRUE(store_.Contains(PreferenceNames::UserDN.Get().GetName()));
}

}  // namespace
