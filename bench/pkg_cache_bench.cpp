// A package cache of 10,000 entries: opening it (lock and index read), iterating every entry as
// a launch request and closing it, against expat parsing the same index file with handlers that
// collect every element's attributes as strings. Both read the file from disk on every round.
// Target: the cache within three times expat's time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/install/pkgcache/pkg_cache.h"
#include "bench/bench_run.h"
#include "bench/cache_index_bench.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr int kEntryCount = 10000;
constexpr char kCache[] = "C:\\bench\\Common";
constexpr char kIndex[] = "C:\\bench\\Common\\dir2pkg.xml";

class PkgCacheFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    const auto index = cache_bench::MakeIndex(
        kEntryCount, [](int i) { return "Package number " + std::to_string(i); });
    written_ = cache_bench::WriteIndex(kCache, kIndex, index.get(), &size_);
  }
  void TearDown(const benchmark::State&) override { root_.reset(); }

 protected:
  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  bool written_ = false;
  std::size_t size_ = 0;
};

BENCHMARK_DEFINE_F(PkgCacheFixture, OpenIterateClose)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  lod_PkgCacheC cache(kCache, nullptr, nullptr, QVTStringC::FromText("Public"));
  for (auto _ : state) {
    if (!cache.Open()) {
      state.SkipWithError("open failed");
      break;
    }
    int count = 0;
    for (; !cache.AtEnd(); cache.Next()) {
      LaunchRequestC request;
      cache.GetCurrent(&request);
      benchmark::DoNotOptimize(request.GetName());
      ++count;
    }
    cache.Close();
    if (count != kEntryCount) state.SkipWithError("entries missing");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
  state.SetItemsProcessed(state.iterations() * kEntryCount);
}

// The open and the close alone: the lock and the index read.
BENCHMARK_DEFINE_F(PkgCacheFixture, OpenClose)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  lod_PkgCacheC cache(kCache, nullptr, nullptr, QVTStringC::FromText("Public"));
  for (auto _ : state) {
    if (!cache.Open()) {
      state.SkipWithError("open failed");
      break;
    }
    cache.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
}

BENCHMARK_DEFINE_F(PkgCacheFixture, ExpatCollectingAttributes)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  for (auto _ : state) {
    if (cache_bench::ExpatCollect(kIndex) != kEntryCount + 1) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
  state.SetItemsProcessed(state.iterations() * kEntryCount);
}

BENCHMARK_REGISTER_F(PkgCacheFixture, OpenIterateClose)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(PkgCacheFixture, OpenClose)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(PkgCacheFixture, ExpatCollectingAttributes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
