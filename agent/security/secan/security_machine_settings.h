// What the analysis loads into the agent, which runs as root: the external analysis library and
// the scanner plug-ins. Users may set most preferences in their own layers, so the preferences
// that name those libraries are taken from the machine's settings alone, and a library is
// loaded only from where no user but root could have put or changed it.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"

// Logged (category 'S', level 0) for a preference whose value in the current store is not the
// machine's: the machine's value is used instead.
inline constexpr std::uint32_t kSecurityUserValueRefused = 0xE16C0010;
inline constexpr char kSecurityUserValueRefusedText[] =
    "\1\1e\1The value of %1$s that does not come from the machine's settings is not used for "
    "security analysis";
// Logged (category 'S', level 0) for a library that is not loaded because of where it lies.
inline constexpr std::uint32_t kSecurityLibraryRefused = 0xE16C0011;
inline constexpr char kSecurityLibraryRefusedText[] =
    "\1\1e\1\"%1$S\" is not loaded: users other than root could have put or changed it";

// The preference as the machine's settings give it: its value in the machine keys of the
// suite's components Root, Common, SecurityAgent and InstallationAgent, each followed by its
// policy key (a later key overrides an earlier one), expanded among those values only; the
// fallback when none of them holds it. When the current store's expanded value differs, that
// is logged (kSecurityUserValueRefused).
StringC MachineSecurityPreference(const StringC& name, const StringC& fallback);

// Whether the library may be loaded: it, its folder and every folder above are owned by root
// (or the agent's own user) and writable by nobody else (PluginLoaderC's trust rule). A refused
// library is logged (kSecurityLibraryRefused).
bool IsTrustedSecurityLibrary(const StringC& path);
