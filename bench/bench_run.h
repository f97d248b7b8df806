// What a benchmark program keeps for its whole run - machine roots and the trees made in them,
// which are dear to make - owned by main: made on first use by the benchmark that needs it, and
// destroyed, the last made first, when the benchmarks have run, also when one of them stopped
// early (skipped, or given up with an error). BENCH_MAIN() is the program's main.
#pragma once

#include <memory>
#include <vector>

namespace bench {

// A thing kept for the run, of any type.
class KeptI {
 public:
  virtual ~KeptI() = default;
};

// What the run keeps, in the order made.
class RunC {
 public:
  RunC();
  ~RunC();
  RunC(const RunC&) = delete;
  RunC& operator=(const RunC&) = delete;

  // Keeps the thing until the run ends; its address.
  template <typename T>
  T* Keep(std::unique_ptr<T> thing) {
    auto* kept = new KeptT<T>(std::move(thing));
    Add(std::unique_ptr<KeptI>(kept));
    return kept->thing.get();
  }

  // The run of the program; a benchmark runs only while it lives.
  static RunC& Current();

 private:
  template <typename T>
  struct KeptT final : KeptI {
    explicit KeptT(std::unique_ptr<T> made) : thing(std::move(made)) {}
    std::unique_ptr<T> thing;
  };

  void Add(std::unique_ptr<KeptI> kept);

  std::vector<std::unique_ptr<KeptI>> kept_;
};

// The run's one object of the type, made (default-constructed) on first use.
template <typename T>
T& ForTheRun() {
  static T* const made = RunC::Current().Keep(std::make_unique<T>());
  return *made;
}

// Runs the benchmarks that the arguments select with the run alive; main's exit code.
int RunBenchmarks(int argc, char** argv);

}  // namespace bench

#define BENCH_MAIN() \
  int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
