// A full repaint of a prompt-like window on the memory desktop (a picture drawn through an image
// list, a wrapped text, an etched frame and two push buttons) against filling the same pixel
// buffer with memset, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_run.h"
#include "platform/gdi.h"
#include "platform/ui.h"

namespace {

using namespace plat;

// These set the window's size. The byte rates count 460 × 240 pixels of four bytes, which is
// 441,600 bytes per repaint.
constexpr int kWidth = 460;
constexpr int kHeight = 240;

// This is global because PromptProc is reached only through the window class. It must be set
// before the window is created and first painted.
HIMAGELIST g_picture = nullptr;

LRESULT PromptProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // BeginPaint and EndPaint bracket the drawing and validate the update region, so no further
  // WM_PAINT stays pending after a repaint.
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    ImageList_Draw(g_picture, 0, dc, 0, 0, ILD_TRANSPARENT);
    RECT frame{8, 100, kWidth - 8, 190};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    RECT text{16, 108, kWidth - 16, 186};
    DrawTextA(dc,
              "The installation needs to restart this computer. Save your work and close your "
              "programs; the computer restarts in 4 minutes 59 seconds.",
              -1, &text, DT_WORDBREAK | DT_NOPREFIX);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

struct Prompt {
  Prompt() {
    uitest::UseMemoryDesktop();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP picture = CreateCompatibleBitmap(dc, kWidth, 90);
    SelectObject(dc, ToObject(picture));
    // Nine bands of ten rows fill all 90 rows of the bitmap, from RGB(0,60,200) to RGB(160,60,80).
    // Green is 60 in every band, so no pixel matches the black mask colour and the picture is
    // drawn without transparent holes.
    for (int band = 0; band < 9; ++band) {
      HBRUSH brush = CreateSolidBrush(RGB(20 * band, 60, 200 - 15 * band));
      RECT rect{0, band * 10, kWidth, band * 10 + 10};
      FillRect(dc, &rect, brush);
      DeleteObject(ToObject(brush));
    }
    DeleteDC(dc);
    g_picture = ImageList_Create(kWidth, 90, ILC_MASK | ILC_COLOR32, 1, 1);
    ImageList_AddMasked(g_picture, picture, RGB(0, 0, 0));
    DeleteObject(ToObject(picture));
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = PromptProc;
    window_class.lpszClassName = "BenchPrompt";
    // Win32 takes a system colour index plus one as a class background brush.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&window_class);
    window = CreateWindowExA(0, "BenchPrompt", "Restart", WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
                             kHeight, nullptr, nullptr, nullptr, nullptr);
    HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (int i = 0; i < 2; ++i) {
      // The buttons sit at x = 270 and x = 365 and are 85 pixels wide each, ending 10 pixels from
      // the right edge. Their control ids are 1 and 2.
      HWND button = CreateWindowExA(
          0, "button", i == 0 ? "&Restart now" : "&Postpone",
          WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
          kWidth - 190 + 95 * i, 200, 85, 23, window, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(i + 1)),
          nullptr, nullptr);
      SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
    // The window is painted once here, so the first timed iteration does not carry the initial
    // paint.
    UpdateWindow(window);
  }
  HWND window = nullptr;
};

void BM_FullRepaintOfThePrompt(benchmark::State& state) {
  Prompt& prompt = bench::ForTheRun<Prompt>();
  for (auto _ : state) {
    // The whole client area is invalidated with erasing on, so the background is redrawn as well.
    // UpdateWindow then sends WM_PAINT directly, so the drawing finishes within the iteration.
    InvalidateRect(prompt.window, nullptr, 1);
    UpdateWindow(prompt.window);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_FullRepaintOfThePrompt);

// The peer: filling a buffer of the window's size.
void BM_MemsetOfTheSameBuffer(benchmark::State& state) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  int value = 0;
  for (auto _ : state) {
    // The fill byte changes every iteration (1, 2, … 255, then 0), so consecutive fills never
    // store the same value.
    std::memset(pixels.data(), ++value & 0xFF, pixels.size() * sizeof pixels[0]);
    benchmark::DoNotOptimize(pixels.data());
    // Together these keep the stores from being dropped as unread.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemsetOfTheSameBuffer);

}  // namespace

BENCH_MAIN();
