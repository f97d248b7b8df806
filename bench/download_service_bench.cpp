// The download-service client: a get that receives 1,000 activity reports (each a continue
// record out and an activity record back) from a service thread over the named pipe, against
// the same 1,000 round trips of 8216-byte records over a socketpair with plain reads and writes.
// The client's pause after a finished get is left out: it is a wait, not work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "agent/download/client/download_service_client.h"
#include "bench/bench_run.h"
#include "bench/socketpair_echo.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "platform/pipe.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr char16_t kPipePath[] = u"\\\\.\\pipe\\Veldrane Bench Download";
constexpr char kPipeName[] = "Veldrane Bench Download";
constexpr int kReports = 1000;

bool ReadWhole(plat::HANDLE pipe, std::uint8_t* data, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    plat::DWORD got = 0;
    if (!plat::ReadFile(pipe, data + have, static_cast<plat::DWORD>(size - have), &got, nullptr) ||
        got == 0) {
      return false;
    }
    have += got;
  }
  return true;
}

// Answers every get and continue with an activity report until 1,000 have gone, then done.
void Serve(plat::HANDLE pipe) {
  // A client that came before the wait is connected already.
  if (!plat::ConnectNamedPipe(pipe, nullptr) &&
      plat::GetLastError() != plat::ERROR_PIPE_CONNECTED) {
    return;
  }
  std::vector<std::uint8_t> request(kDlServiceRecordSize);
  std::vector<std::uint8_t> activity(kDlServiceRecordSize, 0);
  activity[4] = kDlReplyActivity & 0xFF;
  activity[5] = kDlReplyActivity >> 8;
  activity[10] = 8;
  std::memcpy(activity.data() + 12, "Fetching", 8);
  std::vector<std::uint8_t> done(kDlServiceRecordSize, 0);
  done[4] = kDlReplyDone & 0xFF;
  done[5] = kDlReplyDone >> 8;
  int sent = 0;
  while (ReadWhole(pipe, request.data(), request.size())) {
    if (request[4] == (kDlRequestGet & 0xFF)) sent = 0;
    const std::vector<std::uint8_t>& reply = sent < kReports ? activity : done;
    ++sent;
    plat::DWORD put = 0;
    if (!plat::WriteFile(pipe, reply.data(), static_cast<plat::DWORD>(reply.size()), &put,
                         nullptr)) {
      return;
    }
  }
}

class CountingActivity : public DLClientActivityI {
 public:
  bool OnActivity(const DownloadActivityC&) override {
    ++count;
    return true;
  }
  int count = 0;
};

void GetWith1000Reports(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  plat::HANDLE pipe = plat::CreateNamedPipeW(kPipePath, plat::PIPE_ACCESS_DUPLEX,
                                             plat::PIPE_TYPE_BYTE | plat::PIPE_READMODE_BYTE, 1,
                                             8192, 8192, 1000, nullptr);
  if (pipe == plat::INVALID_HANDLE_VALUE) {
    state.SkipWithError("no pipe");
    return;
  }
  std::thread service(Serve, pipe);
  {
    DownloadServiceClientC client(StringC::FromText(kPipeName, kEncAscii));
    client.SetDoneWait(0);
    const FileNameC path(StringC::FromText("pkg/file.cab", kEncAscii));
    for (auto _ : state) {
      CountingActivity activity;
      if (client.Get(path, {}, 0, 0, false, false, &activity) != 0 || activity.count != kReports) {
        state.SkipWithError("get failed");
        break;
      }
    }
  }
  service.join();
  plat::CloseHandle(pipe);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kReports *
                          static_cast<std::int64_t>(kDlServiceRecordSize));
}

void SocketpairRoundTrips1000(benchmark::State& state) {
  bench::SocketpairEchoC echo(kDlServiceRecordSize);
  if (!echo.ok()) {
    state.SkipWithError("no socketpair");
    return;
  }
  std::vector<std::uint8_t> buffer(kDlServiceRecordSize, 1);
  for (auto _ : state) {
    for (int i = 0; i < kReports; ++i) {
      if (!bench::WriteAll(echo.fd(), buffer.data(), buffer.size()) ||
          !bench::ReadAll(echo.fd(), buffer.data(), buffer.size())) {
        state.SkipWithError("round trip failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kReports *
                          static_cast<std::int64_t>(kDlServiceRecordSize));
}

BENCHMARK(GetWith1000Reports)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SocketpairRoundTrips1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
