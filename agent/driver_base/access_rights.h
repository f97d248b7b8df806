// Small decisions of the driver that the installer and the run's set-up ask for: whether the user
// may change the applications of an install profile, multi-user support, the facts the
// preference bootstrap computes (the requester's account, profiles, the machine's name), and the
// call into the suite's optional network-selection library.
#pragma once

#include <memory>
#include <string>

#include "common/runtime/dyn_load.h"
#include "platform/com.h"

class KrlContextC;

// "Public": false when PublicAppAccess is exactly "NoAccess", else CanModifyPublic (default
// false). "Private": false when PrivateAppAccess is exactly "NoAccess" or multi-user support is
// off, else CanModifyPrivate (default false). Any other profile: false. The values come from the
// current kit context's preferences.
bool CanModifyProfile(const char* profile);

// MultiUserSupport of the current context's preferences (ParseBoolText, default false).
bool IsMultiUserSupport();

// The requesting user's account name, which the worker entry keeps from the requester's context
// reply; empty outside a worker run.
std::string GetRequesterAccountName();
void SetRequesterAccountName(const std::string& name);

// True on the NT family; on Windows 9x whether HKLM "Network\Logon" "UserProfiles" reads 1.
bool AreUserProfilesEnabled();
bool DefaultCanModifyPrivate();
bool DefaultCanModifyPublic();

// The computer's name in lower case; "localhost" when it cannot be read into 16 bytes.
std::string GetMachineName();

// The suite's installation directory: the value TOLVInstallDir of the suite's root key under
// HKEY_LOCAL_MACHINE; empty when there is none.
std::string SuiteInstallDirectory();

// The network-selection library: "<TOLVInstallDir>\Common\Vantrel.dll" when the suite's root key
// names its installation directory and it loads there, else "vantrel.dll" as the system finds
// libraries (never in the current directory). The object may hold no library.
std::unique_ptr<DynLoadC> LoadNetworkSelectionLibrary();

// The library's VtlCalculateDownloadPriorities (context) answer, or E_FAIL when the library or
// the export is missing.
plat::HRESULT CalculateDownloadPriorities(KrlContextC* context);
