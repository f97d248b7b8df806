// What a run for a requester that is no administrator may do to a package already installed.
//
// Such a requester changes only what is theirs: they may uninstall, downgrade or replace (the
// same version with other contents) a package of their own profile, "Private", and no package
// of a profile that all users share or the agent keeps for itself. Installs, repairs and upgrades
// are judged by the trust check of the locations they come from instead. Administrators, root
// and runs without a requester keep every right.
#pragma once

#include <cstdint>

// Logged (category 'G', level 0) for each refusal: the change, the package, its profile.
inline constexpr std::uint32_t kPackageChangeRefused = 0xE07A0090;
inline constexpr char kPackageChangeRefusedText[] =
    "\1\1e\1The requesting user may not %1$s \u201c%2$s\u201d: it is installed in the "
    "\u201c%3$s\u201d profile, which only an administrator may change.";

enum class PackageChangeE { kUninstall, kDowngrade, kReplace };

// True when the run may make the change to the package installed in the profile. A refusal is
// logged and remembered for the end of the run (PackageChangeRefused).
bool MayChangeInstalledPackage(PackageChangeE change, const char* name, const char* profile);

// An update of an installed package, judged by what it does: with the installed package newer
// (comparison kVersionDowngrade) a downgrade; with the same version and other contents (not
// same_contents), or a revision, a replacement; anything else (an upgrade, a repair from the
// same contents) is no change that needs the right.
bool MayUpdateInstalledPackage(int comparison, bool same_contents, bool revision, const char* name,
                               const char* profile);

// True once a change was refused in this process: the run then ends with the not-authorised
// exit.
bool PackageChangeRefused();
// Forgets a refusal (tests).
void ForgetPackageChangeRefusal();
