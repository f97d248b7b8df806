// The shell folders of the user and of the machine, computed at start-up into the first layer of
// preferences (the folder step of env_EnvDefaultBuilderC), and the probes of the shell libraries
// they are asked from.
#pragma once

#include <array>
#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/env_environment.h"
#include "platform/com.h"
#include "platform/registry.h"

// One shell folder: its CSIDL number, the preference that receives its path, and the registry
// value to read when no shell library answers.
struct ShellFolderEntryC {
  std::int32_t folder;
  const StringC* name;   // the preference; null ends a table
  plat::HKEY root;       // HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
  const StringC* key;    // the fallback value's key path; null for none
  const StringC* value;  // its value name; null for the empty name
};

// The 34 shell folders in the order they are looked up, for the NT family (nt) or Windows 9x,
// whose common folders are the user's own.
std::array<ShellFolderEntryC, 34> MakeShellFolderTable(bool nt);

// Which shell libraries answer: shfolder.dll loads (HasShFolderLibrary), shell32.dll is newer
// than 4.70 (HasSpecialFolderPathApi).
struct ShellFolderApisC {
  bool shfolder = false;
  bool special_folder_path = false;
};

// The path of one shell folder into buffer (260 bytes, system code page), the first way that
// succeeds: shfolder's SHGetFolderPathA, shell32's SHGetSpecialFolderPathA, then by number: the
// entry's registry value, the Windows or system directory, or (CSIDL 40 on the NT family) the
// user's profile directory. 0, or a negative status (E_FAIL when nothing answers). The first
// form asks the process's probes; the second is told which libraries to use.
plat::HRESULT GetShellFolderPath(const ShellFolderEntryC& entry, bool create, char* buffer);
plat::HRESULT GetShellFolderPath(const ShellFolderEntryC& entry, bool create, char* buffer,
                                 const ShellFolderApisC& apis);

// DllGetVersion of the library: major << 16 | minor, 0 when it cannot be asked.
std::uint32_t GetDllVersion(const char* library);
// The probes of the shell libraries, each computed once per process.
bool HasSpecialFolderPathApi();
bool HasShFolderLibrary();

// The folder step of the default builder: TempFolder, the shell-folder preferences (only
// CommonAppDataFolder when MinimizeSHFolder reads true), HaveProfiles = "True", and then the
// default texts of WIN, WinDirectory, FontDirectory, SYS, SysDirectory, PROGFILES,
// ProgramFiles, TEMP and TempDirectory from the folders found.
void BuildFolderValues(env_EnvironmentI* store, const env_IdentityServicesC& services);

// The last part of that step: the default texts of the Windows, fonts, system, program-files and
// temporary directories become the folders the store holds (read raw), where they are not empty;
// FontDirectory falls back to WindowsFolder + "\FONTS".
void ReplaceFolderDefaults(env_EnvironmentI* store);
