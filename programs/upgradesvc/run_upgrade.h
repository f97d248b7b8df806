// The upgrade agent's run: its preferences, its mode, "setup.ini", the work of the mode's bits in
// their order, and the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/upgrade/patch/suite_patches.h"
#include "platform/module.h"
#include "programs/upgradesvc/upgrade_modes.h"

class SystemStateC;
class UpgradePipeC;

// Log messages of the run.
inline constexpr std::uint32_t kInstallingPackageMessage = 0xE1A50001;
inline constexpr std::uint32_t kNoPackageNameMessage = 0xE1A50002;
inline constexpr std::uint32_t kWorkFailedMessage = 0xE1A50003;

// The interaction level the run's window-less manager answers: the windowed manager's.
inline constexpr std::uint32_t kWindowedInteractionLevel = 0x101;

// The installation agent's own package in the application stores.
inline constexpr char kDefaultAgentApplicationFolder[] = "Launcher\\PkgCache\\Application\\pkg00001";

// The failure of work this build cannot do.
inline constexpr std::uint32_t kWorkNotAvailable = 0x80004001;

// What the suite install is given.
struct SuiteInstallC {
  std::string package_folder;     // the folder of element 1, with its trailing separator
  std::string package_name;       // relative to the folder
  std::string interaction_level;  // the msiexec user-interface switch
  std::vector<std::string> transforms;
  std::string application_folder;  // the installation agent's own application folder
};

// The patch list: parallel lists of patch paths and the package each belongs to ("" for those
// that "setup.ini" names).
using PatchListC = SuitePatchListS;

// The work of the mode bits. Each step answers 0 or its failure (an HRESULT or a folded Windows
// Installer error); the first failure becomes the exit code.
class UpgradeWorkI {
 public:
  virtual std::uint32_t InstallSuite(const SuiteInstallC& install) = 0;
  // Applies the patches; with a pipe, sends its end record at the end.
  virtual std::uint32_t ApplyPatches(const std::string& interaction_level,
                                     const PatchListC& patches, UpgradePipeC* pipe) = 0;
  virtual std::uint32_t RescheduleMachine() = 0;
  virtual std::uint32_t RescheduleUser(const std::vector<std::string>& arguments) = 0;

 protected:
  ~UpgradeWorkI() = default;
};

// The utilities of the upgrade agent as the suite install uses them (suite_work.cpp).
struct SuiteInstallServicesS;
SuiteInstallServicesS UpgradeSuiteServices();

// The work as this build has it: the suite install, the patches, the reschedules and the user's
// restart.
class UpgradeWorkC : public UpgradeWorkI {
 public:
  // The system state announced around the removal of older products (kept by the entry).
  SystemStateC* system_state = nullptr;

  std::uint32_t InstallSuite(const SuiteInstallC& install) override;
  std::uint32_t ApplyPatches(const std::string& interaction_level, const PatchListC& patches,
                             UpgradePipeC* pipe) override;
  std::uint32_t RescheduleMachine() override;
  std::uint32_t RescheduleUser(const std::vector<std::string>& arguments) override;
};

// What the removal of earlier products and the reschedules take from the upgrade agent.
struct LegacyServicesS;
LegacyServicesS UpgradeLegacyServices();

// The argument vector of the command line: the program's own path, then the text split at
// blanks, tabs and line feeds outside double quotes.
std::vector<std::string> SplitUpgradeCommandLine(const std::string& program_path,
                                                 const char* command_line);

// Whether the instance will do privileged work (an install or patches): then it reads no
// preference of the user's hive.
bool DoesPrivilegedWork(const std::vector<std::string>& arguments, int privileged);

// The preference layers of the run: built-in defaults, "Common", the former product's key, the
// installation agent's key and "Upgrader", machine and then user values of each. An instance that
// does privileged work reads the machine and policy layers only, so that nothing a user may write
// (UninstallString, VldMsiArgs, ...) becomes part of what runs as root.
class env_EnvironmentI;
void BuildUpgradePreferences(env_EnvironmentI* store, bool privileged_work);

// The program's run; the exit code: 1 with fewer than two arguments, else 0 or the first failure
// of the work.
int RunUpgrade(plat::HINSTANCE instance, const char* command_line, UpgradeWorkI* work,
               UpgradePipeC* pipe);
