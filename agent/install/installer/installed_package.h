// What the driver does with an installed package before it works on it: restoring the symbols
// the package was installed with and offering the servers of its description as base URLs.
#pragma once

#include <cstdint>

#include "common/runtime/com_string.h"

class lod_PkgInstallerC;
class zud_UserOptionsProcessorI;

// The package's file "pkg.osd" in its application directory.
inline constexpr char kInstalledDescriptionFile[] = "pkg.osd";

inline constexpr std::uint32_t kSymbolRestored = 0xE0090001;
inline constexpr char kSymbolRestoredText[] =
    "\1\1i\1Set symbol \u201c%1$s\u201d to value \u201c%2$s\u201d";

// For an installed package (FindInstalledApplication): every key of the section "Symbols" of
// <application directory>\<base>.sym (base: the preference StagedPrefix when the installer takes
// the package's files from the cache, else "pkg") becomes a preference of that value unless its
// "Fixed"/"Fxd" companion locks it, and is then marked kEnvOptUserSymbol; each is logged
// (category 'Y') either way. Then the command line is applied again over them (null processor:
// nothing) and InstallProfile becomes the package's profile. A package that is not installed
// changes nothing; a missing or unreadable symbol file restores nothing but the command line and
// the profile.
void RestoreInstalledPackageSymbols(const QVTStringC& name,
                                    const zud_UserOptionsProcessorI* processor,
                                    lod_PkgInstallerC* installer);

// Hands the server roots of the installed package's description ("pkg.osd" in its application
// directory) to the base-URL failover through the installer (base_urls.cpp). A package that is
// not installed, or whose description does not load, adds nothing and reports nothing.
void AddInstalledPackageBaseUrls(const QVTStringC& name, lod_PkgInstallerC* installer);
