// Where the user sits and how to act as that user: the token of a logged-on user (the
// console's, else the first active session's, else any session's that yields one; only
// LocalSystem is given one), whether the user's shell runs and whether the calling thread's
// desktop is the input desktop (the workstation state asked before a restart prompt). The
// functions with a Terminal Services table use the process's (WtsApiC::Instance) unless given
// one.
#pragma once

#include "common/identity/wts_api.h"
#include "platform/com.h"

// 0 with a new primary token (the caller closes it) of the user of the active console session,
// or, when the console's session is not active, of the first active session. E_INVALIDARG for a
// null output; E_FAIL without Terminal Services or without an active session; the session
// functions' failures as 0x8007xxxx.
plat::HRESULT GetConsoleUserToken(plat::HANDLE* token, const WtsApiC& wts = WtsApiC::Instance());

// GetConsoleUserToken's token when it yields one; else the token of the first session in the
// server's list that yields one. E_FAIL when none does (or the list is missing); the list's
// failure (E_NOTIMPL without Terminal Services) as it stands; E_INVALIDARG for a null output.
plat::HRESULT GetAnyUserToken(plat::HANDLE* token, const WtsApiC& wts = WtsApiC::Instance());

// Whether the program named by Winlogon's "shell" value (HKEY_LOCAL_MACHINE) runs; false when
// the value cannot be read or is empty. Always true outside the NT family.
bool IsShellRunning();

// Whether the calling thread's desktop is the input desktop of "WinSta0": false at once when the
// caller's session is known not to be active. The process's window station is switched to
// "WinSta0" for the look and back. Always true outside the NT family.
bool IsInputDesktopActive(const WtsApiC& wts = WtsApiC::Instance());

// The values of GetDesktopState.
inline constexpr int kDesktopNoUser = 0;
inline constexpr int kDesktopShellOnly = 1;  // the shell runs, the input desktop is elsewhere
inline constexpr int kDesktopActive = 2;

// kDesktopActive when the input desktop is active, kDesktopShellOnly when only the shell runs
// (a locked workstation), kDesktopNoUser otherwise.
int GetDesktopState(const WtsApiC& wts = WtsApiC::Instance());
