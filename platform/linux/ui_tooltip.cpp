// The system's "tooltips_class32" control: tools are rectangles of other windows with a text;
// the owner relays its mouse messages and the tip shows beside the pointer while it is inside one.
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat::ui {
namespace {

struct Tool {
  HWND window = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  std::string text;
};

struct TooltipState {
  std::vector<Tool> tools;
  const Tool* shown = nullptr;
};

// Space between the text and the frame.
constexpr int kTipMargin = 3;
// Where the tip goes from the pointer's hot spot: below the pointer's picture.
constexpr int kBelowPointer = 20;

TooltipState* TipOf(HWND window) {
  return reinterpret_cast<TooltipState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool InsideTool(const RECT& rect, LONG x, LONG y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

HFONT TipTextFont() { return reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

void HideTip(HWND tip, TooltipState* state) {
  state->shown = nullptr;
  ShowWindow(tip, SW_HIDE);
}

void ShowTip(HWND tip, TooltipState* state, const Tool& tool, POINT at) {
  if (state->shown == &tool && IsWindowVisible(tip)) return;
  state->shown = &tool;
  SetWindowTextA(tip, tool.text.c_str());
  HDC dc = GetDC(tip);
  HGDIOBJ old = SelectObject(dc, ToObject(TipTextFont()));
  RECT measure{0, 0, 0, 0};
  DrawTextA(dc, tool.text.c_str(), -1, &measure, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(tip, dc);
  const int width = measure.right - measure.left + 2 * kTipMargin + 2;
  const int height = measure.bottom - measure.top + 2 * kTipMargin;
  SetWindowPos(tip, HWND_TOPMOST, at.x, at.y + kBelowPointer, width, height,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(tip, nullptr, 1);
}

void RelayToTip(HWND tip, TooltipState* state, const MSG* relayed) {
  if (relayed == nullptr) return;
  switch (relayed->message) {
    case WM_MOUSEMOVE: {
      const LONG x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(relayed->lParam)));
      const LONG y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(relayed->lParam)));
      for (const Tool& tool : state->tools) {
        if (tool.window != relayed->hwnd || !InsideTool(tool.rect, x, y)) continue;
        POINT at{x, y};
        ClientToScreen(relayed->hwnd, &at);
        ShowTip(tip, state, tool, at);
        return;
      }
      HideTip(tip, state);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      HideTip(tip, state);
      return;
    default:
      return;
  }
}

void PaintTip(HWND tip) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(tip, &paint);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(tip, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
  FrameRect(dc, &client, GetSysColorBrush(COLOR_INFOTEXT));
  char text[1024];
  GetWindowTextA(tip, text, sizeof text);
  HGDIOBJ old = SelectObject(dc, ToObject(TipTextFont()));
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  SetBkMode(dc, TRANSPARENT);
  RECT area{client.left + kTipMargin + 1, client.top + kTipMargin, client.right - kTipMargin,
            client.bottom - kTipMargin};
  DrawTextA(dc, text, -1, &area, DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  EndPaint(tip, &paint);
}

}  // namespace

LRESULT TooltipProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      // A tip is always a pop-up without a frame of its own, whatever style it was made with.
      const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
      SetWindowLongPtrA(window, GWL_STYLE,
                        static_cast<LONG_PTR>((style & 0xFFFF) | WS_POPUP | WS_CLIPSIBLINGS));
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TooltipState));
      return 0;
    }
    case WM_DESTROY:
      delete TipOf(window);
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      return 0;
    case TTM_ADDTOOLA: {
      TooltipState* state = TipOf(window);
      const auto* info = reinterpret_cast<const TOOLINFOA*>(lparam);
      if (state == nullptr || info == nullptr || info->cbSize != sizeof(TOOLINFOA) ||
          info->hwnd == nullptr) {
        return 0;
      }
      Tool tool;
      tool.window = info->hwnd;
      tool.id = info->uId;
      tool.rect = info->rect;
      if (info->lpszText != nullptr && info->lpszText != LPSTR_TEXTCALLBACKA) {
        tool.text = info->lpszText;
      }
      // The shown tool is found again by its place in the list, which may move.
      state->shown = nullptr;
      state->tools.push_back(std::move(tool));
      return 1;
    }
    case TTM_GETTOOLCOUNT: {
      TooltipState* state = TipOf(window);
      return state != nullptr ? static_cast<LRESULT>(state->tools.size()) : 0;
    }
    case TTM_RELAYEVENT:
      if (TooltipState* state = TipOf(window)) {
        RelayToTip(window, state, reinterpret_cast<const MSG*>(lparam));
      }
      return 0;
    case WM_PAINT:
      PaintTip(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // The pointer passes through the tip to what is under it.
      return -1;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}


}  // namespace plat::ui
