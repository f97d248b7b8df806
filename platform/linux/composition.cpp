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

static_assert(std::is_sorted(std::begin(kCompositionPairs), std::end(kCompositionPairs), PairLess),
              "composition pairs must be sorted for the binary search");

}  // namespace

char16_t ComposePair(char16_t base, char16_t mark) {
  const CompositionPair key{base, mark, 0};
  auto it =
      std::lower_bound(std::begin(kCompositionPairs), std::end(kCompositionPairs), key, PairLess);
  if (it == std::end(kCompositionPairs) || it->base != base || it->mark != mark) return 0;
  return it->composed;
}

}  // namespace plat::text_internal
