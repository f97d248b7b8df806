// Install of an implementation archive of 200 small files (tools/make_sample --files 200, about
// 8 KB in all) through the krc launcher, as the installer runs it: the archive's digest, every
// file unpacked and checked against its MD5, put in place and contents.krc written. Against tar
// extracting the same files from a tar archive (a process per iteration), the figure that the
// launcher's own work is compared with; and the read of the archive alone (every digest checked,
// nothing written). Both installs start each iteration from an empty folder (emptied outside the
// timing), so that they measure an install, not an overwrite; and both are timed in real time,
// since tar's work is done in a child process whose CPU time this process does not see.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/describe/archive/krc_archive.h"
#include "agent/install/records/install_text.h"
#include "agent/launchers/launcher_classes.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "bench/bench_run.h"
#include "bench/krc_bench_util.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/run_program.h"

namespace {

constexpr char kStage[] = "C:\\stage\\hello.krc";
constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";

using krc_bench::Md5Of;
using krc_bench::OnDriveC;
using krc_bench::ReadBytes;

// The machine with the archive staged, the launchers registered and the cache preferences set.
struct BenchMachineT {
  BenchMachineT() {
    environment.Set("InstallProfile", "Public");
    environment.Set("PublicAppCache", "C:\\cache\\Common");
    const std::string stage_folder = OnDriveC(environment.RootPath(), "C:\\stage");
    const auto made = plat::testing::RunProgram(
        {"python3", VELDRANE_SOURCE_DIR "/tools/make_sample", stage_folder, "--files", "200"});
    if (!made || made->exit_code != 0) std::abort();
    digest = Md5Of(ReadBytes(stage_folder + "/hello.krc"));
    if (RegisterArchiveLaunchers(GetComRegistry()) != plat::S_OK) std::abort();
    context = new KrlContextC();
    context->AddRef();
  }
  ~BenchMachineT() { context->Release(); }

  // The install as the installer runs it for the package HelloSample, whose archive this is: the
  // launcher installs an archive only into its own package's application.
  plat::HRESULT Install() {
    PkgSummaryC summary;
    summary.SetName("HelloSample");
    KrlArchiveC archive(&summary, nullptr, context);
    archive.AddRef();
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(kStage));
    archive.SetAttribute(FromSystem8("MD5"), FromSystem8(digest.c_str()));
    return archive.Install();
  }

  log_testing::LogTestEnvironment environment;
  KrlContextC* context = nullptr;
  std::string digest;
};

BenchMachineT& Machine() { return bench::ForTheRun<BenchMachineT>(); }

void BM_KrcLauncherInstall200(benchmark::State& state) {
  BenchMachineT& machine = Machine();
  const std::string application = OnDriveC(machine.environment.RootPath(), kApplication);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(application);
    state.ResumeTiming();
    if (machine.Install() != plat::S_OK) {
      state.SkipWithError("the install failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_KrcLauncherInstall200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KrcArchiveRead200(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    KrcArchiveReaderC reader;
    if (reader.Read(kStage, KrcPackageT{"HelloSample"}, nullptr) != KrcReadStatusE::kOk) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(reader.GetFileLines().size());
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_KrcArchiveRead200)->Unit(benchmark::kMillisecond);

// The peer: tar extracting the same files, from a tar archive of the installed folder.
void BM_TarExtract200(benchmark::State& state) {
  BenchMachineT& machine = Machine();
  if (!plat::testing::HaveProgram("tar")) {
    state.SkipWithError("tar is not installed");
    return;
  }
  if (machine.Install() != plat::S_OK) std::abort();
  const std::string root = machine.environment.RootPath();
  const std::string tar = root + "/hello.tar";
  const std::string target = root + "/untar";
  const auto packed =
      plat::testing::RunProgram({"tar", "-cf", tar, "-C", OnDriveC(root, kApplication), "hello.sh",
                                 "readme.txt", "docs", "files"});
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
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_TarExtract200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
