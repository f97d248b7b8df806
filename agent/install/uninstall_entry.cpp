/*
 * Builds the registry path of a package's Add/Remove Programs entry and deletes that key. The
 * entry name is the UninstallKey preference when set, otherwise the package name with the brand
 * word and, under multi-user support, the user; GetUninstallKeyPath joins it to the fixed root.
 * DeleteUninstallEntry removes that path under the machine hive and, for a private profile on NT 5
 * or later, under the user hive too.
 */
#include "agent/install/uninstall_entry.h"

#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/driver_base/access_rights.h"
#include "agent/install/records/install_text.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/reg_key.h"
#include "common/runtime/os_version.h"

namespace {

constexpr char kBrandWord[] = "Veldrane";

bool IsPrivateProfile(EnvPreferencesC* preferences) {
  // The comparison ignores letter case, so "PRIVATE" and "private" count as private; any other
  // value does not.
  const Sys8StringBufC profile(preferences->GetValueByName(SystemText("InstallProfile")));
  return EqualsAsciiNoCase(profile.Text(), "Private");
}

void DestroyEntryKey(plat::HKEY root, const StringC& path) {
  RegKeyC key(root, path);
  // Nothing to tell when the key is missing or may not be deleted.
  (void)key.DestroyKey();
}

}  // namespace

StringC GetUninstallRootKey() {
  // Built once, on the first call, and copied out on each call.
  static const StringC root = SystemText("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  return root;
}

StringC GetUninstallEntryName(const StringC& name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC key_name = SystemText("UninstallKey");
  // A set UninstallKey is used as it is: no brand word or user part is added to it.
  if (preferences.ExistsByName(key_name)) return preferences.GetValueByName(key_name);
  const std::string package(Sys8StringBufC(name).Text());
  // Without multi-user support, "Editor" gives "Editor (Veldrane)".
  if (!IsMultiUserSupport()) return SystemText((package + " (" + kBrandWord + ")").c_str());
  const std::string user =
      IsPrivateProfile(&preferences)
          ? Sys8StringBufC(preferences.GetValueByName(SystemText("UserAccountName"))).Text()
          : "Common";
  // For example, "Editor" with a private profile and UserAccountName "jane" gives "Editor [jane]
  // (Veldrane)"; a non-private profile puts "Common" in place of the user.
  return SystemText((package + " [" + user + "] (" + kBrandWord + ")").c_str());
}

StringC GetUninstallKeyPath(const StringC& name) {
  const std::string root(Sys8StringBufC(GetUninstallRootKey()).Text());
  const std::string entry(Sys8StringBufC(GetUninstallEntryName(name)).Text());
  return SystemText((root + "\\" + entry).c_str());
}

void DeleteUninstallEntry(const StringC& name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const bool is_private = IsPrivateProfile(&preferences);
  const OsVersionC& version = GetOsVersion();
  // The user hive is tried only for a private profile on an NT platform of major version 5 or
  // later; the machine hive is tried every time.
  const bool per_user_too =
      version.PlatformCode() == OsVersionC::kWin32Nt && version.MajorVersion() >= 5 && is_private;
  const StringC path = GetUninstallKeyPath(name);
  DestroyEntryKey(plat::HKEY_LOCAL_MACHINE, path);
  if (per_user_too) DestroyEntryKey(plat::HKEY_CURRENT_USER, path);
}
