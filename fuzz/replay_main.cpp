// The main of a fuzz target in the normal build: it replays inputs through the target instead of
// generating them, so that the committed corpus (every seed and every fixed finding) runs as a
// test under the sanitizers of the build. With no arguments it replays every file of the
// target's corpus folder (kFuzzCorpusFolder); otherwise each argument is a file or a folder to
// replay (arguments starting with '-', libFuzzer's options, are skipped). One object serves every
// target: the folder is defined by a source the build writes for each program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/runtime/process_services.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

// The program's corpus folder.
extern const char kFuzzCorpusFolder[];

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
bool Replay(const fs::path& path) {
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
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ProcessServicesC services;
  std::vector<fs::path> inputs;
  bool named = false;
  bool good = true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    named = true;
    good = CollectInputs(argv[i], &inputs) && good;
  }
  if (!named) good = CollectInputs(kFuzzCorpusFolder, &inputs) && good;
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no input to replay\n");
    return 1;
  }
  for (const fs::path& input : inputs) good = Replay(input) && good;
  std::printf("replay: %zu inputs replayed\n", inputs.size());
  fuzz::RemoveFuzzRoot();
  return good ? 0 : 1;
}
