// The X11 desktop of the window layer, a shared object that the layer loads when a process shows
// its first window on a display: every shown top-level window is an X window that shows the
// window's pixels, and the keys and mouse buttons pressed on it come back as the layer's input.
// A machine without the X libraries cannot load it, and so has no desktop.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/ui_backend.h"
#include "platform/linux/ui_x11_tray.h"
#include "platform/ui.h"

namespace {

using plat::HWND;

// One top-level window of the layer as the display knows it; window stays 0 until the first Show
// creates the X window.
struct Shown {
  Window window = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // what was presented last, for Expose
};

// Created once, when the display opens; lock guards the windows map and is held around each
// drawing and window call made to the display.
struct Desktop {
  Display* display = nullptr;
  std::mutex lock;
  // Keyed by the layer's handle; WindowOf does the reverse lookup by walking the map.
  std::map<HWND, Shown> windows;
  Atom delete_atom = 0;
  Atom protocols_atom = 0;
  int pipe[2] = {-1, -1};
};

Desktop* g_desktop = nullptr;  // set once, when the display opens; lives until the process ends
std::atomic<bool> g_lost{false};  // the display went away: nothing more is sent to it
// The event thread's handle, kept so that ConnectionLost can tell whether it runs on that thread.
pthread_t g_reader{};

// The connection to the display broke (the server ended): the reading thread ends, and the
// windows stay in memory only.
int ConnectionLost(Display*) {
  // Set first, so that Show, Forget, Present and Focus stop calling the broken connection.
  g_lost = true;
  if (pthread_equal(pthread_self(), g_reader) || plat::ui::x11tray::IsReaderThread()) {
    pthread_exit(nullptr);
  }
  return 0;
}

// Called with desktop.lock held, from Present and from Expose handling.
void PutPixels(Desktop& desktop, const Shown& shown) {
  // Pixels of another size than the window's (it was resized since they were drawn) wait for the
  // next picture of the new size.
  const std::size_t size =
      static_cast<std::size_t>(shown.width) * static_cast<std::size_t>(shown.height);
  // For example, a 640x480 window holding 800x600 pixels has 480000 stored pixels against 307200
  // expected, and draws nothing.
  if (shown.pixels.empty() || shown.pixels.size() != size) return;
  XImage* image = XCreateImage(desktop.display, DefaultVisual(desktop.display, DefaultScreen(desktop.display)),
                               24, ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<std::uint32_t*>(shown.pixels.data())),
                               static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height), 32, 0);
  if (image == nullptr) return;
  XPutImage(desktop.display, shown.window, DefaultGC(desktop.display, DefaultScreen(desktop.display)),
            image, 0, 0, 0, 0, static_cast<unsigned>(shown.width), static_cast<unsigned>(shown.height));
  // XDestroyImage otherwise frees image->data, which belongs to the vector.
  image->data = nullptr;  // the pixels are ours
  XDestroyImage(image);
  XFlush(desktop.display);
}

// Lock held. nullptr for an X window with no entry, such as one that Forget already destroyed.
HWND WindowOf(Desktop& desktop, Window window) {
  for (auto& [handle, shown] : desktop.windows) {
    if (shown.window == window) return handle;
  }
  return nullptr;
}

// Looks up the key symbol at index 0, the unshifted one, and maps both letter cases to 'A'..'Z',
// digits to '0'..'9' and F1..F12 to 0x70..0x7B, so XK_F5 gives 0x74. Every other key gives 0 and
// is dropped.
plat::UINT VirtualKey(KeySym symbol) {
  if (symbol >= XK_a && symbol <= XK_z) return static_cast<plat::UINT>('A' + (symbol - XK_a));
  if (symbol >= XK_A && symbol <= XK_Z) return static_cast<plat::UINT>('A' + (symbol - XK_A));
  if (symbol >= XK_0 && symbol <= XK_9) return static_cast<plat::UINT>('0' + (symbol - XK_0));
  if (symbol >= XK_F1 && symbol <= XK_F12) return static_cast<plat::UINT>(0x70 + (symbol - XK_F1));
  switch (symbol) {
    case XK_Return:
    case XK_KP_Enter:
      return plat::VK_RETURN;
    case XK_Escape:
      return plat::VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return plat::VK_TAB;
    case XK_space:
      return plat::VK_SPACE;
    case XK_BackSpace:
      return plat::VK_BACK;
    case XK_Left:
      return plat::VK_LEFT;
    case XK_Right:
      return plat::VK_RIGHT;
    case XK_Up:
      return plat::VK_UP;
    case XK_Down:
      return plat::VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R:
      return plat::VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return plat::VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
      return plat::VK_MENU;
    default:
      return 0;
  }
}

// Turns X events into the layer's input, until the process ends.
void ReadEvents(Desktop* desktop) {
  // XNextEvent blocks until the next event. The handle lookup and the Expose redraw run under the
  // lock, and the input calls to the layer run after it is released.
  for (;;) {
    XEvent event;
    XNextEvent(desktop->display, &event);
    HWND window = nullptr;
    {
      std::lock_guard<std::mutex> guard(desktop->lock);
      window = WindowOf(*desktop, event.xany.window);
      // A count of 0 marks the last Expose of a series, so the stored pixels are put once per
      // series instead of once per exposed rectangle.
      if (window != nullptr && event.type == Expose && event.xexpose.count == 0) {
        PutPixels(*desktop, desktop->windows[window]);
      }
    }
    // Events for windows that are not in the map are dropped.
    if (window == nullptr) continue;
    switch (event.type) {
      case KeyPress:
      case KeyRelease: {
        const plat::UINT key = VirtualKey(XLookupKeysym(&event.xkey, 0));
        if (key != 0) plat::uitest::InjectKey(key, event.type == KeyPress);
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        // Only the first button is passed on.
        if (event.xbutton.button != Button1) break;
        plat::RECT rect;
        plat::GetWindowRect(window, &rect);
        // The event's x and y are relative to the X window; adding the window rectangle's corner
        // gives a screen point, so with rect.left 100 and x 10 the point is at 110 before
        // ScreenToClient.
        plat::POINT point{rect.left + event.xbutton.x, rect.top + event.xbutton.y};
        plat::ScreenToClient(window, &point);
        plat::uitest::InjectMouseButton(window, point.x, point.y,
                                        event.type == ButtonPress ? plat::WM_LBUTTONDOWN
                                                                  : plat::WM_LBUTTONUP);
        break;
      }
      case ClientMessage:
        // The window manager's close request is posted as SC_CLOSE only when CloseAllowed agrees;
        // otherwise the window stays open.
        if (static_cast<Atom>(event.xclient.data.l[0]) == desktop->delete_atom &&
            plat::ui::CloseAllowed(window)) {
          plat::PostMessageA(window, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
        }
        break;
      default:
        break;
    }
  }
}

// The first call for a handle creates its X window, and later calls move and resize it.
void Show(HWND handle, const char* title, int x, int y, int width, int height, bool visible) {
  Desktop& desktop = *g_desktop;
  if (g_lost) return;
  std::lock_guard<std::mutex> guard(desktop.lock);
  // operator[] adds an empty entry for a handle that is new.
  Shown& shown = desktop.windows[handle];
  // X refuses windows of zero size, so a 0x0 window becomes 1x1.
  width = width > 0 ? width : 1;
  height = height > 0 ? height : 1;
  if (shown.window == 0) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | StructureNotifyMask;
    shown.window = XCreateWindow(desktop.display, DefaultRootWindow(desktop.display), x, y,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWBackPixel | CWEventMask, &attributes);
    // With WM_DELETE_WINDOW registered, a close from the window manager arrives as a ClientMessage
    // instead of ending the connection.
    XSetWMProtocols(desktop.display, shown.window, &desktop.delete_atom, 1);
  } else {
    XMoveResizeWindow(desktop.display, shown.window, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
  }
  // The stored size is the one Present must match; earlier pixels of another size stay stored but
  // are skipped by PutPixels.
  shown.width = width;
  shown.height = height;
  // The title as UTF-8, as the window manager and xdotool read it.
  Xutf8SetWMProperties(desktop.display, shown.window, title, title, nullptr, 0, nullptr, nullptr,
                       nullptr);
  if (visible) {
    XMapRaised(desktop.display, shown.window);
  } else {
    XUnmapWindow(desktop.display, shown.window);
  }
  XFlush(desktop.display);
}

// Destroys the X window and drops the entry, so later events for that X window find no handle.
void Forget(HWND handle) {
  Desktop& desktop = *g_desktop;
  if (g_lost) return;
  std::lock_guard<std::mutex> guard(desktop.lock);
  auto found = desktop.windows.find(handle);
  if (found == desktop.windows.end()) return;
  XDestroyWindow(desktop.display, found->second.window);
  XFlush(desktop.display);
  desktop.windows.erase(found);
}

// The pixels are copied, width times height of them, so that Expose can draw them again; a picture
// whose size differs from the last Show is dropped without being stored.
void Present(HWND handle, const std::uint32_t* pixels, int width, int height) {
  Desktop& desktop = *g_desktop;
  if (g_lost) return;
  std::lock_guard<std::mutex> guard(desktop.lock);
  auto found = desktop.windows.find(handle);
  if (found == desktop.windows.end()) return;
  Shown& shown = found->second;
  if (width != shown.width || height != shown.height) return;
  shown.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
  PutPixels(desktop, shown);
}

void Focus(HWND handle) {
  Desktop& desktop = *g_desktop;
  if (g_lost) return;
  std::lock_guard<std::mutex> guard(desktop.lock);
  auto found = desktop.windows.find(handle);
  if (found == desktop.windows.end()) return;
  XRaiseWindow(desktop.display, found->second.window);
  XSetInputFocus(desktop.display, found->second.window, RevertToParent, CurrentTime);
  XFlush(desktop.display);
}

// The entries follow the order of DesktopBackend's fields; the last three are the ones
// Shell_NotifyIconA reaches through tray_add, tray_tip and tray_remove.
const plat::ui::DesktopBackend kBackend{&Show,
                                        &Forget,
                                        &Present,
                                        &Focus,
                                        &plat::ui::x11tray::Add,
                                        &plat::ui::x11tray::SetTip,
                                        &plat::ui::x11tray::Remove};

}  // namespace

// Calls are serialized by once. A repeated call returns the same table without opening a display
// or writing the screen size; when the display cannot be opened it returns nullptr and g_desktop
// stays null, so a later call tries again.
extern "C" __attribute__((visibility("default"))) const plat::ui::DesktopBackend* VeldraneOpenX11Desktop(const char* display_name,
                                                                  int* screen_width,
                                                                  int* screen_height) {
  static std::mutex once;
  std::lock_guard<std::mutex> guard(once);
  if (g_desktop != nullptr) return &kBackend;
  // Xlib needs this before any other call, because the reading thread and callers' threads share
  // the connection.
  XInitThreads();
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return nullptr;
  auto* desktop = new Desktop;
  desktop->display = display;
  desktop->delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  *screen_width = DisplayWidth(display, DefaultScreen(display));
  *screen_height = DisplayHeight(display, DefaultScreen(display));
  // Set before the reading thread starts; Show, Forget, Present and Focus dereference g_desktop
  // without a check, so they may only be reached through the table returned here.
  g_desktop = desktop;
  // The tray opens its own connection to the same display, on its first icon.
  plat::ui::x11tray::SetDisplayName(display_name);
  // The handler covers every connection of the process, including the tray's, which is why
  // ConnectionLost also asks IsReaderThread.
  XSetIOErrorHandler(&ConnectionLost);
  std::thread reader(&ReadEvents, desktop);
  // Taken before detach, after which the std::thread no longer holds the handle.
  g_reader = reader.native_handle();
  reader.detach();
  return &kBackend;
}
