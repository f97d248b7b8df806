// A progress update as the progress screen sends it: the bar's position set, the bar repainted in
// update mode (the newly filled strip and, in byte mode, the byte-count text), against the same
// update with painting off, in the same run. The difference is what painting costs an update.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "agent/ui/progress_bar.h"
#include "agent/ui/string_manager.h"
#include "agent/ui/window_base.h"
#include "agent/ui/window_env.h"
#include "bench/bench_run.h"
#include "platform/ui.h"

namespace {

struct BarWindow {
  BarWindow() {
    plat::uitest::UseMemoryDesktop();
    env = std::make_unique<ngw_WindowEnvC>();
    env->string_manager = &strings;
    ngw_RegisterWindowClass(env.get(), "korrimatBenchParent");
    parent = plat::CreateWindowExA(0, "korrimatBenchParent", "bench", plat::WS_POPUP | plat::WS_VISIBLE,
                                   0, 0, 420, 40, nullptr, nullptr, nullptr, nullptr);
    bar = std::make_unique<ngw_ProgressBarWinC>(env.get(), 10, 10, 410, 30);
    bar->Create(parent, true, 3072, 0);
    plat::SendMessageA(bar->window(), plat::PBM_SETRANGE, 0, plat::MAKELPARAM(0, 10000));
    plat::UpdateWindow(parent);
  }
  ngi_StringManagerC strings;
  std::unique_ptr<ngw_WindowEnvC> env;
  plat::HWND parent = nullptr;
  std::unique_ptr<ngw_ProgressBarWinC> bar;
};

// One update: the done count and the position move on, as a download's block arrives.
void Update(BarWindow& window, std::int64_t step) {
  const std::int64_t position = step % 10001;
  window.bar->Create(window.parent, true, 3072, position * 3072 / 10000);
  plat::SendMessageA(window.bar->window(), plat::PBM_SETPOS, static_cast<plat::WPARAM>(position), 0);
}

void BM_ProgressUpdateWithPainting(benchmark::State& state) {
  BarWindow& window = bench::ForTheRun<BarWindow>();
  window.bar->set_painting(true);
  std::int64_t step = 0;
  for (auto _ : state) Update(window, step += 7);
}
BENCHMARK(BM_ProgressUpdateWithPainting);

// The peer: the same update with painting off.
void BM_ProgressUpdateWithoutPainting(benchmark::State& state) {
  BarWindow& window = bench::ForTheRun<BarWindow>();
  window.bar->set_painting(false);
  std::int64_t step = 0;
  for (auto _ : state) Update(window, step += 7);
  window.bar->set_painting(true);
}
BENCHMARK(BM_ProgressUpdateWithoutPainting);

}  // namespace

BENCH_MAIN();
