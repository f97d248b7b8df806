// The notification area on an X display: each icon is a small window that asks the screen's
// system tray (the owner of the selection _NET_SYSTEM_TRAY_S<screen>) to embed it, after the
// XEmbed system-tray protocol. The icons have a connection and a reading thread of their own; a
// button pressed on one comes back to the layer as a click on the icon.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/ui_x11_tray.h"
#include "platform/ui.h"

namespace plat::ui::x11tray {
namespace {

constexpr long kRequestDock = 0;
constexpr int kIconSize = 22;
// Two presses of the first button this close make a double click (the system's default time).
constexpr Time kDoubleClickTime = 500;

struct Icon {
  HWND owner = nullptr;
  UINT id = 0;
  Time last_press = 0;
  bool pressed_before = false;
};

struct Tray {
  std::mutex lock;
  std::string display_name;
  Display* display = nullptr;
  bool tried = false;
  Atom selection = 0;
  Atom opcode = 0;
  Atom xembed_info = 0;
  std::map<Window, Icon> icons;
};

// Set in the thread that reads the icons' connection.
thread_local bool reading_icons = false;

Tray& TheTray() {
  static Tray* tray = new Tray;
  return *tray;
}

// The layer's plain icon: a blue square with a white frame and a white bar.
std::vector<std::uint32_t> PlainIcon() {
  std::vector<std::uint32_t> pixels(kIconSize * kIconSize, 0x2050A0);
  for (int i = 0; i < kIconSize; ++i) {
    pixels[i] = pixels[(kIconSize - 1) * kIconSize + i] = 0xFFFFFF;
    pixels[i * kIconSize] = pixels[i * kIconSize + kIconSize - 1] = 0xFFFFFF;
  }
  for (int y = 9; y < 13; ++y) {
    for (int x = 5; x < kIconSize - 5; ++x) pixels[y * kIconSize + x] = 0xFFFFFF;
  }
  return pixels;
}

void Draw(Display* display, Window window) {
  std::vector<std::uint32_t> pixels = PlainIcon();
  XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap,
                               0, reinterpret_cast<char*>(pixels.data()), kIconSize, kIconSize, 32,
                               0);
  if (image == nullptr) return;
  XPutImage(display, window, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0,
            kIconSize, kIconSize);
  image->data = nullptr;
  XDestroyImage(image);
  XFlush(display);
}

UINT MouseMessage(const XButtonEvent& event, Icon* icon) {
  const bool press = event.type == ButtonPress;
  if (event.button == Button3) return press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
  if (event.button != Button1) return 0;
  if (!press) return WM_LBUTTONUP;
  const bool double_click = icon->pressed_before && event.time - icon->last_press <= kDoubleClickTime;
  icon->pressed_before = !double_click;
  icon->last_press = event.time;
  return double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
}

void ReadEvents(Display* display) {
  reading_icons = true;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    HWND owner = nullptr;
    UINT id = 0;
    UINT message = 0;
    {
      Tray& tray = TheTray();
      std::lock_guard<std::mutex> guard(tray.lock);
      auto found = tray.icons.find(event.xany.window);
      if (found == tray.icons.end()) continue;
      if (event.type == Expose && event.xexpose.count == 0) Draw(display, event.xany.window);
      if (event.type == ButtonPress || event.type == ButtonRelease) {
        message = MouseMessage(event.xbutton, &found->second);
        owner = found->second.owner;
        id = found->second.id;
      }
    }
    if (message != 0) uitest::ClickTrayIcon(owner, id, message);
  }
}

// The connection of the icons, made on the first icon. Lock held.
bool Connect(Tray& tray) {
  if (tray.display != nullptr) return true;
  if (tray.tried) return false;
  tray.tried = true;
  Display* display = XOpenDisplay(tray.display_name.c_str());
  if (display == nullptr) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  tray.selection = XInternAtom(display, selection.c_str(), False);
  tray.opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  tray.xembed_info = XInternAtom(display, "_XEMBED_INFO", False);
  tray.display = display;
  std::thread(&ReadEvents, display).detach();
  return true;
}

Window Find(Tray& tray, HWND owner, UINT id) {
  for (const auto& [window, icon] : tray.icons) {
    if (icon.owner == owner && icon.id == id) return window;
  }
  return 0;
}

}  // namespace

bool IsReaderThread() { return reading_icons; }

void SetDisplayName(const char* name) {
  Tray& tray = TheTray();
  std::lock_guard<std::mutex> guard(tray.lock);
  tray.display_name = name != nullptr ? name : "";
}

bool Add(HWND owner, UINT id, const char* tip) {
  Tray& tray = TheTray();
  std::lock_guard<std::mutex> guard(tray.lock);
  if (!Connect(tray)) return false;
  Display* display = tray.display;
  XLockDisplay(display);
  const Window manager = XGetSelectionOwner(display, tray.selection);
  if (manager == None) {
    XUnlockDisplay(display);
    return false;
  }
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  attributes.background_pixel = 0x2050A0;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, kIconSize,
                                      kIconSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWEventMask | CWBackPixel, &attributes);
  // XEmbed version 0, to be mapped by the embedder.
  const long info[2] = {0, 1};
  XChangeProperty(display, window, tray.xembed_info, tray.xembed_info, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
  // The tip is the icon window's name, which trays show and tools find.
  Xutf8SetWMProperties(display, window, tip, tip, nullptr, 0, nullptr, nullptr, nullptr);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = manager;
  request.xclient.message_type = tray.opcode;
  request.xclient.format = 32;
  request.xclient.data.l[0] = CurrentTime;
  request.xclient.data.l[1] = kRequestDock;
  request.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, manager, False, NoEventMask, &request);
  XFlush(display);
  XUnlockDisplay(display);
  tray.icons[window] = Icon{owner, id, 0, false};
  return true;
}

void SetTip(HWND owner, UINT id, const char* tip) {
  Tray& tray = TheTray();
  std::lock_guard<std::mutex> guard(tray.lock);
  const Window window = tray.display != nullptr ? Find(tray, owner, id) : 0;
  if (window == 0) return;
  XLockDisplay(tray.display);
  Xutf8SetWMProperties(tray.display, window, tip, tip, nullptr, 0, nullptr, nullptr, nullptr);
  XFlush(tray.display);
  XUnlockDisplay(tray.display);
}

void Remove(HWND owner, UINT id) {
  Tray& tray = TheTray();
  std::lock_guard<std::mutex> guard(tray.lock);
  const Window window = tray.display != nullptr ? Find(tray, owner, id) : 0;
  if (window == 0) return;
  tray.icons.erase(window);
  XLockDisplay(tray.display);
  XDestroyWindow(tray.display, window);
  XFlush(tray.display);
  XUnlockDisplay(tray.display);
}

}  // namespace plat::ui::x11tray
