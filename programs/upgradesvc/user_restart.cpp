/*
 * RescheduleUser is the work's entry point here. It forwards the argument vector to
 * RescheduleUserAgent, which builds the restart line and starts both commands between two log
 * messages.
 */
#include "programs/upgradesvc/user_restart.h"

#include "agent/upgrade/suite/suite_install.h"
#include "common/kit/run_program.h"
#include "common/log/log_manager.h"
#include "programs/upgradesvc/run_upgrade.h"

namespace {

constexpr std::uint32_t kMigrationStartMessage = 0xE1A50030;
constexpr std::uint32_t kMigrationDoneMessage = 0xE1A50031;

}  // namespace

std::string BuildUserRestartCommandLine(const std::vector<std::string>& arguments) {
  // Elements 0 and 1 are skipped. {a, b, c} has no restart arguments and gives an empty line; {a,
  // b, p, x} gives the quoted p and x joined by one blank.
  if (arguments.size() <= 3) return std::string();
  std::string line = QuoteCommandLineArgument(arguments[2]);
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    line += ' ';
    line += QuoteCommandLineArgument(arguments[i]);
  }
  return line;
}

void RescheduleUserAgent(const std::vector<std::string>& arguments) {
  GetLogManager()->LogMessage('G', 0, kMigrationStartMessage, "\1\1i\1Initiate TOLV migration ...");
  const std::string restart = BuildUserRestartCommandLine(arguments);
  if (!restart.empty()) {
    (void)RunProgram(restart.c_str(), nullptr, nullptr, false, true, false, nullptr, nullptr,
                     nullptr, false);
  }
  (void)RunProgram(kUserRescheduleCommand, nullptr, nullptr, false, true, true, nullptr, nullptr,
                   nullptr, false);
  GetLogManager()->LogMessage('G', 0, kMigrationDoneMessage, "\1\1i\1TOLV migration complete");
}

std::uint32_t UpgradeWorkC::RescheduleUser(const std::vector<std::string>& arguments) {
  RescheduleUserAgent(arguments);
  // Always 0: neither start reports failure, so the work never fails here.
  return 0;
}
