/*
 * Holds which agent build runs in one process-wide settings object, preset to the service build
 * and replaced by SetAgentBuild. For the desktop build it finds a local file's browser-recorded
 * download origin, after checking that the file sits on a local drive.
 */
#include "agent/driver_base/agent_build.h"

#include "common/foundation/text_conversions.h"
#include "platform/download_origin.h"
#include "platform/fs.h"

namespace {

constexpr char kUpdateServer[] = "https://update.veldrane.example/agent/";

AgentBuildSettingsC& Settings() {
  // The settings are allocated once and never freed, and start as the service build, so reads
  // before SetAgentBuild see that build.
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

bool IsLocalDrivePath(const std::string& path) {
  // A UNC path fails here because its second character is a backslash; "1:" fails the letter check
  // below.
  if (path.size() < 2 || path[1] != ':') return false;
  const char letter = path[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
  const char root[] = {letter, ':', '\\', '\0'};
  const plat::UINT type = plat::GetDriveTypeA(root);
  // Any drive type other than remote or CD-ROM counts as local, including types the system cannot
  // name.
  return type != plat::DRIVE_REMOTE && type != plat::DRIVE_CDROM;
}

std::string ResolveSourceUrlFromBrowser(const std::string& local_path) {
  // The path as the browsers know it: a Linux path by its drive, a relative one made full.
  std::u16string full;
  // A leading '/' marks a Linux path, which is mapped to its drive; anything else is made a full
  // Windows path against the current directory.
  if (!local_path.empty() && local_path[0] == '/') {
    if (!plat::LinuxPathToWindows(local_path, &full)) return {};
  } else {
    if (!plat::FullWindowsPath(System8ToUtf16(local_path), &full)) return {};
  }
  const std::string path = ToSystem8(FromUtf16(full));
  if (!IsLocalDrivePath(path)) return {};
  std::string url;
  if (!plat::QueryDownloadOriginUrl(path.c_str(), &url)) return {};
  return url;
}
