/*
 * Tests that the platform's Windows-style domain, account, LSA, directory and name-translation
 * calls take their answers from a machine configuration written under a temporary machine root.
 * Most tests build a TempMachineRoot, check the answers for a machine that is not joined, then
 * write kJoined with WriteMachineConf and check that the same calls now report the domain. The
 * answers change within the same process after each write, and handles opened before a write (the
 * LSA policy) answer the new state. The flat domain, the DNS domain and the controller are
 * upper-cased, lower-cased or kept as written depending on the call, and the tests pin each form.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

// The expected answers fix the case rules. The flat name becomes "EXAMPLE". The DNS domain becomes
// "corp.example.com". The controller is "dc7" in GetMachineDomainInfo and in DNS-form names, but
// stays "DC7" as a logon server and in NetGetDCName.
constexpr const char* kJoined =
    "domain = example\n"
    "dns_domain = Corp.Example.com\n"
    "domain_controller = DC7\n";

// LSA_UNICODE_STRING.Length counts bytes, not characters, so it is halved: Length 14 yields 7
// UTF-16 units. The view is bounded by that length because the buffer need not end in a null.
std::string Narrow(const LSA_UNICODE_STRING& text) {
  return fs::ToUtf8(std::u16string_view(text.Buffer, text.Length / sizeof(WCHAR)));
}

std::string ComputerName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1];
  // The size goes in as the capacity including the terminator and comes back as the name's length
  // without it, so the string excludes the null.
  DWORD size = sizeof(buffer);
  EXPECT_TRUE(GetComputerNameA(buffer, &size));
  return std::string(buffer, size);
}

// With an empty root the machine is unjoined in the workgroup "WORKGROUP" and both domain names
// are empty.
TEST(SecurityDomainTest, MachineConfNamesTheDomainOrAWorkgroup) {
  plat::testing::TempMachineRoot root;
  MachineDomainInfo info = GetMachineDomainInfo();
  EXPECT_FALSE(info.joined);
  EXPECT_EQ(info.workgroup, "WORKGROUP");
  EXPECT_EQ(info.nt_domain, "");
  EXPECT_EQ(info.dns_domain, "");

  root.WriteMachineConf(kJoined);
  info = GetMachineDomainInfo();
  EXPECT_TRUE(info.joined);
  EXPECT_EQ(info.nt_domain, "EXAMPLE");
  EXPECT_EQ(info.dns_domain, "corp.example.com");
  EXPECT_EQ(info.controller, "dc7");

  // With only "domain" given, dns_domain falls back to the lower-cased domain ("Lab" gives "lab")
  // and the controller defaults to "dc".
  root.WriteMachineConf("domain = Lab\nworkgroup = Crew\n");
  info = GetMachineDomainInfo();
  EXPECT_EQ(info.dns_domain, "lab");
  EXPECT_EQ(info.controller, "dc");
}

TEST(SecurityDomainTest, AccountsOfSidsNameTheDomainWhenJoined) {
  plat::testing::TempMachineRoot root;
  std::string name, domain;
  // The local-system SID resolves to SYSTEM under NT AUTHORITY before any configuration is
  // written.
  ASSERT_TRUE(LookUpAccountOfSid("S-1-5-18", &name, &domain));
  EXPECT_EQ(name, "SYSTEM");
  EXPECT_EQ(domain, "NT AUTHORITY");
  const UserId uid = 65534;  // nobody, in every user database
  if (!UserExists(uid)) FAIL() << "no user 65534";
  ASSERT_TRUE(LookUpAccountOfSid(SidTextOfUid(uid), &name, &domain));
  EXPECT_EQ(name, AccountNameOfUid(uid));
  // While unjoined, a local user's account domain is the computer name.
  EXPECT_EQ(domain, ComputerName());
  root.WriteMachineConf(kJoined);
  ASSERT_TRUE(LookUpAccountOfSid(SidTextOfUid(uid), &name, &domain));
  EXPECT_EQ(domain, "EXAMPLE");
  // The builtin Administrators alias SID is not resolved by this lookup, even when joined.
  EXPECT_FALSE(LookUpAccountOfSid("S-1-5-32-544", &name, &domain));
}

// UidOfToken(nullptr) reads the calling thread's token, which follows the override. The process
// token opened inside the override still maps to geteuid() after the override ends.
TEST(SecurityDomainTest, ProcessTokenIsTheEffectiveUserWhateverTheThreadActsAs) {
  HANDLE token = nullptr;
  {
    ThreadTokenOverride acting(4242);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
    EXPECT_EQ(UidOfToken(nullptr), std::optional<UserId>(4242));
  }
  EXPECT_EQ(UidOfToken(token), std::optional<UserId>(::geteuid()));
  // An arbitrary handle value yields no uid, and a null output pointer makes OpenProcessToken
  // fail.
  EXPECT_FALSE(UidOfToken(reinterpret_cast<HANDLE>(0x1234)).has_value());
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, nullptr));
}

TEST(SecurityDomainTest, ComputerNameExGivesTheFullyQualifiedNameWhenJoined) {
  plat::testing::TempMachineRoot root;
  WCHAR buffer[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buffer, &size));
  const std::string host = fs::ToUtf8(std::u16string_view(buffer, size));
  // While unjoined, the fully qualified name is the bare host, with no dot.
  EXPECT_EQ(host.find('.'), std::string::npos);

  root.WriteMachineConf(kJoined);
  size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buffer, &size));
  EXPECT_EQ(fs::ToUtf8(std::u16string_view(buffer, size)), host + ".corp.example.com");

  // A buffer too small gets ERROR_MORE_DATA, and the size returned is the need including the
  // terminator. ".corp.example.com" is 17 characters, plus 1 for the null, which gives host.size()
  // + 18.
  size = 3;
  EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, host.size() + 18);
  size = 256;
  // A name format outside the accepted values is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(GetComputerNameExW(8, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SecurityDomainTest, LogonSessionDataNamesTheTokensUser) {
  plat::testing::TempMachineRoot root;
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined);
    // Writing an empty configuration returns the root to the unjoined state, so both states run in
    // one root.
    root.WriteMachineConf(joined ? kJoined : "");
    ThreadTokenOverride acting(65534);
    if (!UserExists(65534)) FAIL() << "no user 65534";
    // The logon id belongs to the current thread's token, which is the overridden uid 65534.
    LUID id = CurrentTokenLogonId();
    SECURITY_LOGON_SESSION_DATA* data = nullptr;
    ASSERT_EQ(LsaGetLogonSessionData(&id, &data), STATUS_SUCCESS);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Narrow(data->UserName), AccountNameOfUid(65534));
    EXPECT_EQ(Narrow(data->LogonDomain), joined ? "EXAMPLE" : ComputerName());
    // Unjoined, both the logon domain and the logon server are the computer name. Joined, the
    // server keeps the controller's case as written ("DC7").
    EXPECT_EQ(Narrow(data->LogonServer), joined ? "DC7" : ComputerName());
    EXPECT_EQ(Narrow(data->DnsDomainName), joined ? "corp.example.com" : "");
    EXPECT_EQ(LsaFreeReturnBuffer(data), STATUS_SUCCESS);
  }
  // A LUID that names no session gets STATUS_NO_SUCH_LOGON_SESSION, while a null LUID pointer is a
  // parameter error.
  LUID bad{5, 0};
  SECURITY_LOGON_SESSION_DATA* data = nullptr;
  EXPECT_EQ(LsaGetLogonSessionData(&bad, &data), STATUS_NO_SUCH_LOGON_SESSION);
  EXPECT_EQ(LsaGetLogonSessionData(nullptr, &data), STATUS_INVALID_PARAMETER);
}

TEST(SecurityDomainTest, PolicyAnswersTheDomainOnlyWhenJoined) {
  plat::testing::TempMachineRoot root;
  LSA_OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof(attributes);
  LSA_HANDLE policy = nullptr;
  // The policy handle is opened once and reused across the configuration change below.
  ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &policy),
            STATUS_SUCCESS);

  void* buffer = nullptr;
  ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer), 0);
  auto* dns = static_cast<POLICY_DNS_DOMAIN_INFO*>(buffer);
  EXPECT_EQ(dns->Sid, nullptr);
  EXPECT_EQ(Narrow(dns->Name), "");
  LsaFreeMemory(buffer);
  ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyPrimaryDomainInformation, &buffer), 0);
  auto* primary = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer);
  EXPECT_EQ(primary->Sid, nullptr);
  // Unjoined, the primary domain name is the workgroup and it carries no SID.
  EXPECT_EQ(Narrow(primary->Name), "WORKGROUP");
  LsaFreeMemory(buffer);

  root.WriteMachineConf(kJoined);
  ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer), 0);
  dns = static_cast<POLICY_DNS_DOMAIN_INFO*>(buffer);
  ASSERT_NE(dns->Sid, nullptr);
  // The SID here is compared as text, built as "S-1-5-21-" followed by MachineSidDomain().
  EXPECT_EQ(std::string(static_cast<const char*>(dns->Sid)), "S-1-5-21-" + MachineSidDomain());
  EXPECT_EQ(Narrow(dns->Name), "EXAMPLE");
  EXPECT_EQ(Narrow(dns->DnsDomainName), "corp.example.com");
  LsaFreeMemory(buffer);

  // An unknown information class is refused, and the NTSTATUS maps to the matching Win32 error.
  EXPECT_EQ(LsaQueryInformationPolicy(policy, 99, &buffer), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LsaNtStatusToWinError(STATUS_INVALID_PARAMETER), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LsaClose(policy), STATUS_SUCCESS);
}

TEST(SecurityDomainTest, ComputerObjectNameExistsOnlyInADomain) {
  plat::testing::TempMachineRoot root;
  WCHAR buffer[512];
  ULONG32 size = 512;
  EXPECT_FALSE(GetComputerObjectNameW(NameSamCompatible, buffer, &size));
  // Unjoined, there is no computer object, so the lookup fails with ERROR_NONE_MAPPED.
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  root.WriteMachineConf(kJoined);
  size = 512;
  ASSERT_TRUE(GetComputerObjectNameW(NameSamCompatible, buffer, &size));
  // The SAM-compatible name is the flat domain, a backslash, the computer name and a trailing "$".
  EXPECT_EQ(fs::ToUtf8(std::u16string_view(buffer, size)), "EXAMPLE\\" + ComputerName() + "$");
  size = 512;
  ASSERT_TRUE(GetComputerObjectNameW(NameFullyQualifiedDN, buffer, &size));
  // The distinguished name splits the DNS domain at its dots into DC parts (corp.example.com gives
  // DC=corp,DC=example,DC=com) beneath CN=Computers.
  EXPECT_EQ(fs::ToUtf8(std::u16string_view(buffer, size)),
            "CN=" + ComputerName() + ",CN=Computers,DC=corp,DC=example,DC=com");
}

TEST(SecurityDomainTest, DomainControllerIsFoundOnlyForTheMachinesDomain) {
  plat::testing::TempMachineRoot root;
  DOMAIN_CONTROLLER_INFOA* info = nullptr;
  const ULONG32 flags = DS_RETURN_DNS_NAME | DS_IS_FLAT_NAME | DS_DIRECTORY_SERVICE_REQUIRED;
  // A failed lookup leaves the output pointer null.
  EXPECT_EQ(DsGetDcNameA(nullptr, "EXAMPLE", nullptr, nullptr, flags, &info), ERROR_NO_SUCH_DOMAIN);
  EXPECT_EQ(info, nullptr);

  root.WriteMachineConf(kJoined);
  // The flat-name match ignores case ("example" finds EXAMPLE). With DS_RETURN_DNS_NAME the
  // controller comes back as "\\\\" plus the controller, a dot and the DNS domain.
  ASSERT_EQ(DsGetDcNameA(nullptr, "example", nullptr, nullptr, flags, &info), ERROR_SUCCESS);
  EXPECT_STREQ(info->DomainControllerName, "\\\\dc7.corp.example.com");
  EXPECT_STREQ(info->DomainName, "corp.example.com");
  EXPECT_EQ(NetApiBufferFree(info), ERROR_SUCCESS);
  // With no domain and no flags, the flat forms are returned instead.
  ASSERT_EQ(DsGetDcNameA(nullptr, nullptr, nullptr, nullptr, 0, &info), ERROR_SUCCESS);
  EXPECT_STREQ(info->DomainControllerName, "\\\\DC7");
  EXPECT_STREQ(info->DomainName, "EXAMPLE");
  NetApiBufferFree(info);
  EXPECT_EQ(DsGetDcNameA(nullptr, "OTHER", nullptr, nullptr, flags, &info), ERROR_NO_SUCH_DOMAIN);

  WCHAR* name = nullptr;
  int status = 0;
  ASSERT_EQ(NetGetJoinInformation(nullptr, &name, &status), ERROR_SUCCESS);
  // A joined machine reports NetSetupDomainName as its join status.
  EXPECT_EQ(status, NetSetupDomainName);
  NetApiBufferFree(name);
}

TEST(SecurityDomainTest, WorkstationInfoNamesTheComputerAndItsDomainOrWorkgroup) {
  plat::testing::TempMachineRoot root;
  // The workstation version is checked against GetVersionExW rather than the literal, so the two
  // calls must agree.
  root.WriteMachineConf("workgroup = HARBOUR\nos_version = 6.1\n");
  unsigned char* buffer = nullptr;
  ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &buffer), ERROR_SUCCESS);
  auto* info = reinterpret_cast<WKSTA_INFO_100*>(buffer);
  EXPECT_EQ(info->wki100_platform_id, PLATFORM_ID_NT);
  EXPECT_EQ(fs::ToUtf8(info->wki100_computername), ComputerName());
  EXPECT_EQ(fs::ToUtf8(info->wki100_langroup), "HARBOUR");
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExW(&version));
  EXPECT_EQ(info->wki100_ver_major, version.dwMajorVersion);
  EXPECT_EQ(info->wki100_ver_minor, version.dwMinorVersion);
  EXPECT_EQ(NetApiBufferFree(buffer), ERROR_SUCCESS);

  root.WriteMachineConf(kJoined);
  ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &buffer), ERROR_SUCCESS);
  // Once joined, the LAN group is the flat domain name, not the workgroup.
  EXPECT_EQ(fs::ToUtf8(reinterpret_cast<WKSTA_INFO_100*>(buffer)->wki100_langroup), "EXAMPLE");
  NetApiBufferFree(buffer);

  char16_t other[] = u"\\\\other";
  // Naming any server other than the local one gives ERROR_BAD_NETPATH.
  EXPECT_EQ(NetWkstaGetInfo(other, 100, &buffer), ERROR_BAD_NETPATH);
  EXPECT_EQ(NetWkstaGetInfo(nullptr, 101, &buffer), ERROR_INVALID_LEVEL);
  // The buffer still held the freed pointer before these calls, so this shows that a failed call
  // resets it to null.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(NetWkstaGetInfo(nullptr, 100, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(SecurityDomainTest, PrimaryControllerAndSitesExistOnlyInADomain) {
  plat::testing::TempMachineRoot root;
  unsigned char* buffer = nullptr;
  EXPECT_EQ(NetGetDCName(nullptr, nullptr, &buffer), NERR_DCNotFound);
  char** sites = nullptr;
  SOCKET_ADDRESS address = {};
  EXPECT_EQ(DsAddressToSiteNamesExA(nullptr, 1, &address, &sites, nullptr), ERROR_NO_SUCH_DOMAIN);
  EXPECT_EQ(sites, nullptr);

  // The site key is appended after the joined keys, for the site lookups below.
  root.WriteMachineConf(std::string(kJoined) + "site = Quay\n");
  struct Case {
    const char16_t* domain;
    DWORD result;
  } cases[] = {
      {nullptr, ERROR_SUCCESS},
      {u"", ERROR_SUCCESS},
      {u"EXAMPLE", ERROR_SUCCESS},
      {u"corp.example.com", ERROR_SUCCESS},
      {u"OTHER", NERR_DCNotFound},
  };
  for (const Case& c : cases) {
    // The buffer is reset each pass so that the null check on failure tests this call, not the
    // previous one.
    buffer = nullptr;
    EXPECT_EQ(NetGetDCName(nullptr, c.domain, &buffer), c.result);
    if (c.result != ERROR_SUCCESS) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    // The result is a wide "\\\\" plus the controller in its configured case.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"\\\\DC7");
    NetApiBufferFree(buffer);
  }
  EXPECT_EQ(NetGetDCName(u"\\\\other", nullptr, &buffer), ERROR_BAD_NETPATH);

  char** subnets = nullptr;
  SOCKET_ADDRESS addresses[3] = {};
  // Each of the three zeroed addresses gets the configured site and a null subnet.
  ASSERT_EQ(DsAddressToSiteNamesExA(nullptr, 3, addresses, &sites, &subnets), ERROR_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(sites[i], "Quay");
    EXPECT_EQ(subnets[i], nullptr);
  }
  NetApiBufferFree(sites);
  NetApiBufferFree(subnets);
  EXPECT_EQ(DsAddressToSiteNamesExA(nullptr, 1, nullptr, &sites, nullptr),
            ERROR_INVALID_PARAMETER);

  char16_t path[] = u"\\\\dc7\\share";
  // The buffer is preset to a non-null value to show that the failing call clears it.
  buffer = reinterpret_cast<unsigned char*>(path);
  EXPECT_EQ(NetDfsGetClientInfo(path, nullptr, nullptr, 1, &buffer), NERR_DfsNoSuchVolume);
  EXPECT_EQ(buffer, nullptr);
}

// Each function resolves through GetProcAddress by default. An "absent = module!function" line
// hides it, while LoadLibraryA still succeeds.
TEST(SecurityDomainTest, DirectoryFunctionsAreBoundThroughTheModuleTable) {
  plat::testing::TempMachineRoot root;
  struct Case {
    const char* module;
    const char* function;
  } cases[] = {
      {"netapi32", "DsGetDcNameA"},
      {"netapi32", "NetApiBufferFree"},
      {"netapi32", "DsGetSiteNameA"},
      {"netapi32", "DsAddressToSiteNamesExA"},
      {"netapi32", "NetWkstaGetInfo"},
      {"netapi32", "NetGetDCName"},
      {"netapi32", "NetGetJoinInformation"},
      {"netapi32", "NetDfsGetClientInfo"},
      {"secur32", "LsaGetLogonSessionData"},
      {"secur32", "GetComputerObjectNameW"},
      {"advapi32", "LsaQueryInformationPolicy"},
      {"kernel32", "GetComputerNameExW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // The configuration is reset first so that the previous case's "absent" line cannot hide this
    // function.
    root.WriteMachineConf("");
    HMODULE module = LoadLibraryA(c.module);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, c.function), nullptr);
    FreeLibrary(module);
    root.WriteMachineConf(std::string("absent = ") + c.module + "!" + c.function);
    module = LoadLibraryA(c.module);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, c.function), nullptr);
    FreeLibrary(module);
  }
}

std::string FromBstr(BSTR text) {
  // SysStringLen gives the length in characters, without the terminator.
  return fs::ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// Owns one BSTR and frees it on destruction. A temporary such as Bstr("x").value stays valid until
// the end of the full expression, which covers the call that takes it.
struct Bstr {
  explicit Bstr(const std::string& text) {
    const std::u16string wide = fs::FromUtf8(text);
    value = SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
  }
  ~Bstr() { SysFreeString(value); }
  BSTR value;
};

TEST(SecurityDomainTest, NameTranslatorExistsOnlyInADomain) {
  plat::testing::TempMachineRoot root;
  // The output is preset to non-null to show that a refused creation sets it to null. Unjoined,
  // the class is not registered.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateNameTranslator(IID_IADsNameTranslate, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  root.WriteMachineConf(kJoined);
  ASSERT_EQ(CreateNameTranslator(IID_IADsNameTranslate, &object), S_OK);
  static_cast<IADsNameTranslate*>(object)->Release();
  // A null output pointer gives E_POINTER, and an unknown IID gives E_NOINTERFACE.
  EXPECT_EQ(CreateNameTranslator(IID_IUnknown, nullptr), E_POINTER);
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CreateNameTranslator(other, &object), E_NOINTERFACE);
}

TEST(SecurityDomainTest, NameTranslatorAnswersTheComputerAndUsersOfTheDomain) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(kJoined);
  void* object = nullptr;
  ASSERT_EQ(CreateNameTranslator(IID_IADsNameTranslate, &object), S_OK);
  auto* translator = static_cast<IADsNameTranslate*>(object);
  BSTR out = nullptr;
  // Set before a successful Init is E_UNEXPECTED. Init accepts only the controller's DNS name
  // among those tried here, and "elsewhere" maps to ERROR_NO_SUCH_DOMAIN.
  EXPECT_EQ(translator->Set(ADS_NAME_TYPE_NT4, Bstr("EXAMPLE\\x").value), E_UNEXPECTED);
  EXPECT_EQ(translator->Init(ADS_NAME_INITTYPE_SERVER, Bstr("elsewhere").value),
            HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
  ASSERT_EQ(translator->Init(ADS_NAME_INITTYPE_SERVER, Bstr("dc7.corp.example.com").value), S_OK);

  const std::string computer = ComputerName();
  ASSERT_EQ(translator->Set(ADS_NAME_TYPE_NT4, Bstr("EXAMPLE\\" + computer + "$").value), S_OK);
  ASSERT_EQ(translator->Get(ADS_NAME_TYPE_1779, &out), S_OK);
  EXPECT_EQ(FromBstr(out), "CN=" + computer + ",CN=Computers,DC=corp,DC=example,DC=com");
  SysFreeString(out);
  ASSERT_EQ(translator->Get(ADS_NAME_TYPE_GUID, &out), S_OK);
  const std::string guid = FromBstr(out);
  SysFreeString(out);
  // A braced GUID is 32 hex digits plus 4 hyphens plus 2 braces, which is 38 characters.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');

  if (UserExists(65534)) {
    const std::string user = AccountNameOfUid(65534);
    // The domain part of an NT4 name is matched without regard to case.
    ASSERT_EQ(translator->Set(ADS_NAME_TYPE_NT4, Bstr("example\\" + user).value), S_OK);
    ASSERT_EQ(translator->Get(ADS_NAME_TYPE_USER_PRINCIPAL_NAME, &out), S_OK);
    EXPECT_EQ(FromBstr(out), user + "@corp.example.com");
    SysFreeString(out);
    ASSERT_EQ(translator->Get(ADS_NAME_TYPE_GUID, &out), S_OK);
    // The user's GUID must differ from the computer's GUID read earlier.
    EXPECT_NE(FromBstr(out), guid);
    SysFreeString(out);
  }
  EXPECT_EQ(translator->Set(ADS_NAME_TYPE_NT4, Bstr("EXAMPLE\\no-such-user-here").value),
            HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
  EXPECT_EQ(translator->Set(ADS_NAME_TYPE_NT4, Bstr("OTHER\\" + computer + "$").value),
            HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
  // After the failed Sets, Get has no name to translate and returns E_UNEXPECTED.
  EXPECT_EQ(translator->Get(ADS_NAME_TYPE_1779, &out), E_UNEXPECTED);
  // A 1779 name given as input is refused with E_INVALIDARG.
  EXPECT_EQ(translator->Set(ADS_NAME_TYPE_1779, Bstr("CN=x").value), E_INVALIDARG);
  translator->Release();
}

}  // namespace
