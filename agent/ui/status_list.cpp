/*
 * Draws one step list of a progress source as a column of rows in a child window: each step's
 * text, the running step in the bold font, a tick or cross icon left of the steps already passed,
 * and a connector and bracket on the right while a step runs. The window class and both icons are
 * set up once per process by the first constructor. Create makes the window under a parent and
 * stores the bracket's ends, and WindowProc hands WM_PAINT to Paint, which asks the source for the
 * count, the current step and each step's text and state on every paint.
 */
#include "agent/ui/status_list.h"

#include <string>

#include "platform/window_station.h"

namespace {

// Registration is tried once per process; if it fails, every Create returns at once and neither
// icon is loaded.
bool list_class_tried = false;
bool list_class_registered = false;
plat::HICON tick_icon = nullptr;
plat::HICON cross_icon = nullptr;

plat::HICON LoadListIcon(plat::HINSTANCE module, const char* name) {
  return static_cast<plat::HICON>(
      plat::LoadImageA(module, name, plat::IMAGE_ICON, 16, 16, plat::LR_SHARED));
}

}  // namespace

ngw_StatusItemListWinC::ngw_StatusItemListWinC(ngw_WindowEnvC* env,
                                               ngi_ProgressInteractionI* source, std::int32_t list,
                                               std::int32_t spacing_tenths, int left, int top,
                                               int right, int bottom)
    : ngw_MSWindowBaseC(env),
      background_(plat::GetSysColorBrush(plat::COLOR_BTNFACE)),
      source_(source),
      list_(list),
      row_spacing_(spacing_tenths * env->normal_line_height / 10),
      rect_{left, top, right, bottom} {
  if (!list_class_tried) {
    list_class_tried = true;
    list_class_registered = ngw_RegisterWindowClass(env, kStatusListScreenClass);
    if (list_class_registered) {
      tick_icon = LoadListIcon(env->module_instance, "tick");
      cross_icon = LoadListIcon(env->module_instance, "cross");
    }
  }
}

ngw_StatusItemListWinC::~ngw_StatusItemListWinC() {
  if (window_ == nullptr) return;
  Detach(window_);
  plat::CloseWindow(window_);
  window_ = nullptr;
}

void ngw_StatusItemListWinC::Create(plat::HWND parent, std::int32_t bracket_top,
                                    std::int32_t bracket_bottom) {
  if (!list_class_registered) return;
  parent_ = parent;
  bracket_top_ = bracket_top;
  bracket_bottom_ = bracket_bottom;
  // A later call keeps the window where it is and only invalidates it with erasing, so the new
  // bracket ends get drawn.
  if (window_ != nullptr) {
    plat::InvalidateRect(window_, nullptr, 1);
    return;
  }
  window_ = plat::CreateWindowExA(0, kStatusListScreenClass, "", plat::WS_CHILD | plat::WS_VISIBLE,
                                  rect_.left, rect_.top, rect_.right - rect_.left,
                                  rect_.bottom - rect_.top, parent, nullptr, env_->module_instance,
                                  nullptr);
  if (window_ != nullptr) Attach(window_);
}

plat::LRESULT ngw_StatusItemListWinC::WindowProc(plat::HWND window, plat::UINT message,
                                                 plat::WPARAM wparam, plat::LPARAM lparam) {
  if (message == plat::WM_PAINT) {
    plat::PAINTSTRUCT paint{};
    plat::HDC dc = plat::BeginPaint(window, &paint);
    Paint(dc, paint.fErase != 0, paint.rcPaint);
    plat::EndPaint(window, &paint);
    return 0;
  }
  if (message == plat::WM_MOUSEMOVE) plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

void ngw_StatusItemListWinC::Paint(plat::HDC dc, bool erase, const plat::RECT& paint_rect) {
  const plat::HGDIOBJ old_pen = plat::SelectObject(dc, plat::GetStockObject(plat::NULL_PEN));
  const plat::HGDIOBJ old_brush = plat::SelectObject(dc, plat::ToObject(background_));
  if (erase) plat::FillRect(dc, &paint_rect, background_);
  plat::RECT client{};
  if (window_ != nullptr) {
    plat::GetClientRect(window_, &client);
  } else {
    client = plat::RECT{0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top};
  }
  const int width = client.right;
  // A 13-pixel line gives 14-pixel rows; the text starts 20 pixels in, leaving room for the
  // 16-pixel icon drawn at x 0.
  const int row_height = env_->normal_line_height * 14 / 13;
  plat::RECT row{20, 0, width, row_height};
  bool have_connector = false;
  plat::POINT connector{};
  const int old_mode = plat::SetBkMode(dc, plat::TRANSPARENT);
  const plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(env_->normal_font));
  const std::int32_t count = source_ != nullptr ? source_->GetStepCount(list_) : 0;
  const std::int32_t current = source_ != nullptr ? source_->GetCurrentStep(list_) : -1;
  const bool finished = source_ != nullptr && source_->IsCurrentStepFinished(list_);
  for (std::int32_t i = 0; i < count; ++i) {
    plat::FillRect(dc, &row, background_);
    const ngi_OutputStringC* step = source_->GetStepText(list_, i);
    const char* text = step != nullptr ? step->GetText() : "";
    // Once the current step is finished it is drawn in the normal font, gets no connector and
    // takes an icon instead.
    const bool running = i == current && !finished;
    plat::SelectObject(dc, plat::ToObject(running ? env_->bold_font : env_->normal_font));
    plat::RECT text_rect = row;
    plat::DrawTextA(dc, text, -1, &text_rect,
                    plat::DT_NOPREFIX | plat::DT_NOCLIP | plat::DT_SINGLELINE);
    if (running) {
      plat::SIZE extent{};
      plat::GetTextExtentPoint32A(dc, text, static_cast<int>(std::char_traits<char>::length(text)),
                                  &extent);
      have_connector = true;
      connector = plat::POINT{row.left + extent.cx, row.top + extent.cy / 2};
    }
    // Steps before the current one, and the current one when finished, get a tick when
    // GetStepState is non-zero and a cross otherwise; a current of -1 marks none.
    if (i < current || (i == current && finished)) {
      const plat::HICON icon = source_->GetStepState(list_, i) != 0 ? tick_icon : cross_icon;
      if (icon != nullptr) plat::DrawIconEx(dc, 0, row.top, icon, 16, 16, 0, nullptr, plat::DI_NORMAL);
    }
    const int step_down = row_height + row_spacing_;
    row.top += step_down;
    row.bottom += step_down;
  }
  plat::SelectObject(dc, old_font);
  plat::SetBkMode(dc, old_mode);
  if (have_connector && bracket_bottom_ > 0) {
    // Setting black returns the colour in use, which is put straight back so the pen matches the
    // text.
    const plat::COLORREF text_colour = plat::SetTextColor(dc, 0);
    plat::SetTextColor(dc, text_colour);
    plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 0, text_colour);
    plat::SelectObject(dc, plat::ToObject(pen));
    // The path runs from 3 pixels past the text to 3 pixels short of the right edge, along that
    // column to bracket_top_, then down the bracket to bracket_bottom_; the last LineTo aims at
    // edge + 1 because LineTo leaves out its end point.
    const int edge = width - 1;
    plat::MoveToEx(dc, connector.x + 3, connector.y, nullptr);
    plat::LineTo(dc, edge - 3, connector.y);
    plat::LineTo(dc, edge - 3, bracket_top_);
    plat::MoveToEx(dc, edge, bracket_top_, nullptr);
    plat::LineTo(dc, edge - 3, bracket_top_);
    plat::LineTo(dc, edge - 3, bracket_bottom_);
    plat::LineTo(dc, edge + 1, bracket_bottom_);
    // The pen is swapped out before DeleteObject, as a pen still selected into a context should
    // not be deleted.
    plat::SelectObject(dc, plat::GetStockObject(plat::NULL_PEN));
    plat::DeleteObject(plat::ToObject(pen));
  }
  plat::SelectObject(dc, old_brush);
  plat::SelectObject(dc, old_pen);
}
