// The command run before the restart, in the quiet run and from the prompt.
//
// A command that cannot be started has failed: no exit code is read from it and, unless the
// restart continues after a failure, there is no restart.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/string_handle.h"

class ProcessC;

class PreRebootCommandC {
 public:
  // The command as stored (RebootPreCommand, expanded) and RebootContinueAfterCmdFailure.
  PreRebootCommandC(const StringC& command, bool continue_after_failure);
  ~PreRebootCommandC();
  PreRebootCommandC(const PreRebootCommandC&) = delete;
  PreRebootCommandC& operator=(const PreRebootCommandC&) = delete;

  bool IsEmpty() const { return command_.IsEmpty(); }
  // Logs the command, strips its leading and trailing double quotes and starts its words as a
  // process. The start's status: 0, or why it failed.
  std::uint32_t Start();
  // True once the command has ended (or could not be started); then the result is known and
  // logged (exit code and the continue setting). Waits at most wait_ms.
  bool Poll(std::uint32_t wait_ms);
  // Start, then wait until the command ends, pumping the thread's window messages.
  std::uint32_t RunToEnd();

  // After the end: whether the restart may go on (continue after failure, or the command ran
  // and exited with 0), and the exit code (the start's status when it could not start).
  bool Succeeded() const { return succeeded_; }
  std::uint32_t ExitCode() const { return exit_code_; }
  bool ContinueAfterFailure() const { return continue_after_failure_; }

 private:
  void Finish(bool ran, std::uint32_t exit_code);

  StringC command_;
  bool continue_after_failure_;
  std::unique_ptr<ProcessC> process_;
  bool started_ = false;
  bool finished_ = false;
  bool succeeded_ = false;
  std::uint32_t exit_code_ = 0;
};
