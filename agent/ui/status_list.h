// The status item list of the progress screen: the task names of one of the progress's two step
// lists, the current one in bold while it runs, ticks and crosses before the finished ones, and
// a bracket on the right edge that ties the current task to the detail lines beside the list.
#pragma once

#include <cstdint>

#include "agent/ui/window_base.h"
#include "common/interact_api/interactions.h"

class ngw_StatusItemListWinC : public ngw_MSWindowBaseC {
 public:
  // The rectangle in the parent's client coordinates; spacing in tenths of a line.
  ngw_StatusItemListWinC(ngw_WindowEnvC* env, ngi_ProgressInteractionI* source,
                         std::int32_t list, std::int32_t spacing_tenths, int left, int top,
                         int right, int bottom);
  ~ngw_StatusItemListWinC() override;

  // Makes the window on first call, else redraws it; keeps the bracket's ends.
  void Create(plat::HWND parent, std::int32_t bracket_top, std::int32_t bracket_bottom);

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  // Paints the rows into the context (the window's, when painting).
  void Paint(plat::HDC dc, bool erase, const plat::RECT& paint_rect);

 private:
  plat::HWND window_ = nullptr;
  plat::HWND parent_ = nullptr;
  plat::HBRUSH background_;
  ngi_ProgressInteractionI* source_;
  std::int32_t list_;
  std::int32_t row_spacing_;
  std::int32_t bracket_top_ = 0;
  std::int32_t bracket_bottom_ = 0;
  plat::RECT rect_;
};
