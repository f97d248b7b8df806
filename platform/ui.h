// Windows, window classes, messages, input, timers and the button and static controls.
//
// A window belongs to the thread that made it: what is posted to it waits in that thread's queue
// (platform/sync.h), and GetMessage and PeekMessage of that thread give, in this order, posted
// messages, input (keys and mouse, from the desktop or injected by a test), WM_PAINT for a window
// with an invalid region when nothing else is queued, and WM_TIMER for a timer that is due. A
// window procedure runs on the thread that sends or dispatches to it, with no lock held, and may
// run a loop of its own (loops nest at any depth).
//
// The desktop: a process opens a display at its first visible top-level window, through the X11
// back end, a shared object loaded then (no X libraries, no display: no desktop). The display is
// the one machine.conf's "display" key names, else that of the process's user's graphical session
// as the login manager records it (logind's state files: the user's own session, of type x11 or
// wayland, active, naming an X display; another user's session is never used). A locked session
// (LOCKED_HINT) is a locked workstation (platform/window_station.h). Without a
// desktop (a service, a process without a graphical session, every unit test) windows are kept
// in memory: they exist, get messages and paint into their pixel buffers, but nobody sees them,
// so IsWindowVisible is FALSE and nothing comes to the foreground. A test can ask for a memory
// desktop (plat::uitest::UseMemoryDesktop) where windows count as shown and can be pictured.
// The service never opens a display.
//
// The window table belongs to the process and is locked, but no lock is held while a procedure
// runs.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/gdi.h"
#include "platform/locale.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace plat {

struct HMENU__;
using HMENU = HMENU__*;
struct HACCEL__;
using HACCEL = HACCEL__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using ATOM = std::uint16_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
using DLGPROC = LONG_PTR (*)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM param);

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

// ---- Messages -------------------------------------------------------------------------------

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_MOVING = 0x0216;

inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// RegisterWindowMessageA: a message number from 0xC000 up, the same for the same name (letter
// case ignored) in the process; 0 with ERROR_INVALID_PARAMETER for a null or empty name.
UINT RegisterWindowMessageA(const char* name);

// ---- Styles ---------------------------------------------------------------------------------

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ---- Classes --------------------------------------------------------------------------------

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};
struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
  HICON hIconSm;
};

// RegisterClassA: a class of the process by name (letter case ignored; the module handle is kept
// but not part of the name); an atom other than 0, or 0 with ERROR_CLASS_ALREADY_EXISTS for a
// name already registered (the built-in "button", "static" and "edit" too),
// ERROR_INVALID_PARAMETER for a null record, name or procedure or a negative count of extra bytes. A background brush of
// (HBRUSH)(COLOR_x + 1) is that system colour's brush.
ATOM RegisterClassA(const WNDCLASSA* window_class);
// RegisterClassExA: the same; cbSize must be sizeof(WNDCLASSEXA) (ERROR_INVALID_PARAMETER).
ATOM RegisterClassExA(const WNDCLASSEXA* window_class);
// GetClassInfoExA: the class's record (cbSize as given); FALSE with ERROR_CLASS_DOES_NOT_EXIST.
BOOL GetClassInfoExA(HINSTANCE instance, const char* class_name, WNDCLASSEXA* window_class);
// GetClassNameA: the class name as registered, cut to fit; its length, 0 for what is not a window.
int GetClassNameA(HWND window, char* buffer, int size);
// UnregisterClassA: FALSE with ERROR_CLASS_DOES_NOT_EXIST for an unknown name,
// ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassA(const char* class_name, HINSTANCE instance);

// ---- Windows --------------------------------------------------------------------------------

struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};

// CreateWindowExA: a window of a registered class (ERROR_CLASS_DOES_NOT_EXIST otherwise), whose
// procedure is the class's; a parent or owner that is not a window fails with
// ERROR_INVALID_WINDOW_HANDLE. A child (WS_CHILD) takes the menu argument as its id (GWL_ID) and
// its position relative to its parent's client area; CW_USEDEFAULT places a top-level window at
// 0, 0 and sizes it 640 x 480. The procedure gets WM_CREATE with the CREATESTRUCTA before the
// call returns; -1 from it destroys the window and fails. A child's parent then gets
// WM_PARENTNOTIFY(WM_CREATE, id) with the child. WS_VISIBLE shows the window (its region is
// invalid, so it gets WM_PAINT).
HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* window_name, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// DestroyWindow: destroys the windows it owns (newest first), hides the window, sends WM_DESTROY to it and then to its children (parents
// first), and forgets them; timers and queued messages of the windows go with them.
// ERROR_INVALID_WINDOW_HANDLE for what is not a window. A top-level window's destruction does not
// post WM_QUIT (the program does that in WM_DESTROY).
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// GetParent: the parent of a child, the owner of a top-level window, or null.
HWND GetParent(HWND window);
// GetAncestor(GA_ROOT): the top-level window that holds the window.
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
HWND GetAncestor(HWND window, UINT flags);
// EnumChildWindows: every descendant of the parent, depth first, in the order they were made;
// ends early when the procedure returns FALSE. Returns the procedure's last answer.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM param);
// GetWindowThreadProcessId: the id of the thread that made the window, and this process's id in
// *process_id when that is not null; 0 with ERROR_INVALID_WINDOW_HANDLE for what is not a window.
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id);
// GetDlgItem: the child with the id; null with ERROR_CONTROL_ID_NOT_FOUND.
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND window);
// FindWindowA: the first top-level window of the class (null: any) with the title (null: any).
HWND FindWindowA(const char* class_name, const char* window_name);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
// ShowWindow: sets or clears WS_VISIBLE and sends WM_SHOWWINDOW when that changes; returns whether
// the style had WS_VISIBLE before. SW_MINIMIZE / SW_SHOWMINIMIZED set WS_MINIMIZE and send
// WM_SIZE(SIZE_MINIMIZED); SW_RESTORE clears it and sends WM_SIZE(SIZE_RESTORED). Showing a
// top-level window (not SW_SHOWNA, SW_SHOWNOACTIVATE) makes it the active window.
BOOL ShowWindow(HWND window, int command);
// IsWindowVisible: whether the window and all its parents have WS_VISIBLE, on a desktop; FALSE
// without one (see the top).
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
// CloseWindow: minimises the window.
BOOL CloseWindow(HWND window);
// EnableWindow: keeps the state (WS_DISABLED), sends WM_ENABLE when it changes, and a disabled
// window that had the focus loses it; returns whether it was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// MoveWindow: the window's rectangle (a child's relative to its parent's client area); WM_MOVE and
// WM_SIZE when they change (client sizes); with repaint, the old and new areas are invalidated.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
// SetWindowPos: moves and sizes as MoveWindow unless SWP_NOMOVE / SWP_NOSIZE; HWND_TOPMOST sets
// WS_EX_TOPMOST, HWND_NOTOPMOST clears it; HWND_TOP and HWND_TOPMOST raise a top-level window;
// SWP_SHOWWINDOW and SWP_HIDEWINDOW show and hide; SWP_FRAMECHANGED recomputes the client area.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
BOOL BringWindowToTop(HWND window);
// GetWindowRect: the window's rectangle on the screen. GetClientRect: 0, 0 and the client area's
// size (the window less its border and caption: WS_BORDER 1 pixel, WS_DLGFRAME / WS_CAPTION the
// dialog frame, WS_CAPTION a caption of SM_CYCAPTION, WS_EX_CLIENTEDGE 2 pixels).
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
// The screen: the display's size, or 1024 x 768 in memory; GetDesktopWindow's client rectangle.
HWND GetDesktopWindow();
inline constexpr UINT SPI_GETWORKAREA = 0x0030;
BOOL SystemParametersInfoA(UINT action, UINT param, void* value, UINT win_ini);

// SetWindowTextA / GetWindowTextA: the window's text (WM_SETTEXT / WM_GETTEXT through the
// procedure; DefWindowProc keeps it). Get copies what fits, terminated, and returns its length.
BOOL SetWindowTextA(HWND window, const char* text);
int GetWindowTextA(HWND window, char* buffer, int size);
int GetWindowTextLengthA(HWND window);

// GetWindowLongPtrA / SetWindowLongPtrA: GWLP_WNDPROC (the procedure, which Set replaces, giving
// back the old one), GWL_STYLE, GWL_EXSTYLE, GWL_ID, GWLP_USERDATA, GWLP_HINSTANCE,
// GWLP_HWNDPARENT (read only), and an index of 0 or more: the LONG_PTR at that byte of the
// window's own bytes (the class's cbWndExtra, zero at creation). 0 with
// ERROR_INVALID_WINDOW_HANDLE for what is not a window, ERROR_INVALID_INDEX for another index or
// a word that does not fit in the window's bytes, ERROR_INVALID_PARAMETER for a null procedure.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWL_ID = -12;
inline constexpr int GWLP_ID = -12;
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
inline LONG_PTR GetWindowLongA(HWND window, int index) { return GetWindowLongPtrA(window, index); }
inline LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
  return SetWindowLongPtrA(window, index, value);
}

// ---- Sending ----------------------------------------------------------------------------------

// SendMessageA: the window's procedure with the message. On the window's own thread it is called
// at once; from another thread the message waits for the window's thread, which runs it inside its
// next GetMessage, PeekMessage or pumping wait, while the sender waits (and runs what is sent to
// it meanwhile). 0 for what is not a window (ERROR_INVALID_WINDOW_HANDLE).
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// HWND_BROADCAST: SendMessageTimeoutA and PostMessageA to every top-level window of the process.
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
// SendMessageTimeoutA: SendMessage that gives up after the time (0 with ERROR_TIMEOUT); with
// HWND_BROADCAST every top-level window gets it in turn and the result is 1. The answer goes to
// *result when it is not null.
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                            UINT timeout, DWORD_PTR* result);
// CallWindowProcA: the procedure with the message; 0 for a null procedure.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// DefWindowProcA: WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep the text; WM_CLOSE destroys
// the window; WM_PAINT validates; WM_ERASEBKGND fills with the class brush (1 when there is
// one); WM_NCHITTEST gives HTCLIENT; WM_SYSCOMMAND(SC_CLOSE) sends WM_CLOSE; WM_SYSKEYDOWN with
// VK_F4 posts WM_SYSCOMMAND(SC_CLOSE) to the top-level window unless the Close item of its system
// menu is greyed or disabled (the desktop's close box likewise); WM_CTLCOLORSTATIC / BTN give the
// BTNFACE brush; WM_QUERYENDSESSION gives 1; WM_SETFONT / WM_GETFONT keep the font; others 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---- Keyboard, focus, activation ------------------------------------------------------------

inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F4 = 0x73;

// GetKeyState: the high bit set while the key is down (as the thread's input has told it so far).
short GetKeyState(int virtual_key);

// TranslateMessage: WM_KEYDOWN / WM_SYSKEYDOWN of a key that gives a character post WM_CHAR /
// WM_SYSCHAR of it (the code page's) to the same window; TRUE then, FALSE otherwise.
BOOL TranslateMessage(const MSG* message);

// SetFocus: the window of the thread that gets the keys (WM_KILLFOCUS to the old one, WM_SETFOCUS
// to the new one; its top-level window becomes active); returns the previous focus. Null removes
// the focus. A disabled window does not take it (null; the focus stays).
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND window);
// SetForegroundWindow: on a desktop the window becomes active and the X11 back end asks the
// window manager to raise it; TRUE. Without a desktop nothing comes to the foreground: FALSE.
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// AttachThreadInput: threads of this process share focus and activation already; TRUE for two
// different thread ids of this process, FALSE with ERROR_INVALID_PARAMETER otherwise (the same
// thread twice, 0, or a thread of no process here).
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL attach_flag);

// Accelerator tables.
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// CopyAcceleratorTableA: with a null buffer the number of entries; else copies at most count
// entries and returns how many. 0 for a null table.
int CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count);
// TranslateAcceleratorA: a WM_KEYDOWN / WM_SYSKEYDOWN (FVIRTKEY entries, with their shift
// state) or WM_CHAR (entries without FVIRTKEY) that matches an entry sends WM_COMMAND
// (MAKEWPARAM(cmd, 1), 0) to the window and returns TRUE; FALSE otherwise.
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* message);

// IsDialogMessageA: for a message to the dialog or one of its descendants: Tab and Shift+Tab move
// the focus to the next / previous WS_TABSTOP child that is visible and enabled (wrapping around;
// into WS_EX_CONTROLPARENT children too); Enter sends WM_COMMAND(IDOK, or the focused push
// button's id) to the dialog; Escape sends WM_COMMAND(IDCANCEL); a child that answers
// WM_GETDLGCODE with DLGC_WANTALLKEYS or DLGC_WANTMESSAGE gets the key itself. Other messages of
// the dialog are dispatched. TRUE when the message was the dialog's (handled), FALSE otherwise.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;
BOOL IsDialogMessageA(HWND dialog, MSG* message);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// ---- Painting ---------------------------------------------------------------------------------

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
// InvalidateRect: adds the rectangle (null: the client area) to the window's update region (its
// bounding box); with erase, WM_ERASEBKGND comes first at BeginPaint. The window gets WM_PAINT
// when its thread's queue is otherwise empty.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// UpdateWindow: sends WM_PAINT at once when the window has an update region.
BOOL UpdateWindow(HWND window);
// BeginPaint: the window's device context, clipped to the update region, which becomes valid;
// when an erase was asked for, the window's frame (WS_BORDER, WS_EX_CLIENTEDGE, a top-level
// window's caption) is drawn and WM_ERASEBKGND is sent first (fErase is TRUE when it was not
// handled). EndPaint releases it.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// GetDC: the client area's device context, to draw outside WM_PAINT; ReleaseDC gives it back
// (what was drawn is presented at once). GetDC(null) draws on nothing (a 1 x 1 memory bitmap).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// ---- Timers -----------------------------------------------------------------------------------

// SetTimer: with a window, a timer of that id (replacing one of the same id), whose WM_TIMER
// (wParam id, lParam the procedure) comes through the window's thread's queue every period (at
// least 10 ms; a due timer gives one WM_TIMER however late it is taken); returns the id. Without
// a window, a new thread timer whose id is returned. 0 with ERROR_INVALID_WINDOW_HANDLE for a
// window of another thread or none. DispatchMessage of a WM_TIMER with a procedure calls it.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Controls ---------------------------------------------------------------------------------

// "button": push buttons (BS_PUSHBUTTON, BS_DEFPUSHBUTTON) drawn in the classic 3-D look with
// their text centred and the focus rectangle; a click (mouse up inside after a down, Space, or
// BM_CLICK) sends WM_COMMAND(MAKEWPARAM(id, BN_CLICKED), button) to the parent. Check boxes and
// radio buttons keep their check state (BM_SETCHECK / BM_GETCHECK; the AUTO kinds toggle on
// click). Colours: WM_CTLCOLORBTN to the parent.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_MULTILINE = 0x2000;
inline constexpr DWORD BS_BITMAP = 0x0080;
inline constexpr DWORD BS_TOP = 0x0400;
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
// BM_SETIMAGE(IMAGE_BITMAP, bitmap): the bitmap a BS_BITMAP button shows in place of its text (the
// caller keeps it); returns the one before. BM_GETIMAGE returns it.
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WPARAM BST_PUSHED = 4;
inline constexpr WPARAM BST_FOCUS = 8;
inline constexpr WORD BN_CLICKED = 0;

// The header of every WM_NOTIFY (lParam points to it).
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  int code;
};
inline constexpr int NM_CLICK = -2;
inline constexpr int NM_DBLCLK = -3;
inline constexpr int NM_RETURN = -4;
inline constexpr int NM_RCLICK = -5;
// "static": its text drawn with WM_CTLCOLORSTATIC's brush and colours from the parent (SS_LEFT,
// SS_CENTER, SS_RIGHT; the text wraps at words unless SS_LEFTNOWORDWRAP).
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
// The messages of a progress bar (the program draws its own bar and answers them).
inline constexpr UINT PBM_SETRANGE = 0x0401;
inline constexpr UINT PBM_SETPOS = 0x0402;
inline constexpr UINT PBM_DELTAPOS = 0x0403;
inline constexpr UINT PBM_SETSTEP = 0x0404;
inline constexpr UINT PBM_STEPIT = 0x0405;
// "edit": one line of text (or, with ES_MULTILINE, lines wrapped at words) that the user types
// into. The caret and the selection are byte offsets in the text (the code page's characters are
// never split); the selection is shown while the edit has the focus, the caret as a line.
// Typed characters (WM_CHAR) replace the selection; Backspace (WM_CHAR 8) and Delete remove it or
// the character before / after the caret; Left, Right, Home and End move the caret, with Shift
// they extend the selection; a click places the caret and a drag selects. ES_AUTOHSCROLL scrolls
// the text to keep the caret in view; without it a character that would not fit is refused.
// ES_PASSWORD shows every character as '*'; ES_READONLY refuses every change by the user. A
// change by the user or by WM_SETTEXT sends WM_COMMAND(MAKEWPARAM(id, EN_CHANGE), edit) to the
// parent, and the focus EN_SETFOCUS / EN_KILLFOCUS. WM_SETTEXT puts the caret at 0. Colours:
// WM_CTLCOLOREDIT to the parent, WM_CTLCOLORSTATIC when read-only or disabled.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
// EM_GETSEL: MAKELONG(start, end) of the selection (start <= end), -1 when the end is past 65535;
// also in *(DWORD*)wParam and *(DWORD*)lParam when they are not null. EM_SETSEL(start, end): the selection from start to end
// with the caret at end; an end of -1 (or past the text) is the end of the text, a start of -1
// removes the selection (the caret stays). EM_SETMARGINS: EC_LEFTMARGIN takes LOWORD(lParam),
// EC_RIGHTMARGIN HIWORD(lParam) as pixels; EC_USEFONTINFO (as wParam, or as the word) half the
// font's average character width. EM_GETMARGINS: MAKELONG(left, right).
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_SETMARGINS = 0x00D3;
inline constexpr UINT EM_GETMARGINS = 0x00D4;
inline constexpr WPARAM EC_LEFTMARGIN = 0x0001;
inline constexpr WPARAM EC_RIGHTMARGIN = 0x0002;
inline constexpr WPARAM EC_USEFONTINFO = 0xFFFF;

// "tooltips_class32": a tool tip window (a pop-up without a parent) that shows a tool's text
// beside the pointer while the pointer is inside the tool's rectangle. The window that owns the
// tool relays its mouse messages (TTM_RELAYEVENT with the MSG): a WM_MOUSEMOVE inside a tool's
// rectangle shows the tip below and right of the pointer, one outside every tool or a button going
// down hides it. TTM_ADDTOOLA takes a TOOLINFOA whose cbSize is sizeof(TOOLINFOA) (FALSE
// otherwise, and for a tool without a window) and copies its text (LPSTR_TEXTCALLBACKA and null
// give no text). The tip window's own text is the tool's while it shows.
inline constexpr char TOOLTIPS_CLASSA[] = "tooltips_class32";
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr UINT TTM_ADDTOOLA = 0x0404;
inline constexpr UINT TTM_RELAYEVENT = 0x0407;
inline constexpr UINT TTM_GETTOOLCOUNT = 0x040D;
inline char* const LPSTR_TEXTCALLBACKA = reinterpret_cast<char*>(static_cast<std::intptr_t>(-1));
struct TOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  char* lpszText;
  LPARAM lParam;
};

// "msctls_trackbar32": a horizontal slider over a range (0 to 100 at first) with a thumb at the
// position, tick marks every TBM_SETTICFREQ values (TBS_AUTOTICKS), the ends included. Left / Up
// and Right / Down move by the line size (1), Page Up / Page Down by the page size (20), Home and
// End to the ends; a click beside the thumb moves a page towards the click, dragging the thumb
// follows the pointer. Each move sends WM_HSCROLL(MAKEWPARAM(code, position), trackbar) to the
// parent, then TB_ENDTRACK when the key or button goes up. Positions are kept inside the range.
inline constexpr char TRACKBAR_CLASSA[] = "msctls_trackbar32";
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr UINT TBM_GETPOS = 0x0400;
inline constexpr UINT TBM_GETRANGEMIN = 0x0401;
inline constexpr UINT TBM_GETRANGEMAX = 0x0402;
inline constexpr UINT TBM_SETPOS = 0x0405;
inline constexpr UINT TBM_SETRANGE = 0x0406;
inline constexpr UINT TBM_SETTICFREQ = 0x0414;
inline constexpr UINT TBM_SETPAGESIZE = 0x0415;
inline constexpr UINT TBM_GETPAGESIZE = 0x0416;
inline constexpr UINT TBM_SETLINESIZE = 0x0417;
inline constexpr UINT TBM_GETLINESIZE = 0x0418;
inline constexpr UINT TBM_GETTICFREQ = 0x0420;  // the layer's own: the tick step
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;

// "SysListView32", report view only: columns (LVM_INSERTCOLUMNA, widths in pixels, a header row
// unless LVS_NOCOLUMNHEADER), rows of texts (LVM_INSERTITEMA / LVM_SETITEMTEXTA; a text of
// LPSTR_TEXTCALLBACKA is asked of the parent with LVN_GETDISPINFOA when drawn or read), single
// selection and focus, and with LVS_EX_CHECKBOXES a check box before each row (state image 1
// unchecked, 2 checked, 0 none). Every state change is offered to the parent first
// (LVN_ITEMCHANGING, refused by an answer other than 0) and told afterwards (LVN_ITEMCHANGED).
// Up / Down / Home / End / Page Up / Page Down move the selection and keep it in view, Space
// toggles the focused row's check box, Enter sends NM_RETURN; a click selects the row under it (on
// its check box also toggles it) and sends NM_CLICK, a double click NM_DBLCLK, a right click
// NM_RCLICK. With more rows than fit, a vertical scroll bar on the right scrolls by rows.
inline constexpr char WC_LISTVIEWA[] = "SysListView32";
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x0004;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004;
inline constexpr UINT LVM_GETITEMA = 0x1005;
inline constexpr UINT LVM_SETITEMA = 0x1006;
inline constexpr UINT LVM_INSERTITEMA = 0x1007;
inline constexpr UINT LVM_DELETEALLITEMS = 0x1009;
inline constexpr UINT LVM_GETNEXTITEM = 0x100C;
inline constexpr UINT LVM_HITTEST = 0x1012;
inline constexpr UINT LVM_ENSUREVISIBLE = 0x1013;
inline constexpr UINT LVM_INSERTCOLUMNA = 0x101B;
inline constexpr UINT LVM_GETCOLUMNWIDTH = 0x101D;
inline constexpr UINT LVM_GETTOPINDEX = 0x1027;
inline constexpr UINT LVM_GETCOUNTPERPAGE = 0x1028;
inline constexpr UINT LVM_SETITEMSTATE = 0x102B;
inline constexpr UINT LVM_GETITEMSTATE = 0x102C;
inline constexpr UINT LVM_GETITEMTEXTA = 0x102D;
inline constexpr UINT LVM_SETITEMTEXTA = 0x102E;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
inline constexpr int LVN_ITEMCHANGING = -100;
inline constexpr int LVN_ITEMCHANGED = -101;
inline constexpr int LVN_GETDISPINFOA = -150;
inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT index) { return index << 12; }
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
inline constexpr UINT LVHT_ONITEM = 0x000E;
struct LVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  char* pszText;
  int cchTextMax;
  int iSubItem;
};
struct LVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  char* pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
struct NMLVDISPINFOA {
  NMHDR hdr;
  LVITEMA item;
};
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};

// Dialogs from a template in memory, laid out in dialog units: a horizontal unit is a quarter of
// the template font's average character width, a vertical one an eighth of its height. The
// dialog's window (class "DialogTemplate") keeps its procedure at DWLP_DLGPROC: each message goes
// to it first, and one it answers with 0 gets the default handling (WM_CLOSE sends
// WM_COMMAND(IDCANCEL), the ground is the button face). An answer other than 0 is the message's
// result for WM_INITDIALOG and the WM_CTLCOLOR messages, else the value at DWLP_MSGRESULT.
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LONG_PTR));
inline constexpr int DWLP_USER = static_cast<int>(2 * sizeof(LONG_PTR));
inline constexpr char DIALOG_TEMPLATE_CLASSA[] = "DialogTemplate";
struct DLGITEMTEMPLATEA {
  const char* class_name;  // "static", "button", TRACKBAR_CLASSA, ...
  const char* text;
  DWORD style;  // WS_CHILD is added
  DWORD ex_style;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
struct DLGTEMPLATEA {
  DWORD style;
  DWORD ex_style;
  short x;  // from the owner's client area's top left (the screen's without an owner)
  short y;
  short cx;  // the client area
  short cy;
  const char* caption;
  const char* font_face;  // with DS_SETFONT
  WORD point_size;
  const DLGITEMTEMPLATEA* items;
  WORD item_count;
};
// CreateDialogIndirectParamA: the dialog (hidden unless the template has WS_VISIBLE) with its
// controls in template order, each given the dialog's font; then WM_INITDIALOG(first tab stop,
// param), and when that answers other than 0 the focus goes to that tab stop. Null with
// ERROR_INVALID_PARAMETER for a null template or procedure, or what CreateWindowExA failed with.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DLGTEMPLATEA* dialog_template,
                                HWND owner, DLGPROC procedure, LPARAM init_param);
// MapDialogRect: dialog units of the dialog's font into pixels; FALSE for what is not such a
// dialog.
BOOL MapDialogRect(HWND dialog, RECT* rect);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);

// ---- Notification area (tray) ---------------------------------------------------------------

// Shell_NotifyIconA: icons of a window in the desktop's notification area, each known by its
// window and id. NIM_ADD adds one (FALSE when the pair is there already), NIM_MODIFY changes what
// uFlags names of it, NIM_DELETE takes it out (FALSE for a pair that is not there). The tip is cut
// to 63 characters; a null icon shows the layer's plain one. When the user clicks an icon, its
// window gets uCallbackMessage (NIF_MESSAGE) with wParam the id and lParam the mouse message
// (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP). On a display
// the icons dock in the XEmbed system tray of the screen when there is one. Without a desktop
// there is no notification area: FALSE for every call. FALSE with ERROR_INVALID_PARAMETER for a
// null record, a cbSize other than sizeof(NOTIFYICONDATAA) or what is not a window.
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char szTip[64];
};
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);

// ---- Menus and dialog templates ---------------------------------------------------------------

// The module's menu and dialog resources are not there: a program builds its menus with
// CreateMenu / CreatePopupMenu and AppendMenuA, and its dialogs from templates in memory
// (CreateDialogIndirectParamA). LoadMenuA: null with ERROR_RESOURCE_NAME_NOT_FOUND.
// CreateDialogParamA: null with ERROR_RESOURCE_NAME_NOT_FOUND.
HMENU LoadMenuA(HINSTANCE instance, const char* name);
// Menus: a menu bar (CreateMenu) or pop-up menu (CreatePopupMenu) holds items in order: strings
// with a command id ('&' marks the mnemonic), separators, and pop-ups (MF_POPUP, the id being the
// sub-menu, which the menu then owns). GetSubMenu: the pop-up at the position, null otherwise.
// DestroyMenu frees the menu and its sub-menus; FALSE with ERROR_INVALID_MENU_HANDLE for what is
// not a menu (then, as for the others, null or -1 where they answer).
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, const char* text);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// EnableMenuItem: MF_GRAYED / MF_DISABLED / MF_ENABLED of the item (by command, or MF_BYPOSITION);
// its state before (MF_GRAYED | MF_DISABLED bits), -1 when there is no such item.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// SetMenuDefaultItem: the item drawn bold, which Enter chooses first (-1: none).
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT flags);
BOOL DestroyMenu(HMENU menu);
// TrackPopupMenu: shows the pop-up menu at the point (screen coordinates; TPM_RIGHTALIGN /
// TPM_BOTTOMALIGN put its right / bottom edge there, inside the screen) and runs a loop until the
// user chooses an enabled item (a click on it; Up and Down move the highlight, which starts on the
// default item, Enter chooses it, the item's mnemonic letter chooses it) or cancels (Escape, a
// click elsewhere, WM_QUIT, which is posted again). With TPM_RETURNCMD the answer is the chosen
// command, 0 for none; without, the command goes to the owner as WM_COMMAND and the answer is
// TRUE. Without a desktop no menu shows: 0 at once. The menu's window is of class "#32768".
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rect);
// GetCursorPos: where the pointer is on the screen, as the layer last heard from the desktop or a
// test's injected click (0, 0 before any).
BOOL GetCursorPos(POINT* point);
HWND CreateDialogParamA(HINSTANCE instance, const char* template_name, HWND owner,
                        DLGPROC procedure, LPARAM init_param);

// The system menu of a top-level window: a menu of Restore, Move, Size, Minimize, Maximize, a
// separator and Close (SC_ commands), kept per window for the states of its items (the desktop
// shows no menu; a greyed Close refuses Alt+F4 and the desktop's close box). GetSystemMenu: the
// window's menu, the same handle each time; with revert TRUE its items go back to their first
// states and the answer is null; null for a child, and with ERROR_INVALID_WINDOW_HANDLE for what
// is not a window. The menu goes with its window.
HMENU GetSystemMenu(HWND window, BOOL revert);

// MAKEINTRESOURCE.
inline const char* MakeIntResourceA(std::uint16_t id) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
}

// ---- Message boxes -----------------------------------------------------------------------------

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
// A service's box for the active desktop: the service never opens a display, so it goes to
// standard error (the service's log, platform/service.h).
inline constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000;

// MessageBoxA: at a desktop (the process opens its display for it, as for a first window), a
// modal box of class "#32770" titled with the caption ("Error" for null), centred on the owner's
// top-level window (disabled meanwhile) or the screen: the text wrapped at words, and the buttons
// of the MB_ type (OK; OK, Cancel; Abort, Retry, Ignore; Yes, No, Cancel; Yes, No; Retry,
// Cancel), MB_DEFBUTTON2 / 3 choosing the default one, which has the focus. It returns the id of
// the button pressed (IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO); Enter presses the
// focused button, Tab moves between them, and Escape, Alt+F4 and the close box answer IDCANCEL
// when there is a Cancel button, IDOK when OK is the only one, and nothing otherwise. Its loop
// runs the thread's other windows too; a WM_QUIT ends it (with Escape's answer, else the default
// button's) and is posted again. Without a desktop (or with MB_SERVICE_NOTIFICATION):
// "<caption>: <text>" and a line end on standard error, as UTF-8, and IDOK at once; a null text or
// caption counts as empty there.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// For tests: while capturing, message boxes are recorded (for the whole process) and answer IDOK,
// whether there is a desktop or not. Stopping drops what was recorded.
struct CapturedMessageBox {
  std::string text;  // as given, in the system code page
  std::string caption;
  UINT type;
};
void CaptureMessageBoxesForTesting(bool capture);
// The boxes recorded since the last call, oldest first.
std::vector<CapturedMessageBox> TakeCapturedMessageBoxesForTesting();

// ---- Folder browser -----------------------------------------------------------------------------

// An item list naming a folder of the machine: what SHBrowseForFolderA answers (ILFree frees it).
struct ITEMIDLIST;
using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lparam, LPARAM data);
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
struct BROWSEINFOA {
  HWND hwndOwner;
  const ITEMIDLIST* pidlRoot;  // null: the whole machine
  char* pszDisplayName;        // MAX_PATH characters: the chosen folder's name
  const char* lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;  // not called
  LPARAM lParam;
  int iImage;
};
// SHBrowseForFolderA: at a desktop, a modal window of class "#32770" titled "Browse For Folder",
// centred on the owner's top-level window (disabled meanwhile): the title text, a tree of the
// machine's drive letters ("C:") and, opened on demand, the folders under them (hidden ones left
// out), listed as the calling thread's user (a folder that user may not list shows nothing), and
// OK and Cancel. Up / Down / Home / End move the selection, Right opens a folder or goes to its
// first folder, Left closes it or goes to its parent; a click selects, a double click opens or
// closes. Enter and OK answer the selected folder, Escape, Cancel, the close box and a WM_QUIT
// (posted again) null. The folder's name goes to pszDisplayName (cut to MAX_PATH - 1 characters).
// Null at once without a desktop, and with ERROR_INVALID_PARAMETER for a null record.
ITEMIDLIST* SHBrowseForFolderA(BROWSEINFOA* info);
// SHGetPathFromIDListA: the folder's Windows path ("C:\" for a drive's root, "C:\Users") into a
// buffer of MAX_PATH characters; FALSE (and an empty text) for a null list or a longer path.
BOOL SHGetPathFromIDListA(const ITEMIDLIST* list, char* path);
void ILFree(ITEMIDLIST* list);

// ---- Desktop ----------------------------------------------------------------------------------

// Whether the process shows its windows: a display is open (or a test's memory desktop). A
// process that may open its display (see the top) opens it for the question.
bool HasDesktop();

// ---- The layer's test interface -----------------------------------------------------------------

namespace uitest {

// UseMemoryDesktop: windows of the process count as shown, in memory (no display is opened), with
// a screen of the size given; until EndMemoryDesktop.
void UseMemoryDesktop(int screen_width = 1024, int screen_height = 768);
void EndMemoryDesktop();
// The layer's clock for timers: the real tick count, or a fake one that only AdvanceClock moves
// (from the time UseFakeClock is called). GetTickCount (platform/sysinfo.h) is not changed.
void UseFakeClock(DWORD start);
// Back to the real tick count.
void UseRealClock();
void AdvanceClock(DWORD milliseconds);
DWORD ClockNow();
// Input as the desktop would deliver it, below TranslateMessage: a key goes to the focus window
// (or the active window) as WM_KEYDOWN / WM_KEYUP, WM_SYSKEYDOWN / UP while Alt is down or for
// F10; a mouse button at a point of a top-level window's client area goes to the child under it
// (WM_LBUTTONDOWN / UP with client coordinates), after WM_NCHITTEST. They are queued to the
// window's thread as input (after the posted messages).
void InjectKey(UINT virtual_key, bool down);
void PressKey(UINT virtual_key);  // down and up
void InjectMouseButton(HWND top_level, int x, int y, UINT message);
void Click(HWND top_level, int x, int y);  // WM_LBUTTONDOWN and UP
// ClickWindow: a click at the centre of the window (a child), through its top-level window.
void ClickWindow(HWND window);
// The window tree of a top-level window as text, a line per window, children indented by two
// spaces: class "text" x,y wxh style=XXXXXXXX [visible] [disabled] [focus]
std::string DumpWindowTree(HWND window);
// The icons in the notification area, in the order they were added, and a click on one (its
// callback message posted to its window, as the desktop does); false for an icon not there.
struct TrayIconSeen {
  HWND window;
  UINT id;
  UINT callback_message;
  HICON icon;
  std::string tip;
};
std::vector<TrayIconSeen> TrayIcons();
bool ClickTrayIcon(HWND window, UINT id, UINT mouse_message);
// Paints what is invalid (WM_PAINT now, as a loop would) and gives the top-level window's
// pixels: 0x00RRGGBB words, row by row. False for what is not a top-level window.
bool Capture(HWND top_level, int* width, int* height, std::vector<std::uint32_t>* pixels);

}  // namespace uitest

}  // namespace plat
