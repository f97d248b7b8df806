// Moves of 10,000 small files within one folder tree (100 folders of 100 files): the driver's
// simple move (zud_SimpleMoveC::Move: a rename through the file service, one log line written to
// the log file per file) against std::filesystem::rename of the same files over the same Linux
// folders, and the file service's Rename alone, which the move cannot beat. Each iteration moves
// every file from one side of the tree to the other; the way back is not timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "agent/driver_base/move_strategies.h"
#include "bench/bench_run.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// A machine root with the log written to a file, and the tree's paths on both sides.
class MoveTreeC {
 public:
  MoveTreeC() {
    ReleaseLogManager(true);  // the next use reads the log's preferences of this context
    const std::string drive = log_.RootPath() + "/drive_c";
    const std::string payload(64, 'x');
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string name = "d" + std::to_string(folder);
      fs::create_directories(drive + "/tree/a/" + name);
      fs::create_directories(drive + "/tree/b/" + name);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string leaf = name + "/f" + std::to_string(file) + ".dat";
        std::string windows_leaf = leaf;
        windows_leaf[windows_leaf.find('/')] = '\\';
        std::ofstream(drive + "/tree/a/" + leaf, std::ios::binary) << payload;
        windows_a_.push_back("C:\\tree\\a\\" + windows_leaf);
        windows_b_.push_back("C:\\tree\\b\\" + windows_leaf);
        linux_a_.push_back(drive + "/tree/a/" + leaf);
        linux_b_.push_back(drive + "/tree/b/" + leaf);
      }
    }
    log_path_ = drive + "/logs/launcher.log";  // log_testing::kLogFile
  }

  const std::vector<std::string>& WindowsA() const { return windows_a_; }
  const std::vector<std::string>& WindowsB() const { return windows_b_; }
  const std::vector<std::string>& LinuxA() const { return linux_a_; }
  const std::vector<std::string>& LinuxB() const { return linux_b_; }
  std::uintmax_t LogSize() const {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(log_path_, error);
    return error ? 0 : size;
  }

 private:
  // A machine root and a kit context with the log written to log_testing::kLogFile, every level.
  log_testing::LogTestEnvironment log_;
  std::vector<std::string> windows_a_, windows_b_, linux_a_, linux_b_;
  std::string log_path_;
};

MoveTreeC& Tree() { return bench::ForTheRun<MoveTreeC>(); }

// Puts every file back on side a, untimed.
bool MoveBack(benchmark::State& state) {
  state.PauseTiming();
  std::error_code error;
  for (std::size_t i = 0; i < Tree().LinuxB().size() && !error; ++i) {
    fs::rename(Tree().LinuxB()[i], Tree().LinuxA()[i], error);
  }
  state.ResumeTiming();
  return !error;
}

// Each iteration moves every file from side a to side b with move_one(index), false on failure.
template <typename MoveOneF>
void MoveEveryFile(benchmark::State& state, MoveOneF move_one) {
  const std::size_t count = Tree().WindowsA().size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!move_one(i)) {
        state.SkipWithError("a move failed");
        return;
      }
    }
    if (!MoveBack(state)) {
      state.SkipWithError("the way back failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void BM_SimpleMoveWithLogLines(benchmark::State& state) {
  MoveTreeC& tree = Tree();
  zud_SimpleMoveC move(nullptr, nullptr);
  const std::uintmax_t log_before = tree.LogSize();
  MoveEveryFile(state, [&](std::size_t i) {
    return move.Move(tree.WindowsA()[i].c_str(), tree.WindowsB()[i].c_str()) == 1;
  });
  // Each move's line is in the file when the move returns (every line is longer than 40 bytes).
  const std::uintmax_t lines =
      static_cast<std::uintmax_t>(state.iterations()) * tree.WindowsA().size();
  if (tree.LogSize() < log_before + lines * 40) state.SkipWithError("the lines were not written");
}
BENCHMARK(BM_SimpleMoveWithLogLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdFilesystemRename(benchmark::State& state) {
  MoveTreeC& tree = Tree();
  MoveEveryFile(state, [&](std::size_t i) {
    std::error_code error;
    fs::rename(tree.LinuxA()[i], tree.LinuxB()[i], error);
    return !error;
  });
}
BENCHMARK(BM_StdFilesystemRename)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileServiceRename(benchmark::State& state) {
  MoveTreeC& tree = Tree();
  FileServiceI* files = GetFileService();
  MoveEveryFile(state, [&](std::size_t i) {
    const FileNameC from(StringC::FromText(tree.WindowsA()[i].c_str(), kEncSystem8));
    const FileNameC to(StringC::FromText(tree.WindowsB()[i].c_str(), kEncSystem8));
    return files->Rename(&from, &to) == 0;
  });
}
BENCHMARK(BM_FileServiceRename)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
