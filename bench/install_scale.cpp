// The krc launcher's install, repair and uninstall of packages of 100, 1,000 and 10,000 small
// files (tools/make_sample --files N), each against what the file system's own tools take for the
// same files, run in this program and timed in real time and in CPU time (the install's in this
// process, tar's and rm's as the children's own):
//   install    into an empty folder                against tar -x into an empty folder;
//   repair     of the installed package, one file  against tar -x over the installed files;
//              of it damaged
//   uninstall  of the installed package            against rm -rf of the extracted files
//                                                  once they are on the disk.
// Every measure is one registered benchmark with the number of files as its argument; the ratios
// of real time and of CPU time are printed after the table. What an iteration starts from is set
// up outside the timing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kContents[] = "C:\\cache\\Common\\HelloSample\\contents.krc";

using krc_bench::Md5Of;
using krc_bench::OnDriveC;
using krc_bench::ReadBytes;

// The CPU time, user and system, of this process (RUSAGE_SELF) or of its children that ended
// (RUSAGE_CHILDREN), in seconds.
double CpuSeconds(int who) {
  struct rusage usage = {};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sums the CPU time of the measured steps of a benchmark's iterations: the install's own
// (RUSAGE_SELF), or that of the tool run as a child (RUSAGE_CHILDREN), which ends before Run
// returns; set up between the steps is left out.
class CpuClockC {
 public:
  explicit CpuClockC(int who) : who_(who) {}
  void Start() { started_ = CpuSeconds(who_); }
  void Stop() { total_ += CpuSeconds(who_) - started_; }
  // The counter "cpu_ms": milliseconds per iteration.
  void Report(benchmark::State& state) const {
    state.counters["cpu_ms"] =
        benchmark::Counter(total_ * 1000, benchmark::Counter::kAvgIterations);
  }

 private:
  int who_;
  double started_ = 0;
  double total_ = 0;
};

bool Run(const std::vector<std::string>& command) {
  const auto result = plat::testing::RunProgram(command);
  return result && result->exit_code == 0;
}

// The machine with the launchers registered and the cache preferences set, and for each size the
// archive staged outside the cache (C:\stage\N\hello.krc) with a tar archive of its files.
class BenchMachineC {
 public:
  BenchMachineC() {
    environment_.Set("InstallProfile", "Public");
    environment_.Set("PublicAppCache", "C:\\cache\\Common");
    if (RegisterArchiveLaunchers(GetComRegistry()) != plat::S_OK) std::abort();
    context_ = new KrlContextC();
    context_->AddRef();
  }
  ~BenchMachineC() { context_->Release(); }

  std::string Root() const { return environment_.RootPath(); }
  std::string Application() const { return OnDriveC(Root(), kApplication); }

  // Makes the package of that many files once: its archive, and a tar archive of what it installs.
  bool Prepare(int files) {
    if (digests_.count(files) != 0) return true;
    const std::string stage_folder = OnDriveC(Root(), Stage(files)).substr(0);
    const std::string folder = stage_folder.substr(0, stage_folder.rfind('/'));
    if (!Run({"python3", VELDRANE_SOURCE_DIR "/tools/make_sample", folder, "--files",
              std::to_string(files), "--no-dependency"})) {
      return false;
    }
    digests_[files] = Md5Of(ReadBytes(folder + "/hello.krc"));
    std::filesystem::remove_all(Application());
    if (Install(files) != plat::S_OK) return false;
    return Run(
        {"tar", "-cf", TarArchive(files), "-C", Application(), "--exclude=contents.krc", "."});
  }

  plat::HRESULT Install(int files) {
    PkgSummaryC summary;
    summary.SetName("HelloSample");
    KrlArchiveC archive(&summary, nullptr, context_);
    archive.AddRef();
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(Stage(files).c_str()));
    archive.SetAttribute(FromSystem8("MD5"), FromSystem8(digests_[files].c_str()));
    return archive.Install();
  }

  plat::HRESULT Uninstall() {
    PkgSummaryC summary;
    KrlArchiveC archive(&summary, nullptr, context_);
    archive.AddRef();
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(kContents));
    return archive.Uninstall();
  }

  std::string TarArchive(int files) const {
    return Root() + "/files" + std::to_string(files) + ".tar";
  }
  std::string Extracted() const { return Root() + "/untar"; }
  // An empty folder for tar to extract into.
  void EmptyExtracted() const {
    std::filesystem::remove_all(Extracted());
    std::filesystem::create_directories(Extracted());
  }
  // tar extracting the files of the package of that many files into that folder.
  bool Extract(int files) const {
    return Run({"tar", "-xf", TarArchive(files), "-C", Extracted()});
  }

 private:
  static std::string Stage(int files) {
    return "C:\\stage\\" + std::to_string(files) + "\\hello.krc";
  }

  log_testing::LogTestEnvironment environment_;
  KrlContextC* context_ = nullptr;
  std::map<int, std::string> digests_;
};

BenchMachineC& Machine() { return bench::ForTheRun<BenchMachineC>(); }

// The machine with the package of the benchmark's size made; null (the benchmark skipped) when it
// cannot be.
BenchMachineC* PreparedMachine(benchmark::State& state) {
  if (!plat::testing::HaveProgram("tar") || !plat::testing::HaveProgram("python3")) {
    state.SkipWithError("tar or python3 is not installed");
    return nullptr;
  }
  BenchMachineC& machine = Machine();
  if (!machine.Prepare(static_cast<int>(state.range(0)))) {
    state.SkipWithError("the package could not be made");
    return nullptr;
  }
  return &machine;
}

void Finish(benchmark::State& state, const CpuClockC& cpu) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  cpu.Report(state);
}

void BM_Install(benchmark::State& state) {
  BenchMachineC* machine = PreparedMachine(state);
  if (machine == nullptr) return;
  CpuClockC cpu(RUSAGE_SELF);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(machine->Application());
    state.ResumeTiming();
    cpu.Start();
    const plat::HRESULT installed = machine->Install(static_cast<int>(state.range(0)));
    cpu.Stop();
    if (installed != plat::S_OK) {
      state.SkipWithError("the install failed");
      break;
    }
  }
  Finish(state, cpu);
}

void BM_TarExtract(benchmark::State& state) {
  BenchMachineC* machine = PreparedMachine(state);
  if (machine == nullptr) return;
  CpuClockC cpu(RUSAGE_CHILDREN);
  for (auto _ : state) {
    state.PauseTiming();
    machine->EmptyExtracted();
    state.ResumeTiming();
    cpu.Start();
    const bool extracted = machine->Extract(static_cast<int>(state.range(0)));
    cpu.Stop();
    if (!extracted) {
      state.SkipWithError("tar failed");
      break;
    }
  }
  Finish(state, cpu);
}

// A repair: the installed package with one file damaged is installed again.
void BM_Repair(benchmark::State& state) {
  BenchMachineC* machine = PreparedMachine(state);
  if (machine == nullptr) return;
  const int files = static_cast<int>(state.range(0));
  std::filesystem::remove_all(machine->Application());
  if (machine->Install(files) != plat::S_OK) {
    state.SkipWithError("the install failed");
    return;
  }
  const std::string damaged = machine->Application() + "/files/f0000.txt";
  CpuClockC cpu(RUSAGE_SELF);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(damaged, std::ios::binary | std::ios::app) << "damage";
    state.ResumeTiming();
    cpu.Start();
    const plat::HRESULT repaired = machine->Install(files);
    cpu.Stop();
    if (repaired != plat::S_OK) {
      state.SkipWithError("the repair failed");
      break;
    }
  }
  Finish(state, cpu);
}

// tar extracting the same files over those it extracted before.
void BM_TarOverwrite(benchmark::State& state) {
  BenchMachineC* machine = PreparedMachine(state);
  if (machine == nullptr) return;
  const int files = static_cast<int>(state.range(0));
  machine->EmptyExtracted();
  if (!machine->Extract(files)) {
    state.SkipWithError("tar failed");
    return;
  }
  CpuClockC cpu(RUSAGE_CHILDREN);
  for (auto _ : state) {
    cpu.Start();
    const bool extracted = machine->Extract(files);
    cpu.Stop();
    if (!extracted) {
      state.SkipWithError("tar failed");
      break;
    }
  }
  Finish(state, cpu);
}

void BM_Uninstall(benchmark::State& state) {
  BenchMachineC* machine = PreparedMachine(state);
  if (machine == nullptr) return;
  const int files = static_cast<int>(state.range(0));
  CpuClockC cpu(RUSAGE_SELF);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(machine->Application());
    const bool installed = machine->Install(files) == plat::S_OK;
    state.ResumeTiming();
    cpu.Start();
    const bool uninstalled = installed && machine->Uninstall() == plat::S_OK;
    cpu.Stop();
    if (!uninstalled) {
      state.SkipWithError("the install or the uninstall failed");
      break;
    }
  }
  Finish(state, cpu);
}

void BM_RmRf(benchmark::State& state) {
  BenchMachineC* machine = PreparedMachine(state);
  if (machine == nullptr) return;
  CpuClockC cpu(RUSAGE_CHILDREN);
  for (auto _ : state) {
    state.PauseTiming();
    machine->EmptyExtracted();
    // On the disk, as an installed package's files are long before it is removed (and as the
    // install leaves them): removing files still only in memory costs the file system less.
    const bool extracted = machine->Extract(static_cast<int>(state.range(0))) &&
                           Run({"sync", "--file-system", machine->Extracted()});
    state.ResumeTiming();
    cpu.Start();
    const bool removed = extracted && Run({"rm", "-rf", machine->Extracted()});
    cpu.Stop();
    if (!removed) {
      state.SkipWithError("tar or rm failed");
      break;
    }
  }
  Finish(state, cpu);
}

#define SIZES Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Install)->SIZES;
BENCHMARK(BM_TarExtract)->SIZES;
BENCHMARK(BM_Repair)->SIZES;
BENCHMARK(BM_TarOverwrite)->SIZES;
BENCHMARK(BM_Uninstall)->SIZES;
BENCHMARK(BM_RmRf)->SIZES;
#undef SIZES

// The console's table, and the real time and CPU time of each run kept for the ratios.
class RatioReporterC : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      const auto cpu = run.counters.find("cpu_ms");
      if (cpu != run.counters.end()) cpu_times_[run.benchmark_name()] = cpu->second.value;
    }
  }

  // "install / tar -x at 1000 files: 1.8" for every measure whose peer ran too, of real time and
  // of CPU time.
  void PrintRatios() const {
    PrintRatiosOf("real time", times_);
    PrintRatiosOf("CPU time", cpu_times_);
  }

 private:
  static void PrintRatiosOf(const char* measure, const std::map<std::string, double>& times) {
    const struct {
      const char* what;
      const char* ours;
      const char* peer;
    } pairs[] = {{"install / tar -x", "BM_Install", "BM_TarExtract"},
                 {"repair / tar -x over the files", "BM_Repair", "BM_TarOverwrite"},
                 {"uninstall / rm -rf", "BM_Uninstall", "BM_RmRf"}};
    std::printf("\nRatios of %s:\n", measure);
    for (const auto& pair : pairs) {
      for (const int files : {100, 1000, 10000}) {
        const std::string suffix = "/" + std::to_string(files) + "/real_time";
        const auto ours = times.find(pair.ours + suffix);
        const auto peer = times.find(pair.peer + suffix);
        if (ours == times.end() || peer == times.end() || peer->second <= 0) continue;
        std::printf("  %-32s at %5d files: %6.2f\n", pair.what, files, ours->second / peer->second);
      }
    }
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_times_;
};

// The most memory this program has held resident, in kilobytes ("VmHWM"); 0 when not known. Run
// with one benchmark (--benchmark_filter=BM_Install/10000) it is that measure's.
long PeakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::RunC run;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporterC reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  std::printf("Peak resident memory of this program: %.1f MB\n",
              static_cast<double>(PeakResidentKilobytes()) / 1024);
  benchmark::Shutdown();
  return 0;
}
