// The preferences a worker run takes from the machine alone.
//
// A worker run works as LocalSystem for a requester. Some preferences name what that run starts as
// a program (the reboot tool and its commands, the postpone and scan commands, the upgrade agent's
// source), loads as a library (the plug-in folder), or writes to (the log, the caches, the
// temporary and upload folders, the package database), some decide whether and how hard the machine
// restarts after the run, and some decide what it trusts to install, or where its downloads come
// from (the proxies and their exceptions, the certificate revocation check). A requester that is no
// administrator must not choose them: in its run they keep the values the machine's layers gave
// them (built-in defaults, the machine and policy keys, the network file), whatever its command
// line, -f file or user hive say, and each value refused is logged. Administrators, and runs
// without a requester, are not limited.
#pragma once

#include <span>
#include <string>
#include <vector>

class env_EnvironmentI;

// Logged for each refused value (argument 1: the preference's name).
inline constexpr unsigned kRequesterValueRefused = 0xE07A0084;

// The guarded names.
std::span<const char* const> MachineOnlyPreferenceNames();

// True in a worker run whose requester is no administrator, or cannot be impersonated to tell.
bool RequesterLimitedToMachinePreferences();

// Once the machine's layers are in the store: in a limited run, remembers the guarded
// preferences' values (or that they are unset) for RestoreMachinePreferences. Outside one,
// forgets what an earlier capture remembered.
void CaptureMachinePreferences(env_EnvironmentI* store);

// After layers that the requester may steer: every guarded preference whose value changed since
// the capture gets the machine's value back (an unset one is removed), and the change is logged.
// Nothing without a capture.
void RestoreMachinePreferences(env_EnvironmentI* store);

// Forgets the capture (the end of a run; tests).
void ForgetMachinePreferences();
