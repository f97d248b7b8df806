// GETs through the connection table from nginx on loopback against curl doing the same in the
// same run:
// - one 1 GiB file written to a file on the memory file system (curl -o to the same place);
// - 10,000 GETs of a small file on one kept-alive connection (curl fetching the same URLs in one
//   invocation, which keeps its connection too);
// - one 1 GiB file over HTTPS into a file on the memory file system (curl over HTTPS to the same
//   place). Both sides run on OpenSSL 3 and nginx allows one TLS 1.3 suite, so both pay for the
//   same cipher.
// Counters: our and curl's bytes or requests per second, and ours over curl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  bench::CompareWithCurl(
      state, kBigSize, out,
      [&] { return TimedGetIntoFile(UrlOf(nginx, "/big.bin"), options, out, false); },
      "curl -s -o '" + out + "' " + UrlOf(nginx, "/big.bin"));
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
  bench::CompareWithCurl(
      state, kBigSize, out,
      [&] {
        // A new connection each time, as curl makes one: the handshake is in both figures.
        PersistHashTblC::Instance().DisposeAll();
        return TimedGetIntoFile(url_text, options, out, true);
      },
      "curl -s --cacert '" + tls.Path("root.pem") + "' -o '" + out + "' " + url_text);
  NetLibraryShutdown();
}
BENCHMARK(BM_HttpsGet1GiBIntoMemoryFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
