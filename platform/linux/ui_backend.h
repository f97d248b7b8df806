// What the window layer asks of a desktop back end (the X11 one is a shared object of its own,
// linux/ui_x11.cpp): show a top-level window, forget it, show its pixels, and give it the keys.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace plat::ui {

struct DesktopBackend {
  // Makes or moves the window (screen coordinates, whole window) with its title (UTF-8), shown
  // or hidden.
  void (*show)(HWND window, const char* title, int x, int y, int width, int height, bool visible);
  void (*forget)(HWND window);
  // The window's pixels (0x00RRGGBB rows, its whole size).
  void (*present)(HWND window, const std::uint32_t* pixels, int width, int height);
  // Raises the window and gives it the keyboard.
  void (*focus)(HWND window);
  // An icon of the window in the screen's system tray (XEmbed), with its tip; false when the
  // screen has no tray. Clicks on it come back through uitest::ClickTrayIcon.
  bool (*tray_add)(HWND window, UINT id, const char* tip);
  void (*tray_tip)(HWND window, UINT id, const char* tip);
  void (*tray_remove)(HWND window, UINT id);
};

// Whether the user may close the window's top-level window (the close box, Alt+F4): not while
// the Close item of its system menu is greyed or disabled.
bool CloseAllowed(HWND window);
// Destroys the window's system menu, if it was ever asked for (ui_system_menu.cpp).
void ForgetSystemMenu(HWND window);

// The name of the back end's opening function in its shared object:
//   const DesktopBackend* VeldraneOpenX11Desktop(const char* display, int* width, int* height);
inline constexpr const char* kX11OpenFunction = "VeldraneOpenX11Desktop";
inline constexpr const char* kX11Library = "libveldrane_ui_x11.so";

}  // namespace plat::ui
