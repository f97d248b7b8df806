// Windows, window classes, menus and dialogs, as a session without a desktop has them.
//
// A process of this layer lives in a window station that is not interactive
// (platform/window_station.h): windows can be made, found, given procedures and sent messages,
// but nobody sees them. So a window is never visible (IsWindowVisible is FALSE whatever
// ShowWindow was told), nothing comes to the foreground (SetForegroundWindow does nothing and
// there is no foreground window), and the module resources that only a desktop would show are not
// there: menus and dialog templates do not load. Messages reach a window's procedure through
// SendMessage and CallWindowProc on the calling thread. A message posted to a window waits in the
// queue of the thread that made the window (platform/sync.h) until that thread takes it
// (PeekMessage, GetMessage) and hands it to the procedure (DispatchMessage).
//
// The window table belongs to the process and is locked, but a window procedure runs on the
// thread that sends or dispatches to it, with no lock held.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/locale.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace plat {

struct HMENU__;
using HMENU = HMENU__*;
using LONG_PTR = std::intptr_t;
using ATOM = std::uint16_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
using DLGPROC = LONG_PTR (*)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;

// Messages this layer sends itself.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;

// Window styles the layer keeps (any others are stored and given back unchanged).
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWL_STYLE = -16;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  void* hIcon;
  void* hCursor;
  void* hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

// RegisterClassA: a class of the process by name (letter case ignored; the module handle is kept
// but not part of the name); an atom other than 0, or 0 with ERROR_CLASS_ALREADY_EXISTS for a
// name already registered, ERROR_INVALID_PARAMETER for a null record, name or procedure or a
// negative count of extra bytes.
ATOM RegisterClassA(const WNDCLASSA* window_class);
// UnregisterClassA: FALSE with ERROR_CLASS_DOES_NOT_EXIST for an unknown name,
// ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassA(const char* class_name, HINSTANCE instance);

// CreateWindowExA: a window of a registered class (ERROR_CLASS_DOES_NOT_EXIST otherwise), whose
// procedure is the class's; a parent or owner that is not a window fails with
// ERROR_INVALID_WINDOW_HANDLE. The procedure gets WM_CREATE (lParam 0, as no creation record is
// kept) before the call returns; -1 from it destroys the window and fails. WS_VISIBLE in the
// style is kept as asked, but the window is not visible (see the top).
HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* window_name, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// DestroyWindow: destroys the window's children (newest first), sends WM_DESTROY to the window
// and forgets it; ERROR_INVALID_WINDOW_HANDLE for what is not a window.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// ShowWindow: sets or clears WS_VISIBLE and sends WM_SHOWWINDOW when that changes; returns whether
// the style had WS_VISIBLE before. FALSE for what is not a window.
BOOL ShowWindow(HWND window, int command);
// IsWindowVisible: FALSE for every window: a session without a desktop shows none.
BOOL IsWindowVisible(HWND window);
// SetForegroundWindow: nothing comes to the foreground; FALSE. GetForegroundWindow: null.
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// EnableWindow: keeps the state (WS_DISABLED); returns whether it was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// GetWindowLongPtrA / SetWindowLongPtrA: GWLP_WNDPROC (the procedure, which Set replaces, giving
// back the old one), GWL_STYLE, and an index of 0 or more: the LONG_PTR at that byte of the
// window's own bytes (the class's cbWndExtra, zero at creation). 0 with
// ERROR_INVALID_WINDOW_HANDLE for what is not a window, ERROR_INVALID_INDEX for another index or
// a word that does not fit in the window's bytes, ERROR_INVALID_PARAMETER for a null procedure.
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// SendMessageA: the window's procedure with the message, on the calling thread; 0 for what is not
// a window (ERROR_INVALID_WINDOW_HANDLE).
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// CallWindowProcA: the procedure with the message; 0 for a null procedure.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// DefWindowProcA: 0 for every message (there is nothing to paint, size or activate).
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Menus: the module's menu resources are not there. LoadMenuA: null with
// ERROR_RESOURCE_NAME_NOT_FOUND. GetSubMenu of a null menu: null. DestroyMenu: FALSE with
// ERROR_INVALID_MENU_HANDLE for anything, as no menu can exist.
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
HMENU LoadMenuA(HINSTANCE instance, const char* name);
HMENU GetSubMenu(HMENU menu, int position);
BOOL DestroyMenu(HMENU menu);

// Dialogs: the module's dialog templates are not there either. CreateDialogParamA: null with
// ERROR_RESOURCE_NAME_NOT_FOUND. IsDialogMessageA: FALSE (no dialog exists to take a message).
HWND CreateDialogParamA(HINSTANCE instance, const char* template_name, HWND owner,
                        DLGPROC procedure, LPARAM init_param);
BOOL IsDialogMessageA(HWND dialog, MSG* message);

// MAKEINTRESOURCE.
inline const char* MakeIntResourceA(std::uint16_t id) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
}

}  // namespace plat
