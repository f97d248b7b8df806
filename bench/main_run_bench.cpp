// A run of the agent with nothing to do (-h), from the main run's start to its return: tracing,
// the object model, the banner, the run-time environment, the lock, the cache check, the usage
// text and the exit line. Logon scripts start the agent at every logon, so this is what every
// logon pays. No peer does this work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/driver/main_run.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/objectmodel/callouts/agent_classes.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "bench/bench_run.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/testing/clock.h"
#include "common/prefs/kit_context.h"

namespace {

void BM_HelpRun(benchmark::State& state) {
  log_testing::LogTestEnvironment env;
  SetAgentBuild(ServiceBuildSettings());
  env.Set("TempDirectory", "C:\\tmp");
  log_testing::WriteFile("C:\\tmp\\placeholder", "");
  env.Set("PkgCacheDirectory", "C:\\pkgs");
  env.Set("CacheDirectory", "C:\\apps");
  install_testing::RecordingManagerC manager;
  GetCurrentContext()->SetInteractionManager(&manager);
  (void)InitializeComRegistry(nullptr, -1);
  ComServerC server(GetAgentClassList());
  SetCurrentClassServer(&server);
  const std::vector<std::string> arguments = {"C:\\agent\\agentsvc.exe", "-h"};
  const char* const pointers[] = {arguments[0].c_str(), arguments[1].c_str()};
  netlib_testing::ShiftedNetClockC clock;
  for (auto _ : state) {
    state.PauseTiming();
    // A process starts the network library once; here each run comes "a while" after the last.
    clock.Advance(10);
    manager.inform.reports.clear();
    zud_CommandLineProcessorC processor(2, pointers);
    state.ResumeTiming();
    if (RunInstallationAgent("-h", &processor, arguments) != 0) {
      state.SkipWithError("the run failed");
      break;
    }
  }
  SetCurrentClassServer(nullptr);
  DestroyAppStoreSet();
  GetCurrentContext()->SetInteractionManager(nullptr);
}
BENCHMARK(BM_HelpRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
