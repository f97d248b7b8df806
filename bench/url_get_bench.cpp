// One 1 GiB HTTP retrieval through URLGetC from nginx on loopback into a file on the memory file
// system, against curl doing the same in the same run, and against a GET straight on the
// connection table (what the retrieval driver adds: the rate bookkeeping per read and the events
// passed through one more stream).
// Counters: bytes per second of each, and the retrieval's and the bare GET's over curl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_run.h"
#include "bench/download_bench.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/url_get.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"

namespace {

using bench::MemoryFolder;
using bench::Seconds;
using bench::SinkC;
using bench::TimeCommand;
using plat::testing::LoopbackPeerC;

constexpr std::int64_t kBigSize = 1024LL * 1024 * 1024;


LoopbackPeerC* Nginx() {
  LoopbackPeerC* peer = LoopbackPeerC::Shared(plat::testing::NginxPeer("nginx-url-bench"));
  if (peer == nullptr) return nullptr;
  const std::string big = peer->place().folder + "/www/big.bin";
  if (!std::filesystem::exists(big)) {
    std::ofstream(big, std::ios::binary) << "big";
    std::filesystem::resize_file(big, static_cast<std::uintmax_t>(kBigSize));
  }
  return peer;
}



// The seconds of one whole retrieval into the file (removed after), -1 when it failed or fell
// short. through_driver: URLGetC, else an HTTPGetC on a connection of the table.
double TimedRetrieval(const std::string& text, RequestOptionsC& options, const std::string& out,
                      bool through_driver) {
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) return -1;
  SinkC sink(file);
  URLRecordC url(text.c_str(), nullptr);
  const auto start = std::chrono::steady_clock::now();
  StreamC* stream = nullptr;
  if (through_driver) {
    auto* get = new URLGetC(&url, &sink, &options, nullptr);
    if (get->GetError() != 0) sink.error = get->GetError();
    stream = get;
  } else {
    std::uint32_t error = 0;
    PersistC* connection = PersistHashTblC::Instance().GetConnection(&url, nullptr, nullptr,
                                                                     &options, nullptr, nullptr,
                                                                     &error);
    if (connection != nullptr) {
      const std::string host = std::string(url.Host()) + ":" + std::to_string(url.Port());
      stream = new HTTPGetC(static_cast<HTTPC*>(connection), host.c_str(), url.Path(), &sink);
    } else {
      sink.error = error;
    }
  }
  if (sink.error == 0) {
    SetEventLoopDone(false);
    RunEventLoopUntilDone();
    SetEventLoopDone(false);
  }
  if (stream != nullptr) StreamC::Dispose(stream);
  std::fclose(file);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  std::filesystem::remove(out);
  return sink.ended && sink.error == 0 && sink.bytes == kBigSize ? seconds : -1;
}


void BM_UrlGet1GiBIntoMemoryFile(benchmark::State& state) {
  LoopbackPeerC* nginx = Nginx();
  if (nginx == nullptr) {
    state.SkipWithError("no nginx");
    return;
  }
  netlib_testing::RecordingHostC host;
  if (!NetLibraryStartup(50, &host)) {
    state.SkipWithError("the library did not start");
    return;
  }
  RequestOptionsC options;
  options.product = "Bench";
  const std::string text = "http://127.0.0.1:" + std::to_string(nginx->port()) + "/big.bin";
  const std::string out = MemoryFolder() + "/url-get-bench.bin";
  double ours_total = 0;
  double bare_total = 0;
  double curl_total = 0;
  for (auto _ : state) {
    const double ours = TimedRetrieval(text, options, out, true);
    const double bare = TimedRetrieval(text, options, out, false);
    const double curl = TimeCommand("curl -s -o '" + out + "' " + text);
    std::filesystem::remove(out);
    if (ours < 0 || bare < 0 || curl < 0) {
      state.SkipWithError("a retrieval failed");
      break;
    }
    state.SetIterationTime(ours);
    ours_total += ours;
    bare_total += bare;
    curl_total += curl;
  }
  NetLibraryShutdown();
  const double bytes = static_cast<double>(kBigSize) * static_cast<double>(state.iterations());
  state.counters["ours_MiB_per_s"] = bytes / ours_total / (1 << 20);
  state.counters["bare_get_MiB_per_s"] = bytes / bare_total / (1 << 20);
  state.counters["curl_MiB_per_s"] = bytes / curl_total / (1 << 20);
  state.counters["ours_over_curl"] = curl_total / ours_total;
  state.counters["bare_get_over_curl"] = curl_total / bare_total;
}
BENCHMARK(BM_UrlGet1GiBIntoMemoryFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
