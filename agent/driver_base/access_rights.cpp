/*
 * Answers the driver's questions about access and its environment. Profile rights and multi-user
 * support come from the current kit context's preferences. The machine name and the Windows 9x
 * profile setting come from the system, and the requester's account name from a process-wide
 * string that the entry sets. The suite's install directory is read from HKLM under the component
 * root key. The optional network-selection library is loaded from that directory, or else by its
 * bare name, and its download-priority export is called.
 */
#include "agent/driver_base/access_rights.h"

#include <cctype>
#include <cstring>

#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/registry_locations.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

namespace {

constexpr char kNoAccess[] = "NoAccess";
constexpr char kInstallDirValue[] = "TOLVInstallDir";
constexpr char kLibraryFolder[] = "Common\\Vantrel";
constexpr char kLibraryName[] = "vantrel";
constexpr char kPrioritiesExport[] = "VtlCalculateDownloadPriorities";

using CalculateDownloadPrioritiesF = plat::HRESULT (*)(KrlContextC* context);

// Builds a fresh preference view over the current context's environment on each call, so values
// set after start-up are seen.
EnvPreferencesC CurrentPreferences() {
  return EnvPreferencesC(GetCurrentContext()->GetEnvironment());
}

// The comparison is exact and case-sensitive, so "noaccess" does not deny.
bool IsNoAccess(EnvPreferencesC* preferences, const char* name) {
  return Sys8StringBufC(preferences->GetValueByName(FromSystem8(name))).Text() ==
         std::string_view(kNoAccess);
}

std::string& RequesterAccountName() {
  // The string is allocated once and never deleted, so it stays valid even for calls during static
  // destruction.
  static std::string* name = new std::string;
  return *name;
}

// A REG_SZ value of an HKLM key; empty when there is none.
std::string ReadMachineText(const std::string& key, const char* value) {
  plat::HKEY opened = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, key.c_str(), 0, plat::KEY_QUERY_VALUE,
                          &opened) != 0) {
    return {};
  }
  // One byte is held back from the size handed to the query so a terminator always fits. A value
  // too large for the rest fails the query and yields empty.
  char buffer[1024];
  plat::DWORD type = 0;
  plat::DWORD size = sizeof buffer - 1;
  const plat::LONG result = plat::RegQueryValueExA(opened, value, nullptr, &type,
                                                   reinterpret_cast<std::uint8_t*>(buffer), &size);
  plat::RegCloseKey(opened);
  if (result != 0 || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) return {};
  // The size returned may or may not include a stored terminator; writing a zero at that size,
  // capped at the last byte, ends the text either way.
  buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
  return buffer;
}

}  // namespace

bool CanModifyProfile(const char* profile) {
  if (profile == nullptr) return false;
  EnvPreferencesC preferences = CurrentPreferences();
  if (std::strcmp(profile, "Public") == 0) {
    if (IsNoAccess(&preferences, "PublicAppAccess")) return false;
    return preferences.GetBoolByName(FromSystem8("CanModifyPublic"), false);
  }
  if (std::strcmp(profile, "Private") == 0) {
    if (IsNoAccess(&preferences, "PrivateAppAccess")) return false;
    // The Private profile needs multi-user support even when CanModifyPrivate is true.
    if (!IsMultiUserSupport()) return false;
    return preferences.GetBoolByName(FromSystem8("CanModifyPrivate"), false);
  }
  return false;
}

bool IsMultiUserSupport() {
  return CurrentPreferences().GetBoolByName(FromSystem8("MultiUserSupport"), false);
}

std::string GetRequesterAccountName() { return RequesterAccountName(); }

void SetRequesterAccountName(const std::string& name) { RequesterAccountName() = name; }

bool AreUserProfilesEnabled() {
  plat::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A failed version query also counts as enabled. Only the non-NT platforms reach the registry,
  // where a missing key, a failed read or any value other than 1 means disabled.
  if (!plat::GetVersionExA(&version) || version.dwPlatformId == 2) return true;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "Network\\Logon", 0, plat::KEY_QUERY_VALUE,
                          &key) != 0) {
    return false;
  }
  plat::DWORD value = 0;
  plat::DWORD size = sizeof value;
  plat::DWORD type = 0;
  const bool read = plat::RegQueryValueExA(key, "UserProfiles", nullptr, &type,
                                           reinterpret_cast<std::uint8_t*>(&value), &size) == 0;
  plat::RegCloseKey(key);
  return read && value == 1;
}

bool DefaultCanModifyPrivate() { return true; }

bool DefaultCanModifyPublic() { return true; }

std::string GetMachineName() {
  // A name that does not fit in 16 bytes makes the call fail, which gives "localhost". On success,
  // size holds the length without the terminator.
  char buffer[16];
  plat::DWORD size = sizeof buffer;
  if (!plat::GetComputerNameA(buffer, &size)) return "localhost";
  std::string name(buffer, size);
  // Each byte goes through unsigned char so bytes above 127 never reach tolower as negative
  // values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string SuiteInstallDirectory() {
  // The suite's root key path is the component registry key named "Root".
  const std::string root = Sys8StringBufC(GetComponentRegistryKey(FromSystem8("Root"))).Text();
  return ReadMachineText(root, kInstallDirValue);
}

std::unique_ptr<DynLoadC> LoadNetworkSelectionLibrary() {
  const std::string directory = SuiteInstallDirectory();
  // Tries the library folder under the install directory first. With no directory, or if loading
  // there fails, the bare library name is left to the system's search.
  if (!directory.empty()) {
    const FileNameC path =
        FileNameC::FromTwoTexts(FromSystem8(directory.c_str()), FromSystem8(kLibraryFolder));
    auto library = std::make_unique<DynLoadC>(path.GetText(), true);
    if (library->IsLoaded()) return library;
  }
  return std::make_unique<DynLoadC>(FromSystem8(kLibraryName), true);
}

plat::HRESULT CalculateDownloadPriorities(KrlContextC* context) {
  std::unique_ptr<DynLoadC> library = LoadNetworkSelectionLibrary();
  if (!library) return plat::E_FAIL;
  const auto calculate =
      reinterpret_cast<CalculateDownloadPrioritiesF>(library->GetProcAddress(kPrioritiesExport));
  // A missing export gives E_FAIL without calling anything; otherwise the context is passed on as
  // given.
  return calculate != nullptr ? calculate(context) : plat::E_FAIL;
}
