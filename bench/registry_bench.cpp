// Registry value reads and writes per second: on one hot key through an open handle, and spread
// over 10,000 keys, each opened (or created), used and closed as the system's registry objects do;
// and the walk over the 10,000 sub-keys of one key. The deletion of a chain of keys, each below
// the one before (as a store made before keys had a depth limit may hold), against that of as
// many keys side by side: both go in time in proportion to the keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "platform/registry.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

constexpr int kSpreadKeys = 10000;

std::u16string SpreadKeyPath(int index) {
  const std::string text = "Software\\Veldrane Corp\\Bench\\Key" + std::to_string(index);
  return std::u16string(text.begin(), text.end());
}

// A private machine with a hot key and 10,000 keys of one value each, made once for the run.
class BenchMachine {
 public:
  BenchMachine() {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Hot", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &hot_, nullptr);
    const DWORD value = 1;
    RegSetValueExW(hot_, u"Counter", 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value),
                   sizeof(value));
    for (int i = 0; i < kSpreadKeys; ++i) {
      paths_.push_back(SpreadKeyPath(i));
      HKEY key = nullptr;
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, paths_.back().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr);
      RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value),
                     sizeof(value));
      RegCloseKey(key);
    }
  }
  ~BenchMachine() { RegCloseKey(hot_); }

  HKEY hot() const { return hot_; }
  const std::string& root() const { return root_.path(); }
  const std::u16string& path(int index) const { return paths_[index]; }

 private:
  plat::testing::TempMachineRoot root_;
  HKEY hot_ = nullptr;
  std::vector<std::u16string> paths_;
};

BenchMachine& Machine() { return bench::ForTheRun<BenchMachine>(); }

void BM_ReadHotKey(benchmark::State& state) {
  HKEY key = Machine().hot();
  for (auto _ : state) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG rc = RegQueryValueExW(key, u"Counter", nullptr, nullptr,
                               reinterpret_cast<std::uint8_t*>(&value), &size);
    if (rc != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadHotKey);

void BM_WriteHotKey(benchmark::State& state) {
  HKEY key = Machine().hot();
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    LONG rc = RegSetValueExW(key, u"Counter", 0, REG_DWORD,
                             reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
    if (rc != 0) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteHotKey);

void BM_ReadAcross10000Keys(benchmark::State& state) {
  BenchMachine& machine = Machine();
  int index = 0;
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, machine.path(index).c_str(), 0, KEY_READ, &key);
    if (rc == 0) {
      rc = RegQueryValueExW(key, u"Counter", nullptr, nullptr,
                            reinterpret_cast<std::uint8_t*>(&value), &size);
      RegCloseKey(key);
    }
    if (rc != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
    index = (index + 7919) % kSpreadKeys;  // a prime step visits every key in a scattered order
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAcross10000Keys);

void BM_WriteAcross10000Keys(benchmark::State& state) {
  BenchMachine& machine = Machine();
  int index = 0;
  DWORD value = 0;
  for (auto _ : state) {
    HKEY key = nullptr;
    ++value;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, machine.path(index).c_str(), 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc == 0) {
      rc = RegSetValueExW(key, u"Counter", 0, REG_DWORD,
                          reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
      RegCloseKey(key);
    }
    if (rc != 0) state.SkipWithError("write failed");
    index = (index + 7919) % kSpreadKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAcross10000Keys);

// Every sub-key of a key with 10,000 of them, by index, as RegEnumKeyEx callers walk a key.
void BM_EnumerateAcross10000Keys(benchmark::State& state) {
  Machine();
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Bench", 0, KEY_READ, &key);
  for (auto _ : state) {
    DWORD index = 0;
    for (;; ++index) {
      char16_t name[256];
      DWORD length = 256;
      if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    }
    if (index != kSpreadKeys) state.SkipWithError("enumeration failed");
  }
  state.SetItemsProcessed(state.iterations() * kSpreadKeys);
  RegCloseKey(key);
}
BENCHMARK(BM_EnumerateAcross10000Keys)->Unit(benchmark::kMillisecond);

// Plants keys below Software\\Planted straight into the machine hive's database: a chain of keys
// "L", each below the one before, or keys "L1", "L2", ... side by side. False when that failed.
bool PlantKeys(const std::string& root, int keys, bool chain) {
  HKEY top = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Planted", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &top, nullptr) != 0) {
    return false;
  }
  RegCloseKey(top);
  // "PLANTED" as UTF-16BE.
  std::string sql =
      "CREATE TEMP TABLE base AS SELECT (SELECT max(id) FROM keys) AS top, "
      "(SELECT id FROM keys WHERE fold = x'0050004C0041004E005400450044') AS planted;";
  if (chain) {
    sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(keys) +
           ") INSERT INTO keys(id, parent, name, fold, written) "
           "SELECT top + i, CASE i WHEN 1 THEN planted ELSE top + i - 1 END, 'L', x'004C', 0 "
           "FROM n, base;";
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    sql += "CREATE TEMP TABLE named(i INTEGER, name TEXT, fold BLOB);INSERT INTO named VALUES ";
    for (int i = 1; i <= keys; ++i) {
      const std::string name = "L" + std::to_string(i);
      std::string fold;
      for (const char c : name) {  // upper case already, and ASCII: UTF-16BE is 00 and the byte
        fold += "00";
        fold += kHex[static_cast<unsigned char>(c) >> 4];
        fold += kHex[c & 15];
      }
      sql += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'" + name + "',x'" + fold + "')";
    }
    sql +=
        ";INSERT INTO keys(id, parent, name, fold, written) "
        "SELECT top + i, planted, name, fold, 0 FROM named, base;";
  }
  // On standard input: the keys side by side make a statement longer than one argument may be.
  auto result = plat::testing::RunProgram(
      {"sqlite3", "-cmd", ".timeout 20000", root + "/registry/machine/HKLM.db"}, sql);
  return result && result->exit_code == 0;
}

void DeletePlanted(benchmark::State& state, bool chain) {
  const std::string& root = Machine().root();
  const int keys = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const bool planted = PlantKeys(root, keys, chain);
    state.ResumeTiming();
    if (!planted) {
      state.SkipWithError("the keys could not be planted (is sqlite3 installed?)");
      break;
    }
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Planted") != 0) {
      state.SkipWithError("deletion failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * keys);
  state.SetComplexityN(keys);
}

// The numbers of keys deleted, and the growth expected of the time.
void DeleteSizes(benchmark::internal::Benchmark* run) {
  run->Arg(1000)->Arg(4000)->Arg(16000)->Complexity(benchmark::oN);
  run->Unit(benchmark::kMillisecond);
}

void BM_DeleteChainOfKeys(benchmark::State& state) { DeletePlanted(state, true); }
BENCHMARK(BM_DeleteChainOfKeys)->Apply(DeleteSizes);

void BM_DeleteKeysSideBySide(benchmark::State& state) { DeletePlanted(state, false); }
BENCHMARK(BM_DeleteKeysSideBySide)->Apply(DeleteSizes);

}  // namespace

BENCH_MAIN();
