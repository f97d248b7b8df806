// The reboot tool's start on an X display (Xvfb, started here): from the process's start to the
// first frame of the prompt on the screen (its window mapped and its picture drawn), against the
// same program's quiet run without a desktop from its start to its end (the settings, the log and
// the decision without a window).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_run.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/x_display.h"

namespace {

// The picture's field colour, which the prompt's first frame shows at its right edge.
constexpr unsigned long kFieldColour = 0x122a4f;

// Xvfb and a machine root for the whole run, started by the first benchmark that asks.
struct DesktopT {
  std::unique_ptr<plat::testing::XvfbDisplay> xvfb;
  std::string display;
  std::unique_ptr<plat::testing::TempMachineRoot> root;
};

DesktopT* Desktop() {
  DesktopT& desktop = bench::ForTheRun<DesktopT>();
  if (desktop.xvfb == nullptr) {
    desktop.xvfb = std::make_unique<plat::testing::XvfbDisplay>("1024x768x24");
    if (desktop.xvfb->name().empty()) return nullptr;
    desktop.display = desktop.xvfb->name();
    desktop.root = std::make_unique<plat::testing::TempMachineRoot>();
  }
  return desktop.display.empty() ? nullptr : &desktop;
}

bool ShowsField(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image = XGetImage(display, window, attributes.width - 2, 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const bool drawn = (XGetPixel(image, 0, 0) & 0xFFFFFF) == kFieldColour;
  XDestroyImage(image);
  return drawn;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  DesktopT* desktop = Desktop();
  if (desktop == nullptr) return state.SkipWithError("Xvfb did not start");
  desktop->root->WriteMachineConf(
      "workstation = active\nsessions = 0:active\ndisplay = " + desktop->display + "\n");
  ::setenv("VELDRANE_ROOT", desktop->root->path().c_str(), 1);
  Display* display = XOpenDisplay(desktop->display.c_str());
  if (display == nullptr) return state.SkipWithError("no display");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    plat::testing::SpawnedProgram prompt({REBOOT_PATH, "-n", "-t", "0"});
    Window window = 0;
    while (window == 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) window = event.xmap.window;
    }
    while (!ShowsField(display, window)) std::this_thread::yield();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    prompt.Kill();
    prompt.Wait();
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_QuietRunWithoutDesktop(benchmark::State& state) {
  DesktopT* desktop = Desktop();
  if (desktop == nullptr) return state.SkipWithError("Xvfb did not start");
  desktop->root->WriteMachineConf("workstation = none\n");
  ::setenv("VELDRANE_ROOT", desktop->root->path().c_str(), 1);
  for (auto _ : state) {
    plat::testing::SpawnedProgram quiet({REBOOT_PATH, "-n"});
    if (quiet.Wait(20000) != 0) return state.SkipWithError("the quiet run failed");
  }
}
BENCHMARK(BM_QuietRunWithoutDesktop)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCH_MAIN();
