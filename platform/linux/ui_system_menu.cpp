// The system menu of top-level windows: a menu of the layer's menus, kept per window for the states
// of its items (the desktop shows no menu; what counts is which commands the user may give, Close
// above all).
#include <map>
#include <mutex>

#include "platform/linux/ui_backend.h"
#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat {
namespace {

struct SystemMenuItem {
  UINT command;  // 0: the separator
  UINT state;
  const char* text;
};

// The items of a window's system menu, in their order, with their first states.
constexpr SystemMenuItem kItems[] = {
    {SC_RESTORE, MF_GRAYED, "&Restore"},   {SC_MOVE, MF_ENABLED, "&Move"},
    {SC_SIZE, MF_GRAYED, "&Size"},         {SC_MINIMIZE, MF_ENABLED, "Mi&nimize"},
    {SC_MAXIMIZE, MF_GRAYED, "Ma&ximize"}, {0, MF_SEPARATOR, nullptr},
    {SC_CLOSE, MF_ENABLED, "&Close\tAlt+F4"}};

struct SystemMenus {
  std::mutex lock;
  std::map<HWND, HMENU> by_window;
};

SystemMenus& AllSystemMenus() {
  static SystemMenus* menus = new SystemMenus;  // used until the process ends
  return *menus;
}

HMENU NewSystemMenu() {
  const HMENU menu = CreatePopupMenu();
  for (const SystemMenuItem& item : kItems) {
    AppendMenuA(menu, item.command == 0 ? MF_SEPARATOR : (MF_STRING | item.state), item.command,
                item.text);
  }
  return menu;
}

void RevertSystemMenu(HMENU menu) {
  UINT position = 0;
  for (const SystemMenuItem& item : kItems) {
    if (item.command != 0) EnableMenuItem(menu, position, MF_BYPOSITION | item.state);
    ++position;
  }
}

}  // namespace

HMENU GetSystemMenu(HWND window, BOOL revert) {
  {
    ui::State& state = ui::GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    ui::Window* record = ui::Find(window);
    if (record == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (record->parent != nullptr) return nullptr;  // children have none
  }
  SystemMenus& all = AllSystemMenus();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.by_window.find(window);
  if (revert != 0) {
    if (found != all.by_window.end()) RevertSystemMenu(found->second);
    return nullptr;
  }
  if (found != all.by_window.end()) return found->second;
  const HMENU menu = NewSystemMenu();
  all.by_window[window] = menu;
  return menu;
}

namespace ui {

void ForgetSystemMenu(HWND window) {
  HMENU menu = nullptr;
  {
    SystemMenus& all = AllSystemMenus();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.by_window.find(window);
    if (found == all.by_window.end()) return;
    menu = found->second;
    all.by_window.erase(found);
  }
  DestroyMenu(menu);
}

bool CloseAllowed(HWND window) {
  HWND top = GetAncestor(window, GA_ROOT);
  if (top == nullptr) return false;
  const UINT close = GetMenuState(GetSystemMenu(top, 0), SC_CLOSE, MF_BYCOMMAND);
  return close != static_cast<UINT>(-1) && (close & (MF_GRAYED | MF_DISABLED)) == 0;
}

}  // namespace ui
}  // namespace plat
