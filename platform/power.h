// Restart and shutdown: ExitWindowsEx and InitiateSystemShutdownA.
//
// Nothing here restarts the machine by itself. A restart runs the command machine.conf names as
// restart_command, a shutdown shutdown_command (each through /bin/sh -c, as the caller); where it
// names none, the request is appended to run/shutdown.journal of the machine root, one line per
// request ("<UTC time> <restart|shutdown|logoff> force=<0|1> <the call>"), and nothing else
// happens. Tests read the journal; no test may restart the machine it runs on.
//
// Only a caller whose token holds SeShutdownPrivilege (root, as everywhere in this layer; an
// impersonating thread is asked for its client's token) may ask: anyone else gets
// ERROR_PRIVILEGE_NOT_HELD.
#pragma once

#include "platform/error.h"
#include "platform/text.h"

namespace plat {

inline constexpr UINT EWX_LOGOFF = 0x0;
inline constexpr UINT EWX_SHUTDOWN = 0x1;
inline constexpr UINT EWX_REBOOT = 0x2;
inline constexpr UINT EWX_FORCE = 0x4;
inline constexpr UINT EWX_POWEROFF = 0x8;

// ExitWindowsEx: EWX_REBOOT restarts, EWX_SHUTDOWN or EWX_POWEROFF shuts down, EWX_LOGOFF ends the
// user's session (journal only: no command); EWX_FORCE closes applications without asking. TRUE
// when the request was taken (the command ran and exited 0, or the journal holds it); FALSE with
// ERROR_PRIVILEGE_NOT_HELD, ERROR_INVALID_PARAMETER for other flags, or the error of a command
// that could not run or failed (ERROR_GEN_FAILURE) or of the journal's write.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// InitiateSystemShutdownA: a restart (reboot) or a shutdown of this machine (a null or empty name,
// or the computer's own; another gives ERROR_BAD_NETPATH). The message and the time-out of the
// warning Windows shows are not used: no desktop shows it. Results as ExitWindowsEx.
BOOL InitiateSystemShutdownA(char* machine_name, char* message, DWORD timeout,
                             BOOL force_apps_closed, BOOL reboot_after_shutdown);

}  // namespace plat
