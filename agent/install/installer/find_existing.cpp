/*
 * Finds whether a package is already present, and in which install profile. It looks in the
 * package-cache store picked by the PkgType preference and, for application-like types, in the
 * application caches. When InstallerSetUserDomain reads true, only the profile named by
 * InstallProfile is searched. Otherwise Private, Public and Callout are tried in that order until
 * one hits. FindExistingPackage writes such a hit back to InstallProfile and logs the outcome, and
 * preferences are read from the current context's environment at every call.
 */
#include "agent/install/installer/find_existing.h"

#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/launcher_app_cache.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr char kNoAccess[] = "NoAccess";
// The order is the search order: the first profile with a hit wins.
constexpr const char* kSearchProfiles[] = {"Private", "Public", "Callout"};

QVTStringC RawPreference(EnvPreferencesC* preferences, const char* name) {
  return QVTStringC::FromStringC(preferences->GetValueByName(FromSystem8(name), false));
}

// Text that does not parse as a boolean counts as false, so an unset or unreadable preference
// selects the full profile search.
bool ReadsTrue(const QVTStringC& value) { return ParseBoolText(value.ToStringC(), false); }

lod_MultiAppInfoStoreC* StoreOfType(EnvPreferencesC* preferences) {
  return GetAppStoreSet(RawPreference(preferences, "PkgType"))->GetCurrentStore();
}

// Applications, packages and packages of no type are also installed in the application caches.
bool UsesAppCaches(const QVTStringC& package_type) {
  return package_type.IsEmpty() || EqualsAsciiNoCase(package_type.CStr(), "Application") ||
         EqualsAsciiNoCase(package_type.CStr(), "Package");
}

}  // namespace

zud_LauncherAppC* FindAppInAppCaches(const QVTStringC& name, const QVTStringC& profile) {
  zud_LauncherAppCacheC* cache = GetLauncherAppCache();
  // Rescanned on every lookup so that applications written since the last call are found.
  cache->Rescan();
  return cache->Find(name.CStr(), profile);
}

LaunchRequestC* FindInstalledApplication(LaunchRequestC* request, const QVTStringC& name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  lod_MultiAppInfoStoreC* store = StoreOfType(&preferences);
  LaunchRequestC found;
  if (store != nullptr) {
    // Unlike FindExistingPackage, this path does not check first whether the preference exists.
    if (ReadsTrue(RawPreference(&preferences, "InstallerSetUserDomain"))) {
      store->Find(&found, name, RawPreference(&preferences, "InstallProfile"));
    } else {
      for (const char* profile : kSearchProfiles) {
        // A found entry carries its install profile, so a non-empty profile ends the search.
        if (!found.GetInstallProfile().IsEmpty()) break;
        store->Find(&found, name, QVTStringC::FromText(profile));
      }
    }
  }
  // A copy of the found entry, and like every copy without a package type.
  *request = found;
  request->SetPackageType(QVTStringC());
  return request;
}

bool FindExistingPackage(const QVTStringC& name, QVTStringC* profile, LaunchRequestC* request,
                         zud_LauncherAppC** application) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  // Outputs are reset first so that a miss never leaves a stale profile or application behind.
  profile->Clear();
  *application = nullptr;
  const QVTStringC package_type = RawPreference(&preferences, "PkgType");
  const bool app_caches = UsesAppCaches(package_type);
  lod_MultiAppInfoStoreC* store = GetAppStoreSet(package_type)->GetCurrentStore();

  if (preferences.ExistsByName(FromSystem8("InstallerSetUserDomain")) &&
      ReadsTrue(RawPreference(&preferences, "InstallerSetUserDomain"))) {
    *profile = RawPreference(&preferences, "InstallProfile");
    if (store != nullptr) store->Find(request, name, *profile);
    if (app_caches) *application = FindAppInAppCaches(name, *profile);
    // The given profile is kept only when either cache produced a hit; the InstallProfile
    // preference itself is left as it was.
    if (request->GetInstallProfile().IsEmpty() && *application == nullptr) profile->Clear();
  } else {
    for (const char* candidate : kSearchProfiles) {
      if (!profile->IsEmpty()) break;
      const std::string access_name = std::string(candidate) + "AppAccess";
      // Callout is never gated by an access preference; "NoAccess" must match exactly. Example:
      // with PrivateAppAccess NoAccess, Tool, held only in the private package cache, is not
      // found.
      if (std::string(candidate) != "Callout" &&
          std::string(RawPreference(&preferences, access_name.c_str()).CStr()) == kNoAccess) {
        continue;
      }
      if (store != nullptr) store->Find(request, name, QVTStringC::FromText(candidate));
      if (app_caches) *application = FindAppInAppCaches(name, QVTStringC::FromText(candidate));
      // Either a package-cache entry with a profile or an application record counts as a hit for
      // this candidate.
      if (!request->GetInstallProfile().IsEmpty() || *application != nullptr) {
        *profile = QVTStringC::FromText(candidate);
      }
    }
    // Written only on a hit, so a miss leaves the earlier InstallProfile untouched.
    if (!profile->IsEmpty()) {
      preferences.SetValueByName(FromSystem8("InstallProfile"), profile->ToStringC());
    }
  }

  if (profile->IsEmpty()) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNoExistingPackage, kNoExistingPackageText,
                                name.CStr());
    return false;
  }
  // "PkgCache" when the package cache supplied the entry, else "Cache". Example: Viewer found only
  // in the public application cache logs Cache\Public\Viewer.
  const char* where = request->GetInstallProfile().IsEmpty() ? "Cache" : "PkgCache";
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kExistingPackageFound,
                              kExistingPackageFoundText, where, profile->CStr(), name.CStr());
  return true;
}
