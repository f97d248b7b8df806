// The targets of the replay program (replay_main.cpp): every fuzz target built into it, each with
// its entry under a name of its own. fuzz/CMakeLists.txt generates the table from its targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

struct ReplayTargetT {
  // The target's corpus folder's name, which names the target: "url" for fuzz/corpus/url/.
  const char* corpus;
  // The target's LLVMFuzzerTestOneInput.
  int (*test_one_input)(const std::uint8_t* data, std::size_t size);
};

// Every target, in name order.
std::span<const ReplayTargetT> ReplayTargets();

// The folder of the targets' corpus folders (fuzz/corpus of the tree).
const char* ReplayCorpusRoot();

}  // namespace fuzz
