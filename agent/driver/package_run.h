// One package handed to the object model's archive, and what happened condensed into a package
// outcome, from which the dispatcher chooses its further steps and its exit status; then the
// application directories the run left behind are cleaned.
#pragma once

#include <cstdint>

class LaunchRequestC;
class zud_LauncherAppC;
class zud_CommandLineProcessorC;

// Package outcomes (0 and 7 are failures, every other a success; 6 is never produced).
inline constexpr int kOutcomeCancelled = 0;  // cancelled, postponed or not recognised
inline constexpr int kOutcomeInstalled = 1;
inline constexpr int kOutcomeFailed = 7;
inline constexpr int kOutcomeRebootWanted = 8;

// The archive's answer when no launcher ran: the package's format is not recognised.
inline constexpr std::uint32_t kFormatNotRecognised = 0x20990001;
// Message shown for a package whose format is not recognised (argument: the href).
inline constexpr std::uint32_t kCannotInstallFile = 0xE07A000D;

// The outcome the package summary's flag word gives.
int PackageOutcomeFromFlags(std::uint32_t flags);

// Installs the package of the href (a URL or a file relative to the current base; may be empty),
// or of the stage name when one is given, through the process-wide installer; fills the caller's
// launch request and package-cache entry (null when none) with the installed package found
// afterwards. The peer-request flag sets the archive's "P2PRequest" to "None".
int RunPackage(const char* href, const char* stage_name, zud_LauncherAppC** entry,
               LaunchRequestC* request, zud_CommandLineProcessorC* processor, bool peer_request);

// Deletes every file of the directory tree whose name begins with "tmp." (in any letter case).
void SweepTemporaryFiles(const char* directory);
