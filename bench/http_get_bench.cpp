// GETs through the connection table from nginx on loopback against curl doing the same in the
// same run:
// - one 1 GiB file written to a file on the memory file system (curl -o to the same place);
// - 10,000 GETs of a small file on one kept-alive connection (curl fetching the same URLs in one
//   invocation, which keeps its connection too).
// Counters: our and curl's bytes or requests per second, and ours over curl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_run.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"

namespace {

using plat::testing::LoopbackPeerC;

constexpr std::int64_t kBigSize = 1024LL * 1024 * 1024;
constexpr int kSmallGets = 10000;
const char kSmallText[] = "a small file of the size of a version manifest\n";

std::string MemoryFolder() {
  return std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
}

// nginx with a sparse 1 GiB file and a small one.
LoopbackPeerC* Nginx() {
  LoopbackPeerC* peer = LoopbackPeerC::Shared(
      plat::testing::NginxPeer("nginx-bench", "    keepalive_requests 100000;"));
  if (peer == nullptr) return nullptr;
  const std::string www = peer->place().folder + "/www";
  if (!std::filesystem::exists(www + "/big.bin")) {
    std::ofstream(www + "/big.bin", std::ios::binary) << "big";
    std::filesystem::resize_file(www + "/big.bin", static_cast<std::uintmax_t>(kBigSize));
    std::ofstream(www + "/small.txt") << kSmallText;
  }
  return peer;
}

std::string UrlOf(const LoopbackPeerC* peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer->port()) + path;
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

// One GET through the table into the sink; false on a failure.
bool Get(URLRecordC& url, RequestOptionsC& options, SinkC& sink) {
  std::uint32_t error = 0;
  PersistC* connection = PersistHashTblC::Instance().GetConnection(&url, nullptr, nullptr, &options,
                                                                   nullptr, nullptr, &error);
  if (connection == nullptr) return false;
  const std::string host = std::string(url.Host()) + ":" + std::to_string(url.Port());
  auto* get = new HTTPGetC(static_cast<HTTPC*>(connection), host.c_str(), url.Path(), &sink);
  SetEventLoopDone(false);
  RunEventLoopUntilDone();
  SetEventLoopDone(false);
  StreamC::Dispose(get);
  return sink.ended && sink.error == 0;
}

double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  return status == 0 ? seconds : -1;
}

// The server, the started library and the options of one benchmark; the library stops with it.
struct BenchSetupC {
  explicit BenchSetupC(benchmark::State& state) : nginx(Nginx()) {
    if (nginx == nullptr) {
      state.SkipWithError("no nginx");
      return;
    }
    started = NetLibraryStartup(50, &host);
    if (!started) state.SkipWithError("the library did not start");
    options.product = "Bench";
  }
  ~BenchSetupC() {
    if (started) NetLibraryShutdown();
  }
  LoopbackPeerC* nginx;
  netlib_testing::RecordingHostC host;
  bool started = false;
  RequestOptionsC options;
};

void BM_Get1GiBIntoMemoryFile(benchmark::State& state) {
  BenchSetupC setup(state);
  LoopbackPeerC* nginx = setup.nginx;
  if (nginx == nullptr) return;
  RequestOptionsC& options = setup.options;
  const std::string out = MemoryFolder() + "/http-get-bench.bin";
  double ours_total = 0;
  double curl_total = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(out.c_str(), "wb");
    SinkC sink(file);
    URLRecordC url(UrlOf(nginx, "/big.bin").c_str(), nullptr);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Get(url, options, sink);
    std::fclose(file);
    const double ours = Seconds(std::chrono::steady_clock::now() - start);
    std::filesystem::remove(out);
    if (!ok || sink.bytes != kBigSize) {
      state.SkipWithError("the GET failed");
      break;
    }
    const double curl = TimeCommand("curl -s -o '" + out + "' " + UrlOf(nginx, "/big.bin"));
    std::filesystem::remove(out);
    state.SetIterationTime(ours);
    ours_total += ours;
    curl_total += curl;
  }
  // Over all iterations, so that one disturbed iteration weighs no more than its time.
  const double bytes = static_cast<double>(kBigSize) * static_cast<double>(state.iterations());
  state.counters["ours_MiB_per_s"] = bytes / ours_total / (1 << 20);
  state.counters["curl_MiB_per_s"] = bytes / curl_total / (1 << 20);
  state.counters["ours_over_curl"] = curl_total / ours_total;
}
BENCHMARK(BM_Get1GiBIntoMemoryFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

void BM_SmallGetsOnOneConnection(benchmark::State& state) {
  BenchSetupC setup(state);
  LoopbackPeerC* nginx = setup.nginx;
  if (nginx == nullptr) return;
  RequestOptionsC& options = setup.options;
  const std::string url_text = UrlOf(nginx, "/small.txt");
  const std::string config = MemoryFolder() + "/http-get-bench.curl";
  {
    std::ofstream file(config);
    for (int i = 0; i < kSmallGets; ++i) {
      file << "url = \"" << url_text << "\"\noutput = /dev/null\n";
    }
  }
  double ours_total = 0;
  double curl_total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < kSmallGets && ok; ++i) {
      SinkC sink(nullptr);
      URLRecordC url(url_text.c_str(), nullptr);
      ok =
          Get(url, options, sink) && sink.bytes == static_cast<std::int64_t>(sizeof kSmallText - 1);
    }
    const double ours = Seconds(std::chrono::steady_clock::now() - start);
    if (!ok) {
      state.SkipWithError("a GET failed");
      break;
    }
    const double curl = TimeCommand("curl -s -K '" + config + "'");
    state.SetIterationTime(ours);
    ours_total += ours;
    curl_total += curl;
  }
  const double gets = static_cast<double>(kSmallGets) * static_cast<double>(state.iterations());
  state.counters["ours_gets_per_s"] = gets / ours_total;
  state.counters["curl_gets_per_s"] = gets / curl_total;
  state.counters["ours_over_curl"] = curl_total / ours_total;
  std::filesystem::remove(config);
}
BENCHMARK(BM_SmallGetsOnOneConnection)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
