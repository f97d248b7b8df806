// Log lines per second: an entry logged through the log manager to the log file writer (catalogue
// lookups, formatting, password filter, one append write per line), against the same line made
// with strftime and fprintf to a file, once flushed per line (each line reaches the file when it
// is logged, as the log's lines do) and once left to the C library's buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr char kFormat[] = "\1\1i\1Installing %1$s, file %2$d of %3$d";

// A machine root with the log's preferences in a kit context, for the life of the run.
class BenchLogC {
 public:
  BenchLogC() : context_(GetCurrentContext()->PushCopy()) {
    Set("LogFile", "C:\\logs\\launcher.log");
    Set("LogFileOld", "C:\\logs\\launcher.old");
    Set("LogFileSize", "0");
    Set("LogLevel", "A-z");
    Set("LogModules", "default");
    Set("LogFlags", "0");
    manager_ = std::make_unique<log_LogManagerC>();
  }

  log_LogManagerC* Manager() { return manager_.get(); }
  std::string PeerPath() const { return root_.path() + "/peer.log"; }

 private:
  void Set(const char* name, const char* value) {
    EnvPreferencesC(context_->GetEnvironment())
        .SetValueByName(StringC::FromText(name, kEncUtf8), StringC::FromText(value, kEncUtf8),
                        true);
  }

  plat::testing::TempMachineRoot root_;
  KRContextC* context_;
  std::unique_ptr<log_LogManagerC> manager_;
};

BenchLogC& Log() { return bench::ForTheRun<BenchLogC>(); }

void BM_LogManagerToFile(benchmark::State& state) {
  log_LogManagerC* manager = Log().Manager();
  int i = 0;
  for (auto _ : state) {
    manager->LogMessage('G', 0, 0xE0020005, kFormat, "Veldrane Agent 4.2", ++i, 1000);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogManagerToFile);

// The peer: the same line, with the time made for each line as the log does.
void PeerLine(std::FILE* file, int i) {
  const std::time_t now = std::time(nullptr);
  char time_text[128];
  std::strftime(time_text, sizeof time_text, "%m/%d/%y %H:%M:%S", std::localtime(&now));
  std::fprintf(file, "[%s (%c, %d)] Installing %s, file %d of %d\r\n", time_text, 'G', 0,
               "Veldrane Agent 4.2", i, 1000);
}

void BM_FprintfFlushedPerLine(benchmark::State& state) {
  std::FILE* file = std::fopen(Log().PeerPath().c_str(), "ab");
  int i = 0;
  for (auto _ : state) {
    PeerLine(file, ++i);
    std::fflush(file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFlushedPerLine);

void BM_FprintfBuffered(benchmark::State& state) {
  std::FILE* file = std::fopen(Log().PeerPath().c_str(), "ab");
  int i = 0;
  for (auto _ : state) PeerLine(file, ++i);
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfBuffered);

}  // namespace

BENCH_MAIN();
