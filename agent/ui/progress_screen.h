// The progress screen: the main window's region-3 child that shows what the agent is doing — the
// location and status rows, the progress bar (percent or byte counts), the remaining time and
// the transfer rate, and the "Tasks:" label over the step lists. Its window is made by its first
// update; later updates redraw only the rows whose content or visibility changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/ui/progress_bar.h"
#include "agent/ui/status_list.h"
#include "agent/ui/window_base.h"
#include "common/interact_api/interactions.h"

class krk_StringTruncatorI;

// What one update of the screen shows.
struct ngw_StatusUpdateT {
  ngi_OutputStringC status_text;
  std::int64_t position = 0;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  bool byte_flag = false;
  bool byte_display = false;
  double rate = 0;
  bool list0_changed = false;
  bool list1_changed = false;
  ngi_OutputStringC location_text;
  ngi_CancelHandlerT cancel_handler = nullptr;
};

// The bar position (0 to 10000) for the position in the range.
std::int32_t ProgressBarPosition(std::int64_t position, std::int64_t minimum, std::int64_t maximum);

class ngw_StatusWinC : public ngw_MSWindowBaseC {
 public:
  // The command Escape and the Cancel button send.
  static constexpr plat::WORD kCancelCommand = 2;
  // Posted by a thread other than the screen's: the owner refreshes on the screen's thread.
  static constexpr plat::UINT kRefreshRequest = 0x8010;

  ngw_StatusWinC(ngw_WindowEnvC* env, ngi_ProgressInteractionI* owner);
  ~ngw_StatusWinC() override;

  void Update(const ngw_StatusUpdateT& update);
  void ResetBar();
  // Returns the previous state.
  bool EnableCancel(bool on);
  bool IsCancelEnabled() const { return cancel_enabled_; }

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  ngw_ProgressBarWinC* bar() { return bar_.get(); }
  ngw_StatusItemListWinC* list(int index) { return lists_[index].get(); }
  bool children_shown() const { return children_shown_; }
  double rate() const { return rate_; }

  // The layout of the client size (w, h), as the screen's rows take it.
  struct LayoutT {
    plat::RECT location;
    plat::RECT status;
    plat::RECT bar;
    plat::RECT time_label;
    plat::RECT time_value;
    plat::RECT rate_label;
    plat::RECT rate_value;
    plat::RECT tasks;
    plat::RECT list0;
    plat::RECT list1;
  };
  static LayoutT ComputeLayout(int width, int height, int average_width, int line_height);

 private:
  void Create();
  void ShowChildren(bool show);
  void PaintRows(plat::HDC dc);
  void DrawTextArea(plat::HDC dc, bool erase, const ngi_OutputStringC& text,
                    krk_StringTruncatorI* default_truncator, const plat::RECT& rect, bool bold,
                    bool right_aligned);
  void DrawStatusRow(plat::HDC dc, bool erase);
  void DrawLocationRow(plat::HDC dc, bool erase);
  void DrawTasksLabel(plat::HDC dc, bool erase);
  void DrawLabels(plat::HDC dc, bool erase);
  void DrawValues(plat::HDC dc, bool erase);
  ngi_OutputStringC Message(std::uint32_t id, const char* default_text) const;

  ngi_ProgressInteractionI* owner_;
  plat::HWND window_ = nullptr;
  plat::HACCEL previous_table_ = nullptr;
  plat::HWND previous_target_ = nullptr;
  plat::HACCEL table_ = nullptr;
  ngi_CancelHandlerT cancel_handler_ = nullptr;
  plat::HBRUSH background_;
  ngi_OutputStringC status_text_;
  ngi_OutputStringC location_text_;
  std::int64_t position_ = 0;
  std::int64_t minimum_ = 0;
  std::int64_t maximum_ = 0;
  bool byte_mode_ = false;
  double rate_ = 0;
  bool children_shown_ = false;
  bool created_ = false;
  bool cancel_enabled_ = false;
  LayoutT layout_{};
  std::unique_ptr<ngw_ProgressBarWinC> bar_;
  std::unique_ptr<ngw_StatusItemListWinC> lists_[2];
};
