// The agent's whole-file retrieval from nginx on loopback:
// - one 1 GiB file fetched by the URL retrieval watcher, driven as the file retriever drives it
//   (a window-message stream beside it, the writer's offset set to 0, the loop run until the
//   transfer ends), into a file writer on the memory file system that also feeds every block to
//   MD5, the check a launcher makes of what it fetched (and which must come out as the served
//   file's); against curl fetching the same file into
//   the same place in the same run. Counters: both rates and ours over curl's, and MD5's own rate
//   over as many bytes in memory against curl's (the most a digesting download can reach).
// - the rate limit: NetworkSpeed, NetworkHighSpeed and the usage give NetworkMaxRate through a
//   whole retrieval (zud_FileRetrieverC), which then fetches ten seconds' worth of bytes at that
//   rate. Counters: the limit, the rate reached, and how far the rate was from the limit in
//   percent (positive: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/download/client/file_retriever.h"
#include "agent/download/client/file_writer.h"
#include "agent/download/client/network_library.h"
#include "agent/download/client/url_dump.h"
#include "agent/ui/quiet_manager.h"
#include "bench/bench_run.h"
#include "bench/download_bench.h"
#include "common/files/digester.h"
#include "common/files/md5.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "platform/testing/loopback_peer.h"

namespace {

using bench::MemoryFolder;
using bench::Seconds;
using plat::testing::LoopbackPeerC;

constexpr std::int64_t kBigSize = 1024LL * 1024 * 1024;
// A link of 80 Mbit/s counting as slow, of which half may be used: 5,000,000 bytes a second.
constexpr char kSpeed[] = "80000000";
constexpr char kHighSpeed[] = "100000000";
constexpr char kLowUsage[] = "50";
constexpr std::int64_t kLimit = 5000000;
constexpr int kLimitedSeconds = 10;

LoopbackPeerC* Nginx() {
  LoopbackPeerC* peer = LoopbackPeerC::Shared(plat::testing::NginxPeer("nginx-dump-bench"));
  if (peer == nullptr) return nullptr;
  const std::string www = peer->place().folder + "/www";
  if (!std::filesystem::exists(www + "/big.bin")) {
    std::ofstream(www + "/big.bin", std::ios::binary) << "big";
    std::filesystem::resize_file(www + "/big.bin", static_cast<std::uintmax_t>(kBigSize));
    std::ofstream(www + "/limited.bin", std::ios::binary) << "limited";
    std::filesystem::resize_file(www + "/limited.bin",
                                 static_cast<std::uintmax_t>(kLimit * kLimitedSeconds));
  }
  return peer;
}

// The Windows path (drive Z: is the Linux tree) of a Linux path.
std::string OnDriveZ(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A machine whose temporary folder is a folder of the memory file system, the network library
// started as the agent starts it.
class MachineC {
 public:
  MachineC() : folder_(MemoryFolder() + "/url-dump-bench") {
    std::filesystem::create_directories(folder_);
    environment_.Set("TempDirectory", OnDriveZ(folder_).c_str());
    started_ = StartNetworkLibrary();
  }
  ~MachineC() {
    StopNetworkLibrary();
    std::filesystem::remove_all(folder_);
  }
  bool started() const { return started_; }
  const std::string& folder() const { return folder_; }
  void Set(const char* name, const char* value) { environment_.Set(name, value); }

 private:
  std::string folder_;
  log_testing::LogTestEnvironment environment_;
  bool started_ = false;
};

// The seconds of one retrieval of the URL into the file, -1 when it failed or when the MD5 of
// what was written is not the expected one.
double TimedDump(const std::string& url, const std::string& out, const std::string& md5) {
  const auto start = std::chrono::steady_clock::now();
  DigesterMD5C digest;
  zud_FileWriterC writer(OnDriveZ(out).c_str(), nullptr, nullptr, nullptr);
  writer.SetDigester(&digest);
  {
    SetEventLoopDone(false);
    writer.SetOffset(0);
    zud_GUIStreamC pump(nullptr);
    URLDumpC watcher(&writer, nullptr, nullptr, nullptr, nullptr);
    watcher.Start(url.c_str(), nullptr, nullptr);
    if (watcher.GetStream() == nullptr) return -1;
    RunEventLoopUntilDone();
    if (watcher.GetBytesReceived() != static_cast<std::uint64_t>(kBigSize)) return -1;
  }
  digest.Finish();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  std::filesystem::remove(out);
  return writer.IsOk() && md5 == digest.hex() ? seconds : -1;
}

// MD5's own rate over a 1 GiB stream fed in the blocks the writer gets, from one buffer in memory.
double Md5MiBPerSecond() {
  std::vector<unsigned char> block(256 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131);
  const auto start = std::chrono::steady_clock::now();
  DigesterMD5C digest;
  for (std::int64_t done = 0; done < kBigSize; done += static_cast<std::int64_t>(block.size())) {
    digest.Update(block.data(), block.size());
  }
  digest.Finish();
  benchmark::DoNotOptimize(digest.hex());
  return static_cast<double>(kBigSize) / Seconds(std::chrono::steady_clock::now() - start) /
         (1 << 20);
}

void BM_UrlDump1GiBWithMd5IntoMemoryFile(benchmark::State& state) {
  LoopbackPeerC* nginx = Nginx();
  if (nginx == nullptr) {
    state.SkipWithError("no nginx");
    return;
  }
  MachineC machine;
  if (!machine.started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx->port()) + "/big.bin";
  const std::string out = machine.folder() + "/big.bin";
  Md5C served;
  if (served.UpdateFromFile(OnDriveZ(nginx->place().folder + "/www/big.bin").c_str()) != 0) {
    state.SkipWithError("the served file cannot be read");
    return;
  }
  char md5[Md5C::kHexSize];
  served.ToHex(md5);
  bench::CompareWithCurl(
      state, kBigSize, out, [&] { return TimedDump(url, out, md5); },
      "curl -s -o '" + out + "' " + url);
  // What the digest alone allows: MD5 over as many bytes, already in memory, against curl's rate.
  const double md5_rate = Md5MiBPerSecond();
  state.counters["md5_alone_MiB_per_s"] = md5_rate;
  state.counters["md5_alone_over_curl"] = md5_rate / state.counters["curl_MiB_per_s"].value;
}
BENCHMARK(BM_UrlDump1GiBWithMd5IntoMemoryFile)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

void BM_RateLimitOfARetrieval(benchmark::State& state) {
  LoopbackPeerC* nginx = Nginx();
  if (nginx == nullptr) {
    state.SkipWithError("no nginx");
    return;
  }
  MachineC machine;
  if (!machine.started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  machine.Set("NetworkSpeed", kSpeed);
  machine.Set("NetworkHighSpeed", kHighSpeed);
  machine.Set("NetworkLowUsage", kLowUsage);
  machine.Set("NetworkMaxRate", "0");
  ngq_InteractionManagerC manager(nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx->port()) + "/limited.bin";
  const std::string out = machine.folder() + "/limited.bin";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    zud_FileRetrieverC retriever(&manager);
    const int result =
        retriever.Retrieve(url.c_str(), OnDriveZ(out).c_str(), nullptr, RetrievalOptionsC());
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    std::filesystem::remove(out);
    if (result != kRetrieveDone || GetNetworkHost() == nullptr) {
      state.SkipWithError("the retrieval failed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double rate = static_cast<double>(kLimit * kLimitedSeconds) *
                      static_cast<double>(state.iterations()) / total;
  state.counters["limit_B_per_s"] = static_cast<double>(kLimit);
  state.counters["rate_B_per_s"] = rate;
  state.counters["off_limit_pct"] = (rate - static_cast<double>(kLimit)) * 100.0 / kLimit;
}
BENCHMARK(BM_RateLimitOfARetrieval)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCH_MAIN();
