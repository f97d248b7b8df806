// Messages by id: FormatMessageById of a catalogue message with three arguments (a text and two
// numbers) against snprintf of the same text, in the same run. The catalogue is the thread
// locale's language catalogue, answering from memory, so that the figure is the formatting's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/ui/string_manager.h"
#include "bench/bench_run.h"
#include "common/foundation/string_handle.h"
#include "common/interact_api/output_string.h"
#include "common/runtime/catalog_locale.h"
#include "common/runtime/testing/table_catalog.h"

namespace {

constexpr std::uint32_t kMessageId = 0xE0620020;
constexpr char kCatalogueText[] = "Retrieving %1$s: file %2$d of %3$d";
constexpr char kDefaultText[] = "\1\1i\1Downloading %1$s (%2$d/%3$d)";
constexpr char kSnprintfText[] = "Retrieving %s: file %d of %d";

void BM_FormatMessageById(benchmark::State& state) {
  static catalog_test::TableLocaleC locale;
  locale.catalog.texts[kMessageId] = kCatalogueText;
  CatalogLocaleI* previous = SetCatalogLocale(&locale);
  ngi_StringManagerC manager;
  const std::string file = "setup-5.1.msi";
  {
    ngi_OutputStringC check;
    FormatMessageById(&manager, &check, 0, kMessageId, kDefaultText, file.c_str(), 3, 12);
    if (std::string(check.GetText()) != "Retrieving setup-5.1.msi: file 3 of 12") {
      state.SkipWithError(check.GetText());
    }
  }
  for (auto _ : state) {
    ngi_OutputStringC out;
    FormatMessageById(&manager, &out, 0, kMessageId, kDefaultText, file.c_str(), 3, 12);
    benchmark::DoNotOptimize(out.GetText());
  }
  SetCatalogLocale(previous);
}

void BM_FormatMessage_Snprintf(benchmark::State& state) {
  const std::string file = "setup-5.1.msi";
  for (auto _ : state) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, kSnprintfText, file.c_str(), 3, 12);
    std::string line(buffer, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(line.data());
  }
}

BENCHMARK(BM_FormatMessageById);
BENCHMARK(BM_FormatMessage_Snprintf);

}  // namespace

BENCH_MAIN();
