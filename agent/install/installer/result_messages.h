// The result codes of the installer's operations and the fixed log lines around every install
// and uninstall: a separator and a banner naming the package, its application cache and version
// before, one outcome line after.
#pragma once

#include <cstdint>

#include "agent/install/rules/pkg_comparer.h"
#include "common/runtime/com_string.h"

class LaunchRequestC;
class PkgSummaryC;

// Install result codes. The outcome line each one gets is ReportInstallResult's.
inline constexpr std::int32_t kInstallFailed = 0;          // FAILED; the summary's flags become 2
inline constexpr std::int32_t kInstallDone = 2;            // OK
inline constexpr std::int32_t kInstallCancelled = 3;       // CANCELLED; the flags become 4
inline constexpr std::int32_t kInstallDoneOnReboot = 4;    // OK, completed at the next restart
inline constexpr std::int32_t kInstallFlagged20 = 6;       // from the summary's bit 0x20: FAILED
inline constexpr std::int32_t kInstallDoneOther = 7;       // OK (from the summary's bit 0x40)
inline constexpr std::int32_t kInstallFlagged80 = 8;       // from the summary's bit 0x80: FAILED
inline constexpr std::int32_t kInstallNothingDone = 9;     // not done: FAILED when it is the end
inline constexpr std::int32_t kInstallPostponed = 10;      // POSTPONED; the flags become 4
inline constexpr std::int32_t kInstallNotApplicable = 11;  // NOT APPLICABLE
inline constexpr std::int32_t kInstallDoneOnRebootOther = 12;  // OK at the next restart (0x100)

// The version comparison of an install (installed version against the package's): the same
// version, an upgrade, a downgrade, or not comparable (also a first install).
// (The comparer's results, named for an install: kVersionSame is the comparer's own.)
inline constexpr std::int32_t kVersionUpgrade = kVersionOlder;
inline constexpr std::int32_t kVersionDowngrade = kVersionNewer;
inline constexpr std::int32_t kVersionNotComparable = kVersionCannotCompare;

// Logged (category 'G') before every install and uninstall, at level 0.
inline constexpr std::uint32_t kLogSeparator = 0xE0020137;
inline constexpr char kLogSeparatorText[] =
    "\1\1i\1\n------------------------------------------------------------";
// The banner and outcome lines of an uninstall, at level 6; arguments: package name,
// application cache name, version.
inline constexpr std::uint32_t kInstalling = 0xE0020096;
inline constexpr char kInstallingText[] = "\1\1i\1Installing \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kUninstalling = 0xE00200A0;
inline constexpr char kUninstallingText[] = "\1\1i\1Uninstalling \u201c%1$s[%2$s](%3$s)\u201d.";
inline constexpr std::uint32_t kUninstallOk = 0xE00200A1;
inline constexpr char kUninstallOkText[] =
    "\1\1i\1Uninstall completed OK \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kUninstallCancelled = 0xE00200A2;
inline constexpr char kUninstallCancelledText[] =
    "\1\1w\1Uninstall CANCELLED \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kUninstallFailed = 0xE00200A3;
inline constexpr char kUninstallFailedText[] =
    "\1\1e\1Uninstall FAILED \u201c%1$s[%2$s](%3$s)\u201d";

// The install's outcome lines, at level 6; arguments: package name, location ("Common",
// "Callout" or the user's account name), version.
inline constexpr std::uint32_t kPackageSource = 0xE002009B;
inline constexpr char kPackageSourceText[] =
    "\1\1i\1Installation package source is \u201c%1$s\u201d";
inline constexpr std::uint32_t kSelfHealOk = 0xE00200AD;
inline constexpr char kSelfHealOkText[] = "\1\1i\1Self Heal OK \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kUpgradeOk = 0xE00200AB;
inline constexpr char kUpgradeOkText[] = "\1\1i\1Upgrade OK \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kDowngradeOk = 0xE00200AC;
inline constexpr char kDowngradeOkText[] = "\1\1i\1Downgrade OK \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kInstallOk = 0xE0020097;
inline constexpr char kInstallOkText[] = "\1\1i\1Install OK \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kSelfHealOkOnReboot = 0xE00200B0;
inline constexpr char kSelfHealOkOnRebootText[] =
    "\1\1i\1Self Heal OK (on reboot) \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kUpgradeOkOnReboot = 0xE00200AE;
inline constexpr char kUpgradeOkOnRebootText[] =
    "\1\1i\1Upgrade OK (on reboot) \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kDowngradeOkOnReboot = 0xE00200AF;
inline constexpr char kDowngradeOkOnRebootText[] =
    "\1\1i\1Downgrade OK (on reboot) \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kInstallOkOnReboot = 0xE002009E;
inline constexpr char kInstallOkOnRebootText[] =
    "\1\1i\1Installation OK (on reboot) \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kInstallCancelledMessage = 0xE0020098;
inline constexpr char kInstallCancelledText[] =
    "\1\1w\1Install CANCELLED \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kInstallPostponedMessage = 0xE002009D;
inline constexpr char kInstallPostponedText[] =
    "\1\1i\1Installation POSTPONED \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kInstallNotApplicableMessage = 0xE002009F;
inline constexpr char kInstallNotApplicableText[] =
    "\1\1i\1Installation NOT APPLICABLE \u201c%1$s[%2$s](%3$s)\u201d";
inline constexpr std::uint32_t kInstallFailedMessage = 0xE0020099;
inline constexpr char kInstallFailedText[] = "\1\1e\1Install FAILED \u201c%1$s[%2$s](%3$s)\u201d";

// The separator and the banner of the request's package with the version text.
void LogInstallBanner(const LaunchRequestC& request, const QVTStringC& version);
// Logs where the package came from (the preference BaseURL-Root) and the outcome line of the
// result and the version comparison, naming the summary's package and version, and returns the
// result unchanged. Result 0 sets the summary's flag word to 2 before its line; results 3 and 10
// set it to 4 after theirs.
std::int32_t ReportInstallResult(std::int32_t result, std::int32_t comparison,
                                 PkgSummaryC* summary);

// The separator and the banner of the request's package; a translated banner may also show the
// preference ReasonNotRequired, handed over as a fourth argument.
void LogUninstallBanner(const LaunchRequestC& request, const QVTStringC& version);
// Logs the outcome line of the result (2 OK, 3 CANCELLED, anything else FAILED) and returns the
// result unchanged.
std::int32_t ReportUninstallResult(std::int32_t result, const LaunchRequestC& request,
                                   const QVTStringC& version);
