// The kinds of package a machine accepts: the preference AllowedPkgTypes names package types,
// and each type stands for one bit. A dependency is installed only when its type bits share a
// bit with the allowed ones.
#pragma once

#include <cstdint>

#include "common/runtime/com_string.h"

class osd_DependencyI;

// The OR of the bits of package-type names; every bit set means every type.
using PackageTypeMask = std::uint32_t;

inline constexpr PackageTypeMask kPackageTypeApplication = 1;  // "Application", "Package"
inline constexpr PackageTypeMask kPackageTypeSettings = 2;     // "ClientSettings", "UploadSettings"
inline constexpr PackageTypeMask kPackageTypePolicy = 4;       // "Policy", "PolicyProfile"
inline constexpr PackageTypeMask kPackageTypeProfile = 8;      // "Profile"
inline constexpr PackageTypeMask kPackageTypeSchedule = 16;    // "Schedule"
inline constexpr PackageTypeMask kAllPackageTypes = 0xFFFFFFFFu;

// The bits of the names in the list: pieces between ';' and ',', blanks and tabs trimmed, each
// compared with the type names without regard to letter case. Empty pieces and unknown names
// add nothing, so an empty list gives 0.
PackageTypeMask ParsePackageTypeMask(const QVTStringC& list);
// The bits of a DEPENDENCY's (or CALLOUT's) TYPE attribute, which may itself be a list; an
// element without TYPE counts as an application. 0 for no element.
PackageTypeMask GetDependencyTypeMask(const osd_DependencyI* element);
// The bits of the preference AllowedPkgTypes; every type when the current store has no such
// preference at all (an existing but empty one allows none).
PackageTypeMask GetAllowedPackageTypes();
