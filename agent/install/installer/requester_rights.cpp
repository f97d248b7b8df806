/*
 * Decides whether the requester may uninstall, downgrade or replace an installed package. A change
 * is allowed for the modifiable private profile or when the requester is not limited to machine
 * preferences; otherwise it is logged and refused. Each refusal sets a shared flag that callers
 * can read with PackageChangeRefused and clear with ForgetPackageChangeRefusal.
 */
#include "agent/install/installer/requester_rights.h"

#include <cstring>

#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/machine_preferences.h"
#include "agent/install/installer/result_messages.h"
#include "agent/install/rules/pkg_comparer.h"
#include "common/log/log_manager.h"

namespace {

constexpr char kOwnProfile[] = "Private";

// Function-local static shared by the public functions; it stays true until explicitly cleared.
bool& Refused() {
  static bool refused = false;
  return refused;
}

const char* Verb(PackageChangeE change) {
  switch (change) {
    case PackageChangeE::kUninstall:
      return "uninstall";
    case PackageChangeE::kDowngrade:
      return "downgrade";
    case PackageChangeE::kReplace:
      return "replace";
  }
  // Fallback verb for values outside the listed cases.
  return "change";
}

}  // namespace

bool MayChangeInstalledPackage(PackageChangeE change, const char* name, const char* profile) {
  // The private profile is the requester's own only while its cache is the account's own.
  if (profile != nullptr && std::strcmp(profile, kOwnProfile) == 0 &&
      CanModifyProfile(kOwnProfile)) {
    return true;
  }
  if (!RequesterLimitedToMachinePreferences()) return true;
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPackageChangeRefused,
                              kPackageChangeRefusedText, Verb(change), name != nullptr ? name : "",
                              profile != nullptr ? profile : "");
  // Null name or profile is logged as an empty string.
  Refused() = true;
  return false;
}

bool MayUpdateInstalledPackage(int comparison, bool same_contents, bool revision, const char* name,
                               const char* profile) {
  if (comparison == kVersionDowngrade) {
    return MayChangeInstalledPackage(PackageChangeE::kDowngrade, name, profile);
  }
  // Same version with identical contents and no revision, for example, skips the check.
  if (revision || (comparison == kVersionSame && !same_contents)) {
    return MayChangeInstalledPackage(PackageChangeE::kReplace, name, profile);
  }
  // Other comparisons, such as upgrades, need no rights check.
  return true;
}

bool PackageChangeRefused() { return Refused(); }

void ForgetPackageChangeRefusal() { Refused() = false; }
