// Install results as the installer's steps combine them, and the translation of the package
// summary's flag word, which archive launchers fill, into an install result. The installer's own
// operations on them (lod_PkgInstallerC::CombineResults, ResultRank, IsContinuingResult,
// IsCompletedResult and RunContentsArchive, which runs a package's contents through an archive
// component) are declared with the installer and implemented in install_results.cpp.
#pragma once

#include <cstdint>

// The summary flag bits the translation reads; the summary's own bits 0x1, 0x2, 0x4 and 0x100 are
// named with the summary.
inline constexpr std::uint32_t kSummaryRebootLater = 0x10;
inline constexpr std::uint32_t kSummaryFlag20 = 0x20;
inline constexpr std::uint32_t kSummaryDoneOther = 0x40;
inline constexpr std::uint32_t kSummaryFlag80 = 0x80;
inline constexpr std::uint32_t kSummaryNotApplicable = 0x400;

// The outcome of a flag word, starting from start_outcome (0, or 1 for a setup program): with bit
// 0x1, 1, then 0x10 gives 2, 0x20 gives 3, 0x40 gives 4 or else 0x100 gives 8, 0x80 gives 5 and
// 0x400 gives 11, a later step overriding an earlier one; then 0x2 gives 7 and 0x4 gives 0.
std::int32_t TranslateSummaryFlags(std::uint32_t flags, std::int32_t start_outcome);
// The install result of an outcome: 0 -> 0, 1 -> 2, 2 -> 4, 3 -> 6, 4 -> 7, 5 -> 8, 7 -> 0,
// 8 -> 12, 11 -> 11, any other -> 2.
std::int32_t InstallResultOfOutcome(std::int32_t outcome);

// Logged (category 'G', level 0) when the preference SelfHeal names a property of the
// description, and when it names none; argument: the preference's value.
inline constexpr std::uint32_t kSelfHealTargetFound = 0xE07501FA;
inline constexpr char kSelfHealTargetFoundText[] =
    "\1\1i\1Self heal target property \"%1$S\" found in this package, self heal will occur";
inline constexpr std::uint32_t kSelfHealTargetNotFound = 0xE07501FB;
inline constexpr char kSelfHealTargetNotFoundText[] =
    "\1\1i\1Self heal target property \"%1$S\" not found in this package, self heal will not "
    "occur";
// Written to the installer's log interaction before an implementation archive runs.
inline constexpr std::uint32_t kImplementationArchive = 0xE075009C;
inline constexpr char kImplementationArchiveText[] =
    "\1\1i\1This package is a Parcel Steward implementation archive";
// Logged (category 'G', level 5) with the path of the package cache's copy that a run installs.
inline constexpr std::uint32_t kReadingCachedFile = 0xE075008C;
inline constexpr char kReadingCachedFileText[] = "\1\1i\1Reading cached file \"%1$S\"";
