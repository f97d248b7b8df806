/*
 * Runs the configured pre-restart command as a child process and turns its end into a verdict.
 * Start launches it, Poll waits a bounded time for the end and reads the exit code, and RunToEnd
 * chains both with a full wait. Finish records and logs the result, both for a failed start and
 * for an ended process; once it has run, Poll returns true without waiting.
 */
#include "programs/reboot/pre_reboot_command.h"

#include <string>

#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/process/process.h"
#include "platform/sync.h"
#include "programs/reboot/reboot_log.h"

PreRebootCommandC::PreRebootCommandC(const StringC& command, bool continue_after_failure)
    : command_(command),
      continue_after_failure_(continue_after_failure),
      process_(std::make_unique<ProcessC>()) {}

PreRebootCommandC::~PreRebootCommandC() = default;

std::uint32_t PreRebootCommandC::Start() {
  const std::string shown = ToSystem8(command_);
  LogReboot(reboot_messages::kExecutingPreCommand, shown.c_str());
  const StringC quote = FromAscii("\"");
  command_.TrimLeft(quote);
  command_.TrimRight(quote);
  process_->SetArguments(StringArrayC::FromCommandLine(command_));
  const std::uint32_t status = process_->Start(false);
  started_ = status == 0;
  // A failed start finishes at once, with ran false and the start's status as the exit code, so
  // Succeeded then depends only on the continue setting.
  if (!started_) Finish(false, status);
  return status;
}

bool PreRebootCommandC::Poll(std::uint32_t wait_ms) {
  if (finished_) return true;
  if (!started_) return false;
  // A timeout leaves the command running; any other wait result is taken as its end.
  if (plat::WaitForSingleObject(process_->process_handle(), wait_ms) == plat::WAIT_TIMEOUT) {
    return false;
  }
  std::uint32_t exit_code = 0;
  const bool read = process_->GetExitCode(&exit_code) == 0;
  // An unreadable exit code counts as a failed run with code 0.
  Finish(read, read ? exit_code : 0);
  return true;
}

std::uint32_t PreRebootCommandC::RunToEnd() {
  const std::uint32_t status = Start();
  if (started_) {
    process_->Wait(nullptr, nullptr, 0);
    // After the full wait, Poll(0) does not block: it only reads the exit code and finishes.
    Poll(0);
  }
  return status;
}

void PreRebootCommandC::Finish(bool ran, std::uint32_t exit_code) {
  finished_ = true;
  exit_code_ = exit_code;
  // For example, exit code 3 with continue false gives false, while continue true gives true for
  // any code or failed start.
  succeeded_ = continue_after_failure_ || (ran && exit_code == 0);
  LogReboot(reboot_messages::kPreCommandDone, exit_code_);
  LogReboot(reboot_messages::kContinueSetting, TrueFalse(continue_after_failure_));
}
