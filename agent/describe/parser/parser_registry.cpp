#include "agent/describe/parser/parser_registry.h"

#include <cstring>
#include <memory>
#include <vector>

#include "agent/describe/parser/parse_error.h"
#include "common/runtime/process_services.h"

namespace descparser {
namespace registry_internal {
constinit ArenaT g_arena;
}  // namespace registry_internal

namespace {

using registry_internal::g_arena;
using registry_internal::kAlignment;

constexpr std::size_t kBlockSize = 64 * 1024;
// Larger allocations get a block of their own, so a block never wastes more than this.
constexpr std::size_t kLargeAllocation = kBlockSize / 4;
// Blocks kept from one sweep for the next load (1 MiB), so that the loads of ordinary
// descriptions ask the system for no memory of their own. Keeping every block of a large load
// measured slower (bench/description_bench.cpp).
constexpr std::size_t kSpareBlocks = 16;

struct DestructorRecordT {
  void* object;
  void (*destroy)(void*);
};

struct BlocksT {
  std::vector<std::unique_ptr<std::byte[]>> used;   // small-object blocks in use
  std::vector<std::unique_ptr<std::byte[]>> large;  // one allocation each
  std::vector<std::unique_ptr<std::byte[]>> spare;
  std::vector<DestructorRecordT> destructors;
};

// The tracked blocks belong to the process object.
constinit ProcessServiceKeyT kBlocksKey{"description parser blocks"};

BlocksT& Blocks() { return ProcessServicesC::Get<BlocksT>(kBlocksKey); }

// What is made while tracking is off lives for the process: it is carved from blocks that are
// never released (so the leak checker still sees them reachable).
struct PermanentT {
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* next = nullptr;
  std::size_t left = 0;
};

// Never destroyed, so that what it holds stays reachable to the end.
PermanentT& Permanent() {
  static PermanentT* permanent = new PermanentT;
  return *permanent;
}

void* AllocPermanent(std::size_t size) {
  PermanentT& permanent = Permanent();
  if (size >= kLargeAllocation) {
    permanent.blocks.emplace_back(new std::byte[size]);
    return permanent.blocks.back().get();
  }
  if (size > permanent.left) {
    permanent.blocks.emplace_back(new std::byte[kBlockSize]);
    permanent.next = permanent.blocks.back().get();
    permanent.left = kBlockSize;
  }
  void* memory = permanent.next;
  permanent.next += size;
  permanent.left -= size;
  return memory;
}

std::size_t Aligned(std::size_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

}  // namespace

namespace registry_internal {

void* AllocSlow(std::size_t size) {
  size = Aligned(size == 0 ? 1 : size);
  if (!g_arena.tracking) return AllocPermanent(size);
  ++g_arena.count;
  BlocksT& blocks = Blocks();
  if (size >= kLargeAllocation) {
    blocks.large.emplace_back(new std::byte[size]);
    return blocks.large.back().get();
  }
  if (blocks.spare.empty()) {
    blocks.used.emplace_back(new std::byte[kBlockSize]);
  } else {
    blocks.used.push_back(std::move(blocks.spare.back()));
    blocks.spare.pop_back();
  }
  g_arena.next = blocks.used.back().get() + size;
  g_arena.left = kBlockSize - size;
  return blocks.used.back().get();
}

void RecordDestructor(void* object, void (*destroy)(void*)) {
  Blocks().destructors.push_back({object, destroy});
}

}  // namespace registry_internal

char* ParserStrDupN(const char* text, std::size_t length) {
  if (text == nullptr) return nullptr;
  char* copy = static_cast<char*>(ParserAlloc(length + 1, kTextCode));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* ParserStrDup(const char* text) {
  return text == nullptr ? nullptr : ParserStrDupN(text, std::strlen(text));
}

void SetAllocationTracking(bool on) { g_arena.tracking = on; }

bool IsAllocationTracking() { return g_arena.tracking; }

bool FreeTrackedAllocations() {
  ClearLastParseError();
  // Destructors release nothing of the registry's, so the order only has to be stable. The
  // record list keeps its capacity for the next load.
  BlocksT& blocks = Blocks();
  for (const DestructorRecordT& record : blocks.destructors) record.destroy(record.object);
  blocks.destructors.clear();
  blocks.large.clear();
  for (auto& block : blocks.used) {
    if (blocks.spare.size() < kSpareBlocks) blocks.spare.push_back(std::move(block));
  }
  blocks.used.clear();
  g_arena.next = nullptr;
  g_arena.left = 0;
  g_arena.count = 0;
  return true;
}

std::size_t TrackedAllocationCount() { return g_arena.count; }

}  // namespace descparser
