// One dispatch of a -r run whose package a launcher of the tests' own answers at once, from the
// call to its return: the dispatcher's own work (tray and window rules, the trust check over the
// failover, the progress steps, the package run with its archive, the completion screen and the
// follow-up), which must vanish beside any download. No peer does this work.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/driver/dispatcher.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "bench/bench_run.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

void BM_DispatchUrlRun(benchmark::State& state) {
  log_testing::LogTestEnvironment env;
  SetAgentBuild(ServiceBuildSettings());
  env.Set("TempDirectory", "C:\\tmp");
  log_testing::WriteFile("C:\\tmp\\placeholder", "");
  env.Set("PkgType", "Policy");  // nothing is run after the install
  env.Set("UseTrustDatabase", "False");
  install_testing::RecordingManagerC manager;
  GetCurrentContext()->SetInteractionManager(&manager);
  auto installer = std::make_unique<lod_PkgInstallerC>(&manager, SymbolSetC());
  SetCurrentPkgInstaller(installer.get());
  SetRunContext(new KrlContextC);
  objects_testing::TestLauncherRegistrationC osd(
      "osd", objects_testing::LauncherScriptT{.flags = kPkgSucceeded});
  const char* const arguments[] = {"C:\\agent\\agentsvc.exe", "-r",
                                   "http://server/packages/app.osd"};
  for (auto _ : state) {
    state.PauseTiming();
    GetProcessPackageSummary().Clear();
    zud_BaseUrlC().ClearFailover();
    zud_CommandLineProcessorC processor(3, arguments);
    state.ResumeTiming();
    if (DispatchRequest(&processor, 3, arguments, nullptr) != 0) {
      state.SkipWithError("the run failed");
      break;
    }
  }
  SetRunContext(nullptr);
  SetCurrentPkgInstaller(nullptr);
  installer.reset();
  GetCurrentContext()->SetInteractionManager(nullptr);
}
BENCHMARK(BM_DispatchUrlRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
