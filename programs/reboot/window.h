// The reboot tool's window framework: WindowC wraps one window of the window layer and keeps every
// setting (text, position, size, styles, identifier, icon, brush) also while no window exists,
// applying it when the window is made. Position and size may follow the parent's size through
// anchors (fractions of the parent's width and height plus offsets); a window without a
// background brush is transparent and is repainted through its parents.
//
// Status values: 0 success, kWindowFailed for a failed call, a system error folded as
// 0x80070000 | (code & 0xFFFF) where the call sets one. All of it runs on the tool's one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"
#include "platform/ui.h"

// E_FAIL.
inline constexpr std::int32_t kWindowFailed = static_cast<std::int32_t>(0x80004005);

class WindowC {
 public:
  // The defaults of a window that does not exist yet (see Init).
  WindowC();
  virtual ~WindowC();
  WindowC(const WindowC&) = delete;
  WindowC& operator=(const WindowC&) = delete;

  bool IsSameWindow(const WindowC& other) const { return window_ == other.window_; }
  bool IsOtherWindow(const WindowC& other) const { return window_ != other.window_; }

  // Registers the class when it is not registered yet, makes the window (a child of the parent's
  // window when a parent is given), binds it to this object, applies the kept icon, calls
  // OnCreated and CreateChildren (whose status is Create's), then shows or hides it as kept.
  virtual std::int32_t Create(WindowC* parent);
  // DestroyWindow when the window exists; kWindowFailed otherwise.
  virtual std::int32_t Destroy();
  bool Exists() const;
  plat::HWND GetHandle() const { return window_; }
  WindowC* GetParent() const { return parent_; }

  virtual std::string GetText() const;
  virtual std::int32_t SetText(const std::string& text);
  std::int32_t GetX() const;
  std::int32_t GetY() const;
  std::int32_t MoveTo(std::int32_t x, std::int32_t y);
  // Places the window in the middle of the desktop and clears the position anchors.
  std::int32_t CenterOnDesktop();
  std::int32_t SetPositionAnchor(double x_fraction, double y_fraction);
  std::uint32_t GetWidth() const;
  std::uint32_t GetHeight() const;
  std::int32_t SetSize(std::uint32_t width, std::uint32_t height);
  std::int32_t SetSizeAnchor(double width_fraction, double height_fraction);
  std::uint32_t GetMinWidth() const { return min_width_; }
  std::uint32_t GetMinHeight() const { return min_height_; }
  std::int32_t SetMinSize(std::uint32_t width, std::uint32_t height);
  std::uint32_t GetMaxWidth() const { return max_width_; }
  std::uint32_t GetMaxHeight() const { return max_height_; }
  std::int32_t SetMaxSize(std::uint32_t width, std::uint32_t height);
  std::uint32_t GetClientWidth() const;
  std::uint32_t GetClientHeight() const;
  std::int32_t SetClientSize(std::uint32_t width, std::uint32_t height);
  bool IsVisible() const;
  std::int32_t Show();
  std::int32_t Hide();
  std::uint32_t GetStyle() const;
  std::uint32_t GetExStyle() const;
  std::int32_t SetStyle(std::uint32_t style);
  std::int32_t SetExStyle(std::uint32_t style);
  std::int32_t AddStyle(std::uint32_t bits) { return SetStyle(GetStyle() | bits); }
  std::int32_t AddExStyle(std::uint32_t bits) { return SetExStyle(GetExStyle() | bits); }
  std::int32_t RemoveStyle(std::uint32_t bits) { return SetStyle(GetStyle() & ~bits); }
  std::int32_t RemoveExStyle(std::uint32_t bits) { return SetExStyle(GetExStyle() & ~bits); }
  std::string GetClassName() const;
  plat::HICON GetIcon() const { return class_.hIcon; }
  std::int32_t SetIcon(plat::HICON icon);
  // The icon resource of the module (empty name: the program's); kWindowFailed when not found.
  std::int32_t LoadIcon(const char* name, const char* module_name);
  plat::HBRUSH GetBackgroundBrush() const { return brush_; }
  std::int32_t SetBackgroundBrush(plat::HBRUSH brush);
  std::uint16_t GetId() const;
  std::int32_t SetId(std::uint16_t id);
  std::int32_t Command(std::uint32_t code, std::uint32_t id, plat::HWND control) {
    return OnCommand(code & 0xFFFF, id & 0xFFFF, control);
  }
  // Invalidates the window and, while the windows up the parent chain are transparent, the part
  // of each parent it covers, which is repainted at once.
  std::int32_t Redraw();
  bool GetRedrawFlag() const { return redraw_; }
  void SetRedrawFlag(bool redraw) { redraw_ = redraw; }
  bool IsEnabled() const;
  bool IsDisabled() const { return !IsEnabled(); }
  std::int32_t Enable();
  std::int32_t Disable();
  std::int32_t SetFocus();

  // Follows the parent's size through the anchors.
  virtual std::int32_t Relayout();

  // The window procedure of every class of the tool.
  static plat::LRESULT WindowProcedure(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                       plat::LPARAM lparam);
  // The object bound to a window of the tool; null for any other window.
  static WindowC* FromHandle(plat::HWND window);

 protected:
  // Stores the defaults; with an existing window only reads its class.
  virtual void Init(plat::HWND window);
  virtual void FreeResources() {}
  virtual std::int32_t CreateChildren() { return 0; }
  virtual std::int32_t OnSize();
  virtual plat::HWND CreateHandle(plat::HWND parent);
  virtual plat::LRESULT DefaultHandler(plat::UINT message, plat::WPARAM wparam,
                                       plat::LPARAM lparam);
  // The dispatch of the window's messages; a negative status leaves the message to the default
  // handler.
  virtual plat::LRESULT HandleMessage(plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam);
  virtual std::int32_t OnCreated() { return 0; }
  virtual std::int32_t OnDestroy() { return 0; }
  virtual std::int32_t OnCommand(std::uint32_t code, std::uint32_t id, plat::HWND control);
  virtual std::int32_t OnPaint() { return kWindowFailed; }
  virtual std::int32_t OnEraseBackground() { return kWindowFailed; }

  virtual std::int32_t OnSizing() { return 0; }
  virtual std::int32_t OnOk();
  virtual std::int32_t OnCancel();
  virtual std::int32_t OnClose() { return 0; }

  void SetClassName(const char* name) { class_name_ = name; }
  plat::WNDCLASSEXA& ClassDescription() { return class_; }
  void SetVisibleFlag(bool visible) { visible_ = visible; }
  void KeepStyle(std::uint32_t style) { style_ = style; }
  void KeepExStyle(std::uint32_t style) { ex_style_ = style; }
  // The drag limits of WM_SIZING on the rectangle.
  void LimitSizingRect(plat::WPARAM edge, plat::RECT* rect) const;

 private:
  plat::HWND window_ = nullptr;
  plat::WNDCLASSEXA class_ = {};
  std::string class_name_;
  plat::HBRUSH brush_ = nullptr;
  std::string text_;
  std::int32_t x_ = 0, y_ = 0;
  double x_offset_ = 0, y_offset_ = 0, x_fraction_ = 0, y_fraction_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  double width_offset_ = 0, height_offset_ = 0, width_fraction_ = 0, height_fraction_ = 0;
  std::uint32_t min_width_ = 0, min_height_ = 0, max_width_ = 10000, max_height_ = 10000;
  bool visible_ = false, redraw_ = true, enabled_ = true;
  std::uint32_t style_ = 0, ex_style_ = 0;
  std::uint16_t id_ = 0;
  WindowC* parent_ = nullptr;
};

// (HBRUSH)(COLOR_BTNFACE + 1): the button face's colour as a class or window brush.
inline plat::HBRUSH ButtonFaceClassBrush() {
  return reinterpret_cast<plat::HBRUSH>(static_cast<std::uintptr_t>(plat::COLOR_BTNFACE + 1));
}

// The screen's rectangle (the desktop window's client area); false when it cannot be read.
bool GetDesktopRect(plat::RECT* rect);

// The system's error as a status.
std::int32_t LastWindowError();
