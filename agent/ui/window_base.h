// The ground of the program's own windows: the base of every window object, the process-wide list
// that binds a window handle to its object, and the one window procedure that every class of the
// program registers. Also the edit helpers (select-all on focus, margins), the rectangle helpers
// and the names of the program's window classes.
//
// A window object registers its class once, creates its window and attaches itself right after
// CreateWindowExA returns (so the messages of creation get default handling); it detaches before
// or when its window is destroyed, and its window's messages get default handling after that.
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>

#include "agent/ui/window_env.h"
#include "platform/ui.h"

// The program's window classes, one object kind each.
inline constexpr char kMainWindowClass[] = "korrimatMainWindow";
inline constexpr char kButtonWindowClass[] = "korrimatButtonWindow";
inline constexpr char kStatusListScreenClass[] = "korrimatStatusListScreen";
inline constexpr char kProgressBarClass[] = "korrimatProgressBar";
inline constexpr char kProgressScreenClass[] = "korrimatProgressScreen";
inline constexpr char kHeadingWindowClass[] = "korrimatLauncherHeadingWin";
inline constexpr char kActivityWindowClass[] = "korrimatLauncherActivityWin";
inline constexpr char kImageDisplayClass[] = "korrimatImageDisplay";
inline constexpr char kMessageBoxDialogClass[] = "korrimatLauncherMessageBox";
inline constexpr char kSelectDirectoryDialogClass[] = "korrimatLauncherSelDirChildDlg";
inline constexpr char kTableDialogClass[] = "korrimatLauncherTableChildDlg";
inline constexpr char kCheckboxDialogClass[] = "korrimatLauncherCheckboxChildDlg";
inline constexpr char kTableAndCheckboxDialogClass[] = "korrimatLauncherTableAndCheckboxChildDlg";
inline constexpr char kScrollableTextDialogClass[] = "korrimatLauncherScrollableText";
inline constexpr char kRadioSelectionDialogClass[] = "korrimatLauncherRadioSelection";
inline constexpr char kAuthRequestDialogClass[] = "korrimatLauncherAuthReq";

class ngw_MSWindowBaseC {
 public:
  explicit ngw_MSWindowBaseC(ngw_WindowEnvC* env) : env_(env) {}
  // Detaches every window still bound to the object, so that no message reaches it afterwards.
  virtual ~ngw_MSWindowBaseC();
  ngw_MSWindowBaseC(const ngw_MSWindowBaseC&) = delete;
  ngw_MSWindowBaseC& operator=(const ngw_MSWindowBaseC&) = delete;

  // The window class's message handler.
  virtual plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                   plat::LPARAM lparam) = 0;
  // Binds the window to the object, ahead of every earlier binding.
  virtual void Attach(plat::HWND window);
  // Unbinds the newest binding of the window; nothing when there is none.
  virtual void Detach(plat::HWND window);

  ngw_WindowEnvC* env() const { return env_; }

 protected:
  ngw_WindowEnvC* env_;
};

// The procedure of every class of the program: the newest object bound to the window handles
// the message; a window bound to none gets DefWindowProcA.
plat::LRESULT SharedWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                               plat::LPARAM lparam);
// The object bound to the window, or null.
ngw_MSWindowBaseC* ngw_FindWindowObject(plat::HWND window);

// Registers one of the program's classes: style 0, no extra bytes, the environment's module, the
// icon given (null: none), no cursor, the button-face background (or the brush given), no menu,
// SharedWindowProc. False when the registration fails (as a repeated one does).
bool ngw_RegisterWindowClass(ngw_WindowEnvC* env, const char* class_name,
                             plat::HICON icon = nullptr, plat::HBRUSH background = nullptr);

// Makes the edit select its whole text whenever it gets the focus. The first call takes the
// edit's procedure as the one every subclassed edit passes its messages on to.
void SubclassEditSelectAll(plat::HWND edit);
// Font-derived margins, then one pixel left and one right.
void SetEditMargins(plat::HWND edit);

// Rectangles as (left, top, right, bottom).
bool RectIsEmpty(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
// The common part; all four zero when there is none.
plat::RECT RectIntersection(const plat::RECT& a, const plat::RECT& b);
plat::RECT RectUnion(const plat::RECT& a, const plat::RECT& b);
