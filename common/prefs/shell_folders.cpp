/*
 * Finds the paths of the Windows shell folders, writes them into a preference store, and then
 * copies a few of them over built-in default texts. GetShellFolderPath tries up to three sources
 * in turn for one table entry: SHGetFolderPathA from shfolder.dll, SHGetSpecialFolderPathA from
 * shell32.dll, and then ByFolderNumber, which reads the entry's registry value or asks the system
 * directly. MakeShellFolderTable lists the folders and picks per-user or machine registry roots
 * and value names by OS family. BuildFolderValues walks that table under impersonation and stores
 * each path it finds. ReplaceFolderDefaults must run after it, because it reads back what the step
 * stored.
 */
#include "common/prefs/shell_folders.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_defaults.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/os_version.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"

namespace {

// Size of every path buffer here, counting the terminating NUL; each length check below rejects
// results of 260 bytes or more.
constexpr std::size_t kPathSize = 260;
// Compared in GetDllVersion's major << 16 | minor form; the comparison is strict, so a shell32
// reporting exactly this version is not used.
constexpr std::uint32_t kSpecialFolderPathVersion = 0x40046;  // shell32 4.70

// Allocated once and never freed, so the pointers that table entries keep to it stay valid for the
// whole process.
const StringC& ShellFoldersKey() {
  static const StringC* key = new StringC(StringC::FromText(
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\", kEncAscii));
  return *key;
}

const StringC& CurrentVersionKey() {
  static const StringC* key =
      new StringC(StringC::FromText("Software\\Microsoft\\Windows\\CurrentVersion\\", kEncAscii));
  return *key;
}

// Decides both the registry roots and value names of the common folders and whether the profile
// lookup is tried at all.
bool IsNtFamily() { return GetOsVersion().PlatformCode() == OsVersionC::kWin32Nt; }

// Copies text into the 260-byte buffer, cut to fit; false when it does not fit.
bool CopyPath(const char* text, std::size_t length, char* buffer) {
  // A length of 259 fits with its NUL at index 259; a length of 260 or more returns false without
  // writing to the buffer.
  if (length >= kPathSize) return false;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return true;
}

// The library handle lives only for this call, so the function pointer is used while the DLL is
// still loaded. CSIDL_FLAG_CREATE added to the number asks the shell to create a missing folder.
plat::HRESULT FromShFolder(const ShellFolderEntryC& entry, bool create, char* buffer) {
  DynLoadC library(StringC::FromText("shfolder.dll", kEncAscii), false);
  using SHGetFolderPathAF = plat::HRESULT (*)(plat::HWND, int, plat::HANDLE, plat::DWORD, char*);
  auto get_path = reinterpret_cast<SHGetFolderPathAF>(library.GetProcAddress("SHGetFolderPathA"));
  if (!get_path) return plat::E_FAIL;
  const int csidl = entry.folder | (create ? plat::CSIDL_FLAG_CREATE : 0);
  return get_path(nullptr, csidl, nullptr, 0, buffer);
}

// Turns the BOOL result into S_OK or E_FAIL, so the caller can test every source the same way, as
// a negative status.
plat::HRESULT FromShell32(const ShellFolderEntryC& entry, bool create, char* buffer) {
  DynLoadC library(StringC::FromText("shell32.dll", kEncAscii), false);
  using SHGetSpecialFolderPathAF = plat::BOOL (*)(plat::HWND, char*, int, plat::BOOL);
  auto get_path =
      reinterpret_cast<SHGetSpecialFolderPathAF>(library.GetProcAddress("SHGetSpecialFolderPathA"));
  if (!get_path) return plat::E_FAIL;
  return get_path(nullptr, buffer, entry.folder, create ? 1 : 0) ? plat::S_OK : plat::E_FAIL;
}

plat::HRESULT FromRegistry(const ShellFolderEntryC& entry, char* buffer) {
  // An entry with no key cannot be answered from the registry and fails at once.
  if (!entry.key) return plat::E_FAIL;
  ConfigurationI* configuration = GetConfiguration(1);
  if (!configuration) return plat::E_FAIL;
  StringC text;
  // A null value name reads the key's unnamed value through an empty name.
  const StringC value = entry.value ? *entry.value : StringC::FromText("", kEncAscii);
  // ReadString reports success as 0; any other result, such as a missing value, counts as failure.
  if (configuration->GetRegistry()->ReadString(entry.root, *entry.key, value, &text) != 0) {
    return plat::E_FAIL;
  }
  // The text is converted to 8-bit system form before its length is checked, so the 260-byte limit
  // applies to the converted bytes.
  Sys8StringBufC narrow(text);
  return CopyPath(narrow.Text(), narrow.Length(), buffer) ? plat::S_OK : plat::E_FAIL;
}

// CSIDL 40: the user's profile directory.
plat::HRESULT FromProfile(char* buffer) {
  // On non-NT systems the profile folder has no answer here, and the lookup fails.
  if (!IsNtFamily()) return plat::E_FAIL;
  DynLoadC userenv(StringC::FromText("userenv.dll", kEncAscii), false);
  using GetUserProfileDirectoryAF = plat::BOOL (*)(plat::HANDLE, char*, plat::DWORD*);
  auto get_profile = reinterpret_cast<GetUserProfileDirectoryAF>(
      userenv.GetProcAddress("GetUserProfileDirectoryA"));
  if (get_profile) {
    plat::HANDLE token = nullptr;
    // The process token tells GetUserProfileDirectoryA whose profile directory is wanted.
    if (!plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_READ, &token)) {
      return plat::E_FAIL;
    }
    // Passes the buffer's capacity in; the call may update it.
    plat::DWORD size = kPathSize;
    return get_profile(token, buffer, &size) ? plat::S_OK : plat::E_FAIL;
  }
  // Without the profile library: "<Windows>\Profiles\<user>".
  char windows[kPathSize];
  const plat::DWORD length = plat::GetWindowsDirectoryA(windows, kPathSize);
  // GetWindowsDirectoryA returns 0 on failure, or the size it needs when the buffer is too small,
  // so both results are rejected.
  if (length == 0 || length >= kPathSize) return plat::E_FAIL;
  std::string path(windows, length);
  char user[kPathSize];
  plat::DWORD user_size = kPathSize;
  if (plat::GetUserNameA(user, &user_size)) path += std::string("\\Profiles\\") + user;
  return CopyPath(path.c_str(), path.size(), buffer) ? plat::S_OK : plat::E_FAIL;
}

// Last resort when neither shell library answered. The listed numbers are answered from the
// entry's registry value, the Windows and system folders by the system, the profile by
// FromProfile; any other number fails.
plat::HRESULT ByFolderNumber(const ShellFolderEntryC& entry, char* buffer) {
  switch (entry.folder) {
    case plat::CSIDL_WINDOWS:
    case plat::CSIDL_SYSTEM: {
      const plat::DWORD length = entry.folder == plat::CSIDL_WINDOWS
                                     ? plat::GetWindowsDirectoryA(buffer, kPathSize)
                                     : plat::GetSystemDirectoryA(buffer, kPathSize);
      // Same length rule as GetWindowsDirectoryA above: 0 means failure, and a value of 260 or
      // more means the path did not fit.
      return length != 0 && length < kPathSize ? plat::S_OK : plat::E_FAIL;
    }
    case plat::CSIDL_PROFILE:
      return FromProfile(buffer);
    // These are numbers the table pairs with a Shell Folders or CurrentVersion registry value (for
    // example 38 and 43 use CurrentVersion).
    case 0:
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 16:
    case 38:
    case 39:
    case 43:
      return FromRegistry(entry, buffer);
    default:
      // Further registry-backed ranges; a number outside the list and the ranges, such as 3, fails
      // even when its entry carries a key.
      if ((entry.folder >= 19 && entry.folder <= 35) ||
          (entry.folder >= 45 && entry.folder <= 48)) {
        return FromRegistry(entry, buffer);
      }
      return plat::E_FAIL;
  }
}

// Returns the stored text without parsing; ReplaceFolderDefaults treats an empty result as a
// folder not found.
StringC RawValue(env_EnvironmentI* store, const StringC& name) {
  return store->Get(env_EnvOptsC(name, 0))->GetValue();
}

// Writes through the same store entry that RawValue reads.
void SetFolderVariable(env_EnvironmentI* store, const StringC& name, const StringC& value) {
  store->Get(env_EnvOptsC(name, 0))->SetValue(value);
}

}  // namespace

// Builds a fresh table on each call. Order matters, because BuildFolderValues can stop after the
// first entry, which is why CommonAppDataFolder comes first.
std::array<ShellFolderEntryC, 34> MakeShellFolderTable(bool nt) {
  namespace N = PreferenceNames;
  const plat::HKEY user = plat::HKEY_CURRENT_USER;
  const plat::HKEY machine = plat::HKEY_LOCAL_MACHINE;
  // The common folders: the machine's on the NT family, the user's own on Windows 9x.
  const plat::HKEY common = nt ? machine : user;
  const StringC* sf = &ShellFoldersKey();
  const StringC* cv = &CurrentVersionKey();
  // For a common folder on 9x the user's own value name is used; entry 22, for instance, reads
  // ShellCommonStartMenu on NT and ShellStartMenu otherwise.
  auto pick = [nt](const PreferenceNameC& nt_value, const PreferenceNameC& other) {
    return nt ? &nt_value.Get() : &other.Get();
  };
  // Entries with null key and value (Windows, system, profile) are answered only by the shell
  // libraries or ByFolderNumber. The CurrentVersion entries use the machine root on both families.
  return {{
      {35, &N::CommonAppDataFolder.Get(), common, sf, pick(N::ShellCommonAppData, N::ShellAppData)},
      {0, &N::DesktopFolder.Get(), user, sf, &N::ShellDesktop.Get()},
      {2, &N::ProgramMenuFolder.Get(), user, sf, &N::ShellPrograms.Get()},
      {5, &N::PersonalFolder.Get(), user, sf, &N::ShellPersonal.Get()},
      {6, &N::FavoritesFolder.Get(), user, sf, &N::ShellFavorites.Get()},
      {7, &N::StartupFolder.Get(), user, sf, &N::ShellStartup.Get()},
      {8, &N::RecentFolder.Get(), user, sf, &N::ShellRecent.Get()},
      {9, &N::SendToFolder.Get(), user, sf, &N::ShellSendTo.Get()},
      {11, &N::StartMenuFolder.Get(), user, sf, &N::ShellStartMenu.Get()},
      {16, &N::DesktopDirectory.Get(), user, sf, &N::ShellDesktop.Get()},
      {19, &N::NethoodFolder.Get(), user, sf, &N::ShellNetHood.Get()},
      {20, &N::FontsFolder.Get(), user, sf, &N::ShellFonts.Get()},
      {21, &N::TemplateFolder.Get(), user, sf, &N::ShellTemplates.Get()},
      {22, &N::CommonStartMenuFolder.Get(), common, sf,
       pick(N::ShellCommonStartMenu, N::ShellStartMenu)},
      {23, &N::CommonProgramMenuFolder.Get(), common, sf,
       pick(N::ShellCommonPrograms, N::ShellPrograms)},
      {24, &N::CommonStartupFolder.Get(), common, sf, pick(N::ShellCommonStartup, N::ShellStartup)},
      {25, &N::CommonDesktopDirectory.Get(), common, sf,
       pick(N::ShellCommonDesktop, N::ShellDesktop)},
      {26, &N::AppDataFolder.Get(), user, sf, &N::ShellAppData.Get()},
      {27, &N::PrinthoodFolder.Get(), user, sf, &N::ShellPrintHood.Get()},
      {28, &N::LocalAppDataFolder.Get(), user, sf, &N::ShellLocalAppData.Get()},
      {31, &N::CommonFavoritesFolder.Get(), common, sf,
       pick(N::ShellCommonFavorites, N::ShellFavorites)},
      {32, &N::InternetCacheFolder.Get(), user, sf, &N::ShellCache.Get()},
      {33, &N::CookiesFolder.Get(), user, sf, &N::ShellCookies.Get()},
      {34, &N::HistoryFolder.Get(), user, sf, &N::ShellHistory.Get()},
      {36, &N::WindowsFolder.Get(), machine, nullptr, nullptr},
      {37, &N::SystemFolder.Get(), machine, nullptr, nullptr},
      {38, &N::ProgramFilesFolder.Get(), machine, cv, &N::ShellProgramFilesDir.Get()},
      {39, &N::MyPicturesFolder.Get(), user, sf, &N::ShellMyPictures.Get()},
      {40, &N::ProfileFolder.Get(), machine, nullptr, nullptr},
      {43, &N::CommonFilesFolder.Get(), machine, cv, &N::ShellCommonFilesDir.Get()},
      {45, &N::CommonTemplatesFolder.Get(), common, sf,
       pick(N::ShellCommonTemplates, N::ShellTemplates)},
      {46, &N::CommonDocumentsFolder.Get(), common, sf,
       pick(N::ShellCommonDocuments, N::ShellPersonal)},
      {47, &N::CommonAdminToolsFolder.Get(), common, sf,
       pick(N::ShellCommonAdministrativeTools, N::ShellAdministrativeTools)},
      {48, &N::AdminToolsFolder.Get(), user, sf, &N::ShellAdministrativeTools.Get()},
  }};
}

// The library is loaded by its system-code-page name for this call only.
std::uint32_t GetDllVersion(const char* library) {
  DynLoadC module(StringC::FromText(library, kEncSystem8), false);
  using DllGetVersionF = plat::HRESULT (*)(plat::DLLVERSIONINFO*);
  auto get_version = reinterpret_cast<DllGetVersionF>(module.GetProcAddress("DllGetVersion"));
  if (!get_version) return 0;
  plat::DLLVERSIONINFO info{};
  info.cbSize = sizeof(info);
  // A negative HRESULT gives 0, the same as a missing library or export.
  if (get_version(&info) < 0) return 0;
  // Example: major 6, minor 0 gives 0x60000; only the minor part is masked to 16 bits.
  return (info.dwMajorVersion << 16) | (info.dwMinorVersion & 0xFFFF);
}

bool HasSpecialFolderPathApi() {
  // Computed on the first call and cached for the process, so a later change in shell32's
  // availability is not seen.
  static const bool has = GetDllVersion("shell32.dll") > kSpecialFolderPathVersion;
  return has;
}

bool HasShFolderLibrary() {
  // The temporary handle only tests that the library loads and is released at once.
  static const bool has = DynLoadC(StringC::FromText("shfolder.dll", kEncAscii), false).IsLoaded();
  return has;
}

// Uses the process-wide cached probes; tests call the second form to force a single source.
plat::HRESULT GetShellFolderPath(const ShellFolderEntryC& entry, bool create, char* buffer) {
  ShellFolderApisC apis;
  apis.shfolder = HasShFolderLibrary();
  apis.special_folder_path = HasSpecialFolderPathApi();
  return GetShellFolderPath(entry, create, buffer, apis);
}

plat::HRESULT GetShellFolderPath(const ShellFolderEntryC& entry, bool create, char* buffer,
                                 const ShellFolderApisC& apis) {
  // Cleared first, so a failure leaves an empty string even when no source writes anything.
  buffer[0] = '\0';
  plat::HRESULT status = plat::E_FAIL;
  if (apis.shfolder) status = FromShFolder(entry, create, buffer);
  // Each later source runs only when every earlier one gave a negative status.
  if (status < 0 && apis.special_folder_path) status = FromShell32(entry, create, buffer);
  if (status < 0) status = ByFolderNumber(entry, buffer);
  // A failing source may have written part of a path; clearing keeps the failure result empty.
  if (status < 0) buffer[0] = '\0';
  // Any non-negative status from a source is reported as S_OK.
  return status < 0 ? plat::E_FAIL : plat::S_OK;
}

void BuildFolderValues(env_EnvironmentI* store, const env_IdentityServicesC& services) {
  {
    // Impersonation lasts to the end of this block, so the temp path, the folder lookups and
    // HaveProfiles run as the requester. ReplaceFolderDefaults runs after the revert.
    env_ImpersonationC impersonation(services);
    char temp[kPathSize];
    const plat::DWORD length = plat::GetTempPathA(kPathSize, temp);
    // A failing or oversized GetTempPathA result leaves TempFolder unset.
    if (length != 0 && length < kPathSize) {
      SetFolderVariable(store, PreferenceNames::TempFolder, StringC::FromText(temp, kEncSystem8));
    }
    {
      // Held for the step, so that each lookup finds them loaded.
      DynLoadC shfolder(StringC::FromText("shfolder.dll", kEncAscii), false);
      DynLoadC shell32(StringC::FromText("shell32.dll", kEncAscii), false);
      // False is the default, so a missing or unparsable value means the whole table is looked up.
      const bool minimize =
          ParseBoolText(RawValue(store, PreferenceNames::MinimizeSHFolder), false);
      const std::array<ShellFolderEntryC, 34> table = MakeShellFolderTable(IsNtFamily());
      for (const ShellFolderEntryC& entry : table) {
        char path[kPathSize];
        // With create set, the shell libraries make folders that do not exist yet; a failed lookup
        // leaves that preference unset.
        if (GetShellFolderPath(entry, true, path) >= 0) {
          SetFolderVariable(store, *entry.name, StringC::FromText(path, kEncSystem8));
        }
        // Stops after the first entry, CommonAppDataFolder, whether or not it was found.
        if (minimize) break;
      }
    }
    // Set whether or not any folder was found.
    SetFolderVariable(store, PreferenceNames::HaveProfiles, BoolToText(true));
  }
  // Must come after the stores above, since it reads the values just written.
  ReplaceFolderDefaults(store);
}

void ReplaceFolderDefaults(env_EnvironmentI* store) {
  const StringC windows = RawValue(store, PreferenceNames::WindowsFolder);
  // An empty value means the folder was not found, and the existing default text is kept.
  if (!windows.IsEmpty()) {
    PreferenceDefaults::WIN.Set(windows);
    PreferenceDefaults::WinDirectory.Set(windows);
  }
  const StringC fonts = RawValue(store, PreferenceNames::FontsFolder);
  if (!fonts.IsEmpty()) {
    PreferenceDefaults::FontDirectory.Set(fonts);
  } else if (!windows.IsEmpty()) {
    // Example: WindowsFolder "D:\WinNT" with an empty FontsFolder gives "D:\WinNT\FONTS".
    PreferenceDefaults::FontDirectory.Set(windows + StringC::FromText("\\FONTS", kEncAscii));
  }
  const StringC system = RawValue(store, PreferenceNames::SystemFolder);
  if (!system.IsEmpty()) {
    PreferenceDefaults::SYS.Set(system);
    PreferenceDefaults::SysDirectory.Set(system);
  }
  const StringC program_files = RawValue(store, PreferenceNames::ProgramFilesFolder);
  if (!program_files.IsEmpty()) {
    PreferenceDefaults::PROGFILES.Set(program_files);
    PreferenceDefaults::ProgramFiles.Set(program_files);
  }
  const StringC temp = RawValue(store, PreferenceNames::TempFolder);
  // As with the other folders, an empty TempFolder keeps the TEMP and TempDirectory defaults as
  // they are.
  if (!temp.IsEmpty()) {
    PreferenceDefaults::TEMP.Set(temp);
    PreferenceDefaults::TempDirectory.Set(temp);
  }
}
