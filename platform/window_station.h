// Window stations, desktops and cursors, as a session without a desktop has them.
//
// Nothing here shows anything: a process of this layer lives in a window station of its own that
// is not interactive, as a Windows service without access to the desktop does. The station is
// named after the logon session of the process's user ("Service-0x0-<logon id>$", the id as
// platform/security.h CurrentTokenLogonId gives it; a thread that impersonates stays in its
// process's station) and holds one desktop, "Default", every thread's. Nothing restricts access to
// the station and its desktop (their DACL is null: nobody else can see them), so a grant of access
// to a user changes nothing: SetSecurityInfo on them succeeds and keeps the null DACL. Cursors load
// and are set per thread, and nothing is drawn.
//
// The interactive station "WinSta0" and its input desktop follow the workstation state that
// machine.conf's "workstation" key gives, or without it the process's user's graphical session
// (platform/ui.h): "active" (a user works at the console: the input desktop is "Default"),
// "locked" (the input desktop is Winlogon's, "Winlogon") or no user at the console (no such
// session, or "none"): then there is no "WinSta0" and no input desktop, so a caller that asks
// whether its desktop is the input desktop learns that it is not. Only an administrator or the
// user of the console's session (platform/terminal_services.h) opens "WinSta0". The input desktop
// is opened only by a process whose station is "WinSta0" (SetProcessWindowStation), as on
// Windows a service's station has none.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/pipe.h"
#include "platform/security.h"

namespace plat {

using HWINSTA = HANDLE;
using HDESK = HANDLE;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

inline constexpr DWORD ERROR_BUSY = 170;

// Access rights of window stations and desktops (accepted; nothing is refused).
inline constexpr DWORD WINSTA_ENUMDESKTOPS = 0x0001;
inline constexpr DWORD WINSTA_ALL_ACCESS = 0x037F;
inline constexpr DWORD DESKTOP_READOBJECTS = 0x0001;
inline constexpr DWORD DESKTOP_ALL_ACCESS = 0x01FF;

// The process's window station (its own, or "WinSta0" after SetProcessWindowStation): a pseudo
// handle that needs no closing (CloseWindowStation of it fails with ERROR_BUSY, as closing the
// station in use does on Windows).
HWINSTA GetProcessWindowStation();
// SetProcessWindowStation: makes the station of the handle (the process's own or "WinSta0") the
// process's; ERROR_INVALID_HANDLE for anything but a station's handle.
BOOL SetProcessWindowStation(HWINSTA station);
// OpenWindowStationA: a new handle (CloseWindowStation) on the station of that name, letter case
// ignored: the process's own, or "WinSta0" while a user is at the console (see the top;
// ERROR_ACCESS_DENIED for a caller that may not open it); ERROR_FILE_NOT_FOUND for any other,
// ERROR_INVALID_PARAMETER for a null name. The inherit flag and the access are not used.
HWINSTA OpenWindowStationA(const char* name, BOOL inherit, DWORD access);
// CloseWindowStation: closes a handle from OpenWindowStationA. ERROR_BUSY for the process's
// pseudo handle, ERROR_INVALID_HANDLE for one that is not a station's.
BOOL CloseWindowStation(HWINSTA station);

// GetThreadDesktop: the desktop "Default" of a thread of this process (the calling thread's id,
// or any other thread's of the process), a pseudo handle that needs no closing; null with
// ERROR_INVALID_PARAMETER for an id that is no thread of the process.
HDESK GetThreadDesktop(DWORD thread_id);
// OpenDesktopA: a new handle (CloseDesktop) on the station's desktop of that name ("Default",
// letter case ignored); ERROR_FILE_NOT_FOUND for another, ERROR_INVALID_PARAMETER for null.
HDESK OpenDesktopA(const char* name, DWORD flags, BOOL inherit, DWORD access);
// OpenInputDesktop: a new handle (CloseDesktop) on the input desktop of "WinSta0" ("Default"
// while active, "Winlogon" while locked) when that is the process's station and a user is at the
// console; otherwise null with ERROR_INVALID_FUNCTION, as in a station that is not interactive.
HDESK OpenInputDesktop(DWORD flags, BOOL inherit, DWORD access);
// CloseDesktop: closes a handle from OpenDesktopA or OpenInputDesktop. ERROR_BUSY for
// GetThreadDesktop's pseudo handle, ERROR_INVALID_HANDLE for one that is not a desktop's.
BOOL CloseDesktop(HDESK desktop);

// GetUserObjectInformationA (user32): UOI_NAME, the object's name in the system code page with its
// NUL (*needed: its bytes; ERROR_INSUFFICIENT_BUFFER when length is less); UOI_FLAGS, a
// USEROBJECTFLAGS record (WSF_VISIBLE set for "WinSta0" alone: the process's own station is not
// interactive). Other indexes
// ERROR_INVALID_PARAMETER, a handle that is neither a station's nor a desktop's
// ERROR_INVALID_HANDLE.
inline constexpr int UOI_FLAGS = 1;
inline constexpr int UOI_NAME = 2;
inline constexpr DWORD WSF_VISIBLE = 0x0001;
struct USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
};
BOOL GetUserObjectInformationA(HANDLE object, int index, void* info, DWORD length, DWORD* needed);

// ---- Their security ---------------------------------------------------------------------------

using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;

enum SE_OBJECT_TYPE : int {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_KERNEL_OBJECT = 6,
  SE_WINDOW_OBJECT = 7
};

// GetUserObjectSecurity (user32): with DACL_SECURITY_INFORMATION, the station's or desktop's
// security descriptor in the layer's record form (platform/security.h SECURITY_DESCRIPTOR):
// revision 1, SE_DACL_PRESENT and a null DACL. *needed: the record's size;
// ERROR_INSUFFICIENT_BUFFER when length is less, ERROR_INVALID_PARAMETER for a null request or
// needed, or a request for anything but the DACL, ERROR_INVALID_HANDLE for a handle that is no
// station or desktop.
BOOL GetUserObjectSecurity(HANDLE object, SECURITY_INFORMATION* requested, void* descriptor,
                           DWORD length, DWORD* needed);

// SetSecurityInfo (advapi32): for a station or desktop handle (SE_WINDOW_OBJECT) with
// DACL_SECURITY_INFORMATION, ERROR_SUCCESS and nothing changes (see the top), whatever the DACL.
// Returns the error: ERROR_INVALID_HANDLE for a handle that is no station or desktop,
// ERROR_INVALID_PARAMETER for another object type or other information.
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                      PSID owner, PSID group, ACL* dacl, ACL* sacl);

// ---- Cursors ----------------------------------------------------------------------------------

// The system's cursors by number (MAKEINTRESOURCE values).
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(std::uintptr_t{32512});
inline const char* const IDC_WAIT = reinterpret_cast<const char*>(std::uintptr_t{32514});
inline const char* const IDC_APPSTARTING = reinterpret_cast<const char*>(std::uintptr_t{32650});

// LoadCursorA: a system cursor (null module, one of the numbers above): the same handle every
// time, never to be freed. A module's cursor resource (by name or number) is not offered: null
// with ERROR_RESOURCE_DATA_NOT_FOUND, as is an unknown system cursor.
HCURSOR LoadCursorA(HINSTANCE module, const char* name);
// SetCursor: makes the cursor (null: none) the calling thread's and returns the one it had (null
// at first). Nothing is drawn.
HCURSOR SetCursor(HCURSOR cursor);

}  // namespace plat
