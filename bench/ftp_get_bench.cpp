// An FTP download through the connection table from vsftpd on loopback against curl's FTP doing
// the same in the same run: one 1 GiB file written to a file on the memory file system (curl -o
// to the same place). Both log in anonymously and use a passive data connection; each iteration
// pays for a new control connection and login on both sides.
// Counters: our and curl's bytes per second, and ours over curl's.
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
#include "common/netlib/ftp_connection.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/url_record.h"
#include "platform/testing/loopback_peer.h"

namespace {

using bench::MemoryFolder;
using bench::Seconds;
using bench::SinkC;
using plat::testing::LoopbackPeerC;

constexpr std::int64_t kBigSize = 1024LL * 1024 * 1024;

// vsftpd with a sparse 1 GiB file.
LoopbackPeerC* Vsftpd() {
  LoopbackPeerC* peer = LoopbackPeerC::Shared(netlib_testing::VsftpdPeer("vsftpd-bench"));
  if (peer == nullptr) return nullptr;
  const std::string big = peer->place().folder + "/pub/big.bin";
  if (!std::filesystem::exists(big)) {
    std::ofstream(big, std::ios::binary) << "big";
    std::filesystem::resize_file(big, static_cast<std::uintmax_t>(kBigSize));
  }
  return peer;
}

// One download of the whole file into out, which is removed after: its seconds, or -1 when it
// failed or fell short. The connection is made, logged in and closed within the time. One write
// per read, as curl writes each piece it gets.
double TimedFtpGet(const std::string& url_text, RequestOptionsC& options, const std::string& out) {
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) return -1;
  std::setvbuf(file, nullptr, _IONBF, 0);
  SinkC sink(file);
  URLRecordC url(url_text.c_str(), nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t error = 0;
  PersistC* connection = PersistHashTblC::Instance().GetConnection(&url, nullptr, nullptr, &options,
                                                                   nullptr, nullptr, &error);
  bool ok = false;
  if (connection != nullptr) {
    auto* get = new FTPGetC(static_cast<FTPC*>(connection), url.Path(), &sink);
    SetEventLoopDone(false);
    RunEventLoopUntilDone();
    SetEventLoopDone(false);
    StreamC::Dispose(get);
    ok = sink.ended && sink.error == 0;
  }
  PersistHashTblC::Instance().DisposeAll();
  std::fclose(file);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  std::filesystem::remove(out);
  return ok && sink.bytes == kBigSize ? seconds : -1;
}

void BM_FtpGet1GiBIntoMemoryFile(benchmark::State& state) {
  LoopbackPeerC* vsftpd = Vsftpd();
  if (vsftpd == nullptr) {
    state.SkipWithError("no vsftpd");
    return;
  }
  netlib_testing::RecordingHostC host;
  if (!NetLibraryStartup(50, &host)) {
    state.SkipWithError("the library did not start");
    return;
  }
  RequestOptionsC options;
  options.product = "Bench";
  const std::string url = "ftp://127.0.0.1:" + std::to_string(vsftpd->port()) + "/big.bin";
  const std::string out = MemoryFolder() + "/ftp-get-bench.bin";
  bench::CompareWithCurl(
      state, kBigSize, out, [&] { return TimedFtpGet(url, options, out); },
      "curl -s -o '" + out + "' " + url);
  NetLibraryShutdown();
}
BENCHMARK(BM_FtpGet1GiBIntoMemoryFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
