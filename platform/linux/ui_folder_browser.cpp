// The folder browser: a modal window with a tree of the machine's drives and folders, read through
// the file-system calls as the calling thread's user, and the item lists that name its answer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat {

// One item of the folder's Windows path, then the zero word that ends the list.
struct ITEMIDLIST {
  // Byte size of this one item: the two-byte count itself, the path and the path's terminating
  // zero. MakeList sets it, and SHGetPathFromIDListA bounds its read by it.
  std::uint16_t cb;
  // Declared with one char, but MakeList allocates enough room for the whole path and its zero. A
  // zero count follows them and ends the list.
  char path[1];
};

namespace folder_browser {
namespace {

constexpr char kBrowserClass[] = "BrowseForFolder";
constexpr char kTreeClass[] = "SysTreeView32";
constexpr char kTitle[] = "Browse For Folder";
// Sizes in pixels for the browser's client area. RunBrowser adds the title's height to these and
// derives the window size from the total.
constexpr int kClientWidth = 320;
constexpr int kMargin = 10;
constexpr int kTreeHeight = 240;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
// Horizontal step for each tree depth, so a folder at depth 2 starts 32 pixels right of a drive.
constexpr int kIndent = 16;
constexpr int kTreeId = 0x3741;

// One drive or folder of the tree. Each node owns its children. parent is null for drives;
// otherwise it points to the owning node, which outlives it.
struct Node {
  std::string name;  // "C:" for a drive
  std::string path;  // "C:\" for a drive's root
  // Zero for drives and one more for each level below; it sets the row's indent when painting.
  int depth = 0;
  // When true and the node's own row is shown, its children are shown right after it.
  bool open = false;
  // Set the first time ListFolder runs on the node, even if the listing failed. A folder is
  // therefore read at most once, and an unreadable one stays childless.
  bool listed = false;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;
};

// State of one browser run. It lives on RunBrowser's stack, and both window procedures reach it
// through the main window's user data.
struct Browser {
  std::vector<std::unique_ptr<Node>> drives;
  // Non-owning pointers into the trees held in drives. Relayout rebuilds them whenever a folder
  // opens or closes.
  std::vector<Node*> rows;  // the shown rows, top to bottom
  // Index into rows, or -1 when nothing is selected.
  int selected = -1;
  int top = 0;  // the first row shown
  int row_height = 16;
  // Zero keeps the message loop running; IDOK or IDCANCEL ends it.
  int answer = 0;
};

// Returns null before RunBrowser attaches its Browser and after it detaches it, so both procedures
// check the result.
Browser* BrowserOf(HWND window) {
  return reinterpret_cast<Browser*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// The folders in a folder, in name order, hidden ones left out; none when the thread's user may
// not list it.
void ListFolder(Node* node) {
  // Marking the node first means a failed conversion or search below still counts as listed and is
  // not retried.
  if (node->listed) return;
  node->listed = true;
  std::u16string pattern;
  if (!fs::AnsiToWide(node->path.c_str(), &pattern)) return;
  // Appends a separator only when one is missing: "C:\" gives "C:\*" and "C:\Data" gives
  // "C:\Data\*".
  if (!pattern.empty() && pattern.back() != u'\\') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string_view name(found.cFileName, fs::WideLength(found.cFileName));
    // The search also reports the folder itself and its parent, which would otherwise become
    // endless children.
    if (name == u"." || name == u"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) continue;
    auto child = std::make_unique<Node>();
    child->name = fs::WideToAnsi(name);
    child->path = node->path;
    // A drive root already ends in a separator. So "C:\" plus "Data" gives "C:\Data", and
    // "C:\Data" plus "Old" gives "C:\Data\Old".
    if (child->path.back() != '\\') child->path += '\\';
    child->path += child->name;
    child->depth = node->depth + 1;
    child->parent = node;
    node->children.push_back(std::move(child));
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Walks depth-first, parent before children, so an open node's first child is always the row right
// after it. VK_RIGHT relies on this.
void AddRows(Browser* browser, const std::vector<std::unique_ptr<Node>>& nodes) {
  for (const auto& node : nodes) {
    browser->rows.push_back(node.get());
    if (node->open) AddRows(browser, node->children);
  }
}

// The shown rows again after a folder opened or closed; the selection stays on its folder.
void Relayout(Browser* browser) {
  // The selection is remembered as a node, not an index, because opening or closing a folder
  // shifts every row below it.
  Node* chosen = browser->selected >= 0 ? browser->rows[browser->selected] : nullptr;
  browser->rows.clear();
  AddRows(browser, browser->drives);
  const auto at = std::find(browser->rows.begin(), browser->rows.end(), chosen);
  // Falls back to the first row when the old selection is gone. At start selected is -1, so the
  // first drive becomes selected.
  browser->selected = at != browser->rows.end() ? static_cast<int>(at - browser->rows.begin())
                      : browser->rows.empty()   ? -1
                                                : 0;
}

int VisibleRows(HWND tree, const Browser& browser) {
  RECT client;
  GetClientRect(tree, &client);
  // Leaves two pixels of padding above and below the rows. A 240-pixel client with 16-pixel rows
  // gives (240 - 4) / 16 = 14 rows, and never fewer than one.
  return std::max(1, static_cast<int>(client.bottom - 4) / browser.row_height);
}

void Select(HWND tree, Browser* browser, int row) {
  if (browser->rows.empty()) return;
  // Clamping lets callers pass at - 1 or at + 1 at either end without checks.
  browser->selected = std::clamp(row, 0, static_cast<int>(browser->rows.size()) - 1);
  const int visible = VisibleRows(tree, *browser);
  // Scrolls just enough to show the selection. With top 0 and 14 rows visible, selecting row 14
  // sets top to 14 - 14 + 1 = 1.
  if (browser->selected < browser->top) browser->top = browser->selected;
  if (browser->selected >= browser->top + visible) browser->top = browser->selected - visible + 1;
  InvalidateRect(tree, nullptr, 1);
}

void SetOpen(HWND tree, Browser* browser, Node* node, bool open) {
  // Listing before the relayout lets AddRows include the new children.
  if (open) ListFolder(node);
  node->open = open;
  Relayout(browser);
  // Selecting the same index again reclamps it and scrolls it into view after the row count
  // changed.
  Select(tree, browser, browser->selected);
}

void PaintTree(HWND tree, const Browser& browser) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(tree, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(tree, &client);
  // Clears the whole client area, which is why WM_ERASEBKGND is answered without drawing.
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ old_font = SelectObject(dc, ToObject(reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))));
  SetBkMode(dc, TRANSPARENT);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old_pen = SelectObject(dc, ToObject(pen));
  const int visible = VisibleRows(tree, browser);
  for (int i = 0; i < visible && browser.top + i < static_cast<int>(browser.rows.size()); ++i) {
    const int index = browser.top + i;
    const Node& node = *browser.rows[index];
    // Row tops start two pixels down, matching the (y - 2) / row_height hit test in TreeProcedure.
    const int y = 2 + i * browser.row_height;
    const int x = 2 + node.depth * kIndent;
    // The box that opens or closes the folder: none once it is known to hold no folders.
    if (!node.listed || !node.children.empty()) {
      // Centres the nine-pixel-tall box in the row; with 16-pixel rows it starts 3 pixels down.
      const int box_y = y + (browser.row_height - 9) / 2;
      MoveToEx(dc, x + 2, box_y, nullptr);
      // LineTo leaves out its end point, so closing back at the start pixel draws each corner
      // once.
      LineTo(dc, x + 10, box_y);
      LineTo(dc, x + 10, box_y + 8);
      LineTo(dc, x + 2, box_y + 8);
      LineTo(dc, x + 2, box_y);
      HPEN sign = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ before = SelectObject(dc, ToObject(sign));
      // The minus runs from x + 4 to x + 8 and the plus bar from box_y + 2 to box_y + 6. They
      // cross at (x + 6, box_y + 4).
      MoveToEx(dc, x + 4, box_y + 4, nullptr);
      LineTo(dc, x + 9, box_y + 4);
      if (!node.open) {
        MoveToEx(dc, x + 6, box_y + 2, nullptr);
        LineTo(dc, x + 6, box_y + 7);
      }
      SelectObject(dc, before);
      DeleteObject(ToObject(sign));
    }
    SIZE extent{};
    GetTextExtentPoint32A(dc, node.name.c_str(), static_cast<int>(node.name.size()), &extent);
    // The label sits 14 pixels right of the indent, past the box. It is 4 pixels wider than the
    // text, and the text starts 2 pixels in, so the highlight leaves a margin on both sides of the
    // name.
    RECT label{x + 14, y, x + 14 + extent.cx + 4, y + browser.row_height};
    const bool chosen = index == browser.selected;
    if (chosen) FillRect(dc, &label, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text = label;
    text.left += 2;
    DrawTextA(dc, node.name.c_str(), static_cast<int>(node.name.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  // Restores the previous pen and font around deleting the grey pen.
  SelectObject(dc, old_pen);
  DeleteObject(ToObject(pen));
  SelectObject(dc, old_font);
  RECT frame = client;
  // Drawn last so the rows cannot cover it; the sunken edge takes two pixels on each side.
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  EndPaint(tree, &paint);
}

LRESULT TreeProcedure(HWND tree, UINT message, WPARAM wparam, LPARAM lparam) {
  // The tree keeps no state of its own; it reads the Browser attached to its parent, the browser
  // window.
  Browser* browser = BrowserOf(GetParent(tree));
  if (browser == nullptr) return DefWindowProcA(tree, message, wparam, lparam);
  switch (message) {
    case WM_GETDLGCODE:
      // Tells IsDialogMessageA in RunBrowser's loop to pass arrow keys to the tree instead of
      // moving focus between controls.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const int at = browser->selected;
      // This happens only when there are no rows, and then every key is ignored.
      if (at < 0) return 0;
      Node* node = browser->rows[at];
      switch (static_cast<UINT>(wparam)) {
        case VK_UP:
          Select(tree, browser, at - 1);
          break;
        case VK_DOWN:
          Select(tree, browser, at + 1);
          break;
        case VK_HOME:
          Select(tree, browser, 0);
          break;
        case VK_END:
          Select(tree, browser, static_cast<int>(browser->rows.size()) - 1);
          break;
        case VK_RIGHT:
          if (!node->open) {
            // Opening lists the folder. If it turns out to hold no folders, a second press does
            // nothing.
            SetOpen(tree, browser, node, true);
          } else if (!node->children.empty()) {
            // The first child is the next row, because AddRows places children right after their
            // parent.
            Select(tree, browser, at + 1);
          }
          break;
        case VK_LEFT:
          if (node->open) {
            SetOpen(tree, browser, node, false);
          } else if (node->parent != nullptr) {
            // The parent is always among the rows, because every ancestor of a shown node is open.
            const auto parent =
                std::find(browser->rows.begin(), browser->rows.end(), node->parent);
            Select(tree, browser, static_cast<int>(parent - browser->rows.begin()));
          }
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(tree);
      // The cast to short keeps a negative y negative, so the test below rejects it.
      const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lparam)));
      // Example: with top 3 and 16-pixel rows, y = 40 gives row 3 + 38 / 16 = 5. A y of 0 or 1
      // would also round to the top row, hence the y < 2 test.
      const int row = browser->top + (y - 2) / browser->row_height;
      if (y < 2 || row >= static_cast<int>(browser->rows.size())) return 0;
      Select(tree, browser, row);
      // Double clicks arrive only because the tree class is registered with CS_DBLCLKS. The first
      // click of the pair has already selected the row.
      if (message == WM_LBUTTONDBLCLK) {
        Node* node = browser->rows[row];
        SetOpen(tree, browser, node, !node->open);
      }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(tree, nullptr, 1);
      return 0;
    case WM_PAINT:
      PaintTree(tree, *browser);
      return 0;
    case WM_ERASEBKGND:
      // Nonzero tells the caller the background is handled, since PaintTree fills it itself.
      return 1;
    default:
      return DefWindowProcA(tree, message, wparam, lparam);
  }
}

LRESULT BrowserProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Browser* browser = BrowserOf(window);
  switch (message) {
    case WM_COMMAND:
      // Messages sent while CreateWindowExA builds the window arrive before the Browser is
      // attached.
      if (browser == nullptr) return 0;
      // OK without a selection is ignored, so the dialog stays open.
      if (LOWORD(wparam) == IDOK && browser->selected >= 0) browser->answer = IDOK;
      if (LOWORD(wparam) == IDCANCEL) browser->answer = IDCANCEL;
      return 0;
    case WM_CLOSE:
      // Ends the loop with a cancel instead of destroying the window here. RunBrowser destroys it
      // after reading the answer.
      if (browser != nullptr) browser->answer = IDCANCEL;
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void RegisterClasses() {
  // call_once registers both classes once, even if several threads open a browser at the same
  // time.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA box{};
    box.lpfnWndProc = &BrowserProcedure;
    box.lpszClassName = kBrowserClass;
    // A colour index plus one, the form BrushFromClassValue turns into that system colour's brush.
    box.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&box);
    WNDCLASSA tree{};
    tree.lpfnWndProc = &TreeProcedure;
    tree.lpszClassName = kTreeClass;
    tree.style = CS_DBLCLKS;
    RegisterClassA(&tree);
  });
}

ITEMIDLIST* MakeList(const std::string& path) {
  // The item holds the count word, the path and its zero. "C:\Data" gives 2 + 7 + 1 = 10 bytes,
  // and two more bytes zeroed by calloc end the list, 12 in all.
  const std::size_t item = 2 + path.size() + 1;
  // Must be released with ILFree, whose std::free matches this calloc.
  auto* list = static_cast<ITEMIDLIST*>(std::calloc(1, item + 2));
  if (list == nullptr) return nullptr;
  list->cb = static_cast<std::uint16_t>(item);
  std::memcpy(list->path, path.c_str(), path.size() + 1);
  return list;
}

// The browser's window and its loop; the chosen folder's path, or empty when cancelled.
std::string RunBrowser(const BROWSEINFOA& info, std::string* display_name) {
  RegisterClasses();
  Browser browser;
  // Bit 0 stands for A, bit 1 for B, and so on up to Z.
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (1u << letter)) == 0) continue;
    auto node = std::make_unique<Node>();
    node->name = std::string(1, static_cast<char>('A' + letter)) + ":";
    node->path = node->name + "\\";
    browser.drives.push_back(std::move(node));
  }
  // Builds the first rows and selects the first drive.
  Relayout(&browser);
  HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const std::string title = info.lpszTitle != nullptr ? info.lpszTitle : "";
  RECT measured{0, 0, kClientWidth - 2 * kMargin, 0};
  {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, ToObject(font));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    // A row is the font height plus two pixels, but never under 16.
    browser.row_height = std::max(16, static_cast<int>(metrics.tmHeight) + 2);
    if (!title.empty()) {
      // DT_CALCRECT only measures: it sets measured.bottom to the height of the title wrapped to
      // the label's width.
      DrawTextA(dc, title.c_str(), static_cast<int>(title.size()), &measured,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  // Caps the title at 200 pixels. A 26-pixel title gives tree_top 10 + 26 + 10 = 46, buttons_top
  // 46 + 240 + 10 = 296 and client_height 296 + 23 + 10 = 329. Without a title tree_top is 10.
  const int title_height = title.empty() ? 0 : std::clamp(static_cast<int>(measured.bottom), 0, 200);
  const int tree_top = kMargin + title_height + (title.empty() ? 0 : kMargin);
  const int buttons_top = tree_top + kTreeHeight + kMargin;
  const int client_height = buttons_top + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const RECT insets = ui::NonClientInsets(style, 0);
  const int width = kClientWidth + insets.left + insets.right;
  const int height = client_height + insets.top + insets.bottom;
  HWND owner = info.hwndOwner != nullptr && IsWindow(info.hwndOwner)
                   ? GetAncestor(info.hwndOwner, GA_ROOT)
                   : nullptr;
  RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner != nullptr) GetWindowRect(owner, &around);
  // Centres the window on the owner's root window, or on the screen, but never past the top or
  // left edge.
  const int x = std::max(0, static_cast<int>(around.left + around.right - width) / 2);
  const int y = std::max(0, static_cast<int>(around.top + around.bottom - height) / 2);
  HWND window = CreateWindowExA(0, kBrowserClass, kTitle, style, x, y, width, height, owner,
                                nullptr, nullptr, nullptr);
  if (window == nullptr) return std::string();
  // Attached before the child windows are made, so the tree's procedure finds the state from its
  // first message.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&browser));
  if (!title.empty()) {
    HWND label = CreateWindowExA(0, "static", title.c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kMargin, kMargin,
                                 kClientWidth - 2 * kMargin, title_height, window, nullptr,
                                 nullptr, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  HWND tree = CreateWindowExA(WS_EX_CLIENTEDGE, kTreeClass, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                              kMargin, tree_top, kClientWidth - 2 * kMargin, kTreeHeight, window,
                              reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kTreeId)),
                              nullptr, nullptr);
  const struct {
    int id;
    const char* text;
    DWORD kind;
  } buttons[] = {{IDOK, "OK", BS_DEFPUSHBUTTON}, {IDCANCEL, "Cancel", BS_PUSHBUTTON}};
  // Right-aligns both buttons with a 6-pixel gap: 320 - 10 - 150 - 6 = 154. OK spans 154 to 229
  // and Cancel 235 to 310, ending at the right margin.
  int button_x = kClientWidth - kMargin - 2 * kButtonWidth - 6;
  for (const auto& button : buttons) {
    HWND control = CreateWindowExA(
        0, "button", button.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | button.kind, button_x,
        buttons_top, kButtonWidth, kButtonHeight, window,
        reinterpret_cast<HMENU>(static_cast<std::intptr_t>(button.id)), nullptr, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    button_x += kButtonWidth + 6;
  }
  // Disabling the owner makes the browser modal. The owner is re-enabled afterwards only if it was
  // enabled before.
  const bool owner_was_enabled = owner != nullptr && IsWindowEnabled(owner) != 0;
  if (owner_was_enabled) EnableWindow(owner, 0);
  ShowWindow(window, SW_SHOW);
  SetFocus(tree);
  bool quit = false;
  int quit_code = 0;
  MSG message;
  // The loop ends on an answer, or when the window has been destroyed by other means.
  while (browser.answer == 0 && IsWindow(window)) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    // A quit message ends the browser at once. Its code is posted again after cleanup so the
    // caller's own loop also sees it.
    if (got == 0) {
      quit = true;
      quit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    // Lets the dialog handling route keys such as Tab, Enter and Escape to the controls, which
    // send IDOK or IDCANCEL through WM_COMMAND.
    if (IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  std::string chosen;
  // The path is read before the window and its state go away.
  if (browser.answer == IDOK && browser.selected >= 0) {
    const Node& node = *browser.rows[browser.selected];
    chosen = node.path;
    *display_name = node.name;
  }
  if (owner_was_enabled) EnableWindow(owner, 1);
  if (IsWindow(window)) {
    // Detached before destruction, so messages sent during DestroyWindow find no state.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  // Hands activation back to the owner, which was disabled while the browser ran.
  if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
  if (quit) PostQuitMessage(quit_code);
  return chosen;
}

}  // namespace
}  // namespace folder_browser

ITEMIDLIST* SHBrowseForFolderA(BROWSEINFOA* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ui::EnsureDesktop();
  // Without a desktop that shows windows no browser can run, and the call returns null, as for a
  // cancel.
  if (!ui::ShowsWindows()) return nullptr;
  std::string name;
  const std::string chosen = folder_browser::RunBrowser(*info, &name);
  // An empty path means the browser was cancelled or its window could not be made.
  if (chosen.empty()) return nullptr;
  if (info->pszDisplayName != nullptr) {
    // pszDisplayName is taken to hold MAX_PATH characters. The name is cut to MAX_PATH - 1 and
    // always terminated.
    const std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.data(), length);
    info->pszDisplayName[length] = '\0';
  }
  // The caller owns the list and frees it with ILFree.
  return folder_browser::MakeList(chosen);
}

BOOL SHGetPathFromIDListA(const ITEMIDLIST* list, char* path) {
  if (path == nullptr) return 0;
  // Emptied first, so every failure below leaves an empty string.
  path[0] = '\0';
  // An item needs its two-byte count and at least one path byte.
  if (list == nullptr || list->cb < 3) return 0;
  // The search for the zero stops at the item's end, cb - 2 bytes, so a missing terminator never
  // reads past the item.
  const std::size_t length = strnlen(list->path, list->cb - 2u);
  // Paths that would not fit in MAX_PATH characters with their zero are refused.
  if (length >= MAX_PATH) return 0;
  std::memcpy(path, list->path, length);
  path[length] = '\0';
  return 1;
}

// A null list is accepted, since std::free ignores null.
void ILFree(ITEMIDLIST* list) { std::free(list); }

}  // namespace plat
