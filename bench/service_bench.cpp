// The worker's pipe to its requester and its file service:
//   a record round trip through ServicePipeC (the worker writes a record, the requester's end
//   reads it whole and writes it back, the worker reads it whole) against the same 41232 bytes
//   each way over a socketpair with plain reads and writes;
//   LauncherFileServiceC::Exists on a path the service sees (no second attempt) against
//   FlnFileServiceC::Exists on the same path.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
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

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, data + have, size - have);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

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
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  std::thread requester([fd = fds[1]] {
    std::vector<std::uint8_t> buffer(kServiceRecordSize);
    while (ReadAll(fd, buffer.data(), buffer.size()) &&
           WriteAll(fd, buffer.data(), buffer.size())) {
    }
  });
  std::vector<std::uint8_t> buffer(kServiceRecordSize, 1);
  for (auto _ : state) {
    if (!WriteAll(fds[0], buffer.data(), buffer.size()) ||
        !ReadAll(fds[0], buffer.data(), buffer.size())) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  ::shutdown(fds[0], SHUT_RDWR);
  requester.join();
  ::close(fds[0]);
  ::close(fds[1]);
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
