// The system's "edit" control: a line of text with a caret and a selection, in the classic look.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/ui_internal.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

// A copy of one edit's fields taken under the shared lock, so that measuring, drawing and
// notifying run without holding it; changes go back through StoreEdit or ChangeEdit.
struct EditState {
  DWORD style = 0;
  std::string text;
  // anchor and caret are byte offsets into text: anchor is the fixed end of the selection and
  // caret the end that moves, and they are equal when nothing is selected.
  int anchor = 0;
  int caret = 0;
  // For a single-line edit this is the number of pixels the text is scrolled left; for a
  // multi-line edit it is a count of whole lines.
  int scroll = 0;
  int left_margin = 0;
  int right_margin = 0;
  HFONT font = nullptr;
  bool focus = false;
  bool enabled = true;
  // Set by a left-button press and cleared on release or loss of focus; while it is set, mouse
  // moves extend the selection.
  bool tracking = false;
};

// A window with no record gives the default state with empty text. anchor and caret are clamped
// into the text, so indexing the offsets table by them stays in range.
EditState ReadEdit(HWND window) {
  EditState state;
  State& all = GetState();
  std::lock_guard<std::mutex> guard(all.lock);
  Window* record = Find(window);
  if (record == nullptr) return state;
  state.style = record->style;
  state.text = record->text;
  const int size = static_cast<int>(record->text.size());
  state.anchor = std::clamp(record->anchor, 0, size);
  state.caret = std::clamp(record->caret, 0, size);
  state.scroll = record->scroll;
  state.left_margin = record->left_margin;
  state.right_margin = record->right_margin;
  state.font = record->font;
  // Focus is not kept per window; it is whether the shared focus window is this one.
  state.focus = all.focus == window;
  state.enabled = (record->style & WS_DISABLED) == 0;
  state.tracking = record->tracking;
  return state;
}

// The change is applied under the lock and the window is then invalidated with erase; callers pass
// an empty change just to get a repaint.
template <typename Change>
void ChangeEdit(HWND window, Change change) {
  State& all = GetState();
  std::lock_guard<std::mutex> guard(all.lock);
  Window* record = Find(window);
  if (record == nullptr) return;
  change(*record);
  InvalidateLocked(window, nullptr, true, false);
}

// Writes back only the selection, the scroll and, when text_too is set, the text; margins, font
// and tracking stay as the record holds them.
void StoreEdit(HWND window, const EditState& state, bool text_too) {
  ChangeEdit(window, [&state, text_too](Window& w) {
    if (text_too) w.text = state.text;
    w.anchor = state.anchor;
    w.caret = state.caret;
    w.scroll = state.scroll;
  });
}

void Notify(HWND window, WORD code) {
  HWND parent = GetParent(window);
  // Only child windows notify; the parent gets WM_COMMAND with the control's id in the low word
  // and the code in the high word.
  if (parent == nullptr || (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) == 0) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), code),
               reinterpret_cast<LPARAM>(window));
}

// A lead byte in the last position is not treated as a lead, so a cut-off character counts as one
// byte and offsets never pass the end.
bool IsLead(const std::string& text, std::size_t at) {
  return IsDBCSLeadByteEx(GetACP(), static_cast<std::uint8_t>(text[at])) != 0 && at + 1 < text.size();
}

// The offset of the character before / after the offset, never inside a two-byte character.
int PreviousOffset(const std::string& text, int offset) {
  // Walks from the start because a single byte cannot tell whether it begins a character. With
  // "a", a two-byte character and "b" the boundaries are 0, 1, 3 and 4, so PreviousOffset(3) is 1
  // and PreviousOffset(0) is 0.
  int at = 0;
  int previous = 0;
  while (at < offset) {
    previous = at;
    at += IsLead(text, static_cast<std::size_t>(at)) ? 2 : 1;
  }
  return previous;
}

int NextOffset(const std::string& text, int offset) {
  if (offset >= static_cast<int>(text.size())) return static_cast<int>(text.size());
  return offset + (IsLead(text, static_cast<std::size_t>(offset)) ? 2 : 1);
}

// An offset moved back to the start of the character it falls in.
int CharacterStart(const std::string& text, int offset) {
  if (offset <= 0) return 0;
  if (offset >= static_cast<int>(text.size())) return static_cast<int>(text.size());
  const int next = NextOffset(text, PreviousOffset(text, offset));
  return next == offset ? offset : PreviousOffset(text, offset);
}

// What is shown: the text, or a '*' a character for a password.
std::string Shown(const EditState& state) {
  // A multi-line edit shows its text even with ES_PASSWORD.
  if ((state.style & ES_PASSWORD) == 0 || (state.style & ES_MULTILINE) != 0) return state.text;
  std::string stars;
  stars.reserve(state.text.size());
  for (int at = 0; at < static_cast<int>(state.text.size()); at = NextOffset(state.text, at)) {
    const int next = NextOffset(state.text, at);
    // One star per byte, so each byte offset of the text is the same offset in the shown string
    // and one offsets table serves both.
    stars.append(static_cast<std::size_t>(next - at), '*');
  }
  return stars;
}

// A device context with the edit's font for measuring and drawing.
class FontDc {
 public:
  // Uses the given DC, or gets one for the window and later releases it when none is given; the
  // previous object is selected back in the destructor.
  FontDc(HWND window, HDC dc, HFONT font) : window_(window), dc_(dc), owned_(dc == nullptr) {
    if (owned_) dc_ = GetDC(window);
    old_ = SelectObject(dc_, ToObject(font != nullptr ? font : DefaultGuiFont()));
  }
  ~FontDc() {
    SelectObject(dc_, old_);
    if (owned_) ReleaseDC(window_, dc_);
  }
  FontDc(const FontDc&) = delete;
  FontDc& operator=(const FontDc&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
  bool owned_;
  HGDIOBJ old_ = nullptr;
};

// The pixel offset of every byte offset of the shown text (characters have no kerning here, so
// a prefix is as wide as its characters together). A byte inside a two-byte character gets the
// offset of the character's start.
std::vector<int> Offsets(HDC dc, const EditState& state, const std::string& shown) {
  // One entry per byte plus one for the end, which holds the full width of the shown text.
  std::vector<int> x(shown.size() + 1, 0);
  int pen = 0;
  int at = 0;
  while (at < static_cast<int>(shown.size())) {
    // Character boundaries come from the real text, not the stars, so a two-byte character covers
    // the same span in both.
    const int next = NextOffset(state.text, at);
    for (int inside = at; inside < next; ++inside) x[static_cast<std::size_t>(inside)] = pen;
    SIZE size{};
    GetTextExtentPoint32A(dc, shown.data() + at, next - at, &size);
    pen += size.cx;
    at = next;
  }
  x[shown.size()] = pen;
  return x;
}

struct Layout {
  RECT client{};
  int left = 0;   // the text area's left and right, inside the margins
  int right = 0;
  int top = 0;    // the line's top
  int height = 0;
};

// Single-line text is centred vertically: a 20-pixel client with a 13-pixel font gives a top of
// (20 - 13) / 2 = 3; multi-line text starts at 0.
Layout LayoutOf(HWND window, HDC dc, const EditState& state) {
  Layout layout;
  GetClientRect(window, &layout.client);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  layout.height = metrics.tmHeight;
  layout.left = layout.client.left + state.left_margin;
  // The right edge never falls left of the left one, so the width is never negative when the
  // margins exceed the client.
  layout.right = std::max(layout.left, static_cast<int>(layout.client.right) - state.right_margin);
  layout.top = (state.style & ES_MULTILINE) != 0
                   ? 0
                   : std::max(0, static_cast<int>(layout.client.bottom - layout.height) / 2);
  return layout;
}

// Keeps the caret in view: the text scrolls so that the caret is just inside the right edge or,
// going left, a third of the width before it.
void ScrollToCaret(HWND window, EditState* state) {
  if ((state->style & ES_MULTILINE) != 0) return;
  FontDc measure(window, nullptr, state->font);
  const std::string shown = Shown(*state);
  const std::vector<int> x = Offsets(measure.dc(), *state, shown);
  const Layout layout = LayoutOf(window, measure.dc(), *state);
  const int width = std::max(1, layout.right - layout.left);
  const int caret = x[static_cast<std::size_t>(state->caret)];
  const int total = x.back();
  // With width 100 and scroll 0, a caret at 130 gives a scroll of 31, which puts the caret at
  // pixel 99, just inside the right edge.
  if (caret - state->scroll >= width) state->scroll = caret - width + 1;
  // Moving left out of view jumps back a third of the width: caret 20, scroll 31 and width 100
  // give max(0, 20 - 33) = 0.
  if (caret < state->scroll) state->scroll = std::max(0, caret - width / 3);
  // No empty room on the right while the text is scrolled.
  if (state->scroll > 0 && total - state->scroll < width - 1) {
    // Text 150 wide, scroll 80, width 100: only 70 pixels show, fewer than 99, so the scroll drops
    // to 51 and the end of the text meets the right edge.
    state->scroll = std::max(0, total - width + 1);
  }
}

// Whether the text would fit without scrolling (single line without ES_AUTOHSCROLL).
bool Fits(HWND window, const EditState& state) {
  if ((state.style & (ES_AUTOHSCROLL | ES_MULTILINE)) != 0) return true;
  FontDc measure(window, nullptr, state.font);
  const std::string shown = Shown(state);
  SIZE size{};
  GetTextExtentPoint32A(measure.dc(), shown.data(), static_cast<int>(shown.size()), &size);
  const Layout layout = LayoutOf(window, measure.dc(), state);
  // Compared with the space between the margins, so a single-line edit without ES_AUTOHSCROLL
  // refuses typing that would overflow it.
  return size.cx <= layout.right - layout.left;
}

// Replaces the selection with the text (the user's change): false when it is refused.
bool ReplaceSelection(HWND window, EditState* state, const std::string& with) {
  // Read-only and disabled edits refuse every change the user makes.
  if ((state->style & ES_READONLY) != 0 || !state->enabled) return false;
  const int from = std::min(state->anchor, state->caret);
  const int to = std::max(state->anchor, state->caret);
  // The change is built on a copy, so a refused change leaves the caller's state as it was.
  EditState changed = *state;
  changed.text = state->text.substr(0, static_cast<std::size_t>(from)) + with +
                 state->text.substr(static_cast<std::size_t>(to));
  // The selection collapses to just after the inserted text, or to the start of the removed range
  // when with is empty.
  changed.anchor = changed.caret = from + static_cast<int>(with.size());
  if (!Fits(window, changed)) return false;
  ScrollToCaret(window, &changed);
  *state = changed;
  return true;
}

// The byte offset nearest to the point (client coordinates).
int OffsetAt(HWND window, const EditState& state, int px) {
  FontDc measure(window, nullptr, state.font);
  const std::string shown = Shown(state);
  const std::vector<int> x = Offsets(measure.dc(), state, shown);
  const Layout layout = LayoutOf(window, measure.dc(), state);
  // The point is converted to an x in unscrolled text coordinates, the same space as the offsets
  // table.
  const int wanted = px - layout.left + state.scroll;
  int best = 0;
  // Visits every character boundary and the end, then stops by stepping past the end; the strict
  // comparison keeps the earlier offset on a tie.
  for (int at = 0; at <= static_cast<int>(shown.size()); at = at < static_cast<int>(shown.size())
                                                                   ? NextOffset(state.text, at)
                                                                   : at + 1) {
    const auto here = static_cast<std::size_t>(at);
    const auto near = static_cast<std::size_t>(best);
    if (std::abs(x[here] - wanted) < std::abs(x[near] - wanted)) best = at;
  }
  return best;
}

// Both ends are moved to character starts before scrolling and storing, so a selection never
// splits a two-byte character.
void SetSelection(HWND window, EditState* state, int anchor, int caret) {
  state->anchor = CharacterStart(state->text, anchor);
  state->caret = CharacterStart(state->text, caret);
  ScrollToCaret(window, state);
  StoreEdit(window, *state, false);
}

void KeyDown(HWND window, UINT key) {
  EditState state = ReadEdit(window);
  // GetKeyState's result is negative while the key is held down.
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const int from = std::min(state.anchor, state.caret);
  const int to = std::max(state.anchor, state.caret);
  const int end = static_cast<int>(state.text.size());
  // In a multi-line edit Up and Down only change the line scroll, and only Left, Right, Home, End
  // and Delete go on to the shared handling.
  if ((state.style & ES_MULTILINE) != 0) {
    // A multi-line edit scrolls a line at a time.
    if (key == VK_UP || key == VK_DOWN) {
      state.scroll = std::max(0, state.scroll + (key == VK_DOWN ? 1 : -1));
      StoreEdit(window, state, false);
    }
    if (key != VK_LEFT && key != VK_RIGHT && key != VK_HOME && key != VK_END && key != VK_DELETE) {
      return;
    }
  }
  switch (key) {
    case VK_LEFT: {
      // Without Shift, Left on a selection collapses it to its start; otherwise the caret steps
      // back one character, and the anchor stays put only while Shift is held.
      const int caret = shift || from == to ? PreviousOffset(state.text, state.caret) : from;
      SetSelection(window, &state, shift ? state.anchor : caret, caret);
      return;
    }
    case VK_RIGHT: {
      // Mirrors Left: without Shift, a selection collapses to its end.
      const int caret = shift || from == to ? NextOffset(state.text, state.caret) : to;
      SetSelection(window, &state, shift ? state.anchor : caret, caret);
      return;
    }
    case VK_HOME:
      SetSelection(window, &state, shift ? state.anchor : 0, 0);
      return;
    case VK_END:
      SetSelection(window, &state, shift ? state.anchor : end, end);
      return;
    case VK_DELETE:
      // With nothing selected, Delete selects the next character and removes it; at the end of the
      // text it does nothing.
      if (from == to) {
        if (to == end) return;
        state.anchor = from;
        state.caret = NextOffset(state.text, to);
      }
      // Only an accepted change is stored and reported with EN_CHANGE.
      if (ReplaceSelection(window, &state, std::string())) {
        StoreEdit(window, state, true);
        Notify(window, EN_CHANGE);
      }
      return;
    default:
      return;
  }
}

void Character(HWND window, WPARAM character) {
  EditState state = ReadEdit(window);
  const int from = std::min(state.anchor, state.caret);
  const int to = std::max(state.anchor, state.caret);
  bool changed = false;
  // 0x08 is backspace: with nothing selected it selects the character before the caret and removes
  // it; at offset 0 it does nothing.
  if (character == 0x08) {
    if (from == to) {
      if (from == 0) return;
      state.anchor = PreviousOffset(state.text, from);
      state.caret = to;
    }
    changed = ReplaceSelection(window, &state, std::string());
  } else if (character >= 0x20 && character != 0x7F && character <= 0xFFFF) {
    std::string typed;
    // A value above 0xFF is taken as a two-byte character, high byte first: 0x8140 becomes the
    // bytes 0x81 and 0x40.
    if (character > 0xFF) typed.push_back(static_cast<char>((character >> 8) & 0xFF));
    typed.push_back(static_cast<char>(character & 0xFF));
    changed = ReplaceSelection(window, &state, typed);
  }
  if (!changed) return;
  StoreEdit(window, state, true);
  Notify(window, EN_CHANGE);
}

// The background brush and colours, as the parent chooses them.
HBRUSH Background(HWND window, HDC dc, const EditState& state) {
  const bool grey = (state.style & ES_READONLY) != 0 || !state.enabled;
  SetTextColor(dc, GetSysColor(state.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkColor(dc, GetSysColor(grey ? COLOR_BTNFACE : COLOR_WINDOW));
  HWND parent = GetParent(window);
  HBRUSH brush = nullptr;
  if (parent != nullptr) {
    // Colours are set first so the parent can override them; a grey edit asks with
    // WM_CTLCOLORSTATIC, any other with WM_CTLCOLOREDIT, and the parent may return its own brush.
    brush = reinterpret_cast<HBRUSH>(SendMessageA(parent, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                  reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(window)));
  }
  // A null reply falls back to the system brush of the matching colour.
  return brush != nullptr ? brush : GetSysColorBrush(grey ? COLOR_BTNFACE : COLOR_WINDOW);
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  const EditState state = ReadEdit(window);
  {
    FontDc drawing(window, dc, state.font);
    const Layout layout = LayoutOf(window, dc, state);
    // The whole client is filled here, which is why WM_ERASEBKGND erases nothing.
    FillRect(dc, &layout.client, Background(window, dc, state));
    const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    const std::string shown = Shown(state);
    RECT area{layout.left, layout.client.top, layout.right, layout.client.bottom};
    if ((state.style & ES_MULTILINE) != 0) {
      // For multi-line text, scroll counts lines, so the area is raised by that many line heights;
      // no selection or caret is drawn in this mode.
      area.top -= state.scroll * layout.height;
      SetBkMode(dc, TRANSPARENT);
      DrawTextA(dc, shown.c_str(), static_cast<int>(shown.size()), &area,
                DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    } else {
      const std::vector<int> x = Offsets(dc, state, shown);
      const int from = std::min(state.anchor, state.caret);
      const int to = std::max(state.anchor, state.caret);
      // The x at which offset 0 would be drawn after scrolling.
      const int origin = layout.left - state.scroll;
      SetBkMode(dc, TRANSPARENT);
      ExtTextOutA(dc, origin, layout.top, ETO_CLIPPED, &area, shown.data(),
                  static_cast<UINT>(shown.size()), nullptr);
      if (state.focus && from < to) {
        // The selection drawn over, highlighted.
        RECT selected{std::max(area.left, static_cast<LONG>(origin + x[static_cast<std::size_t>(from)])),
                      layout.top,
                      std::min(area.right, static_cast<LONG>(origin + x[static_cast<std::size_t>(to)])),
                      layout.top + layout.height};
        if (selected.left < selected.right) {
          SetBkMode(dc, OPAQUE);
          SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
          SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
          ExtTextOutA(dc, origin + x[static_cast<std::size_t>(from)], layout.top,
                      ETO_CLIPPED | ETO_OPAQUE, &selected, shown.data() + from,
                      static_cast<UINT>(to - from), nullptr);
        }
      }
      if (state.focus) {
        const int caret = origin + x[static_cast<std::size_t>(state.caret)];
        if (caret >= area.left && caret <= area.right) {
          // The caret is a one-pixel vertical line as tall as the text line, drawn only with focus
          // and only inside the text area.
          for (int y = layout.top; y < layout.top + layout.height; ++y) SetPixelV(dc, caret, y, ink);
        }
      }
    }
  }
  EndPaint(window, &paint);
}

int FontMargin(HWND window, HFONT font) {
  FontDc measure(window, nullptr, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(measure.dc(), &metrics);
  // Half the font's average character width.
  return metrics.tmAveCharWidth / 2;
}

void SetMargins(HWND window, WPARAM which, LPARAM value) {
  const EditState state = ReadEdit(window);
  int left = state.left_margin;
  int right = state.right_margin;
  const WORD low = LOWORD(static_cast<std::uintptr_t>(value));
  const WORD high = HIWORD(static_cast<std::uintptr_t>(value));
  // EC_USEFONTINFO as which sets both margins from the font; otherwise each flagged side takes its
  // word of value, low for left and high for right, and either word may itself be EC_USEFONTINFO.
  if (which == EC_USEFONTINFO) {
    left = right = FontMargin(window, state.font);
  } else {
    if ((which & EC_LEFTMARGIN) != 0) left = low == EC_USEFONTINFO ? FontMargin(window, state.font) : low;
    if ((which & EC_RIGHTMARGIN) != 0) right = high == EC_USEFONTINFO ? FontMargin(window, state.font) : high;
  }
  ChangeEdit(window, [left, right](Window& w) {
    w.left_margin = left;
    w.right_margin = right;
  });
}

}  // namespace

LRESULT EditProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_ERASEBKGND:
      // Returns nonzero without erasing, since Paint fills the whole client itself.
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETFOCUS:
      // An empty change only repaints, so the caret and selection appear or disappear with focus.
      ChangeEdit(window, [](Window&) {});
      Notify(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Losing focus ends any drag.
      ChangeEdit(window, [](Window& w) { w.tracking = false; });
      Notify(window, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      ChangeEdit(window, [](Window&) {});
      return 0;
    case WM_SETFONT: {
      // The default procedure stores the font; the scroll is reset because pixel offsets change
      // with the font.
      const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
      ChangeEdit(window, [](Window& w) { w.scroll = 0; });
      return result;
    }
    case WM_SETTEXT: {
      // Setting text puts the selection back at the start and reports EN_CHANGE; user edits go
      // through ReplaceSelection instead.
      const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
      ChangeEdit(window, [](Window& w) {
        w.anchor = w.caret = 0;
        w.scroll = 0;
      });
      Notify(window, EN_CHANGE);
      return result;
    }
    case WM_CHAR:
      Character(window, wparam);
      return 0;
    case WM_KEYDOWN:
      KeyDown(window, static_cast<UINT>(wparam));
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      EditState state = ReadEdit(window);
      // The x coordinate is the signed low word, so points left of the window give negative
      // values.
      const int at = OffsetAt(window, state, static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam))));
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      // Shift-click extends the selection from the existing anchor; a plain click puts both ends
      // at the point.
      SetSelection(window, &state, shift ? state.anchor : at, at);
      ChangeEdit(window, [](Window& w) { w.tracking = true; });
      return 0;
    }
    case WM_MOUSEMOVE: {
      EditState state = ReadEdit(window);
      if (!state.tracking) return 0;
      const int at = OffsetAt(window, state, static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam))));
      SetSelection(window, &state, state.anchor, at);
      return 0;
    }
    case WM_LBUTTONUP:
      ChangeEdit(window, [](Window& w) { w.tracking = false; });
      return 0;
    case EM_GETSEL: {
      const EditState state = ReadEdit(window);
      const auto from = static_cast<DWORD>(std::min(state.anchor, state.caret));
      const auto to = static_cast<DWORD>(std::max(state.anchor, state.caret));
      // Either pointer may be null; the return value packs both ends clamped to 0xFFFF, so only
      // the pointers report longer offsets in full.
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = from;
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = to;
      return static_cast<LRESULT>(MAKELPARAM(static_cast<int>(std::min<DWORD>(from, 0xFFFF)),
                                             static_cast<int>(std::min<DWORD>(to, 0xFFFF))));
    }
    case EM_SETSEL: {
      EditState state = ReadEdit(window);
      const int size = static_cast<int>(state.text.size());
      const auto start = static_cast<int>(static_cast<std::intptr_t>(wparam));
      const auto end = static_cast<int>(static_cast<std::intptr_t>(lparam));
      // A start of -1 removes the selection and leaves the caret where it is.
      if (start == -1) {
        SetSelection(window, &state, state.caret, state.caret);
        return 0;
      }
      // An end that is negative or past the text means the end of the text, so (0, -1) selects
      // everything; the caret goes to that end, which may lie before start.
      const int caret = end < 0 || end > size ? size : end;
      SetSelection(window, &state, std::clamp(start, 0, size), caret);
      return 0;
    }
    case EM_SETMARGINS:
      SetMargins(window, wparam, lparam);
      return 0;
    case EM_GETMARGINS: {
      const EditState state = ReadEdit(window);
      // Left margin in the low word, right margin in the high word.
      return static_cast<LRESULT>(MAKELPARAM(state.left_margin, state.right_margin));
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace plat::ui
