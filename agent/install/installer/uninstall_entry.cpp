#include "agent/install/installer/uninstall_entry.h"

#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/driver_base/access_rights.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/reg_key.h"
#include "common/runtime/os_version.h"

namespace {

constexpr char kBrandWord[] = "Veldrane";

bool IsPrivateProfile(EnvPreferencesC* preferences) {
  const Sys8StringBufC profile(preferences->GetValueByName(FromSystem8("InstallProfile")));
  return EqualsAsciiNoCase(profile.Text(), "Private");
}

// Whether the entry names exactly one key right below the uninstall root. It is judged in the
// system code page, as the key is opened: a character that has no equal there must not turn
// into a "\" unseen, and one that ends the text early would leave the root's own path.
bool IsSingleKeyName(const StringC& entry) {
  if (entry.IsEmpty() || entry.FindChar('\\') >= 0 || entry.FindChar(0) >= 0) return false;
  const Sys8StringBufC text(entry);
  const std::string converted(text.Text());
  return !converted.empty() && converted.find('\\') == std::string::npos;
}

// The uninstall root, "\" and the entry name.
StringC KeyPathOf(const StringC& entry) {
  const std::string root(Sys8StringBufC(GetUninstallRootKey()).Text());
  return FromSystem8((root + "\\" + Sys8StringBufC(entry).Text()).c_str());
}

void DestroyEntryKey(plat::HKEY root, const StringC& path) {
  RegKeyC key(root, path);
  // Nothing to tell when the key is missing or may not be deleted.
  (void)key.DestroyKey();
}

}  // namespace

StringC GetUninstallRootKey() {
  return FromSystem8("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}

StringC GetUninstallEntryName(const StringC& name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC key_name = FromSystem8("UninstallKey");
  if (preferences.ExistsByName(key_name)) return preferences.GetValueByName(key_name);
  const std::string package(Sys8StringBufC(name).Text());
  if (!IsMultiUserSupport()) return FromSystem8((package + " (" + kBrandWord + ")").c_str());
  const std::string user =
      IsPrivateProfile(&preferences)
          ? Sys8StringBufC(preferences.GetValueByName(FromSystem8("UserAccountName"))).Text()
          : "Common";
  return FromSystem8((package + " [" + user + "] (" + kBrandWord + ")").c_str());
}

StringC GetUninstallKeyPath(const StringC& name) { return KeyPathOf(GetUninstallEntryName(name)); }

void DeleteUninstallEntry(const StringC& name) { DeleteUninstallEntryOn(GetOsVersion(), name); }

void DeleteUninstallEntryOn(const OsVersionC& version, const StringC& name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC entry = GetUninstallEntryName(name);
  if (!IsSingleKeyName(entry)) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kUninstallEntryRefused,
                                kUninstallEntryRefusedText, Sys8StringBufC(entry).Text(),
                                Sys8StringBufC(name).Text());
    return;
  }
  const bool is_private = IsPrivateProfile(&preferences);
  const bool per_user_too =
      version.PlatformCode() == OsVersionC::kWin32Nt && version.MajorVersion() >= 5 && is_private;
  const StringC path = KeyPathOf(entry);
  DestroyEntryKey(plat::HKEY_LOCAL_MACHINE, path);
  if (per_user_too) DestroyEntryKey(plat::HKEY_CURRENT_USER, path);
}
