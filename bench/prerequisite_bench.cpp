// A software prerequisite checked by name on a machine with 2,000 Add/Remove Programs entries
// and 1,000 applications in the application caches, against one SQL query on the registry
// store's database that reads the same 2,000 DisplayName values. The prerequisite names the last
// entry with a version it does not have, so every source is looked at in full on every round
// (the caches rescanned, which for unchanged caches is a look at their change notifications;
// every entry's display name read). Target: the check within ten times the
// query's time. The rescan of the caches, and the check without applications in the caches, are
// also timed alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "agent/install/installer/prerequisites.h"
#include "agent/install/pkgcache/launcher_app_cache.h"
#include "bench/bench_run.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/testing/log_test_util.h"
#include "platform/registry.h"

namespace {

constexpr int kEntries = 2000;
constexpr int kApps = 1000;
constexpr char kCache[] = "C:\\apps\\launcher";

StringC Utf8(const std::string& text) { return StringC::FromText(text.c_str(), kEncUtf8); }

std::string EntryName(int index) { return "Product " + std::to_string(index); }

// The machine of the run, made once: the entries, the applications and a kit context that names
// the cache.
class BenchMachine {
 public:
  BenchMachine() {
    env_.Set("LauncherAppCache", kCache);
    ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
    for (int i = 0; i < kEntries; ++i) {
      const StringC path = Utf8(std::string(kUninstallKeyPath) + "\\Entry" + std::to_string(i));
      ok_ = registry->WriteString(plat::HKEY_LOCAL_MACHINE, path, Utf8("DisplayName"),
                                  Utf8(EntryName(i))) == 0 &&
            ok_;
      ok_ = registry->WriteString(plat::HKEY_LOCAL_MACHINE, path, Utf8("DisplayVersion"),
                                  Utf8("1." + std::to_string(i))) == 0 &&
            ok_;
    }
    for (int i = 0; i < kApps; ++i) {
      const std::string path = std::string(kCache) + "\\App" + std::to_string(i) + "\\contents.krc";
      ok_ = log_testing::WriteFile(path.c_str(), "Title: App " + std::to_string(i) +
                                                     "\nVersion: 2." + std::to_string(i) +
                                                     "\nCopyright: Veldrane Corp\n") &&
            ok_;
    }
    database_ = env_.RootPath() + "/registry/machine/HKLM.db";
    // The applications as a machine in use has them, written a while before the check: what
    // a file said is kept between rescans only once it has stood unchanged for a moment.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }

  bool ok() const { return ok_; }
  void Set(const char* name, const char* value) { env_.Set(name, value); }
  const std::string& database() const { return database_; }

 private:
  log_testing::LogTestEnvironment env_;
  bool ok_ = true;
  std::string database_;
};

BenchMachine& Machine() { return bench::ForTheRun<BenchMachine>(); }

void BM_SoftwarePrerequisiteByName(benchmark::State& state) {
  if (!Machine().ok()) state.SkipWithError("machine not set up");
  const StringC name = Utf8(EntryName(kEntries - 1));
  const StringC version = Utf8("9.0");
  const StringC empty;
  const StringC match = Utf8("equal");
  for (auto _ : state) {
    StringArrayC failures;
    if (CheckSoftwarePrerequisite(name, version, empty, match, &failures) ||
        failures.Count() != 1) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (kEntries + kApps));
}
BENCHMARK(BM_SoftwarePrerequisiteByName)->Unit(benchmark::kMillisecond);

void BM_AppCacheRescan(benchmark::State& state) {
  if (!Machine().ok()) state.SkipWithError("machine not set up");
  zud_LauncherAppCacheC* cache = GetLauncherAppCache();
  for (auto _ : state) {
    cache->Rescan();
    benchmark::DoNotOptimize(cache->AtEnd());
  }
  state.SetItemsProcessed(state.iterations() * kApps);
}
BENCHMARK(BM_AppCacheRescan)->Unit(benchmark::kMillisecond);

// The same check with the caches pointed at a folder without applications: the Windows
// Installer search and the walk of the entries.
void BM_SoftwarePrerequisiteWithoutCaches(benchmark::State& state) {
  if (!Machine().ok()) state.SkipWithError("machine not set up");
  Machine().Set("LauncherAppCache", "C:\\apps\\none");
  const StringC name = Utf8(EntryName(kEntries - 1));
  const StringC version = Utf8("9.0");
  const StringC empty;
  const StringC match = Utf8("equal");
  for (auto _ : state) {
    StringArrayC failures;
    if (CheckSoftwarePrerequisite(name, version, empty, match, &failures) ||
        failures.Count() != 1) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
  Machine().Set("LauncherAppCache", kCache);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SoftwarePrerequisiteWithoutCaches)->Unit(benchmark::kMillisecond);

// The peer: one query over the store's tables for every DisplayName below the Uninstall key.
void BM_SqliteDisplayNames(benchmark::State& state) {
  if (!Machine().ok()) state.SkipWithError("machine not set up");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Machine().database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("cannot open the registry database");
    sqlite3_close(db);
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  constexpr char kQuery[] =
      "SELECT v.data FROM vals v JOIN keys k ON v.key = k.id JOIN keys u ON k.parent = u.id "
      "WHERE u.name = 'Uninstall' AND v.name = 'DisplayName'";
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    int rows = 0;
    std::int64_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(statement, 0));
      bytes += sqlite3_column_bytes(statement, 0);
      ++rows;
    }
    sqlite3_finalize(statement);
    if (rows != kEntries) {
      state.SkipWithError("wrong row count");
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SqliteDisplayNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
