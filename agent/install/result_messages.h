// The result codes of the installer's operations and the fixed log lines around an uninstall: a
// separator and a banner naming the package, its application cache and version before, one
// outcome line after.
#pragma once

#include <cstdint>

#include "common/runtime/com_string.h"

class LaunchRequestC;

// Install result codes.
inline constexpr std::int32_t kInstallFailed = 0;
inline constexpr std::int32_t kInstallDone = 2;
inline constexpr std::int32_t kInstallCancelled = 3;
inline constexpr std::int32_t kInstallNotApplicable = 11;

// Logged (category 'G') before every install and uninstall, at level 0.
inline constexpr std::uint32_t kLogSeparator = 0xE0020137;
inline constexpr char kLogSeparatorText[] =
    "\1\1i\1\n------------------------------------------------------------";
// The banner and outcome lines of an uninstall, at level 6; arguments: package name,
// application cache name, version.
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

// The separator and the banner of the request's package; a translated banner may also show the
// preference ReasonNotRequired, handed over as a fourth argument.
void LogUninstallBanner(const LaunchRequestC& request, const QVTStringC& version);
// Logs the outcome line of the result (2 OK, 3 CANCELLED, anything else FAILED) and returns the
// result unchanged.
std::int32_t ReportUninstallResult(std::int32_t result, const LaunchRequestC& request,
                                   const QVTStringC& version);
