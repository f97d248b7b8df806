// Preference reads through the accessor: 215 preferences in the outermost store and two layers
// pushed over it (some values overridden in each), read plain, raw, and with one $( ) reference
// to expand; and the making of a layer. The peer is a hash map from lower-cased std::string
// names to values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_run.h"
#include "common/foundation/encoding_names.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"

namespace {

constexpr int kNames = 215;

StringC Text(const std::string& text) { return StringC::FromText(text.c_str(), kEncUtf8); }

// Three layers over 215 names of the default table, each with made-up values; the middle and top
// layers override every tenth and every twentieth name.
class BenchStoresC {
 public:
  BenchStoresC() {
    for (int i = 0; i < kNames; ++i) {
      const StringC& name = PreferenceNameC(i).Get();
      names_.push_back(name);
      bottom_.Get(env_EnvOptsC(name))->SetValue(Text("value-" + std::to_string(i)));
    }
    // One value with a reference, as the default table's log file has.
    bottom_.Get(env_EnvOptsC(PreferenceNames::LogFile))
        ->SetValue(Text("$(TempDirectory)\\Veldrane\\launcher.log"));
    bottom_.Get(env_EnvOptsC(PreferenceNames::TempDirectory))->SetValue(Text("C:\\Temp\\"));
    middle_ = env_EnvironmentC::FromBase(&bottom_);
    for (int i = 0; i < kNames; i += 10) {
      middle_->Get(env_EnvOptsC(names_[i]))->SetValue(Text("middle-" + std::to_string(i)));
    }
    top_ = env_EnvironmentC::FromBase(middle_.get());
    for (int i = 0; i < kNames; i += 20) {
      top_->Get(env_EnvOptsC(names_[i]))->SetValue(Text("top-" + std::to_string(i)));
    }
  }

  env_EnvironmentC* Bottom() { return &bottom_; }
  env_EnvironmentC* Top() { return top_.get(); }
  const std::vector<StringC>& Names() const { return names_; }

 private:
  std::vector<StringC> names_;
  env_EnvironmentC bottom_;
  std::unique_ptr<env_EnvironmentC> middle_;
  std::unique_ptr<env_EnvironmentC> top_;
};

BenchStoresC& Stores() { return bench::ForTheRun<BenchStoresC>(); }

// Names spread over the table, read in turn.
std::vector<StringC> ProbeNames() {
  std::vector<StringC> probes;
  for (int i = 3; i < kNames; i += 16) probes.push_back(Stores().Names()[i]);
  return probes;
}

void BM_ReadPlain(benchmark::State& state) {
  EnvPreferencesC prefs(Stores().Top());
  const std::vector<StringC> probes = ProbeNames();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(prefs.GetValueByName(probes[next]));
    next = (next + 1) % probes.size();
  }
}
BENCHMARK(BM_ReadPlain);

void BM_ReadRaw(benchmark::State& state) {
  EnvPreferencesC prefs(Stores().Top());
  const std::vector<StringC> probes = ProbeNames();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(prefs.GetValueByName(probes[next], false));
    next = (next + 1) % probes.size();
  }
}
BENCHMARK(BM_ReadRaw);

void BM_ReadWithReference(benchmark::State& state) {
  EnvPreferencesC prefs(Stores().Top());
  const StringC& name = PreferenceNames::LogFile;
  for (auto _ : state) benchmark::DoNotOptimize(prefs.GetValueByName(name));
}
BENCHMARK(BM_ReadWithReference);

void BM_ReadNameInOtherCase(benchmark::State& state) {
  EnvPreferencesC prefs(Stores().Top());
  const StringC name = PreferenceNames::NetworkTimeout.Get().ToUpper();
  for (auto _ : state) benchmark::DoNotOptimize(prefs.GetValueByName(name));
}
BENCHMARK(BM_ReadNameInOtherCase);

void BM_MakeLayer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(env_EnvironmentC::FromBase(Stores().Top()));
}
BENCHMARK(BM_MakeLayer);

// The peer: the same names, lower-cased, in a hash map; a read lower-cases the probe.
void BM_PeerUnorderedMapRead(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  std::vector<std::string> probes;
  for (int i = 0; i < kNames; ++i) {
    const StringC& name = Stores().Names()[i];
    std::string key(name.GetUTF8Buffer(), name.UTF8Length());
    if ((i - 3) % 16 == 0 && i >= 3) probes.push_back(key);
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    map[key] = "value-" + std::to_string(i);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    std::string key = probes[next];
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    auto it = map.find(key);
    std::string value = it == map.end() ? std::string() : it->second;
    benchmark::DoNotOptimize(value);
    next = (next + 1) % probes.size();
  }
}
BENCHMARK(BM_PeerUnorderedMapRead);

}  // namespace

BENCH_MAIN();
