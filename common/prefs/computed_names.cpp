/*
 * Computes the computer's and the user's names and domains into a preferences store, through
 * BuildIdentityValues. The steps run in a fixed order: computer names come from the OS, then the
 * machine's primary domain comes through the services, then user names are read while the
 * requester is impersonated. Last, and only for a domain member, value functions are attached that
 * look up directory names on first read. Each service is optional: a null function or a negative
 * HRESULT leaves its values unset or lets them come from the requester's environment variables.
 */
#include "common/prefs/computed_names.h"

#include <memory>
#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/identity/user_token.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/value_functions.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/env.h"
#include "platform/security.h"
#include "platform/sysinfo.h"

namespace {

// The environment variable of the run; empty when it is not set.
StringC RequesterVariable(const env_IdentityServicesC& services, const char* name) {
  // When the run supplies its own environment lookup, only that is consulted; a null answer
  // becomes an empty string.
  if (services.GetRequesterEnvironmentVariable) {
    const char* value = services.GetRequesterEnvironmentVariable(name);
    return StringC::FromText(value ? value : "", kEncSystem8);
  }
  // A null buffer makes the call return the size needed including the terminator; 0 means the
  // variable is unset.
  const plat::DWORD needed = plat::GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return StringC::FromText("", kEncAscii);
  std::string value(needed, '\0');
  const plat::DWORD length = plat::GetEnvironmentVariableA(name, value.data(), needed);
  // On success the second call returns the length without the terminator, e.g. "LAB" gives needed
  // 4 and length 3. If the value grew between the calls, the return is not below needed and the
  // value is dropped as empty.
  value.resize(length < needed ? length : 0);
  return StringC::FromText(value.c_str(), kEncSystem8);
}

void Set(env_EnvironmentI* store, const StringC& name, const StringC& value) {
  store->Get(env_EnvOptsC(name, 0))->SetValue(value);
}

// The same length and equal without regard to letter case.
bool SameName(const StringC& a, const StringC& b) {
  // Letter case is ignored, so "BOB" matches "bob" and "Lab" matches "lab".
  return a.Length() == b.Length() && a.CompareIgnoreCase(b) == 0;
}

StringC Empty() { return StringC::FromText("", kEncAscii); }

bool IsNt() { return GetOsVersion().PlatformCode() == OsVersionC::kWin32Nt; }

bool IsLocalSystem(const env_IdentityServicesC& services) {
  bool is_system = false;
  // A missing service or a negative HRESULT both count as not running as local system.
  if (!services.IsRunningAsLocalSystem || services.IsRunningAsLocalSystem(&is_system) < 0) {
    return false;
  }
  return is_system;
}

// Step 1 and 2: the computer's NetBIOS name in lower case and its fully qualified DNS name.
void SetComputerNames(env_EnvironmentI* store) {
  // size goes in as the buffer's capacity in characters.
  char name[260];
  plat::DWORD size = sizeof(name);
  if (plat::GetComputerNameA(name, &size)) {
    Set(store, PreferenceNames::ComputerName, StringC::FromText(name, kEncSystem8).ToLower());
  }
  // The extended name function is looked up at run time; when it is absent, ComputerDNSName stays
  // unset while ComputerName is still written.
  DynLoadC kernel32(StringC::FromText("kernel32", kEncAscii), true);
  using GetComputerNameExWF = plat::BOOL (*)(int, plat::WCHAR*, plat::DWORD*);
  auto get_name_ex =
      reinterpret_cast<GetComputerNameExWF>(kernel32.GetProcAddress("GetComputerNameExW"));
  if (get_name_ex) {
    plat::WCHAR dns_name[512];
    // Capacity in WCHARs, not bytes.
    plat::DWORD length = 512;
    if (get_name_ex(plat::ComputerNamePhysicalDnsFullyQualified, dns_name, &length)) {
      // Unlike ComputerName, the DNS name keeps its letter case.
      Set(store, PreferenceNames::ComputerDNSName, StringC::FromWideText(dns_name));
    }
  }
}

// Step 3: the machine's primary domain; true when the computer belongs to one.
bool SetComputerDomain(env_EnvironmentI* store, const env_IdentityServicesC& services) {
  // Returning false here also keeps the directory-name functions from being attached.
  if (!IsNt() || !services.GetPrimaryDomainName) return false;
  StringC nt_domain, dns_domain;
  if (services.GetPrimaryDomainName(&nt_domain, &dns_domain) < 0) return false;
  Set(store, PreferenceNames::ComputerNTDomain, nt_domain);
  // The DNS name is preferred, and the NT name stands in when it is empty: NT "LAB" with DNS ""
  // gives "LAB".
  Set(store, PreferenceNames::OSComputerDomain, dns_domain.IsEmpty() ? nt_domain : dns_domain);
  // A machine in a workgroup answers the query with empty names: it has no domain to ask.
  return !nt_domain.IsEmpty();
}

// Steps 5 to 10, while the requester is impersonated.
void SetUserNames(env_EnvironmentI* store, const env_IdentityServicesC& services) {
  // All four start empty so that each fallback below can test IsEmpty.
  StringC user = Empty(), domain = Empty(), dns_domain = Empty(), logon_server = Empty();
  bool have_user = false;
  if (IsNt() && services.GetUserAndDomainName &&
      services.GetUserAndDomainName(&user, &domain) >= 0) {
    have_user = true;
    Set(store, PreferenceNames::UserNTDomain, domain);
    StringC session_user, session_domain;
    // Logon-session details are only asked for on major version 5 or later.
    if (GetOsVersion().MajorVersion() >= 5 && services.GetLogonSessionInfo &&
        services.GetLogonSessionInfo(&session_user, &session_domain, &dns_domain, &logon_server) >=
            0) {
      // A session of another account (a service account acting for a requester) says nothing
      // of this user's domains.
      if (!SameName(session_user, user) || !SameName(session_domain, domain)) {
        // Clearing both sends UserDomain and OSUserLogonDomain to the requester's variables below;
        // the session's logon server is still used. Session "svc"/"lab" against "Bob"/"LAB" clears
        // them.
        domain = Empty();
        dns_domain = Empty();
      }
    }
  }
  if (!have_user) {
    char name[260];
    plat::DWORD size = sizeof(name);
    // Reached when the user service is null or fails; UserNTDomain then stays unset.
    user = plat::GetUserNameA(name, &size) ? StringC::FromText(name, kEncSystem8) : Empty();
  }
  // For example, "Bob" is stored as "bob".
  Set(store, PreferenceNames::UserName, user.ToLower());
  Set(store, PreferenceNames::AdminUser, BoolToText(IsAdministratorUser(services)));
  Set(store, PreferenceNames::SystemUser, BoolToText(IsLocalSystem(services)));

  // A variable that is set but empty counts as absent, so neither name is written.
  if (domain.IsEmpty()) domain = RequesterVariable(services, "UserDomain");
  if (!domain.IsEmpty()) {
    Set(store, PreferenceNames::UserDomain, domain);
    Set(store, PreferenceNames::OSUserLogonDomain, domain);
  }
  if (dns_domain.IsEmpty()) dns_domain = RequesterVariable(services, "USERDNSDOMAIN");
  if (!dns_domain.IsEmpty()) {
    // This overwrites the NT domain written above: "LAB" then "Lab.Example.COM" leaves
    // "lab.example.com".
    Set(store, PreferenceNames::OSUserLogonDomain, dns_domain.ToLower());
  }
  // A server named by the session wins; the variable is read only when the session gave none.
  if (logon_server.IsEmpty()) {
    const StringC variable = RequesterVariable(services, "LogonServer");
    if (!variable.IsEmpty()) Set(store, PreferenceNames::LogonServer, variable);
  } else {
    Set(store, PreferenceNames::LogonServer, logon_server);
  }
}

// The directory-name caches and their value functions: they live until the process ends, since
// every layer's parameters keep pointers to them, and stay reachable from here.
struct DirectoryFunctionsC {
  std::vector<std::unique_ptr<env_ADNameCacheC>> caches;
  std::vector<std::unique_ptr<env_FunctionI>> functions;
};

DirectoryFunctionsC& DirectoryFunctions() {
  static DirectoryFunctionsC* kept = new DirectoryFunctionsC;  // never deleted
  return *kept;
}

// Step 12: the directory names, computed on first read.
void AttachDirectoryNames(env_EnvironmentI* store) {
  DirectoryFunctionsC& kept = DirectoryFunctions();
  // Each call adds a new cache, which the six directory parameters of that store share.
  kept.caches.push_back(std::make_unique<env_ADNameCacheC>());
  env_ADNameCacheC* cache = kept.caches.back().get();
  for (const env_EnvOptsC* id :
       {&PreferenceNames::ComputerDN.Get(), &PreferenceNames::ComputerUniqueId.Get(),
        &PreferenceNames::UserDN.Get(), &PreferenceNames::UserDisplayName.Get(),
        &PreferenceNames::UserPrincipalName.Get(), &PreferenceNames::UserUniqueId.Get()}) {
    KrlEnvParamI* parameter = store->Get(*id);
    // The unique_ptr keeps the function's address stable when the vector grows, so the pointer
    // given to the parameter stays valid.
    kept.functions.emplace_back(cache->MakeValueFunction(id->GetName()));
    parameter->ApplyToAll(kept.functions.back().get());
  }
}

}  // namespace

// ImpersonateClient, Revert and GetRequesterEnvironmentVariable stay null, so nothing is
// impersonated and the process environment is read.
env_IdentityServicesC env_PlainRunIdentityServices() {
  env_IdentityServicesC services;
  services.GetLogonSessionInfo = &GetLogonSessionInfo;
  services.GetPrimaryDomainName = &GetPrimaryDomainName;
  services.GetUserAndDomainName = &GetUserAndDomainName;
  services.IsRunningAsLocalSystem = &IsRunningAsLocalSystem;
  services.IsUserAdministrator = &IsUserAdministrator;
  return services;
}

env_ImpersonationC::env_ImpersonationC(const env_IdentityServicesC& services)
    : revert_(services.Revert) {
  if (services.ImpersonateClient) services.ImpersonateClient();
}

env_ImpersonationC::~env_ImpersonationC() {
  if (revert_) revert_();
}

bool IsAdministratorUser(const env_IdentityServicesC& services) {
  bool is_administrator = false;
  // A missing service or a negative HRESULT both give false.
  if (!services.IsUserAdministrator || services.IsUserAdministrator(&is_administrator) < 0) {
    return false;
  }
  return is_administrator;
}

void BuildIdentityValues(env_EnvironmentI* store, const env_IdentityServicesC& services) {
  // The computer steps run before impersonation, so they see the process's own identity.
  SetComputerNames(store);
  const bool has_domain = SetComputerDomain(store, services);
  {
    // The scope ends the impersonation before the directory functions are attached.
    env_ImpersonationC impersonation(services);
    SetUserNames(store, services);
  }
  if (has_domain) AttachDirectoryNames(store);
}
