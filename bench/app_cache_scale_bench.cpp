// What a run of the agent pays for the applications already installed: with 2, 1,000 and 10,000
// applications in the public application cache, a run that looks up a name that is not
// installed (the search for an existing package in every profile), and a run that installs a
// small package (the sample without extra files, from its description). Each run is a process of
// its own, forked from the bench (which itself never reads the caches), so every run starts with
// the process-wide list unread, as the agent does. Each is measured two ways in the same run:
// "scanned" walks the whole list first, which is what reading the caches cost when every run
// listed them whole (each application's description opened, each folder watched); "as run" is
// the agent as it is. Real time per run, and the run's CPU time (counter cpu_ms).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/download/client/base_url.h"
#include "agent/download/client/network_library.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/launcher_app_cache.h"
#include "agent/install/records/install_text.h"
#include "agent/launchers/launcher_classes.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/ui/quiet_manager.h"
#include "bench/bench_run.h"
#include "bench/quiet_install_bench.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/run_program.h"

namespace {

constexpr char kDescription[] = "C:\\samples\\hello.osd";
constexpr int kMostApplications = 10000;

// The machine: the preferences of a quiet run, the sample package, and a public cache of
// applications for each count, made once for the run. Nothing here reads the caches: a forked
// run must find the process-wide list unread.
struct BenchMachineT {
  BenchMachineT() {
    SetQuietInstallPreferences(&environment, "C:\\apps2\\public");
    const auto made =
        plat::testing::RunProgram({"python3", VELDRANE_SOURCE_DIR "/tools/make_sample",
                                   root() + "/drive_c/samples", "--no-dependency"});
    if (!made || made->exit_code != 0) std::abort();
    for (const int count : {2, 1000, kMostApplications}) {
      const std::filesystem::path cache = CacheFolder(count);
      for (int i = 0; i < count; ++i) {
        const std::filesystem::path folder = cache / ("Application" + std::to_string(i));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "contents.krc")
            << "Title: Application " << i << "\nVersion: 1,0,0," << i << "\n\n[Files]\n";
      }
    }
  }

  const std::string& root() const { return environment.RootPath(); }
  std::filesystem::path CacheFolder(int count) const {
    return std::filesystem::path(root()) / "drive_c" / ("apps" + std::to_string(count)) / "public";
  }

  // Removes what an install left: the application and the package cache.
  void Clean(int count) const {
    std::filesystem::remove_all(CacheFolder(count) / "HelloSample");
    std::filesystem::remove_all(std::filesystem::path(root()) / "drive_c" / "pkgs");
  }

  log_testing::LogTestEnvironment environment;
};

BenchMachineT& Machine() { return bench::ForTheRun<BenchMachineT>(); }

// The run's work in the forked process; true when it did what it should.
bool LookUpMissingName() {
  QVTStringC profile;
  LaunchRequestC request;
  zud_LauncherAppC* application = nullptr;
  return !FindExistingPackage(QVTStringC::FromText("NotInstalled"), &profile, &request,
                              &application) &&
         application == nullptr;
}

bool InstallSample() {
  if (!StartNetworkLibrary()) return false;
  if (RegisterArchiveLaunchers(GetComRegistry()) != plat::S_OK) return false;
  ngq_InteractionManagerC manager{nullptr};
  GetCurrentContext()->SetInteractionManager(&manager);
  SetRunContext(new KrlContextC);
  lod_PkgInstallerC installer(&manager, SymbolSetC());
  SetCurrentPkgInstaller(&installer);
  zud_BaseUrlC failover;
  failover.ClearFailover();
  failover.AddBase("file:///C:/samples/hello.osd");
  osd_DocumentFactoryC factory;
  osd_DocumentI* description = factory.LoadDocument(kDescription, &manager);
  if (description == nullptr) return false;
  PkgSummaryC summary;
  LaunchRequestC request;
  const bool installed = installer.Install(description, &summary, &request) == kInstallDone;
  factory.ReleaseDocument(description);
  return installed;
}

// One run per iteration, in a forked process: the whole list walked first when scanned is set.
// range(0): the applications in the cache; range(1): 1 to walk the list first.
void MeasureRuns(benchmark::State& state, bool (*work)(), bool cleans) {
  BenchMachineT& machine = Machine();
  const int count = static_cast<int>(state.range(0));
  const bool scanned = state.range(1) != 0;
  const std::string cache = "C:\\apps" + std::to_string(count) + "\\public";
  machine.environment.Set("PublicAppCache", cache.c_str());
  double cpu_seconds = 0;
  for (auto _ : state) {
    if (cleans) machine.Clean(count);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      if (scanned) GetLauncherAppCache()->Rewind();
      ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    struct rusage usage = {};
    const bool waited = child > 0 && ::wait4(child, &status, 0, &usage) == child;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the run failed");
      break;
    }
    cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  if (cleans) machine.Clean(count);
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu_seconds * 1000, benchmark::Counter::kAvgIterations);
}

void Counts(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"applications", "scanned"});
  for (const int scanned : {1, 0}) {
    for (const int count : {2, 1000, kMostApplications}) bench->Args({count, scanned});
  }
  bench->Unit(benchmark::kMillisecond)->UseManualTime();
}

void BM_RunLookingUpAMissingName(benchmark::State& state) {
  MeasureRuns(state, &LookUpMissingName, false);
}
BENCHMARK(BM_RunLookingUpAMissingName)->Apply(Counts);

void BM_RunInstallingASmallPackage(benchmark::State& state) {
  MeasureRuns(state, &InstallSample, true);
}
BENCHMARK(BM_RunInstallingASmallPackage)->Apply(Counts);

}  // namespace

BENCH_MAIN();
