// The upgrade agent's modes: the privileged-instance test, the restart markers of its command line
// and what they make of the argument vector, and the settings of "setup.ini".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bits of the mode word: the work one run does.
inline constexpr std::uint32_t kModeInstall = 1;      // suite install, patches, machine reschedule
inline constexpr std::uint32_t kModeUserRestart = 2;  // restart for the user, user reschedule
inline constexpr std::uint32_t kModePatch = 4;        // patches only

// The restart markers, in the order they are tested (exact, case-sensitive).
inline constexpr char kRestartMarker[] = "kr_RestartArgs";
inline constexpr char kPatchRestartMarker[] = "kr_PatchRestartArgs";
inline constexpr char kServiceRestartMarker[] = "kr_ServiceRestartArgs";
inline constexpr char kUserRestartMarker[] = "kr_UserRestartArgs";

// The options of the installation agent's own command line, which the marker-less scan skips.
inline constexpr char kAgentOptionString[] = "a:d:ef:il:o:p:q::ur:c:s:t:x:h?";

// The most characters the joined trailing argument of a marker-less command line may hold.
inline constexpr std::size_t kJoinedArgumentMax = 260;

// The semaphore that the first privileged instance holds for the rest of its life.
inline constexpr char kUpgraderSemaphore[] = "upgrader";

// 1 when this instance may manage services and is the first to hold the "upgrader" semaphore
// (which it then keeps until the process ends), else 2.
int CheckPrivilegedInstance();
// Closes the semaphore the test kept (for tests that run the test again in one process).
void ReleasePrivilegedInstanceForTesting();

// The two ends of the upgrade pipe as the mode detection starts them.
class UpgradePipeRolesI {
 public:
  // The privileged instance: serves the pipe and waits for its partner.
  virtual void ServePartner(const std::string& pipe_name) = 0;
  // The partner: connects and answers the privileged instance's questions until its end record.
  virtual void AnswerPrivileged(const std::string& pipe_name) = 0;

 protected:
  ~UpgradePipeRolesI() = default;
};

// The mode word of the command line (element 0 the program's path), given the privileged-instance
// test's result (1 or 2). Rewrites the arguments as the marker asks: "kr_RestartArgs" and
// "kr_UserRestartArgs" decode the restart arguments and move them over the marker;
// "kr_PatchRestartArgs" and "kr_ServiceRestartArgs" keep the first three elements (the third
// emptied); without a marker the trailing arguments after the agent's options are joined into
// one. The pipe roles (may be null) are started before the marker's answer is returned.
std::uint32_t DetectUpgradeMode(std::vector<std::string>* arguments, int privileged,
                                UpgradePipeRolesI* pipe);

// The settings of "setup.ini", section [Startup].
inline constexpr char kDefaultPackageName[] = "Veldrane for managed devices.msi";
inline constexpr char kDefaultInteractionLevel[] = "/q";

struct SetupSettingsC {
  std::string package_name = kDefaultPackageName;
  bool package_name_given = false;
  std::string interaction_level = kDefaultInteractionLevel;
  std::vector<std::string> transforms;  // file names relative to the package's folder
  std::vector<std::string> patches;     // read only for an install
};

// The path of "setup.ini": the folder of element 1 joined with the name.
std::string SetupIniPath(const std::string& element1);

// Reads the file; a missing or unreadable file gives every default. Patches are read only with
// read_patches. Lists are split at ';', each piece trimmed of blanks and tabs, empty pieces kept.
SetupSettingsC ReadSetupSettings(const std::string& path, bool read_patches);

// Splits a list of ';'-separated names as ReadSetupSettings does.
std::vector<std::string> SplitNameList(const std::string& text);
