// The file service's tree operations on a tree of about 20,000 entries (files and nested
// folders) against the standard library's filesystem over the same Linux folder:
//   a recursive listing (FileListerC with NextEntry) against recursive_directory_iterator;
//   a tree copy (FlnFileServiceC::Copy) against std::filesystem::copy with copy_options::recursive;
//   a tree deletion (FlnFileServiceC::Delete, recursive) against std::filesystem::remove_all.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "common/files/file_lister.h"
#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/files/testing/file_tree.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using files_testing::LinuxPathOf;
using files_testing::P;

constexpr int kFileCount = 19000;
constexpr int kPerFolder = 20;

// SetUp builds the tree once per benchmark, and the entry count it takes with the standard
// iterator is the number both listing benchmarks must match.
class TreeFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    // The temporary root is made before any path is resolved or written, and is reset in TearDown.
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    source_ = LinuxPathOf("C:\\tree");
    files_testing::MakeTree(source_, kFileCount, kPerFolder);
    entries_ = 0;
    // Counted with the standard iterator, which visits both files and folders.
    for (auto it = fs::recursive_directory_iterator(source_); it != fs::end(it); ++it) ++entries_;
  }
  void TearDown(const benchmark::State&) override { root_.reset(); }

 protected:
  // Publishes the entry count as a counter beside each benchmark's time.
  void Count(benchmark::State& state) const {
    state.counters["entries"] = static_cast<double>(entries_);
  }

  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  std::string source_;
  long entries_ = 0;
  FlnFileServiceC service_;
};

BENCHMARK_DEFINE_F(TreeFixture, FileListerRecursive)(benchmark::State& state) {
  const FileNameC tree = P("C:\\tree");
  for (auto _ : state) {
    // A new recursive lister each round; a nonzero result from NextEntry ends the listing.
    FileListerI* lister = service_.CreateLister(&tree, kListRecursive);
    long seen = 0;
    for (;;) {
      std::unique_ptr<FileNameC> path;
      bool directory = false;
      if (lister->NextEntry(&path, &directory) != 0) break;
      ++seen;
    }
    // A count different from the standard iterator's marks the run as failed rather than timing an
    // incomplete walk.
    if (seen != entries_) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(seen);
  }
  Count(state);
}

BENCHMARK_DEFINE_F(TreeFixture, StdRecursiveDirectoryIterator)(benchmark::State& state) {
  for (auto _ : state) {
    long seen = 0;
    for (auto it = fs::recursive_directory_iterator(source_); it != fs::end(it); ++it) {
      benchmark::DoNotOptimize(it->is_directory());
      ++seen;
    }
    if (seen != entries_) state.SkipWithError("wrong entry count");
  }
  Count(state);
}

BENCHMARK_DEFINE_F(TreeFixture, FileServiceTreeCopy)(benchmark::State& state) {
  const FileNameC source = P("C:\\tree");
  const FileNameC target = P("C:\\copy");
  const std::string target_linux = LinuxPathOf("C:\\copy");
  for (auto _ : state) {
    // Only the copy is timed; the target is removed while paused so the next round copies into a
    // missing folder again.
    if (service_.Copy(&source, &target, nullptr, nullptr) != 0) state.SkipWithError("copy failed");
    state.PauseTiming();
    fs::remove_all(target_linux);
    state.ResumeTiming();
  }
  Count(state);
}

BENCHMARK_DEFINE_F(TreeFixture, StdFilesystemCopy)(benchmark::State& state) {
  const std::string target_linux = LinuxPathOf("C:\\copy");
  for (auto _ : state) {
    // The target is removed after each round because fs::copy without overwrite options reports an
    // error for files that already exist.
    fs::copy(source_, target_linux, fs::copy_options::recursive);
    state.PauseTiming();
    fs::remove_all(target_linux);
    state.ResumeTiming();
  }
  Count(state);
}

BENCHMARK_DEFINE_F(TreeFixture, FileServiceDeleteTree)(benchmark::State& state) {
  const FileNameC victim = P("C:\\victim");
  const std::string victim_linux = LinuxPathOf("C:\\victim");
  for (auto _ : state) {
    state.PauseTiming();
    // The tree to delete is rebuilt from the source while paused, so only the deletion is timed.
    fs::copy(source_, victim_linux, fs::copy_options::recursive);
    state.ResumeTiming();
    // A false result from Delete marks the run as failed.
    if (!service_.Delete(&victim, false, true)) state.SkipWithError("delete failed");
  }
  Count(state);
}

BENCHMARK_DEFINE_F(TreeFixture, StdFilesystemRemoveAll)(benchmark::State& state) {
  const std::string victim_linux = LinuxPathOf("C:\\victim");
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy(source_, victim_linux, fs::copy_options::recursive);
    state.ResumeTiming();
    fs::remove_all(victim_linux);
  }
  Count(state);
}

BENCHMARK_REGISTER_F(TreeFixture, FileListerRecursive)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(TreeFixture, StdRecursiveDirectoryIterator)->Unit(benchmark::kMillisecond);
// Copy and delete benchmarks are fixed at three rounds rather than letting the library pick a
// count, since each round copies or removes the whole tree.
BENCHMARK_REGISTER_F(TreeFixture, FileServiceTreeCopy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_REGISTER_F(TreeFixture, StdFilesystemCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_REGISTER_F(TreeFixture, FileServiceDeleteTree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_REGISTER_F(TreeFixture, StdFilesystemRemoveAll)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCH_MAIN();
