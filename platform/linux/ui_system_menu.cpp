// The system menu of top-level windows: its items and their states (the desktop shows no menu;
// what counts is which commands the user may give, Close above all).
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/ui_backend.h"
#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat {
namespace {

struct SystemMenu {
  HWND window = nullptr;
  std::vector<std::pair<UINT, UINT>> items;  // command (0: separator) and MF_ state
};

// The commands of a window's system menu, in their order.
std::vector<std::pair<UINT, UINT>> DefaultItems() {
  return {{SC_RESTORE, MF_GRAYED},   {SC_MOVE, MF_ENABLED},    {SC_SIZE, MF_GRAYED},
          {SC_MINIMIZE, MF_ENABLED}, {SC_MAXIMIZE, MF_GRAYED}, {0, MF_SEPARATOR},
          {SC_CLOSE, MF_ENABLED}};
}

struct Menus {
  std::map<HWND, HMENU> by_window;
  std::map<HMENU, SystemMenu> menus;
  std::uintptr_t next = 0;
};

// Guarded by the window table's lock.
Menus& AllMenus() {
  static Menus* menus = new Menus;  // used until the process ends
  return *menus;
}

UINT Failed(DWORD error) {
  SetLastError(error);
  return static_cast<UINT>(-1);
}

// The item the flags name (by command or by position); null when there is none.
std::pair<UINT, UINT>* Item(SystemMenu& menu, UINT item, UINT flags) {
  if ((flags & MF_BYPOSITION) != 0) {
    return item < menu.items.size() ? &menu.items[item] : nullptr;
  }
  for (auto& each : menu.items) {
    if (each.first == item && item != 0) return &each;
  }
  return nullptr;
}

// The live menu of the handle, or null (a window since destroyed forgets its menu).
SystemMenu* Live(HMENU handle) {
  Menus& all = AllMenus();
  auto found = all.menus.find(handle);
  if (found == all.menus.end()) return nullptr;
  if (ui::Find(found->second.window) == nullptr) {
    all.by_window.erase(found->second.window);
    all.menus.erase(found);
    return nullptr;
  }
  return &found->second;
}

}  // namespace

HMENU GetSystemMenu(HWND window, BOOL revert) {
  ui::State& state = ui::GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  ui::Window* record = ui::Find(window);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (record->parent != nullptr) return nullptr;  // children have none
  Menus& all = AllMenus();
  auto found = all.by_window.find(window);
  if (found != all.by_window.end() && all.menus.count(found->second) == 0) {
    all.by_window.erase(found);
    found = all.by_window.end();
  }
  if (revert != 0) {
    if (found != all.by_window.end()) all.menus[found->second].items = DefaultItems();
    return nullptr;
  }
  if (found != all.by_window.end()) return found->second;
  const HMENU menu = reinterpret_cast<HMENU>(0x5E000 + 8 * ++all.next);
  all.by_window[window] = menu;
  all.menus[menu] = SystemMenu{window, DefaultItems()};
  return menu;
}

namespace {

// What the operation answers for the menu's item, under the window table's lock; (UINT)-1 for no
// such item, and with ERROR_INVALID_MENU_HANDLE for what is not a menu.
template <typename Operation>
UINT OnItem(HMENU menu, UINT item, UINT flags, Operation operation) {
  ui::State& state = ui::GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  SystemMenu* live = Live(menu);
  if (live == nullptr) return Failed(ERROR_INVALID_MENU_HANDLE);
  std::pair<UINT, UINT>* found = Item(*live, item, flags);
  return found != nullptr ? operation(found->second) : static_cast<UINT>(-1);
}

}  // namespace

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  return OnItem(menu, item, flags, [flags](UINT& state) {
    const UINT previous = state & (MF_GRAYED | MF_DISABLED);
    state = (state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
  });
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  return OnItem(menu, item, flags, [](UINT& state) { return state; });
}

int GetMenuItemCount(HMENU menu) {
  ui::State& state = ui::GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  SystemMenu* live = Live(menu);
  if (live == nullptr) return static_cast<int>(Failed(ERROR_INVALID_MENU_HANDLE));
  return static_cast<int>(live->items.size());
}

namespace ui {

bool CloseAllowed(HWND window) {
  HWND top = GetAncestor(window, GA_ROOT);
  if (top == nullptr) return false;
  const UINT close = GetMenuState(GetSystemMenu(top, 0), SC_CLOSE, MF_BYCOMMAND);
  return close != static_cast<UINT>(-1) && (close & (MF_GRAYED | MF_DISABLED)) == 0;
}

}  // namespace ui
}  // namespace plat
