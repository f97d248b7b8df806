// What the download benchmarks share: where they write, the reader that writes a download to a
// file, the timing of ours and of a command, and the counters that compare the two.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/netlib/event_stream.h"
#include "common/netlib/net_library.h"

namespace bench {

inline std::string MemoryFolder() {
  return std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}

// Writes what it reads to a file, or counts it; stops the loop at the end or on an error.
class SinkC : public StreamWatcherC {
 public:
  explicit SinkC(std::FILE* file) : file_(file) {}
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* get = static_cast<StreamC*>(stream);
    if (event == kNetEventReadable) {
      do {
        const std::int32_t n = get->Read(buffer_, sizeof buffer_);
        if (n <= 0) break;
        bytes += n;
        if (file_ != nullptr) std::fwrite(buffer_, 1, static_cast<std::size_t>(n), file_);
      } while (get->IsReadable());
    } else if (event == kNetEventEnd) {
      ended = true;
      SetEventLoopDone(true);
    } else if (event == kNetEventError) {
      error = code;
      SetEventLoopDone(true);
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventReadable | kNetEventEnd | kNetEventError | kNetEventInformation;
  }

  std::int64_t bytes = 0;
  bool ended = false;
  std::uint32_t error = 0;

 private:
  std::FILE* file_;
  char buffer_[256 * 1024];
};

inline double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// The seconds the shell command took, or -1 when it failed.
inline double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  return status == 0 ? seconds : -1;
}

// Our and curl's bytes per second and ours over curl's, over all iterations, so that one
// disturbed iteration weighs no more than its time.
inline void SetRateCounters(benchmark::State& state, std::int64_t size, double ours_total,
                            double curl_total) {
  const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
  state.counters["ours_MiB_per_s"] = bytes / ours_total / (1 << 20);
  state.counters["curl_MiB_per_s"] = bytes / curl_total / (1 << 20);
  state.counters["ours_over_curl"] = curl_total / ours_total;
}

// Runs ours and the curl command in turn once per iteration, both writing to out (removed after
// each), and sets the counters. ours() answers its seconds, or -1 when it failed.
template <typename OursF>
void CompareWithCurl(benchmark::State& state, std::int64_t size, const std::string& out, OursF ours,
                     const std::string& curl_command) {
  double ours_total = 0;
  double curl_total = 0;
  for (auto _ : state) {
    const double ours_seconds = ours();
    if (ours_seconds < 0) {
      state.SkipWithError("our download failed");
      return;
    }
    const double curl_seconds = TimeCommand(curl_command);
    std::filesystem::remove(out);
    if (curl_seconds < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(ours_seconds);
    ours_total += ours_seconds;
    curl_total += curl_seconds;
  }
  SetRateCounters(state, size, ours_total, curl_total);
}

}  // namespace bench
