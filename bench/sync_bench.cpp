// Named kernel objects and the message queue. The named mutex's round trip (acquire and release)
// is measured uncontended and against a second process that takes it in a loop; its peers are the
// process-private mutex of the same layer and std::mutex, which show what the cross-process lock
// costs.
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/bench_run.h"
#include "platform/sync.h"
#include "platform/testing/sync_contender.h"
#include "platform/testing/temp_root.h"

namespace {

void BM_NamedMutexRoundTrip(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  plat::HANDLE mutex = plat::CreateMutexW(nullptr, 0, u"Global\\bench-mutex");
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::WaitForSingleObject(mutex, plat::INFINITE));
    plat::ReleaseMutex(mutex);
  }
  plat::CloseHandle(mutex);
}
BENCHMARK(BM_NamedMutexRoundTrip);

void BM_NamedMutexRoundTripAgainstSecondProcess(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  plat::HANDLE mutex = plat::CreateMutexW(nullptr, 0, u"Global\\bench-contended");
  plat::testing::MutexContender contender(u"Global\\bench-contended");
  if (!contender.started()) state.SkipWithError("the second process did not start");
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::WaitForSingleObject(mutex, plat::INFINITE));
    plat::ReleaseMutex(mutex);
  }
  plat::CloseHandle(mutex);
}
BENCHMARK(BM_NamedMutexRoundTripAgainstSecondProcess)->UseRealTime();

void BM_UnnamedMutexRoundTrip(benchmark::State& state) {
  plat::HANDLE mutex = plat::CreateMutexW(nullptr, 0, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plat::WaitForSingleObject(mutex, plat::INFINITE));
    plat::ReleaseMutex(mutex);
  }
  plat::CloseHandle(mutex);
}
BENCHMARK(BM_UnnamedMutexRoundTrip);

void BM_StdMutexRoundTrip(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexRoundTrip);

void BM_NamedEventSetAndWait(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  plat::HANDLE event = plat::CreateEventW(nullptr, 0, 0, u"Global\\bench-event");
  for (auto _ : state) {
    plat::SetEvent(event);
    benchmark::DoNotOptimize(plat::WaitForSingleObject(event, 0));
  }
  plat::CloseHandle(event);
}
BENCHMARK(BM_NamedEventSetAndWait);

void BM_PostAndPeekMessage(benchmark::State& state) {
  plat::MSG message;
  for (auto _ : state) {
    plat::PostMessageW(nullptr, plat::WM_USER, 1, 2);
    benchmark::DoNotOptimize(plat::PeekMessageW(&message, nullptr, 0, 0, plat::PM_REMOVE));
  }
}
BENCHMARK(BM_PostAndPeekMessage);

}  // namespace

BENCH_MAIN();
