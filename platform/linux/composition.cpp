#include <algorithm>
#include <iterator>

#include "platform/linux/text_internal.h"

namespace plat::text_internal {
namespace {

struct CompositionPair {
  char16_t base;
  char16_t mark;
  char16_t composed;
};

constexpr CompositionPair kCompositionPairs[] = {
#include "platform/linux/composition_pairs.inc"
};

constexpr bool PairLess(const CompositionPair& a, const CompositionPair& b) {
  return a.base != b.base ? a.base < b.base : a.mark < b.mark;
}

constexpr bool MarksFromFirstComposingMark() {
  for (const CompositionPair& pair : kCompositionPairs) {
    if (pair.mark < kFirstComposingMark) return false;
  }
  return true;
}

static_assert(MarksFromFirstComposingMark(), "IsComposingMark skips the units below the first");

static_assert(std::is_sorted(std::begin(kCompositionPairs), std::end(kCompositionPairs), PairLess),
              "composition pairs must be sorted for the binary search");

}  // namespace

constexpr std::array<std::uint64_t, 0x10000 / 64> kComposingMarks = [] {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  for (const CompositionPair& pair : kCompositionPairs) {
    bits[pair.mark >> 6] |= std::uint64_t{1} << (pair.mark & 63);
  }
  return bits;
}();

char16_t ComposePair(char16_t base, char16_t mark) {
  const CompositionPair key{base, mark, 0};
  auto it =
      std::lower_bound(std::begin(kCompositionPairs), std::end(kCompositionPairs), key, PairLess);
  if (it == std::end(kCompositionPairs) || it->base != base || it->mark != mark) return 0;
  return it->composed;
}

}  // namespace plat::text_internal
