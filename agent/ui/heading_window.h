// The two small windows above the progress screen: the heading window (the heading title and
// text of the progress, at start-up the product banner) and the activity window (an animation of
// 24 frames telling that work is going on). Both are children of the main window, placed in its
// regions 1 and 2; their windows are made by their first update.
#pragma once

#include <cstdint>
#include <string>

#include "agent/ui/window_base.h"
#include "common/interact_api/output_string.h"

class ngw_HeadingWinC : public ngw_MSWindowBaseC {
 public:
  explicit ngw_HeadingWinC(ngw_WindowEnvC* env);
  ~ngw_HeadingWinC() override;

  void Update(const ngi_OutputStringC& title, const ngi_OutputStringC& text);

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  // Draws the title and the text into the context's area (the window's client area when
  // painting); gives the lines drawn, for the title and the body.
  void PaintInto(plat::HDC dc, const plat::RECT& client, std::string* title_lines,
                 std::string* body_lines);

 private:
  plat::HWND window_ = nullptr;
  ngi_OutputStringC title_;
  ngi_OutputStringC text_;
  bool changed_ = false;
  plat::HBRUSH brush_ = nullptr;
};

class ngw_ActivityWinC : public ngw_MSWindowBaseC {
 public:
  static constexpr plat::UINT_PTR kTimer = 9999;
  static constexpr int kFrames = 24;

  // The activity stands still while the progress screen shows a status.
  explicit ngw_ActivityWinC(ngw_WindowEnvC* env);
  ~ngw_ActivityWinC() override;

  void SetState(std::int32_t state);

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  bool still() const { return still_; }
  int frame() const { return frame_; }

 private:
  plat::HWND window_ = nullptr;
  std::int32_t state_ = 0;
  bool still_ = false;
  int frame_ = 0;
};
