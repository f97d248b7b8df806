// The main window: the one top-level window of the windowed interface. It has no controls of its
// own; its client area holds six regions, and every screen of the program is a child window that
// asks for a region with a private message. The window sizes itself around the regions it holds,
// draws 3-D frames around framed regions, and gives a region back to the window that was there
// before when the window that displaced it goes away (a child dialog takes the progress screen's
// place while it is shown, and the progress screen comes back afterwards).
#pragma once

#include <cstdint>
#include <string>

#include "agent/ui/window_base.h"

// The private messages of the main window and its region windows.
inline constexpr plat::UINT kMainAddRegion = 0x8001;     // wParam window, lParam placement flags
inline constexpr plat::UINT kMainRemoveRegion = 0x8002;  // wParam window
inline constexpr plat::UINT kRegionSizeQuery = 0x8005;   // lParam -> {width, height}, to overwrite
inline constexpr plat::UINT kMainTitlePair = 0x8006;     // lParam -> {text while minimised, title}

// Frames of a region.
inline constexpr std::uint16_t kRegionSunken = 0x100;
inline constexpr std::uint16_t kRegionRaised = 0x200;
inline constexpr int kRegionCount = 6;

// The region the placement flags choose, -1 for none.
int MainWindowRegionOf(plat::LPARAM flags);

// A visible child window of the environment's main window, of the class and at the rectangle,
// bound to the object and given to the main window with the placement flags; null without a main
// window or when it cannot be made.
plat::HWND ngw_CreateRegionWindow(ngw_MSWindowBaseC* object, const char* class_name,
                                  const plat::RECT& rect, plat::LPARAM placement);
// Unbinds the region window, takes it out of the main window and destroys it.
void ngw_DestroyRegionWindow(ngw_MSWindowBaseC* object, plat::HWND window);

class ngw_MainWindowC : public ngw_MSWindowBaseC {
 public:
  // Registers the class (once per process) and creates the window, hidden, at the main window
  // rectangle; records it as the environment's main window. No window when the class cannot be
  // registered.
  ngw_MainWindowC(ngw_WindowEnvC* env, const char* title);
  ~ngw_MainWindowC() override;

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  plat::HWND RegionWindow(int region) const { return regions_[region]; }
  std::uint16_t RegionStyle(int region) const { return styles_[region]; }
  bool minimised() const { return minimised_; }

 private:
  void AddRegion(plat::HWND child, plat::LPARAM flags);
  void RemoveRegion(plat::HWND child);
  void Layout();
  void PaintFrames(plat::HDC dc);
  void ChangeTitle(const char* const* pair);
  void EndSession(plat::LPARAM lparam);
  void SetTitleIfChanged(const char* title);

  plat::HWND window_ = nullptr;
  plat::HWND regions_[kRegionCount] = {};
  std::uint16_t styles_[kRegionCount] = {};
  int displaced_region_ = -1;
  plat::HWND displaced_window_ = nullptr;
  std::uint16_t displaced_style_ = 0;
  bool has_saved_title_ = false;
  std::string saved_title_;
  bool minimised_ = false;
  plat::HBRUSH background_ = nullptr;
};
