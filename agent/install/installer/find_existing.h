// Finding whether, and in which install profile, a package is already present in the package
// caches of the current package type (the preference PkgType) and, for applications, in the
// application caches.
#pragma once

#include "agent/install/pkgcache/launcher_app.h"
#include "agent/install/records/launch_request.h"
#include "common/runtime/com_string.h"

inline constexpr std::uint32_t kExistingPackageFound = 0xE00200FA;
inline constexpr char kExistingPackageFoundText[] =
    "\1\1i\1Existing package found: %1$s\\%2$s\\%3$s";
inline constexpr std::uint32_t kNoExistingPackage = 0xE00200FB;
inline constexpr char kNoExistingPackageText[] = "\1\1i\1No existing package found: %1$s";

// The installed entry of the name: with InstallerSetUserDomain true only the profile of
// InstallProfile is searched, else "Private", "Public" and "Callout" in turn (the access
// preferences are not consulted). Without one, a request without name and profile. Returns
// *request.
LaunchRequestC* FindInstalledApplication(LaunchRequestC* request, const QVTStringC& name);

// True when the package exists in a profile, which *profile then names ("" otherwise) and which
// becomes the preference InstallProfile unless it was given by InstallerSetUserDomain;
// *request (default-constructed by the caller) holds the package-cache entry, *application
// the application-cache record or null. Packages of the types "Application" and "Package" (and
// of no type) are also looked for in the application caches, rescanned for each profile
// searched. Without InstallerSetUserDomain the profiles "Private" and "Public" are searched
// unless PrivateAppAccess or PublicAppAccess is "NoAccess", and "Callout" always. The outcome is
// logged.
bool FindExistingPackage(const QVTStringC& name, QVTStringC* profile, LaunchRequestC* request,
                         zud_LauncherAppC** application);

// The application of that name in the application cache of the profile (both compared without
// regard to letter case), the caches rescanned first; null when there is none. The application
// belongs to the process-wide list and lives to the end of the process (a later rescan that
// finds it again brings it up to date).
zud_LauncherAppC* FindAppInAppCaches(const QVTStringC& name, const QVTStringC& profile);
