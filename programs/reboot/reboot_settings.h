// The reboot tool's settings: the built-in values, the "-o" overrides and the option pass over
// the command line's words, with the usage text shown on a syntax error.
//
// Every setting is a preference of the tool's store, read and written through the accessor the
// caller gives. Value words are stored exactly as they stand, double quotes included.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/foundation/arrays.h"
#include "common/prefs/env_preferences.h"

// E_FAIL: another copy runs, or the command line holds a syntax error.
inline constexpr std::uint32_t kRebootFailed = 0x80004005;

// Stores the built-in values, TempDirectory (when the system's temporary folder can be read)
// first and RebootShowShutdown last.
void SetRebootBuiltInValues(EnvPreferencesC* preferences);

// The "-o name=value" pass: each "-o" with a following word splits it at "=", and a word of
// exactly two pieces sets the preference, both pieces without their leading and trailing double
// quotes. The word after "-o" is never read as an option of its own. With keep_commands the
// overrides of RebootPreCommand and RebootPostCommand are dropped (see below).
void ApplyRebootOverrides(const StringArrayC& words, EnvPreferencesC* preferences,
                          bool keep_commands);

// The option pass. On the first word that is no option, or an option without its value word,
// show_usage is called (unless UserInteractionLevel, as set so far, is "Quiet" ignoring case)
// and kRebootFailed is returned; 0 otherwise.
std::uint32_t ApplyRebootOptions(const StringArrayC& words, EnvPreferencesC* preferences,
                                 const std::function<void(const std::string& text)>& show_usage);

// The usage text, every line ended by CR LF.
std::string RebootUsageText();

// True when the text is, letter case ignored, one of TRUE, T, 1, YES, ON, OK, ENABLED, ACTIVE.
bool IsTrueText(const StringC& text);

// RebootPromptCycles becomes "-1" when RebootPromptUnlimited reads true (IsTrueText).
void ApplyUnlimitedPrompts(EnvPreferencesC* preferences);

// The commands the tool runs with its own rights. A process with administrator rights takes them
// from the machine and policy registry layers only (keep_commands above): the agent hands the
// tool its whole preference store as "-o" overrides, user layers included, and a command a user
// wrote there must never run as root, now or through RunOnce after the restart. The explicit -b
// and -a options are the starter's own choice and stay.
inline constexpr char kRebootPreCommand[] = "RebootPreCommand";
inline constexpr char kRebootPostCommand[] = "RebootPostCommand";
