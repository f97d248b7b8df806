/*
 * Draws a self-painted progress bar that answers the progress control's range, position and step
 * messages. WindowProc updates minimum_, maximum_, position_ and step_, and the position messages
 * call Repaint, which draws through a window DC only when the window exists and painting_ is on;
 * WM_PAINT instead redraws everything. Paint picks percentage or byte-count text by byte_mode_,
 * which Create and Reset set. Both painters keep the last fill edge and text rectangle, plus the
 * last percent or done count, so that a partial repaint touches only the strip that changed and
 * the text area. Window class registration is attempted once per process and its result is shared
 * by every bar.
 */
#include "agent/ui/progress_bar.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/ui/progress_texts.h"
#include "platform/window_station.h"

namespace {

// Process-wide: the tried flag makes registration run once even if it fails, and the registered
// flag gates every later Create.
bool progress_bar_registered = false;
bool progress_bar_tried = false;

plat::RECT Intersect(const plat::RECT& a, const plat::RECT& b) { return RectIntersection(a, b); }

bool IsEmpty(const plat::RECT& r) { return RectIsEmpty(r.left, r.top, r.right, r.bottom); }

// Skips empty rectangles, so a zero-width strip (fill edge unchanged) draws nothing.
void Fill(plat::HDC dc, const plat::RECT& r, plat::HBRUSH brush) {
  if (!IsEmpty(r)) plat::FillRect(dc, &r, brush);
}

}  // namespace

ngw_ProgressBarWinC::ngw_ProgressBarWinC(ngw_WindowEnvC* env, int left, int top, int right,
                                         int bottom)
    : ngw_MSWindowBaseC(env),
      background_(plat::GetSysColorBrush(plat::COLOR_BTNFACE)),
      fill_(plat::GetSysColorBrush(plat::COLOR_HIGHLIGHT)),
      rect_{left, top, right, bottom} {
  // Only the first bar constructed attempts registration; later bars reuse its result even when it
  // failed.
  if (!progress_bar_tried) {
    progress_bar_tried = true;
    progress_bar_registered = ngw_RegisterWindowClass(env, kProgressBarClass);
  }
}

ngw_ProgressBarWinC::~ngw_ProgressBarWinC() {
  // Returns early when Create never made a window, either because the class was not registered or
  // because creation failed.
  if (window_ == nullptr) return;
  Detach(window_);
  plat::CloseWindow(window_);
  window_ = nullptr;
}

// In byte mode, values outside their range keep the earlier ones. For example, Create(p, true, 0,
// 50) keeps the old total and sets done to 50. A call after the window exists still changes the
// mode and counts, but does not create a second window.
void ngw_ProgressBarWinC::Create(plat::HWND parent, bool byte_mode, std::int64_t total_kb,
                                 std::int64_t done_kb) {
  if (!progress_bar_registered) return;
  parent_ = parent;
  if (byte_mode) {
    byte_mode_ = true;
    if (total_kb > 0) total_kb_ = total_kb;
    if (done_kb >= 0) done_kb_ = done_kb;
  } else {
    byte_mode_ = false;
  }
  if (window_ != nullptr) return;
  window_ = plat::CreateWindowExA(plat::WS_EX_CLIENTEDGE, kProgressBarClass, "",
                                  plat::WS_CHILD | plat::WS_VISIBLE, rect_.left, rect_.top,
                                  rect_.right - rect_.left, rect_.bottom - rect_.top, parent,
                                  nullptr, env_->module_instance, nullptr);
  if (window_ == nullptr) return;
  Attach(window_);
  // The client area is taken as the window size from the origin until WM_SIZE replaces it.
  client_ = plat::RECT{0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top};
}

// The -1 values mark the counts and the percentage as unknown. Invalidating with erase lets the
// next WM_PAINT redraw everything.
void ngw_ProgressBarWinC::Reset() {
  byte_mode_ = false;
  total_kb_ = -1;
  done_kb_ = -1;
  last_percent_ = -1;
  if (window_ != nullptr) plat::InvalidateRect(window_, nullptr, 1);
}

plat::LRESULT ngw_ProgressBarWinC::WindowProc(plat::HWND window, plat::UINT message,
                                              plat::WPARAM wparam, plat::LPARAM lparam) {
  const auto value = static_cast<std::uint32_t>(wparam);
  switch (message) {
    // Both bounds are 16-bit halves of lparam. A reversed range is rejected with 0 and changes
    // nothing. Otherwise the old range is returned packed as maximum<<16 | minimum (0 to 100 gives
    // 0x640000), the position is clamped into the new range (150 becomes 100 for 0 to 100), and
    // nothing is repainted.
    case plat::PBM_SETRANGE: {
      const std::uint32_t low = plat::LOWORD(static_cast<std::uintptr_t>(lparam));
      const std::uint32_t high = plat::HIWORD(static_cast<std::uintptr_t>(lparam));
      if (high < low) return 0;
      const plat::LRESULT previous = static_cast<plat::LRESULT>((maximum_ << 16) | minimum_);
      minimum_ = low;
      maximum_ = high;
      position_ = std::clamp(position_, minimum_, maximum_);
      return previous;
    }
    case plat::PBM_SETPOS: {
      const std::uint32_t previous = position_;
      // An out-of-range position is ignored, yet the bar is still repainted and the old position
      // returned.
      if (minimum_ <= value && value <= maximum_) position_ = value;
      Repaint();
      return previous;
    }
    case plat::PBM_DELTAPOS: {
      const std::uint32_t previous = position_;
      // The sum is computed in 64 bits so it cannot wrap; it is then capped at maximum_.
      const std::uint64_t sum = std::uint64_t{position_} + value;
      position_ = sum > maximum_ ? maximum_ : static_cast<std::uint32_t>(sum);
      Repaint();
      return previous;
    }
    case plat::PBM_SETSTEP: {
      const std::uint32_t previous = step_;
      // A step equal to or above the maximum is rejected; with maximum 100, a step of 100 keeps
      // the old step.
      if (value < maximum_) step_ = value;
      return previous;
    }
    case plat::PBM_STEPIT: {
      const std::uint32_t previous = position_;
      const std::uint64_t sum = std::uint64_t{position_} + step_;
      // A step that would pass the maximum leaves the position where it is rather than clamping
      // it: 95 plus 10 with maximum 100 stays 95.
      if (sum <= maximum_) position_ = static_cast<std::uint32_t>(sum);
      Repaint();
      return previous;
    }
    case plat::WM_SIZE:
      client_ = plat::RECT{0, 0, plat::LOWORD(static_cast<std::uintptr_t>(lparam)),
                           plat::HIWORD(static_cast<std::uintptr_t>(lparam))};
      return 0;
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint{};
      plat::HDC dc = plat::BeginPaint(window, &paint);
      Paint(dc, true);
      plat::EndPaint(window, &paint);
      return 0;
    }
    case plat::WM_MOUSEMOVE:
      plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
      return 0;
    default:
      return plat::DefWindowProcA(window, message, wparam, lparam);
  }
}

void ngw_ProgressBarWinC::Repaint() {
  // With painting off, the message still changes the state; only the drawing is skipped.
  if (window_ == nullptr || !painting_) return;
  plat::HDC dc = plat::GetDC(window_);
  Paint(dc, false);
  plat::ReleaseDC(window_, dc);
}

void ngw_ProgressBarWinC::Paint(plat::HDC dc, bool full) {
  if (byte_mode_) {
    PaintByteCount(dc, full);
  } else {
    PaintPercentage(dc, full);
  }
}

// Computed in double, so minimum_ above position_ cannot wrap, and a zero span puts the edge at
// the left. Example: range 0 to 200, position 50, width 400 gives an edge 100 pixels from the
// left.
int ngw_ProgressBarWinC::FillEdge() const {
  const double span = static_cast<double>(maximum_) - minimum_;
  const double fraction = span > 0 ? (static_cast<double>(position_) - minimum_) / span : 0;
  return client_.left + static_cast<int>((client_.right - client_.left) * fraction);
}

// DT_CALCRECT only measures the text into r, keeping its left edge, which is then shifted to
// centre it. Example: client 0 to 200 and text 60 wide give a shift of 70, so the text spans 70 to
// 130.
plat::RECT ngw_ProgressBarWinC::CentredText(plat::HDC dc, const char* text) const {
  plat::RECT r = client_;
  plat::DrawTextA(dc, text, -1, &r, plat::DT_CALCRECT | plat::DT_SINGLELINE | plat::DT_VCENTER);
  const int shift = (client_.right + r.left - client_.left - r.right) / 2;
  return plat::RECT{r.left + shift, r.top, r.right + shift, r.bottom};
}

// Draws the same text twice at one spot, each time clipped to one side of the fill edge and in
// swapped colours, so that the letters stay readable across the edge. Empty text or an empty clip
// draws nothing.
void ngw_ProgressBarWinC::DrawSplitText(plat::HDC dc, const char* text,
                                        const plat::RECT& text_rect, const plat::RECT& filled_clip,
                                        const plat::RECT& unfilled_clip, bool opaque) {
  const auto length = static_cast<plat::UINT>(std::strlen(text));
  if (length == 0) return;
  struct PartT {
    const plat::RECT* clip;
    int text_colour;
    int back_colour;
  };
  for (const PartT& part : {PartT{&filled_clip, plat::COLOR_CAPTIONTEXT, plat::COLOR_HIGHLIGHT},
                            PartT{&unfilled_clip, plat::COLOR_BTNTEXT, plat::COLOR_BTNFACE}}) {
    if (IsEmpty(*part.clip)) continue;
    plat::SetTextColor(dc, plat::GetSysColor(part.text_colour));
    plat::SetBkColor(dc, plat::GetSysColor(part.back_colour));
    plat::ExtTextOutA(dc, text_rect.left, text_rect.top + 1,
                      plat::ETO_CLIPPED | (opaque ? plat::ETO_OPAQUE : 0), part.clip, text, length,
                      nullptr);
  }
}

void ngw_ProgressBarWinC::PaintPercentage(plat::HDC dc, bool full) {
  const double span = static_cast<double>(maximum_) - minimum_;
  const double fraction = span > 0 ? (static_cast<double>(position_) - minimum_) / span : 0;
  const int edge = FillEdge();
  // A position at or below the minimum gives -1 instead of a percentage; otherwise the percentage
  // is truncated, so position 37 of 0 to 100 gives 37.
  const int percent = position_ > minimum_ ? static_cast<int>(fraction * 100) : -1;
  if (!full && edge == last_edge_ && percent == last_percent_) return;
  const plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(env_->bold_font));
  const std::string text = PercentText(env_->string_manager, percent);
  const plat::RECT text_rect = CentredText(dc, text.c_str());
  // The old text area is included, so that wider old digits are painted over.
  const plat::RECT redraw = RectUnion(text_rect, last_text_);
  const plat::COLORREF old_colour = plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_BTNTEXT));
  // The background comes from the fills, so the text is drawn transparently.
  const int old_mode = plat::SetBkMode(dc, plat::TRANSPARENT);
  const plat::RECT filled{client_.left, client_.top, edge, client_.bottom};
  const plat::RECT unfilled{edge, client_.top, client_.right, client_.bottom};
  plat::RECT filled_text{};
  plat::RECT unfilled_text{};
  if (full) {
    Fill(dc, filled, fill_);
    Fill(dc, unfilled, background_);
    filled_text = Intersect(redraw, filled);
    unfilled_text = Intersect(redraw, unfilled);
  } else {
    // For a partial repaint, only the strip between the old and new edges changes colour.
    const plat::RECT strip{std::min(last_edge_, edge), client_.top, std::max(last_edge_, edge),
                           client_.bottom};
    Fill(dc, Intersect(strip, filled), fill_);
    Fill(dc, Intersect(strip, unfilled), background_);
    // A new percentage clears the whole text area in both colours before drawing. An unchanged one
    // redraws the text only inside the strip, where its background flipped.
    if (percent != last_percent_) {
      filled_text = Intersect(redraw, filled);
      unfilled_text = Intersect(redraw, unfilled);
      Fill(dc, filled_text, fill_);
      Fill(dc, unfilled_text, background_);
    } else {
      filled_text = Intersect(Intersect(strip, filled), redraw);
      unfilled_text = Intersect(Intersect(strip, unfilled), redraw);
    }
  }
  DrawSplitText(dc, text.c_str(), text_rect, filled_text, unfilled_text, false);
  plat::SetTextColor(dc, old_colour);
  plat::SetBkMode(dc, old_mode);
  plat::SelectObject(dc, old_font);
  last_edge_ = edge;
  last_text_ = text_rect;
  last_percent_ = percent;
}

void ngw_ProgressBarWinC::PaintByteCount(plat::HDC dc, bool forced) {
  const int edge = FillEdge();
  if (!forced && edge == last_edge_ && done_kb_ == last_done_kb_) return;
  const plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(env_->bold_font));
  // Text appears only when both counts are known; otherwise the string is empty, and DrawSplitText
  // draws nothing.
  const std::string text = done_kb_ >= 0 && total_kb_ >= 0
                               ? ByteCountText(env_->string_manager, done_kb_, total_kb_)
                               : std::string();
  const plat::RECT text_rect = CentredText(dc, text.c_str());
  const plat::RECT filled{client_.left, client_.top, edge, client_.bottom};
  const plat::RECT unfilled{edge, client_.top, client_.right, client_.bottom};
  // A forced repaint or a fill that moved back repaints the whole bar; forward progress fills only
  // the newly covered strip.
  if (forced || edge < last_edge_) {
    Fill(dc, client_, background_);
    Fill(dc, filled, fill_);
  } else {
    Fill(dc, plat::RECT{last_edge_, client_.top, edge, client_.bottom}, fill_);
  }
  // When the new text is narrower than the old on either side, the old text area is restored to
  // the bar's two colours.
  if (last_text_.left < text_rect.left || last_text_.right > text_rect.right) {
    Fill(dc, Intersect(last_text_, filled), fill_);
    Fill(dc, Intersect(last_text_, unfilled), background_);
  }
  const plat::COLORREF old_colour = plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_BTNTEXT));
  // Opaque drawing makes the text's own background cover the old digits inside the new rectangle.
  const int old_mode = plat::SetBkMode(dc, plat::OPAQUE);
  DrawSplitText(dc, text.c_str(), text_rect, Intersect(text_rect, filled),
                Intersect(text_rect, unfilled), true);
  plat::SetBkMode(dc, old_mode);
  plat::SetTextColor(dc, old_colour);
  plat::SelectObject(dc, old_font);
  last_edge_ = edge;
  last_text_ = text_rect;
  last_done_kb_ = done_kb_;
}
