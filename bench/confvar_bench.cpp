// The ConfVar engine against the registry it reads: a cached text value against one read of the
// same value through the platform's registry (the cache is there to be at least 20 times
// faster), and the first look-up of a value kept only at its legacy location against two direct
// registry reads (within 3 times). What that look-up spends most on, side by side with what it did
// before: a value read by the registry object in one look-up against the two queries (each
// opening the key and converting the name) it took, and the machine's code page kept against
// reading it from the machine configuration at each conversion.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "common/confvar/conf_var.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {

StringC Text(const char* text) { return StringC::FromText(text, kEncAscii); }

// A private machine with a value at the current and one at the legacy location of the common
// key, and the top of the suite's tree; made once for the run. The engine's clock stands still:
// what is cached stays fresh.
class BenchMachine {
 public:
  BenchMachine() {
    ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
    (void)registry->WriteString(plat::HKEY_LOCAL_MACHINE,
                                Text("SOFTWARE\\Veldrane Corp\\Veldrane\\Common"), Text("UserId"),
                                Text("bench-user"));
    (void)registry->WriteString(plat::HKEY_LOCAL_MACHINE,
                                Text("SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Common"),
                                Text("LegacyOnly"), Text("from before"));
    // The engine of the run, before anything else makes one.
    if (!PlaceConfVarEngine([] { return TimeValueC(1000 * kTimeUnitsPerSecond); }, nullptr)) {
      std::abort();
    }
    StartConfVarEngine();
    software_ = std::make_unique<ConfVarC>(nullptr, "SOFTWARE\\Veldrane Corp",
                                           "SOFTWARE\\Qalvern Tessor Group", nullptr, 0xD8, true);
    suite_ =
        std::make_unique<ConfVarC>(software_.get(), "Veldrane", "Korrimat", nullptr, 0xD8, true);
    common_ = std::make_unique<ConfVarC>(suite_.get(), "Common", nullptr, nullptr, 0xD8, false);
  }

  ConfVarC* common() const { return common_.get(); }

 private:
  plat::testing::TempMachineRoot root_;
  std::unique_ptr<ConfVarC> software_;
  std::unique_ptr<ConfVarC> suite_;
  std::unique_ptr<ConfVarC> common_;
};

BenchMachine& Machine() { return bench::ForTheRun<BenchMachine>(); }

// One read as a caller without the engine makes it: open, query, close.
bool ReadDirectly(const char16_t* path, const char16_t* name) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path, 0, plat::KEY_READ, &key) != 0) {
    return false;
  }
  char16_t text[256];
  plat::DWORD size = sizeof text;
  plat::DWORD type = 0;
  const bool read = plat::RegQueryValueExW(key, name, nullptr, &type,
                                           reinterpret_cast<std::uint8_t*>(text), &size) == 0;
  plat::RegCloseKey(key);
  benchmark::DoNotOptimize(text);
  return read;
}

void BM_CachedGetValue(benchmark::State& state) {
  ConfVarStringC node(Machine().common(), nullptr, "UserId", nullptr, 0xCA, false, nullptr, nullptr,
                      Text("default"));
  if (node.GetValue().IsEmpty()) state.SkipWithError("no value");
  for (auto _ : state) {
    StringC value = node.GetValue();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CachedGetValue);

void BM_RegistryRead(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    if (!ReadDirectly(u"SOFTWARE\\Veldrane Corp\\Veldrane\\Common", u"UserId")) {
      state.SkipWithError("read failed");
    }
  }
}
BENCHMARK(BM_RegistryRead);

// Each round a new node, as a process makes it: the current location is missed, the legacy one
// found and read.
void BM_FirstLookupAtLegacyLocation(benchmark::State& state) {
  ConfVarC* common = Machine().common();
  for (auto _ : state) {
    ConfVarStringC node(common, nullptr, "LegacyOnly", nullptr, 0xCA, false, nullptr, nullptr,
                        Text("default"));
    StringC value = node.GetValue();
    if (node.Origin() != 8) state.SkipWithError("not found at the legacy location");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_FirstLookupAtLegacyLocation);

void BM_TwoRegistryReads(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    if (!ReadDirectly(u"SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Common", u"LegacyOnly") ||
        !ReadDirectly(u"SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Common", u"LegacyOnly")) {
      state.SkipWithError("read failed");
    }
  }
}
BENCHMARK(BM_TwoRegistryReads);

const StringC& LegacyPath() {
  static const StringC* path =
      new StringC(Text("SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Common"));
  return *path;
}

void BM_ReadStringInOneLookup(benchmark::State& state) {
  Machine();
  ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
  const StringC name = Text("LegacyOnly");
  for (auto _ : state) {
    StringC text;
    if (registry->ReadString(plat::HKEY_LOCAL_MACHINE, LegacyPath(), name, &text) != 0) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadStringInOneLookup);

// The read as it was made before: the size asked for, then the bytes, each query opening the key.
void BM_ReadStringInTwoQueries(benchmark::State& state) {
  Machine();
  ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
  const StringC name = Text("LegacyOnly");
  for (auto _ : state) {
    std::uint32_t size = 0;
    std::uint32_t type = 0;
    if (registry->QueryValue(plat::HKEY_LOCAL_MACHINE, LegacyPath(), name, nullptr, &size, &type) !=
        0) {
      state.SkipWithError("read failed");
    }
    std::unique_ptr<char16_t[]> buffer(new char16_t[size / 2 + 3]);
    if (registry->QueryValue(plat::HKEY_LOCAL_MACHINE, LegacyPath(), name, buffer.get(), &size,
                             &type) != 0) {
      state.SkipWithError("read failed");
    }
    buffer[size / 2] = 0;
    StringC text = StringC::FromWideText(buffer.get());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadStringInTwoQueries);

void BM_MachineCodePageKept(benchmark::State& state) {
  Machine();
  for (auto _ : state) benchmark::DoNotOptimize(plat::GetACP());
}
BENCHMARK(BM_MachineCodePageKept);

// The page as each conversion read it before: from the machine configuration's values.
void BM_MachineCodePageFromConfiguration(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::MachineConfNumber("system_code_page", 1252));
  }
}
BENCHMARK(BM_MachineCodePageFromConfiguration);

}  // namespace

BENCH_MAIN();
