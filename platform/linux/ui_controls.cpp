// The system's "button" and "static" controls, in the classic look.
#include <strings.h>

#include <mutex>
#include <string>

#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

// A snapshot of one button's record, copied out under the state lock so that painting and message
// handling can read it without holding the lock. kind is the BS_TYPEMASK part of style, and focus
// is true when the state's focus window is this button.
struct ButtonState {
  DWORD style = 0;
  DWORD kind = 0;
  bool pushed = false;
  bool tracking = false;
  WPARAM check = 0;
  bool focus = false;
  bool enabled = true;
  HFONT font = nullptr;
  HBITMAP image = nullptr;
  std::string text;
};

// Copies the record's fields while holding the global state lock. A window with no record yields
// the defaults: kind 0, unchecked, not pushed, enabled and with empty text.
ButtonState ReadButton(HWND window) {
  ButtonState state;
  State& all = GetState();
  std::lock_guard<std::mutex> guard(all.lock);
  Window* record = Find(window);
  if (record == nullptr) return state;
  state.style = record->style;
  state.kind = record->style & BS_TYPEMASK;
  state.pushed = record->pushed;
  state.tracking = record->tracking;
  state.check = record->check;
  state.focus = all.focus == window;
  state.enabled = (record->style & WS_DISABLED) == 0;
  state.font = record->font;
  state.image = record->image;
  state.text = record->text;
  return state;
}

// Every button change goes through ChangeAndRepaint. The lambda edits the Window record, and the
// control is then repainted.
template <typename Change>
void ChangeButton(HWND window, Change change) {
  ChangeAndRepaint(window, change);
}

// These four kinds are drawn as a small box beside a label. Every other kind, and any of these
// with BS_PUSHLIKE, takes the push-button path in PaintButton.
bool IsCheckKind(DWORD kind) {
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
         kind == BS_AUTORADIOBUTTON;
}

// The background mode is transparent so the fill already painted shows through. A disabled label
// is drawn twice: first the highlight copy one pixel down and right, then the shadow copy in
// place, so only a one-pixel rim of highlight stays visible.
void DrawLabel(HDC dc, const ButtonState& state, RECT area, UINT format) {
  SetBkMode(dc, TRANSPARENT);
  if (state.enabled) {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, state.text.c_str(), -1, &area, format);
    return;
  }
  // Disabled: the text embossed, highlight below-right and shadow on top.
  RECT shifted{area.left + 1, area.top + 1, area.right + 1, area.bottom + 1};
  SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
  DrawTextA(dc, state.text.c_str(), -1, &shifted, format);
  SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  DrawTextA(dc, state.text.c_str(), -1, &area, format);
}

void PaintButton(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  const ButtonState state = ReadButton(window);
  RECT client;
  GetClientRect(window, &client);
  // The control's own font is used if it has one, otherwise the stock SYSTEM_FONT. The old font is
  // put back before EndPaint.
  HGDIOBJ old_font =
      SelectObject(dc, ToObject(state.font != nullptr ? state.font : reinterpret_cast<HFONT>(
                                                                         GetStockObject(SYSTEM_FONT))));
  HWND parent = GetParent(window);
  if (IsCheckKind(state.kind) && (state.style & BS_PUSHLIKE) == 0) {
    // The parent picks the background by answering WM_CTLCOLORBTN. With no parent, or a null
    // answer, the box is filled with COLOR_BTNFACE.
    HBRUSH brush = parent != nullptr
                       ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORBTN,
                                                               reinterpret_cast<WPARAM>(dc),
                                                               reinterpret_cast<LPARAM>(window)))
                       : nullptr;
    FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    // The 13-pixel box sits at row 1 for multiline labels and is otherwise centred vertically. For
    // example, a client height of 21 gives (21 - 13) / 2 = 4, so the box covers rows 4 to 16.
    const LONG top = (state.style & BS_MULTILINE) != 0 ? 1 : (client.bottom - 13) / 2;
    RECT box{0, top, 13, top + 13};
    if (state.kind == BS_RADIOBUTTON || state.kind == BS_AUTORADIOBUTTON) {
      // The classic round box: a sunken ring (shadow above and left, light below and right)
      // around the window colour, and a dot when checked.
      const COLORREF inside = GetSysColor(state.pushed ? COLOR_BTNFACE : COLOR_WINDOW);
      // Pixel centres are doubled so they fall on odd offsets from -11 to 11. For example, x = 0,
      // y = 0 gives d = 242, which is skipped as outside the circle. A pixel with 81 < d <= 144 is
      // ring: shadow when dx + dy < 0 (upper left), highlight otherwise. With d <= 20, as at x =
      // 5, y = 5 (d = 2), a checked button gets the dot.
      for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
          const int dx = 2 * x - 11;
          const int dy = 2 * y - 11;
          const int d = dx * dx + dy * dy;  // four times the squared distance from the middle
          COLORREF colour;
          if (d > 144) continue;
          if (d > 81) {
            colour = GetSysColor(dx + dy < 0 ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
          } else if (state.check == BST_CHECKED && d <= 20) {
            colour = GetSysColor(COLOR_WINDOWTEXT);
          } else {
            colour = inside;
          }
          SetPixelV(dc, box.left + x, box.top + y, colour);
        }
      }
    } else {
      // BF_ADJUST shrinks box by the edge width, so the fill below covers only the inside of the
      // sunken frame.
      DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      FillRect(dc, &box, GetSysColorBrush(state.pushed ? COLOR_BTNFACE : COLOR_WINDOW));
      if (state.check == BST_CHECKED) {
        // The classic check mark: a 7-pixel tick, 3 pixels thick.
        const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
        // Column box.left + 1 + i gets three pixels starting at row y - 2 below box.top. Here y
        // runs 4, 5, 6, 7, 6, 5, 4 for i from 0 to 6.
        for (int i = 0; i < 7; ++i) {
          const int y = i < 3 ? 4 + i : 8 - (i - 2);
          for (int t = 0; t < 3; ++t) SetPixelV(dc, box.left + 1 + i, box.top + y - 2 + t, ink);
        }
      }
    }
    // The label starts at x = 17, four pixels right of the 13-pixel box.
    RECT text{17, 0, client.right, client.bottom};
    const UINT format = (state.style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
    DrawLabel(dc, state, text, format);
    if (state.focus) {
      RECT measure = text;
      // DT_CALCRECT only measures the text and does not centre it. For single-line labels the
      // measured height is therefore recentred by hand: a client height of 21 and a text height of
      // 13 give rows 4 to 17, and the focus rectangle then adds one pixel all round.
      DrawTextA(dc, state.text.c_str(), -1, &measure, format | DT_CALCRECT);
      if ((format & DT_VCENTER) != 0) {
        const LONG height = measure.bottom - measure.top;
        measure.top = (client.bottom - height) / 2;
        measure.bottom = measure.top + height;
      }
      RECT focus{measure.left - 1, measure.top - 1, measure.right + 1, measure.bottom + 1};
      FocusRectangle(dc, focus, GetSysColor(COLOR_BTNTEXT));
    }
  } else {
    RECT face = client;
    const bool is_default = state.kind == BS_DEFPUSHBUTTON;
    // A default push button gets an extra one-pixel frame, and the rest of the face is drawn
    // inside it.
    if (is_default) {
      FrameRect(dc, &face, GetSysColorBrush(COLOR_WINDOWFRAME));
      face = RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1};
    }
    // A push-like check box stays pushed in while it is checked.
    const bool pushed = state.pushed || (IsCheckKind(state.kind) && state.check == BST_CHECKED);
    // A pushed face gets a flat shadow frame, while a raised face uses DrawEdge with BF_ADJUST.
    // Either way face ends up as the inner area to fill.
    if (pushed) {
      FrameRect(dc, &face, GetSysColorBrush(COLOR_BTNSHADOW));
      face = RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1};
    } else {
      DrawEdge(dc, &face, EDGE_RAISED, BF_RECT | BF_ADJUST);
    }
    FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
    RECT text = client;
    // Shifting the label one pixel down and right makes the content look pressed in.
    if (pushed) {
      text.left += 1;
      text.top += 1;
      text.right += 1;
      text.bottom += 1;
    }
    BITMAP bitmap{};
    // The bitmap is drawn only when BS_BITMAP is set, an image is stored and GetObjectA can
    // describe it; otherwise the text is drawn. It is centred in text: a 16-pixel bitmap in a
    // rectangle from 0 to 75 lands at x = (0 + 75 - 16) / 2 = 29.
    if ((state.style & BS_BITMAP) != 0 && state.image != nullptr &&
        GetObjectA(ToObject(state.image), sizeof(bitmap), &bitmap) != 0) {
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ old_bitmap = SelectObject(source, ToObject(state.image));
      BitBlt(dc, (text.left + text.right - bitmap.bmWidth) / 2,
             (text.top + text.bottom - bitmap.bmHeight) / 2, bitmap.bmWidth, bitmap.bmHeight,
             source, 0, 0, SRCCOPY);
      SelectObject(source, old_bitmap);
      DeleteDC(source);
    } else {
      DrawLabel(dc, state, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (state.focus) {
      // For push buttons the dotted focus rectangle sits 4 pixels inside the client edges.
      RECT focus{client.left + 4, client.top + 4, client.right - 4, client.bottom - 4};
      FocusRectangle(dc, focus, GetSysColor(COLOR_BTNTEXT));
    }
  }
  SelectObject(dc, old_font);
  EndPaint(window, &paint);
}

// A disabled button neither changes nor notifies. An auto check box toggles, and any check value
// other than BST_CHECKED becomes BST_CHECKED.
void Clicked(HWND window) {
  const ButtonState state = ReadButton(window);
  if (!state.enabled) return;
  if (state.kind == BS_AUTOCHECKBOX) {
    ChangeButton(window, [](Window& w) { w.check = w.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
  } else if (state.kind == BS_AUTORADIOBUTTON) {
    HWND parent = GetParent(window);
    State& all = GetState();
    {
      // Auto radio buttons among the parent's children that are checked are cleared and
      // invalidated under the lock. This button is then checked after the lock's scope ends.
      std::lock_guard<std::mutex> guard(all.lock);
      if (Window* p = Find(parent)) {
        for (HWND sibling : p->children) {
          Window* s = Find(sibling);
          if (s != nullptr && (s->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && s->check != 0) {
            s->check = 0;
            InvalidateLocked(sibling, nullptr, true, false);
          }
        }
      }
    }
    ChangeButton(window, [](Window& w) { w.check = BST_CHECKED; });
  }
  // For every enabled kind, the parent is sent WM_COMMAND with BN_CLICKED and the control ID. A
  // control without a parent sends nothing.
  HWND parent = GetParent(window);
  if (parent != nullptr) {
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                 reinterpret_cast<LPARAM>(window));
  }
}

LRESULT ButtonProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      PaintButton(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    // Pressing takes the focus and starts tracking, so a release only counts as a click if the
    // press began on this button.
    case WM_LBUTTONDOWN:
      SetFocus(window);
      ChangeButton(window, [](Window& w) {
        w.pushed = true;
        w.tracking = true;
      });
      return 0;
    case WM_LBUTTONUP: {
      // The state is read before tracking is cleared. The coordinates are cast to short so
      // releases left of or above the control become negative: an x word of 0xFFFB is -5, which
      // gives no click.
      const ButtonState state = ReadButton(window);
      ChangeButton(window, [](Window& w) {
        w.pushed = false;
        w.tracking = false;
      });
      RECT client;
      GetClientRect(window, &client);
      const int x = static_cast<short>(LOWORD(static_cast<WPARAM>(lparam)));
      const int y = static_cast<short>(HIWORD(static_cast<WPARAM>(lparam)));
      if (state.tracking && x >= 0 && y >= 0 && x < client.right && y < client.bottom) {
        Clicked(window);
      }
      return 0;
    }
    case WM_KEYDOWN:
      // The space key pushes the button, and releasing it clicks only while the button is still
      // pushed. WM_KILLFOCUS clears pushed, so focus moving away cancels the keyboard press.
      if (wparam == VK_SPACE) ChangeButton(window, [](Window& w) { w.pushed = true; });
      return 0;
    case WM_KEYUP:
      if (wparam == VK_SPACE && ReadButton(window).pushed) {
        ChangeButton(window, [](Window& w) { w.pushed = false; });
        Clicked(window);
      }
      return 0;
    case BM_CLICK:
      Clicked(window);
      return 0;
    case BM_GETCHECK:
      return static_cast<LRESULT>(ReadButton(window).check);
    case BM_SETCHECK:
      ChangeButton(window, [wparam](Window& w) { w.check = wparam; });
      return 0;
    case BM_GETSTATE: {
      const ButtonState state = ReadButton(window);
      // Check value, BST_PUSHED and BST_FOCUS are ORed into one result.
      return static_cast<LRESULT>(state.check | (state.pushed ? BST_PUSHED : 0) |
                                  (state.focus ? BST_FOCUS : 0));
    }
    case BM_GETIMAGE:
      return reinterpret_cast<LRESULT>(ReadButton(window).image);
    case BM_SETIMAGE: {
      // Only IMAGE_BITMAP is accepted, with 0 returned for any other type. The previous handle is
      // returned and nothing here destroys it.
      if (wparam != IMAGE_BITMAP) return 0;
      HBITMAP old = ReadButton(window).image;
      ChangeButton(window, [lparam](Window& w) { w.image = reinterpret_cast<HBITMAP>(lparam); });
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_SETSTATE:
      ChangeButton(window, [wparam](Window& w) { w.pushed = wparam != 0; });
      return 0;
    case BM_SETSTYLE:
      ChangeButton(window, [wparam](Window& w) {
        // Only the low 16 bits, the button style, are replaced, so window-style bits in the high
        // word such as WS_DISABLED stay. The repaint happens whatever lparam says.
        w.style = (w.style & ~0xFFFFu) | static_cast<DWORD>(wparam & 0xFFFF);
      });
      return 0;
    case WM_GETDLGCODE: {
      const DWORD kind = ReadButton(window).kind;
      if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      // Focus and enable changes only need a repaint. Losing focus also releases a press held by
      // the space key or mouse.
      ChangeButton(window, [message](Window& w) {
        if (message == WM_KILLFOCUS) w.pushed = false;
      });
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text, and the empty change only triggers the repaint.
      const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
      ChangeButton(window, [](Window&) {});
      return result;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// Static controls copy style, font and text under the lock, then draw without holding it.
LRESULT StaticProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc == nullptr) return 0;
      DWORD style = 0;
      HFONT font = nullptr;
      std::string text;
      {
        State& all = GetState();
        std::lock_guard<std::mutex> guard(all.lock);
        if (Window* record = Find(window)) {
          style = record->style;
          font = record->font;
          text = record->text;
        }
      }
      RECT client;
      GetClientRect(window, &client);
      // The background brush comes from StaticBrush. If it is null, no fill is done and whatever
      // was under the control stays.
      HBRUSH brush = StaticBrush(window, dc);
      if (brush != nullptr) FillRect(dc, &client, brush);
      HGDIOBJ old_font = SelectObject(
          dc, ToObject(font != nullptr ? font : reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT))));
      UINT format = DT_EXPANDTABS;
      // The low five style bits select the static kind. SS_LEFT, SS_CENTER and SS_RIGHT wrap
      // words; any other kind is drawn left-aligned without wrapping.
      const DWORD kind = style & 0x1F;
      if (kind == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
      else if (kind == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
      else if (kind == SS_LEFT) format |= DT_WORDBREAK;
      if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
      // Disabled text is drawn grey. Otherwise the colour is whatever the WM_CTLCOLORSTATIC
      // handler left set on the device context.
      if ((style & WS_DISABLED) != 0) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      SetBkMode(dc, TRANSPARENT);
      DrawTextA(dc, text.c_str(), -1, &client, format);
      SelectObject(dc, old_font);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
      State& all = GetState();
      std::lock_guard<std::mutex> guard(all.lock);
      InvalidateLocked(window, nullptr, true, false);
      return result;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// This is set on the registering thread while the classes are being registered. If anything called
// during registration reaches RegisterSystemClasses on that same thread, it returns before
// re-entering std::call_once.
thread_local bool registering = false;

// Only the procedure, extra window bytes and name are filled in. The RegisterClassExA result is
// ignored.
void RegisterControlClass(const char* name, WNDPROC procedure, int window_extra) {
  WNDCLASSEXA control{};
  control.cbSize = sizeof control;
  control.lpfnWndProc = procedure;
  control.cbWndExtra = window_extra;
  control.lpszClassName = name;
  RegisterClassExA(&control);
}

}  // namespace

// Every other pixel along each edge is set, with right and bottom taken as exclusive. For example,
// left 3 and right 10 give x = 3, 5, 7 and 9 on the top and bottom rows.
void FocusRectangle(HDC dc, const RECT& r, COLORREF colour) {
  for (LONG x = r.left; x < r.right; x += 2) {
    SetPixelV(dc, x, r.top, colour);
    SetPixelV(dc, x, r.bottom - 1, colour);
  }
  for (LONG y = r.top; y < r.bottom; y += 2) {
    SetPixelV(dc, r.left, y, colour);
    SetPixelV(dc, r.right - 1, y, colour);
  }
}

// With no parent, the button-face brush is returned. Otherwise the parent's WM_CTLCOLORSTATIC
// answer is returned as-is, which may be null.
HBRUSH StaticBrush(HWND window, HDC dc) {
  HWND parent = GetParent(window);
  if (parent == nullptr) return GetSysColorBrush(COLOR_BTNFACE);
  return reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC,
                                               reinterpret_cast<WPARAM>(dc),
                                               reinterpret_cast<LPARAM>(window)));
}

void RegisterSystemClasses() {
  if (registering) return;
  static std::once_flag once;
  // The classes are registered once per process. The trackbar and list view classes reserve one
  // LONG_PTR of extra window bytes each.
  std::call_once(once, [] {
    registering = true;
    RegisterControlClass("Button", &ButtonProcedure, 0);
    RegisterControlClass("Static", &StaticProcedure, 0);
    RegisterControlClass(TOOLTIPS_CLASSA, &TooltipProcedure, 0);
    RegisterControlClass(TRACKBAR_CLASSA, &TrackbarProcedure, static_cast<int>(sizeof(LONG_PTR)));
    RegisterControlClass("Edit", &EditProcedure, 0);
    RegisterControlClass(WC_LISTVIEWA, &ListViewProcedure, static_cast<int>(sizeof(LONG_PTR)));
    registering = false;
  });
}

}  // namespace plat::ui
