// The system's "msctls_trackbar32" control: a horizontal slider with tick marks, in the classic
// look.
#include <algorithm>

#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

// Per-window state, created on WM_CREATE and deleted on WM_DESTROY. Every path that changes
// position clamps it into [minimum, maximum]. line and page are the step sizes for arrow keys and
// for page keys or clicks beside the thumb, stored as given. dragging lasts from a press on the
// thumb until button-up. moved_by_key lets a key-up send one TB_ENDTRACK after a key move.
struct TrackbarState {
  LONG minimum = 0;
  LONG maximum = 100;
  LONG position = 0;
  LONG tick_step = 1;
  LONG line = 1;
  LONG page = 20;
  bool dragging = false;
  bool moved_by_key = false;
};

// The geometry of the classic trackbar: the thumb is 11 x 21 pixels over a 4-pixel channel that
// runs between the thumb's half widths, and ticks of 3 pixels (4 at the ends) lie under it.
constexpr int kThumbWidth = 11;
// kThumbTop is the thumb's top edge in client pixels. kChannelMargin sets where the channel ends,
// measured from the left and right client edges.
constexpr int kThumbHeight = 21;
constexpr int kThumbTop = 3;
constexpr int kChannelMargin = 8;

// The pointer sits in the window's extra bytes at offset 0, so the class must reserve room for a
// pointer there.
TrackbarState* TrackbarOf(HWND window) {
  return reinterpret_cast<TrackbarState*>(GetWindowLongPtrA(window, 0));
}

// With the range 0..100, an input of 130 gives 100 and -5 gives 0.
LONG ClampToRange(const TrackbarState& state, LONG value) {
  return std::max(state.minimum, std::min(state.maximum, value));
}

int ChannelLeft() { return kChannelMargin; }
// The result is at least ChannelLeft() + 1, so the channel width is never zero and ValueAt never
// divides by zero. A 200-pixel client gives 192; a 10-pixel client gives 9.
int ChannelRight(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  return std::max<int>(ChannelLeft() + 1, client.right - kChannelMargin);
}

// The x of a value's centre on the channel.
int XOf(HWND window, const TrackbarState& state, LONG value) {
  // Example: range 0..100 and a 200-pixel client give a channel from 8 to 192, 184 wide. Value 50
  // maps to 8 + 50*184/100 = 100. The product is taken in long long so large ranges cannot
  // overflow, and the division truncates.
  const LONG span = state.maximum - state.minimum;
  if (span <= 0) return ChannelLeft();
  return ChannelLeft() + static_cast<int>(static_cast<long long>(value - state.minimum) *
                                          (ChannelRight(window) - ChannelLeft()) / span);
}

// The value nearest to an x on the channel.
LONG ValueAt(HWND window, const TrackbarState& state, int x) {
  // This inverts XOf, rounding to the nearest value. With the numbers above, x = 100 gives offset
  // 92 and (92*100 + 92)/184 = 50. Any x left or right of the channel is clamped to its ends, so
  // it yields minimum or maximum.
  const int width = ChannelRight(window) - ChannelLeft();
  const LONG span = state.maximum - state.minimum;
  const long long offset = std::clamp(x - ChannelLeft(), 0, width);
  return state.minimum + static_cast<LONG>((offset * span + width / 2) / width);
}

RECT ThumbRect(HWND window, const TrackbarState& state) {
  // The thumb is centred on the position's x. For x = 100 it spans 95 to 106.
  const int x = XOf(window, state, state.position);
  return RECT{x - kThumbWidth / 2, kThumbTop, x - kThumbWidth / 2 + kThumbWidth, kThumbTop + kThumbHeight};
}

// The parent receives WM_HSCROLL with the code in the low word, the position in the high word and
// the trackbar's handle in lParam. MAKEWPARAM keeps only 16 bits of the position. Without a
// parent, nothing is sent.
void NotifyParent(HWND window, WORD code, LONG position) {
  HWND parent = GetParent(window);
  if (parent == nullptr) return;
  SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(code, static_cast<int>(position)),
               reinterpret_cast<LPARAM>(window));
}

// The control repaints only when the clamped value changes, but it notifies every time. A key
// press at an end of the range therefore still reaches the parent.
void MoveThumbTo(HWND window, TrackbarState* state, LONG value, WORD code) {
  const LONG clamped = ClampToRange(*state, value);
  if (clamped != state->position) {
    state->position = clamped;
    InvalidateRect(window, nullptr, 1);
  }
  // Only the thumb-track and thumb-position codes carry the position; every other code sends 0.
  const bool carries_position = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
  NotifyParent(window, code, carries_position ? state->position : 0);
}

void PaintTrackbar(HWND window, const TrackbarState& state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(window, &client);
  // The background comes from StaticBrush, or from the button-face colour when that returns null.
  HBRUSH ground = StaticBrush(window, dc);
  FillRect(dc, &client, ground != nullptr ? ground : GetSysColorBrush(COLOR_BTNFACE));
  // The channel: a sunken groove through the thumb's middle.
  RECT channel{ChannelLeft() - 2, kThumbTop + kThumbHeight / 2 - 2, ChannelRight(window) + 2,
               kThumbTop + kThumbHeight / 2 + 2};
  DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
  // Ticks under the thumb, every tick step and at both ends.
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old_pen = SelectObject(dc, ToObject(pen));
  const int tick_top = kThumbTop + kThumbHeight + 2;
  auto tick = [&](LONG value, int length) {
    const int x = XOf(window, state, value);
    MoveToEx(dc, x, tick_top, nullptr);
    LineTo(dc, x, tick_top + length);
  };
  // Interior ticks are drawn only for a non-empty range, and a step of at least 1 ends the loop.
  // For 0..100 with step 25, 3-pixel ticks go at 25, 50 and 75, and 4-pixel end ticks at 0 and
  // 100.
  if (state.maximum > state.minimum) {
    const LONG step = std::max<LONG>(1, state.tick_step);
    for (LONG value = state.minimum + step; value < state.maximum; value += step) tick(value, 3);
  }
  tick(state.minimum, 4);
  tick(state.maximum, 4);
  SelectObject(dc, old_pen);
  DeleteObject(ToObject(pen));
  // The thumb: a raised button.
  RECT thumb = ThumbRect(window, state);
  FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
  // With focus, a dotted border is drawn on every other pixel along all four client edges.
  if (GetFocus() == window) {
    HBRUSH dots = GetSysColorBrush(COLOR_BTNTEXT);
    for (LONG x = client.left; x < client.right; x += 2) {
      const RECT top{x, client.top, x + 1, client.top + 1};
      const RECT bottom{x, client.bottom - 1, x + 1, client.bottom};
      FillRect(dc, &top, dots);
      FillRect(dc, &bottom, dots);
    }
    for (LONG y = client.top; y < client.bottom; y += 2) {
      const RECT left{client.left, y, client.left + 1, y + 1};
      const RECT right{client.right - 1, y, client.right, y + 1};
      FillRect(dc, &left, dots);
      FillRect(dc, &right, dots);
    }
  }
  EndPaint(window, &paint);
}

}  // namespace

LRESULT TrackbarProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  TrackbarState* state = TrackbarOf(window);
  // Before WM_CREATE and after WM_DESTROY there is no state, so messages go to the default
  // procedure.
  if (state == nullptr && message != WM_CREATE) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(new TrackbarState));
      return 0;
    case WM_DESTROY:
      delete state;
      SetWindowLongPtrA(window, 0, 0);
      return 0;
    case TBM_GETPOS:
      return state->position;
    case TBM_GETRANGEMIN:
      return state->minimum;
    case TBM_GETRANGEMAX:
      return state->maximum;
    // A nonzero wparam repaints; the parent is not notified.
    case TBM_SETPOS:
      state->position = ClampToRange(*state, static_cast<LONG>(lparam));
      if (wparam != 0) InvalidateRect(window, nullptr, 1);
      return 0;
    case TBM_SETRANGE:
      // lParam packs two signed 16-bit values, the minimum in the low word and the maximum in the
      // high word. The current position is then clamped into the new range.
      state->minimum = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam)));
      state->maximum = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lparam)));
      state->position = ClampToRange(*state, state->position);
      if (wparam != 0) InvalidateRect(window, nullptr, 1);
      return 0;
    case TBM_SETTICFREQ:
      // A frequency below 1 becomes 1, so the tick loop in PaintTrackbar always ends.
      state->tick_step = std::max<LONG>(1, static_cast<LONG>(wparam));
      InvalidateRect(window, nullptr, 1);
      return 0;
    case TBM_GETTICFREQ:
      return state->tick_step;
    case TBM_SETLINESIZE: {
      const LONG old = state->line;
      // The previous size is returned. The new one is stored unchecked.
      state->line = static_cast<LONG>(lparam);
      return old;
    }
    case TBM_GETLINESIZE:
      return state->line;
    case TBM_SETPAGESIZE: {
      const LONG old = state->page;
      state->page = static_cast<LONG>(lparam);
      return old;
    }
    case TBM_GETPAGESIZE:
      return state->page;
    case WM_GETDLGCODE:
      // Asking for arrow keys keeps a dialog from using them to move focus.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const LONG at = state->position;
      switch (static_cast<UINT>(wparam)) {
        case VK_LEFT:
        case VK_UP:
          MoveThumbTo(window, state, at - state->line, TB_LINEUP);
          break;
        case VK_RIGHT:
        case VK_DOWN:
          MoveThumbTo(window, state, at + state->line, TB_LINEDOWN);
          break;
        case VK_PRIOR:
          MoveThumbTo(window, state, at - state->page, TB_PAGEUP);
          break;
        case VK_NEXT:
          MoveThumbTo(window, state, at + state->page, TB_PAGEDOWN);
          break;
        case VK_HOME:
          MoveThumbTo(window, state, state->minimum, TB_TOP);
          break;
        case VK_END:
          MoveThumbTo(window, state, state->maximum, TB_BOTTOM);
          break;
        default:
          // Unhandled keys return before moved_by_key is set, so their key-up sends no
          // TB_ENDTRACK.
          return 0;
      }
      state->moved_by_key = true;
      return 0;
    }
    case WM_KEYUP:
      if (state->moved_by_key) {
        state->moved_by_key = false;
        NotifyParent(window, TB_ENDTRACK, 0);
      }
      return 0;
    // Only x is tested. A press on the thumb starts a drag. A press elsewhere moves one page
    // toward the click.
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam)));
      const RECT thumb = ThumbRect(window, *state);
      if (x >= thumb.left && x < thumb.right) {
        state->dragging = true;
        return 0;
      }
      const bool before = x < thumb.left;
      MoveThumbTo(window, state, state->position + (before ? -state->page : state->page),
             before ? TB_PAGEUP : TB_PAGEDOWN);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (state->dragging) {
        const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lparam)));
        // Each move while dragging maps x to a value and sends TB_THUMBTRACK.
        MoveThumbTo(window, state, ValueAt(window, *state, x), TB_THUMBTRACK);
      }
      return 0;
    case WM_LBUTTONUP:
      if (state->dragging) {
        state->dragging = false;
        // TB_THUMBPOSITION follows only a drag, while every button-up sends TB_ENDTRACK.
        NotifyParent(window, TB_THUMBPOSITION, state->position);
      }
      NotifyParent(window, TB_ENDTRACK, 0);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The control repaints to add or remove the focus dots.
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_PAINT:
      PaintTrackbar(window, *state);
      return 0;
    case WM_ERASEBKGND:
      // Erasing is skipped because PaintTrackbar fills the whole client area itself.
      return 1;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}


}  // namespace plat::ui
