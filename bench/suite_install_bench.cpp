// The suite install's work in msiexec: a package of 1,000 files of 1 KiB (one embedded cabinet),
// installed with the layer's MsiInstallProductA into a machine root of the run (the files read
// from the cabinet, put in place, the product recorded), against msitools' msiextract of the same
// package into a folder, in the same run. Each iteration installs into a fresh folder (the
// folder's name is the INSTALLDIR; removing the previous one is not timed).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "bench/bench_run.h"
#include "platform/msi.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr int kFileSize = 1024;

class ManyFilePackageC {
 public:
  ManyFilePackageC() {
    fs::create_directories(root_.path() + "/drive_c/Setup");
    std::string error;
    const auto built = msidb_testing::BuildManyFilePackage(
        root_.path() + "/drive_c/Setup", "many.msi", "{7C6B5A49-3827-4165-9483-72615A4B3C2D}",
        kFiles, kFileSize, &error);
    ok_ = built.has_value();
    error_ = error;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  std::string LinuxPackage() const { return root_.path() + "/drive_c/Setup/many.msi"; }
  std::string Linux(const std::string& below_c) const { return root_.path() + "/drive_c/" + below_c; }

 private:
  plat::testing::TempMachineRoot root_;
  bool ok_ = false;
  std::string error_;
};

void BM_SuiteInstallMsiexec(benchmark::State& state) {
  ManyFilePackageC& package = bench::ForTheRun<ManyFilePackageC>();
  if (!package.ok()) {
    state.SkipWithError(package.error().c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = "Target" + std::to_string(round++);
    fs::remove_all(package.Linux("Target" + std::to_string(round - 2)));
    const std::string properties = "INSTALLDIR=\"C:\\" + folder + "\"";
    state.ResumeTiming();
    const plat::UINT rc = plat::MsiInstallProductA("C:\\Setup\\many.msi", properties.c_str());
    if (rc != plat::ERROR_SUCCESS) {
      state.SkipWithError(("install failed: " + std::to_string(rc)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_SuiteInstallMsiexec)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuiteInstallMsiextract(benchmark::State& state) {
  ManyFilePackageC& package = bench::ForTheRun<ManyFilePackageC>();
  if (!package.ok()) {
    state.SkipWithError(package.error().c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = package.Linux("Extract" + std::to_string(round++));
    fs::remove_all(package.Linux("Extract" + std::to_string(round - 2)));
    fs::create_directories(folder);
    state.ResumeTiming();
    const auto extracted =
        plat::testing::RunProgram({"msiextract", "-C", folder, package.LinuxPackage()});
    if (!extracted || extracted->exit_code != 0) {
      state.SkipWithError("msiextract failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_SuiteInstallMsiextract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
