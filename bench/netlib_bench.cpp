// The network library's loop step over 64 connected idle sockets against one poll over the same
// descriptors, in the same run; and the processor time of an idle library (select time-out
// 50 ms, only the window-message stream in the list) over ten seconds.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/bench_run.h"
#include "common/netlib/event_stream.h"
#include "common/netlib/gui_stream.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "platform/process.h"

namespace {

constexpr int kSockets = 64;

// Waits for reading on one socket; never ready here.
class IdleStreamC : public EventStreamC {
 public:
  explicit IdleStreamC(std::intptr_t socket) : EventStreamC(nullptr), socket_(socket) {
    AddToEventLoop(this);
  }
  ~IdleStreamC() override { RemoveFromEventLoop(this); }
  std::uint32_t GetWantedEvents() override { return kNetEventReadable; }
  std::intptr_t GetSocket(std::uint32_t) override { return socket_; }

 private:
  std::intptr_t socket_;
};

// Ready now: the step polls instead of waiting.
class PollingStreamC : public EventStreamC {
 public:
  PollingStreamC() : EventStreamC(nullptr) { AddToEventLoop(this); }
  ~PollingStreamC() override { RemoveFromEventLoop(this); }
  std::uint32_t GetWantedEvents() override { return kNetEventReadable; }
  std::intptr_t GetSocket(std::uint32_t) override { return kNetReadyNow; }
};

void BM_LoopStepOver64IdleSockets(benchmark::State& state) {
  if (!NetLibraryStartup(50, nullptr)) state.SkipWithError("the library did not start");
  {
    netlib_testing::LoopbackPairsC pairs(kSockets);
    if (!pairs.ok()) state.SkipWithError("no connections");
    std::vector<EventStreamC*> streams;
    for (int i = 0; i < pairs.size(); ++i) streams.push_back(new IdleStreamC(pairs.Near(i)));
    streams.push_back(new PollingStreamC);
    for (auto _ : state) benchmark::DoNotOptimize(RunEventLoopStep());
    for (EventStreamC* stream : streams) StreamC::Dispose(stream);
  }
  NetLibraryShutdown();
}
BENCHMARK(BM_LoopStepOver64IdleSockets);

void BM_PollOver64IdleSockets(benchmark::State& state) {
  if (!NetLibraryStartup(50, nullptr)) state.SkipWithError("the library did not start");
  {
    netlib_testing::LoopbackPairsC pairs(kSockets);
    if (!pairs.ok()) state.SkipWithError("no connections");
    std::vector<pollfd> descriptors;
    for (int i = 0; i < pairs.size(); ++i) {
      descriptors.push_back(pollfd{static_cast<int>(pairs.Near(i)), POLLIN, 0});
    }
    for (auto _ : state) {
      benchmark::DoNotOptimize(::poll(descriptors.data(), descriptors.size(), 0));
    }
  }
  NetLibraryShutdown();
}
BENCHMARK(BM_PollOver64IdleSockets);

std::uint64_t ProcessorMicroseconds() {
  plat::FILETIME creation, exit, kernel, user;
  plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user);
  auto value = [](const plat::FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) / 10;
  };
  return value(kernel) + value(user);
}

// Steps for ten seconds as a caller that keeps its loop running does; the processor time spent,
// as a percentage of one processor, is the counter "cpu_percent".
void BM_IdleLibraryForTenSeconds(benchmark::State& state) {
  if (!NetLibraryStartup(50, nullptr)) state.SkipWithError("the library did not start");
  auto* gui = new GUIStreamC;
  for (auto _ : state) {
    const std::uint64_t cpu_before = ProcessorMicroseconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(10);
    std::int64_t steps = 0;
    while (std::chrono::steady_clock::now() < end) {
      RunEventLoopStep();
      ++steps;
    }
    const double wall_us =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
    state.counters["cpu_percent"] =
        100.0 * static_cast<double>(ProcessorMicroseconds() - cpu_before) / wall_us;
    state.counters["steps"] = static_cast<double>(steps);
  }
  StreamC::Dispose(gui);
  NetLibraryShutdown();
}
BENCHMARK(BM_IdleLibraryForTenSeconds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
