// BlobArrayC, ObjArrayC and StringArrayC storage and element operations, and SortWithContext.
// The text functions over StringArrayC are in array_text.cpp.
#include "common/foundation/arrays.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

// ---- SortWithContext

namespace {

// Element moves of a fixed size known at compile time (pointer and 32-bit elements, the common
// cases, and two-word records), so that copies and swaps become single loads and stores.
template <std::size_t kSize>
struct FixedMoverC {
  std::size_t Size() const { return kSize; }
  void Copy(std::uint8_t* to, const std::uint8_t* from) const { std::memcpy(to, from, kSize); }
  void Swap(std::uint8_t* a, std::uint8_t* b) const {
    std::uint8_t held[kSize];
    std::memcpy(held, a, kSize);
    std::memcpy(a, b, kSize);
    std::memcpy(b, held, kSize);
  }
};

// Element moves of any size.
struct AnyMoverC {
  std::size_t size;

  std::size_t Size() const { return size; }
  void Copy(std::uint8_t* to, const std::uint8_t* from) const { std::memcpy(to, from, size); }
  void Swap(std::uint8_t* a, std::uint8_t* b) const {
    std::uint8_t held[64];
    for (std::size_t done = 0; done < size; done += sizeof held) {
      const std::size_t part = std::min(sizeof held, size - done);
      std::memcpy(held, a + done, part);
      std::memcpy(a + done, b + done, part);
      std::memcpy(b + done, held, part);
    }
  }
};

// Parts of at most this many elements beyond the first (so up to five elements) are left to the
// insertion phase.
constexpr std::ptrdiff_t kInsertionSpan = 4;

// Positions are byte offsets from the base, signed: the right cursor may step one element before
// the first.
template <typename Mover>
void SortRun(std::uint8_t* base, std::uint32_t count, const Mover& mover, SortCompareF compare,
             void* context, std::uint8_t* pivot) {
  const auto size = static_cast<std::ptrdiff_t>(mover.Size());
  const std::ptrdiff_t threshold = kInsertionSpan * size;
  auto at = [base](std::ptrdiff_t offset) { return base + offset; };
  auto less = [&](const std::uint8_t* a, const std::uint8_t* b) {
    return compare(context, a, b) < 0;
  };

  if (count > kInsertionSpan) {
    struct RangeC {
      std::ptrdiff_t low;
      std::ptrdiff_t high;
    };
    // The larger part is pushed and the smaller one continued, so each level at least halves
    // the part still to do: the depth stays below the number of bits of the count.
    RangeC stack[64];
    int depth = 0;
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = static_cast<std::ptrdiff_t>(count - 1) * size;
    for (;;) {
      const std::ptrdiff_t mid = low + size * (((high - low) / size) / 2);
      // Median of three: afterwards low <= mid <= high, which bounds both scans below.
      if (less(at(mid), at(low))) mover.Swap(at(mid), at(low));
      if (less(at(high), at(mid))) {
        mover.Swap(at(high), at(mid));
        if (less(at(mid), at(low))) mover.Swap(at(mid), at(low));
      }
      mover.Copy(pivot, at(mid));
      std::ptrdiff_t left = low + size;
      std::ptrdiff_t right = high - size;
      for (;;) {
        // The element at high is not below the pivot and the one at low not above it, so with a
        // consistent compare function the scans stop there anyway; the bounds keep an
        // inconsistent one inside the array.
        while (left < high && less(at(left), pivot)) left += size;
        while (right > low && less(pivot, at(right))) right -= size;
        if (left < right) {
          mover.Swap(at(left), at(right));
          left += size;
          right -= size;
        } else {
          if (left == right) {
            left += size;
            right -= size;
          }
          break;
        }
      }
      // Now [low, right] holds no element above the pivot and [left, high] none below it.
      if (right - low <= threshold) {
        if (high - left <= threshold) {
          if (depth == 0) break;
          --depth;
          low = stack[depth].low;
          high = stack[depth].high;
        } else {
          low = left;
        }
      } else if (high - left <= threshold) {
        high = right;
      } else if (right - low > high - left) {
        stack[depth++] = {low, right};
        low = left;
      } else {
        stack[depth++] = {left, high};
        high = right;
      }
    }
  }

  // Insertion phase. The smallest element lies in the first part left by the partitioning (at
  // most five elements); moved to the front it is not below any element before the one
  // inserted, so elements 0 and 1 are in order and insertion starts at the third.
  const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(count) * size;
  const std::ptrdiff_t first_part = std::min<std::ptrdiff_t>(count, kInsertionSpan + 1) * size;
  std::ptrdiff_t smallest = 0;
  for (std::ptrdiff_t i = size; i < first_part; i += size) {
    if (less(at(i), at(smallest))) smallest = i;
  }
  if (smallest != 0) mover.Swap(at(smallest), at(0));
  for (std::ptrdiff_t i = 2 * size; i < end; i += size) {
    std::ptrdiff_t place = i;
    // The front element stops the walk; the bound only guards an inconsistent compare function.
    while (place > 0 && less(at(i), at(place - size))) place -= size;
    if (place != i) {
      mover.Copy(pivot, at(i));
      // Parts are short here, so the elements move one by one.
      for (std::ptrdiff_t j = i; j != place; j -= size) mover.Copy(at(j), at(j - size));
      mover.Copy(at(place), pivot);
    }
  }
}

}  // namespace

void SortWithContext(void* base, std::uint32_t count, std::uint32_t element_size,
                     SortCompareF compare, void* context) {
  if (count == 0 || element_size == 0 || !base || !compare) return;
  // Byte offsets within the array are signed (see SortRun); no real array comes near the limit.
  if (std::uint64_t{count} * element_size > static_cast<std::uint64_t>(PTRDIFF_MAX)) return;
  auto* bytes = static_cast<std::uint8_t*>(base);
  switch (element_size) {
    case 4: {
      alignas(8) std::uint8_t pivot[4];
      SortRun(bytes, count, FixedMoverC<4>{}, compare, context, pivot);
      return;
    }
    case 8: {
      alignas(8) std::uint8_t pivot[8];
      SortRun(bytes, count, FixedMoverC<8>{}, compare, context, pivot);
      return;
    }
    case 16: {
      alignas(16) std::uint8_t pivot[16];
      SortRun(bytes, count, FixedMoverC<16>{}, compare, context, pivot);
      return;
    }
    default: {
      // Suitably aligned for any element the compare function may read in place.
      std::unique_ptr<std::max_align_t[]> pivot(
          new std::max_align_t[(element_size + sizeof(std::max_align_t) - 1) /
                               sizeof(std::max_align_t)]);
      SortRun(bytes, count, AnyMoverC{element_size}, compare, context,
              reinterpret_cast<std::uint8_t*>(pivot.get()));
      return;
    }
  }
}

// ---- BlobArrayC

BlobArrayC::~BlobArrayC() { ::operator delete(buffer_); }

void BlobArrayC::FreeStorage() {
  ::operator delete(buffer_);
  buffer_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

std::uint32_t BlobArrayC::NextCapacity(std::uint32_t current) {
  const std::uint64_t next = ((std::uint64_t{current} * 3 / 2) | 31) + 1;
  return next > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(next);
}

void BlobArrayC::Grow() {
  const std::uint32_t capacity = NextCapacity(capacity_);
  // A capacity past 32 bits or a byte size past the address space is out of memory, which ends
  // the process as any failed allocation does.
  if (capacity == 0 || (element_size_ != 0 && capacity > SIZE_MAX / element_size_)) {
    throw std::bad_alloc();
  }
  auto* buffer = static_cast<std::uint8_t*>(::operator new (std::size_t{capacity} * element_size_));
  if (count_ != 0) std::memcpy(buffer, buffer_, std::size_t{count_} * element_size_);
  ::operator delete(buffer_);
  buffer_ = buffer;
  capacity_ = capacity;
}

void* BlobArrayC::OpenSlot(std::uint32_t i) {
  if (count_ == capacity_) Grow();
  if (i > count_) i = count_;
  std::uint8_t* slot = buffer_ + std::size_t{i} * element_size_;
  if (i < count_) std::memmove(slot + element_size_, slot, std::size_t{count_ - i} * element_size_);
  ++count_;
  return slot;
}

void BlobArrayC::RemoveSlot(std::uint32_t i) {
  if (i >= count_) return;
  std::uint8_t* slot = buffer_ + std::size_t{i} * element_size_;
  std::memmove(slot, slot + element_size_, std::size_t{count_ - i - 1} * element_size_);
  if (--count_ == 0) FreeStorage();
}

void BlobArrayC::RemoveAt(std::uint32_t i) {
  if (i >= count_) return;
  ReleaseElement(At(i));
  RemoveSlot(i);
}

void BlobArrayC::SortElements(SortCompareF compare, void* context) {
  SortWithContext(buffer_, count_, element_size_, compare, context);
}

void BlobArrayC::TakeStorage(BlobArrayC& other) {
  buffer_ = std::exchange(other.buffer_, nullptr);
  count_ = std::exchange(other.count_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
}

// ---- ObjArrayC

ObjArrayC::~ObjArrayC() { ObjArrayC::FreeStorage(); }

void ObjArrayC::FreeStorage() { BlobArrayC::FreeStorage(); }

void ObjArrayC::RemoveAt(std::uint32_t i) {
  if (i >= count_) return;
  ReleaseElement(ObjectAt(i));
  DetachAt(i);
}

void* ObjArrayC::DetachAt(std::uint32_t i) {
  if (i >= count_) return nullptr;
  void* object = ObjectAt(i);
  RemoveSlot(i);
  return object;
}

void ObjArrayC::InsertAtCursor(std::uint32_t index, void* object) {
  void* slot = OpenSlot(index);
  std::memcpy(slot, &object, sizeof object);
}

namespace {

struct ObjSortC {
  ObjArrayC::ObjCompareF compare;
  void* context;
};

int CompareObjects(void* context, const void* a, const void* b) {
  const auto* sort = static_cast<const ObjSortC*>(context);
  void* first;
  void* second;
  std::memcpy(&first, a, sizeof first);
  std::memcpy(&second, b, sizeof second);
  return sort->compare(sort->context, first, second);
}

}  // namespace

void ObjArrayC::Sort(ObjCompareF compare, void* context) {
  if (!compare) return;
  ObjSortC sort{compare, context};
  SortElements(&CompareObjects, &sort);
}

// ---- StringArrayC

StringArrayC::StringArrayC(const StringArrayC& other) : BlobArrayC(sizeof(StringC)) {
  for (std::uint32_t i = 0; i < other.Count(); ++i) Add(*other.At(i));
}

StringArrayC::StringArrayC(StringArrayC&& other) noexcept : BlobArrayC(sizeof(StringC)) {
  TakeStorage(other);
}

StringArrayC& StringArrayC::operator=(StringArrayC&& other) noexcept {
  if (this != &other) {
    RemoveAll();
    ::operator delete(buffer_);
    TakeStorage(other);
  }
  return *this;
}

StringArrayC::~StringArrayC() { RemoveAll(); }

StringArrayC StringArrayC::FromList(const StringC* const* list) {
  StringArrayC array;
  if (list) {
    for (; *list; ++list) array.Add(**list);
  }
  return array;
}

StringArrayC StringArrayC::FromCommandLine(const StringC& text) {
  StringArrayC array;
  array.SplitOnWhitespace(text);
  return array;
}

void StringArrayC::ReleaseElement(void* element) {
  if (element) static_cast<StringC*>(element)->~StringC();
}

void StringArrayC::EmplaceAt(std::uint32_t i, StringC&& s) {
  ::new (OpenSlot(i)) StringC(std::move(s));
}

// Each insertion copies the string before opening the slot: s may be an element of this very
// array, which the growth would move.
void StringArrayC::Add(const StringC& s) { EmplaceAt(count_, StringC(s)); }

void StringArrayC::InsertAt(std::uint32_t i, const StringC& s) { EmplaceAt(i, StringC(s)); }

void StringArrayC::SetOrAppend(std::uint32_t i, const StringC& s) {
  if (i < count_) {
    *At(i) = s;
  } else {
    Add(s);
  }
}

void StringArrayC::Assign(const StringArrayC& other) {
  if (&other == this) return;
  RemoveAll();
  for (std::uint32_t i = 0; i < other.Count(); ++i) Add(*other.At(i));
}

void StringArrayC::RemoveAll() {
  while (count_ != 0) RemoveAt(count_ - 1);
}

namespace {

struct StringSortC {
  StringArrayC::StringCompareF compare;
  void* context;
};

int CompareStrings(void* context, const void* a, const void* b) {
  const auto* sort = static_cast<const StringSortC*>(context);
  return sort->compare(sort->context, *static_cast<const StringC*>(a),
                       *static_cast<const StringC*>(b));
}

// SortDefault sorts records of each element's UTF-8 bytes: StringC::Compare orders strings by
// those bytes and then by length, so comparing the records gives the same results without a call
// into the representation per comparison. The same algorithm over the same results makes the
// same permutation as sorting the elements themselves.
struct SortKeyC {
  const std::uint8_t* bytes;
  std::uint32_t size;
  std::uint32_t index;
};

int CompareSortKeys(void*, const void* a, const void* b) {
  const auto* x = static_cast<const SortKeyC*>(a);
  const auto* y = static_cast<const SortKeyC*>(b);
  const int order = std::memcmp(x->bytes, y->bytes, std::min(x->size, y->size));
  if (order != 0) return order;
  return x->size < y->size ? -1 : (x->size > y->size ? 1 : 0);
}

}  // namespace

void StringArrayC::Sort(StringCompareF compare, void* context) {
  if (!compare) return;
  StringSortC sort{compare, context};
  SortElements(&CompareStrings, &sort);
}

void StringArrayC::SortDefault() {
  if (count_ < 2) return;
  static const std::uint8_t kNoBytes[1] = {0};
  std::unique_ptr<SortKeyC[]> keys(new SortKeyC[count_]);
  for (std::uint32_t i = 0; i < count_; ++i) {
    const char* bytes = At(i)->GetUTF8Buffer();
    keys[i] = {bytes ? reinterpret_cast<const std::uint8_t*>(bytes) : kNoBytes,
               bytes ? At(i)->UTF8Length() : 0, i};
  }
  SortWithContext(keys.get(), count_, sizeof(SortKeyC), &CompareSortKeys, nullptr);
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (keys[i].bytes != kNoBytes) {
      At(keys[i].index)->ReleaseUTF8Buffer(reinterpret_cast<const char*>(keys[i].bytes));
    }
  }
  // Move the handles into their sorted order with byte copies.
  std::unique_ptr<std::uint8_t[]> sorted(new std::uint8_t[std::size_t{count_} * element_size_]);
  for (std::uint32_t i = 0; i < count_; ++i) {
    std::memcpy(sorted.get() + std::size_t{i} * element_size_, At(keys[i].index), element_size_);
  }
  std::memcpy(buffer_, sorted.get(), std::size_t{count_} * element_size_);
}

int StringArrayC::CompareElements(void*, const StringC& a, const StringC& b) {
  return a.Compare(b);
}
