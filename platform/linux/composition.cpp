#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/linux/text_internal.h"
#include "platform/text.h"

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

namespace {

// One bit per UTF-16 unit: set for the units that some mark composes with.
constexpr std::array<std::uint64_t, 0x10000 / 64> kCompositionBases = [] {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  for (const CompositionPair& pair : kCompositionPairs) {
    bits[pair.base >> 6] |= std::uint64_t{1} << (pair.base & 63);
  }
  return bits;
}();

bool IsCompositionBase(char16_t unit) {
  return (kCompositionBases[unit >> 6] >> (unit & 63) & 1) != 0;
}

// A composition starts only at a unit that is no mark: no mark is the base of a pair. So the
// last such unit of a text is where the compositions of its end start.
constexpr bool NoMarkIsABase() {
  std::array<bool, 0x10000> marks{};
  for (const CompositionPair& pair : kCompositionPairs) marks[pair.mark] = true;
  for (const CompositionPair& pair : kCompositionPairs) {
    if (marks[pair.base]) return false;
  }
  return true;
}

static_assert(NoMarkIsABase(), "PendingCompositionLength starts compositions at non-marks");

}  // namespace

char16_t ComposePair(char16_t base, char16_t mark) {
  const CompositionPair key{base, mark, 0};
  auto it =
      std::lower_bound(std::begin(kCompositionPairs), std::end(kCompositionPairs), key, PairLess);
  if (it == std::end(kCompositionPairs) || it->base != base || it->mark != mark) return 0;
  return it->composed;
}

}  // namespace plat::text_internal

namespace plat {

std::size_t PendingCompositionLength(const WCHAR* text, std::size_t length) {
  if (text == nullptr) return 0;
  std::size_t start = length;
  while (start > 0 && text_internal::IsComposingMark(text[start - 1])) --start;
  if (start == 0) return 0;  // marks alone (or nothing): no base for a mark to join
  --start;
  if (length - start > kMaxPendingComposition) return 0;
  // WC_COMPOSITECHECK's chain from the base: it goes on while each mark composes with what the
  // ones before made, whether or not the page holds that.
  char16_t composed = text[start];
  for (std::size_t i = start + 1; i < length && composed != 0; ++i) {
    composed = text_internal::ComposePair(composed, text[i]);
  }
  return composed != 0 && text_internal::IsCompositionBase(composed) ? length - start : 0;
}

}  // namespace plat
