// GETs through the connection table from nginx on loopback against curl doing the same in the
// same run:
// - one 1 GiB file written to a file on the memory file system (curl -o to the same place);
// - 10,000 GETs of a small file on one kept-alive connection (curl fetching the same URLs in one
//   invocation, which keeps its connection too);
// - one 1 GiB file over HTTPS into a file on the memory file system (curl over HTTPS to the same
//   place). Both sides run on OpenSSL 3 and nginx allows one TLS 1.3 suite, so both pay for the
//   same cipher.
// Each iteration times both sides, alternating which goes first, so that both meet the same load;
// the counters are the medians over the iterations (one disturbed iteration moves them little):
// our and curl's bytes or requests per second, and the median of the per-iteration ratios of
// ours over curl's. On a shared machine the processor time each side spent (ours: this process,
// curl: the child) is steadier than the wall time; it comes as cpu_ratio (curl's over ours).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/download_bench.h"
#include "common/netlib/cert_chain.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace {

using bench::MemoryFolder;
using bench::Seconds;
using bench::SinkC;
using bench::TimeCommand;
using plat::testing::LoopbackPeerC;

constexpr std::int64_t kBigSize = 1024LL * 1024 * 1024;
constexpr int kSmallGets = 10000;
const char kSmallText[] = "a small file of the size of a version manifest\n";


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

// A root and a certificate for localhost signed by it, and a machine root whose machine.conf
// names the root as the CA file.
class TlsSetupC {
 public:
  TlsSetupC() : folder_(plat::testing::MakeTempDirectory("https-bench")) {
    const std::string script =
        "set -e\n"
        "k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "openssl req -x509 $k -keyout root.key -out root.pem -subj '/CN=Bench Root' -days 2 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign\n"
        "openssl req -new $k -keyout server.key -out server.csr -subj /CN=localhost\n"
        "printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > server.ext\n"
        "openssl x509 -req -in server.csr -CA root.pem -CAkey root.key -CAcreateserial "
        "-days 2 -extfile server.ext -out server.pem\n";
    std::ofstream(folder_ + "/make.sh") << script;
    made_ = std::system(("cd '" + folder_ + "' && sh make.sh > make.log 2>&1").c_str()) == 0;
    root_.WriteMachineConf("tls_ca_file = " + Path("root.pem") + "\n");
  }
  ~TlsSetupC() { plat::testing::RemoveTree(folder_); }
  bool made() const { return made_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
  bool made_ = false;
  plat::testing::TempMachineRoot root_;
};

// nginx over TLS with a sparse 1 GiB file.
LoopbackPeerC* NginxTls(const TlsSetupC& tls) {
  const std::string server = "    ssl_certificate " + tls.Path("server.pem") +
                             ";\n    ssl_certificate_key " + tls.Path("server.key") +
                             ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
                             "    ssl_conf_command Ciphersuites TLS_AES_256_GCM_SHA384;\n";
  plat::testing::LoopbackPeerSpecT spec = plat::testing::NginxPeer("nginx-tls-bench", server);
  // The shared configuration listens in plain HTTP: its listen line gains "ssl".
  spec.prepare = [plain = spec.prepare](const plat::testing::PeerPlaceT& place) {
    std::vector<std::string> command = plain(place);
    const std::string path = place.folder + "/nginx.conf";
    std::string config;
    {
      std::ifstream file(path);
      config.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::string listen = "listen 127.0.0.1:" + std::to_string(place.port);
    const std::size_t at = config.find(listen + ";");
    if (command.empty() || at == std::string::npos) return std::vector<std::string>{};
    config.insert(at + listen.size(), " ssl");
    std::ofstream(path) << config;
    const std::string big = place.folder + "/www/big.bin";
    std::ofstream(big, std::ios::binary) << "big";
    std::filesystem::resize_file(big, static_cast<std::uintmax_t>(kBigSize));
    return command;
  };
  return LoopbackPeerC::Shared(spec);
}

std::string UrlOf(const LoopbackPeerC* peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer->port()) + path;
}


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



double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// User and system seconds of this process or of its waited-for children.
double ProcessorSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The seconds of both sides over the iterations of one benchmark.
class PairedTimesC {
 public:
  // Runs both sides of one iteration, curl first on every other one: false when either failed.
  template <typename Ours, typename Curl>
  bool Run(benchmark::State& state, Ours ours, Curl curl) {
    const bool curl_first = (ours_.size() % 2) == 1;
    double curl_cpu = 0;
    auto run_curl = [&] {
      const double before = ProcessorSeconds(RUSAGE_CHILDREN);
      const double seconds = curl();
      curl_cpu = ProcessorSeconds(RUSAGE_CHILDREN) - before;
      return seconds;
    };
    double curl_seconds = curl_first ? run_curl() : 0;
    const double cpu_before = ProcessorSeconds(RUSAGE_SELF);
    const double ours_seconds = ours();
    const double ours_cpu = ProcessorSeconds(RUSAGE_SELF) - cpu_before;
    if (!curl_first) curl_seconds = run_curl();
    if (ours_seconds < 0) {
      state.SkipWithError("our side failed");
      return false;
    }
    if (curl_seconds < 0) {
      state.SkipWithError("curl failed");
      return false;
    }
    state.SetIterationTime(ours_seconds);
    ours_.push_back(ours_seconds);
    curl_.push_back(curl_seconds);
    if (ours_cpu > 0 && curl_cpu > 0) cpu_ratios_.push_back(curl_cpu / ours_cpu);
    return true;
  }

  // Units per second of each side from its median time, and the median ratio; `unit` names the
  // counters (MiB_per_s, gets_per_s).
  void Report(benchmark::State& state, double units, const std::string& unit) const {
    if (ours_.empty()) return;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours_.size(); ++i) ratios.push_back(curl_[i] / ours_[i]);
    state.counters["ours_" + unit] = units / Median(ours_);
    state.counters["curl_" + unit] = units / Median(curl_);
    state.counters["ours_over_curl"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio"] = Median(cpu_ratios_);
  }

 private:
  std::vector<double> ours_;
  std::vector<double> curl_;
  std::vector<double> cpu_ratios_;
};

// One GET of the whole big file through the table into the file out, which is removed after:
// its seconds, or -1 when it failed or fell short. Unbuffered: one write per read, as curl writes
// each piece it gets (a stdio buffer splits every piece that is not a multiple of its size into
// two writes).
double TimedGetIntoFile(const std::string& url_text, RequestOptionsC& options,
                        const std::string& out, bool unbuffered) {
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) return -1;
  if (unbuffered) std::setvbuf(file, nullptr, _IONBF, 0);
  SinkC sink(file);
  URLRecordC url(url_text.c_str(), nullptr);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = Get(url, options, sink);
  std::fclose(file);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  std::filesystem::remove(out);
  return ok && sink.bytes == kBigSize ? seconds : -1;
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
  const std::string url = UrlOf(nginx, "/big.bin");
  PairedTimesC times;
  for (auto _ : state) {
    const bool ok = times.Run(
        state, [&] { return TimedGetIntoFile(url, options, out, true); },
        [&] {
          const double seconds = TimeCommand("curl -s -o '" + out + "' " + url);
          std::filesystem::remove(out);
          return seconds;
        });
    if (!ok) break;
  }
  times.Report(state, static_cast<double>(kBigSize) / (1 << 20), "MiB_per_s");
}
BENCHMARK(BM_Get1GiBIntoMemoryFile)->UseManualTime()->Iterations(7)->Unit(benchmark::kSecond);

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
  PairedTimesC times;
  for (auto _ : state) {
    const bool ok = times.Run(
        state,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          for (int i = 0; i < kSmallGets; ++i) {
            SinkC sink(nullptr);
            URLRecordC url(url_text.c_str(), nullptr);
            if (!Get(url, options, sink) ||
                sink.bytes != static_cast<std::int64_t>(sizeof kSmallText - 1)) {
              return -1.0;
            }
          }
          return Seconds(std::chrono::steady_clock::now() - start);
        },
        [&] { return TimeCommand("curl -s -K '" + config + "'"); });
    if (!ok) break;
  }
  times.Report(state, kSmallGets, "gets_per_s");
  std::filesystem::remove(config);
}
BENCHMARK(BM_SmallGetsOnOneConnection)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

void BM_HttpsGet1GiBIntoMemoryFile(benchmark::State& state) {
  const TlsSetupC& tls = bench::ForTheRun<TlsSetupC>();
  if (!tls.made()) {
    state.SkipWithError("the certificates were not made");
    return;
  }
  LoopbackPeerC* nginx = NginxTls(tls);
  if (nginx == nullptr) {
    state.SkipWithError("no nginx");
    return;
  }
  netlib_testing::RecordingHostC host;
  if (!NetLibraryStartup(50, &host)) {
    state.SkipWithError("the library did not start");
    return;
  }
  CertChainFunctionsC::Forget();
  RequestOptionsC options;
  options.product = "Bench";
  const std::string url_text = "https://localhost:" + std::to_string(nginx->port()) + "/big.bin";
  const std::string out = MemoryFolder() + "/https-get-bench.bin";
  PairedTimesC times;
  for (auto _ : state) {
    const bool ok = times.Run(
        state,
        [&] {
          // A new connection each time, as curl makes one: the handshake is in both figures.
          PersistHashTblC::Instance().DisposeAll();
          return TimedGetIntoFile(url_text, options, out, true);
        },
        [&] {
          const double seconds = TimeCommand("curl -s --cacert '" + tls.Path("root.pem") +
                                             "' -o '" + out + "' " + url_text);
          std::filesystem::remove(out);
          return seconds;
        });
    if (!ok) break;
  }
  NetLibraryShutdown();
  times.Report(state, static_cast<double>(kBigSize) / (1 << 20), "MiB_per_s");
}
BENCHMARK(BM_HttpsGet1GiBIntoMemoryFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
