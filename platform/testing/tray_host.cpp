// A minimal system tray for the tests on an X display: it owns the screen's tray selection
// (_NET_SYSTEM_TRAY_S<screen>), embeds every icon that asks to be docked (XEmbed) in a row of its
// own window, "Veldrane Tray Host", and writes "ready" once it owns the selection and
// "docked <window id>" for each icon to its standard output. It runs until it is ended.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

namespace {

constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;
constexpr int kIconSize = 22;

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tray_host: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window host = XCreateSimpleWindow(display, root, 0, 0, 240, kIconSize + 4, 0, 0, 0xC0C0C0);
  XStoreName(display, host, "Veldrane Tray Host");
  XSelectInput(display, host, SubstructureNotifyMask);
  XMapWindow(display, host);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  XSetSelectionOwner(display, selection, host, CurrentTime);
  if (XGetSelectionOwner(display, selection) != host) {
    std::fprintf(stderr, "tray_host: the tray selection is taken\n");
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(host);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode ||
        event.xclient.data.l[1] != kRequestDock) {
      continue;
    }
    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
    XReparentWindow(display, icon, host, 2 + docked * (kIconSize + 2), 2);
    XResizeWindow(display, icon, kIconSize, kIconSize);
    XMapRaised(display, icon);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = kEmbeddedNotify;
    notify.xclient.data.l[3] = static_cast<long>(host);
    XSendEvent(display, icon, False, NoEventMask, &notify);
    XSync(display, False);
    ++docked;
    std::printf("docked 0x%lx\n", static_cast<unsigned long>(icon));
    std::fflush(stdout);
  }
}
