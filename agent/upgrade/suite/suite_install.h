// The suite install through Windows Installer: the installed version, the pre-5.0 migration,
// the transforms merged into a temporary copy of the package, the msiexec command line and the
// clean-up afterwards. Everything is logged with category 'G', level 0. Texts are in the system
// code page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/foundation/arrays.h"

// What the install takes from the upgrade agent's utilities and its privileged preferences.
struct SuiteInstallServicesS {
  // The old service program's removal ("agentsvc.exe" of the program path, "-unregister").
  std::function<void()> unregister_old_service;
  // Waits until the program no longer runs: looked for once a second for the passes, then
  // terminated with the exit code, then at most 10 further passes.
  std::function<void(const char* program, int passes, std::uint32_t exit_code)>
      wait_for_programs_to_end;
  // Decrements the shared-library count of the path until its entry is gone.
  std::function<void(const char* path)> release_shared_dll;
  // The expanded value of a preference that becomes part of a command line run as root
  // (UninstallString, VldMsiArgs): from the machine and policy layers only, never from a user's
  // hive. Without it both count as empty.
  std::function<std::string(const char* name)> privileged_preference;
  // Whether Windows Installer lists the product (IsProductInstalled when not set).
  std::function<bool(const std::string& product_code)> is_product_installed;
  // On the Windows 9x family, the removal of the maker's earlier products before the install,
  // given the user-interface switch.
  std::function<void(const std::string& ui_switch)> remove_legacy_products;
};

// Logs a step of the upgrade agent's Windows Installer work (category 'G', level 0), the text
// printf-style.
void LogUpgradeStep(const char* format, ...);

// msiexec's exit codes that count as success.
bool IsMsiexecSuccess(std::uint32_t exit_code);

// The installed version: "3.0", "4.0", the expanded MigrationState, or "6.0".
std::string DetectInstalledVersion();

// The path of the top-most key that creating the full path makes, given the missing part that
// the existence test reported; empty when the missing part does not occur in the path.
std::string GetCreatedKeyRoot(const std::string& full_path, const std::string& missing);

// The argument as one word of a Windows command line: in double quotes, with the quotes and
// backslashes inside escaped by the C run-time's rules.
std::string QuoteCommandLineArgument(const std::string& argument);

// The words of a text of further arguments (split as the C run time splits a command line), each
// quoted as above and separated by one blank: no text of the value can add a switch or end a
// property's value. Empty for a text of blanks.
std::string QuoteEachArgument(const std::string& arguments);

// The pieces of msiexec's command line.
struct MsiexecCommandS {
  std::string package;        // the package path
  std::string ui_switch;      // UserInteractionLevel of setup.ini
  std::string log_file;       // the expanded LogFile, or empty
  std::string properties;     // the property text
  std::string extra_arguments;  // the expanded VldMsiArgs: each of its words is quoted
};
std::string BuildMsiexecCommandLine(const MsiexecCommandS& command);

// Merges the transforms (names below the setup directory) into a unique copy of the package
// beside it ("msi*.msi"), applied in the list's order; true with *merged set when every one
// exists and applied. A null out-pointer gives false at once.
bool MergeTransforms(const FileNameC& package, const StringArrayC& transforms,
                     const std::string& setup_directory, std::unique_ptr<FileNameC>* merged);

// The results of the install that are not msiexec's own: the transforms could not be merged, the
// old installation's package cache could not be moved aside, msiexec could not be started.
inline constexpr std::uint32_t kSuiteMergeFailed = 0x80070658;  // ERROR_INSTALL_TRANSFORM_FAILURE
inline constexpr std::uint32_t kSuiteMigrationFailed = 0x80004005;
inline constexpr std::uint32_t kSuiteNotStarted = 0x80070002;  // ERROR_FILE_NOT_FOUND
// msiexec's failure folded as an HRESULT.
inline constexpr std::uint32_t FoldMsiexecError(std::uint32_t code) {
  return 0x80070000u | (code & 0xFFFFu);
}

// The install (see the file comment): its outcome is in the log, the product record and, on
// success, the description files of the application directory back at their names. Returns 0 when
// msiexec ended with a success code (0, 1641, 3010) and the product is recorded, else the failure:
// msiexec's code folded (FoldMsiexecError; 1605 when it reported success without recording the
// product) or one of the kSuite* codes above.
std::uint32_t InstallSuitePackage(const std::string& setup_directory, const std::string& package_name,
                         const std::string& ui_switch, const StringArrayC& transforms,
                         const std::string& application_directory,
                         const SuiteInstallServicesS& services);
