// The sweep of an application directory's temporary files (every file whose name begins with
// "tmp.", in nested folders) against std::filesystem::recursive_directory_iterator removing the
// same files. The tree holds 5,000 files in 50 folders of two levels, half of them "tmp." files;
// each iteration rebuilds the removed files untimed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "agent/driver/package_run.h"
#include "bench/bench_run.h"
#include "common/log/testing/log_test_util.h"

namespace {

namespace fs = std::filesystem;

// 5 outer by 10 inner folders make 50 folders; at 100 files each that is 5,000 files, of which the
// even-numbered 2,500 are temporaries.
constexpr int kOuterFolders = 5;
constexpr int kInnerFolders = 10;
constexpr int kFilesPerFolder = 100;

class AppTreeC {
 public:
  // log_ is declared above root_, so it is built first and its RootPath() is ready here;
  // reordering the members would read it before it exists.
  AppTreeC() : root_(log_.RootPath() + "/drive_c/apps/pkg") {
    for (int outer = 0; outer < kOuterFolders; ++outer) {
      for (int inner = 0; inner < kInnerFolders; ++inner) {
        const std::string folder =
            root_ + "/o" + std::to_string(outer) + "/i" + std::to_string(inner);
        fs::create_directories(folder);
        for (int file = 0; file < kFilesPerFolder; ++file) {
          // Even file numbers get "tmp." and odd ones "keep.": file 0 is tmp.0, file 1 is keep.1.
          const std::string name = (file % 2 == 0 ? "tmp." : "keep.") + std::to_string(file);
          const std::string path = folder + "/" + name;
          std::ofstream(path) << "x";
          // Only the temporaries are recorded, so RestoreTemporaries rewrites exactly the set that
          // a sweep removes.
          if (file % 2 == 0) temporaries_.push_back(path);
        }
      }
    }
    // A file at the root whose name does not begin with "tmp.", so it must survive every sweep.
    std::ofstream(root_ + "/pkg.osd") << "<SOFTPKG/>";
  }

  void RestoreTemporaries() const {
    for (const std::string& path : temporaries_) std::ofstream(path) << "x";
  }
  std::size_t TemporaryCount() const { return temporaries_.size(); }
  const std::string& Root() const { return root_; }

 private:
  log_testing::LogTestEnvironment log_;
  std::string root_;
  std::vector<std::string> temporaries_;
};

AppTreeC& Tree() { return bench::ForTheRun<AppTreeC>(); }

void BM_SweepTemporaryFiles(benchmark::State& state) {
  AppTreeC& tree = Tree();
  for (auto _ : state) {
    SweepTemporaryFiles("C:\\apps\\pkg");
    state.PauseTiming();
    // The test looks at a single file, tmp.0 in the first folder, and runs with the clock paused,
    // as does the rebuild.
    if (fs::exists(tree.Root() + "/o0/i0/tmp.0")) state.SkipWithError("nothing was swept");
    tree.RestoreTemporaries();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.TemporaryCount()));
}
BENCHMARK(BM_SweepTemporaryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdFilesystemSweep(benchmark::State& state) {
  AppTreeC& tree = Tree();
  for (auto _ : state) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree.Root())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      // OR-ing 0x20 folds ASCII capitals to lower case, so "TMP.4" matches as well as "tmp.4"; the
      // dot is compared exactly and "keep.1" fails.
      if (name.size() >= 4 && (name[0] | 0x20) == 't' && (name[1] | 0x20) == 'm' &&
          (name[2] | 0x20) == 'p' && name[3] == '.') {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // loop.
        std::error_code error;
        fs::remove(entry.path(), error);
      }
    }
    state.PauseTiming();
    tree.RestoreTemporaries();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.TemporaryCount()));
}
BENCHMARK(BM_StdFilesystemSweep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();
