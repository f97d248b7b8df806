// The candidate roots of a package: InitialiseRoots with 50 download roots and 20 server
// locations (70 candidates), then the walk through every candidate (the URL to use, then the
// root marked bad) until none is left. The peer is the same number of reads and writes of one
// multi-valued preference with unique values in the same store: 70 values added, then 70 times
// the first value read and removed.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "agent/download/client/base_url.h"
#include "agent/download/client/server_manager.h"
#include "agent/driver_base/command_line_processor.h"
#include "bench/bench_run.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/process_services.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr int kDownloadRoots = 50;
constexpr int kServers = 20;
constexpr int kCandidates = kDownloadRoots + kServers;
constexpr char kPackageUrl[] = "http://origin.example/base/packages/office/setup.osd";

// A machine of its own, a context whose store holds the download roots, and a process object
// whose server manager holds the server locations.
class CandidateMachineC {
 public:
  CandidateMachineC() {
    std::string roots;
    for (int i = 0; i < kDownloadRoots; ++i) {
      roots +=
          (i == 0 ? "" : ";") + std::string("http://dl") + std::to_string(i) + ".example/kits/";
    }
    EnvPreferencesC().SetValueByName(PreferenceNames::DownloadRootURL, FromSystem8(roots), true);
    ZudServerManagerI* servers = GetServerManager();
    for (int i = 0; i < kServers; ++i) {
      const std::string n = std::to_string(i);
      (void)servers->AddServerUrl(FromSystem8("server" + n),
                                  FromSystem8("http://agent@srv" + n + ".example/dir" + n),
                                  FromSystem8(std::to_string(i % 7)));
    }
  }
  ~CandidateMachineC() {
    services_.reset();
    ReleaseLogManager(true);
  }

 private:
  plat::testing::TempMachineRoot root_;
  env_test::ContextScope context_;
  std::optional<ProcessServicesC> services_{std::in_place};
};

void InitialiseAndWalkEveryCandidate(benchmark::State& state) {
  bench::ForTheRun<CandidateMachineC>();
  zud_BaseUrlC failover;
  UrlTargetC target("setup.osd", nullptr);
  for (auto _ : state) {
    failover.ClearFailover();
    failover.InitialiseRoots(kPackageUrl, nullptr);
    int walked = 0;
    while (failover.CountCandidateRoots() > 0) {
      benchmark::DoNotOptimize(failover.GetCurrentBase(&target));
      failover.MarkCurrentAsBad();
      ++walked;
    }
    if (walked != kCandidates) {
      state.SkipWithError("not every candidate was walked");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(InitialiseAndWalkEveryCandidate);

void MultiValuedPreferenceReadsAndWrites(benchmark::State& state) {
  bench::ForTheRun<CandidateMachineC>();
  env_EnvironmentI* store = env_GetCurrentStore();
  const StringC name = FromAscii("BenchRoots");
  const env_EnvOptsC opts(name, kEnvOptMultiValued | kEnvOptUniqueValues);
  StringC values[kCandidates];
  for (int i = 0; i < kCandidates; ++i) {
    values[i] = FromSystem8("http://dl" + std::to_string(i) + ".example/kits/");
  }
  for (auto _ : state) {
    store->Remove(name);
    KrlEnvParamI* list = store->Get(opts);
    for (const StringC& value : values) list->AddValue(value, false);
    int walked = 0;
    while (!list->IsEmpty()) {
      list->MoveFirst();
      benchmark::DoNotOptimize(list->GetValue());
      list->RemoveCurrent();
      ++walked;
    }
    if (walked != kCandidates) {
      state.SkipWithError("not every value was read");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(MultiValuedPreferenceReadsAndWrites);

}  // namespace

BENCH_MAIN();
