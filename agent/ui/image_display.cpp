/*
 * Turns an image spec text into a bitmap and shows it in a region of the main window, with an
 * optional link. ngw_ParseImageSpec sorts the text into the program's own picture or a file;
 * ngw_LoadImageOfSpec draws the logo or loads the file and gives its size. ngw_ImageDisplayImpC
 * keeps that bitmap, creates its region window and tool tip at the first Show, paints it, and on a
 * click hands a copy of the link to its opener. ngw_ImageInteractionC creates the display at
 * ShowImage(true) and destroys it at ShowImage(false); the window class and cursors are shared
 * state, set up by the first display constructed.
 */
#include "agent/ui/image_display.h"

#include <strings.h>

#include <string>
#include <utility>

#include "agent/ui/main_window.h"
#include "common/log/log_manager.h"
#include "platform/window_station.h"

namespace {

constexpr char kOwnImageMark = '%';
constexpr char kLibraryMark = '@';
constexpr char kLogoName[] = "logo";
constexpr char kHyperlinkCursor[] = "hyperlnk";

bool image_class_registered = false;
// Set at the first attempt, so a failed registration is never retried; image_class_registered then
// keeps every Show from creating a window.
bool class_tried = false;
plat::HCURSOR arrow_cursor = nullptr;
plat::HCURSOR starting_cursor = nullptr;
plat::HCURSOR hyperlink_cursor = nullptr;

void LogLine(const std::string& text) {
  GetLogManager()->LogMessage(kUiLogCategory, 0, kUiLogLineMessage, kUiLogLineText, text.c_str());
}

// The logo: a blue ground that lightens towards the bottom, a parcel tied with a ribbon, and the
// product's name under it.
void DrawLogo(plat::HDC dc) {
  for (int y = 0; y < kLogoHeight; ++y) {
    // shade runs from 0 at the top to 314 * 96 / 315 = 95 at the bottom, so the colour goes from
    // (16, 48, 112) to (63, 143, 207).
    const int shade = y * 96 / kLogoHeight;
    plat::HBRUSH row = plat::CreateSolidBrush(plat::RGB(16 + shade / 2, 48 + shade, 112 + shade));
    const plat::RECT line{0, y, kLogoWidth, y + 1};
    plat::FillRect(dc, &line, row);
    // Each row's brush is deleted once its row is filled, so the 315 rows hold no more than one
    // brush at a time.
    plat::DeleteObject(plat::ToObject(row));
  }
  plat::HBRUSH box = plat::CreateSolidBrush(plat::RGB(196, 148, 88));
  plat::HBRUSH ribbon = plat::CreateSolidBrush(plat::RGB(200, 32, 40));
  plat::HPEN edge = plat::CreatePen(plat::PS_SOLID, 1, plat::RGB(96, 64, 32));
  plat::HGDIOBJ old_brush = plat::SelectObject(dc, plat::ToObject(box));
  plat::HGDIOBJ old_pen = plat::SelectObject(dc, plat::ToObject(edge));
  plat::Rectangle(dc, 22, 60, 94, 124);
  const plat::RECT across{22, 86, 94, 96};
  const plat::RECT down{53, 60, 63, 124};
  plat::FillRect(dc, &across, ribbon);
  plat::FillRect(dc, &down, ribbon);
  // The DC's own brush and pen go back in before box and edge are deleted, so neither is deleted
  // while it is selected.
  plat::SelectObject(dc, old_brush);
  plat::SelectObject(dc, old_pen);
  plat::DeleteObject(plat::ToObject(box));
  plat::DeleteObject(plat::ToObject(ribbon));
  plat::DeleteObject(plat::ToObject(edge));
  plat::HFONT font = plat::CreateFontA(-13, 0, 0, 0, plat::FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0,
                                       kPreferredFontFace);
  plat::HGDIOBJ old_font = plat::SelectObject(dc, plat::ToObject(font));
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextColor(dc, plat::RGB(255, 255, 255));
  plat::RECT name{0, 140, kLogoWidth, 200};
  // The '\n' splits the name over two centred lines; DT_NOPREFIX draws any '&' as itself.
  plat::DrawTextA(dc, "Parcel\nSteward", -1, &name, plat::DT_CENTER | plat::DT_NOPREFIX);
  plat::SelectObject(dc, old_font);
  plat::DeleteObject(plat::ToObject(font));
}

}  // namespace

ngw_ImageSourceT ngw_ParseImageSpec(std::string_view spec) {
  ngw_ImageSourceT source;
  if (spec.empty() || spec.front() != kOwnImageMark) {
    source.kind = ngw_ImageSourceT::kFile;
    source.name = std::string(spec);
    return source;
  }
  source.kind = ngw_ImageSourceT::kOwnImage;
  const std::string_view name = spec.substr(1);
  // An '@' anywhere after the mark refuses the library: "%a@b@c" and "%@/tmp/x.so" both give the
  // logo.
  const std::size_t at = name.find(kLibraryMark);
  if (at == std::string_view::npos) {
    source.name = std::string(name);
    return source;
  }
  // A picture of another library: that library is never loaded, so the program's logo stands in,
  // as it does for a library that cannot be loaded.
  source.name = kLogoName;
  source.library_refused = true;
  return source;
}

plat::HBITMAP ngw_LoadOwnImage(std::string_view name) {
  // The length must be exactly 4 and the letters match in any case: "LOGO" is drawn, "logos" and
  // "" give null.
  if (name.size() != sizeof kLogoName - 1 || strncasecmp(name.data(), kLogoName, name.size()) != 0) {
    return nullptr;
  }
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  plat::HBITMAP bitmap = plat::CreateCompatibleBitmap(dc, kLogoWidth, kLogoHeight);
  if (bitmap != nullptr) {
    plat::HGDIOBJ old = plat::SelectObject(dc, plat::ToObject(bitmap));
    DrawLogo(dc);
    // The bitmap is selected out before the DC is deleted, so it outlives the DC and goes to the
    // caller.
    plat::SelectObject(dc, old);
  }
  plat::DeleteDC(dc);
  return bitmap;
}

plat::HBITMAP ngw_LoadImageOfSpec(std::string_view spec, int* width, int* height) {
  *width = 0;
  *height = 0;
  const ngw_ImageSourceT source = ngw_ParseImageSpec(spec);
  // This only logs; the logo named by the parse is still loaded below.
  if (source.library_refused) {
    LogLine("The image \"" + std::string(spec) +
            "\" names a library, which is not loaded; the logo is shown instead.");
  }
  plat::HBITMAP bitmap = nullptr;
  if (source.kind == ngw_ImageSourceT::kOwnImage) {
    bitmap = ngw_LoadOwnImage(source.name);
  } else if (!source.name.empty() && source.name.find('\0') == std::string::npos) {
    bitmap = static_cast<plat::HBITMAP>(plat::LoadImageA(
        nullptr, source.name.c_str(), plat::IMAGE_BITMAP, 0, 0,
        plat::LR_CREATEDIBSECTION | plat::LR_DEFAULTSIZE | plat::LR_LOADFROMFILE));
  }
  if (bitmap == nullptr) return nullptr;
  plat::BITMAP description{};
  // A bitmap whose description cannot be read is deleted, so the caller gets null and 0 x 0 as for
  // a missing file.
  if (plat::GetObjectA(plat::ToObject(bitmap), sizeof description, &description) == 0) {
    plat::DeleteObject(plat::ToObject(bitmap));
    return nullptr;
  }
  *width = description.bmWidth;
  *height = description.bmHeight;
  return bitmap;
}

// ---- The display ---------------------------------------------------------------------------

ngw_ImageDisplayImpC::ngw_ImageDisplayImpC(ngw_WindowEnvC* env, std::int32_t placement)
    : ngw_MSWindowBaseC(env), placement_(placement) {
  // The class and cursors are shared by every display, and only the first construction sets them
  // up.
  if (!class_tried) {
    class_tried = true;
    image_class_registered = ngw_RegisterWindowClass(env, kImageDisplayClass);
    arrow_cursor = plat::LoadCursorA(nullptr, plat::IDC_ARROW);
    starting_cursor = plat::LoadCursorA(nullptr, plat::IDC_APPSTARTING);
    // The hand pointer comes from the program's module and may be null; SetLinkCursor then uses
    // the arrow.
    hyperlink_cursor = plat::LoadCursorA(env->module_instance, kHyperlinkCursor);
  }
}

ngw_ImageDisplayImpC::~ngw_ImageDisplayImpC() {
  if (tooltip_ != nullptr) plat::DestroyWindow(tooltip_);
  tooltip_ = nullptr;
  if (window_ != nullptr) {
    // A window placed in a region is removed through the main window; one that was never placed is
    // detached from this object and destroyed directly.
    if (placed_) {
      ngw_DestroyRegionWindow(this, window_);
    } else {
      Detach(window_);
      plat::DestroyWindow(window_);
    }
    window_ = nullptr;
  }
  if (bitmap_ != nullptr) plat::DeleteObject(plat::ToObject(bitmap_));
}

// source_ is not owned and is read again at each Load and message, so the interaction must outlive
// the display.
void ngw_ImageDisplayImpC::SetReference(const ngi_ImageInteractionC* source) {
  source_ = source;
  changed_ = true;
}

bool ngw_ImageDisplayImpC::HasLink() const {
  const ImageSpecC* image = Image();
  return image != nullptr && image->GetLink() != nullptr;
}

void ngw_ImageDisplayImpC::Load() {
  // The old bitmap and size go first, so a failed load leaves an empty 0 x 0 display and not the
  // previous picture.
  if (bitmap_ != nullptr) plat::DeleteObject(plat::ToObject(bitmap_));
  bitmap_ = nullptr;
  image_rect_ = plat::RECT{0, 0, 0, 0};
  const ImageSpecC* image = Image();
  if (image == nullptr || image->GetReference() == nullptr) return;
  int width = 0;
  int height = 0;
  bitmap_ = ngw_LoadImageOfSpec(image->GetReference(), &width, &height);
  image_rect_ = plat::RECT{0, 0, width, height};
}

void ngw_ImageDisplayImpC::Show() {
  // The image is loaded before the window is created, so the window is created with the new
  // image's size; later loads leave that size unchanged.
  if (changed_ && Image() != nullptr) Load();
  if (!image_class_registered) return;
  if (window_ == nullptr) {
    window_ = ngw_CreateRegionWindow(this, kImageDisplayClass, image_rect_, placement_ | kRegionSunken);
    // Returning here, and at the unregistered class above, leaves changed_ set, so the next Show
    // loads and tries again.
    if (window_ == nullptr) return;
    placed_ = true;
    // The tip is made only here, with the link current when the window is created.
    if (HasLink()) CreateTooltip(Image()->GetLink());
  }
  if (changed_) {
    plat::InvalidateRect(window_, nullptr, 1);
    plat::UpdateWindow(window_);
  }
  changed_ = false;
}

void ngw_ImageDisplayImpC::CreateTooltip(const char* link) {
  tooltip_ = plat::CreateWindowExA(0, plat::TOOLTIPS_CLASSA, nullptr, plat::TTS_ALWAYSTIP,
                                   plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT,
                                   plat::CW_USEDEFAULT, nullptr, nullptr, env_->module_instance,
                                   nullptr);
  if (tooltip_ == nullptr) return;
  // lpszText is a pointer to writable text, so the link is copied into a string of its own.
  std::string text = link;
  plat::TOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = window_;
  tool.uId = 0;
  // The tool covers the image only, so outside it (a larger window's rest) no tip appears.
  tool.rect = image_rect_;
  tool.hinst = env_->module_instance;
  tool.lpszText = text.data();
  // A tool that could not be added leaves no tip window at all; the display works on without one.
  if (plat::SendMessageA(tooltip_, plat::TTM_ADDTOOLA, 0, reinterpret_cast<plat::LPARAM>(&tool)) ==
      0) {
    plat::DestroyWindow(tooltip_);
    tooltip_ = nullptr;
  }
}

void ngw_ImageDisplayImpC::SetLinkCursor() const {
  if (!HasLink()) {
    plat::SetCursor(arrow_cursor);
    return;
  }
  // Without the program's hand pointer the arrow stays: the pointer never disappears.
  plat::HCURSOR link_cursor = hyperlink_cursor != nullptr ? hyperlink_cursor : arrow_cursor;
  // While the opener runs, busy_ shows the app-starting pointer instead of the link pointer.
  plat::SetCursor(busy_ ? starting_cursor : link_cursor);
}

void ngw_ImageDisplayImpC::Paint(plat::HWND window) {
  plat::PAINTSTRUCT paint;
  plat::HDC dc = plat::BeginPaint(window, &paint);
  if (dc == nullptr) return;
  // With no bitmap the paint still begins and ends, so the update region is cleared and painting
  // does not repeat.
  if (bitmap_ != nullptr) {
    plat::HDC memory = plat::CreateCompatibleDC(dc);
    plat::HGDIOBJ old = plat::SelectObject(memory, plat::ToObject(bitmap_));
    // Only the image's own size is copied, from the top left; any larger part of the window is
    // left as it is.
    plat::BitBlt(dc, 0, 0, image_rect_.right, image_rect_.bottom, memory, 0, 0, plat::SRCCOPY);
    plat::SelectObject(memory, old);
    plat::DeleteDC(memory);
  }
  plat::EndPaint(window, &paint);
}

plat::LRESULT ngw_ImageDisplayImpC::WindowProc(plat::HWND window, plat::UINT message,
                                               plat::WPARAM wparam, plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_PAINT:
      if (Image() != nullptr) {
        Paint(window);
        return 0;
      }
      break;
    case plat::WM_MOUSEMOVE:
      SetLinkCursor();
      break;
    case plat::WM_LBUTTONDOWN:
      // button_down_ pairs a release with a press in this window, so a release alone (pressed
      // elsewhere) opens nothing.
      if (Image() != nullptr) button_down_ = true;
      break;
    case plat::WM_LBUTTONUP:
      if (Image() != nullptr && button_down_) {
        button_down_ = false;
        if (HasLink()) {
          // busy_ is raised before the opener runs and lowered after, so the pointer shows the
          // wait only for its length.
          busy_ = true;
          SetLinkCursor();
          // A copy: opening the link pumps messages, in which the image may change.
          const std::string link = Image()->GetLink();
          // An empty opener leaves the click doing nothing.
          if (opener_) opener_(link.c_str());
          busy_ = false;
          SetLinkCursor();
        }
      }
      break;
    default:
      break;
  }
  // The tip only sees the mouse moves and button presses passed on here; a double click is not
  // among them.
  if (tooltip_ != nullptr &&
      (message == plat::WM_MOUSEMOVE || message == plat::WM_LBUTTONDOWN ||
       message == plat::WM_LBUTTONUP || message == plat::WM_RBUTTONDOWN ||
       message == plat::WM_RBUTTONUP)) {
    plat::MSG relayed{};
    relayed.hwnd = window;
    relayed.message = message;
    relayed.wParam = wparam;
    relayed.lParam = lparam;
    plat::SendMessageA(tooltip_, plat::TTM_RELAYEVENT, 0, reinterpret_cast<plat::LPARAM>(&relayed));
    // The tip is raised above other windows without moving, sizing or activating it.
    plat::SetWindowPos(tooltip_, plat::HWND_TOP, 0, 0, 0, 0,
                       plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOACTIVATE);
  }
  // Every message, handled or not, ends in the default handling.
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

// ---- The interaction -------------------------------------------------------------------------

ngw_ImageInteractionC::~ngw_ImageInteractionC() { ShowImage(false); }

// The opener is given only when the display is made, so a later SetLinkOpener reaches the next
// display, not the current one.
void ngw_ImageInteractionC::ShowImage(bool show) {
  if (show) {
    if (display_ == nullptr) {
      display_ = std::make_unique<ngw_ImageDisplayImpC>(env_, placement_);
      display_->SetLinkOpener(opener_);
    }
    // Setting the reference marks the display changed, so each ShowImage(true) loads the current
    // image again.
    display_->SetReference(this);
    display_->Show();
    return;
  }
  if (display_ == nullptr) return;
  // The display is shown once more with whatever changed, then destroyed, which removes its
  // window.
  display_->Show();
  display_.reset();
}

void ngw_ImageInteractionC::RedrawImage() {
  // Show repaints only after a change, so redrawing an unchanged image loads and paints nothing.
  if (display_ != nullptr) display_->Show();
}
