// The start of a worker, to its first record: from a launch request written to the service
// pipe of a running agentsvc service until the requester has read the worker's context request,
// against starting `agentsvc -launch` with the same arguments directly (posix_spawn) and reading
// its context request. Both in a temporary machine root with the service registered in it; the
// requester is this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "common/svc_api/service_record.h"
#include "platform/fs.h"
#include "platform/service.h"
#include "platform/terminal_services.h"
#include "platform/testing/service_daemons.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "programs/agentsvc/service_host.h"
#include "programs/agentsvc/service_pipe.h"

extern char** environ;

namespace {

constexpr auto kGiveUp = std::chrono::seconds(20);

std::string WindowsPath(const std::string& linux_path) {
  std::u16string wide;
  plat::LinuxPathToWindows(linux_path, &wide);
  return std::string(wide.begin(), wide.end());
}

// The machine root with the service running, for the whole program.
class LaunchMachine {
 public:
  LaunchMachine() {
    plat::testing::SpawnedProgram registering(
        {"/usr/bin/env", "VELDRANE_ROOT=" + root_.path(), AGENTSVC_PATH, "-register"});
    if (registering.Wait(30000) != 0) return;
    plat::SC_HANDLE manager = plat::OpenSCManagerA(nullptr, nullptr, plat::SC_MANAGER_CONNECT);
    plat::SC_HANDLE service =
        manager ? plat::OpenServiceA(manager, kAgentServiceName, plat::SERVICE_QUERY_STATUS)
                : nullptr;
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    plat::SERVICE_STATUS status{};
    while (service && std::chrono::steady_clock::now() < give_up) {
      if (plat::QueryServiceStatus(service, &status) &&
          status.dwCurrentState == plat::SERVICE_RUNNING) {
        running_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (service) plat::CloseServiceHandle(service);
    if (manager) plat::CloseServiceHandle(manager);
  }
  ~LaunchMachine() {
    plat::testing::SpawnedProgram removing(
        {"/usr/bin/env", "VELDRANE_ROOT=" + root_.path(), AGENTSVC_PATH, "-unregister"});
    removing.Wait(30000);
    plat::testing::KillServiceDaemons(root_.path());
  }
  bool running() const { return running_; }
  const std::string& path() const { return root_.path(); }

 private:
  plat::testing::TempMachineRoot root_;
  bool running_ = false;
};

LaunchMachine& Machine() { return bench::ForTheRun<LaunchMachine>(); }

std::string NextPipeName() {
  static int count = 0;
  return "\\\\.\\pipe\\QvtBench" + std::to_string(++count) + "-" + std::to_string(::getpid());
}

// Opens a client of the pipe, trying again while it does not exist yet or is busy.
bool OpenClient(ServicePipeC* pipe, const std::string& name) {
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  for (;;) {
    pipe->Open(name.c_str(), false);
    if (pipe->IsOpen()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Connects to the worker's pipe and reads its first record: true when it is a context request.
bool ReadContextRequest(const std::string& pipe_name) {
  ServicePipeC worker;
  ServiceRecordC record;
  return OpenClient(&worker, pipe_name) && worker.ReadRecord(&record) &&
         record.Is(ServiceRecordCode::ContextRequest);
}

void BM_LaunchThroughTheService(benchmark::State& state) {
  if (!Machine().running()) {
    state.SkipWithError("the service does not run");
    return;
  }
  plat::DWORD session = 0;
  plat::ProcessIdToSessionId(static_cast<plat::DWORD>(::getpid()), &session);
  const std::string program = WindowsPath(AGENTSVC_PATH);
  for (auto _ : state) {
    const std::string pipe_name = NextPipeName();
    ServiceRecordC request;
    request.Start(ServiceRecordCode::LaunchRequest);
    request.SetTextAt(service_record::launch::kPipeName, pipe_name);
    request.SetTextAt(service_record::launch::kProgramPath, program);
    request.SetTextAt(service_record::launch::kArguments, "-q");
    request.SetInt32At(service_record::launch::kSessionId, static_cast<std::int32_t>(session));
    ServicePipeC service;
    if (!OpenClient(&service, kServicePipeName) || !service.WriteRecord(request)) {
      state.SkipWithError("the launch request could not be sent");
      break;
    }
    service.Close();
    if (!ReadContextRequest(pipe_name)) {
      state.SkipWithError("no context request from the worker");
      break;
    }
  }
}
BENCHMARK(BM_LaunchThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaunchDirectly(benchmark::State& state) {
  if (!Machine().running()) {
    state.SkipWithError("the service does not run");
    return;
  }
  const std::string program = WindowsPath(AGENTSVC_PATH);
  std::vector<std::string> environment = {"VELDRANE_ROOT=" + Machine().path()};
  for (char** entry = environ; *entry; ++entry) {
    if (std::string(*entry).rfind("VELDRANE_ROOT=", 0) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> env_pointers;
  for (std::string& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  for (auto _ : state) {
    const std::string pipe_name = NextPipeName();
    std::vector<std::string> arguments = {AGENTSVC_PATH, "-launch", program, pipe_name, "-q"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The worker's box for a requester that leaves after the first record is not wanted here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawn(&pid, AGENTSVC_PATH, &actions, nullptr, argv.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    const bool read = ReadContextRequest(pipe_name);
    state.PauseTiming();
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.ResumeTiming();
    if (!read) {
      state.SkipWithError("no context request from the worker");
      break;
    }
  }
}
BENCHMARK(BM_LaunchDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
