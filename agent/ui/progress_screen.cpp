/*
 * Drives the progress screen window. ComputeLayout turns a client size and font metrics into row
 * rectangles. Update stores each new state and, on its first call, creates the window, bar and two
 * step lists; afterwards it redraws only the rows whose text, mode or visibility changed.
 * WindowProc handles refresh requests, size queries, cancel commands and resizes, and paints every
 * row through PaintRows and DrawTextArea. The window class is registered at most once through two
 * file-level flags, and Create installs an Escape accelerator that the destructor restores if it
 * is still current.
 */
#include "agent/ui/progress_screen.h"

#include <cstring>

#include "agent/ui/draw_text.h"
#include "agent/ui/main_window.h"
#include "agent/ui/progress_texts.h"
#include "common/files/truncators.h"
#include "platform/window_station.h"

namespace {

// Only the first attempt is made; if it fails, it is not retried, and Create makes no window for
// any later screen.
bool screen_class_tried = false;
bool screen_class_registered = false;

constexpr std::uint32_t kTasksText = 0xE07B0002;
constexpr std::uint32_t kTimeLabelText = 0xE07B0005;
constexpr std::uint32_t kRateLabelText = 0xE07B0014;

krk_StringTruncatorI* SimpleTruncator() {
  // Allocated on first call, shared by every screen and never deleted.
  static krk_StringTruncatorI* truncator = new krk_SimpleStringTruncatorC;  // kept until exit
  return truncator;
}

// The truncator a text carries in its flags word, or null.
krk_StringTruncatorI* OwnTruncator(const ngi_OutputStringC& text) {
  // A text carries its truncator as a pointer in its flags; Message clears the flags, so its texts
  // fall back to the caller's default truncator.
  return reinterpret_cast<krk_StringTruncatorI*>(text.GetFlags());
}

// Compares contents, so a text sent again unchanged counts as unchanged and its row is not
// redrawn.
bool SameText(const ngi_OutputStringC& a, const ngi_OutputStringC& b) {
  return std::strcmp(a.GetText(), b.GetText()) == 0;
}

}  // namespace

// Maps the position linearly onto 0..10000: 50 in 0..100 gives 5000, and 1 in 0..3 gives 3333
// after truncation toward zero.
std::int32_t ProgressBarPosition(std::int64_t position, std::int64_t minimum,
                                 std::int64_t maximum) {
  // An empty or inverted range gives 0 instead of dividing by zero or by a negative span.
  if (maximum <= minimum) return 0;
  if (position == maximum) return 10000;
  return static_cast<std::int32_t>(static_cast<double>(position - minimum) /
                                   static_cast<double>(maximum - minimum) * 10000);
}

ngw_StatusWinC::LayoutT ngw_StatusWinC::ComputeLayout(int w, int h, int cx, int cy) {
  LayoutT l{};
  // Row height is the line height scaled by 14/13, so a 13-pixel line gives 14-pixel rows.
  const int row = cy * 14 / 13;
  // With cy 13 the location row spans 7..21, between 10-pixel side margins.
  l.location = plat::RECT{10, 7, w - 10, 7 + row};
  // The status row starts 14 below the location row (35..49), and the bar starts 4 below that and
  // is cy*20/13 high (53..73).
  l.status = plat::RECT{10, l.location.bottom + 14, w - 10, l.location.bottom + 14 + row};
  l.bar = plat::RECT{10, l.status.bottom + 4, w - 10, l.status.bottom + 4 + cy * 20 / 13};
  // Column where the labels end and the values begin: with cx 6, 6*70/5 = 84 and
  // (408-10-84-30)*3/5+10 = 180.
  const int split = (w - 10 - cx * 70 / 5 - 30) * 3 / 5 + 10;
  // Values are 84*5/4 = 105 pixels wide, so with the numbers above they span 180..285.
  const int value_width = (cx * 70 / 5) * 5 / 4;
  l.time_label = plat::RECT{10, l.bar.bottom + 4, split, l.bar.bottom + 4 + row};
  l.time_value = plat::RECT{split, l.time_label.top, split + value_width, l.time_label.bottom};
  l.rate_label = plat::RECT{10, l.time_label.bottom + 3, split, l.time_label.bottom + 3 + row};
  l.rate_value = plat::RECT{split, l.rate_label.top, split + value_width, l.rate_label.bottom};
  l.tasks = plat::RECT{10, l.rate_label.bottom + 4, w - 10, l.rate_label.bottom + 4 + row};
  // The lists split at (w-90)/2+20 (179 for w 408); list 0 ends there and list 1 runs to the right
  // edge, and both stop 10 above the bottom.
  l.list0 = plat::RECT{10, l.tasks.bottom + 4, (w - 90) / 2 + 20, h - 10};
  l.list1 = plat::RECT{(w - 90) / 2 + 20, l.tasks.bottom + 4, w, h - 10};
  return l;
}

ngw_StatusWinC::ngw_StatusWinC(ngw_WindowEnvC* env, ngi_ProgressInteractionI* owner)
    : ngw_MSWindowBaseC(env),
      owner_(owner),
      background_(plat::GetSysColorBrush(plat::COLOR_BTNFACE)) {
  // Only the first screen constructed attempts registration.
  if (!screen_class_tried) {
    screen_class_tried = true;
    screen_class_registered = ngw_RegisterWindowClass(env, kProgressScreenClass);
  }
  // Uses the default dialog size until Create measures the real client area.
  layout_ = ComputeLayout(env->default_dialog_width, env->default_dialog_height,
                          env->normal_average_width, env->normal_line_height);
}

ngw_StatusWinC::~ngw_StatusWinC() {
  // Children go first, while the parent region window still exists.
  bar_.reset();
  lists_[0].reset();
  lists_[1].reset();
  // Without a window, no accelerator table or region was set up, so nothing more is given back.
  if (window_ == nullptr) return;
  if (env_->status_screen == window_) env_->status_screen = nullptr;
  // The previous accelerator is restored only if this screen's table is still current, so a table
  // installed later is left in place.
  if (env_->accelerator_table == table_) {
    env_->accelerator_table = previous_table_;
    env_->accelerator_window = previous_target_;
  }
  plat::DestroyAcceleratorTable(table_);
  ngw_DestroyRegionWindow(this, window_);
  window_ = nullptr;
}

void ngw_StatusWinC::Create() {
  // Without a class, window_ stays null and Update returns right after calling Create.
  if (!screen_class_registered) return;
  window_ = ngw_CreateRegionWindow(
      this, kProgressScreenClass,
      plat::RECT{0, 0, env_->default_dialog_width, env_->default_dialog_height}, 0x208);
  if (window_ == nullptr) return;
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  layout_ = ComputeLayout(client.right, client.bottom, env_->normal_average_width,
                          env_->normal_line_height);
  // Escape maps to kCancelCommand, which WindowProc handles under WM_COMMAND.
  const plat::ACCEL escape{plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_ESCAPE), kCancelCommand};
  table_ = plat::CreateAcceleratorTableA(&escape, 1);
  // The previous table and target are saved so the destructor can reinstate them.
  previous_table_ = env_->accelerator_table;
  previous_target_ = env_->accelerator_window;
  env_->accelerator_table = table_;
  env_->accelerator_window = window_;
  bar_ = std::make_unique<ngw_ProgressBarWinC>(env_, layout_.bar.left, layout_.bar.top,
                                               layout_.bar.right, layout_.bar.bottom);
  // The bar starts in plain mode; on the first Update it is recreated in the requested mode right
  // after this.
  bar_->Create(window_, false, 0, 0);
  if (bar_->window() != nullptr) {
    // The 0..10000 range matches the scale of ProgressBarPosition.
    plat::SendMessageA(bar_->window(), plat::PBM_SETRANGE, 0, plat::MAKELPARAM(0, 10000));
  }
  const plat::RECT* places[2] = {&layout_.list0, &layout_.list1};
  for (int i = 0; i < 2; ++i) {
    // Only the list objects are made here; their windows come from the Create calls in Update.
    lists_[i] = std::make_unique<ngw_StatusItemListWinC>(env_, owner_, i, 2, places[i]->left,
                                                         places[i]->top, places[i]->right,
                                                         places[i]->bottom);
  }
}

void ngw_StatusWinC::Update(const ngw_StatusUpdateT& update) {
  // On the first update no earlier state exists, so every change flag stays true.
  const bool first = window_ == nullptr;
  bool status_changed = true;
  bool range_changed = true;
  bool location_changed = true;
  // Byte mode needs both the flag and a positive maximum.
  const bool byte_mode = update.byte_flag && update.maximum > 0;
  bool byte_mode_changed = true;
  // While byte mode was on, each update redraws the values, refreshing time and rate; on the
  // update that turns it off, DrawValues draws empty texts and so erases them.
  const bool byte_mode_was_on = byte_mode_;
  if (!first) {
    status_changed = !SameText(status_text_, update.status_text);
    range_changed = position_ != update.position || minimum_ != update.minimum ||
                    maximum_ != update.maximum;
    byte_mode_changed = byte_mode_ != byte_mode;
    location_changed = !SameText(location_text_, update.location_text);
  }
  status_text_ = update.status_text;
  location_text_ = update.location_text;
  position_ = update.position;
  minimum_ = update.minimum;
  maximum_ = update.maximum;
  byte_mode_ = byte_mode;
  rate_ = update.rate;
  cancel_handler_ = update.cancel_handler;
  // State is stored before Create, so a failed creation still keeps the latest values.
  if (first) Create();
  if (window_ == nullptr) return;

  if ((range_changed || first) && bar_ != nullptr) {
    if (update.byte_display) {
      // Byte display counts in kilobytes with a maximum of at least 1: 4096 and 1024 bytes give 4
      // and 1, and a maximum under 1024 bytes gives 1.
      bar_->Create(window_, true, std::max<std::int64_t>(maximum_ / 1024, 1), position_ / 1024);
    } else {
      bar_->Create(window_, false, 0, 0);
    }
    // The position is then set on the 0..10000 scale: 1024 in 0..4096 gives 2500.
    plat::SendMessageA(bar_->window(), plat::PBM_SETPOS,
                       static_cast<plat::WPARAM>(ProgressBarPosition(position_, minimum_, maximum_)),
                       0);
  }
  // List 0 is rebuilt when either list changes, because its bracket depends on list 1's step
  // count.
  if (lists_[0] != nullptr && (first || update.list0_changed || update.list1_changed)) {
    // The bracket spans the entries of list 1.
    const std::int32_t entries = owner_ != nullptr ? owner_->GetStepCount(1) : 0;
    const int line = env_->normal_line_height;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    // With a 13-pixel line, one entry puts top and bottom at 7, and three entries give a bottom of
    // 3*(14+2)-2 = 46; zero entries, or no owner, leave both at 0.
    if (entries == 1) {
      top = bottom = line * 14 / 26;
    } else if (entries > 1) {
      bottom = entries * (line * 14 / 13 + 2) - 2;
    }
    lists_[0]->Create(window_, top, bottom);
  }
  if (lists_[1] != nullptr && (first || update.list1_changed)) lists_[1]->Create(window_, 0, 0);
  // An empty status hides the bar and lists, and while hidden DrawTextArea only erases.
  const bool show = status_text_.HasText();
  if (first) {
    ShowChildren(show);
    plat::InvalidateRect(window_, nullptr, status_changed ? 1 : 0);
  } else if (status_changed || location_changed || byte_mode_changed || byte_mode_was_on) {
    // A change of visibility redraws every row, since hidden rows were erased and not drawn.
    const bool visibility_changed = show != children_shown_;
    ShowChildren(show);
    plat::HDC dc = plat::GetDC(window_);
    if (status_changed || visibility_changed) DrawStatusRow(dc, true);
    if (visibility_changed) DrawTasksLabel(dc, true);
    if (location_changed || visibility_changed) DrawLocationRow(dc, true);
    if (byte_mode_changed || visibility_changed) DrawLabels(dc, true);
    if (byte_mode_was_on || visibility_changed) DrawValues(dc, true);
    plat::ReleaseDC(window_, dc);
  }
  // The system menu is changed only while the screen is visible.
  if (plat::IsWindowVisible(window_)) {
    // The main window closes only where the screen can be cancelled.
    plat::EnableMenuItem(plat::GetSystemMenu(env_->main_window, 0), plat::SC_CLOSE,
                         plat::MF_BYCOMMAND |
                             (cancel_handler_ != nullptr ? plat::MF_ENABLED : plat::MF_GRAYED));
  }
  EnableCancel(cancel_handler_ != nullptr);
  // The window is shown only after its first contents are set.
  if (first) plat::ShowWindow(window_, plat::SW_SHOWNORMAL);
}

void ngw_StatusWinC::ResetBar() {
  if (bar_ != nullptr) bar_->Reset();
}

bool ngw_StatusWinC::EnableCancel(bool on) {
  const bool previous = cancel_enabled_;
  cancel_enabled_ = on;
  return previous;
}

void ngw_StatusWinC::ShowChildren(bool show) {
  children_shown_ = show;
  for (const auto& list : lists_) {
    if (list != nullptr && list->window() != nullptr) {
      plat::ShowWindow(list->window(), show ? plat::SW_SHOW : plat::SW_HIDE);
    }
  }
  if (bar_ != nullptr && bar_->window() != nullptr) {
    plat::ShowWindow(bar_->window(), show ? plat::SW_SHOW : plat::SW_HIDE);
  }
}

plat::LRESULT ngw_StatusWinC::WindowProc(plat::HWND window, plat::UINT message,
                                         plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_MOUSEMOVE:
      plat::SetCursor(plat::LoadCursorA(nullptr, plat::IDC_ARROW));
      break;
    case kRefreshRequest:
      // The owner's refresh runs here, on the screen's thread; a null owner makes this a no-op.
      if (owner_ != nullptr) owner_->RefreshProgress(false);
      return 0;
    case kRegionSizeQuery: {
      // lparam points to two int32 values, filled with width then height.
      auto* size = reinterpret_cast<std::int32_t*>(lparam);
      size[0] = env_->default_dialog_width;
      size[1] = env_->default_dialog_height;
      return 0;
    }
    case plat::WM_COMMAND:
      if (plat::LOWORD(wparam) == kCancelCommand) {
        // Default processing runs first, then the handler; with no handler, Escape and Cancel do
        // nothing more.
        const plat::LRESULT result = plat::DefWindowProcA(window, message, wparam, lparam);
        if (cancel_handler_ != nullptr) cancel_handler_();
        return result;
      }
      break;
    case plat::WM_SIZE: {
      // The new client width and height come from the low and high words of lparam.
      layout_ = ComputeLayout(plat::LOWORD(static_cast<std::uintptr_t>(lparam)),
                              plat::HIWORD(static_cast<std::uintptr_t>(lparam)),
                              env_->normal_average_width, env_->normal_line_height);
      struct PlacedT {
        plat::HWND window;
        const plat::RECT* rect;
      };
      for (const PlacedT& placed :
           {PlacedT{bar_ != nullptr ? bar_->window() : nullptr, &layout_.bar},
            PlacedT{lists_[0] != nullptr ? lists_[0]->window() : nullptr, &layout_.list0},
            PlacedT{lists_[1] != nullptr ? lists_[1]->window() : nullptr, &layout_.list1}}) {
        // Children whose windows were never made are skipped.
        if (placed.window == nullptr) continue;
        plat::MoveWindow(placed.window, placed.rect->left, placed.rect->top,
                         placed.rect->right - placed.rect->left,
                         placed.rect->bottom - placed.rect->top, 1);
      }
      // Rows have moved, so the whole window is repainted with its background erased.
      plat::InvalidateRect(window, nullptr, 1);
      return 0;
    }
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT paint{};
      plat::HDC dc = plat::BeginPaint(window, &paint);
      PaintRows(dc);
      plat::EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

void ngw_StatusWinC::PaintRows(plat::HDC dc) {
  DrawStatusRow(dc, false);
  DrawTasksLabel(dc, false);
  DrawLocationRow(dc, false);
  DrawLabels(dc, false);
  // Labels are always drawn (empty outside byte mode), but values only in byte mode.
  if (byte_mode_) DrawValues(dc, false);
}

ngi_OutputStringC ngw_StatusWinC::Message(std::uint32_t id, const char* default_text) const {
  ngi_OutputStringC out;
  FormatMessageById(env_->string_manager, &out, 0, id, default_text);
  // Clearing the flags removes any truncator pointer, so the caller's default truncator is used.
  out.SetFlags(0);
  return out;
}

void ngw_StatusWinC::DrawTextArea(plat::HDC dc, bool erase, const ngi_OutputStringC& text,
                                  krk_StringTruncatorI* default_truncator, const plat::RECT& rect,
                                  bool bold, bool right_aligned) {
  if (erase) {
    // The erased area reaches one pixel past the right and bottom edges.
    const plat::RECT grown{rect.left, rect.top, rect.right + 1, rect.bottom + 1};
    plat::FillRect(dc, &grown, background_);
  }
  // After erasing, an empty text or hidden children leave the row blank.
  if (!text.HasText() || !children_shown_) return;
  const plat::HGDIOBJ old_font =
      plat::SelectObject(dc, plat::ToObject(bold ? env_->bold_font : env_->normal_font));
  // A truncator carried by the text takes precedence over the default.
  krk_StringTruncatorI* truncator = OwnTruncator(text);
  if (truncator == nullptr) truncator = default_truncator;
  const std::string fitted = FitText(dc, truncator, text.GetText(), rect, false);
  // Transparent mode lets the background brush show through; mode, colour and font are each
  // restored afterwards.
  const int old_mode = plat::SetBkMode(dc, plat::TRANSPARENT);
  const plat::COLORREF old_colour = plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_BTNTEXT));
  plat::RECT r = rect;
  plat::DrawTextA(dc, fitted.c_str(), -1, &r,
                  plat::DT_NOPREFIX | plat::DT_NOCLIP | plat::DT_WORDBREAK |
                      (right_aligned ? plat::DT_RIGHT : 0));
  plat::SetTextColor(dc, old_colour);
  plat::SetBkMode(dc, old_mode);
  plat::SelectObject(dc, old_font);
}

void ngw_StatusWinC::DrawStatusRow(plat::HDC dc, bool erase) {
  const std::string text = status_text_.GetText();
  // A tab splits the status into a left part and a right-aligned remainder.
  const std::size_t tab = text.find('\t');
  if (tab == std::string::npos) {
    DrawTextArea(dc, erase, status_text_, GetFilePathTruncator(), layout_.status, false, false);
    return;
  }
  // The part before the tab at the left, whole; the rest shortened to the room left, at the right.
  ngi_OutputStringC before(text.substr(0, tab).c_str(), status_text_.GetFlags());
  const plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(env_->normal_font));
  plat::RECT measured = layout_.status;
  // DT_CALCRECT only measures, so measured.right is where the left part ends.
  plat::DrawTextA(dc, before.GetText(), -1, &measured,
                  plat::DT_CALCRECT | plat::DT_SINGLELINE | plat::DT_NOCLIP | plat::DT_NOPREFIX);
  plat::SelectObject(dc, old_font);
  DrawTextArea(dc, erase, before, GetFilePathTruncator(), layout_.status, false, false);
  plat::RECT rest = layout_.status;
  rest.left = measured.right + 1;
  const std::string after = text.substr(tab + 1);
  std::vector<char> buffer(after.size() + 1);
  // Room is counted in characters: 120 free pixels at an average width of 6 allow 20; a zero
  // average width allows the whole remainder.
  const int room = env_->normal_average_width > 0
                       ? (rest.right - rest.left) / env_->normal_average_width
                       : static_cast<int>(after.size());
  GetFilePathTruncator()->Truncate(after.c_str(), buffer.data(), room);
  // The remainder is drawn without erasing, because the earlier call already erased the whole
  // status row.
  DrawTextArea(dc, false, ngi_OutputStringC(buffer.data()), GetFilePathTruncator(), rest, false,
               true);
}

void ngw_StatusWinC::DrawLocationRow(plat::HDC dc, bool erase) {
  DrawTextArea(dc, erase, location_text_, GetURLTruncator(), layout_.location, true, false);
}

void ngw_StatusWinC::DrawTasksLabel(plat::HDC dc, bool erase) {
  DrawTextArea(dc, erase, Message(kTasksText, "Tasks:"), SimpleTruncator(), layout_.tasks, true,
               false);
}

void ngw_StatusWinC::DrawLabels(plat::HDC dc, bool erase) {
  const ngi_OutputStringC none;
  // Outside byte mode the labels get empty texts, so an erasing draw clears them.
  DrawTextArea(dc, erase, byte_mode_ ? Message(kTimeLabelText, "Estimated time remaining:") : none,
               SimpleTruncator(), layout_.time_label, false, false);
  DrawTextArea(dc, erase, byte_mode_ ? Message(kRateLabelText, "Current download rate:") : none,
               SimpleTruncator(), layout_.rate_label, false, false);
}

void ngw_StatusWinC::DrawValues(plat::HDC dc, bool erase) {
  std::string time;
  std::string rate;
  if (byte_mode_) {
    // Remaining time comes from position, maximum and rate; outside byte mode both strings stay
    // empty and the value cells are cleared.
    time = RemainingTimeText(env_->string_manager, RemainingSeconds(position_, maximum_, rate_));
    rate = RateText(env_->string_manager, rate_);
  }
  DrawTextArea(dc, erase, ngi_OutputStringC(time.c_str()), SimpleTruncator(), layout_.time_value,
               false, true);
  DrawTextArea(dc, erase, ngi_OutputStringC(rate.c_str()), SimpleTruncator(), layout_.rate_value,
               false, true);
}
