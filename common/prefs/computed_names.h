// The computer's and the user's names and domains, computed at start-up into the first layer of
// preferences (the identity step of env_EnvDefaultBuilderC), and the services that step needs
// from the layers above the preference engine.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "platform/com.h"

// What the identity and folder steps ask of the machine and of the run: the token, session and
// domain functions (common/identity), the worker pipe's impersonation of the requester and the
// requester's environment. The default builder takes them as an argument; whoever starts the
// program hands in the services of its run. A function left null answers as failing
// (E_NOTIMPL); without ImpersonateClient and Revert nothing is impersonated (a plain run);
// without GetRequesterEnvironmentVariable the process's own environment is read.
struct env_IdentityServicesC {
  plat::HRESULT (*GetLogonSessionInfo)(StringC* user, StringC* logon_domain, StringC* dns_domain,
                                       StringC* logon_server) = nullptr;
  plat::HRESULT (*GetPrimaryDomainName)(StringC* domain, StringC* dns_domain) = nullptr;
  plat::HRESULT (*GetUserAndDomainName)(StringC* user, StringC* domain) = nullptr;
  plat::HRESULT (*IsRunningAsLocalSystem)(bool* is_system) = nullptr;
  plat::HRESULT (*IsUserAdministrator)(bool* is_administrator) = nullptr;
  void (*ImpersonateClient)() = nullptr;
  void (*Revert)() = nullptr;
  // The value of an environment variable for the run, or null when it is not set.
  const char* (*GetRequesterEnvironmentVariable)(const char* name) = nullptr;
};

// The services of a plain run: the identity functions of the process's own token, nothing to
// impersonate, the process's own environment.
env_IdentityServicesC env_PlainRunIdentityServices();

// Impersonates the requesting user for the life of the object (nothing in a plain run).
class env_ImpersonationC {
 public:
  explicit env_ImpersonationC(const env_IdentityServicesC& services);
  ~env_ImpersonationC();
  env_ImpersonationC(const env_ImpersonationC&) = delete;
  env_ImpersonationC& operator=(const env_ImpersonationC&) = delete;

 private:
  void (*revert_)();
};

// The identity step of the default builder: sets ComputerName, ComputerDNSName,
// ComputerNTDomain, OSComputerDomain, UserNTDomain, UserName, AdminUser, SystemUser, UserDomain,
// OSUserLogonDomain and LogonServer in the store, and, when the computer belongs to a domain,
// attaches the directory-name cache's value functions to ComputerDN, ComputerUniqueId, UserDN,
// UserDisplayName, UserPrincipalName and UserUniqueId, which look the names up when first read.
// Whatever cannot be found is left unset; nothing is reported.
void BuildIdentityValues(env_EnvironmentI* store, const env_IdentityServicesC& services);

// True when the current token is a member of the Administrators group; false also when the test
// fails.
bool IsAdministratorUser(const env_IdentityServicesC& services);
