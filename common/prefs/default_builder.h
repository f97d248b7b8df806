// The default builder: the first layer of preferences, applied to a new context's store before
// every other builder. It computes facts about the machine, the running program and its user,
// and applies the built-in default of every preference that has one.
//
// Two kinds of values come out of it:
// - computed preferences, set directly in the store: PID, the operating-system edition, the
//   machine and user names, the shell folders, Architecture, the suite's data directories and
//   the language values;
// - computed defaults: before the built-in table is applied, the default texts of its program
//   path, browser, plug-in directory, operating-system, Windows-folder and temporary-folder rows
//   are replaced by what was found on the machine (preference_defaults.h). Those texts are
//   process-wide and keep the machine's values for the rest of the process.
//
// Nothing is reported: a computation that fails leaves the table's default or sets empty text.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/env_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_default.h"
#include "platform/error.h"
#include "platform/text.h"

class LocaleRegionI;

// Where GetProgramDirectory takes the program's module file name from, with the contract of
// GetModuleFileNameW of the program (buffer, size in characters; the characters written, or size
// when it did not fit, or 0). Null stands for GetModuleFileNameW itself.
using env_ModuleFileNameSourceF = plat::DWORD (*)(plat::WCHAR* buffer, plat::DWORD size);

class env_EnvDefaultBuilderC : public env_EnvBuilderI {
 public:
  // The identity and folder steps run with the given services (computed_names.h); the program
  // directory comes from the given module file name.
  explicit env_EnvDefaultBuilderC(
      const env_IdentityServicesC& services = env_PlainRunIdentityServices(),
      env_ModuleFileNameSourceF module_file_name = nullptr)
      : services_(services), module_file_name_(module_file_name) {}
  ~env_EnvDefaultBuilderC() override = default;

  // The machine facts and the built-in defaults, in this order: the program directory and the
  // browser (computed defaults), PluginDirectory below the program path, PID, the OS name and
  // version (computed defaults), the OS edition, the identity and folder steps, Architecture,
  // the data directories and language values, then the built-in default table. Returns the
  // store.
  env_EnvironmentI* BuildValues(env_EnvironmentI* store) override;
  // The built-in security defaults. Returns the store.
  env_EnvironmentI* BuildSecurityValues(env_EnvironmentI* store) override;
  // The defaults name no trusted or excluded locations.
  void ReadTrustedLocations(TrustListsC* lists) override;
  void ReadExcludedLocations(TrustListsC* lists) override;

  // For each row up to the one with a null name: the store's parameter of (name, flags 0),
  // created when missing, takes the row's current default text. Overwrites whatever the
  // parameter held and ignores locks; a name with two rows is set twice. Returns the store.
  static env_EnvironmentI* ApplyDefaultTable(env_EnvironmentI* store,
                                             const PreferenceDefaultRowC* table);

  // OsServicePackString, OsServicePackVersion, OsType, MswServerLevel, MswDomainController,
  // MswTerminalServer, MswBackOfficeServer and MswSmallBusinessServer, all eight in every case:
  // from the extended version record on the NT family, else service-pack text only, the other
  // texts empty and the booleans "False".
  static void SetOsEditionValues(env_EnvironmentI* store);
  // The computer's and the user's names and domains (computed_names.h).
  void BuildIdentityValues(env_EnvironmentI* store) const;
  // The shell folders and the Windows, system, fonts, program-files and temporary directory
  // defaults (shell_folders.h).
  void BuildFolderValues(env_EnvironmentI* store) const;
  // Architecture from the native system information, else the process's; "i386" when neither
  // can be asked.
  static void BuildArchitectureValue(env_EnvironmentI* store);
  // The suite's data directories (unexpanded references to CommonAppDataFolder and
  // AppDataFolder), Language, Locale and MSLocaleID of the user-interface locale,
  // MachineSecurityAnalysisDirectory and SecurityAnalysisFile. None is forced.
  static void BuildDataDirectoryValues(env_EnvironmentI* store);

  // The directory of the running program: its module file name up to the last backslash; when
  // that cannot be had (no backslash, or a name that does not fit 4096 characters), the
  // machine's "InstallDir" of the suite's base key followed by "/bin"; else empty.
  static StringC GetProgramDirectory(env_ModuleFileNameSourceF module_file_name = nullptr);

 private:
  env_IdentityServicesC services_;
  env_ModuleFileNameSourceF module_file_name_;
};

// The operating-system name for the platform code of the OS version record (1 "DOS", 2 "Win31",
// 3 "Win95", 4 "WinNT", 5 "Mac OS X", 6 "OS/2", 7 "AIX", 9 "HP-UX", 10 "Linux", 11 "SunOS");
// null for a code without a name.
const char* OsNameOfPlatformCode(std::uint32_t code);
// From the process's OS version record: *name becomes the name of its platform code (unchanged
// for a code without one), *version "major,minor,0,0".
void GetOsNameAndVersion(StringC* name, StringC* version);

// The registered web browser's program: the default value of HKEY_CLASSES_ROOT
// "http\shell\open\command" cut after its first ".exe" (ASCII case ignored; a double quote just
// after it stays), and, when it then starts with a double quote, the text between that quote
// and the last one (to the end when there is no other). Empty when nothing is registered.
StringC GetDefaultBrowserPath();
// The same cut applied to a registered command line.
StringC BrowserPathFromCommand(const StringC& command);

// The language code, "-" and the country code of the region ("eng-US"); empty for null.
StringC GetLocaleTag(LocaleRegionI* region);

// "i386" for 0, "ia64" for 6, "x86_64" for 9, "unknown" for any other processor architecture.
const char* ArchitectureNameOf(std::uint16_t processor_architecture);
