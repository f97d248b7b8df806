/*
 * Checks the arrays declared in arrays.h against worked expectations: the growth rule and slot
 * moves of BlobArrayC, the object-pointer and string kinds, SortWithContext, and the split, join,
 * trim and quote functions. Two small subclasses log what the arrays ask them to release, so each
 * test can compare both the remaining elements and the released ones. The sort tests compare
 * SortWithContext with std::sort over random data, fixed shapes and multi-field records. They also
 * use the context argument to count calls or to watch which addresses the compare function
 * receives. The text tests are tables of inputs and expected pieces, and the command-line tests
 * split again what they joined.
 */
#include "common/foundation/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Strings;
using foundation_testing::Texts;
using foundation_testing::Utf8;

// A blob array of 32-bit integers that records its releases.
class IntArrayC : public BlobArrayC {
 public:
  // The element size handed to the base is 4 bytes, so element i lies at buffer_ + 4 * i.
  IntArrayC() : BlobArrayC(sizeof(std::int32_t)) {}
  using BlobArrayC::NextCapacity;

  // Blob arrays hand ReleaseElement the element's address, so this reads the integer stored there
  // and logs it; the order of released shows the order of removals.
  void ReleaseElement(void* element) override {
    released.push_back(*static_cast<std::int32_t*>(element));
  }
  // Appending is OpenSlot at the count followed by a write, because OpenSlot leaves the new slot's
  // bytes unset.
  void Append(std::int32_t value) { Set(OpenSlot(Count()), value); }
  static void Set(void* slot, std::int32_t value) { std::memcpy(slot, &value, sizeof value); }
  // Callers keep i below Count(), since At gives null from the count on.
  std::int32_t Get(std::uint32_t i) const { return *static_cast<std::int32_t*>(At(i)); }
  std::vector<std::int32_t> Values() const {
    std::vector<std::int32_t> values;
    for (std::uint32_t i = 0; i < Count(); ++i) values.push_back(Get(i));
    return values;
  }

  std::vector<std::int32_t> released;
};

// An object array that records the object pointers it is asked to release.
class RecordingObjArrayC : public ObjArrayC {
 public:
  // ObjArrayC's destructor releases nothing, so the elements are removed here, last first, which
  // needs no element moves and logs each pointer in released.
  ~RecordingObjArrayC() override {
    while (Count() != 0) RemoveAt(Count() - 1);
  }
  // Object arrays pass the pointer the element holds, not the element's address, and the ObjArray
  // test checks exactly that.
  void ReleaseElement(void* object) override { released.push_back(object); }

  std::vector<void*> released;
};

// ---- Storage

TEST(ArraysTest, CapacitiesFollowTheGrowthRule) {
  // Worked from ((capacity * 3 / 2) | 31) + 1: 0 gives 31 + 1 = 32, 32 gives (48 | 31) + 1 = 64,
  // 128 gives (192 | 31) + 1 = 224, and 224 gives (336 | 31) + 1 = 352.
  const std::uint32_t expected[] = {32, 64, 128, 224, 352, 544, 832, 1280};
  std::uint32_t capacity = 0;
  for (std::uint32_t next : expected) {
    capacity = IntArrayC::NextCapacity(capacity);
    EXPECT_EQ(capacity, next);
  }
}

TEST(ArraysTest, GrowthPastThirtyTwoBitsIsRefused) {
  // The 32-bit formula would wrap to a smaller capacity here.
  EXPECT_EQ(IntArrayC::NextCapacity(0xC0000000u), 0u);
  EXPECT_EQ(IntArrayC::NextCapacity(0xFFFFFFE0u), 0u);
  // 0x80000000 - 64 is 0x7FFFFFC0; times 3 over 2 gives 0xBFFFFFA0, | 31 gives 0xBFFFFFBF and + 1
  // gives 0xBFFFFFC0, which still fits in 32 bits and so is returned.
  EXPECT_EQ(IntArrayC::NextCapacity(0x80000000u - 64), 0xBFFFFFC0u);
}

// Capacity stays 0 until the first insertion grows it to 32; the 33rd append finds the array full
// and grows it to 64, and the last loop checks that every value survived the reallocation.
TEST(ArraysTest, FirstInsertionAllocatesThirtyTwoAndTheThirtyThirdGrows) {
  IntArrayC array;
  EXPECT_EQ(array.Capacity(), 0u);
  array.Append(0);
  EXPECT_EQ(array.Capacity(), 32u);
  for (std::int32_t i = 1; i < 32; ++i) array.Append(i);
  EXPECT_EQ(array.Capacity(), 32u);
  array.Append(32);
  EXPECT_EQ(array.Capacity(), 64u);
  ASSERT_EQ(array.Count(), 33u);
  for (std::uint32_t i = 0; i < 33; ++i) EXPECT_EQ(array.Get(i), static_cast<std::int32_t>(i));
}

// At tests i against the count, not the capacity: after one append the capacity is 32, yet At(1)
// is already null.
TEST(ArraysTest, AtGivesNullFromTheCountOn) {
  IntArrayC array;
  EXPECT_EQ(array.At(0), nullptr);
  array.Append(7);
  EXPECT_NE(array.At(0), nullptr);
  EXPECT_EQ(array.At(1), nullptr);
  EXPECT_EQ(array.At(0xFFFFFFFFu), nullptr);
}

// Starting from [1, 3]: slot 1 gives [1, 2, 3] and slot 0 gives [0, 1, 2, 3]; the indices 100 and
// 0xFFFFFFFF are past the end, so they append 4 and then 5.
TEST(ArraysTest, OpenSlotInsertsInPlaceAndAppendsPastTheEnd) {
  IntArrayC array;
  array.Append(1);
  array.Append(3);
  IntArrayC::Set(array.OpenSlot(1), 2);
  IntArrayC::Set(array.OpenSlot(0), 0);
  IntArrayC::Set(array.OpenSlot(100), 4);
  IntArrayC::Set(array.OpenSlot(0xFFFFFFFFu), 5);
  EXPECT_EQ(array.Values(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
}

// From [0, 10, 20, 30, 40], RemoveAt(1) logs 10 and leaves [0, 20, 30, 40]; RemoveSlot(0) then
// drops 0 without a release, so released still holds only 10.
TEST(ArraysTest, RemoveAtReleasesThenClosesTheGap) {
  IntArrayC array;
  for (std::int32_t i = 0; i < 5; ++i) array.Append(i * 10);
  array.RemoveAt(1);
  array.RemoveAt(5);  // out of range: nothing
  EXPECT_EQ(array.Values(), (std::vector<std::int32_t>{0, 20, 30, 40}));
  EXPECT_EQ(array.released, (std::vector<std::int32_t>{10}));
  array.RemoveSlot(0);  // no release
  array.RemoveSlot(9);
  EXPECT_EQ(array.Values(), (std::vector<std::int32_t>{20, 30, 40}));
  EXPECT_EQ(array.released, (std::vector<std::int32_t>{10}));
}

// IntArrayC keeps the base FreeStorage, which RemoveSlot runs when the count reaches 0, so the
// buffer goes and the capacity drops back to 0.
TEST(ArraysTest, RemovingTheLastElementFreesABlobArray) {
  IntArrayC array;
  array.Append(1);
  array.RemoveAt(0);
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Capacity(), 0u);
}

// ---- ObjArrayC

TEST(ArraysTest, ObjArrayInsertsDetachesAndReleasesObjectPointers) {
  int objects[4] = {};
  RecordingObjArrayC array;
  // The inserts build [o1], then [o0, o1]; index 7 is past the count of 2, so o3 is appended, and
  // index 2 puts o2 before it, leaving the objects in index order.
  array.InsertAtCursor(0, &objects[1]);
  array.InsertAtCursor(0, &objects[0]);
  array.InsertAtCursor(7, &objects[3]);
  array.InsertAtCursor(2, &objects[2]);
  ASSERT_EQ(array.Count(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(array.ObjectAt(i), &objects[i]);
  EXPECT_EQ(array.ObjectAt(4), nullptr);

  // After detaching index 1 the array holds [o0, o2, o3]; index 3 is then out of range and gives
  // null, and neither detach logs a release.
  EXPECT_EQ(array.DetachAt(1), &objects[1]);
  EXPECT_EQ(array.DetachAt(3), nullptr);
  EXPECT_TRUE(array.released.empty());

  // RemoveAt(0) logs o0 and leaves [o2, o3]; index 2 is then out of range, so nothing more is
  // logged.
  array.RemoveAt(0);
  array.RemoveAt(2);  // out of range
  ASSERT_EQ(array.released.size(), 1u);
  EXPECT_EQ(array.released[0], &objects[0]);  // the pointer, not the element's address
  EXPECT_EQ(array.ObjectAt(0), &objects[2]);
}

// Both removal paths, RemoveAt and DetachAt, end with capacity 0 once the count reaches 0, and the
// Add in between allocates the 32 slots again.
TEST(ArraysTest, RemovingTheOnlyObjectFreesTheBuffer) {
  int object = 0;
  RecordingObjArrayC array;
  array.Add(&object);
  EXPECT_EQ(array.Capacity(), 32u);
  array.RemoveAt(0);
  EXPECT_EQ(array.Capacity(), 0u);
  array.Add(&object);
  EXPECT_EQ(array.DetachAt(0), &object);
  EXPECT_EQ(array.Capacity(), 0u);
}

// The compare function receives the stored pointers and reads the ints through them; subtraction
// cannot overflow for these small values, and the context counts the calls to show it is passed
// through.
TEST(ArraysTest, ObjArraySortPassesTheObjectPointers) {
  int values[] = {5, 3, 9, 1, 7, 2, 8};
  RecordingObjArrayC array;
  for (int& value : values) array.Add(&value);
  int calls = 0;
  array.Sort(
      [](void* context, void* a, void* b) {
        ++*static_cast<int*>(context);
        return *static_cast<int*>(a) - *static_cast<int*>(b);
      },
      &calls);
  EXPECT_GT(calls, 0);
  std::vector<int> sorted;
  for (std::uint32_t i = 0; i < array.Count(); ++i) {
    sorted.push_back(*static_cast<int*>(array.ObjectAt(i)));
  }
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 5, 7, 8, 9}));
}

// ---- StringArrayC

TEST(StringArrayTest, AddInsertSetOrAppendAndRemove) {
  StringArrayC array;
  array.Add(S("b"));
  array.InsertAt(0, S("a"));
  // With a count of 2, index 50 appends d, and index 2 then places c just before it.
  array.InsertAt(50, S("d"));
  array.InsertAt(2, S("c"));
  EXPECT_EQ(Texts(array), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Index 1 overwrites b; with a count of 4, index 4 and index 99 both append.
  array.SetOrAppend(1, S("B"));
  array.SetOrAppend(4, S("e"));
  array.SetOrAppend(99, S("f"));
  EXPECT_EQ(Texts(array), (std::vector<std::string>{"a", "B", "c", "d", "e", "f"}));
  // RemoveAt(6) on five elements is out of range and does nothing, and At(5) is null for the same
  // reason.
  array.RemoveAt(0);
  array.RemoveAt(6);
  EXPECT_EQ(Texts(array), (std::vector<std::string>{"B", "c", "d", "e", "f"}));
  EXPECT_EQ(array.At(5), nullptr);
}

// Each Add takes a reference to the shared text, each RemoveAt gives one back, and the array's
// destructor gives back the last one at the closing brace.
TEST(StringArrayTest, ElementsHoldAndReleaseTheirReferences) {
  StringC text = S("held");
  EXPECT_FALSE(text.Impl()->IsShared());
  {
    StringArrayC array;
    array.Add(text);
    array.Add(text);
    EXPECT_TRUE(text.Impl()->IsShared());
    array.RemoveAt(0);
    array.RemoveAt(0);
    EXPECT_FALSE(text.Impl()->IsShared());
    array.Add(text);
    EXPECT_TRUE(text.Impl()->IsShared());
  }
  EXPECT_FALSE(text.Impl()->IsShared());
}

// StringArrayC's FreeStorage stands in with RemoveAll, so reaching a count of 0 keeps the 32-slot
// buffer, unlike IntArrayC and the object arrays.
TEST(StringArrayTest, RemovingTheOnlyStringKeepsTheBuffer) {
  StringArrayC array;
  array.Add(S("x"));
  array.RemoveAt(0);
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Capacity(), 32u);
  array.Add(S("y"));
  array.Add(S("z"));
  array.RemoveAll();
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Capacity(), 32u);
}

// Each Add passes a reference into the array's own buffer, and the 33rd and 65th adds reallocate
// that buffer while the reference is in use. InsertAt(0) reads the last element while the others
// shift, and SetOrAppend(0) assigns element 0 to itself; 1 + 99 + 1 gives 101 elements.
TEST(StringArrayTest, AddingAnOwnElementSurvivesGrowth) {
  StringArrayC array;
  array.Add(S("first"));
  for (int i = 1; i < 100; ++i) array.Add(*array.At(0));
  array.InsertAt(0, *array.At(99));
  array.SetOrAppend(0, *array.At(0));
  ASSERT_EQ(array.Count(), 101u);
  for (std::uint32_t i = 0; i < array.Count(); ++i) EXPECT_EQ(Utf8(*array.At(i)), "first");
}

TEST(StringArrayTest, CopyAssignAndSelfAssign) {
  StringArrayC source = Strings({"a", "b", "c"});
  StringArrayC copy(source);
  EXPECT_EQ(Texts(copy), Texts(source));
  StringArrayC other = Strings({"x"});
  other.Assign(source);
  EXPECT_EQ(Texts(other), (std::vector<std::string>{"a", "b", "c"}));
  // Assign empties the array before copying, so assigning to itself must leave the three elements,
  // as the header's rule says.
  other.Assign(other);
  EXPECT_EQ(Texts(other), (std::vector<std::string>{"a", "b", "c"}));
  other = Strings({"m", "n"});
  EXPECT_EQ(Texts(other), (std::vector<std::string>{"m", "n"}));
  // The move takes over the buffer and leaves the source with a count of 0.
  StringArrayC moved(std::move(other));
  EXPECT_EQ(Texts(moved), (std::vector<std::string>{"m", "n"}));
  EXPECT_EQ(other.Count(), 0u);
}

// The null entry ends the list, so only a and b are copied.
TEST(StringArrayTest, FromListCopiesUpToTheNullPointer) {
  StringC a = S("a");
  StringC b = S("b");
  const StringC* list[] = {&a, &b, nullptr};
  EXPECT_EQ(Texts(StringArrayC::FromList(list)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(StringArrayC::FromList(nullptr).Count(), 0u);
}

// CompareElements orders "Apple" before "apple". The descending compare ignores case, so Apple and
// apple tie at the end in either order because the sort is not stable; the test checks only pear
// at 0 and banana at 2.
TEST(StringArrayTest, SortUsesTheCompareFunctionAndSortDefaultCompare) {
  StringArrayC array = Strings({"pear", "Apple", "fig", "apple", "banana"});
  array.SortDefault();
  EXPECT_EQ(Texts(array), (std::vector<std::string>{"Apple", "apple", "banana", "fig", "pear"}));
  int descending = -1;
  array.Sort([](void* context, const StringC& a,
                const StringC& b) { return *static_cast<int*>(context) * a.CompareIgnoreCase(b); },
             &descending);
  EXPECT_EQ(Utf8(*array.At(0)), "pear");
  EXPECT_EQ(Utf8(*array.At(2)), "banana");
  EXPECT_EQ(StringArrayC::CompareElements(nullptr, S("a"), S("b")) < 0, true);
}

TEST(StringArrayTest, SortDefaultAgreesWithSortByCompareElements) {
  // Each round builds up to 59 texts of up to three pieces. Sort with CompareElements and
  // SortDefault must agree, and both must match std::sort on the texts.
  std::mt19937 random(5);
  const char* pieces[] = {"a", "b", "ab", "", "\xc3\xa9", "\xe2\x82\xac", "A", "a\xc3\xa9"};
  for (int round = 0; round < 200; ++round) {
    StringArrayC by_default;
    for (std::uint32_t n = random() % 60; n > 0; --n) {
      std::string text;
      for (std::uint32_t k = random() % 4; k > 0; --k) text += pieces[random() % 8];
      by_default.Add(S(text.c_str()));
    }
    StringArrayC by_function(by_default);
    by_default.SortDefault();
    by_function.Sort(&StringArrayC::CompareElements, nullptr);
    ASSERT_EQ(Texts(by_default), Texts(by_function));
    std::vector<std::string> expected = Texts(by_function);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(Texts(by_default), expected);
  }
}

// ---- SortWithContext

int CompareInts(void* context, const void* a, const void* b) {
  // A null context means no counting; otherwise it points to a long call counter.
  if (context) ++*static_cast<long*>(context);
  std::int32_t x;
  std::int32_t y;
  // memcpy reads the values from the untyped element addresses.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  // Returns -1, 0 or 1 rather than x - y, because the wide-range rounds draw any 32-bit value and
  // the difference could overflow.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Takes the vector by value and returns the sorted copy.
std::vector<std::int32_t> SortedWithContext(std::vector<std::int32_t> values) {
  SortWithContext(values.data(), static_cast<std::uint32_t>(values.size()), sizeof(std::int32_t),
                  &CompareInts, nullptr);
  return values;
}

// Sizes run from 0 to 299. Rounds cycle the value range through 4, 100 and nearly all 32-bit
// values; the cast turns the large draws negative.
TEST(SortWithContextTest, AgreesWithStdSortOnTenThousandRandomArrays) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 10000; ++round) {
    const std::size_t size = random() % 300;
    // Narrow value ranges give many duplicates, wide ones almost none.
    const std::uint32_t range = round % 3 == 0 ? 4 : (round % 3 == 1 ? 100 : 0xFFFFFFFFu);
    std::vector<std::int32_t> values(size);
    for (auto& value : values) value = static_cast<std::int32_t>(random() % range);
    std::vector<std::int32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(SortedWithContext(values), expected) << "round " << round << ", size " << size;
  }
}

TEST(SortWithContextTest, SortsEveryShapeAndSize) {
  using Shape = std::int32_t (*)(std::int32_t i, std::int32_t n);
  // The descending-runs shape gives blocks of nine falling values, each block above the last: 0,
  // -1, ..., -8, then 10, 9, ..., 2.
  const struct {
    const char* name;
    Shape shape;
  } shapes[] = {
      {"sorted", [](std::int32_t i, std::int32_t) { return i; }},
      {"reversed", [](std::int32_t i, std::int32_t n) { return n - i; }},
      {"equal", [](std::int32_t, std::int32_t) { return 7; }},
      {"organ pipe", [](std::int32_t i, std::int32_t n) { return std::min(i, n - i); }},
      {"sawtooth", [](std::int32_t i, std::int32_t) { return i % 5; }},
      {"two values", [](std::int32_t i, std::int32_t) { return (i * 7919) % 2; }},
      {"descending runs", [](std::int32_t i, std::int32_t) { return -(i % 9) + i / 9 * 10; }},
  };
  for (const auto& shape : shapes) {
    // Sizes run from 0 to 69 one by one, then 70, 167 and so on in steps of 97 up to 1040.
    for (std::int32_t n = 0; n <= 1100; n += (n < 70 ? 1 : 97)) {
      std::vector<std::int32_t> values(static_cast<std::size_t>(n));
      for (std::int32_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = shape.shape(i, n);
      std::vector<std::int32_t> expected = values;
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(SortedWithContext(values), expected) << shape.name << ", " << n << " elements";
    }
  }
}

// Records of an odd size exercise the general element moves.
struct RecordC {
  std::int32_t key;
  // The record's index before sorting, used afterwards to find the original it came from.
  std::int32_t serial;
  char tag[13];
};

// Keys 0 to 19 give many ties, and the sort is not stable. The test therefore checks only the key
// order, and that each serial appears once with its own key and tag, which catches a record moved
// only in part.
TEST(SortWithContextTest, SortsRecordsOfAnySize) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<RecordC> records(random() % 200);
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].key = static_cast<std::int32_t>(random() % 20);
      records[i].serial = static_cast<std::int32_t>(i);
      std::snprintf(records[i].tag, sizeof records[i].tag, "r%u", static_cast<unsigned>(i % 1000));
    }
    std::vector<RecordC> sorted = records;
    SortWithContext(
        sorted.data(), static_cast<std::uint32_t>(sorted.size()), sizeof(RecordC),
        [](void*, const void* a, const void* b) {
          return static_cast<const RecordC*>(a)->key - static_cast<const RecordC*>(b)->key;
        },
        nullptr);
    ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const RecordC& a, const RecordC& b) { return a.key < b.key; }));
    // Every record is still whole and present once.
    std::vector<int> seen(records.size());
    for (const RecordC& record : sorted) {
      const auto serial = static_cast<std::size_t>(record.serial);
      ASSERT_LT(serial, records.size());
      EXPECT_EQ(record.key, records[serial].key);
      EXPECT_STREQ(record.tag, records[serial].tag);
      ++seen[serial];
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  }
}

// The partitioning phase compares against its pivot copy, which lies outside the array; the
// insertion phase compares elements in place.
struct BoundsC {
  // first and end bound the array's bytes; outside is set once any compare argument falls outside
  // them.
  const std::uint8_t* first;
  const std::uint8_t* end;
  bool outside = false;
};

// Arrays of 0 to 6 elements in descending order; an argument outside the array can only be the
// pivot copy, so outside must be true exactly when there are more than 4 elements.
TEST(SortWithContextTest, UpToFourElementsUseOnlyTheInsertionPhase) {
  for (std::uint32_t n = 0; n <= 6; ++n) {
    std::vector<std::int32_t> values;
    for (std::uint32_t i = 0; i < n; ++i) values.push_back(static_cast<std::int32_t>(n - i));
    BoundsC bounds{reinterpret_cast<const std::uint8_t*>(values.data()),
                   reinterpret_cast<const std::uint8_t*>(values.data() + n)};
    SortWithContext(
        values.data(), n, sizeof(std::int32_t),
        [](void* context, const void* a, const void* b) {
          auto* check = static_cast<BoundsC*>(context);
          for (const void* p : {a, b}) {
            const auto* byte = static_cast<const std::uint8_t*>(p);
            if (byte < check->first || byte >= check->end) check->outside = true;
          }
          return CompareInts(nullptr, a, b);
        },
        &bounds);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(bounds.outside, n > 4) << n << " elements";
  }
}

// The compare function draws -1, 0 or 1 at random from the generator passed as context, so the
// order it gives is inconsistent; afterwards the values must still be 0 to n - 1, each once.
TEST(SortWithContextTest, AnInconsistentCompareFunctionStaysInsideTheArray) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::int32_t> values(random() % 500);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i);
    SortWithContext(
        values.data(), static_cast<std::uint32_t>(values.size()), sizeof(std::int32_t),
        [](void* context, const void*, const void*) {
          return static_cast<int>((*static_cast<std::mt19937*>(context))() % 3) - 1;
        },
        &random);
    // Whatever the order, every element is still there once.
    std::sort(values.begin(), values.end());
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(values[i], static_cast<std::int32_t>(i));
    }
  }
}

// With 0 or 1 element there is nothing to compare, so the counter stays at 0.
TEST(SortWithContextTest, PassesTheContextAndIgnoresEmptyInput) {
  long calls = 0;
  std::vector<std::int32_t> values = {3, 1, 2};
  SortWithContext(values.data(), 3, sizeof(std::int32_t), &CompareInts, &calls);
  EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_GT(calls, 0);
  calls = 0;
  SortWithContext(values.data(), 0, sizeof(std::int32_t), &CompareInts, &calls);
  SortWithContext(values.data(), 1, sizeof(std::int32_t), &CompareInts, &calls);
  EXPECT_EQ(calls, 0);
}

// SortElements hands CompareInts the addresses inside the array's buffer; the input holds a
// duplicate 3 and negative values.
TEST(SortWithContextTest, BlobArraySortElementsSortsInPlace) {
  IntArrayC array;
  for (std::int32_t value : {9, -4, 17, 0, 3, 3, -20, 11}) array.Append(value);
  array.SortElements(&CompareInts, nullptr);
  EXPECT_EQ(array.Values(), (std::vector<std::int32_t>{-20, -4, 0, 3, 3, 9, 11, 17}));
}

// ---- Text functions

TEST(ArrayTextTest, SplitStringHonoursTrimAndEmptyPieces) {
  const struct {
    const char* text;
    const char* separators;
    bool trim;
    bool keep_empty;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ",", false, false, {}},
      {"", ",", false, true, {}},
      {"abc", ",", false, false, {"abc"}},
      {"a,,b", ",", false, false, {"a", "b"}},
      {"a,,b", ",", false, true, {"a", "", "b"}},
      {"a,", ",", false, false, {"a"}},
      {"a,", ",", false, true, {"a", ""}},
      {",a", ",", false, false, {"a"}},
      {",a", ",", false, true, {"", "a"}},
      {",", ",", false, true, {"", ""}},
      {" a , b ", ",", true, false, {"a", "b"}},
      {" a , b ", ",", false, false, {" a ", " b "}},
      {"a, \t ,b", ",", true, false, {"a", "b"}},
      {"a, \t ,b", ",", true, true, {"a", "", "b"}},
      {"one;two,three", ",;", false, false, {"one", "two", "three"}},
      {"\xc3\xa9\xe2\x82\xac\xc3\xa9", "\xe2\x82\xac", false, false, {"\xc3\xa9", "\xc3\xa9"}},
  };
  // An empty text gives no piece even with keep_empty, while "," alone gives two empty pieces;
  // with trim on, the middle piece " \t " becomes empty and is dropped unless keep_empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' on '" + c.separators + "'");
    auto pieces = SplitString(S(c.text), S(c.separators), c.trim, c.keep_empty);
    ASSERT_NE(pieces, nullptr);
    EXPECT_EQ(Texts(*pieces), c.pieces);
  }
}

TEST(ArrayTextTest, SplitStringWithEscapeKeepsEscapedSeparators) {
  const struct {
    const char* text;
    bool keep_empty;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a\\,b,c", false, {"a\\,b", "c"}},
      {"a\\\\,b", false, {"a\\\\,b"}},  // an escaped escape still escapes
      {",a\\,", true, {"", "a\\,"}},
      {"\\,", false, {"\\,"}},
      {"a,b", false, {"a", "b"}},
      {"", true, {}},
  };
  // In the second case the second escape stands right before the comma, so the comma does not
  // split, and escapes are not collapsed, so all of them stay in the piece.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pieces = SplitStringWithEscape(S(c.text), S(","), false, c.keep_empty, '\\');
    EXPECT_EQ(Texts(*pieces), c.pieces);
  }
  // Trimming turns " a\, b " into "a\, b" and " c " into "c", but the escaped comma still joins
  // the first piece.
  auto trimmed = SplitStringWithEscape(S(" a\\, b , c "), S(","), true, false, '\\');
  EXPECT_EQ(Texts(*trimmed), (std::vector<std::string>{"a\\, b", "c"}));
}

// An empty element still gets a separator on each side: "a", "" and "c" give "a, , c".
TEST(ArrayTextTest, JoinStringsPutsTheSeparatorBetweenElements) {
  EXPECT_EQ(Utf8(JoinStrings(StringArrayC(), S(", "))), "");
  EXPECT_EQ(Utf8(JoinStrings(Strings({"only"}), S(", "))), "only");
  EXPECT_EQ(Utf8(JoinStrings(Strings({"a", "", "c"}), S(", "))), "a, , c");
  EXPECT_EQ(Utf8(Strings({"x", "y z"}).JoinWithBlanks()), "x y z");
}

// Only the ends are trimmed: "xaxbx" keeps its inner x, an empty set removes nothing, and a text
// made only of set characters trims to "".
TEST(ArrayTextTest, TrimStringRemovesTheSetFromBothEnds) {
  const struct {
    const char* text;
    const char* set;
    const char* result;
  } cases[] = {
      {"xxaxx", "x", "a"},
      {"xx", "x", ""},
      {"", "x", ""},
      {"a", "x", "a"},
      {"xaxbx", "x", "axb"},
      {"ab", "", "ab"},
      {" \ta b\t ", " \t", "a b"},
      {"yxaxy", "xy", "a"},
      {"\xc3\xa9"
       "a\xc3\xa9",
       "\xc3\xa9", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8(TrimString(S(c.text), S(c.set))), c.result);
  }
}

// Quotes group words but stay in them: the blank inside x"y z"w does not split that word, an
// unbalanced quote makes the rest one word, and backslashes are plain characters.
TEST(ArrayTextTest, SplitOnWhitespaceGroupsQuotedWords) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"a  \"b c\"\td", {"a", "\"b c\"", "d"}},
      {"x\"y z\"w v", {"x\"y z\"w", "v"}},
      {"a \"b c", {"a", "\"b c"}},
      {" \t\r\n ", {}},
      {"", {}},
      {"\r\nword\r\n", {"word"}},
      {"\"\" \"a\"", {"\"\"", "\"a\""}},
      {"C:\\Program Files\\x.exe -q", {"C:\\Program", "Files\\x.exe", "-q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Texts(StringArrayC::FromCommandLine(S(c.text))), c.words);
  }
  // SplitOnWhitespace empties the array first, so "old" does not survive.
  StringArrayC array = Strings({"old"});
  array.SplitOnWhitespace(S("new words"));
  EXPECT_EQ(Texts(array), (std::vector<std::string>{"new", "words"}));
}

// A word already in quotes, or whose blank lies inside quotes, has no delimiter outside quotes and
// is left as it is; an empty word becomes two quotes, and an empty array gives an empty line.
TEST(ArrayTextTest, JoinQuotesOnlyWhatWouldFallApart) {
  const struct {
    std::vector<const char*> words;
    const char* line;
  } cases[] = {
      {{"a", "\"b c\"", "d"}, "a \"b c\" d"},
      {{""}, "\"\""},
      {{"C:\\Program Files\\x.exe", "/q"}, "\"C:\\Program Files\\x.exe\" /q"},
      {{"\"C:\\Program Files\\x.exe\""}, "\"C:\\Program Files\\x.exe\""},
      {{"tab\there", "cr\rlf\n"}, "\"tab\there\" \"cr\rlf\n\""},
      {{"x\"y z\"w"}, "x\"y z\"w"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StringArrayC words;
    for (const char* w : c.words) words.Add(S(w));
    const StringC line = JoinCommandLine(words);
    EXPECT_EQ(Utf8(line), c.line);
    // Split again, the words come back, except that a word holding white space comes back in
    // the quotes the join gave it.
    const StringArrayC again = StringArrayC::FromCommandLine(line);
    ASSERT_EQ(again.Count(), words.Count());
    for (std::uint32_t i = 0; i < words.Count(); ++i) {
      // The expected word is QuoteIfNeeded of the original, since splitting keeps the quotes the
      // join added.
      EXPECT_EQ(Utf8(*again.At(i)), Utf8(QuoteIfNeeded(*words.At(i), S(" \t\r\n"), '"')));
    }
  }
}

// Split and join give a command line back unchanged when its words are separated by single
// blanks.
TEST(ArrayTextTest, SplitThenJoinGivesTheLineBack) {
  const char* lines[] = {
      "setup.exe /s /v\"/qn REBOOT=ReallySuppress\"",
      "\"C:\\Program Files\\Agent\\agent.exe\" -install \"x y\" z",
      "msiexec /i \"C:\\a b\\c.msi\" TRANSFORMS=\"t.mst\" /l*v \"C:\\log dir\\l.txt\"",
      "a\"b\"c d",
      "\"\"",
  };
  // Each line has single blanks between words and quotes wherever a word holds a blank, so
  // QuoteIfNeeded adds nothing and the join rebuilds the line.
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Utf8(JoinCommandLine(StringArrayC::FromCommandLine(S(line)))), line);
  }
}

// In the second case the comma at 2 is inside quotes and the one at 5 is not; start 1 skips the
// comma at 1 and finds 3; an unbalanced quote hides the rest, giving -1.
TEST(ArrayTextTest, FindUnquotedDelimiterSkipsQuotedParts) {
  const struct {
    const char* text;
    std::int32_t start;
    std::int32_t found;
  } cases[] = {
      {"a,b", -1, 1},  {"\"a,b\",c", -1, 5}, {"\"a,b", -1, -1},
      {"a,b,c", 1, 3}, {"", -1, -1},         {",", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindUnquotedDelimiter(S(c.text), S(","), '"', c.start), c.found);
  }
}

// The first text "prog" is kept as element 0 and an empty text gives an empty element; a negative
// count or a null array gives an empty array, and AssignFrom replaces both old elements.
TEST(ArrayTextTest, FromArgvTakesEachTextInOrder) {
  const char* argv[] = {"prog", "a b", "", "\xc3\xa9"};
  const StringArrayC array = StringArrayC::FromArgv(4, argv);
  ASSERT_EQ(array.Count(), 4u);
  EXPECT_EQ(Utf8(*array.At(1)), "a b");
  EXPECT_EQ(Utf8(*array.At(2)), "");
  EXPECT_EQ(StringArrayC::FromArgv(-1, argv).Count(), 0u);
  EXPECT_EQ(StringArrayC::FromArgv(2, nullptr).Count(), 0u);
  StringArrayC copy = Strings({"old", "older"});
  copy.AssignFrom(array);
  EXPECT_EQ(Texts(copy), Texts(array));
}

}  // namespace
