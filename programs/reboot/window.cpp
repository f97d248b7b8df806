/*
 * Wraps one window of the platform's window layer so that every setting can be stored before the
 * window exists and applied when Create makes it; each getter reads the live window when Exists()
 * is true and the stored field otherwise. Create registers the class if needed, makes the window
 * and stores this object in the window's user data. WindowProcedure reads that pointer back and
 * hands each message to the virtual HandleMessage. Anchored children are moved in OnSize through
 * EnumChildWindows and Relayout. Windows with a null brush are transparent, so Redraw and Relayout
 * repaint the covering parts of their parents.
 */
#include "programs/reboot/window.h"

#include <vector>

#include "platform/com.h"
#include "platform/sync.h"

namespace {

// Class name used until SetClassName or Init on an existing window replaces it.
constexpr char kDefaultClass[] = "DefaultWindow";
constexpr int kClassNameSize = 260;
// WM_SETICON's kinds.
constexpr plat::WPARAM kIconSmall = 0;
constexpr plat::WPARAM kIconBig = 1;

// Adds one half and truncates toward zero, so 2.5 gives 3 but -2.5 gives -2.
int Round(double value) { return static_cast<int>(value + 0.5); }

// Outer rectangle in screen coordinates; on failure the rectangle stays all zero.
plat::RECT WindowRect(plat::HWND window) {
  plat::RECT rect = {};
  plat::GetWindowRect(window, &rect);
  return rect;
}

// The parent's client size, for the anchors.
void ParentSize(const WindowC* parent, double* width, double* height) {
  *width = parent ? static_cast<double>(parent->GetClientWidth()) : 0;
  *height = parent ? static_cast<double>(parent->GetClientHeight()) : 0;
}

// Callback for EnumChildWindows: each child that has an object is relaid out, and returning 1
// continues the enumeration.
plat::BOOL RelayoutChild(plat::HWND child, plat::LPARAM) {
  if (WindowC* object = WindowC::FromHandle(child)) object->Relayout();
  return 1;
}

// Passes the colour change on to each child, including windows of other procedures such as
// controls.
plat::BOOL SendSysColorChange(plat::HWND child, plat::LPARAM) {
  plat::SendMessageA(child, plat::WM_SYSCOLORCHANGE, 0, 0);
  return 1;
}

}  // namespace

bool GetDesktopRect(plat::RECT* rect) {
  return plat::GetClientRect(plat::GetDesktopWindow(), rect) != 0;
}

// Folds the thread's last system error into a status value; the result is only meaningful straight
// after the failing call.
std::int32_t LastWindowError() {
  return static_cast<std::int32_t>(plat::HRESULT_FROM_WIN32(plat::GetLastError()));
}

// The qualified call runs the base Init even though Init is virtual.
WindowC::WindowC() { WindowC::Init(nullptr); }

// Clearing the user data first makes WindowProcedure send the messages of DestroyWindow to
// DefWindowProcA, so neither HandleMessage nor OnDestroy runs on an object that is being
// destroyed, and no quit message is posted.
WindowC::~WindowC() {
  if (Exists()) {
    plat::SetWindowLongPtrA(window_, plat::GWLP_USERDATA, 0);
    plat::DestroyWindow(window_);
  }
}

// The setters called below run with no window unless one is passed, so they only store values.
// CenterOnDesktop therefore centres the stored 400 by 300 size, and Show only sets the visible
// flag.
void WindowC::Init(plat::HWND window) {
  class_ = {};
  class_.cbSize = sizeof class_;
  class_.lpfnWndProc = &WindowC::WindowProcedure;
  class_.hInstance = plat::GetModuleHandleA(nullptr);
  class_name_ = kDefaultClass;
  window_ = window;
  parent_ = nullptr;
  x_ = y_ = 0;
  width_ = height_ = 0;
  min_width_ = min_height_ = 0;
  max_width_ = max_height_ = 10000;
  brush_ = ButtonFaceClassBrush();
  id_ = 0;
  visible_ = false;
  redraw_ = true;
  enabled_ = true;
  // An existing window keeps its own geometry and style; only its class name and class description
  // are read.
  if (window != nullptr && plat::IsWindow(window)) {
    char name[kClassNameSize] = {};
    plat::GetClassNameA(window, name, sizeof name);
    class_name_ = name;
    plat::GetClassInfoExA(class_.hInstance, name, &class_);
    return;
  }
  text_ = "No Name";
  SetSize(400, 300);
  SetSizeAnchor(0, 0);
  SetMinSize(0, 0);
  SetMaxSize(10000, 10000);
  SetPositionAnchor(0, 0);
  CenterOnDesktop();
  Show();
  style_ = plat::WS_OVERLAPPEDWINDOW;
  ex_style_ = 0;
  id_ = 0;
}

// A second call while the window exists fails without touching it.
std::int32_t WindowC::Create(WindowC* parent) {
  if (Exists()) return kWindowFailed;
  class_.lpszClassName = class_name_.c_str();
  plat::WNDCLASSEXA existing = {};
  existing.cbSize = sizeof existing;
  // A class that is already registered, for example by another object, is reused rather than
  // failing registration.
  if (!plat::GetClassInfoExA(class_.hInstance, class_name_.c_str(), &existing) &&
      !plat::RegisterClassExA(&class_)) {
    return LastWindowError();
  }
  // Messages sent while the window is being made arrive before the user data is bound, so they go
  // to DefWindowProcA.
  window_ = CreateHandle(parent ? parent->GetHandle() : nullptr);
  if (window_ == nullptr) return LastWindowError();
  // Anchors set before Create had no parent and got zero offsets; they are set again now so the
  // offsets match the parent's current client size.
  if (parent != nullptr) {
    parent_ = parent;
    SetPositionAnchor(x_fraction_, y_fraction_);
    SetSizeAnchor(width_fraction_, height_fraction_);
  }
  plat::SetWindowLongPtrA(window_, plat::GWLP_USERDATA, reinterpret_cast<plat::LONG_PTR>(this));
  if (class_.hIcon != nullptr) SetIcon(class_.hIcon);
  OnCreated();
  const std::int32_t status = CreateChildren();
  if (!enabled_) plat::EnableWindow(window_, 0);
  plat::ShowWindow(window_, visible_ ? plat::SW_SHOW : plat::SW_HIDE);
  return status;
}

plat::HWND WindowC::CreateHandle(plat::HWND parent) {
  // The identifier goes in the menu argument, which the window layer uses as a child's control
  // identifier.
  return plat::CreateWindowExA(ex_style_, class_name_.c_str(), text_.c_str(), style_, x_, y_,
                               static_cast<int>(width_), static_cast<int>(height_), parent,
                               reinterpret_cast<plat::HMENU>(static_cast<std::uintptr_t>(id_)),
                               class_.hInstance, nullptr);
}

std::int32_t WindowC::Destroy() {
  if (!Exists()) {
    window_ = nullptr;
    return kWindowFailed;
  }
  // The handle is dropped even when DestroyWindow fails, so the object no longer refers to that
  // window.
  const std::int32_t status = plat::DestroyWindow(window_) ? 0 : kWindowFailed;
  window_ = nullptr;
  return status;
}

bool WindowC::Exists() const { return window_ != nullptr && plat::IsWindow(window_); }

std::string WindowC::GetText() const {
  if (!Exists()) return text_;
  // One extra character is allocated for the terminator; the string is cut at the first nul.
  std::vector<char> text(static_cast<std::size_t>(plat::GetWindowTextLengthA(window_)) + 1);
  plat::GetWindowTextA(window_, text.data(), static_cast<int>(text.size()));
  return text.data();
}

std::int32_t WindowC::SetText(const std::string& text) {
  if (Exists()) {
    // On failure the stored text keeps its old value.
    if (!plat::SetWindowTextA(window_, text.c_str())) return LastWindowError();
    Redraw();
  }
  text_ = text;
  return 0;
}

// A child's position is converted to its parent's client coordinates; a top-level window reports
// screen coordinates.
std::int32_t WindowC::GetX() const {
  if (!Exists()) return x_;
  const plat::RECT rect = WindowRect(window_);
  plat::POINT point = {rect.left, rect.top};
  if ((GetStyle() & plat::WS_CHILD) && parent_ && parent_->Exists()) {
    plat::ScreenToClient(parent_->GetHandle(), &point);
  }
  return point.x;
}

std::int32_t WindowC::GetY() const {
  if (!Exists()) return y_;
  const plat::RECT rect = WindowRect(window_);
  plat::POINT point = {rect.left, rect.top};
  if ((GetStyle() & plat::WS_CHILD) && parent_ && parent_->Exists()) {
    plat::ScreenToClient(parent_->GetHandle(), &point);
  }
  return point.y;
}

// Keeps the current size; only the top-left corner moves.
std::int32_t WindowC::MoveTo(std::int32_t x, std::int32_t y) {
  if (Exists()) {
    if (!plat::MoveWindow(window_, x, y, static_cast<int>(GetWidth()),
                          static_cast<int>(GetHeight()), 1)) {
      return LastWindowError();
    }
    Redraw();
  }
  x_ = x;
  y_ = y;
  return 0;
}

std::int32_t WindowC::CenterOnDesktop() {
  plat::RECT desktop = {};
  GetDesktopRect(&desktop);
  // Example: a 1920 by 1080 desktop and a 400 by 300 window give (760, 390).
  const std::int32_t status = MoveTo((desktop.right - static_cast<std::int32_t>(GetWidth())) / 2,
                                     (desktop.bottom - static_cast<std::int32_t>(GetHeight())) / 2);
  SetPositionAnchor(0, 0);
  return status;
}

// The offsets are chosen so that fraction times parent size plus offset gives the current
// position. Example: fraction 1, parent client width 600 and x 500 give an offset of -100, so a
// parent 800 wide later places the window at 700.
std::int32_t WindowC::SetPositionAnchor(double x_fraction, double y_fraction) {
  x_fraction_ = x_fraction;
  y_fraction_ = y_fraction;
  if (parent_ != nullptr) {
    double width = 0, height = 0;
    ParentSize(parent_, &width, &height);
    x_offset_ = GetX() - x_fraction * width;
    y_offset_ = GetY() - y_fraction * height;
  } else {
    x_offset_ = y_offset_ = 0;
  }
  return 0;
}

std::uint32_t WindowC::GetWidth() const {
  if (!Exists()) return width_;
  const plat::RECT rect = WindowRect(window_);
  return static_cast<std::uint32_t>(rect.right - rect.left);
}

std::uint32_t WindowC::GetHeight() const {
  if (!Exists()) return height_;
  const plat::RECT rect = WindowRect(window_);
  return static_cast<std::uint32_t>(rect.bottom - rect.top);
}

// Keeps the current position when the window exists.
std::int32_t WindowC::SetSize(std::uint32_t width, std::uint32_t height) {
  if (Exists()) {
    if (!plat::MoveWindow(window_, GetX(), GetY(), static_cast<int>(width),
                          static_cast<int>(height), 1)) {
      return LastWindowError();
    }
    Redraw();
  }
  width_ = width;
  height_ = height;
  return 0;
}

// Same scheme as the position anchors. Example: fraction 1, parent client height 400 and height
// 350 give an offset of -50.
std::int32_t WindowC::SetSizeAnchor(double width_fraction, double height_fraction) {
  width_fraction_ = width_fraction;
  height_fraction_ = height_fraction;
  if (parent_ != nullptr) {
    double width = 0, height = 0;
    ParentSize(parent_, &width, &height);
    width_offset_ = GetWidth() - width_fraction * width;
    height_offset_ = GetHeight() - height_fraction * height;
  } else {
    width_offset_ = height_offset_ = 0;
  }
  return 0;
}

// A minimum above the maximum is ignored, and the call still returns 0. Redraw is suppressed while
// the window grows; MoveWindow still repaints.
std::int32_t WindowC::SetMinSize(std::uint32_t width, std::uint32_t height) {
  if (width > max_width_ || height > max_height_) return 0;
  const bool redraw = redraw_;
  redraw_ = false;
  if (GetWidth() < width || GetHeight() < height) {
    SetSize(GetWidth() < width ? width : GetWidth(), GetHeight() < height ? height : GetHeight());
  }
  redraw_ = redraw;
  min_width_ = width;
  min_height_ = height;
  return 0;
}

// A maximum below the minimum is ignored in the same way; the window shrinks only in the
// dimensions that exceed it.
std::int32_t WindowC::SetMaxSize(std::uint32_t width, std::uint32_t height) {
  if (width < min_width_ || height < min_height_) return 0;
  const bool redraw = redraw_;
  redraw_ = false;
  if (GetWidth() > width || GetHeight() > height) {
    SetSize(GetWidth() > width ? width : GetWidth(), GetHeight() > height ? height : GetHeight());
  }
  redraw_ = redraw;
  max_width_ = width;
  max_height_ = height;
  return 0;
}

// Without a window, this falls back to the stored outer width.
std::uint32_t WindowC::GetClientWidth() const {
  if (!Exists()) return width_;
  plat::RECT rect = {};
  plat::GetClientRect(window_, &rect);
  return static_cast<std::uint32_t>(rect.right - rect.left);
}

std::uint32_t WindowC::GetClientHeight() const {
  if (!Exists()) return height_;
  plat::RECT rect = {};
  plat::GetClientRect(window_, &rect);
  return static_cast<std::uint32_t>(rect.bottom - rect.top);
}

// Adds the frame size measured now. Example: outer width 416 and client width 400 make a client
// width of 500 request an outer width of 516.
std::int32_t WindowC::SetClientSize(std::uint32_t width, std::uint32_t height) {
  return SetSize(width + GetWidth() - GetClientWidth(), height + GetHeight() - GetClientHeight());
}

bool WindowC::IsVisible() const {
  // The kept flag also with a window: without a desktop the layer shows nothing.
  return Exists() ? (GetStyle() & plat::WS_VISIBLE) != 0 : visible_;
}

// SW_RESTORE also brings back a minimised or maximised window.
std::int32_t WindowC::Show() {
  if (Exists()) plat::ShowWindow(window_, plat::SW_RESTORE);
  visible_ = true;
  return 0;
}

std::int32_t WindowC::Hide() {
  if (Exists()) plat::ShowWindow(window_, plat::SW_HIDE);
  visible_ = false;
  return 0;
}

std::uint32_t WindowC::GetStyle() const {
  return Exists() ? static_cast<std::uint32_t>(plat::GetWindowLongA(window_, plat::GWL_STYLE))
                  : style_;
}

std::uint32_t WindowC::GetExStyle() const {
  return Exists() ? static_cast<std::uint32_t>(plat::GetWindowLongA(window_, plat::GWL_EXSTYLE))
                  : ex_style_;
}

std::int32_t WindowC::SetStyle(std::uint32_t style) {
  if (Exists()) {
    // SetWindowLongA returns the previous value, which may be 0, so only a nonzero last error
    // counts as failure.
    plat::SetLastError(0);
    if (plat::SetWindowLongA(window_, plat::GWL_STYLE, static_cast<plat::LONG_PTR>(style)) == 0 &&
        plat::GetLastError() != 0) {
      return LastWindowError();
    }
    Redraw();
  }
  style_ = style;
  return 0;
}

std::int32_t WindowC::SetExStyle(std::uint32_t style) {
  if (Exists()) {
    plat::SetLastError(0);
    if (plat::SetWindowLongA(window_, plat::GWL_EXSTYLE, static_cast<plat::LONG_PTR>(style)) == 0 &&
        plat::GetLastError() != 0) {
      return LastWindowError();
    }
    Redraw();
  }
  ex_style_ = style;
  return 0;
}

std::string WindowC::GetClassName() const {
  if (!Exists()) return class_name_;
  char name[kClassNameSize] = {};
  plat::GetClassNameA(window_, name, sizeof name);
  return name;
}

// Sets both the big and the small icon. Storing the icon in the class description lets Create
// apply it later.
std::int32_t WindowC::SetIcon(plat::HICON icon) {
  if (Exists()) {
    plat::SendMessageA(window_, plat::WM_SETICON, kIconBig, reinterpret_cast<plat::LPARAM>(icon));
    plat::SendMessageA(window_, plat::WM_SETICON, kIconSmall, reinterpret_cast<plat::LPARAM>(icon));
  }
  class_.hIcon = icon;
  class_.hIconSm = icon;
  return 0;
}

std::int32_t WindowC::LoadIcon(const char* name, const char* module_name) {
  const plat::HMODULE module =
      plat::GetModuleHandleA(module_name != nullptr && *module_name ? module_name : nullptr);
  void* icon = plat::LoadImageA(module, name, plat::IMAGE_ICON, 0, 0, plat::LR_SHARED);
  if (icon == nullptr) return kWindowFailed;
  return SetIcon(static_cast<plat::HICON>(icon));
}

// A null brush makes the window transparent for Redraw and Relayout and is what WM_CTLCOLORSTATIC
// returns.
std::int32_t WindowC::SetBackgroundBrush(plat::HBRUSH brush) {
  brush_ = brush;
  Redraw();
  return 0;
}

std::uint16_t WindowC::GetId() const {
  return Exists() ? static_cast<std::uint16_t>(plat::GetWindowLongA(window_, plat::GWL_ID)) : id_;
}

std::int32_t WindowC::SetId(std::uint16_t id) {
  if (Exists()) plat::SetWindowLongA(window_, plat::GWL_ID, id);
  id_ = id;
  Redraw();
  return 0;
}

// Returns 0 without doing anything when there is no window or the redraw flag is cleared.
std::int32_t WindowC::Redraw() {
  if (!Exists() || !redraw_) return 0;
  if (!plat::InvalidateRect(window_, nullptr, 0)) return kWindowFailed;
  // The rectangle starts in this window's own coordinates and is shifted by each window's position
  // as the loop climbs. Example: a window at (10, 20) that is 50 by 30 invalidates {10, 20, 60,
  // 50} on its parent.
  plat::RECT rect = {0, 0, static_cast<plat::LONG>(GetWidth()),
                     static_cast<plat::LONG>(GetHeight())};
  const WindowC* current = this;
  // Stops at the first window that has a brush, has no parent, or whose parent has no window.
  while (current->brush_ == nullptr && current->parent_ != nullptr && current->parent_->Exists()) {
    rect.left += current->GetX();
    rect.right += current->GetX();
    rect.top += current->GetY();
    rect.bottom += current->GetY();
    current = current->parent_;
    plat::InvalidateRect(current->window_, &rect, 0);
    plat::UpdateWindow(current->window_);
  }
  return 0;
}

bool WindowC::IsEnabled() const {
  return Exists() ? plat::IsWindowEnabled(window_) != 0 : enabled_;
}

std::int32_t WindowC::Enable() {
  if (Exists()) plat::EnableWindow(window_, 1);
  enabled_ = true;
  return 0;
}

std::int32_t WindowC::Disable() {
  if (Exists()) plat::EnableWindow(window_, 0);
  enabled_ = false;
  return 0;
}

std::int32_t WindowC::SetFocus() {
  if (Exists()) plat::SetFocus(window_);
  return 0;
}

// Returns null for a null handle or one that is no longer a window.
WindowC* WindowC::FromHandle(plat::HWND window) {
  if (window == nullptr || !plat::IsWindow(window)) return nullptr;
  plat::WNDCLASSEXA info = {};
  info.cbSize = sizeof info;
  char name[kClassNameSize] = {};
  plat::GetClassNameA(window, name, sizeof name);
  // Only the windows whose procedure is ours carry an object; a "BUTTON"'s data is not one.
  if (reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(window, plat::GWLP_WNDPROC)) !=
      &WindowC::WindowProcedure) {
    return nullptr;
  }
  return reinterpret_cast<WindowC*>(plat::GetWindowLongPtrA(window, plat::GWLP_USERDATA));
}

plat::LRESULT WindowC::WindowProcedure(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                       plat::LPARAM lparam) {
  // The pointer is null before Create binds it and after the destructor clears it.
  WindowC* object =
      reinterpret_cast<WindowC*>(plat::GetWindowLongPtrA(window, plat::GWLP_USERDATA));
  if (object == nullptr) return plat::DefWindowProcA(window, message, wparam, lparam);
  return object->HandleMessage(message, wparam, lparam);
}

plat::LRESULT WindowC::DefaultHandler(plat::UINT message, plat::WPARAM wparam,
                                      plat::LPARAM lparam) {
  return plat::DefWindowProcA(window_, message, wparam, lparam);
}

plat::LRESULT WindowC::HandleMessage(plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam) {
  // Starts as a failure so that messages without a case, including WM_SYSCOLORCHANGE after it is
  // forwarded, also reach DefaultHandler.
  std::int32_t status = kWindowFailed;
  switch (message) {
    case plat::WM_DESTROY:
      OnDestroy();
      // Only a top-level window ends the message loop when it is destroyed.
      if (parent_ == nullptr) plat::PostQuitMessage(0);
      status = 0;
      break;
    case plat::WM_SIZE:
      status = OnSize();
      break;
    case plat::WM_PAINT:
      status = OnPaint();
      break;
    case plat::WM_CLOSE:
      // Never DefWindowProc's: a window whose OnClose fails stays open.
      if (OnClose() >= 0) Destroy();
      status = 0;
      break;
    case plat::WM_ERASEBKGND:
      status = OnEraseBackground();
      break;
    case plat::WM_SYSCOLORCHANGE:
      plat::EnumChildWindows(window_, &SendSysColorChange, 0);
      break;
    case plat::WM_COMMAND:
      // The whole wparam is compared, so only a notification code of 0 counts as OK or Cancel.
      if (wparam == static_cast<plat::WPARAM>(plat::IDOK)) {
        status = OnOk();
      } else if (wparam == static_cast<plat::WPARAM>(plat::IDCANCEL)) {
        status = OnCancel();
      } else {
        status = OnCommand(plat::HIWORD(wparam), plat::LOWORD(wparam),
                           reinterpret_cast<plat::HWND>(lparam));
      }
      break;
    case plat::WM_CTLCOLORSTATIC:
      // The brush is returned directly as the message's result, bypassing the status check below.
      return reinterpret_cast<plat::LRESULT>(brush_);
    case plat::WM_SIZING:
      // Adjusts the dragged rectangle in place before OnSizing; a status of 0 then returns 0 to
      // the system.
      LimitSizingRect(wparam, reinterpret_cast<plat::RECT*>(lparam));
      status = OnSizing();
      break;
    default:
      break;
  }
  if (status < 0) return DefaultHandler(message, wparam, lparam);
  return 0;
}

// The edge codes are grouped by which side of the rectangle the drag moves; only that side is
// changed. Example: minimum width 200, and a drag of the left side to {100, ... 250} is set back
// to left 50.
void WindowC::LimitSizingRect(plat::WPARAM edge, plat::RECT* rect) const {
  if (rect == nullptr) return;
  const bool left = edge == 1 || edge == 4 || edge == 7;
  const bool right = edge == 2 || edge == 5 || edge == 8;
  const bool top = edge == 3 || edge == 4 || edge == 5;
  const bool bottom = edge == 6 || edge == 7 || edge == 8;
  const auto width = static_cast<std::uint32_t>(rect->right - rect->left);
  const auto height = static_cast<std::uint32_t>(rect->bottom - rect->top);
  const auto limit_width = [&](std::uint32_t value) {
    if (left) rect->left = rect->right - static_cast<plat::LONG>(value);
    if (right) rect->right = rect->left + static_cast<plat::LONG>(value);
  };
  const auto limit_height = [&](std::uint32_t value) {
    if (top) rect->top = rect->bottom - static_cast<plat::LONG>(value);
    if (bottom) rect->bottom = rect->top + static_cast<plat::LONG>(value);
  };
  if (width < min_width_) limit_width(min_width_);
  if (width > max_width_) limit_width(max_width_);
  if (height < min_height_) limit_height(min_height_);
  if (height > max_height_) limit_height(max_height_);
}

std::int32_t WindowC::OnSize() {
  // EnumChildWindows also reaches grandchildren; windows without an object are skipped in
  // RelayoutChild.
  plat::EnumChildWindows(window_, &RelayoutChild, 0);
  return 0;
}

std::int32_t WindowC::Relayout() {
  // A window with no anchors keeps its place and size.
  if (x_fraction_ == 0 && y_fraction_ == 0 && width_fraction_ == 0 && height_fraction_ == 0) {
    return 0;
  }
  // Without a parent, the parent size counts as zero, so only the offsets apply.
  double width = 0, height = 0;
  ParentSize(parent_, &width, &height);
  const int x = Round(x_fraction_ * width + x_offset_);
  const int y = Round(y_fraction_ * height + y_offset_);
  const int w = Round(width_fraction_ * width + width_offset_);
  const int h = Round(height_fraction_ * height + height_offset_);
  if (brush_ != nullptr) {
    plat::MoveWindow(window_, x, y, w, h, 1);
  } else if (parent_ != nullptr) {
    // Transparent: the parent repaints the part the window leaves, then the part it covers.
    const plat::RECT old = {GetX(), GetY(), GetX() + static_cast<plat::LONG>(GetWidth()),
                            GetY() + static_cast<plat::LONG>(GetHeight())};
    plat::InvalidateRect(parent_->GetHandle(), &old, 0);
    // Moves without repainting, since Redraw then repaints this window and the covered part of its
    // parents.
    plat::MoveWindow(window_, x, y, w, h, 0);
    Redraw();
  }
  return 0;
}

// Passes the command to the control's own object when it is a window of the tool whose parent is
// some window other than this one; otherwise it falls to DefaultHandler.
std::int32_t WindowC::OnCommand(std::uint32_t code, std::uint32_t id, plat::HWND control) {
  WindowC* object = FromHandle(control);
  if (object != nullptr && object != this && object->parent_ != nullptr &&
      object->parent_ != this) {
    return object->OnCommand(code, id, control);
  }
  return kWindowFailed;
}

std::int32_t WindowC::OnOk() {
  // Forwards to the focused window's object; that object's base OnOk finds itself focused and
  // returns kWindowFailed, so the forwarding goes at most one level.
  WindowC* focus = FromHandle(plat::GetFocus());
  return focus != nullptr && focus != this ? focus->OnOk() : kWindowFailed;
}

std::int32_t WindowC::OnCancel() {
  WindowC* focus = FromHandle(plat::GetFocus());
  return focus != nullptr && focus != this ? focus->OnCancel() : kWindowFailed;
}
