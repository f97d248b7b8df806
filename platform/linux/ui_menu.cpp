// Menus built in memory, and the pop-up menu that TrackPopupMenu shows and runs.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

// One entry of a menu: flags are kept as given to AppendMenuA, id is set only for plain command
// items, popup holds the submenu handle only for MF_POPUP items, and text stays empty for
// separators.
struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
  HMENU popup = nullptr;
};

// Items are kept in append order; default_item is an index into items, with -1 meaning no default
// is set.
struct Menu {
  std::vector<MenuItem> items;
  int default_item = -1;  // position
};

// Registry of every live menu, keyed by handle; lock guards both the map and next, the counter
// from which handles are made.
struct Menus {
  std::mutex lock;
  std::map<HMENU, Menu> menus;
  std::uintptr_t next = 0;
};

Menus& AllMenus() {
  // Allocated once and never deleted, so the registry stays usable even while other static objects
  // are being destroyed.
  static Menus* menus = new Menus;
  return *menus;
}

HMENU NewMenu() {
  Menus& all = AllMenus();
  std::lock_guard<std::mutex> guard(all.lock);
  // Handles are odd numbers above a page, so that no pointer and no null is one.
  const HMENU handle = reinterpret_cast<HMENU>(0x10001 + 2 * all.next++);
  // The first menu gets 0x10001 and the second 0x10003; next only grows, so the handle of a
  // destroyed menu is not handed out again.
  all.menus[handle] = Menu{};
  return handle;
}

// The item's position, by command or by position; -1 for none. Lock held.
int Position(const Menu& menu, UINT item, UINT flags) {
  // By position, any index below the item count is returned unchanged. By command, popups and
  // separators are skipped, and with duplicate ids the first matching item wins.
  if ((flags & MF_BYPOSITION) != 0) {
    return item < menu.items.size() ? static_cast<int>(item) : -1;
  }
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    if (menu.items[i].popup == nullptr && (menu.items[i].flags & MF_SEPARATOR) == 0 &&
        menu.items[i].id == item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The pointer points into the map, so it is only valid while the lock is held and the entry has
// not been erased.
Menu* FindMenu(Menus& all, HMENU handle) {
  auto found = all.menus.find(handle);
  return found != all.menus.end() ? &found->second : nullptr;
}

// The action's answer on the menu, under the lock; the failure answer, with
// ERROR_INVALID_MENU_HANDLE, for what is not a menu.
template <typename Result, typename Action>
Result WithMenu(HMENU handle, Result failure, Action action) {
  // The action runs with the non-recursive lock held, so it must not call anything that takes the
  // menus lock again.
  Menus& all = AllMenus();
  std::lock_guard<std::mutex> guard(all.lock);
  Menu* menu = FindMenu(all, handle);
  if (menu == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return failure;
  }
  return action(all, *menu);
}

// ---- The pop-up menu's window ------------------------------------------------------------------

constexpr char kMenuClass[] = "#32768";
// Pixel sizes: padding around the item list and around each line, indent of the text from the
// row's left edge, and the height of a separator row.
constexpr int kItemPadding = 3;
constexpr int kTextIndent = 17;
constexpr int kSeparatorHeight = 8;

// State of one TrackPopupMenu call, which lives on its stack and is reached by the window
// procedure through GWLP_USERDATA. highlight and chosen are indexes into the copied items, with -1
// for none. done ends the loop. line_height is set by MeasureMenu before any paint or hit test.
struct Tracking {
  Menu menu;  // a copy: the menu's items while it shows
  int highlight = -1;
  int chosen = -1;
  bool done = false;
  int line_height = 0;
};

Tracking* TrackingOf(HWND window) {
  // This is null before TrackPopupMenu attaches the state and again after it clears it before
  // destroying the window.
  return reinterpret_cast<Tracking*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool Selectable(const MenuItem& item) {
  // Only enabled command items that are not separators can be highlighted or chosen; items
  // carrying a submenu never can.
  return (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0 && item.popup == nullptr;
}

int ItemHeight(const Tracking& tracking, const MenuItem& item) {
  // Separators always take a fixed height; every other item takes the line height measured for the
  // bold font.
  return (item.flags & MF_SEPARATOR) != 0 ? kSeparatorHeight : tracking.line_height;
}

// The item under a client y, -1 for none.
int ItemAt(const Tracking& tracking, int y) {
  // Rows stack down from the top padding, each as tall as ItemHeight. With a line height of 19 and
  // a separator at index 1, item 0 spans y 3..21, item 1 spans 22..29 and item 2 spans 30..48, so
  // y 25 gives 1 and y 2 gives -1.
  int top = kItemPadding;
  for (std::size_t i = 0; i < tracking.menu.items.size(); ++i) {
    const int height = ItemHeight(tracking, tracking.menu.items[i]);
    if (y >= top && y < top + height) return static_cast<int>(i);
    top += height;
  }
  return -1;
}

HFONT MenuFont(bool bold) {
  // Each font is created once on first use and kept for the life of the process; a height of 0
  // lets GDI choose its default size.
  static HFONT normal = CreateFontA(0, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  static HFONT heavy = CreateFontA(0, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  return bold ? heavy : normal;
}

// Rows are laid out with the same stacking as ItemAt, so a click lands on the row that is drawn
// there.
void PaintMenu(HWND window, const Tracking& tracking) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(window, &client);
  // The whole client area is filled here because WM_ERASEBKGND is answered without erasing.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  int top = kItemPadding;
  for (std::size_t i = 0; i < tracking.menu.items.size(); ++i) {
    const MenuItem& item = tracking.menu.items[i];
    const int height = ItemHeight(tracking, item);
    RECT row{kItemPadding, top, client.right - kItemPadding, top + height};
    if ((item.flags & MF_SEPARATOR) != 0) {
      // A band 2 pixels tall at the vertical middle of the separator row, with an etched edge
      // drawn along its top.
      RECT line{row.left + 1, top + height / 2 - 1, row.right - 1, top + height / 2 + 1};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    } else {
      const bool lit = static_cast<int>(i) == tracking.highlight;
      const bool grey = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
      if (lit) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
      // The default item is drawn in bold; the previous font is selected back after the text is
      // drawn.
      HGDIOBJ old = SelectObject(dc, ToObject(MenuFont(tracking.menu.default_item == static_cast<int>(i))));
      RECT text{row.left + kTextIndent, row.top, row.right, row.bottom};
      // A highlighted grey item gets no white copy, because it would show against the highlight
      // colour.
      if (grey && !lit) {
        // The classic grey text: a white copy one pixel down and right under the shadow.
        RECT shifted{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(dc, item.text.c_str(), -1, &shifted, DT_SINGLELINE | DT_VCENTER);
      }
      SetTextColor(dc, grey ? GetSysColor(COLOR_GRAYTEXT)
                            : GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
      DrawTextA(dc, item.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER);
      SelectObject(dc, old);
    }
    top += height;
  }
  EndPaint(window, &paint);
}

void Finish(HWND window, Tracking* tracking, int chosen) {
  // This only records the outcome; the loop in TrackPopupMenu sees done and takes the window down.
  // A chosen value of -1 means cancelled.
  tracking->chosen = chosen;
  tracking->done = true;
  (void)window;
}

// Steps in the given direction with wrap-around, starting from the current highlight or, with
// none, from the first item (down) or the last (up). Unselectable items are skipped. The search is
// bounded by count steps, so if nothing is selectable the highlight is left unchanged. Example: 3
// items, highlight 0, up gives (0 - 1 + 3) % 3 = 2.
void MoveHighlight(HWND window, Tracking* tracking, int direction) {
  const int count = static_cast<int>(tracking->menu.items.size());
  int at = tracking->highlight;
  for (int step = 0; step < count; ++step) {
    at = at < 0 ? (direction > 0 ? 0 : count - 1) : (at + direction + count) % count;
    if (Selectable(tracking->menu.items[static_cast<std::size_t>(at)])) {
      tracking->highlight = at;
      InvalidateRect(window, nullptr, 1);
      return;
    }
  }
}

// Receives key-down messages straight from TrackPopupMenu's loop, which never dispatches them to
// the window.
void Key(HWND window, Tracking* tracking, const MSG& message) {
  const UINT key = static_cast<UINT>(message.wParam);
  switch (key) {
    case VK_ESCAPE:
      Finish(window, tracking, -1);
      return;
    case VK_UP:
      MoveHighlight(window, tracking, -1);
      return;
    case VK_DOWN:
      MoveHighlight(window, tracking, 1);
      return;
    case VK_RETURN:
      if (tracking->highlight >= 0 &&
          Selectable(tracking->menu.items[static_cast<std::size_t>(tracking->highlight)])) {
        Finish(window, tracking, tracking->highlight);
      }
      return;
    default:
      break;
  }
  // Any other letter or digit chooses the first selectable item whose character after the first
  // '&' matches. The character is compared in upper case because the virtual-key codes for letters
  // are the upper-case letters, so key 'O' picks "&Open".
  if (!std::isalnum(static_cast<int>(key))) return;
  for (std::size_t i = 0; i < tracking->menu.items.size(); ++i) {
    const MenuItem& item = tracking->menu.items[i];
    const std::size_t amp = item.text.find('&');
    if (amp == std::string::npos || amp + 1 >= item.text.size() || !Selectable(item)) continue;
    if (std::toupper(static_cast<unsigned char>(item.text[amp + 1])) == static_cast<int>(key)) {
      Finish(window, tracking, static_cast<int>(i));
      return;
    }
  }
}

LRESULT MenuProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // tracking can be null around creation and destruction; in that case paint falls through to
  // default processing.
  Tracking* tracking = TrackingOf(window);
  switch (message) {
    case WM_PAINT:
      if (tracking != nullptr) {
        PaintMenu(window, *tracking);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Returning nonzero reports the background as erased; PaintMenu fills it itself.
      return 1;
    case WM_MOUSEMOVE:
      if (tracking != nullptr) {
        // Only y matters because every row spans the full width; casting to short keeps
        // coordinates above the window negative. Moving over a separator, a disabled item or empty
        // space keeps the last highlight.
        const int at = ItemAt(*tracking, static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lparam))));
        if (at != tracking->highlight && at >= 0 &&
            Selectable(tracking->menu.items[static_cast<std::size_t>(at)])) {
          tracking->highlight = at;
          InvalidateRect(window, nullptr, 1);
        }
      }
      return 0;
    // An item is chosen on button release. Releasing over an unselectable item or outside the rows
    // leaves the menu open.
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (tracking != nullptr) {
        const int at = ItemAt(*tracking, static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lparam))));
        if (at >= 0 && Selectable(tracking->menu.items[static_cast<std::size_t>(at)])) {
          Finish(window, tracking, at);
        }
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void RegisterMenuClass() {
  static std::once_flag once;
  // Registered once per process; if registration fails, CreateWindowExA returns null later and
  // TrackPopupMenu returns 0.
  std::call_once(once, [] {
    WNDCLASSEXA menu{};
    menu.cbSize = sizeof menu;
    menu.lpfnWndProc = &MenuProcedure;
    menu.style = CS_DBLCLKS;
    menu.lpszClassName = kMenuClass;
    RegisterClassExA(&menu);
  });
}

// The size the menu needs with its font.
SIZE MeasureMenu(Tracking* tracking) {
  // Measuring uses the bold font so the default item, which is drawn bold, fits. With tmHeight 13,
  // line_height becomes 13 + 6 = 19.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ToObject(MenuFont(true)));
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  tracking->line_height = metrics.tmHeight + 2 * kItemPadding;
  int width = 0;
  int height = 2 * kItemPadding;
  for (const MenuItem& item : tracking->menu.items) {
    height += ItemHeight(*tracking, item);
    RECT measure{0, 0, 0, 0};
    DrawTextA(dc, item.text.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
    width = std::max<int>(width, measure.right);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // Width is the widest text plus the indent and padding on both sides plus 2 for the border; for
  // text 100 wide that is 100 + 34 + 6 + 2 = 142. Height adds 2 for the border as well.
  return SIZE{width + 2 * kTextIndent + 2 * kItemPadding + 2, height + 2};
}

}  // namespace
}  // namespace plat::ui

namespace plat {

// Menu bars and pop-up menus are the same kind of object here.
HMENU CreateMenu() { return ui::NewMenu(); }
HMENU CreatePopupMenu() { return ui::NewMenu(); }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, const char* text) {
  // For MF_POPUP, id carries the submenu handle. The submenu is checked under the same lock and
  // must be a live menu; otherwise nothing is appended and ERROR_INVALID_MENU_HANDLE is set. Text
  // is copied, and a separator or a null text leaves it empty.
  return ui::WithMenu(menu, BOOL{0}, [&](ui::Menus& all, ui::Menu& found) -> BOOL {
    ui::MenuItem item;
    item.flags = flags;
    if ((flags & MF_POPUP) != 0) {
      item.popup = reinterpret_cast<HMENU>(id);
      if (ui::FindMenu(all, item.popup) == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return 0;
      }
    } else {
      item.id = id;
    }
    if ((flags & MF_SEPARATOR) == 0 && text != nullptr) item.text = text;
    found.items.push_back(std::move(item));
    return 1;
  });
}

HMENU GetSubMenu(HMENU menu, int position) {
  // Returns null both for an out-of-range position and for a plain item; the error code is set
  // only for a bad menu handle.
  return ui::WithMenu(menu, HMENU{nullptr}, [&](ui::Menus&, ui::Menu& found) -> HMENU {
    if (position < 0 || static_cast<std::size_t>(position) >= found.items.size()) return nullptr;
    return found.items[static_cast<std::size_t>(position)].popup;
  });
}

int GetMenuItemCount(HMENU menu) {
  return ui::WithMenu(menu, -1, [](ui::Menus&, ui::Menu& found) {
    return static_cast<int>(found.items.size());
  });
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  // MF_BYPOSITION in flags chooses the lookup. Only the grayed and disabled bits are replaced, and
  // their previous value is returned: an item that was grayed and is set with MF_ENABLED becomes
  // enabled, and the call returns MF_GRAYED. An unknown item returns -1.
  return ui::WithMenu(menu, static_cast<UINT>(-1), [&](ui::Menus&, ui::Menu& found) {
    const int at = ui::Position(found, item, flags);
    if (at < 0) return static_cast<UINT>(-1);
    UINT& state = found.items[static_cast<std::size_t>(at)].flags;
    const UINT before = state & (MF_GRAYED | MF_DISABLED);
    state = (state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return before;
  });
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  // The item's full stored flags are returned, meaning the bits given to AppendMenuA as changed by
  // EnableMenuItem.
  return ui::WithMenu(menu, static_cast<UINT>(-1), [&](ui::Menus&, ui::Menu& found) {
    const int at = ui::Position(found, item, flags);
    return at < 0 ? static_cast<UINT>(-1) : found.items[static_cast<std::size_t>(at)].flags;
  });
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position) {
  // Passing -1 clears the default. Otherwise the default is stored as a position, so a by-command
  // request is turned into that item's index.
  return ui::WithMenu(menu, BOOL{0}, [&](ui::Menus&, ui::Menu& found) -> BOOL {
    if (item == static_cast<UINT>(-1)) {
      found.default_item = -1;
      return 1;
    }
    const int at = ui::Position(found, item, by_position != 0 ? MF_BYPOSITION : MF_BYCOMMAND);
    if (at < 0) return 0;
    found.default_item = at;
    return 1;
  });
}

UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT) {
  // The third parameter is ignored. By command, the result is the item's stored id, which is 0 for
  // a popup item.
  return ui::WithMenu(menu, static_cast<UINT>(-1), [&](ui::Menus&, ui::Menu& found) {
    if (found.default_item < 0) return static_cast<UINT>(-1);
    if (by_position != 0) return static_cast<UINT>(found.default_item);
    return static_cast<UINT>(found.items[static_cast<std::size_t>(found.default_item)].id);
  });
}

BOOL DestroyMenu(HMENU menu) {
  // Submenu handles are collected under the lock and destroyed only after WithMenu has released
  // it, because recursing inside would lock the non-recursive mutex twice. The result reflects
  // only the outer menu.
  std::vector<HMENU> popups;
  const BOOL destroyed = ui::WithMenu(menu, BOOL{0}, [&](ui::Menus& all, ui::Menu& found) -> BOOL {
    for (const ui::MenuItem& item : found.items) {
      if (item.popup != nullptr) popups.push_back(item.popup);
    }
    all.menus.erase(menu);
    return 1;
  });
  for (HMENU popup : popups) DestroyMenu(popup);
  return destroyed;
}

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Returns the pointer position last recorded in the shared UI state, read under that state's
  // lock.
  ui::State& state = ui::GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  *point = state.pointer;
  return 1;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  // The menu is copied under the lock and the lock is not held while the menu shows. Changing or
  // destroying the menu during tracking therefore does not affect what is displayed or returned.
  ui::Tracking tracking;
  const bool known = ui::WithMenu(menu, false, [&](ui::Menus&, ui::Menu& found) {
    tracking.menu = found;
    return true;
  });
  if (!known) return 0;
  // Without a desktop nobody could choose: no menu shows.
  if (!ui::ShowsWindows() || tracking.menu.items.empty()) return 0;
  ui::RegisterMenuClass();
  const SIZE size = ui::MeasureMenu(&tracking);
  // The alignment flags move the anchor to the right or bottom edge, and the result is then
  // clamped onto the screen. On a screen 800 wide, with x 750 and a width of 142, left becomes
  // min(750, 658) = 658.
  int left = (flags & TPM_RIGHTALIGN) != 0 ? x - size.cx : x;
  int top = (flags & TPM_BOTTOMALIGN) != 0 ? y - size.cy : y;
  const int screen_width = GetSystemMetrics(SM_CXSCREEN);
  const int screen_height = GetSystemMetrics(SM_CYSCREEN);
  left = std::max(0, std::min(left, screen_width - static_cast<int>(size.cx)));
  top = std::max(0, std::min(top, screen_height - static_cast<int>(size.cy)));
  // The highlight starts on the default position, or on none.
  tracking.highlight = tracking.menu.default_item;
  HWND window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, ui::kMenuClass, "",
                                WS_POPUP | WS_BORDER, left, top, size.cx, size.cy, owner, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return 0;
  // The state is attached before the window is shown, so the first WM_PAINT from UpdateWindow
  // finds it.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tracking));
  // SW_SHOWNA shows the menu without activating it. Keys still arrive because the loop reads every
  // message of the thread.
  ShowWindow(window, SW_SHOWNA);
  UpdateWindow(window);
  bool quit = false;
  WPARAM quit_code = 0;
  while (!tracking.done) {
    MSG message{};
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    // 0 means WM_QUIT was received: it is remembered and posted again after the window is gone, so
    // the caller's loop ends too. A negative result only ends the menu.
    if (got <= 0) {
      quit = got == 0;
      quit_code = message.wParam;
      break;
    }
    // Keyboard messages are handled or dropped here whatever window they were sent to.
    if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
      ui::Key(window, &tracking, message);
      continue;
    }
    if (message.message == WM_KEYUP || message.message == WM_SYSKEYUP ||
        message.message == WM_CHAR || message.message == WM_SYSCHAR) {
      continue;
    }
    const bool button_down = message.message == WM_LBUTTONDOWN ||
                             message.message == WM_RBUTTONDOWN;
    if (button_down && message.hwnd != window) {
      // A click outside the menu cancels it and is not passed on.
      break;
    }
    DispatchMessageA(&message);
  }
  // The user data is cleared before destruction so messages sent while the window is being
  // destroyed see null.
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  // Escape, a click outside, a quit or an error all return 0 with no command.
  if (tracking.chosen < 0) return 0;
  const UINT_PTR command = tracking.menu.items[static_cast<std::size_t>(tracking.chosen)].id;
  // With TPM_RETURNCMD the command id is returned instead of being sent. Otherwise it is posted to
  // the owner as WM_COMMAND with the id in the low word, and the call returns 1.
  if ((flags & TPM_RETURNCMD) != 0) return static_cast<BOOL>(command);
  if (owner != nullptr) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(command), 0), 0);
  return 1;
}

}  // namespace plat
