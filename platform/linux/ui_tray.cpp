// The desktop's notification area: the icons that windows of the process put there, and the
// clicks on them, which come back to the windows as their callback messages.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/ui_backend.h"
#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

struct TrayIcon {
  HWND window = nullptr;
  UINT id = 0;
  UINT callback_message = 0;
  HICON icon = nullptr;
  std::string tip;
};

struct TrayState {
  std::mutex lock;
  std::vector<TrayIcon> icons;
};

TrayState& Tray() {
  static TrayState* tray = new TrayState;
  return *tray;
}

std::string TipOf(const char* tip) {
  const std::size_t length = strnlen(tip, sizeof(NOTIFYICONDATAA::szTip) - 1);
  return std::string(tip, length);
}

// An icon whose window is gone goes with it, as the notification area finds out.
void ForgetGone(TrayState* tray) {
  tray->icons.erase(std::remove_if(tray->icons.begin(), tray->icons.end(),
                                   [](const TrayIcon& icon) { return !IsWindow(icon.window); }),
                    tray->icons.end());
}

void Apply(TrayIcon* icon, const NOTIFYICONDATAA& data) {
  if ((data.uFlags & NIF_MESSAGE) != 0) icon->callback_message = data.uCallbackMessage;
  if ((data.uFlags & NIF_ICON) != 0) icon->icon = data.hIcon;
  if ((data.uFlags & NIF_TIP) != 0) icon->tip = TipOf(data.szTip);
}

}  // namespace
}  // namespace plat::ui

namespace plat {

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
  if (data == nullptr || data->cbSize != sizeof(NOTIFYICONDATAA) || !IsWindow(data->hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Without a desktop there is no notification area; an icon opens the display like a window.
  ui::EnsureDesktop();
  if (!ui::ShowsWindows()) return 0;
  const ui::DesktopBackend* backend = ui::Backend();
  ui::TrayState& tray = ui::Tray();
  std::lock_guard<std::mutex> guard(tray.lock);
  ui::ForgetGone(&tray);
  auto found = std::find_if(tray.icons.begin(), tray.icons.end(), [data](const ui::TrayIcon& icon) {
    return icon.window == data->hWnd && icon.id == data->uID;
  });
  switch (message) {
    case NIM_ADD: {
      if (found != tray.icons.end()) return 0;
      ui::TrayIcon icon;
      icon.window = data->hWnd;
      icon.id = data->uID;
      ui::Apply(&icon, *data);
      // On a display the icon lives in the screen's system tray; a screen without one refuses.
      if (backend != nullptr && !backend->tray_add(icon.window, icon.id, ui::Utf8Title(icon.tip).c_str())) {
        return 0;
      }
      tray.icons.push_back(std::move(icon));
      return 1;
    }
    case NIM_MODIFY:
      if (found == tray.icons.end()) return 0;
      ui::Apply(&*found, *data);
      if (backend != nullptr && (data->uFlags & NIF_TIP) != 0) {
        backend->tray_tip(found->window, found->id, ui::Utf8Title(found->tip).c_str());
      }
      return 1;
    case NIM_DELETE:
      if (found == tray.icons.end()) return 0;
      if (backend != nullptr) backend->tray_remove(found->window, found->id);
      tray.icons.erase(found);
      return 1;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

namespace uitest {

std::vector<TrayIconSeen> TrayIcons() {
  ui::TrayState& tray = ui::Tray();
  std::lock_guard<std::mutex> guard(tray.lock);
  ui::ForgetGone(&tray);
  std::vector<TrayIconSeen> seen;
  for (const ui::TrayIcon& icon : tray.icons) {
    seen.push_back({icon.window, icon.id, icon.callback_message, icon.icon, icon.tip});
  }
  return seen;
}

bool ClickTrayIcon(HWND window, UINT id, UINT mouse_message) {
  UINT callback = 0;
  {
    ui::TrayState& tray = ui::Tray();
    std::lock_guard<std::mutex> guard(tray.lock);
    auto found = std::find_if(tray.icons.begin(), tray.icons.end(),
                              [&](const ui::TrayIcon& icon) {
                                return icon.window == window && icon.id == id;
                              });
    if (found == tray.icons.end()) return false;
    callback = found->callback_message;
  }
  if (callback != 0) PostMessageA(window, callback, id, static_cast<LPARAM>(mouse_message));
  return true;
}

}  // namespace uitest
}  // namespace plat
