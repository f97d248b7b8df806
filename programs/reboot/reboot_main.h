// The reboot tool's entry: settings, decision, prompt or quiet run, the pre- and post-reboot
// commands and the restart or shutdown request.
//
// Exit codes: 0 (no restart or shutdown), 1641 (requested from the system), kRebootFailed
// (another copy runs, a syntax error, or the process token could not be opened) and
// 0x80070000 | the system's error (the shutdown privilege or the request failed).
#pragma once

#include <cstdint>
#include <string>

#include "common/prefs/env_environment.h"
#include "platform/text.h"

// ERROR_SUCCESS_REBOOT_INITIATED.
inline constexpr std::uint32_t kRebootInitiated = 1641;

// Outcomes of the decision and of the prompt.
inline constexpr std::int32_t kOutcomeNothing = 0;
inline constexpr std::int32_t kOutcomeRestart = 1;
inline constexpr std::int32_t kOutcomeShutdown = 2;

// Runs the tool over the command line's text (the words after the program's name). The store
// becomes the current context's preference store and must outlive the process's log manager.
std::uint32_t RebootMain(const std::string& command_line, env_EnvironmentC* store);

// The tool's console control handler: TRUE (taken, so the process goes on) for a log-off and a
// shutdown of the system, FALSE for every other event.
plat::BOOL RebootConsoleHandler(plat::DWORD control_type);

// The prompt (RebootWindowC and the message pump) until the window is gone; returns the outcome.
std::int32_t RunRebootPrompt();
