// Which build of the agent runs: the service host's worker (agentsvc) or the desktop build
// (agentgui). The program's entry says it once, before anything else runs; the shared code
// reads it where the two builds differ.
#pragma once

#include <string>

enum class AgentBuildE { kService, kDesktop };

struct AgentBuildSettingsC {
  AgentBuildE build = AgentBuildE::kService;
  // The program's name for the application start-up.
  std::string program_name;
  // The build's own default self-update location (its description on the suite's server).
  std::string self_update_url;
  // The desktop build: the logged-on user, taken by the entry (the service host's worker has the
  // requester's account instead).
  std::string logged_on_user;
};

// The settings of each build, as their entries give them.
AgentBuildSettingsC ServiceBuildSettings();
AgentBuildSettingsC DesktopBuildSettings(const std::string& logged_on_user);

// Set by the entry (and by tests); the service host's settings until then.
void SetAgentBuild(const AgentBuildSettingsC& settings);
const AgentBuildSettingsC& GetAgentBuild();
bool IsDesktopBuild();

// The desktop build: the location a local file was downloaded from, as the web browsers recorded
// it (platform/download_origin.h); empty when the path is not on a local drive (a network or
// CD-ROM drive, a UNC path) or no origin is recorded, and the local path is used then. A Linux
// path is taken by its drive, a relative one against the current directory.
std::string ResolveSourceUrlFromBrowser(const std::string& local_path);
// A path that begins with a drive letter and ":" whose drive is neither remote nor a CD-ROM.
bool IsLocalDrivePath(const std::string& path);
