// The image display of the windowed interface: the current image of an image interaction (a
// package's picture, or the logo beside the progress screen) drawn in a region of the main window.
// An image with a link shows the link as a tool tip, and a click on the image opens it.
//
// An image comes only from the program's own pictures ("%name") or from a picture file (any other
// text). The "%name@library" form never loads the library: it shows the program's logo, as it
// would when the library could not be loaded. A link is never run as a command: it goes to the
// link opener, which opens web addresses only.
//
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/ui/hyperlink.h"
#include "agent/ui/interaction_base.h"
#include "agent/ui/window_base.h"
#include "platform/gdi.h"
#include "platform/ui.h"

// Where an image spec text says an image comes from.
struct ngw_ImageSourceT {
  enum KindT { kOwnImage, kFile };
  KindT kind = kFile;
  // The program's own picture's name, or the file's path.
  std::string name;
  // The text named a library ("%name@library"), which is not loaded: the logo is shown.
  bool library_refused = false;
};
ngw_ImageSourceT ngw_ParseImageSpec(std::string_view spec);

// The program's own pictures by name (letter case ignored): "logo", 115 x 315 pixels. Null for
// another name. The caller deletes the bitmap.
inline constexpr int kLogoWidth = 115;
inline constexpr int kLogoHeight = 315;
plat::HBITMAP ngw_LoadOwnImage(std::string_view name);

// Loads the image that the text names: a bitmap and its size, or null and 0 x 0 when it cannot be
// loaded (a missing or truncated file, an unknown name).
plat::HBITMAP ngw_LoadImageOfSpec(std::string_view spec, int* width, int* height);

// Opens a link for the user: OpenHyperlink (agent/ui/hyperlink.h), which opens web addresses only
// and refuses and logs anything else; tests give one of their own.
using ngw_LinkOpenerT = std::function<std::int32_t(const char* link)>;

// The display window of one image interaction, window class "korrimatImageDisplay".
class ngw_ImageDisplayImpC : public ngw_MSWindowBaseC {
 public:
  // Registers the class on the first construction.
  ngw_ImageDisplayImpC(ngw_WindowEnvC* env, std::int32_t placement);
  // Takes the window out of the main window and destroys it and the tool tip.
  ~ngw_ImageDisplayImpC() override;

  // The interaction whose current image is shown (read afresh at each load); marks the display
  // changed, so the next Show loads the image again.
  void SetReference(const ngi_ImageInteractionC* source);
  // Loads the image when it changed, makes and places the window the first time, and repaints it
  // when it changed.
  void Show();
  void SetLinkOpener(ngw_LinkOpenerT opener) { opener_ = std::move(opener); }

  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override;

  plat::HWND window() const { return window_; }
  plat::HWND tooltip() const { return tooltip_; }
  int image_width() const { return image_rect_.right; }
  int image_height() const { return image_rect_.bottom; }
  bool busy() const { return busy_; }

 private:
  const ImageSpecC* Image() const { return source_ != nullptr ? source_->GetImage() : nullptr; }
  bool HasLink() const;
  void Load();
  void Paint(plat::HWND window);
  void CreateTooltip(const char* link);
  void SetLinkCursor() const;

  plat::HWND window_ = nullptr;
  const ngi_ImageInteractionC* source_ = nullptr;
  bool placed_ = false;
  plat::RECT image_rect_{};
  plat::HBITMAP bitmap_ = nullptr;
  bool button_down_ = false;
  bool busy_ = false;
  std::int32_t placement_;
  plat::HWND tooltip_ = nullptr;
  bool changed_ = true;
  ngw_LinkOpenerT opener_ = &OpenHyperlink;
};

// The windowed image interaction: the display is made at the first ShowImage(true) and goes at
// ShowImage(false).
class ngw_ImageInteractionC : public ngi_ImageInteractionC {
 public:
  ngw_ImageInteractionC(ngw_WindowEnvC* env, std::int32_t placement)
      : env_(env), placement_(placement) {}
  ~ngw_ImageInteractionC() override;

  void ShowImage(bool show) override;
  void RedrawImage() override;
  // The manager's image acquisition: forget the image, or hide the display.
  void Reset() { ResetImages(); }
  void Hide() { ShowImage(false); }

  void SetLinkOpener(ngw_LinkOpenerT opener) { opener_ = std::move(opener); }
  ngw_ImageDisplayImpC* display() const { return display_.get(); }

 private:
  std::unique_ptr<ngw_ImageDisplayImpC> display_;
  ngw_WindowEnvC* env_;
  std::int32_t placement_;
  ngw_LinkOpenerT opener_ = &OpenHyperlink;
};
