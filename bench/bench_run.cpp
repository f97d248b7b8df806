/*
 * RunBenchmarks keeps a RunC on its stack while the benchmarks run; Live() points to it only for
 * that span, and Current aborts outside it.
 */
#include "bench/bench_run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

RunC*& Live() {
  static RunC* live = nullptr;
  return live;
}

}  // namespace

RunC::RunC() { Live() = this; }

RunC::~RunC() {
  while (!kept_.empty()) kept_.pop_back();
  Live() = nullptr;
}

void RunC::Add(std::unique_ptr<KeptI> kept) { kept_.push_back(std::move(kept)); }

RunC& RunC::Current() {
  if (Live() == nullptr) {
    std::fprintf(stderr, "bench: a benchmark ran outside bench::RunBenchmarks\n");
    std::abort();
  }
  return *Live();
}

int RunBenchmarks(int argc, char** argv) {
  RunC run;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
