// The X11 back end's system-tray icons (ui_x11_tray.cpp), for the back end's table.
#pragma once

#include "platform/ui.h"

namespace plat::ui::x11tray {

// The display the icons connect to (on the first icon).
void SetDisplayName(const char* name);
// An icon docked in the screen's system tray; false when the screen has none.
bool Add(HWND owner, UINT id, const char* tip);
void SetTip(HWND owner, UINT id, const char* tip);
void Remove(HWND owner, UINT id);
// Whether the calling thread reads the icons' connection (which ends when the display goes).
bool IsReaderThread();

}  // namespace plat::ui::x11tray
