/*
 * Writes the uninstall log lines declared in the header. LogUninstallBanner goes before the
 * uninstall and ReportUninstallResult after it. Both fill the same three arguments from the
 * request's name, its application cache name and the version, so the banner and the outcome line
 * name the package alike.
 */
#include "agent/install/result_messages.h"

#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr std::int32_t kBannerLevel = 6;

// A request without a name still fills the first format argument, with the empty string, so the
// message never receives null.
const char* NameOf(const LaunchRequestC& request) {
  return request.GetName() != nullptr ? request.GetName() : "";
}

}  // namespace

void LogUninstallBanner(const LaunchRequestC& request, const QVTStringC& version) {
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryGeneral, 0, kLogSeparator, kLogSeparatorText);
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  // Read through the current context's environment and handed over as a fourth argument, which the
  // untranslated banner text does not use.
  const Sys8StringBufC reason(preferences.GetValueByName(SystemText("ReasonNotRequired")));
  log->LogMessage(kLogCategoryGeneral, kBannerLevel, kUninstalling, kUninstallingText,
                  NameOf(request), request.GetAppCacheName().CStr(), version.CStr(), reason.Text());
}

std::int32_t ReportUninstallResult(std::int32_t result, const LaunchRequestC& request,
                                   const QVTStringC& version) {
  // Any result other than done or cancelled ends here, including kInstallFailed and
  // kInstallNotApplicable.
  std::uint32_t id = kUninstallFailed;
  const char* text = kUninstallFailedText;
  if (result == kInstallDone) {
    id = kUninstallOk;
    text = kUninstallOkText;
  } else if (result == kInstallCancelled) {
    id = kUninstallCancelled;
    text = kUninstallCancelledText;
  }
  GetLogManager()->LogMessage(kLogCategoryGeneral, kBannerLevel, id, text, NameOf(request),
                              request.GetAppCacheName().CStr(), version.CStr());
  return result;
}
