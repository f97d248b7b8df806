/*
 * Copies the preference engine's identity services, points five of them at the driver's token and
 * domain functions, and stores the set back.
 */
#include "agent/driver/identity_services.h"

#include "agent/driver/user_token.h"
#include "common/prefs/computed_names.h"

void InstallIdentityServices() {
  // Starts from the current set, so entries not assigned here keep their values when the copy is
  // stored back whole.
  env_IdentityServicesC services = env_GetIdentityServices();
  services.GetLogonSessionInfo = &GetLogonSessionInfo;
  services.GetPrimaryDomainName = &GetPrimaryDomainName;
  services.GetUserAndDomainName = &GetUserAndDomainName;
  services.IsRunningAsLocalSystem = &IsRunningAsLocalSystem;
  services.IsUserAdministrator = &IsUserAdministrator;
  env_SetIdentityServices(services);
}
