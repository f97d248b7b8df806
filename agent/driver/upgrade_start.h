// After a run that staged a new version of the suite: the upgrade agent moved into place and
// started with the marker that tells it how to work, or the agent started again with its
// self-update description. The command lines are read by the upgrade agent and by the agent's own
// command-line processor, so their form is fixed to the byte.
#pragma once

#include <cstdint>
#include <string>

#include "agent/driver_base/agent_build.h"

class ngi_InformInteractionI;
class ngi_StringManagerI;
class zud_UserOptionsProcessorI;

// Package outcomes that hand over to the upgrade agent (4, 9: a new version; 10: a patch) and the
// one that restarts the agent from its self-update description (3).
inline constexpr int kOutcomeRestartAgent = 3;
inline constexpr int kOutcomeUpgrade = 4;
inline constexpr int kOutcomeUpgradeAndReboot = 9;
inline constexpr int kOutcomePatch = 10;
bool IsUpgradeOutcome(int outcome);
// The outcomes that hand over to the agent's next version: an upgrade outcome or the restart.
bool IsSelfUpdateOutcome(int outcome);

// Logged (category 'G', level 0) and shown when a run for a requester that is no administrator
// ends in a self-update outcome.
inline constexpr std::uint32_t kSelfUpdateRefused = 0xE07A0091;
inline constexpr char kSelfUpdateRefusedText[] =
    "\1\1e\1The agent was not updated: only a run requested by an administrator may start the "
    "upgrade agent or restart the agent with a new version.";

// The arguments 1 .. count-1, each percent-encoded and followed by one blank; empty for a count
// of 1 or less.
std::string JoinArguments(std::int32_t count, const char* const* vector);

// What goes into the upgrade agent's command lines.
struct UpgradeRequestC {
  AgentBuildE build = AgentBuildE::kService;
  std::string upgrader_path;  // the launcher cache's system\upgrader.exe
  std::string stage_index;    // the launcher cache's Launcher\stage.idx
  std::string program_path;   // the agent's own path, the first entry of its argument vector
  int outcome = kOutcomeUpgrade;
  const std::string* restart_marker = nullptr;  // the command line's -c / restart text, or none
  bool reboot_wanted = false;                   // the package summary asks for a restart
};

// The service build's two commands (the service-mode or patch command, then the user-mode one);
// the desktop build's single command in `service`, `user` empty. Reboot options read the current
// preferences.
struct UpgradeCommandsC {
  std::string service;
  std::string user;
};
UpgradeCommandsC BuildUpgradeCommands(const UpgradeRequestC& request);

// Outcome 4, 9 or 10: takes the launcher cache as the run's cache, moves a staged upgrade agent
// into place and starts the command(s), not waiting. When a staged copy exists but cannot be
// moved, nothing is started (the remover has reported the failure). Answers whether the
// command(s) were started.
bool StartUpgradeAgent(const zud_UserOptionsProcessorI& options, std::int32_t count,
                       const char* const* vector, int outcome, ngi_InformInteractionI* inform,
                       ngi_StringManagerI* strings);

// Outcome 3: the agent's own program with -r SelfUpdateURL and the arguments it was started with
// in the restart option.
std::string BuildAgentRestartCommand(const std::string& program_path,
                                     const std::string& self_update_url, std::int32_t count,
                                     const char* const* vector);
void RestartAgent(std::int32_t count, const char* const* vector);

// A self-update outcome in a run for a requester that is no administrator: the hand-over replaces
// the suite that every user of the machine runs, and its upgrade agent runs as the machine's own
// account, so nothing is started. The refusal is logged and shown, and the upgrade agent the run
// staged is removed from the launcher cache's staging area, so that no later run starts it.
void RefuseSelfUpdate(int outcome, ngi_InformInteractionI* inform, ngi_StringManagerI* strings);
