// The program's own progress bar: a self-drawn bar with its percentage (or, in byte-count mode,
// "<done> of <total>") centred on it, in two colours split at the fill edge. It answers the
// messages of the common progress control and repaints only what an update changed.
#pragma once

#include <cstdint>

#include "agent/ui/window_base.h"

class ngw_ProgressBarWinC : public ngw_MSWindowBaseC {
 public:
  // The bar's rectangle in its parent's client coordinates. Registers the class once per process.
  ngw_ProgressBarWinC(ngw_WindowEnvC* env, int left, int top, int right, int bottom);
  ~ngw_ProgressBarWinC() override;

  // Makes the window on first call; in byte mode, takes the total (when above 0) and the done
  // count (when 0 or more), in kilobytes. Nothing when the class could not be registered.
  void Create(plat::HWND parent, bool byte_mode, std::int64_t total_kb, std::int64_t done_kb);
  // Percentage mode again, and the text drawn anew; the range and the position stay.
  void Reset();

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  std::uint32_t position() const { return position_; }
  std::uint32_t minimum() const { return minimum_; }
  std::uint32_t maximum() const { return maximum_; }
  std::uint32_t step() const { return step_; }
  bool byte_mode() const { return byte_mode_; }
  // Painting off: position messages change the state but draw nothing (for measuring).
  void set_painting(bool painting) { painting_ = painting; }

 private:
  void Repaint();
  void Paint(plat::HDC dc, bool full);
  void PaintPercentage(plat::HDC dc, bool full);
  void PaintByteCount(plat::HDC dc, bool forced);
  int FillEdge() const;
  plat::RECT CentredText(plat::HDC dc, const char* text) const;
  void DrawSplitText(plat::HDC dc, const char* text, const plat::RECT& text_rect,
                     const plat::RECT& filled_clip, const plat::RECT& unfilled_clip, bool opaque);

  plat::HWND window_ = nullptr;
  plat::HWND parent_ = nullptr;
  plat::HBRUSH background_;
  plat::HBRUSH fill_;
  plat::RECT rect_;
  plat::RECT client_{};
  std::uint32_t position_ = 0;
  std::uint32_t minimum_ = 0;
  std::uint32_t maximum_ = 100;
  std::uint32_t step_ = 10;
  int last_edge_ = 0;
  plat::RECT last_text_{};
  int last_percent_ = -1;
  bool byte_mode_ = false;
  std::int64_t total_kb_ = -1;
  std::int64_t done_kb_ = -1;
  std::int64_t last_done_kb_ = -1;
  bool painting_ = true;
};
