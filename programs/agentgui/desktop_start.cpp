/*
 * Starts the process tracer for the desktop build, titled with the version banner and reading its
 * settings from a file in the suite's installation directory. It also lowers the calling thread's
 * priority when the LowProfile preference is set.
 */
#include "programs/agentgui/desktop_start.h"

#include "agent/driver_base/access_rights.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/tracer.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/version_banner.h"
#include "platform/process.h"
#include "platform/security.h"

namespace {

constexpr char kTraceTitle[] = "Harbor Rollout Suite";
constexpr char kTraceSettingsName[] = "tolv.trace";

}  // namespace

std::string DesktopTraceSettingsFile() {
  std::string directory = SuiteInstallDirectory();
  if (directory.empty()) return std::string();
  // A separator is added only when the directory does not already end in one, so a trailing
  // backslash is not doubled.
  if (directory.back() != '\\') directory += '\\';
  return directory + kTraceSettingsName;
}

void StartDesktopTracing() {
  TracerI* tracer = ProcessTracer();
  if (tracer == nullptr) return;
  const std::string title =
      std::string(kTraceTitle) + " " + ToSystem8(GetVersionBannerText(kBannerVersion));
  const std::string settings = DesktopTraceSettingsFile();
  tracer->Initialize(title.c_str(), settings.empty() ? nullptr : settings.c_str(), nullptr);
}

void ApplyLowProfile() {
  if (EnvPreferencesC().GetBoolByName(PreferenceNames::LowProfile, false)) {
    (void)plat::SetThreadPriority(plat::GetCurrentThread(), plat::THREAD_PRIORITY_LOWEST);
  }
}
