/*
 * Fills a preference store with the first, default layer: facts about the machine, the running
 * program and its user, followed by the built-in default table. BuildValues drives every step in a
 * fixed order. First it replaces the process-wide default texts of the program path, browser,
 * plug-in directory and OS rows (PreferenceDefaults::...Set). Then it writes computed values into
 * the store, either straight through the Set helper or through EnvPreferencesC. The table goes
 * last, so each row reads the default text that was current when it is applied. The anonymous
 * helpers turn numbers, paths and version records into StringC text.
 */
#include "common/prefs/default_builder.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_defaults.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/shell_folders.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "common/runtime/paths.h"
#include "common/runtime/text_utils.h"
#include "platform/sysinfo.h"

namespace {

// Suite masks and product types of the extended version record.
constexpr plat::WORD kSuiteSmallBusiness = 0x1;
constexpr plat::WORD kSuiteEnterprise = 0x2;
constexpr plat::WORD kSuiteBackOffice = 0x4;
constexpr plat::WORD kSuiteTerminal = 0x10;
constexpr plat::WORD kSuiteSmallBusinessRestricted = 0x20;
constexpr plat::WORD kSuiteDatacenter = 0x80;
constexpr plat::WORD kSuitePersonal = 0x200;
constexpr plat::WORD kSuiteBlade = 0x400;

// Decimal text through std::to_string, so a negative value keeps its sign; an LCID of 1031 gives
// "1031".
StringC Number(std::int64_t value) { return FromAscii(std::to_string(value).c_str()); }

void Set(env_EnvironmentI* store, const StringC& name, const StringC& value) {
  // Writes straight into the parameter (name, flags 0), creating it when missing. No lock
  // companion is consulted because EnvPreferencesC is bypassed.
  store->Get(env_EnvOptsC(name, 0))->SetValue(value);
}

// JoinPath of the two texts: a backslash between them unless the directory is empty or ends in
// a separator.
StringC JoinPathText(const StringC& directory, const char* name) {
  const UTF8StringBufC directory_text(directory);
  // The copy takes Length() + 1 bytes so that the terminating NUL comes along and JoinPath
  // receives a C string.
  std::vector<char> joined_directory(directory_text.Text(),
                                     directory_text.Text() + directory_text.Length() + 1);
  std::string name_text(name);
  // Room for both texts, one separator and a NUL. For "C:\App" (7 bytes with NUL) and "plugins"
  // (7) the buffer holds 16 bytes, and the joined "C:\App\plugins" needs 15.
  std::vector<char> out(joined_directory.size() + name_text.size() + 2);
  // When JoinPath returns null, the directory comes back unchanged, so PluginDirectory then equals
  // the program path.
  if (JoinPath(joined_directory.data(), name_text.c_str(), out.data(), out.size()) == nullptr) {
    return directory;
  }
  return StringC::FromText(out.data(), kEncUtf8);
}

// The text of a service pack number pair, "major.minor".
StringC VersionPair(unsigned major, unsigned minor) {
  // Service pack 2.0 gives "2.0"; a zeroed record gives "0.0".
  return FromAscii((std::to_string(major) + "." + std::to_string(minor)).c_str());
}

StringC ServerLevel(const plat::OSVERSIONINFOEXA& info) {
  // A workstation is told apart only by the personal suite bit. Other product types are tested in
  // a fixed order where the first set bit wins, so mask 0x82 (datacenter and enterprise) yields
  // "Datacenter".
  if (info.wProductType == plat::VER_NT_WORKSTATION) {
    return FromAscii(info.wSuiteMask & kSuitePersonal ? "Home" : "Professional");
  }
  if (info.wSuiteMask & kSuiteDatacenter) return FromAscii("Datacenter");
  if (info.wSuiteMask & kSuiteEnterprise) return FromAscii("Enterprise");
  if (info.wSuiteMask & kSuiteBlade) return FromAscii("Web");
  return FromAscii("Standard");
}

// The service-pack text of a record, which need not be terminated within its array.
StringC ServicePackText(const char (&text)[128]) {
  // strnlen stops at 128 bytes, so an unterminated array is read only to its end. The bytes are
  // decoded in the system's 8-bit encoding.
  return StringC::FromText(std::string(text, strnlen(text, sizeof(text))).c_str(), kEncSystem8);
}

}  // namespace

env_EnvironmentI* env_EnvDefaultBuilderC::BuildValues(env_EnvironmentI* store) {
  // A null store returns at once, before any process-wide default is touched.
  if (store == nullptr) return store;
  const StringC program_directory = GetProgramDirectory(module_file_name_);
  const StringC browser = GetDefaultBrowserPath();

  // An empty result leaves the table's default text in place.
  if (!program_directory.IsEmpty()) PreferenceDefaults::ProgramPath.Set(program_directory);
  if (!browser.IsEmpty()) {
    PreferenceDefaults::BROWSEREXE.Set(browser);
    const UTF8StringBufC browser_text(browser);
    // The search ignores case on the UTF-8 text. BROWSER changes only on a match; otherwise it
    // keeps the table text while BROWSEREXE still takes the found path.
    if (FindTextNoCase(browser_text.Text(), "iexplore") != nullptr) {
      PreferenceDefaults::BROWSER.Set(FromAscii("MSIE"));
    }
  }
  // Reads ProgramPath after the possible Set above, so an empty program directory leaves the
  // plug-in path under the table's own ProgramPath default.
  PreferenceDefaults::PluginDirectory.Set(
      JoinPathText(PreferenceDefaults::ProgramPath.Get(), "plugins"));

  Set(store, PreferenceNames::PID, Number(plat::GetCurrentProcessId()));

  // Starting from the current defaults lets a platform code without a name keep the previous OS
  // text.
  StringC os_name = PreferenceDefaults::OS.Get();
  StringC os_version = PreferenceDefaults::OSVERSION.Get();
  GetOsNameAndVersion(&os_name, &os_version);
  PreferenceDefaults::OS.Set(os_name);
  PreferenceDefaults::OSVERSION.Set(os_version);

  // These steps must run before ApplyDefaultTable, because the folder step also replaces
  // Windows-folder and temporary-folder defaults that table rows read.
  SetOsEditionValues(store);
  BuildIdentityValues(store);
  BuildFolderValues(store);
  BuildArchitectureValue(store);
  BuildDataDirectoryValues(store);

  // The table is applied last. For any name it shares with an earlier step, the row's text is what
  // the store keeps.
  ApplyDefaultTable(store, BuiltInPreferenceDefaults);
  return store;
}

env_EnvironmentI* env_EnvDefaultBuilderC::BuildSecurityValues(env_EnvironmentI* store) {
  return ApplyDefaultTable(store, BuiltInSecurityDefaults);
}

// Empty bodies leave both lists exactly as the caller passed them.
void env_EnvDefaultBuilderC::ReadTrustedLocations(TrustListsC* /*lists*/) {}

void env_EnvDefaultBuilderC::ReadExcludedLocations(TrustListsC* /*lists*/) {}

env_EnvironmentI* env_EnvDefaultBuilderC::ApplyDefaultTable(env_EnvironmentI* store,
                                                            const PreferenceDefaultRowC* table) {
  if (store == nullptr || table == nullptr) return store;
  // Stops at the first null name; rows after that sentinel are never read.
  for (const PreferenceDefaultRowC* row = table; row->name != nullptr; ++row) {
    // Get() is called now, so defaults replaced earlier in BuildValues are what the store
    // receives.
    Set(store, *row->name, row->value.Get());
  }
  return store;
}

void env_EnvDefaultBuilderC::SetOsEditionValues(env_EnvironmentI* store) {
  if (store == nullptr) return;
  namespace N = PreferenceNames;
  plat::OSVERSIONINFOEXA info{};
  // GetVersionExA fills the extended form only when the size field says so. The extended branch is
  // taken only on the NT platform code after a successful call.
  info.dwOSVersionInfoSize = sizeof(info);
  if (GetOsVersion().PlatformCode() == OsVersionC::kWin32Nt && plat::GetVersionExA(&info)) {
    Set(store, N::OsServicePackString, ServicePackText(info.szCSDVersion));
    Set(store, N::OsServicePackVersion,
        VersionPair(info.wServicePackMajor, info.wServicePackMinor));
    // A domain controller is not a workstation, so it reports "Server".
    const bool workstation = info.wProductType == plat::VER_NT_WORKSTATION;
    Set(store, N::OsType, FromAscii(workstation ? "Workstation" : "Server"));
    Set(store, N::MswServerLevel, ServerLevel(info));
    Set(store, N::MswDomainController,
        BoolToText(info.wProductType == plat::VER_NT_DOMAIN_CONTROLLER));
    Set(store, N::MswTerminalServer, BoolToText(info.wSuiteMask & kSuiteTerminal));
    Set(store, N::MswBackOfficeServer, BoolToText(info.wSuiteMask & kSuiteBackOffice));
    Set(store, N::MswSmallBusinessServer,
        BoolToText(info.wSuiteMask & (kSuiteSmallBusiness | kSuiteSmallBusinessRestricted)));
    return;
  }
  // The fallback still writes all eight names, so later layers always find them.
  plat::OSVERSIONINFOA basic{};
  basic.dwOSVersionInfoSize = sizeof(basic);
  // A failed call leaves the zeroed record: empty service-pack text.
  plat::GetVersionExA(&basic);
  Set(store, N::OsServicePackString, ServicePackText(basic.szCSDVersion));
  Set(store, N::OsServicePackVersion, StringC());
  Set(store, N::OsType, StringC());
  Set(store, N::MswServerLevel, StringC());
  Set(store, N::MswDomainController, BoolToText(false));
  Set(store, N::MswTerminalServer, BoolToText(false));
  Set(store, N::MswBackOfficeServer, BoolToText(false));
  Set(store, N::MswSmallBusinessServer, BoolToText(false));
}

void env_EnvDefaultBuilderC::BuildIdentityValues(env_EnvironmentI* store) const {
  if (store != nullptr) ::BuildIdentityValues(store, services_);
}

void env_EnvDefaultBuilderC::BuildFolderValues(env_EnvironmentI* store) const {
  if (store != nullptr) ::BuildFolderValues(store, services_);
}

void env_EnvDefaultBuilderC::BuildArchitectureValue(env_EnvironmentI* store) {
  if (store == nullptr) return;
  using GetSystemInfoF = void (*)(plat::SYSTEM_INFO*);
  // "i386" stays when neither entry point is found.
  const char* architecture = "i386";
  {
    DynLoadC kernel32(FromAscii("kernel32.dll"), false);
    auto get_info =
        reinterpret_cast<GetSystemInfoF>(kernel32.GetProcAddress("GetNativeSystemInfo"));
    if (get_info == nullptr) {
      get_info = reinterpret_cast<GetSystemInfoF>(kernel32.GetProcAddress("GetSystemInfo"));
    }
    if (get_info != nullptr) {
      plat::SYSTEM_INFO info{};
      get_info(&info);
      architecture = ArchitectureNameOf(info.wProcessorArchitecture);
    }
  }
  // Goes through EnvPreferencesC, which the lock test expects to leave a locked Architecture
  // untouched.
  EnvPreferencesC(store).SetValueByName(PreferenceNames::Architecture, FromAscii(architecture));
}

void env_EnvDefaultBuilderC::BuildDataDirectoryValues(env_EnvironmentI* store) {
  if (store == nullptr) return;
  namespace N = PreferenceNames;
  EnvPreferencesC preferences(store);
  // Kept unexpanded, so that each read follows the folders of whatever layer is current.
  const StringC machine = FromAscii("$(CommonAppDataFolder)\\Veldrane Corp\\Veldrane");
  const StringC user = FromAscii("$(AppDataFolder)\\Veldrane Corp\\Veldrane");
  // Holds references to the name constants and the local base texts, so entries are valid only
  // inside this function.
  struct DirectoryC {
    const PreferenceNameC& name;
    const StringC& base;
    const char* sub_path;
  };
  const DirectoryC directories[] = {
      {N::MachineUploadDirectory, machine, "\\Common\\Uploads"},
      {N::UserUploadDirectory, user, "\\Common\\Uploads"},
      {N::MachineInventoryDirectory, machine, "\\Tracker\\Inventories"},
      {N::UserInventoryDirectory, user, "\\Tracker\\Inventories"},
      {N::TaskDirectory, machine, "\\Schedule Agent\\Tasks"},
      {N::MachineScheduleDirectory, machine, "\\Schedule Agent\\Schedules"},
      {N::UserScheduleDirectory, user, "\\Schedule Agent\\Schedules"},
      {N::MachinePolicyDirectory, machine, "\\Policy Client\\Policies\\Merged\\Machine"},
      {N::UserPolicyDirectory, user, "\\Policy Client\\Policies\\Merged\\User"},
      {N::MachinePolicyPackageDirectory, machine, "\\Policy Client\\Packages"},
      {N::UserPolicyPackageDirectory, user, "\\Policy Client\\Packages"},
      {N::MachineComplianceDirectory, machine, "\\Policy Client\\Policy Compliance Logs"},
      {N::UserComplianceDirectory, user, "\\Policy Client\\Policy Compliance Logs"},
  };
  for (const DirectoryC& directory : directories) {
    // Each sub-path begins with a backslash because neither base ends in one: machine +
    // "\Common\Uploads".
    preferences.SetValueByName(directory.name, directory.base + FromAscii(directory.sub_path));
  }

  LocaleI* locale = GetLocale(kSystemUILocaleId);
  LocaleRegionI* region = locale != nullptr ? locale->GetRegion(kLocalePartVersion1) : nullptr;
  // Without a locale or region, the three language names are not written at all.
  if (region != nullptr) {
    preferences.SetValueByName(N::Language, region->GetLanguageCode());
    preferences.SetValueByName(N::Locale, GetLocaleTag(region));
    // The LCID is cast to a signed 32-bit value before its decimal text is made.
    preferences.SetValueByName(N::MSLocaleID, Number(static_cast<std::int32_t>(region->GetLcid())));
  }

  preferences.SetValueByName(N::MachineSecurityAnalysisDirectory,
                             machine + FromAscii("\\Dorozaze Ridiv\\Security Analysis"));
  // Stays unexpanded, so UserName and MachineId resolve at each read.
  preferences.SetValueByName(N::SecurityAnalysisFile, FromAscii("$(UserName) on $(MachineId).msa"));
}
