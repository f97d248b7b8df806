// The first install of a package of 200 files (tools/make_sample --files 200, about 8 KB in all)
// from its description: the profile choice, the package-cache entry, the implementation archive
// fetched from a local folder, checked and unpacked into the application cache through the krc
// launcher, and the entry committed. Against tar extracting the same files into an empty folder
// (a process per iteration). Before every iteration, outside the timing, what the previous one
// installed is removed, so each is a first install.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/download/client/base_url.h"
#include "agent/download/client/network_library.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/launchers/launcher_classes.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/ui/quiet_manager.h"
#include "bench/bench_run.h"
#include "bench/quiet_install_bench.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/run_program.h"

namespace {

constexpr char kDescription[] = "C:\\samples\\hello.osd";
constexpr int kFiles = 200;

std::string OnDriveC(const std::string& root, const std::string& windows_path) {
  std::string relative = windows_path.substr(3);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return root + "/drive_c/" + relative;
}

// The machine: the caches' preferences, the launchers, the installer and the sample made.
struct BenchMachineT {
  BenchMachineT() {
    SetQuietInstallPreferences(&environment, "C:\\apps\\public");
    const auto made = plat::testing::RunProgram(
        {"python3", VELDRANE_SOURCE_DIR "/tools/make_sample", OnDriveC(root(), "C:\\samples"),
         "--files", std::to_string(kFiles), "--no-dependency"});
    if (!made || made->exit_code != 0) std::abort();
    if (!StartNetworkLibrary()) std::abort();
    if (RegisterArchiveLaunchers(GetComRegistry()) != plat::S_OK) std::abort();
    GetCurrentContext()->SetInteractionManager(&manager);
    SetRunContext(new KrlContextC);
    installer = std::make_unique<lod_PkgInstallerC>(&manager, SymbolSetC());
    SetCurrentPkgInstaller(installer.get());
  }

  const std::string& root() const { return environment.RootPath(); }

  // Removes what an install left, and starts the failover at the description's folder.
  void Clean() {
    DestroyAppStoreSet();
    std::filesystem::remove_all(OnDriveC(root(), "C:\\pkgs"));
    std::filesystem::remove_all(OnDriveC(root(), "C:\\apps"));
    zud_BaseUrlC failover;
    failover.ClearFailover();
    failover.AddBase("file:///C:/samples/hello.osd");
  }

  std::int32_t Install() {
    osd_DocumentI* description = factory.LoadDocument(kDescription, &manager);
    if (description == nullptr) return -1;
    PkgSummaryC summary;
    LaunchRequestC request;
    const std::int32_t result = installer->Install(description, &summary, &request);
    factory.ReleaseDocument(description);
    return result;
  }

  log_testing::LogTestEnvironment environment;
  ngq_InteractionManagerC manager{nullptr};
  osd_DocumentFactoryC factory;
  std::unique_ptr<lod_PkgInstallerC> installer;
};

BenchMachineT& Machine() { return bench::ForTheRun<BenchMachineT>(); }

void BM_FirstInstall200(benchmark::State& state) {
  BenchMachineT& machine = Machine();
  for (auto _ : state) {
    state.PauseTiming();
    machine.Clean();
    state.ResumeTiming();
    if (machine.Install() != kInstallDone) {
      state.SkipWithError("the install failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FirstInstall200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: tar extracting the same files (a tar archive of the installed folder) into an
// empty folder.
void BM_TarExtract200(benchmark::State& state) {
  BenchMachineT& machine = Machine();
  if (!plat::testing::HaveProgram("tar")) {
    state.SkipWithError("tar is not installed");
    return;
  }
  machine.Clean();
  if (machine.Install() != kInstallDone) std::abort();
  const std::string tar = machine.root() + "/hello.tar";
  const std::string target = machine.root() + "/untar";
  const auto packed = plat::testing::RunProgram(
      {"tar", "-cf", tar, "-C", OnDriveC(machine.root(), "C:\\apps\\public\\HelloSample"),
       "hello.sh", "readme.txt", "docs", "files"});
  if (!packed || packed->exit_code != 0) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    state.ResumeTiming();
    const auto extracted = plat::testing::RunProgram({"tar", "-xf", tar, "-C", target});
    if (!extracted || extracted->exit_code != 0) {
      state.SkipWithError("tar failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_TarExtract200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
