// Child processes:
//   a start and wait of a trivial program through ProcessC against posix_spawn and waitpid of
//   the same program;
//   64 MiB a child writes to its standard output captured through a CommPipeC sink against the
//   same child's output read from a pipe2 pipe directly;
//   FindRunning of a name against a plain scan of the kernel's process table (/proc/<id>/comm)
//   for the same name;
//   a client's connect to a pipe nobody serves (one try, no pause: it fails at once) against a
//   connect to a listening pipe with its server made and closed.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "common/files/file_stream.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/process/named_pipe.h"
#include "common/process/process.h"
#include "common/process/process_enumerator.h"
#include "platform/testing/temp_root.h"

// The current environment, handed to each posix_spawn so the children get what the benchmark
// process has.
extern char** environ;

namespace {

// 64 << 20 is 67,108,864 bytes; shifted back by 20 it gives the 64 that dd receives as count=64
// with bs=1M, so the expected total equals what dd writes.
constexpr std::int64_t kCaptureBytes = 64 << 20;

// Converts each literal from UTF-8 into one entry, in the given order.
StringArrayC Words(std::initializer_list<const char*> words) {
  StringArrayC array;
  for (const char* word : words) array.Add(StringC::FromText(word, "utf8"));
  return array;
}

// Counts what it is given.
class CountingSinkC : public OutputStreamC {
 public:
  // Discards the data and only adds the count, so nothing is copied on the sink side; returns 0,
  // the value the calls checked below give on success.
  std::uint32_t Write(const void*, std::uint32_t count) override {
    bytes += count;
    return 0;
  }
  std::uint32_t Flush() override { return 0; }
  std::uint32_t SetLength(std::int64_t) override { return 0; }
  std::int64_t bytes = 0;
};

void ProcessStartAndWait(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  for (auto _ : state) {
    ProcessC process;
    process.SetArguments(Words({"Z:\\bin\\true"}));
    if (process.Start(false) != 0) {
      state.SkipWithError("start failed");
      break;
    }
    process.Wait(nullptr, nullptr, 0);
    // Starts at 1 so that only an exit code actually reported as 0 passes the check.
    std::uint32_t code = 1;
    if (process.GetExitCode(&code) != 0 || code != 0) state.SkipWithError("exit code");
  }
}

void PosixSpawnAndWaitpid(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("exit status");
  }
}

void ProcessCapture64MiB(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  const std::string count = "count=" + std::to_string(kCaptureBytes >> 20);
  for (auto _ : state) {
    ProcessC process;
    process.SetArguments(
        Words({"Z:\\bin\\dd", "if=/dev/zero", "bs=1M", count.c_str(), "status=none"}));
    CountingSinkC sink;
    // The sink is attached before the child starts; a nonzero result from either call ends the
    // benchmark.
    if (process.std_out.CaptureTo(&sink) != 0 || process.Start(false) != 0) {
      state.SkipWithError("start failed");
      break;
    }
    process.Wait(nullptr, nullptr, 0);
    if (sink.bytes != kCaptureBytes) state.SkipWithError("short capture");
  }
  state.SetBytesProcessed(state.iterations() * kCaptureBytes);
}

void Pipe2Read64MiB(benchmark::State& state) {
  const std::string count = "count=" + std::to_string(kCaptureBytes >> 20);
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 action below gives it the write end as
    // descriptor 1, and that copy does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The strings stay alive in words while argv holds pointers into them, through the spawn.
    std::vector<std::string> words = {"/bin/dd", "if=/dev/zero", "bs=1M", count, "status=none"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    ::posix_spawn(&pid, "/bin/dd", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::int64_t total = 0;
    // Reads of up to 64 KiB, as the capture makes.
    for (ssize_t got; (got = ::read(fds[0], buffer.data(), buffer.size())) > 0;) total += got;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (total != kCaptureBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kCaptureBytes);
}

void FindRunning(benchmark::State& state) {
  ProcessEnumeratorC enumerator;
  // A name that no running process is expected to have, so no match is expected.
  const StringArrayC names = Words({"no-such-program.exe"});
  for (auto _ : state) benchmark::DoNotOptimize(enumerator.FindRunning(names, 1, true));
}

void ScanProcComm(benchmark::State& state) {
  for (auto _ : state) {
    int found = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
      // Only numeric entries of /proc are processes; others such as self are skipped.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      char comm[64] = {};
      const int fd = ::open((std::string("/proc/") + entry->d_name + "/comm").c_str(), O_RDONLY);
      // A process can exit between readdir and open; its entry is then skipped.
      if (fd < 0) continue;
      // Reads at most 63 bytes into the zeroed buffer, so it stays terminated.
      const ssize_t got = ::read(fd, comm, sizeof comm - 1);
      ::close(fd);
      // The kernel keeps only the first 15 characters of a name in comm, so the compare stops at
      // 15, the length of no-such-program.
      if (got > 0 && std::strncmp(comm, "no-such-program", 15) == 0) ++found;
    }
    ::closedir(proc);
    benchmark::DoNotOptimize(found);
  }
}

void ConnectToMissingPipe(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  const StringC name = StringC::FromText("bench-missing", "utf8");
  for (auto _ : state) {
    NamedPipeC missing(name, kPipeQuiet, 0);
    if (missing.IsOpen()) state.SkipWithError("the missing pipe opened");
  }
}

void ConnectToListeningPipe(benchmark::State& state) {
  plat::testing::TempMachineRoot root;
  const StringC name = StringC::FromText("bench-listening", "utf8");
  for (auto _ : state) {
    // The server is made first so the client finds the pipe listening; at the end of each round
    // the client is destroyed before the server, in reverse order of declaration.
    NamedPipeC server(name, kPipeServer, 4096);
    NamedPipeC client(name, 0, 0);
    if (!client.IsOpen()) state.SkipWithError("the client did not connect");
  }
}

// Real time is used where the work happens in a child process or in waits, which the benchmark
// thread's CPU time would not show.
BENCHMARK(ProcessStartAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PosixSpawnAndWaitpid)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Five fixed rounds, each moving 64 MiB.
BENCHMARK(ProcessCapture64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Pipe2Read64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FindRunning)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScanProcComm)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConnectToMissingPipe)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ConnectToListeningPipe)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
