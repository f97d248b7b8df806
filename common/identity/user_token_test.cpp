/*
 * Tests the token helpers against a platform layer that maps tokens onto user ids: uid 0 is
 * LocalSystem and kNobody an ordinary account, set per thread with ThreadTokenOverride or by real
 * impersonation through ImpersonatingC. Machine facts such as the domain, the OS version and which
 * library functions are absent come from the machine configuration that TempMachineRoot's
 * WriteMachineConf rewrites mid-test, so one test can check the answer before and after a change.
 * Outputs are preset to the opposite of the expected value so that a call leaving them untouched
 * cannot pass.
 */
#include "common/identity/user_token.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/runtime/os_version.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::Utf8;

// The status GetLogonSessionInfo gives when the session query cannot be used (library or function
// missing, or IsLogonSessionQueryUsable false), kept here so every test compares against one
// value.
constexpr plat::HRESULT kLsaUnavailable = plat::MakeHResult(0x80070078);
// The ordinary, non-root account the tests act as; tests that need its name fail early when the
// machine has no such user.
constexpr plat::UserId kNobody = 65534;

// The machine's name, which GetUserAndDomainName reports as the domain of a local account when no
// domain is configured; on success size holds the length without the NUL, so the string holds only
// the name.
std::string ComputerName() {
  char buffer[64];
  plat::DWORD size = sizeof(buffer);
  EXPECT_TRUE(plat::GetComputerNameA(buffer, &size));
  return std::string(buffer, size);
}

// A token of the user (the caller closes it).
plat::HANDLE TokenOf(plat::UserId uid) {
  // The override lasts only for this function, but the token opened under it stays the user's, so
  // callers can later impersonate or query it; the third argument 1 opens the thread token against
  // the process's own security context.
  plat::ThreadTokenOverride acting(uid);
  plat::HANDLE token = nullptr;
  EXPECT_TRUE(plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_READ, 1, &token));
  return token;
}

// The thread really impersonates the token's user (its file-system identity changes) for the
// life of the object.
class ImpersonatingC {
 public:
  // ok_ records whether impersonation started so that the destructor reverts only one that did;
  // the object does not own the token and never closes it.
  explicit ImpersonatingC(plat::HANDLE token) { ok_ = plat::ImpersonateLoggedOnUser(token) != 0; }
  ~ImpersonatingC() {
    if (ok_) plat::RevertToSelf();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The well-known SID of the builtin Administrators alias, from two subauthorities (builtin domain,
// admins alias); the caller frees it with FreeSid.
plat::PSID AdministratorsSid() {
  plat::PSID sid = nullptr;
  EXPECT_TRUE(plat::AllocateAndInitializeSid(
      &plat::SECURITY_NT_AUTHORITY, 2, plat::SECURITY_BUILTIN_DOMAIN_RID,
      plat::DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid));
  return sid;
}

TEST(UserTokenTest, AnImpersonatingThreadAnswersForItsUser) {
  // The process is LocalSystem (root); the thread that impersonates nobody is not.
  bool is_system = false;
  ASSERT_EQ(IsRunningAsLocalSystem(&is_system), plat::S_OK);
  ASSERT_TRUE(is_system) << "the tests run as root";
  plat::HANDLE nobody = TokenOf(kNobody);
  {
    ImpersonatingC impersonating(nobody);
    ASSERT_TRUE(impersonating.ok());
    EXPECT_EQ(IsRunningAsLocalSystem(&is_system), plat::S_OK);
    EXPECT_FALSE(is_system);
    // GetCurrentUserSid's buffer is reused by every call, so its text is compared at once rather
    // than kept.
    EXPECT_EQ(plat::SidTextOfSid(GetCurrentUserSid()),
              std::optional<std::string>(plat::SidTextOfUid(kNobody)));
    bool is_administrator = true;
    EXPECT_EQ(IsUserAdministrator(&is_administrator), plat::S_OK);
    // Whether nobody is an administrator depends on the machine, so the expectation asks the
    // platform rather than assuming false.
    EXPECT_EQ(is_administrator, plat::IsAdministrator(kNobody));
    // While the thread impersonates, OpenCurrentToken must take the thread's token; the caller
    // owns the handle and closes it.
    plat::HANDLE current = OpenCurrentToken();
    ASSERT_NE(current, plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::UidOfToken(current), std::optional<plat::UserId>(kNobody));
    plat::CloseHandle(current);
  }
  EXPECT_EQ(IsRunningAsLocalSystem(&is_system), plat::S_OK);
  EXPECT_TRUE(is_system);
  // Without a thread token the process's answers.
  plat::HANDLE current = OpenCurrentToken();
  EXPECT_EQ(plat::UidOfToken(current), std::optional<plat::UserId>(0));
  EXPECT_EQ(plat::SidTextOfSid(GetCurrentUserSid()), std::optional<std::string>("S-1-5-18"));
  plat::CloseHandle(nobody);
}

// Putting Administrators in CreateRestrictedToken's disable list makes it deny-only: the group
// stays in TokenGroups without SE_GROUP_ENABLED, the case IsTokenMemberOf must count as no
// membership.
TEST(UserTokenTest, OnlyAnEnabledGroupIsAMembership) {
  plat::HANDLE process = nullptr;
  ASSERT_TRUE(plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_QUERY, &process));
  plat::PSID administrators = AdministratorsSid();
  plat::SID_AND_ATTRIBUTES disable{administrators, 0};
  plat::HANDLE deny_only = nullptr;
  ASSERT_TRUE(
      plat::CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &deny_only));
  plat::HANDLE nobody = TokenOf(kNobody);
  const struct {
    const char* what;
    plat::HANDLE token;
    bool member;
  } cases[] = {
      {"root", process, true},
      {"root, Administrators deny-only", deny_only, false},
      {"nobody", nobody, plat::IsAdministrator(kNobody)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool member = !c.member;
    EXPECT_EQ(IsTokenMemberOf(c.token, administrators, &member), plat::S_OK);
    EXPECT_EQ(member, c.member);
    // The same answer through the current token while the thread impersonates it.
    ImpersonatingC impersonating(c.token);
    ASSERT_TRUE(impersonating.ok());
    bool is_administrator = !c.member;
    EXPECT_EQ(IsUserAdministrator(&is_administrator), plat::S_OK);
    EXPECT_EQ(is_administrator, c.member);
  }
  bool member = false;
  // A null SID gives E_POINTER; an invalid handle makes the token query fail, and that Win32 error
  // comes back wrapped as 0x8007xxxx.
  EXPECT_EQ(IsTokenMemberOf(process, nullptr, &member), plat::E_POINTER);
  EXPECT_EQ(IsTokenMemberOf(plat::INVALID_HANDLE_VALUE, administrators, &member),
            plat::HRESULT_FROM_WIN32(plat::ERROR_INVALID_HANDLE));
  plat::CloseHandle(deny_only);
  plat::CloseHandle(nobody);
  plat::FreeSid(administrators);
}

TEST(UserTokenTest, TheModulesLongPathIsItsOnDiskSpelling) {
  // The expectation is GetModuleFileNameA's spelling of the program's path in the same 260 bytes
  // GetModuleLongPath uses, so the long form must match it.
  char expected[260];
  ASSERT_GT(plat::GetModuleFileNameA(nullptr, expected, sizeof expected), 0u);
  std::unique_ptr<char[]> path = GetModuleLongPath(nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path.get(), expected);
  // A handle that is no module gives the empty text.
  path = GetModuleLongPath(reinterpret_cast<plat::HINSTANCE>(std::uintptr_t{0x10000}));
  // Even for the failing handle the result is a buffer, never null.
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path.get(), "");
}

TEST(UserTokenTest, LocalSystemIsTheTokenOfUidZero) {
  const struct {
    plat::UserId uid;
    bool system;
  } cases[] = {{0, true}, {kNobody, false}, {4321, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    plat::ThreadTokenOverride acting(c.uid);
    bool is_system = !c.system;
    EXPECT_EQ(IsRunningAsLocalSystem(&is_system), plat::S_OK);
    EXPECT_EQ(is_system, c.system);
  }
}

TEST(UserTokenTest, AdministratorFollowsTheThreadsToken) {
  bool is_administrator = false;
  {
    plat::ThreadTokenOverride acting(0);
    EXPECT_EQ(IsUserAdministrator(&is_administrator), plat::S_OK);
    EXPECT_TRUE(is_administrator);
  }
  plat::ThreadTokenOverride acting(kNobody);
  EXPECT_EQ(IsUserAdministrator(&is_administrator), plat::S_OK);
  EXPECT_EQ(is_administrator, plat::IsAdministrator(kNobody));
}

TEST(UserTokenTest, UserAndDomainNameOfTheToken) {
  // Uid 0 maps to SYSTEM in NT AUTHORITY; a local account gets the computer name as domain until
  // the configuration names a domain, after which the same token reports that name.
  plat::testing::TempMachineRoot root;
  StringC user, domain;
  {
    plat::ThreadTokenOverride acting(0);
    ASSERT_EQ(GetUserAndDomainName(&user, &domain), plat::S_OK);
    EXPECT_EQ(Utf8(user), "SYSTEM");
    EXPECT_EQ(Utf8(domain), "NT AUTHORITY");
  }
  // FAIL rather than skip: without this account the name checks cannot run at all.
  if (!plat::UserExists(kNobody)) FAIL() << "no user 65534";
  plat::ThreadTokenOverride acting(kNobody);
  ASSERT_EQ(GetUserAndDomainName(&user, &domain), plat::S_OK);
  EXPECT_EQ(Utf8(user), plat::AccountNameOfUid(kNobody));
  EXPECT_EQ(Utf8(domain), ComputerName());
  root.WriteMachineConf("domain = EXAMPLE\n");
  ASSERT_EQ(GetUserAndDomainName(&user, &domain), plat::S_OK);
  EXPECT_EQ(Utf8(domain), "EXAMPLE");
}

TEST(UserTokenTest, UnknownAccountFallsBackToTheUserNameWithoutDomain) {
  plat::ThreadTokenOverride acting(3999999);  // no such user
  ASSERT_FALSE(plat::UserExists(3999999));
  // The domain is preset to non-empty text to show that the fallback clears it; S_FALSE marks the
  // GetUserNameA path.
  StringC user, domain = StringC::FromText("x", kEncAscii);
  ASSERT_EQ(GetUserAndDomainName(&user, &domain), plat::S_FALSE);
  char name[260];
  plat::DWORD size = sizeof(name);
  // The fallback name is whatever GetUserNameA gives for this thread, so the expectation reads it
  // the same way.
  ASSERT_TRUE(plat::GetUserNameA(name, &size));
  EXPECT_EQ(Utf8(user), name);
  EXPECT_TRUE(domain.IsEmpty());
}

TEST(UserTokenTest, PrimaryDomainIsEmptyInAWorkgroupAndNamedWhenJoined) {
  // A fresh machine root configures no domain, the workgroup case, so both names come back empty.
  plat::testing::TempMachineRoot root;
  StringC domain, dns_domain;
  EXPECT_EQ(GetPrimaryDomainName(nullptr, &dns_domain), plat::E_POINTER);
  ASSERT_EQ(GetPrimaryDomainName(&domain, &dns_domain), plat::S_OK);
  EXPECT_TRUE(domain.IsEmpty());
  EXPECT_TRUE(dns_domain.IsEmpty());

  root.WriteMachineConf("domain = EXAMPLE\ndns_domain = example.com\n");
  ASSERT_EQ(GetPrimaryDomainName(&domain, &dns_domain), plat::S_OK);
  EXPECT_EQ(Utf8(domain), "EXAMPLE");
  EXPECT_EQ(Utf8(dns_domain), "example.com");
  // A null dns_domain is allowed; only the NT name is filled.
  ASSERT_EQ(GetPrimaryDomainName(&domain, nullptr), plat::S_OK);
  EXPECT_EQ(Utf8(domain), "EXAMPLE");
}

TEST(UserTokenTest, PrimaryDomainWithoutThePolicyFunctionsIsAWin32Error) {
  plat::testing::TempMachineRoot root;
  StringC domain, dns_domain;
  // Marking the function absent gives ERROR_PROC_NOT_FOUND, marking the library absent gives
  // ERROR_MOD_NOT_FOUND, both wrapped as HRESULTs despite a configured domain, and the domain
  // output stays empty.
  root.WriteMachineConf("domain = EXAMPLE\nabsent = advapi32.dll!LsaQueryInformationPolicy\n");
  EXPECT_EQ(GetPrimaryDomainName(&domain, &dns_domain),
            plat::HRESULT_FROM_WIN32(plat::ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(domain.IsEmpty());
  root.WriteMachineConf("domain = EXAMPLE\nabsent = advapi32.dll\n");
  EXPECT_EQ(GetPrimaryDomainName(&domain, &dns_domain),
            plat::HRESULT_FROM_WIN32(plat::ERROR_MOD_NOT_FOUND));
}

TEST(UserTokenTest, LogonSessionQueryIsUnusableOnlyFor64BitBeforeVersion6) {
  // The machine reports the default version 5.1; its native processor decides.
  plat::testing::TempMachineRoot root;
  plat::SYSTEM_INFO info{};
  plat::GetNativeSystemInfo(&info);
  const bool x64 = info.wProcessorArchitecture == plat::PROCESSOR_ARCHITECTURE_AMD64;
  // GetOsVersion may hold a version the process read earlier; at 6 or later the architecture no
  // longer decides, so the test skips.
  if (GetOsVersion().MajorVersion() >= 6) GTEST_SKIP() << "the process reports version 6";
  // ComputeLogonSessionQueryUsable is called instead of the cached IsLogonSessionQueryUsable so
  // the later configuration change is seen; with GetNativeSystemInfo absent the processor cannot
  // be read and the answer is true.
  EXPECT_EQ(ComputeLogonSessionQueryUsable(), !x64);
  root.WriteMachineConf("absent = kernel32.dll!GetNativeSystemInfo\n");
  EXPECT_TRUE(ComputeLogonSessionQueryUsable());
}

TEST(UserTokenTest, LogonSessionInfoNamesTheSessionsUserOrIsUnavailable) {
  // Version 6.1 makes the query usable where this test's process reads the version first (as
  // under ctest, one process per test); a process that read 5.1 on an x64 machine before
  // checks the unavailable answer.
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(
      "os_version = 6.1\ndomain = EXAMPLE\ndns_domain = example.com\ndomain_controller = dc1\n");
  if (!plat::UserExists(kNobody)) FAIL() << "no user 65534";
  plat::ThreadTokenOverride acting(kNobody);
  StringC user, domain, dns_domain, server;
  const plat::HRESULT result = GetLogonSessionInfo(&user, &domain, &dns_domain, &server);
  // IsLogonSessionQueryUsable is fixed per process, so the test branches on it rather than on the
  // configured version.
  if (!IsLogonSessionQueryUsable()) {
    EXPECT_EQ(result, kLsaUnavailable);
    return;
  }
  ASSERT_EQ(result, plat::S_OK);
  EXPECT_EQ(Utf8(user), plat::AccountNameOfUid(kNobody));
  EXPECT_EQ(Utf8(domain), "EXAMPLE");
  EXPECT_EQ(Utf8(dns_domain), "example.com");
  // The logon server comes back upper-case although the configuration gives it in lower case.
  EXPECT_EQ(Utf8(server), "DC1");
}

TEST(UserTokenTest, LogonSessionInfoWithoutTheSecurityLibraryIsUnavailable) {
  plat::testing::TempMachineRoot root;
  // A missing library and a missing function inside it both make the query unusable, with the same
  // status.
  for (const char* absent : {"secur32.dll", "secur32.dll!LsaFreeReturnBuffer"}) {
    SCOPED_TRACE(absent);
    root.WriteMachineConf(std::string("absent = ") + absent + "\n");
    StringC user, domain, dns_domain, server;
    EXPECT_EQ(GetLogonSessionInfo(&user, &domain, &dns_domain, &server), kLsaUnavailable);
  }
}

}  // namespace
