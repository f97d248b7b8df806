// The system's "SysListView32" control in its report view: columns, rows of texts, single selection,
// check boxes, keys, mouse and a vertical scroll bar, in the classic look.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

// Width is in pixels and is never negative, because LVM_INSERTCOLUMNA clamps cx at 0; the title is
// drawn in the header cell above the column.
struct Column {
  int width = 0;
  std::string title;
};

// texts and asks_parent always have the same length, since InsertRow, SetRowText and column
// insertion grow or insert into both together; CellText relies on this by indexing asks_parent
// after checking the index only against texts.
struct Row {
  std::vector<std::string> texts;    // per column
  std::vector<bool> asks_parent;     // LPSTR_TEXTCALLBACKA per column
  // The bits from 12 up hold the state image index; with check boxes, 1 is drawn as an empty box
  // and 2 as a ticked one (see ToggleCheck and DrawCheckBox).
  UINT state = 0;                    // LVIS_ bits and the state image
  LPARAM data = 0;
};

// One ListState per window: created on WM_CREATE, kept in the window's first extra word and
// deleted on WM_DESTROY. Every helper reaches it through ListOf and fetches it again after any
// notification, because the parent's answer may have destroyed the window.
struct ListState {
  std::vector<Column> columns;
  std::vector<Row> rows;
  DWORD ex_style = 0;
  // ScrollTo keeps this within 0..MaxTop; LVM_DELETEALLITEMS resets it to 0.
  int top = 0;  // the first row shown
};

// This is both the bar's width and each arrow button's height; HitTest and MouseDown use the same
// value to tell bar clicks from row clicks.
constexpr int kScrollWidth = 16;
constexpr int kBoxSize = 13;

// Null before WM_CREATE and after WM_DESTROY; ListViewProcedure hands such messages to
// DefWindowProcA.
ListState* ListOf(HWND window) { return reinterpret_cast<ListState*>(GetWindowLongPtrA(window, 0)); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)); }

// The font is asked for through WM_GETFONT, so a font set on the control is used; without one the
// default GUI font is used.
HFONT FontOf(HWND window) {
  auto font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
  return font != nullptr ? font : DefaultGuiFont();
}

// The height is measured on a temporary DC each time and nothing is cached, so a font change
// affects the layout at the next query. The old object is restored before the DC is released.
int LineHeight(HWND window) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, ToObject(FontOf(window)));
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return metrics.tmHeight;
}

// For example, a 13-pixel font gives max(15, 16) = 16, so a check box always fits in a row with
// room to spare.
int RowHeight(HWND window) { return std::max(LineHeight(window) + 2, kBoxSize + 3); }

// With LVS_NOCOLUMNHEADER this is 0 and the rows start at the client top.
int HeaderHeight(HWND window) {
  return (StyleOf(window) & LVS_NOCOLUMNHEADER) != 0 ? 0 : LineHeight(window) + 6;
}

RECT ClientOf(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return client;
}

// Whole rows that fit under the header (at least 1).
int RowsPerPage(HWND window) {
  const RECT client = ClientOf(window);
  // For example, a client height of 200, a header of 19 and rows of 16 give 181 / 16 = 11 rows; a
  // partly visible last row is not counted. The minimum of 1 keeps paging steps and the thumb's
  // share from becoming zero.
  return std::max(1, static_cast<int>(client.bottom - HeaderHeight(window)) / RowHeight(window));
}

// The bar is shown only with WS_VSCROLL and only when the rows outnumber one page; while it shows,
// kScrollWidth pixels on the right are taken from the rows.
bool HasScrollBar(HWND window, const ListState& list) {
  return (StyleOf(window) & WS_VSCROLL) != 0 &&
         static_cast<int>(list.rows.size()) > RowsPerPage(window);
}

// This is the last top row that still fills the page: 30 rows at 11 per page give 19, and it is 0
// when every row fits.
int MaxTop(HWND window, const ListState& list) {
  return std::max(0, static_cast<int>(list.rows.size()) - RowsPerPage(window));
}

// The requested top is clamped first, and the control repaints only when the top actually moves;
// WM_SIZE calls this with the current top just to clamp it again.
void ScrollTo(HWND window, ListState* list, int top) {
  const int clamped = std::clamp(top, 0, MaxTop(window, *list));
  if (clamped == list->top) return;
  list->top = clamped;
  InvalidateRect(window, nullptr, 1);
}

// Scrolls as little as possible. A row below the page ends up on the last visible line: row 25
// with 11 per page gives top 15.
void EnsureVisible(HWND window, ListState* list, int row) {
  if (row < list->top) ScrollTo(window, list, row);
  else if (row >= list->top + RowsPerPage(window)) ScrollTo(window, list, row - RowsPerPage(window) + 1);
}

// The NMHDR is filled in at the start of whatever block is passed (NMLISTVIEW, NMLVDISPINFOA and
// NMHDR all begin with one). The id comes from GWL_ID. The parent's answer is returned, or 0
// without a parent, which callers take as consent.
LRESULT Notify(HWND window, void* header_block, int code) {
  auto* header = static_cast<NMHDR*>(header_block);
  header->hwndFrom = window;
  header->idFrom = static_cast<UINT_PTR>(GetWindowLongPtrA(window, GWL_ID));
  header->code = code;
  HWND parent = GetParent(window);
  if (parent == nullptr) return 0;
  return SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// The row's state changed as asked (mask bits of new_state), offered to the parent first; false
// when it refused or nothing would change.
bool ChangeState(HWND window, ListState* list, int row, UINT new_state, UINT mask) {
  if (row < 0 || row >= static_cast<int>(list->rows.size())) return false;
  const UINT old_state = list->rows[static_cast<std::size_t>(row)].state;
  // Only the mask's bits are taken from new_state. Example: old 0x1000, mask and new both
  // LVIS_SELECTED|LVIS_FOCUSED give old's image bits plus those two bits.
  const UINT wanted = (old_state & ~mask) | (new_state & mask);
  // An unchanged state sends no notification and counts as success.
  if (wanted == old_state) return true;
  NMLISTVIEW change{};
  change.iItem = row;
  change.uNewState = wanted;
  change.uOldState = old_state;
  change.uChanged = LVIF_STATE;
  change.lParam = list->rows[static_cast<std::size_t>(row)].data;
  // A nonzero answer to LVN_ITEMCHANGING vetoes the change and leaves the row as it was.
  if (Notify(window, &change, LVN_ITEMCHANGING) != 0) return false;
  // The parent may have changed the list meanwhile.
  list = ListOf(window);
  // The row index is checked again because the list may have shrunk during the notification.
  if (list == nullptr || row >= static_cast<int>(list->rows.size())) return false;
  list->rows[static_cast<std::size_t>(row)].state = wanted;
  InvalidateRect(window, nullptr, 1);
  // The block is rebuilt because the parent may have written into it while answering
  // LVN_ITEMCHANGING.
  change = NMLISTVIEW{};
  change.iItem = row;
  change.uNewState = wanted;
  change.uOldState = old_state;
  change.uChanged = LVIF_STATE;
  change.lParam = list->rows[static_cast<std::size_t>(row)].data;
  // LVN_ITEMCHANGED goes out after the state is stored, so a parent that reads the item back sees
  // the new state.
  Notify(window, &change, LVN_ITEMCHANGED);
  return true;
}

// Moves selection and focus to the row (single selection: the others lose theirs first).
void SelectRow(HWND window, ListState* list, int row) {
  if (row < 0 || row >= static_cast<int>(list->rows.size())) return;
  const UINT both = LVIS_SELECTED | LVIS_FOCUSED;
  // A row that is already selected and focused is only scrolled into view, with no notifications.
  if ((list->rows[static_cast<std::size_t>(row)].state & both) == both) {
    EnsureVisible(window, list, row);
    return;
  }
  const bool single = (StyleOf(window) & LVS_SINGLESEL) != 0;
  for (int other = 0; other < static_cast<int>(list->rows.size()); ++other) {
    if (other == row) continue;
    const UINT state = list->rows[static_cast<std::size_t>(other)].state;
    // With LVS_SINGLESEL the other rows lose both selection and focus; without it they lose only
    // focus, so several rows can stay selected.
    const UINT drop = single ? both : LVIS_FOCUSED;
    if ((state & drop) != 0) ChangeState(window, list, other, 0, drop);
    // The list is fetched again after each row because ChangeState notifies the parent.
    list = ListOf(window);
    if (list == nullptr) return;
  }
  // The view scrolls only if the parent let the row take selection and focus.
  if (ChangeState(window, list, row, both, both)) {
    list = ListOf(window);
    if (list != nullptr) EnsureVisible(window, list, row);
  }
}

void ToggleCheck(HWND window, ListState* list, int row) {
  if ((list->ex_style & LVS_EX_CHECKBOXES) == 0) return;
  if (row < 0 || row >= static_cast<int>(list->rows.size())) return;
  // The image index 2 becomes 1 and any other value (0 or 1) becomes 2, so a row without an image
  // turns checked.
  const UINT image = (list->rows[static_cast<std::size_t>(row)].state & LVIS_STATEIMAGEMASK) >> 12;
  ChangeState(window, list, row, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// The cell's text: its own, or the parent's answer to LVN_GETDISPINFOA.
std::string CellText(HWND window, const ListState& list, int row, int column) {
  // The caller must pass a valid row; a column past the row's texts yields an empty string.
  const Row& record = list.rows[static_cast<std::size_t>(row)];
  const auto at = static_cast<std::size_t>(column);
  if (at >= record.texts.size()) return {};
  if (!record.asks_parent[at]) return record.texts[at];
  // The parent may fill this 1024-byte buffer in place or point pszText at its own text.
  std::vector<char> buffer(1024, '\0');
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = row;
  info.item.iSubItem = column;
  info.item.pszText = buffer.data();
  info.item.cchTextMax = static_cast<int>(buffer.size());
  info.item.lParam = record.data;
  Notify(window, &info, LVN_GETDISPINFOA);
  // A null pointer or the callback marker coming back means the cell has no text.
  if (info.item.pszText == nullptr || info.item.pszText == LPSTR_TEXTCALLBACKA) return {};
  if (info.item.pszText == buffer.data()) {
    // The last byte is forced to a terminator in case the parent filled the whole buffer.
    buffer.back() = '\0';
    return buffer.data();
  }
  // The parent's text is copied into the returned string straight away.
  return info.item.pszText;
}

// At most size - 1 bytes are copied and a terminator is always written: size 4 and "hello" give
// "hel". Nothing is written for a null buffer or a size of zero or less.
void PutText(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(text.data(), length, buffer);
  buffer[length] = '\0';
}

// This is the x where the last column ends; hit testing and the focus outline stop there.
int TextsWidth(HWND window, const ListState& list) {
  int width = 0;
  for (const Column& column : list.columns) width += column.width;
  (void)window;
  return width;
}

// The row under a client point, or -1; *flags as LVHITTESTINFO's.
int HitTest(HWND window, const ListState& list, POINT point, UINT* flags) {
  *flags = LVHT_NOWHERE;
  const RECT client = ClientOf(window);
  const int header = HeaderHeight(window);
  const int right = static_cast<int>(client.right) - (HasScrollBar(window, list) ? kScrollWidth : 0);
  if (point.x < 0 || point.x >= right || point.y < header || point.y >= client.bottom) return -1;
  // Example: header 19, rows of 16, top 5 and y 60 give 5 + 41 / 16 = row 7.
  const int row = list.top + static_cast<int>(point.y - header) / RowHeight(window);
  if (row >= static_cast<int>(list.rows.size())) return -1;
  // Points to the right of the last column miss every row, as do points in the header and in the
  // scroll bar.
  if (point.x >= TextsWidth(window, list)) return -1;
  const bool boxes = (list.ex_style & LVS_EX_CHECKBOXES) != 0;
  *flags = boxes && point.x < kBoxSize + 4 ? LVHT_ONITEMSTATEICON : LVHT_ONITEMLABEL;
  return row;
}

void DrawCheckBox(HDC dc, int x, int y, bool checked) {
  RECT box{x, y, x + kBoxSize, y + kBoxSize};
  FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
  DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
  if (!checked) return;
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
  HGDIOBJ old = SelectObject(dc, ToObject(pen));
  // Three copies of the tick, each one pixel lower, draw a three-pixel-thick mark from (3,5) down
  // to (5,7) and up to (10,2) inside the box.
  for (int line = 0; line < 3; ++line) {
    MoveToEx(dc, x + 3, y + 5 + line, nullptr);
    LineTo(dc, x + 5, y + 7 + line);
    LineTo(dc, x + 10, y + 2 + line);
  }
  SelectObject(dc, old);
  DeleteObject(ToObject(pen));
}

void PaintScrollBar(HWND window, const ListState& list, HDC dc) {
  const RECT client = ClientOf(window);
  // The bar runs the full client height, header included, and is painted after the rows, so it
  // covers them.
  RECT bar{client.right - kScrollWidth, 0, client.right, client.bottom};
  FillRect(dc, &bar, GetSysColorBrush(COLOR_SCROLLBAR));
  RECT up{bar.left, 0, bar.right, kScrollWidth};
  RECT down{bar.left, client.bottom - kScrollWidth, bar.right, client.bottom};
  for (RECT* arrow : {&up, &down}) {
    FillRect(dc, arrow, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, arrow, EDGE_RAISED, BF_RECT);
  }
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old = SelectObject(dc, ToObject(pen));
  const int middle = static_cast<int>(bar.left) + kScrollWidth / 2;
  for (int k = 0; k < 4; ++k) {
    MoveToEx(dc, middle - k, 6 + k, nullptr);
    LineTo(dc, middle + k + 1, 6 + k);
    const int y = static_cast<int>(down.bottom) - 7 - k;
    MoveToEx(dc, middle - k, y, nullptr);
    LineTo(dc, middle + k + 1, y);
  }
  SelectObject(dc, old);
  DeleteObject(ToObject(pen));
  // The thumb: its length the page's share of the rows, its place the top row's.
  const int track = std::max(0, static_cast<int>(client.bottom) - 2 * kScrollWidth);
  const int count = std::max<int>(1, static_cast<int>(list.rows.size()));
  // Example: client height 200 gives a track of 168; 11 rows per page out of 30 gives a thumb of
  // 168 * 11 / 30 = 61 pixels, and it never gets shorter than 8.
  const int length = std::max(8, track * RowsPerPage(window) / count);
  const int span = std::max(1, MaxTop(window, list));
  // With MaxTop 19 and top 19 the offset is (168 - 61) * 19 / 19 = 107, which puts the thumb
  // against the down arrow; the span's minimum of 1 prevents a division by zero.
  const int offset = (track - length) * list.top / span;
  RECT thumb{bar.left, kScrollWidth + offset, bar.right, kScrollWidth + offset + length};
  FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
}

void PaintList(HWND window, const ListState& list) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  const RECT client = ClientOf(window);
  // The whole client is filled here because WM_ERASEBKGND returns 1 without erasing anything.
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ old_font = SelectObject(dc, ToObject(FontOf(window)));
  SetBkMode(dc, TRANSPARENT);
  const bool scroll = HasScrollBar(window, list);
  const int right = static_cast<int>(client.right) - (scroll ? kScrollWidth : 0);
  const int header = HeaderHeight(window);
  const bool boxes = (list.ex_style & LVS_EX_CHECKBOXES) != 0;
  if (header > 0) {
    int x = 0;
    for (const Column& column : list.columns) {
      RECT cell{x, 0, x + column.width, header};
      FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
      RECT text{cell.left + 6, cell.top, cell.right - 4, cell.bottom};
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawTextA(dc, column.title.c_str(), -1, &text,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      x += column.width;
    }
    // The header strip past the last column is filled as an empty raised cell up to the scroll
    // bar.
    if (x < right) {
      RECT rest{x, 0, right, header};
      FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT);
    }
  }
  const int height = RowHeight(window);
  const bool focused = GetFocus() == window;
  for (int row = list.top; row < static_cast<int>(list.rows.size()); ++row) {
    // Rows are laid out from the top row down, and drawing stops at the first row that starts
    // below the client area.
    const int y = header + (row - list.top) * height;
    if (y >= client.bottom) break;
    const UINT state = list.rows[static_cast<std::size_t>(row)].state;
    const bool selected = (state & LVIS_SELECTED) != 0;
    int x = 0;
    for (std::size_t column = 0; column < list.columns.size(); ++column) {
      const int width = list.columns[column].width;
      int text_left = x + 2;
      if (column == 0 && boxes) {
        const UINT image = (state & LVIS_STATEIMAGEMASK) >> 12;
        if (image != 0) DrawCheckBox(dc, x + 2, y + (height - kBoxSize) / 2, image == 2);
        // The box area is reserved in column 0 even for a row whose image is 0, which draws no
        // box, so the texts stay aligned.
        text_left = x + kBoxSize + 6;
      }
      // Cells are clipped at the scroll bar. The highlight covers only column 0 unless
      // LVS_EX_FULLROWSELECT is set, and it uses the button face while the control lacks focus.
      RECT cell{text_left, y, std::min(x + width, right), y + height};
      const bool highlight =
          selected && (column == 0 || (list.ex_style & LVS_EX_FULLROWSELECT) != 0);
      if (highlight && cell.right > cell.left) {
        FillRect(dc, &cell, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      }
      SetTextColor(dc, GetSysColor(highlight && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT text{cell.left + 2, cell.top, cell.right - 2, cell.bottom};
      // A callback cell sends LVN_GETDISPINFOA to the parent on every repaint.
      const std::string value = CellText(window, list, row, static_cast<int>(column));
      DrawTextA(dc, value.c_str(), -1, &text,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      x += width;
    }
    if (focused && (state & LVIS_FOCUSED) != 0) {
      // The focus outline is drawn only while the control has focus, from where the texts start to
      // the end of the last column.
      RECT outline{boxes ? kBoxSize + 6 : 2, y, std::min(TextsWidth(window, list), right), y + height};
      if (outline.right > outline.left) FocusRectangle(dc, outline, GetSysColor(COLOR_WINDOWTEXT));
    }
  }
  if (scroll) PaintScrollBar(window, list, dc);
  SelectObject(dc, old_font);
  EndPaint(window, &paint);
}

// The search starts after start, so -1 begins at row 0; only LVNI_SELECTED and LVNI_FOCUSED are
// looked at, and flags of 0 return the next row.
int NextItem(const ListState& list, int start, UINT flags) {
  for (int row = start + 1; row < static_cast<int>(list.rows.size()); ++row) {
    const UINT state = list.rows[static_cast<std::size_t>(row)].state;
    if ((flags & LVNI_SELECTED) != 0 && (state & LVIS_SELECTED) == 0) continue;
    if ((flags & LVNI_FOCUSED) != 0 && (state & LVIS_FOCUSED) == 0) continue;
    return row;
  }
  return -1;
}

int FocusedRow(const ListState& list) { return NextItem(list, -1, LVNI_FOCUSED); }

LRESULT KeyDown(HWND window, ListState* list, UINT key) {
  const int count = static_cast<int>(list->rows.size());
  // Enter is reported even when the list is empty.
  if (key == VK_RETURN) {
    NMHDR header{};
    Notify(window, &header, NM_RETURN);
    return 0;
  }
  if (count == 0) return 0;
  const int focus = FocusedRow(*list);
  if (key == VK_SPACE) {
    if (focus >= 0) ToggleCheck(window, list, focus);
    return 0;
  }
  // Page keys move by page - 1 rows so that one row stays in view: page 11 with focus 3 and
  // VK_NEXT goes to 13. With no focused row, every navigation key except End goes to row 0.
  const int page = RowsPerPage(window);
  int target = focus;
  switch (key) {
    case VK_UP: target = focus < 0 ? 0 : focus - 1; break;
    case VK_DOWN: target = focus < 0 ? 0 : focus + 1; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = count - 1; break;
    case VK_PRIOR: target = focus < 0 ? 0 : focus - (page > 1 ? page - 1 : 1); break;
    case VK_NEXT: target = focus < 0 ? 0 : focus + (page > 1 ? page - 1 : 1); break;
    default: return 0;
  }
  // The target is clamped into the rows, so moving past either end stays on the first or last row.
  SelectRow(window, list, std::clamp(target, 0, count - 1));
  return 0;
}

// A mouse button at a client point: the scroll bar scrolls; a row is selected (its box toggled on
// a left click there) and the parent is told.
void MouseDown(HWND window, ListState* list, LPARAM lparam, UINT message) {
  // Taking focus can repaint the control and notify the parent, so the list is fetched again
  // afterwards.
  SetFocus(window);
  list = ListOf(window);
  if (list == nullptr) return;
  // The coordinates are read as signed shorts so that negative ones stay negative.
  const POINT point{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam))),
                    static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lparam)))};
  const RECT client = ClientOf(window);
  // Only the left button acts on the bar. The arrows scroll one row; the upper or lower half of
  // the track scrolls a page, whatever the thumb's position.
  if (HasScrollBar(window, *list) && point.x >= client.right - kScrollWidth) {
    if (message != WM_LBUTTONDOWN) return;
    const int page = RowsPerPage(window);
    if (point.y < kScrollWidth) ScrollTo(window, list, list->top - 1);
    else if (point.y >= client.bottom - kScrollWidth) ScrollTo(window, list, list->top + 1);
    else if (point.y < client.bottom / 2) ScrollTo(window, list, list->top - page);
    else ScrollTo(window, list, list->top + page);
    return;
  }
  UINT flags = 0;
  const int row = HitTest(window, *list, point, &flags);
  // A double-click only sends NM_DBLCLK without selecting; a box is toggled only on a left-button
  // press over it, after selection.
  if (row >= 0 && message != WM_LBUTTONDBLCLK) {
    SelectRow(window, list, row);
    list = ListOf(window);
    if (list == nullptr) return;
    if (message == WM_LBUTTONDOWN && flags == LVHT_ONITEMSTATEICON) ToggleCheck(window, list, row);
  }
  // A click that hits no row is still reported to the parent.
  NMHDR header{};
  Notify(window, &header,
         message == WM_RBUTTONDOWN ? NM_RCLICK
         : message == WM_LBUTTONDBLCLK ? NM_DBLCLK
                                       : NM_CLICK);
}

int InsertRow(ListState* list, const LVITEMA& item) {
  // The position is clamped, so an iItem past the end appends and a negative one inserts at 0.
  const int at = std::clamp(item.iItem, 0, static_cast<int>(list->rows.size()));
  Row row;
  // Texts are sized to the column count, with at least one slot so column 0 exists even before any
  // columns; only column 0's text is taken from the item.
  row.texts.resize(std::max<std::size_t>(1, list->columns.size()));
  row.asks_parent.resize(row.texts.size(), false);
  if ((item.mask & LVIF_TEXT) != 0) {
    if (item.pszText == LPSTR_TEXTCALLBACKA) row.asks_parent[0] = true;
    else if (item.pszText != nullptr) row.texts[0] = item.pszText;
  }
  if ((item.mask & LVIF_STATE) != 0) row.state = item.state & item.stateMask;
  if ((item.mask & LVIF_PARAM) != 0) row.data = item.lParam;
  // With check boxes on, a new row gets the unchecked image unless the caller supplied one through
  // stateMask.
  if ((list->ex_style & LVS_EX_CHECKBOXES) != 0 && (row.state & LVIS_STATEIMAGEMASK) == 0 &&
      ((item.mask & LVIF_STATE) == 0 || (item.stateMask & LVIS_STATEIMAGEMASK) == 0)) {
    row.state |= INDEXTOSTATEIMAGEMASK(1);
  }
  list->rows.insert(list->rows.begin() + at, std::move(row));
  return at;
}

bool SetRowText(ListState* list, int row, int column, const char* text) {
  if (row < 0 || row >= static_cast<int>(list->rows.size()) || column < 0) return false;
  Row& record = list->rows[static_cast<std::size_t>(row)];
  const auto at = static_cast<std::size_t>(column);
  if (at >= record.texts.size()) {
    record.texts.resize(at + 1);
    record.asks_parent.resize(at + 1, false);
  }
  // The callback marker stores an empty text and makes the cell ask the parent; a null text stores
  // an empty one.
  record.asks_parent[at] = text == LPSTR_TEXTCALLBACKA;
  record.texts[at] = text != nullptr && text != LPSTR_TEXTCALLBACKA ? text : "";
  return true;
}

}  // namespace

LRESULT ListViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ListState* list = ListOf(window);
  // Messages before WM_CREATE or after WM_DESTROY get the default handling.
  if (list == nullptr && message != WM_CREATE) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(new ListState));
      return 0;
    case WM_DESTROY:
      delete list;
      SetWindowLongPtrA(window, 0, 0);
      return 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = list->ex_style;
      // A wparam of 0 means that every bit is taken from lparam; the previous extended style is
      // returned.
      const DWORD mask = wparam != 0 ? static_cast<DWORD>(wparam) : 0xFFFFFFFF;
      list->ex_style = (old & ~mask) | (static_cast<DWORD>(lparam) & mask);
      // Turning check boxes on gives every row that lacks an image the unchecked one.
      if ((list->ex_style & LVS_EX_CHECKBOXES) != 0 && (old & LVS_EX_CHECKBOXES) == 0) {
        for (Row& row : list->rows) {
          if ((row.state & LVIS_STATEIMAGEMASK) == 0) row.state |= INDEXTOSTATEIMAGEMASK(1);
        }
      }
      InvalidateRect(window, nullptr, 1);
      return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return static_cast<LRESULT>(list->ex_style);
    case LVM_INSERTCOLUMNA: {
      const auto* column = reinterpret_cast<const LVCOLUMNA*>(lparam);
      if (column == nullptr) return -1;
      const int at = std::clamp(static_cast<int>(wparam), 0, static_cast<int>(list->columns.size()));
      Column added;
      if ((column->mask & LVCF_WIDTH) != 0) added.width = std::max(0, column->cx);
      if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr) added.title = column->pszText;
      list->columns.insert(list->columns.begin() + at, std::move(added));
      for (Row& row : list->rows) {
        // Rows holding at least `at` texts get an empty cell inserted, so their later texts move
        // with their columns; shorter rows are left as they are.
        if (static_cast<std::size_t>(at) <= row.texts.size()) {
          row.texts.insert(row.texts.begin() + at, std::string());
          row.asks_parent.insert(row.asks_parent.begin() + at, false);
        }
      }
      InvalidateRect(window, nullptr, 1);
      return at;
    }
    case LVM_GETCOLUMNWIDTH:
      // wparam is unsigned, so any index out of range, including a negative one, gives 0.
      return wparam < list->columns.size() ? list->columns[wparam].width : 0;
    case LVM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lparam);
      // Only an item with iSubItem 0 can be inserted; anything else returns -1.
      if (item == nullptr || item->iSubItem != 0) return -1;
      const int at = InsertRow(list, *item);
      InvalidateRect(window, nullptr, 1);
      return at;
    }
    case LVM_DELETEALLITEMS:
      list->rows.clear();
      list->top = 0;
      InvalidateRect(window, nullptr, 1);
      return 1;
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(list->rows.size());
    case LVM_SETITEMTEXTA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lparam);
      if (item == nullptr) return 0;
      // wparam selects the row and the item's iSubItem selects the column.
      if (!SetRowText(list, static_cast<int>(wparam), item->iSubItem, item->pszText)) return 0;
      InvalidateRect(window, nullptr, 1);
      return 1;
    }
    case LVM_GETITEMTEXTA: {
      auto* item = reinterpret_cast<LVITEMA*>(lparam);
      const int row = static_cast<int>(wparam);
      if (item == nullptr || row < 0 || row >= static_cast<int>(list->rows.size())) return 0;
      const std::string text = CellText(window, *list, row, item->iSubItem);
      PutText(text, item->pszText, item->cchTextMax);
      // The return value counts the bytes copied, without the terminator.
      return item->cchTextMax > 0 ? static_cast<LRESULT>(std::min<std::size_t>(
                                        text.size(), static_cast<std::size_t>(item->cchTextMax - 1)))
                                  : 0;
    }
    case LVM_SETITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lparam);
      if (item == nullptr) return 0;
      // With LVIF_TEXT an invalid row already fails here; otherwise the row is checked below. A
      // state change goes through ChangeState, so the parent can veto it, but 1 is returned either
      // way.
      if ((item->mask & LVIF_TEXT) != 0 &&
          !SetRowText(list, item->iItem, item->iSubItem, item->pszText)) {
        return 0;
      }
      if (item->iItem < 0 || item->iItem >= static_cast<int>(list->rows.size())) return 0;
      if ((item->mask & LVIF_PARAM) != 0) list->rows[static_cast<std::size_t>(item->iItem)].data = item->lParam;
      if ((item->mask & LVIF_STATE) != 0) {
        ChangeState(window, list, item->iItem, item->state, item->stateMask);
      }
      InvalidateRect(window, nullptr, 1);
      return 1;
    }
    case LVM_GETITEMA: {
      auto* item = reinterpret_cast<LVITEMA*>(lparam);
      if (item == nullptr || item->iItem < 0 || item->iItem >= static_cast<int>(list->rows.size())) {
        return 0;
      }
      const Row& row = list->rows[static_cast<std::size_t>(item->iItem)];
      // Only the bits the caller asked for in stateMask are reported.
      if ((item->mask & LVIF_STATE) != 0) item->state = row.state & item->stateMask;
      if ((item->mask & LVIF_PARAM) != 0) item->lParam = row.data;
      if ((item->mask & LVIF_TEXT) != 0) {
        PutText(CellText(window, *list, item->iItem, item->iSubItem), item->pszText, item->cchTextMax);
      }
      return 1;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lparam);
      if (item == nullptr) return 0;
      // wparam is read as signed so that -1 applies the state to every row; the list is fetched
      // again after each row because of the notifications.
      const int row = static_cast<int>(static_cast<std::intptr_t>(wparam));
      if (row == -1) {
        for (int each = 0; each < static_cast<int>(list->rows.size()); ++each) {
          ChangeState(window, list, each, item->state, item->stateMask);
          list = ListOf(window);
          if (list == nullptr) return 0;
        }
        return 1;
      }
      if (row < 0 || row >= static_cast<int>(list->rows.size())) return 0;
      ChangeState(window, list, row, item->state, item->stateMask);
      return 1;
    }
    case LVM_GETITEMSTATE: {
      const int row = static_cast<int>(wparam);
      if (row < 0 || row >= static_cast<int>(list->rows.size())) return 0;
      // lparam is the mask of state bits to report.
      return static_cast<LRESULT>(list->rows[static_cast<std::size_t>(row)].state &
                                  static_cast<UINT>(lparam));
    }
    case LVM_GETNEXTITEM:
      // The flags come from the low word of lparam; the start comes from wparam as a signed value,
      // so -1 searches from row 0.
      return NextItem(*list, static_cast<int>(static_cast<std::intptr_t>(wparam)),
                      static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lparam))));
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lparam);
      if (info == nullptr) return -1;
      info->iItem = HitTest(window, *list, info->pt, &info->flags);
      // Hits are reported per row only, so the column is always 0.
      info->iSubItem = 0;
      return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
      // An index out of range is ignored, but 1 is still returned.
      if (static_cast<int>(wparam) >= 0 && wparam < list->rows.size()) {
        EnsureVisible(window, list, static_cast<int>(wparam));
      }
      return 1;
    case LVM_GETTOPINDEX:
      return list->top;
    case LVM_GETCOUNTPERPAGE:
      return RowsPerPage(window);
    case WM_GETDLGCODE:
      // The dialog leaves arrow keys and characters to the control, so the arrow keys reach
      // KeyDown.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      return KeyDown(window, list, static_cast<UINT>(wparam));
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      MouseDown(window, list, lparam, message);
      return 0;
    case WM_SIZE:
      // The top is clamped again because a taller window shows more rows and lowers MaxTop.
      ScrollTo(window, list, list->top);
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Both focus changes repaint, because the highlight colour and the focus outline depend on
      // focus.
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_PAINT:
      PaintList(window, *list);
      return 0;
    case WM_ERASEBKGND:
      // Erasing is skipped because PaintList fills the whole client itself.
      return 1;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace plat::ui
