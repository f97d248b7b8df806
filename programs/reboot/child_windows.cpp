/*
 * Implements the reboot tool's push button and text label on top of WindowC. Each Init either
 * attaches to an existing window, keeping its class and style, or fills in the class, style, size
 * and stock font used when the window is created later. The text window paints itself in OnPaint
 * with its own font, colour and DrawText format.
 */
#include "programs/reboot/child_windows.h"

#include <string>

ButtonWindowC::ButtonWindowC() { ButtonWindowC::Init(nullptr); }

void ButtonWindowC::Init(plat::HWND window) {
  WindowC::Init(window);
  font_ = nullptr;
  // An existing window is only attached; the class, style and size below apply only to windows
  // this object creates.
  if (window != nullptr && plat::IsWindow(window)) return;
  SetClassName("BUTTON");
  KeepStyle(plat::WS_CHILD | plat::WS_TABSTOP);
  KeepExStyle(0);
  SetSize(75, 23);
  SetFont(reinterpret_cast<plat::HFONT>(plat::GetStockObject(plat::DEFAULT_GUI_FONT)));
}

plat::HWND ButtonWindowC::CreateHandle(plat::HWND parent) {
  const plat::HWND window = WindowC::CreateHandle(parent);
  if (window != nullptr) {
    // WM_SETFONT with lParam 0 sets the stored font on the new button without asking for a
    // repaint.
    plat::SendMessageA(window, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(font_), 0);
  }
  return window;
}

std::int32_t ButtonWindowC::SetFont(plat::HFONT font) {
  font_ = font;
  // Before the window exists only font_ is stored, and CreateHandle sends it later.
  if (Exists()) {
    plat::SendMessageA(GetHandle(), plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(font), 1);
    Redraw();
  }
  return 0;
}

TextWindowC::TextWindowC() { TextWindowC::Init(nullptr); }

void TextWindowC::Init(plat::HWND window) {
  WindowC::Init(window);
  // These are reset before the attach check, so an attached window paints with format 0, colour 0
  // (black) and no background fill.
  font_ = nullptr;
  format_ = 0;
  colour_ = 0;
  SetBackgroundBrush(nullptr);
  if (window != nullptr && plat::IsWindow(window)) return;
  SetClassName("TextWindow");
  // The class has no background brush, so OnPaint fills the background itself with the window's
  // brush.
  ClassDescription().hbrBackground = nullptr;
  KeepStyle(plat::WS_CHILD);
  KeepExStyle(0);
  SetSize(100, 23);
  font_ = reinterpret_cast<plat::HFONT>(plat::GetStockObject(plat::DEFAULT_GUI_FONT));
  format_ = plat::DT_WORDBREAK;
  colour_ = plat::GetSysColor(plat::COLOR_WINDOWTEXT);
  SetBackgroundBrush(plat::GetSysColorBrush(plat::COLOR_BTNFACE));
}

std::int32_t TextWindowC::SetFont(plat::HFONT font) {
  font_ = font;
  return Redraw();
}

std::int32_t TextWindowC::SetFormat(plat::UINT format) {
  format_ = format;
  return Redraw();
}

std::int32_t TextWindowC::SetTextColor(plat::COLORREF colour) {
  colour_ = colour;
  return Redraw();
}

std::int32_t TextWindowC::OnPaint() {
  plat::PAINTSTRUCT paint = {};
  const plat::HDC dc = plat::BeginPaint(GetHandle(), &paint);
  if (dc == nullptr) return kWindowFailed;
  plat::RECT client = {};
  plat::GetClientRect(GetHandle(), &client);
  if (GetBackgroundBrush() != nullptr) plat::FillRect(dc, &client, GetBackgroundBrush());
  plat::SetTextColor(dc, colour_);
  // Transparent mode keeps the fill just painted behind the text.
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SelectObject(dc, plat::ToObject(font_));
  const std::string text = GetText();
  plat::DrawTextA(dc, text.c_str(), -1, &client, format_);
  plat::EndPaint(GetHandle(), &paint);
  return 0;
}
