// Version comparison: lod_PkgComparerC::CompareVersions (through its interface, as the installer
// calls it) against glibc's strverscmp on the same fixed pseudo-random set of 4,096 pairs of
// version texts of two to four dotted numbers, one pass over all pairs per iteration. At start
// the run checks that both order the pairs alike where strverscmp's order is the numeric one
// (same count of numbers, no leading zeros).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agent/install/rules/pkg_comparer.h"
#include "bench/bench_run.h"

namespace {

struct PairT {
  std::string first;
  std::string second;
};

std::string RandomVersion(std::mt19937* random, int count) {
  std::uniform_int_distribution<int> major(0, 20);
  std::uniform_int_distribution<int> other(0, 9999);
  std::string text = std::to_string(major(*random));
  for (int i = 1; i < count; ++i) text += "." + std::to_string(other(*random));
  return text;
}

const std::vector<PairT>& Pairs() {
  static const std::vector<PairT> pairs = [] {
    std::mt19937 random(26);
    std::uniform_int_distribution<int> count(2, 4);
    std::uniform_int_distribution<int> kind(0, 3);
    std::vector<PairT> result;
    for (int i = 0; i < 4096; ++i) {
      PairT pair;
      const int n = count(random);
      pair.first = RandomVersion(&random, n);
      // A quarter are equal, a quarter differ only in the last number: the usual questions.
      switch (kind(random)) {
        case 0:
          pair.second = pair.first;
          break;
        case 1:
          pair.second = pair.first.substr(0, pair.first.rfind('.') + 1) + "7";
          break;
        default:
          pair.second = RandomVersion(&random, count(random));
          break;
      }
      result.push_back(pair);
    }
    return result;
  }();
  return pairs;
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Stops the run when the two disagree where both order numerically.
void CheckAgreement() {
  const lod_PkgComparerC comparer;
  for (const PairT& pair : Pairs()) {
    if (std::count(pair.first.begin(), pair.first.end(), '.') !=
        std::count(pair.second.begin(), pair.second.end(), '.')) {
      continue;
    }
    const int ours = comparer.CompareVersions(pair.first.c_str(), pair.second.c_str());
    const int expected = ours == kVersionOlder ? -1 : (ours == kVersionNewer ? 1 : 0);
    if (ours == kVersionCannotCompare ||
        Sign(strverscmp(pair.first.c_str(), pair.second.c_str())) != expected) {
      std::abort();
    }
  }
}

void BM_CompareVersions(benchmark::State& state) {
  CheckAgreement();
  const lod_PkgComparerC comparer;
  const lod_PkgComparerI& through_interface = comparer;
  const std::vector<PairT>& pairs = Pairs();
  for (auto _ : state) {
    int sum = 0;
    for (const PairT& pair : pairs) {
      sum += through_interface.CompareVersions(pair.first.c_str(), pair.second.c_str());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs.size()));
}
BENCHMARK(BM_CompareVersions);

void BM_Strverscmp(benchmark::State& state) {
  const std::vector<PairT>& pairs = Pairs();
  for (auto _ : state) {
    int sum = 0;
    for (const PairT& pair : pairs)
      sum += Sign(strverscmp(pair.first.c_str(), pair.second.c_str()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs.size()));
}
BENCHMARK(BM_Strverscmp);

}  // namespace

BENCH_MAIN();
