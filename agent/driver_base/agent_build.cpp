#include "agent/driver_base/agent_build.h"

namespace {

constexpr char kUpdateServer[] = "https://update.veldrane.example/agent/";

AgentBuildSettingsC& Settings() {
  static AgentBuildSettingsC* settings = new AgentBuildSettingsC(ServiceBuildSettings());
  return *settings;
}

}  // namespace

AgentBuildSettingsC ServiceBuildSettings() {
  AgentBuildSettingsC settings;
  settings.build = AgentBuildE::kService;
  settings.program_name = "agentsvc";
  settings.self_update_url = std::string(kUpdateServer) + "agentsvc.osd";
  return settings;
}

AgentBuildSettingsC DesktopBuildSettings(const std::string& logged_on_user) {
  AgentBuildSettingsC settings;
  settings.build = AgentBuildE::kDesktop;
  settings.program_name = "agentgui";
  settings.self_update_url = std::string(kUpdateServer) + "agentgui.osd";
  settings.logged_on_user = logged_on_user;
  return settings;
}

void SetAgentBuild(const AgentBuildSettingsC& settings) { Settings() = settings; }

const AgentBuildSettingsC& GetAgentBuild() { return Settings(); }

bool IsDesktopBuild() { return Settings().build == AgentBuildE::kDesktop; }

std::string ResolveSourceUrlFromBrowser(const std::string&) { return {}; }
