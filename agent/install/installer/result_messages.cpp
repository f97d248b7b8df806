/*
 * Writes the fixed log lines around installs and uninstalls: a separator at level 0 and a banner
 * at level 6 before the work, and afterwards the package source and a single outcome line. The
 * outcome line of an install is chosen by result code and, for completed results, by the version
 * comparison, using two four-entry tables. The profile and the source come from the preferences of
 * the current context. The package summary's flag word records failure, cancellation or
 * postponement. Both report functions return the result they were given.
 */
#include "agent/install/installer/result_messages.h"

#include <memory>
#include <string>

#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// Level of banners, the source line and outcome lines; the separator alone is logged at level 0.
constexpr std::int32_t kBannerLevel = 6;

// The flag words the summary gets from a failed and from a cancelled or postponed install.
constexpr std::uint32_t kFailedFlags = 0x2;
constexpr std::uint32_t kCancelledFlags = 0x4;

// A request without a name logs an empty name rather than handing null to a %s argument.
const char* NameOf(const LaunchRequestC& request) {
  return request.GetName() != nullptr ? request.GetName() : "";
}

struct OutcomeLineT {
  std::uint32_t id;
  const char* text;
};

// The line of a done install by version comparison: the same, an upgrade, a downgrade, any
// other (a first install).
constexpr OutcomeLineT kDoneLines[] = {
    {kSelfHealOk, kSelfHealOkText},
    {kUpgradeOk, kUpgradeOkText},
    {kDowngradeOk, kDowngradeOkText},
    {kInstallOk, kInstallOkText},
};
// Must keep the order of kDoneLines, because ByComparison indexes both tables the same way.
constexpr OutcomeLineT kDoneOnRebootLines[] = {
    {kSelfHealOkOnReboot, kSelfHealOkOnRebootText},
    {kUpgradeOkOnReboot, kUpgradeOkOnRebootText},
    {kDowngradeOkOnReboot, kDowngradeOkOnRebootText},
    {kInstallOkOnReboot, kInstallOkOnRebootText},
};

// Uses the comparison value itself as the array index, so the first three entries must follow the
// values kVersionSame through kVersionDowngrade. Any value outside that range takes entry 3, the
// first-install line.
OutcomeLineT ByComparison(const OutcomeLineT (&lines)[4], std::int32_t comparison) {
  return comparison >= kVersionSame && comparison <= kVersionDowngrade ? lines[comparison]
                                                                       : lines[3];
}

// Every result code not listed here falls to Install FAILED. That covers 0, 6, 8 and 9 from the
// header, as well as any unknown code.
OutcomeLineT InstallOutcomeLine(std::int32_t result, std::int32_t comparison) {
  switch (result) {
    case kInstallDone:
    case kInstallDoneOther:
      return ByComparison(kDoneLines, comparison);
    case kInstallDoneOnReboot:
    case kInstallDoneOnRebootOther:
      return ByComparison(kDoneOnRebootLines, comparison);
    case kInstallCancelled:
      return {kInstallCancelledMessage, kInstallCancelledText};
    case kInstallPostponed:
      return {kInstallPostponedMessage, kInstallPostponedText};
    case kInstallNotApplicable:
      return {kInstallNotApplicableMessage, kInstallNotApplicableText};
    default:
      return {kInstallFailedMessage, kInstallFailedText};
  }
}

// Where the package is installed, for the outcome line: the user's account for a private
// install, "Callout" for a callout package, else "Common". The profile is compared exactly.
std::string InstallLocation(EnvPreferencesC& preferences) {
  const std::string profile =
      Sys8StringBufC(preferences.GetValueByName(FromSystem8("InstallProfile"))).Text();
  if (profile == "Private") {
    return Sys8StringBufC(preferences.GetValueByName(FromSystem8("UserAccountName"))).Text();
  }
  if (profile == "Callout") return "Callout";
  return "Common";
}

// A summary text for a log argument: a summary that holds none gives the empty text.
std::string SummaryText(std::unique_ptr<char[]> text) { return text ? text.get() : ""; }

}  // namespace

void LogInstallBanner(const LaunchRequestC& request, const QVTStringC& version) {
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryGeneral, 0, kLogSeparator, kLogSeparatorText);
  log->LogMessage(kLogCategoryGeneral, kBannerLevel, kInstalling, kInstallingText, NameOf(request),
                  request.GetAppCacheName().CStr(), version.CStr());
}

std::int32_t ReportInstallResult(std::int32_t result, std::int32_t comparison,
                                 PkgSummaryC* summary) {
  log_LogManagerI* log = GetLogManager();
  // The same preferences supply the package source here and the profile read by InstallLocation.
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string source =
      Sys8StringBufC(preferences.GetValueByName(FromSystem8("BaseURL-Root"))).Text();
  log->LogMessage(kLogCategoryGeneral, kBannerLevel, kPackageSource, kPackageSourceText,
                  source.c_str());
  // Without a summary the name and version arguments are empty texts; the location still comes
  // from the preferences.
  const std::string name = summary != nullptr ? SummaryText(summary->GetName()) : "";
  const std::string location = InstallLocation(preferences);
  const std::string version = summary != nullptr ? SummaryText(summary->GetVersion()) : "";
  // Only kInstallFailed marks the summary. Codes 6, 8 and 9 also log FAILED but leave its flags as
  // they are.
  if (result == kInstallFailed && summary != nullptr) summary->SetFlags(kFailedFlags);
  const OutcomeLineT line = InstallOutcomeLine(result, comparison);
  log->LogMessage(kLogCategoryGeneral, kBannerLevel, line.id, line.text, name.c_str(),
                  location.c_str(), version.c_str());
  if ((result == kInstallCancelled || result == kInstallPostponed) && summary != nullptr) {
    summary->SetFlags(kCancelledFlags);
  }
  return result;
}

void LogUninstallBanner(const LaunchRequestC& request, const QVTStringC& version) {
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryGeneral, 0, kLogSeparator, kLogSeparatorText);
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  // The English banner uses only %1$s to %3$s, so the reason passed as the fourth argument shows
  // only in a text that names %4$s.
  const Sys8StringBufC reason(preferences.GetValueByName(FromSystem8("ReasonNotRequired")));
  log->LogMessage(kLogCategoryGeneral, kBannerLevel, kUninstalling, kUninstallingText,
                  NameOf(request), request.GetAppCacheName().CStr(), version.CStr(), reason.Text());
}

std::int32_t ReportUninstallResult(std::int32_t result, const LaunchRequestC& request,
                                   const QVTStringC& version) {
  // FAILED is the default, and only 2 and 3 replace it. For example, 4 (done at the next restart
  // for an install) logs "Uninstall FAILED" for an uninstall.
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
