#include "agent/install/cache_directories.h"

#include <string>
#include <vector>

#include "agent/driver_base/access_rights.h"
#include "agent/install/app_store.h"
#include "agent/install/install_text.h"
#include "common/kit/file_helpers.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr char kNoAccess[] = "NoAccess";

std::string Preference(EnvPreferencesC* preferences, const char* name, bool expand) {
  return Sys8StringBufC(preferences->GetValueByName(SystemText(name), expand)).Text();
}

void SetPreference(EnvPreferencesC* preferences, const char* name, const std::string& value) {
  preferences->SetValueByName(SystemText(name), SystemText(value.c_str()));
}

// True when the directory is there afterwards.
bool EnsureDirectory(const std::string& path) {
  if (!IsDirectoryName(path.c_str())) CreateDirectoryTree(path.c_str());
  return IsDirectoryName(path.c_str());
}

// "Common", the account name and "Callout", as far as the user may change their applications.
std::vector<std::string> ProfileDirectories(EnvPreferencesC* preferences) {
  std::vector<std::string> names;
  if (CanModifyProfile("Public") && Preference(preferences, "PublicAppAccess", false) != kNoAccess)
    names.push_back("Common");
  if (CanModifyProfile("Private") &&
      Preference(preferences, "PrivateAppAccess", false) != kNoAccess)
    names.push_back(Preference(preferences, "UserAccountName", false));
  names.push_back("Callout");
  return names;
}

// Makes the directory and the profile directories in it; every one is tried.
bool EnsureProfileDirectories(EnvPreferencesC* preferences, const std::string& directory) {
  if (!EnsureDirectory(directory)) return false;
  bool made = true;
  for (const std::string& name : ProfileDirectories(preferences)) {
    made = EnsureDirectory(directory + "\\" + name) && made;
  }
  return made;
}

// <prefix>Callout, <prefix>Common and <prefix><account> (or the public value when the user may
// not change private applications) into the three preferences, raw.
void SetCachePreferences(EnvPreferencesC* preferences, const std::string& prefix,
                         const char* callout, const char* common, const char* personal) {
  SetPreference(preferences, callout, prefix + "Callout");
  SetPreference(preferences, common, prefix + "Common");
  SetPreference(preferences, personal,
                CanModifyProfile("Private")
                    ? prefix + Preference(preferences, "UserAccountName", false)
                    : Preference(preferences, common, false));
}

}  // namespace

bool PreparePackageCacheDirectories(bool create) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string root = Preference(&preferences, "PkgCacheDirectory", true);
  // No cache folder is no cache: "\Application" and the others would land in the root of
  // whatever drive is current.
  if (root.empty()) return false;
  if (create) {
    for (const char* category : kPackageCategories) {
      if (!EnsureProfileDirectories(&preferences, root + "\\" + category)) return false;
    }
  }
  SetCachePreferences(&preferences, root + "\\Application\\", "CalloutPkgCache", "PublicPkgCache",
                      "PrivatePkgCache");
  return true;
}

bool PrepareAppCacheDirectories() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string root = Preference(&preferences, "CacheDirectory", true);
  if (root.empty() || !EnsureProfileDirectories(&preferences, root)) return false;
  SetCachePreferences(&preferences, root + "\\", "CalloutAppCache", "PublicAppCache",
                      "PrivateAppCache");
  return true;
}
