// The upgrade agent and the suite's other programs: the removal of an earlier product of the
// maker before the suite install on the Windows 9x family, the machine's reschedule after the
// suite install and its patches, and, in the user's instance, the restart of the program that
// started the upgrade with the user's reschedule. Results of the programs started are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The earlier products, tested in this order.
inline constexpr const char* kLegacyProductCodes[] = {
    "{5D3A1C20-7E41-4B8A-9C02-3F6E1A2B0001}", "{5D3A1C20-7E41-4B8A-9C02-3F6E1A2B0002}",
    "{5D3A1C20-7E41-4B8A-9C02-3F6E1A2B0003}", "{8F0B62D4-19C3-4E57-A6D1-70C2E94B0004}",
    "{8F0B62D4-19C3-4E57-A6D1-70C2E94B0005}"};

// The programs waited for before a removal, in this order.
inline constexpr const char* kSuitePrograms[] = {
    "agentgui.exe",   "invscan.exe",   "timeragent.exe", "jobrunner.exe",  "rulesagent.exe",
    "sendagent.exe",  "pickagent.exe", "meteragent.exe", "mirroragent.exe"};

inline constexpr char kUnscheduleCommand[] =
    "timeragent.exe -o IgnoreSelfUpdateState=True -o Unschedule=True";
inline constexpr char kMachineRescheduleCommand[] =
    "timeragent.exe -o IgnoreSelfUpdateState=True -o Reschedule=True -o ScheduleType=Machine";
inline constexpr char kUserRescheduleCommand[] =
    "timeragent.exe -o Catchup=Always -o IgnoreSelfUpdateState=TRUE -o Reschedule=TRUE "
    "-o ScheduleType=User";

// How a program is started.
struct ProgramStartS {
  std::string command_line;
  bool use_shell = false;  // through the shell, else as a normal process
  bool wait = false;       // waited for (its exit code ignored)
};

// What the pieces take from the upgrade agent.
struct LegacyServicesS {
  // Whether Windows Installer lists the product (IsProductInstalled when not set).
  std::function<bool(const std::string& product_code)> is_product_installed;
  // Announces the system state (1 busy, 0 idle) to the suite's programs.
  std::function<void(int state)> broadcast_system_state;
  // Waits for the programs to end: one look a second for the passes, then the ones still
  // running ended (exit code 23) and at most 10 further looks.
  std::function<void(const std::vector<std::string>& programs, std::uint32_t passes)>
      wait_for_programs_to_end;
  // Starts a program (RunProgram in this process when not set). Every start runs here: the
  // partner serves no start requests, so none is sent to it.
  std::function<void(const ProgramStartS& start)> start;
};

// "msiexec /x <code> REBOOT="ReallySuppress" <switch>", and the log switch when LogFile is set.
std::string BuildLegacyRemovalCommandLine(const std::string& product_code,
                                          const std::string& ui_switch, const std::string& log_file);

// The program of element 2 and every further element, each one word of its own (quoted by the C
// run-time's rules, so that blanks, quotes and trailing backslashes inside an element survive),
// separated by blanks; empty when the vector has no restart arguments (three elements or fewer).
std::string BuildUserRestartCommandLine(const std::vector<std::string>& arguments);

// Removes the first earlier product that is installed (none: nothing at all happens).
void RemoveLegacyProducts(const std::string& ui_switch, const LegacyServicesS& services);

// The machine's reschedule.
void RescheduleMachine(const LegacyServicesS& services);

// Restarts the program of element 2 with its arguments (when there are any), then the user's
// reschedule; logged.
void RescheduleUserAgent(const std::vector<std::string>& arguments, const LegacyServicesS& services);
