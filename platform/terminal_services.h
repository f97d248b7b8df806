// Terminal Services sessions (wtsapi32, and kernel32's WTSGetActiveConsoleSessionId), as the
// system binds them at run time: built-in modules (platform/module.h), so machine.conf's absent
// can remove "wtsapi32.dll" or any of these exports.
//
// The sessions come from machine.conf:
//   sessions         a list (commas or blanks) of id:state[:user]: the session id, its connect
//                    state by name (active, connected, connectquery, shadow, disconnected,
//                    idle, listen, reset, down, init) and the account of its logged-on user (a
//                    name of the user database or a uid; a name it lacks is no user), e.g.
//                    "0:connected, 3:active:alice, 4:disconnected:1001"
//   console_session  the id of the session attached to the console (default: the first session
//                    listed), or "none" while no session is (WTSGetActiveConsoleSessionId then
//                    answers 0xFFFFFFFF)
// Without sessions the machine has one, session 0 at the console: active with the owner of the
// foreground virtual terminal when that is not root, else connected with nobody logged on.
//
// The console session's window station is "Console", every other's "RDP-Tcp#<id>".
//
// A process's session: a process started with a token that carries a session (SetTokenInformation
// with TokenSessionId, then CreateProcessAsUserW) has that session in its environment
// (kSessionVariable), and its children keep it. That mark counts for a process of root's, and for
// another user's process only where machine.conf lists that user in the session named, so no user
// can put a process of its own into another's session. Without a mark that counts, root's
// processes are in session 0 (the services' session), another user's in the first session listed
// with that user, else 0. WTS_CURRENT_SESSION is the calling process's session.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/security.h"
#include "platform/text.h"

namespace plat {

inline constexpr DWORD WTS_CURRENT_SESSION = 0xFFFFFFFF;
inline HANDLE const WTS_CURRENT_SERVER_HANDLE = nullptr;
inline constexpr DWORD ERROR_CTX_WINSTATION_NOT_FOUND = 7022;

// The environment variable that carries a process's session (see the top).
inline constexpr std::string_view kSessionVariable = "VELDRANE_SESSION_ID";

enum WTS_CONNECTSTATE_CLASS : int {
  WTSActive = 0,
  WTSConnected = 1,
  WTSConnectQuery = 2,
  WTSShadow = 3,
  WTSDisconnected = 4,
  WTSIdle = 5,
  WTSListen = 6,
  WTSReset = 7,
  WTSDown = 8,
  WTSInit = 9,
};

// The information classes answered.
enum WTS_INFO_CLASS : int {
  WTSSessionId = 4,       // a DWORD
  WTSUserName = 5,        // the user's account name, empty with nobody logged on
  WTSWinStationName = 6,  // the window station's name
  WTSConnectState = 8,    // a WTS_CONNECTSTATE_CLASS (4 bytes)
};

struct WTS_SESSION_INFOW {
  DWORD SessionId;
  WCHAR* pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};

// kernel32: the console's session id, 0xFFFFFFFF when no session is attached to it.
DWORD WTSGetActiveConsoleSessionId();

// A new primary token handle (CloseHandle) of the user logged on in the session. Only LocalSystem
// may ask (the calling thread's token is root's), as only it holds SeTcbPrivilege: otherwise
// ERROR_PRIVILEGE_NOT_HELD. ERROR_CTX_WINSTATION_NOT_FOUND for a session that does not exist,
// ERROR_NO_TOKEN for one with nobody logged on, ERROR_INVALID_PARAMETER for a null output.
BOOL WTSQueryUserToken(DWORD session, HANDLE* token);

// One fact of a session (WTS_CURRENT_SESSION: the calling process's) in a new buffer
// (WTSFreeMemory) of *bytes bytes; texts are wide with their NUL. Only the local server
// (WTS_CURRENT_SERVER_HANDLE): ERROR_INVALID_HANDLE for another; ERROR_CTX_WINSTATION_NOT_FOUND
// for a session that does not exist; ERROR_INVALID_PARAMETER for another class or a null output.
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD session, WTS_INFO_CLASS info_class,
                                 WCHAR** buffer, DWORD* bytes);

// The sessions in one new block (WTSFreeMemory): *count records, in the order machine.conf lists
// them. reserved 0 and version 1, else ERROR_INVALID_PARAMETER; ERROR_INVALID_HANDLE for another
// server than the local one.
BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version,
                           WTS_SESSION_INFOW** sessions, DWORD* count);

// Frees a buffer of the calls above (null does nothing).
void WTSFreeMemory(void* memory);

// kernel32 ProcessIdToSessionId: the session of a running process (see the top), from the kernel's
// record of its user and its start-up environment. ERROR_INVALID_PARAMETER for a process that does
// not exist (or has ended) or a null output; ERROR_ACCESS_DENIED when a caller that is not root
// asks for another user's process.
BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session);

}  // namespace plat
