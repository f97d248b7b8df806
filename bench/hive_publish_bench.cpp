// A process that writes one registry value and exits (the machine tool's "reg set"), with a
// machine hive of about 29 MB (--hive_mb=N: about N MB): a machine value, which the process
// publishes to the copy that other users read before it exits, against a value of the caller's own
// hive, which has no copy. The machine write is also measured while another root process reads an
// older state of the database, which keeps the write-ahead log from being moved into the database
// file. Real time per process, and the process's CPU time (counter cpu_ms).
//
// HIVE_PUBLISH_BENCH_BASELINE may name another build of the machine tool (of an earlier state of
// the tree, say): each case then runs with it too, right after this build's, so that both are
// measured in one run under the same load (names ending in /baseline).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_run.h"
#include "platform/registry.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

// Keys of three values of 450 bytes each: with the keys' own rows, about 29 MB for 20,000 keys.
constexpr int kKeysPer29Mb = 20000;
constexpr int kValuesPerKey = 3;
// The keys the hive is made with (--hive_mb).
int g_keys = kKeysPer29Mb;
constexpr std::size_t kValueUnits = 225;

// A private machine whose machine hive holds about 29 MB, made once for the run.
class BenchMachine {
 public:
  BenchMachine() {
    const std::u16string data(kValueUnits - 1, u'x');
    for (int i = 0; i < g_keys; ++i) {
      const std::string path = "Software\\Veldrane Corp\\Bulk\\Key" + std::to_string(i);
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(path.begin(), path.end()).c_str(), 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
        std::abort();
      }
      for (int v = 0; v < kValuesPerKey; ++v) {
        const std::u16string name = u"Value" + std::u16string(1, static_cast<char16_t>(u'0' + v));
        RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const std::uint8_t*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
      }
      if (i + 1 == g_keys) RegFlushKey(key);
      RegCloseKey(key);
    }
    struct stat st = {};
    if (::stat((root_.path() + "/registry/machine/HKLM.db").c_str(), &st) != 0) std::abort();
    hive_bytes_ = static_cast<double>(st.st_size);
  }

  const std::string& root() const { return root_.path(); }
  double hive_bytes() const { return hive_bytes_; }

 private:
  plat::testing::TempMachineRoot root_;
  double hive_bytes_ = 0;
};

BenchMachine& Machine() { return bench::ForTheRun<BenchMachine>(); }

double ChildCpuSeconds() {
  struct rusage usage = {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One "vmachine reg set" per iteration into the hive; with an older state held, a connection of
// this process reads the machine database across the write.
void MeasureWrites(benchmark::State& state, const std::string& program, const char* hive,
                   bool older_state_held) {
  BenchMachine& machine = Machine();
  sqlite3* reader = nullptr;
  if (older_state_held && sqlite3_open_v2((machine.root() + "/registry/machine/HKLM.db").c_str(),
                                          &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("the machine database does not open");
    return;
  }
  const double cpu_before = ChildCpuSeconds();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (reader != nullptr) {
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM meta;", nullptr, nullptr, nullptr);
    }
    state.ResumeTiming();
    const auto written =
        plat::testing::RunProgram({"env", "VELDRANE_ROOT=" + machine.root(), program, "reg", "set",
                                   std::string(hive) + "\\Software\\Veldrane Corp\\Bench", "Value",
                                   "REG_SZ", std::to_string(++round)});
    state.PauseTiming();
    if (reader != nullptr) sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    if (!written || written->exit_code != 0) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  sqlite3_close(reader);
  state.counters["cpu_ms"] = benchmark::Counter((ChildCpuSeconds() - cpu_before) * 1000,
                                                benchmark::Counter::kAvgIterations);
  state.counters["hive_mb"] = machine.hive_bytes() / 1e6;
}

struct Case {
  const char* name;
  const char* hive;
  bool older_state_held;
};

constexpr Case kCases[] = {
    {"BM_WriteMachineValue", "HKLM", false},
    {"BM_WriteMachineValueWhileAnOlderStateIsRead", "HKLM", true},
    {"BM_WriteUserValue", "HKCU", false},
};

}  // namespace

int main(int argc, char** argv) {
  // --hive_mb=N, taken out of the arguments before the library sees them.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    constexpr char kHiveMb[] = "--hive_mb=";
    if (argument.rfind(kHiveMb, 0) == 0) {
      const int mb = std::atoi(argument.c_str() + sizeof kHiveMb - 1);
      if (mb <= 0) return 1;
      g_keys = static_cast<int>(static_cast<long long>(mb) * kKeysPer29Mb / 29);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  const bench::RunC run;
  std::vector<std::pair<std::string, std::string>> programs = {{"", VMACHINE_PATH}};
  const char* baseline = std::getenv("HIVE_PUBLISH_BENCH_BASELINE");
  if (baseline != nullptr && *baseline != '\0') programs.emplace_back("/baseline", baseline);
  for (const Case& each : kCases) {
    for (const auto& [suffix, program] : programs) {
      benchmark::RegisterBenchmark((each.name + suffix).c_str(),
                                   [each, program = program](benchmark::State& state) {
                                     MeasureWrites(state, program, each.hive,
                                                   each.older_state_held);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
