// The messages of a package's install: its identity and applicability, the progress steps shown
// while it is installed, and its contents install.
#pragma once

#include <cstdint>

// The description has no NAME (logged and reported; category 'G', level 0).
inline constexpr std::uint32_t kPackageHasNoName = 0xE0750003;
inline constexpr char kPackageHasNoNameText[] =
    "\1\1e\1The application does not have a name. Possibly the catalog is corrupted";
// An adoption package is refused (level 0).
inline constexpr std::uint32_t kAdoptionPackageIdentity = 0xE00200A5;
inline constexpr char kAdoptionPackageIdentityText[] =
    "\1\1i\1InstallProfile = %1$S, PackageName = %2$S, PackageVersion = %3$S";
inline constexpr std::uint32_t kAdoptionPackageRefused = 0xE0020131;
inline constexpr char kAdoptionPackageRefusedText[] =
    "\1\1e\1This package should not be used to upgrade an existing managed device; the "
    "\u201cUpgrade for managed devices\u201d package should be used instead";
// Not allowed, no implementation for this machine, or nothing to install from (level 0;
// reported and shown).
inline constexpr std::uint32_t kNoApplicableVersion = 0xE0750072;
inline constexpr char kNoApplicableVersionText[] =
    "\1\1i\1The package \"%1$s\" \n does not contain a version of the application \n for this "
    "operating system or configuration. \n\n Installation cannot proceed.";
// Before the first install of a package (level 0), with the summary's title.
inline constexpr std::uint32_t kPackageWillBeInstalled = 0xE07501F4;
inline constexpr char kPackageWillBeInstalledText[] =
    "\1\1i\1The package \"%1$s\" will be installed";
// The progress subtitle and detail line of a package's version, and the empty detail line.
inline constexpr std::uint32_t kVersionSubtitle = 0xE07500BA;
inline constexpr char kVersionSubtitleText[] = "\1\1i\1Version %1$s";
inline constexpr std::uint32_t kNoVersionDetail = 0xE07500BB;
inline constexpr char kNoVersionDetailText[] = "\1\1i\1";

// The steps of a package's install (progress list 1): keys, message ids and texts.
inline constexpr std::int32_t kStepPriorInstallation = 10;
inline constexpr std::uint32_t kStepPriorInstallationMessage = 0xE07500B7;
inline constexpr char kStepPriorInstallationText[] = "\1\1i\1Search for prior installation";
inline constexpr std::int32_t kStepLicense = 11;
inline constexpr std::uint32_t kStepLicenseMessage = 0xE07500B8;
inline constexpr char kStepLicenseText[] = "\1\1i\1Present license agreement";
inline constexpr std::int32_t kStepPrerequisites = 12;
inline constexpr std::uint32_t kStepPrerequisitesMessage = 0xE07500B9;
inline constexpr char kStepPrerequisitesText[] = "\1\1i\1Install prerequisites";
inline constexpr std::int32_t kStepRetrieve = 13;
inline constexpr std::uint32_t kStepRetrieveMessage = 0xE07500B4;
inline constexpr char kStepRetrieveText[] = "\1\1i\1Retrieve %1$s";
inline constexpr std::int32_t kStepVerifySignature = 14;
inline constexpr std::uint32_t kStepVerifySignatureMessage = 0xE07500B5;
inline constexpr char kStepVerifySignatureText[] = "\1\1i\1Verify digital signature";

// The install questions (severity i) and the staged-only run's line (category 'G', level 0).
inline constexpr std::uint32_t kStageQuestion = 0xE0750092;
inline constexpr char kStageQuestionText[] =
    "\1\1i\1Do you wish to stage this application for later installation?";
inline constexpr std::uint32_t kInstallQuestion = 0xE0750091;
inline constexpr char kInstallQuestionText[] = "\1\1i\1Do you wish to install this application?";
inline constexpr std::uint32_t kStagedOnlyInstall = 0xE0020116;
inline constexpr char kStagedOnlyInstallText[] = "\1\1i\1Performing a staged only install";
// Too little free space for the package (severity e): the title and the kilobytes to free.
inline constexpr std::uint32_t kNotEnoughDiskSpace = 0xE075006B;
inline constexpr char kNotEnoughDiskSpaceText[] =
    "\1\1e\1There is not enough disk space to install \"%1$s\".\nYou need to free %2$ldKB before "
    "continuing.\n\nDo wish to continue?";
inline constexpr std::uint32_t kNotEnoughDiskSpaceCaption = 0xE0750130;
inline constexpr char kNotEnoughDiskSpaceCaptionText[] = "\1\1e\1Insufficient disk space";
inline constexpr std::uint32_t kDiskSpaceButtons = 6;
inline constexpr std::int32_t kDiskSpaceDefaultAnswer = 4;

// A dependency walk that ended in failure (logged, and reported with the summary's title).
inline constexpr std::uint32_t kPrerequisitePackageFailed = 0xE07500CB;
inline constexpr char kPrerequisitePackageFailedText[] =
    "\1\1e\1Cannot install package \"%1$s\" because a prerequisite package failed";
inline constexpr std::uint32_t kPrerequisitePackageNotInstalled = 0xE0750065;
inline constexpr char kPrerequisitePackageNotInstalledText[] =
    "\1\1e\1Cannot install prerequisite package for \"%1$s\"";

// Lines of our own, for what this build does not do yet (category 'G', level 0): a package with
// dependent packages, and the update of a package already installed, with the package's name.
inline constexpr std::uint32_t kDependenciesNotAvailable = 0xE0750051;
inline constexpr char kDependenciesNotAvailableText[] =
    "\1\1e\1The package \u201c%1$S\u201d names dependent packages, which this agent cannot "
    "install yet";
inline constexpr std::uint32_t kUpdateNotAvailable = 0xE0750052;
inline constexpr char kUpdateNotAvailableText[] =
    "\1\1e\1The package \u201c%1$S\u201d is installed already; this agent cannot update, repair "
    "or reinstall it yet";
