// The main of the fuzz targets in the normal build, the program fuzz_replay: it replays inputs
// through a target instead of generating them, so that the committed corpora (every seed and every
// fixed finding) run as tests under the sanitizers of the build. Its first argument names the
// target by its corpus (replay_targets.h). With no other argument it replays every file of the
// target's corpus folder; otherwise each further argument is a file or a folder to replay
// (arguments starting with '-', libFuzzer's options, are skipped). A process replays one target,
// so that what a target leaves in the process never reaches another target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/process_services.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/replay_targets.h"

namespace {

namespace fs = std::filesystem;

// The files of a folder in name order (the replay order does not depend on the file system), or
// the file itself.
bool CollectInputs(const fs::path& path, std::vector<fs::path>* inputs) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    inputs->push_back(path);
    return true;
  }
  if (!fs::is_directory(path, error)) {
    std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", path.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  inputs->insert(inputs->end(), found.begin(), found.end());
  return true;
}

// The input in a heap block of exactly its size, so that a read past its end is one the address
// sanitizer sees.
bool Replay(const fuzz::ReplayTargetT& target, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  // Named first, so that the file behind a failure is on record.
  std::printf("replay: %s\n", path.c_str());
  std::fflush(stdout);
  target.test_one_input(data.get(), bytes.size());
  return true;
}

// The target of that corpus name, or null.
const fuzz::ReplayTargetT* FindTarget(const char* corpus) {
  for (const fuzz::ReplayTargetT& target : fuzz::ReplayTargets()) {
    if (std::strcmp(target.corpus, corpus) == 0) return &target;
  }
  return nullptr;
}

int Usage() {
  std::fprintf(stderr, "usage: fuzz_replay TARGET [FILE | FOLDER]...\ntargets:");
  for (const fuzz::ReplayTargetT& target : fuzz::ReplayTargets()) {
    std::fprintf(stderr, " %s", target.corpus);
  }
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const fuzz::ReplayTargetT* const target = FindTarget(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "replay: no target %s\n", argv[1]);
    return Usage();
  }
  ProcessServicesC services;
  std::vector<fs::path> inputs;
  bool named = false;
  bool good = true;
  for (int i = 2; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    named = true;
    good = CollectInputs(argv[i], &inputs) && good;
  }
  if (!named) {
    good = CollectInputs(fs::path(fuzz::ReplayCorpusRoot()) / target->corpus, &inputs) && good;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no input to replay\n");
    return 1;
  }
  for (const fs::path& input : inputs) good = Replay(*target, input) && good;
  std::printf("replay: %zu inputs replayed\n", inputs.size());
  fuzz::RemoveFuzzRoot();
  return good ? 0 : 1;
}
