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
// A code base of a package described from the network that would name a local file (level 0;
// reported and shown): the HREF as written, the package's name and what it would name.
inline constexpr std::uint32_t kCodeBaseRefused = 0xE0750446;
inline constexpr char kCodeBaseRefusedText[] =
    "\1\1e\1The code base \u201c%1$s\u201d of the package \u201c%2$s\u201d is refused: a package "
    "described from the network may not name %3$s";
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

// The walk over a package's dependent packages (category 'G', level 0): each dependency, and
// its package name (or "Unknown") when it is filtered by platform.
inline constexpr std::uint32_t kProcessingDependentPackage = 0xE07500A1;
inline constexpr char kProcessingDependentPackageText[] = "\1\1i\1Processing dependent package";
inline constexpr std::uint32_t kFinishedDependentPackage = 0xE07500A2;
inline constexpr char kFinishedDependentPackageText[] =
    "\1\1i\1Finished processing dependent package";
inline constexpr std::uint32_t kDependentPackageFiltered = 0xE07500CC;
inline constexpr char kDependentPackageFilteredText[] =
    "\1\1i\1Dependent package \"%1$s\" has filtering information specified";
inline constexpr std::uint32_t kDependentPackageNotApplicable = 0xE07500CD;
inline constexpr char kDependentPackageNotApplicableText[] =
    "\1\1i\1Dependent package \"%1$s\" is not applicable";
// The outcome of a dependent package's install, in the installer's log interaction (its name).
inline constexpr std::uint32_t kDependentInstallFailed = 0xE07500A3;
inline constexpr char kDependentInstallFailedText[] =
    "\1\1e\1Install failed for dependent package \"%1$s\"";
// The check of a new version before anything of an installed one is removed or replaced for it
// (category 'G', level 0), with the package's name: no implementation applies; the contents (at
// the location) cannot be fetched; they do not have the digest; their archive cannot be read
// whole (the archive reader's reason, with the name of the file where it stopped).
inline constexpr std::uint32_t kNewVersionNotApplicable = 0xE0750441;
inline constexpr char kNewVersionNotApplicableText[] =
    "\1\1e\1The new version of \"%1$s\" has no implementation for this machine; it is not "
    "installed, the installed version is kept";
inline constexpr std::uint32_t kNewVersionNotFetched = 0xE0750442;
inline constexpr char kNewVersionNotFetchedText[] =
    "\1\1e\1The contents of the new version of \"%1$s\" could not be fetched from \"%2$s\"; it "
    "is not installed, the installed version is kept";
inline constexpr std::uint32_t kNewVersionDigestMismatch = 0xE0750443;
inline constexpr char kNewVersionDigestMismatchText[] =
    "\1\1e\1The contents of the new version of \"%1$s\" (\"%2$s\") do not have the MD5 digest "
    "%3$s; it is not installed, the installed version is kept";
inline constexpr std::uint32_t kNewVersionArchiveFaulty = 0xE075044A;
inline constexpr char kNewVersionArchiveFaultyText[] =
    "\1\1e\1The archive of the new version of \"%1$s\" (\"%2$s\") %3$s; it is not installed, "
    "the installed version is kept";
// The installed version of a package that a downgrade removed, put back from the package cache
// after the older version did not install (category 'G', level 0), with the package's name.
inline constexpr std::uint32_t kInstalledVersionPutBack = 0xE0750444;
inline constexpr char kInstalledVersionPutBackText[] =
    "\1\1i\1The installed version of \"%1$s\" is put back from the package cache";
inline constexpr std::uint32_t kInstalledVersionNotPutBack = 0xE0750445;
inline constexpr char kInstalledVersionNotPutBackText[] =
    "\1\1e\1The installed version of \"%1$s\" could not be put back from the package cache";
// A package that needs itself through its dependencies (category 'G', level 0; reported and
// shown), with the package's name.
inline constexpr std::uint32_t kDependencyLoop = 0xE0750440;
inline constexpr char kDependencyLoopText[] =
    "\1\1e\1The package \"%1$s\" depends on itself through its dependencies; it is not "
    "installed as its own dependency";
inline constexpr std::uint32_t kDependentInstallSucceeded = 0xE07500A4;
inline constexpr char kDependentInstallSucceededText[] =
    "\1\1i\1Install succeeded for dependent package \"%1$s\"";

// The update of an installed package (titles and questions severity i; log lines category 'G',
// level 0; the two choices go to the log interaction).
inline constexpr std::uint32_t kApplicableDigest = 0xE0020078;  // level 2
inline constexpr char kApplicableDigestText[] =
    "\1\1i\1Package versions are the SAME but MD5 checksums are DIFFERENT so it is necessary to "
    "check whether the changes apply to this system. MD5 checksum of installed package contents "
    "applicable to this system is %1$s";
inline constexpr std::uint32_t kRevisionTitle = 0xE0750141;
inline constexpr char kRevisionTitleText[] = "\1\1i\1Revise \"%1$s\"";
inline constexpr std::uint32_t kUpgradeTitle = 0xE07500BE;
inline constexpr char kUpgradeTitleText[] = "\1\1i\1Upgrade \"%1$s\"";
inline constexpr std::uint32_t kUpgradingTitle = 0xE07500C0;
inline constexpr char kUpgradingTitleText[] = "\1\1i\1Upgrading \"%1$s\"";
inline constexpr std::uint32_t kDowngradeTitle = 0xE07500C1;
inline constexpr char kDowngradeTitleText[] = "\1\1i\1Downgrade \"%1$s\"";
inline constexpr std::uint32_t kDowngradingTitle = 0xE0750137;
inline constexpr char kDowngradingTitleText[] = "\1\1i\1Downgrading \"%1$s\"";
inline constexpr std::uint32_t kRevisionQuestion = 0xE075013F;
inline constexpr char kRevisionQuestionText[] = "\1\1i\1Do you wish to install the revision?";
inline constexpr std::uint32_t kRevisionHeading = 0xE0750140;
inline constexpr char kRevisionHeadingText[] =
    "\1\1i\1A revision for this application is available";
inline constexpr std::uint32_t kUpgradeQuestion = 0xE0750133;
inline constexpr char kUpgradeQuestionText[] =
    "\1\1i\1You currently have version %1$s installed on your computer.\nDo you wish to install "
    "the new version?";
inline constexpr std::uint32_t kUpgradeHeading = 0xE0750082;
inline constexpr char kUpgradeHeadingText[] = "\1\1i\1An upgrade for this application is available";
inline constexpr std::uint32_t kDowngradeQuestion = 0xE0750134;
inline constexpr char kDowngradeQuestionText[] =
    "\1\1i\1You currently have version %1$s installed on your computer.\nDo you really wish to "
    "install the older version?";
inline constexpr std::uint32_t kDowngradeHeading = 0xE0750135;
inline constexpr char kDowngradeHeadingText[] =
    "\1\1i\1A newer version of this application is already installed.";
inline constexpr std::uint32_t kPackageWillBeUpdated = 0xE07501F5;
inline constexpr char kPackageWillBeUpdatedText[] = "\1\1i\1The package \"%1$s\" will be updated";
inline constexpr std::uint32_t kPackageWillBeUpgraded = 0xE07501F6;
inline constexpr char kPackageWillBeUpgradedText[] = "\1\1i\1The package \"%1$s\" will be upgraded";
inline constexpr std::uint32_t kPackageWillBeDowngraded = 0xE07501F7;
inline constexpr char kPackageWillBeDowngradedText[] =
    "\1\1i\1The package \"%1$s\" will be downgraded";
inline constexpr std::uint32_t kUserChoseInstall = 0xE0750083;
inline constexpr char kUserChoseInstallText[] = "\1\1i\1User selected to install the package";
inline constexpr std::uint32_t kUserChoseCancel = 0xE0750085;
inline constexpr char kUserChoseCancelText[] = "\1\1i\1User selected to cancel installation";
// The agent's own package is up to date (reported, severity e, under the caption, severity i).
inline constexpr std::uint32_t kLatestVersionInstalled = 0xE0750071;
inline constexpr char kLatestVersionInstalledText[] =
    "\1\1e\1You already have the latest version of Parcel Steward;\nthere is no need to perform an "
    "update.";
inline constexpr std::uint32_t kAgentUpgradeTitle = 0xE0750132;
inline constexpr char kAgentUpgradeTitleText[] = "\1\1i\1Parcel Steward upgrade";

// A downgrade whose installed version cannot be removed (severity e; the summary's title): the
// question offers No and Yes, Yes first.
inline constexpr std::uint32_t kCannotUninstallCurrent = 0xE0750070;
inline constexpr char kCannotUninstallCurrentText[] =
    "\1\1e\1The current version of \"%1$s\" cannot be uninstalled.\n\nDo wish to install the older "
    "version anyway?";
inline constexpr std::uint32_t kCannotUninstallHeading = 0xE075012F;
inline constexpr char kCannotUninstallHeadingText[] = "\1\1e\1Cannot uninstall \"%1$s\"";
inline constexpr std::uint32_t kDowngradeAnyway = 6;  // No (2) and Yes (4)
