/*
 * Runs the suite's maintenance programs around a suite upgrade: removal of the first installed
 * earlier product, the machine's reschedule, and the user's restart-and-reschedule. Each program
 * starts through the services' start hook when one is set, else through RunProgram here. The
 * installed check likewise uses the hook or IsProductInstalled. A removal is bracketed by busy and
 * idle announcements and waits for the suite's programs in between.
 */
#include "agent/upgrade/legacy/legacy_removal.h"

#include "agent/install/records/install_text.h"
#include "agent/upgrade/suite/suite_install.h"
#include "common/kit/msi_proxy.h"
#include "common/kit/run_program.h"
#include "common/runtime/com_string.h"

namespace {

// The passes handed to wait_for_programs_to_end before a removal.
constexpr std::uint32_t kRemovalWaitPasses = 600;

constexpr auto& Log = LogUpgradeStep;

// Without a hook, RunProgram gets an exit-code pointer only when wait is set; the exit code and
// RunProgram's result are both discarded.
void Start(const LegacyServicesS& services, const ProgramStartS& start) {
  if (services.start) {
    services.start(start);
    return;
  }
  std::uint32_t exit_code = 0;
  (void)RunProgram(start.command_line.c_str(), nullptr, start.wait ? &exit_code : nullptr, false,
                   false, start.use_shell, nullptr, nullptr, nullptr, true);
}

bool ProductInstalled(const LegacyServicesS& services, const std::string& code) {
  if (services.is_product_installed) return services.is_product_installed(code);
  return IsProductInstalled(QVTStringC::FromText(code.c_str()));
}

}  // namespace

std::string BuildLegacyRemovalCommandLine(const std::string& product_code,
                                          const std::string& ui_switch, const std::string& log_file) {
  std::string line = "msiexec /x " + product_code + " REBOOT=\"ReallySuppress\" " + ui_switch;
  if (!log_file.empty()) line += " /Lv* \"" + log_file + "-msi\"";
  return line;
}

std::string BuildUserRestartCommandLine(const std::vector<std::string>& arguments) {
  // Elements 0 and 1 are never part of the line, e.g. {"u", "s", "C:\a.exe", "-p"} gives
  // "\"C:\a.exe\" \"-p\"" and three elements give "".
  if (arguments.size() <= 3) return std::string();
  std::string line = QuoteCommandLineArgument(arguments[2]);
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    line += ' ';
    line += QuoteCommandLineArgument(arguments[i]);
  }
  return line;
}

void RemoveLegacyProducts(const std::string& ui_switch, const LegacyServicesS& services) {
  // Only the first installed code in kLegacyProductCodes order is removed; later ones are not
  // checked.
  const char* found = nullptr;
  for (const char* code : kLegacyProductCodes) {
    if (ProductInstalled(services, code)) {
      found = code;
      break;
    }
  }
  if (found == nullptr) return;
  // The unschedule goes through the shell without waiting, then state 1, the wait, the removal
  // (shell, waited), and state 0 last. The broadcast and wait steps are skipped when their hooks
  // are unset.
  Start(services, {kUnscheduleCommand, true, false});
  if (services.broadcast_system_state) services.broadcast_system_state(1);
  if (services.wait_for_programs_to_end) {
    services.wait_for_programs_to_end(
        std::vector<std::string>(std::begin(kSuitePrograms), std::end(kSuitePrograms)),
        kRemovalWaitPasses);
  }
  // The log file comes from the "LogFile" preference; empty leaves the /Lv* switch out.
  Start(services, {BuildLegacyRemovalCommandLine(found, ui_switch, PreferenceValue("LogFile")),
                   true, true});
  if (services.broadcast_system_state) services.broadcast_system_state(0);
}

void RescheduleMachine(const LegacyServicesS& services) {
  // Started as a normal process and waited for.
  Start(services, {kMachineRescheduleCommand, false, true});
}

void RescheduleUserAgent(const std::vector<std::string>& arguments, const LegacyServicesS& services) {
  Log("Initiate TOLV migration ...");
  // The restart is a normal process, not waited for. The user's reschedule then goes through the
  // shell, also not waited for.
  if (arguments.size() > 3) {
    const std::string line = BuildUserRestartCommandLine(arguments);
    if (!line.empty()) Start(services, {line, false, false});
  }
  Start(services, {kUserRescheduleCommand, true, false});
  Log("TOLV migration complete");
}
