// A search through a store of four package caches holding 2,500 entries each, against expat
// parsing the four index files with handlers that collect every element's attributes as
// strings. The searched name is the last entry of the last cache, or no entry at all, so every
// index is opened, read and closed in each round; both read the files from disk on every round.
// Target: the store within three times expat's time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/install/pkgcache/app_store.h"
#include "bench/bench_run.h"
#include "bench/cache_index_bench.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr int kEntriesPerCache = 2500;
constexpr const char* kProfiles[] = {"Public", "Private", "Launcher", "Callout"};
constexpr const char* kCaches[] = {"C:\\pkgs\\Application\\Common", "C:\\pkgs\\Application\\jane",
                                   "C:\\pkgs\\Application", "C:\\pkgs\\Application\\Callout"};

std::string IndexPath(int cache) { return std::string(kCaches[cache]) + "\\dir2pkg.xml"; }

// The name of an entry: unique across the four caches.
std::string EntryName(int cache, int entry) {
  return "Package " + std::to_string(cache) + "-" + std::to_string(entry);
}

class AppStoreFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    written_ = true;
    size_ = 0;
    for (int cache = 0; cache < 4; ++cache) {
      std::size_t size = 0;
      const auto index =
          cache_bench::MakeIndex(kEntriesPerCache, [cache](int i) { return EntryName(cache, i); });
      written_ =
          cache_bench::WriteIndex(kCaches[cache], IndexPath(cache).c_str(), index.get(), &size) &&
          written_;
      size_ += size;
    }
  }
  void TearDown(const benchmark::State&) override { root_.reset(); }

 protected:
  void Search(benchmark::State& state, const std::string& name, bool expected) {
    if (!written_) state.SkipWithError("no index");
    lod_MultiAppInfoStoreC store;
    for (int cache = 0; cache < 4; ++cache) {
      (void)store.AddCache(QVTStringC::FromText(kProfiles[cache]),
                           QVTStringC::FromText(kCaches[cache]), nullptr, nullptr);
    }
    const QVTStringC wanted = QVTStringC::FromText(name.c_str());
    for (auto _ : state) {
      LaunchRequestC request;
      if (store.Find(&request, wanted, QVTStringC()) != expected) {
        state.SkipWithError("wrong answer");
        break;
      }
      benchmark::DoNotOptimize(request.GetName());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
    state.SetItemsProcessed(state.iterations() * 4 * kEntriesPerCache);
  }

  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  bool written_ = false;
  std::size_t size_ = 0;
};

BENCHMARK_DEFINE_F(AppStoreFixture, FindLastEntryOfLastCache)(benchmark::State& state) {
  // Letter case differs from the entry's, as a search from a command line may.
  Search(state, "PACKAGE 3-" + std::to_string(kEntriesPerCache), true);
}

BENCHMARK_DEFINE_F(AppStoreFixture, FindMissingName)(benchmark::State& state) {
  Search(state, "No such package", false);
}

BENCHMARK_DEFINE_F(AppStoreFixture, ExpatFourIndexes)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  for (auto _ : state) {
    for (int cache = 0; cache < 4; ++cache) {
      if (cache_bench::ExpatCollect(IndexPath(cache).c_str()) != kEntriesPerCache + 1) {
        state.SkipWithError("parse failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
  state.SetItemsProcessed(state.iterations() * 4 * kEntriesPerCache);
}

BENCHMARK_REGISTER_F(AppStoreFixture, FindLastEntryOfLastCache)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(AppStoreFixture, FindMissingName)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(AppStoreFixture, ExpatFourIndexes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
