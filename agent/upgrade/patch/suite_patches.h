// The patches of the upgrade agent: Windows Installer patch packages (.msp) named by "setup.ini"
// or carried by installed self-patching packages, each judged against the installed products,
// those another required patch makes obsolete left out, the rest applied with "msiexec /p" in
// list order (the first and the last marked by two properties), every outcome of a package's
// patch reported as an upgrade event, the event logs handed on, and the end record sent to the
// user-mode partner. Everything is logged with category 'G', level 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/upgrade/events/upgrade_events.h"
#include "common/foundation/arrays.h"

// Results of CheckPatchApplicability.
inline constexpr int kPatchAlreadyApplied = 0;
inline constexpr int kPatchRequired = 2;
inline constexpr int kPatchNotRequired = 3;
inline constexpr int kPatchUnreadable = 5;

// The patch list: parallel lists of patch paths and the package each belongs to ("" for those
// "setup.ini" names).
struct SuitePatchListS {
  std::vector<std::string> paths;
  std::vector<std::string> packages;
};

// What the patch step takes from the upgrade agent.
struct SuitePatchServicesS {
  // Whether Windows Installer lists the product (IsProductInstalled when not set).
  std::function<bool(const std::string& product_code)> is_product_installed;
  // Whether the patch is applied to the product (false when not set): the upgrade pipe's
  // IsPatchApplied, which also asks the partner.
  std::function<bool(const std::string& product_code, const std::string& patch_code)>
      is_patch_applied;
  // The expanded value of a preference that becomes part of a command line run as root
  // (VldMsiArgs, LogFile): from the machine and policy layers only. Not set: empty.
  std::function<std::string(const char* name)> privileged_preference;
  // Starts the command line and waits for its exit code; a kLaunch kind (RunProgram when not
  // set).
  std::function<std::int32_t(const std::string& command_line, std::uint32_t* exit_code)> run;
  // Sends the end record to the partner with the exit code of the last patch command.
  std::function<void(std::int32_t last_exit_code)> send_end_record;
  // Whether the event settings may take the user's components (never for an instance that runs
  // as root).
  bool read_user_layers = false;
  UpgradeEventHooksS event_hooks;
};

// Judges one patch file: opened as a patch package, its patch code, target products and the
// patch codes it makes obsolete read; the first installed target decides: applied (0) or
// required (2); no installed target gives 3, a file that does not open 5.
int CheckPatchApplicability(const std::string& patch_path, std::string* product_code,
                            std::string* patch_code, std::unique_ptr<StringArrayC>* obsoleted,
                            const SuitePatchServicesS& services);

// The msiexec command line of one patch (quoting each word of the extra arguments).
struct PatchCommandS {
  std::string patch;
  std::string ui_switch;
  std::string log_file;  // the expanded MsiPatchLogFile, or empty
  bool first = false;
  bool last = false;
  std::string extra_arguments;  // the expanded VldMsiArgs
};
std::string BuildPatchCommandLine(const PatchCommandS& command);

// Whether a file name of a package's contents names a patch: it ends in ".msp", any letter case.
bool IsPatchFileName(const std::string& name);

// The patch files of the installed self-patching packages: every "File" line of an installed
// package's contents.krc whose name ends in ".msp" (any letter case), owned by the package.
void AddPackagePatches(SuitePatchListS* list);

// The patch step. The patch codes that a required or an already applied patch makes obsolete
// are not applied. 0, or the first failure (a patch command that could not be started or ended
// with a failure, folded as 0x80070000 | code).
std::uint32_t ApplySuitePatches(const std::string& ui_switch, const SuitePatchListS& patches,
                                const SuitePatchServicesS& services);
