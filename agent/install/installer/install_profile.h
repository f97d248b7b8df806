// The messages of the choice of the install profile (lod_PkgInstallerC::ChooseInstallProfile and
// lod_PkgInstallerC::AskInstallProfile).
#pragma once

#include <cstdint>

// The log lines of the choice.
inline constexpr std::uint32_t kNoInstallPermission = 0xE00200C6;
inline constexpr char kNoInstallPermissionText[] = "\1\1e\1No permission to install package.";
inline constexpr std::uint32_t kPublicCacheAccess = 0xE00200C7;
inline constexpr char kPublicCacheAccessText[] = "\1\1i\1 Access to install to public cache: %1$s";
inline constexpr std::uint32_t kPrivateCacheAccess = 0xE00200C8;
inline constexpr char kPrivateCacheAccessText[] =
    "\1\1i\1 Access to install to private cache: %1$s";
inline constexpr std::uint32_t kInstallationProfile = 0xE00200C9;
inline constexpr char kInstallationProfileText[] = "\1\1i\1Package installation profile: %1$s";
inline constexpr std::uint32_t kDefaultProfileChoice = 0xE00200CB;
inline constexpr char kDefaultProfileChoiceText[] = "\1\1i\1 Package install default choice: %1$s";

// What the user is told when no profile may take the package.
inline constexpr std::uint32_t kInstallNotPermitted = 0xE0750144;
inline constexpr char kInstallNotPermittedText[] =
    "\1\1e\1You do not have permission to install this application. Refer to you system "
    "administrator for assistance.";

// The question of the profile: heading, question and the two choices, worded for a first install
// or for an update of an installed package.
inline constexpr std::uint32_t kProfileQuestionHeading = 0xE0750138;
inline constexpr char kProfileQuestionHeadingText[] = "\1\1i\1Choose user(s) to install for";
inline constexpr std::uint32_t kProfileQuestion = 0xE0750139;
inline constexpr char kProfileQuestionText[] =
    "\1\1i\1Select the user(s) that will have access to\n\"%1$s\" after it is installed\n";
inline constexpr std::uint32_t kInstallForAllUsers = 0xE075013A;
inline constexpr char kInstallForAllUsersText[] = "\1\1i\1Install \"%1$s\" for all users";
inline constexpr std::uint32_t kUpdateForAllUsers = 0xE075013B;
inline constexpr char kUpdateForAllUsersText[] =
    "\1\1i\1Update existing installation of \"%1$s\" for all users";
inline constexpr std::uint32_t kInstallForUser = 0xE075013C;
inline constexpr char kInstallForUserText[] = "\1\1i\1Install \"%1$s\" for your personal use only";
inline constexpr std::uint32_t kUpdateForUser = 0xE075013D;
inline constexpr char kUpdateForUserText[] =
    "\1\1i\1Update your existing personal installation of \"%1$s\"";

// The style of the profile question: a radio selection with OK and Cancel.
inline constexpr std::uint32_t kProfileQuestionStyle = 9;

// Results of the choice and of the question.
inline constexpr std::int32_t kProfileChosen = 2;
inline constexpr std::int32_t kProfileNotPermitted = 0;
inline constexpr std::int32_t kProfileQuestionCancelled = 3;
inline constexpr std::int32_t kProfileQuestionFailed = 0;
