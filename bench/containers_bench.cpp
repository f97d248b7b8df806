// The containers against their standard peers on the same data in the same run: string-keyed map
// insertion and lookup (StringMapC and a HashMapM instance against std::unordered_map with
// std::string keys), and sorting (StringArrayC::SortDefault against std::sort of std::string and
// of StringC; a BlobArrayC of integers with SortWithContext against std::sort of int).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_run.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_hash.h"

namespace {

// The number of keys in every key set and of elements in every sort; each benchmark's items
// processed is its iterations times this, or twice this for lookups.
constexpr int kKeys = 10000;

// Converts the std::string's bytes as UTF-8, passing the length as a 32-bit count.
StringC FromStd(const std::string& text) {
  return StringC::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()), kEncUtf8);
}

// Keys shaped like the ones the agent keeps: registry paths, preference and package names.
const std::vector<std::string>& StdKeys() {
  // Built once on the first call with a fixed seed, so every run and every benchmark sees the same
  // 10,000 keys in the same order.
  static const std::vector<std::string> keys = [] {
    std::mt19937 random(1);
    std::vector<std::string> made;
    for (int i = 0; i < kKeys; ++i) {
      char key[96];
      // The index picks the shape in turn: index 0 gives a package path, 1 a preference name, 2 a
      // setup file name, then 3 starts over with a package path.
      switch (i % 3) {
        case 0:
          std::snprintf(key, sizeof key, "Software\\Veldrane\\Agent\\Packages\\pkg-%05u",
                        static_cast<unsigned>(random() % 100000));
          break;
        case 1:
          std::snprintf(key, sizeof key, "PreferenceName%u", static_cast<unsigned>(random()));
          break;
        default:
          std::snprintf(key, sizeof key, "setup-%u.msi", static_cast<unsigned>(random() % 1000000));
          break;
      }
      // The random parts can repeat, for example two package paths with the same five digits, but
      // the "#" and index suffix still tells every key apart.
      made.push_back(std::string(key) + "#" + std::to_string(i));  // all distinct
    }
    return made;
  }();
  return keys;
}

// The keys as StringC, and a second set of equal keys in their own representations, for lookups
// that compare text rather than find the very same representation.
const std::vector<StringC>& Keys() {
  // Same order as StdKeys, so Keys()[i] holds the text of StdKeys()[i].
  static const std::vector<StringC> keys = [] {
    std::vector<StringC> made;
    for (const std::string& key : StdKeys()) made.push_back(FromStd(key));
    return made;
  }();
  return keys;
}

// Built from the same texts as Keys() but as separate StringC values.
const std::vector<StringC>& LookupKeys() {
  static const std::vector<StringC> keys = [] {
    std::vector<StringC> made;
    for (const std::string& key : StdKeys()) made.push_back(FromStd(key));
    return made;
  }();
  return keys;
}

// A copy of StdKeys as separate strings, so the std lookups also search with equal text rather
// than the stored strings themselves.
const std::vector<std::string>& StdLookupKeys() {
  static const std::vector<std::string> keys = StdKeys();
  return keys;
}

// ---- Maps: insertion

void BM_StringMapC_Insert(benchmark::State& state) {
  // Converted once before the loop so the conversion is not part of the timing.
  const StringC value = FromStd("value");
  for (auto _ : state) {
    // A new map each round, so every round inserts 10,000 keys into an empty map, and its
    // destruction at the end of the round is timed too.
    StringMapC map;
    for (const StringC& key : Keys()) map.Set(key, value);
    // Using the count keeps the optimizer from dropping the inserts.
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StringMapC_Insert);

void BM_StringMapM_Insert(benchmark::State& state) {
  for (auto _ : state) {
    StringMapM<std::int32_t> map;
    std::int32_t i = 0;
    // Each key gets its index as its value, 0 to 9,999.
    for (const StringC& key : Keys()) map.Set(key, i++);
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StringMapM_Insert);

void BM_StdUnorderedMap_Insert(benchmark::State& state) {
  const std::string value = "value";
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> map;
    // insert_or_assign copies the key into the map on every insert, as Set has to store its key as
    // well.
    for (const std::string& key : StdKeys()) map.insert_or_assign(key, value);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdUnorderedMap_Insert);

void BM_StdUnorderedMapInt_Insert(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, std::int32_t> map;
    std::int32_t i = 0;
    for (const std::string& key : StdKeys()) map.insert_or_assign(key, i++);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdUnorderedMapInt_Insert);

// ---- Maps: lookup of every key, and of as many absent keys

void BM_StringMapC_Lookup(benchmark::State& state) {
  // The map is filled once, outside the timing, with each key mapped to itself.
  StringMapC map;
  for (const StringC& key : Keys()) map.Set(key, key);
  const StringC absent_suffix = FromStd("?");
  std::vector<StringC> absent;
  // Every key ends in "#" and digits, so appending "?" yields text no key has and every lookup of
  // these misses.
  for (const StringC& key : LookupKeys()) absent.push_back(key + absent_suffix);
  for (auto _ : state) {
    std::size_t found = 0;
    // The comparison adds 1 for a hit and 0 for a miss; found should reach 10,000 but is not
    // checked.
    for (const StringC& key : LookupKeys()) found += map.Get(key) != nullptr;
    for (const StringC& key : absent) found += map.Get(key) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  // Each round looks up 10,000 present and 10,000 absent keys, hence the factor of 2.
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_StringMapC_Lookup);

void BM_StringMapM_Lookup(benchmark::State& state) {
  StringMapM<std::int32_t> map;
  std::int32_t i = 0;
  for (const StringC& key : Keys()) map.Set(key, i++);
  const StringC absent_suffix = FromStd("?");
  std::vector<StringC> absent;
  for (const StringC& key : LookupKeys()) absent.push_back(key + absent_suffix);
  for (auto _ : state) {
    std::size_t found = 0;
    // FindValue gives null for an absent key, so the same hit-or-miss sum applies.
    for (const StringC& key : LookupKeys()) found += map.FindValue(key) != nullptr;
    for (const StringC& key : absent) found += map.FindValue(key) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_StringMapM_Lookup);

void BM_StdUnorderedMap_Lookup(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  // emplace stores each key as its own value, as the StringMapC lookup benchmark does.
  for (const std::string& key : StdKeys()) map.emplace(key, key);
  std::vector<std::string> absent;
  for (const std::string& key : StdLookupKeys()) absent.push_back(key + "?");
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& key : StdLookupKeys()) found += map.find(key) != map.end();
    for (const std::string& key : absent) found += map.find(key) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_StdUnorderedMap_Lookup);

// ---- Sorting 10,000 elements in random order; each round sorts a fresh copy

std::vector<std::string> ShuffledStdKeys() {
  // The fixed seed 2 makes all three string sorts start from the same permutation on every run.
  std::vector<std::string> keys = StdKeys();
  std::shuffle(keys.begin(), keys.end(), std::mt19937(2));
  return keys;
}

void BM_StringArrayC_SortDefault(benchmark::State& state) {
  StringArrayC unsorted;
  // Filled once, outside the timing; each round sorts a copy.
  for (const std::string& key : ShuffledStdKeys()) unsorted.Add(FromStd(key));
  for (auto _ : state) {
    // The copy is made with timing paused, so only the sort is measured.
    state.PauseTiming();
    StringArrayC array(unsorted);
    state.ResumeTiming();
    array.SortDefault();
    // Reading the first element keeps the sort from being dropped.
    benchmark::DoNotOptimize(array.At(0));
    state.PauseTiming();
    // Emptied while paused, so the destruction at the end of the round, which is timed, has little
    // left to release.
    array.RemoveAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StringArrayC_SortDefault);

void BM_StdSort_String(benchmark::State& state) {
  const std::vector<std::string> unsorted = ShuffledStdKeys();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> array(unsorted);
    state.ResumeTiming();
    std::sort(array.begin(), array.end());
    benchmark::DoNotOptimize(array.data());
    state.PauseTiming();
    // Cleared while paused for the same reason as RemoveAll above: the timed destruction at the
    // end of the round then frees no strings.
    array.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdSort_String);

// The same handles in a std::vector, ordered by StringC::Compare.
void BM_StdSort_StringC(benchmark::State& state) {
  std::vector<StringC> unsorted;
  for (const std::string& key : ShuffledStdKeys()) unsorted.push_back(FromStd(key));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<StringC> array(unsorted);
    state.ResumeTiming();
    // Compare below zero serves as the strict less-than that std::sort requires.
    std::sort(array.begin(), array.end(),
              [](const StringC& a, const StringC& b) { return a.Compare(b) < 0; });
    benchmark::DoNotOptimize(array.data());
    state.PauseTiming();
    array.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdSort_StringC);

// A blob array of 32-bit integers.
class IntArrayC : public BlobArrayC {
 public:
  // Each element is 4 bytes wide.
  IntArrayC() : BlobArrayC(sizeof(std::int32_t)) {}
  // Integers own nothing, so releasing an element does nothing.
  void ReleaseElement(void*) override {}
  std::int32_t* Data() { return static_cast<std::int32_t*>(At(0)); }
};

std::vector<std::int32_t> RandomInts() {
  // A fixed seed 3 makes every run sort the same values; full 32-bit draws cast to int32 produce
  // negatives as well as positives.
  std::mt19937 random(3);
  std::vector<std::int32_t> values(kKeys);
  for (auto& value : values) value = static_cast<std::int32_t>(random());
  return values;
}

// The context is unused; memcpy reads the values without assuming the slots are aligned for int32.
// The sign expression gives -1, 0 or 1 and cannot overflow as x - y would, for example with x =
// 2147483647 and y = -1.
int CompareInts(void*, const void* a, const void* b) {
  std::int32_t x;
  std::int32_t y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

void BM_BlobArrayC_SortWithContext_Int(benchmark::State& state) {
  const std::vector<std::int32_t> unsorted = RandomInts();
  IntArrayC array;
  // Opening a slot at Count() appends one, so this makes 10,000 slots; their contents are filled
  // by the memcpy in each round.
  for (std::size_t i = 0; i < unsorted.size(); ++i) array.OpenSlot(array.Count());
  for (auto _ : state) {
    state.PauseTiming();
    // Restored from the same unsorted values each round while paused, so every timed sort starts
    // from the same order.
    std::memcpy(array.Data(), unsorted.data(), unsorted.size() * sizeof(std::int32_t));
    state.ResumeTiming();
    // No context is passed since CompareInts ignores it.
    array.SortElements(&CompareInts, nullptr);
    benchmark::DoNotOptimize(array.Data());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BlobArrayC_SortWithContext_Int);

void BM_StdSort_Int(benchmark::State& state) {
  const std::vector<std::int32_t> unsorted = RandomInts();
  // Sized once; each round only overwrites the values.
  std::vector<std::int32_t> array(unsorted.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(array.data(), unsorted.data(), unsorted.size() * sizeof(std::int32_t));
    state.ResumeTiming();
    std::sort(array.begin(), array.end());
    benchmark::DoNotOptimize(array.data());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdSort_Int);

}  // namespace

BENCH_MAIN();
