// The worker's pipe to its requester and its file service:
//   a record round trip through ServicePipeC (the worker writes a record, the requester's end
//   reads it whole and writes it back, the worker reads it whole) against the same 41232 bytes
//   each way over a socketpair with plain reads and writes;
//   LauncherFileServiceC::Exists on a path the service sees (no second attempt) against
//   FlnFileServiceC::Exists on the same path.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/socketpair_echo.h"
#include "common/files/file_name.h"
#include "common/files/local_file_service.h"
#include "common/foundation/string_handle.h"
#include "common/svc_api/service_record.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"
#include "programs/agentsvc/launcher_file_service.h"
#include "programs/agentsvc/service_pipe.h"

namespace {

constexpr char kPipeName[] = "\\\\.\\pipe\\QvtBenchWorker";

void ServicePipeRoundTrip(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  ServicePipeC worker;
  worker.Open(kPipeName, true);
  if (!worker.IsOpen()) {
    state.SkipWithError("no pipe");
    return;
  }
  // The requester's end echoes every record until the pipe ends.
  std::thread requester([] {
    ServicePipeC end;
    end.Open(kPipeName, false);
    ServiceRecordC record;
    while (end.ReadRecord(&record) && end.WriteRecord(record)) {
    }
  });
  worker.WaitForClient();
  ServiceRecordC record;
  record.Start(ServiceRecordCode::EnvironmentRequest);
  record.SetTextAt(service_record::environment::kText, "TEMP");
  for (auto _ : state) {
    if (!worker.WriteRecord(record) || !worker.ReadRecord(&record)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  worker.Close();
  requester.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kServiceRecordSize);
}

void SocketpairRoundTrip(benchmark::State& state) {
  bench::SocketpairEchoC echo(kServiceRecordSize);
  if (!echo.ok()) {
    state.SkipWithError("no socketpair");
    return;
  }
  std::vector<std::uint8_t> buffer(kServiceRecordSize, 1);
  for (auto _ : state) {
    if (!bench::WriteAll(echo.fd(), buffer.data(), buffer.size()) ||
        !bench::ReadAll(echo.fd(), buffer.data(), buffer.size())) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kServiceRecordSize);
}

class ExistsFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    std::string linux_path;
    plat::WindowsPathToLinux(u"C:\\seen.txt", &linux_path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(linux_path.c_str(), "w"),
                                                         &std::fclose);
    launcher_ = std::make_unique<LauncherFileServiceC>(&local_);
  }
  void TearDown(const benchmark::State&) override {
    launcher_.reset();
    root_.reset();
  }

 protected:
  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  FlnFileServiceC local_;
  std::unique_ptr<LauncherFileServiceC> launcher_;
};

BENCHMARK_DEFINE_F(ExistsFixture, LauncherExists)(benchmark::State& state) {
  const FileNameC path(StringC::FromText("C:\\seen.txt", "utf8"));
  for (auto _ : state) {
    if (!launcher_->Exists(&path)) state.SkipWithError("not seen");
  }
}

BENCHMARK_DEFINE_F(ExistsFixture, LocalExists)(benchmark::State& state) {
  const FileNameC path(StringC::FromText("C:\\seen.txt", "utf8"));
  for (auto _ : state) {
    if (!local_.Exists(&path)) state.SkipWithError("not seen");
  }
}

BENCHMARK(ServicePipeRoundTrip)->UseRealTime();
BENCHMARK(SocketpairRoundTrip)->UseRealTime();
BENCHMARK_REGISTER_F(ExistsFixture, LauncherExists);
BENCHMARK_REGISTER_F(ExistsFixture, LocalExists);

}  // namespace

BENCH_MAIN();
