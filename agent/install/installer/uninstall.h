// The texts of an uninstall (lod_PkgInstallerC::Uninstall): its progress title, and the question
// with its heading, chosen by the file the package was installed from. Each takes the package's
// title.
#pragma once

#include <cstdint>

class FileNameC;

inline constexpr std::uint32_t kUninstallTitle = 0xE075025B;
inline constexpr char kUninstallTitleText[] = "\1\1i\1Uninstall \"%1$s\"";

inline constexpr std::uint32_t kUninstallZipQuestion = 0xE075025A;
inline constexpr char kUninstallZipQuestionText[] =
    "\1\1i\1Application \"%1$s\" was installed from a compressed ZIP archive.\n\nParcel Steward "
    "will now remove this ZIP file and its associated installation files from your system, but "
    "will not be able to locate and remove any files that may have been extracted from it.\n\nDo "
    "you wish to continue?";
inline constexpr std::uint32_t kUninstallZipHeading = 0xE075025C;
inline constexpr char kUninstallZipHeadingText[] = "\1\1i\1Uninstall ZIP archive?";

inline constexpr std::uint32_t kUninstallSetupQuestion = 0xE0750259;
inline constexpr char kUninstallSetupQuestionText[] =
    "\1\1i\1Application \"%1$s\" was installed from a setup program retrieved by Parcel "
    "Steward.\n\nParcel Steward will now remove this setup program and its associated "
    "installation files from your system, but will not be able to locate and remove any files "
    "that may have been installed by it.\n\nDo you wish to continue?";
inline constexpr std::uint32_t kUninstallSetupHeading = 0xE075025D;
inline constexpr char kUninstallSetupHeadingText[] = "\1\1i\1Uninstall setup program?";

inline constexpr std::uint32_t kUninstallQuestion = 0xE0750258;
inline constexpr char kUninstallQuestionText[] =
    "\1\1i\1\"%1$s\" will now be uninstalled.\n\nThis will:\n- Remove all \"%1$s\" files\n- "
    "Restore registry settings that the installation of \"%1$s\" modified\n- Remove any icons or "
    "groups associated with \"%1$s\"\n\nDo you wish to continue?";
inline constexpr std::uint32_t kUninstallHeading = 0xE075025E;
inline constexpr char kUninstallHeadingText[] = "\1\1i\1Uninstall \"%1$s\"?";

class zud_LauncherAppC;

// What an install that was cut short left in the installed application's folder: the folders
// "~unpack<digits>" into which its archive was being unpacked, which no installed package owns.
// They are removed (a link in their place goes itself, never what it leads to), and then the
// application's folder when nothing else is left in it.
void RemoveInterruptedUnpacks(const zud_LauncherAppC& application);
// The same in an application's folder that an install is about to use, which no record may name
// yet (a first install whose predecessor was killed): the folders "~unpack<digits>" go, the
// folder stays. How many went.
int RemoveUnpackFoldersIn(const FileNameC& folder);
