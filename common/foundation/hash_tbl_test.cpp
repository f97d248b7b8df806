/*
 * Tests HashTblC through an int-keyed subclass whose bucket index is the key modulo the bucket
 * count, so every element's bucket is predictable (key k sits in bucket k % 31 at the first size).
 * IntElementC logs its key when destroyed, which lets a test count exactly which elements the
 * table deleted. Elements reach a table in one of two ways. Either a unique_ptr releases them to
 * an owning table, or the test keeps them alive and calls Clear(false) on a non-owning table
 * before those elements are destroyed.
 */
#include "common/foundation/hash_tbl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// An element keyed by a non-negative integer that records its deletion in a shared log.
class IntElementC : public HashElementC {
 public:
  // With no log given, destruction records nothing.
  IntElementC(std::int32_t key, std::vector<std::int32_t>* deleted = nullptr)
      : key_(key), deleted_(deleted) {}
  // The log shows which keys were deleted and in what order.
  ~IntElementC() override {
    if (deleted_ != nullptr) deleted_->push_back(key_);
  }

  std::int32_t Key() const { return key_; }
  // Passed to HashTblC as its key getter: the key address it returns is what BucketIndex and
  // KeysEqual receive.
  static const void* KeyOf(const HashElementC* element) {
    return &static_cast<const IntElementC*>(element)->key_;
  }

 private:
  std::int32_t key_;
  std::vector<std::int32_t>* deleted_;
};

// Both element keys and FindKey's lookup key are int32 addresses, so one reader serves both.
std::int32_t KeyAt(const void* key) { return *static_cast<const std::int32_t*>(key); }

class IntTblC : public HashTblC {
 public:
  explicit IntTblC(bool owns, const std::uint32_t* sizes = nullptr, std::uint32_t count = 0)
      : HashTblC(&IntElementC::KeyOf, owns, sizes, count) {}

  // The key is cast to unsigned before the modulo: key 34 with 31 buckets gives 34 % 31 = 3.
  std::uint32_t BucketIndex(std::uint32_t bucket_count, const void* key) const override {
    return static_cast<std::uint32_t>(KeyAt(key)) % bucket_count;
  }
  bool KeysEqual(const void* a, const void* b) const override { return KeyAt(a) == KeyAt(b); }

  // The parameter's address is only used during the Find call.
  IntElementC* FindKey(std::int32_t key) const { return static_cast<IntElementC*>(Find(&key)); }
  // The keys in NextElement order, from a reset cursor.
  std::vector<std::int32_t> Walk() {
    std::vector<std::int32_t> keys;
    // Resetting first makes each walk start at the first bucket, whatever the cursor held before.
    ResetIteration();
    while (HashElementC* element = NextElement()) {
      keys.push_back(static_cast<IntElementC*>(element)->Key());
    }
    return keys;
  }
};

// A table whose bucket index is the key itself, often past the bucket count.
class UnreducedTblC : public IntTblC {
 public:
  UnreducedTblC() : IntTblC(true) {}
  // The key is returned unreduced, so the table must reduce it itself: key 1000 with 31 buckets
  // lands in 1000 - 32 * 31 = bucket 8.
  std::uint32_t BucketIndex(std::uint32_t, const void* key) const override {
    return static_cast<std::uint32_t>(KeyAt(key));
  }
};

// Inserts owned elements with the keys first, first + 1, ..., first + count - 1.
void InsertKeys(IntTblC& table, std::int32_t first, std::int32_t count,
                std::vector<std::int32_t>* deleted = nullptr) {
  for (std::int32_t key = first; key < first + count; ++key) {
    // A fatal assertion inside this helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(table.Insert(new IntElementC(key, deleted)));
  }
}

bool IsPrime(std::uint32_t n) {
  if (n < 2) return false;
  // Trial division up to the square root; for the largest listed size the divisor stays near 3909,
  // far from overflow.
  for (std::uint32_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

TEST(HashTblTest, DefaultSizeListHoldsAscendingPrimes) {
  const auto& sizes = HashTblC::kDefaultSizes;
  ASSERT_EQ(sizes.size(), 34u);
  EXPECT_EQ(sizes.front(), 31u);
  EXPECT_EQ(sizes.back(), 15274667u);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(IsPrime(sizes[i])) << sizes[i];
    if (i > 0) {
      EXPECT_GT(sizes[i], sizes[i - 1]);
    }
  }
}

TEST(HashTblTest, NewTableIsEmptyWithTheFirstSize) {
  IntTblC table(true);
  EXPECT_EQ(table.BucketCount(), 31u);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.NextElement(), nullptr);
  EXPECT_EQ(table.FindKey(0), nullptr);
}

// From 31 to 47 buckets the threshold is 2 * 47 - 31 = 63: the 65th insertion finds 64 > 63 held
// and grows first.
TEST(HashTblTest, GrowsOneStepWhenTheCountExceedsTwiceNextMinusCurrent) {
  IntTblC table(true);
  InsertKeys(table, 0, 64);
  EXPECT_EQ(table.BucketCount(), 31u);
  InsertKeys(table, 64, 1);
  EXPECT_EQ(table.BucketCount(), 47u);

  // Through the next sizes: the insertion that finds more than 2n - c elements moves to n.
  std::int32_t key = 65;
  // Covers the transitions from index 1 (47 buckets) through index 8 (263 buckets).
  for (std::size_t i = 1; i + 1 < 10; ++i) {
    const std::uint32_t current = HashTblC::kDefaultSizes[i];
    const std::uint32_t next = HashTblC::kDefaultSizes[i + 1];
    const std::uint32_t threshold = 2 * next - current;
    while (table.Count() < threshold + 1) InsertKeys(table, key++, 1);
    EXPECT_EQ(table.BucketCount(), current) << "at " << table.Count();
    InsertKeys(table, key++, 1);
    EXPECT_EQ(table.BucketCount(), next) << "at " << table.Count();
  }
  // Every key survives the successive rehashes.
  for (std::int32_t k = 0; k < key; ++k) ASSERT_NE(table.FindKey(k), nullptr) << k;
}

TEST(HashTblTest, ReplacementChecksGrowthWithTheCountBeforeIt) {
  IntTblC table(true);
  InsertKeys(table, 0, 64);
  // Keys 0..9 replace owned members, so the count stays 64; the first replacement already sees 64
  // > 63.
  for (std::int32_t key = 0; key < 10; ++key) InsertKeys(table, key, 1);
  EXPECT_EQ(table.Count(), 64u);
  // The check runs with the count before the insertion: 64 > 63 grows even on a replacement.
  EXPECT_EQ(table.BucketCount(), 47u);
}

// Holds 65 elements at 47 buckets, then removes them one by one, oldest key first.
TEST(HashTblTest, ShrinksToThePreviousSizeWhenFewerRemain) {
  std::vector<std::int32_t> deleted;
  IntTblC table(true);
  InsertKeys(table, 0, 65, &deleted);
  ASSERT_EQ(table.BucketCount(), 47u);
  std::int32_t key = 0;
  while (table.Count() > 31) ASSERT_TRUE(table.Remove(table.FindKey(key++)));
  EXPECT_EQ(table.BucketCount(), 47u);
  ASSERT_TRUE(table.Remove(table.FindKey(key++)));
  EXPECT_EQ(table.Count(), 30u);
  EXPECT_EQ(table.BucketCount(), 31u);
  while (table.Count() > 0) ASSERT_TRUE(table.Remove(table.FindKey(key++)));
  EXPECT_EQ(table.BucketCount(), 31u);
  // Every removal deleted its element, because the table owns them.
  EXPECT_EQ(deleted.size(), 65u);
}

TEST(HashTblTest, StopsGrowingAtTheLastSize) {
  // With sizes {3, 5, 7} the first threshold is 2 * 5 - 3 = 7 and the second is 2 * 7 - 5 = 9;
  // past 7 buckets the table stays put at any count.
  static constexpr std::uint32_t kSizes[] = {3, 5, 7};
  IntTblC table(true, kSizes, 3);
  EXPECT_EQ(table.BucketCount(), 3u);
  InsertKeys(table, 0, 8);  // more than 2 * 5 - 3 = 7 held before the 9th
  EXPECT_EQ(table.BucketCount(), 3u);
  InsertKeys(table, 8, 1);
  EXPECT_EQ(table.BucketCount(), 5u);
  InsertKeys(table, 9, 200);
  EXPECT_EQ(table.BucketCount(), 7u);
  EXPECT_EQ(table.Count(), 209u);
  for (std::int32_t key = 0; key < 209; ++key) ASSERT_NE(table.FindKey(key), nullptr) << key;
}

// Only {5, 7} with its true count of 2 is used as given. A null list, a count of 0, a descending
// list, a list with a zero and a repeated size all fall back to 31 buckets.
TEST(HashTblTest, UnusableSizeListsSelectTheDefaultList) {
  static constexpr std::uint32_t kDescending[] = {7, 5};
  static constexpr std::uint32_t kZero[] = {0, 5};
  static constexpr std::uint32_t kRepeated[] = {5, 5};
  static constexpr std::uint32_t kGood[] = {5, 7};
  struct Case {
    const std::uint32_t* sizes;
    std::uint32_t count;
    std::uint32_t buckets;
  } const cases[] = {
      {nullptr, 0, 31}, {nullptr, 5, 31},   {kGood, 0, 31}, {kDescending, 2, 31},
      {kZero, 2, 31},   {kRepeated, 2, 31}, {kGood, 2, 5},
  };
  for (const Case& c : cases) {
    IntTblC table(true, c.sizes, c.count);
    EXPECT_EQ(table.BucketCount(), c.buckets);
  }
}

// Runs once owning and once not. old starts non-null so the test shows Insert writes null when it
// replaces nothing.
TEST(HashTblTest, InsertingAnEqualKeyReplacesTheElement) {
  for (const bool owns : {true, false}) {
    SCOPED_TRACE(owns ? "owning" : "not owning");
    std::vector<std::int32_t> deleted;
    IntTblC table(owns);
    auto first = std::make_unique<IntElementC>(7, &deleted);
    auto second = std::make_unique<IntElementC>(7, &deleted);
    IntElementC* first_raw = first.get();
    HashElementC* old = first_raw;  // must be overwritten
    ASSERT_TRUE(table.Insert(first.release(), &old));
    EXPECT_EQ(old, nullptr);
    ASSERT_TRUE(table.Insert(second.get(), &old));
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.FindKey(7), second.get());
    // An owning table deletes the replaced element (the log shows {7}), and second now belongs to
    // the table.
    if (owns) {
      EXPECT_EQ(old, nullptr);
      EXPECT_EQ(deleted, std::vector<std::int32_t>{7});
      second.release();  // the table's now
    } else {
      // Without ownership the replaced element comes back unlinked. The test frees it and clears
      // the table before second's unique_ptr destroys its element.
      EXPECT_EQ(old, first_raw);
      EXPECT_FALSE(old->InTable());
      EXPECT_TRUE(deleted.empty());
      delete old;
      table.Clear(false);
    }
  }
}

TEST(HashTblTest, NullElementsAndKeysAreRefused) {
  IntTblC table(true);
  // A dummy non-null address, never dereferenced, shows that a refused Insert still writes null to
  // *old.
  HashElementC* old = reinterpret_cast<HashElementC*>(8);
  EXPECT_FALSE(table.Insert(nullptr, &old));
  EXPECT_EQ(old, nullptr);
  EXPECT_FALSE(table.Remove(nullptr));
  EXPECT_EQ(table.Find(nullptr), nullptr);
  EXPECT_EQ(table.Count(), 0u);
}

TEST(HashTblTest, RemoveDeletesOnlyWhenOwning) {
  for (const bool owns : {true, false}) {
    SCOPED_TRACE(owns ? "owning" : "not owning");
    std::vector<std::int32_t> deleted;
    IntTblC table(owns);
    std::vector<std::unique_ptr<IntElementC>> keep;
    for (std::int32_t key = 0; key < 3; ++key) {
      keep.push_back(std::make_unique<IntElementC>(key, &deleted));
      ASSERT_TRUE(table.Insert(keep.back().get()));
    }
    // Owning tables get sole ownership here, so nothing is freed twice.
    if (owns) {
      for (auto& element : keep) element.release();
    }
    IntElementC* middle = table.FindKey(1);
    ASSERT_TRUE(table.Remove(middle));
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.FindKey(1), nullptr);
    if (owns) {
      EXPECT_EQ(deleted, std::vector<std::int32_t>{1});
    } else {
      EXPECT_TRUE(deleted.empty());
      EXPECT_FALSE(middle->InTable());
      // keep is destroyed before the table, so the non-owning table is emptied while its elements
      // still exist.
      table.Clear(false);
    }
  }
}

TEST(HashTblTest, RemovingAnElementThatIsNotThereChangesNothing) {
  std::vector<std::int32_t> deleted;
  IntTblC table(true);
  InsertKeys(table, 0, 3, &deleted);
  // The key matches a member, but Remove goes by identity: the member stays and the stack element
  // is never deleted.
  IntElementC stranger(1, &deleted);  // same key as a member, but not in the table
  EXPECT_TRUE(table.Remove(&stranger));
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_NE(table.FindKey(1), nullptr);
  EXPECT_NE(table.FindKey(1), &stranger);
  EXPECT_TRUE(deleted.empty());
}

TEST(HashTblTest, LinkWordsHoldTheNextElementOrTheEndMarker) {
  IntTblC table(false);
  // With 31 buckets, 3 and 34 both land in bucket 3 and 4 lands alone in bucket 4.
  IntElementC a(3), b(3 + 31), c(4);  // a and b share bucket 3
  ASSERT_TRUE(table.Insert(&a));
  ASSERT_TRUE(table.Insert(&b));
  ASSERT_TRUE(table.Insert(&c));
  EXPECT_EQ(table.EndMarker() & 1, 1u);
  // b was linked at the head of the chain, in front of a.
  EXPECT_EQ(b.LinkWord(), reinterpret_cast<std::uintptr_t>(static_cast<HashElementC*>(&a)));
  EXPECT_EQ(a.LinkWord(), table.EndMarker());
  EXPECT_EQ(c.LinkWord(), table.EndMarker());
  ASSERT_TRUE(table.Remove(&b));
  EXPECT_EQ(b.LinkWord(), 0u);
  EXPECT_EQ(a.LinkWord(), table.EndMarker());
  // The stack elements are destroyed before the table, so the table is cleared while they still
  // exist.
  table.Clear(false);
  EXPECT_EQ(a.LinkWord(), 0u);
  EXPECT_EQ(c.LinkWord(), 0u);
}

TEST(HashTblTest, ANewElementIsInNoTable) {
  IntElementC element(7);
  EXPECT_EQ(element.LinkWord(), 0u);
  EXPECT_FALSE(element.InTable());
  IntTblC table(false);
  ASSERT_TRUE(table.Insert(&element));
  EXPECT_TRUE(element.InTable());
  EXPECT_EQ(table.FindKey(7), &element);
  ASSERT_TRUE(table.Remove(&element));
  EXPECT_FALSE(element.InTable());
}

// Even an owning table neither deletes nor hands back an element reinserted into itself, and the
// count stays 3.
TEST(HashTblTest, ReinsertingAMemberKeepsItInPlace) {
  std::vector<std::int32_t> deleted;
  IntTblC table(true);
  InsertKeys(table, 0, 3, &deleted);
  IntElementC* member = table.FindKey(1);
  HashElementC* old = nullptr;
  EXPECT_TRUE(table.Insert(member, &old));
  EXPECT_EQ(old, nullptr);
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.FindKey(1), member);
  EXPECT_TRUE(deleted.empty());
}

// The element's chain ends with first's marker, so second refuses it.
TEST(HashTblTest, AnElementOfAnotherTableIsRefused) {
  IntTblC first(false);
  IntTblC second(false);
  IntElementC element(5);
  ASSERT_TRUE(first.Insert(&element));
  EXPECT_FALSE(second.Insert(&element));
  EXPECT_EQ(second.Count(), 0u);
  EXPECT_EQ(first.FindKey(5), &element);
  EXPECT_EQ(element.LinkWord(), first.EndMarker());
  first.Clear(false);
}

TEST(HashTblTest, ClearEmptiesTheTableAndDeletesWhenAsked) {
  struct Case {
    bool owns;
    bool delete_elements;
    bool deletes;
  } const cases[] = {
      {true, false, true}, {true, true, true}, {false, true, true}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "owns " << c.owns << " delete " << c.delete_elements);
    std::vector<std::int32_t> deleted;
    std::vector<std::unique_ptr<IntElementC>> keep;
    IntTblC table(c.owns);
    for (std::int32_t key = 0; key < 100; ++key) {
      keep.push_back(std::make_unique<IntElementC>(key, &deleted));
      ASSERT_TRUE(table.Insert(keep.back().get()));
    }
    // When Clear will delete, ownership is released so that keep does not free the elements again.
    if (c.deletes) {
      for (auto& element : keep) element.release();
    }
    const std::uint32_t buckets = table.BucketCount();
    table.Clear(c.delete_elements);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.BucketCount(), buckets);
    EXPECT_EQ(table.NextElement(), nullptr);
    for (std::int32_t key = 0; key < 100; ++key) EXPECT_EQ(table.FindKey(key), nullptr);
    EXPECT_EQ(deleted.size(), c.deletes ? 100u : 0u);
    if (!c.deletes) {
      for (const auto& element : keep) EXPECT_FALSE(element->InTable());
    }
  }
}

TEST(HashTblTest, DestructionDeletesOwnedElementsAndFreesOthers) {
  std::vector<std::int32_t> deleted;
  {
    IntTblC table(true);
    // The 70 insertions pass the growth to 47 buckets; the destructor deletes every owned element.
    InsertKeys(table, 0, 70, &deleted);
  }
  EXPECT_EQ(deleted.size(), 70u);

  deleted.clear();
  // a and b outlive the non-owning table, so the test can see that its destructor zeroed their
  // link words.
  IntElementC a(1, &deleted), b(2, &deleted);
  {
    IntTblC table(false);
    ASSERT_TRUE(table.Insert(&a));
    ASSERT_TRUE(table.Insert(&b));
  }
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(a.LinkWord(), 0u);
  EXPECT_EQ(b.LinkWord(), 0u);
}

TEST(HashTblTest, NextElementWalksBucketsInOrderAndChainsFromTheHead) {
  IntTblC table(true);
  // Keys 2 and 33 share bucket 2; 33 went in last, so it heads the chain.
  for (const std::int32_t key : {5, 2, 33, 0, 30}) InsertKeys(table, key, 1);
  // Buckets come in ascending order (0, 2, 5, 30), and bucket 2 is walked from its head: 33, then
  // 2.
  EXPECT_EQ(table.Walk(), (std::vector<std::int32_t>{0, 33, 2, 5, 30}));
}

TEST(HashTblTest, NextElementStaysAtTheEndUntilReset) {
  IntTblC table(true);
  InsertKeys(table, 0, 2);
  table.ResetIteration();
  ASSERT_NE(table.NextElement(), nullptr);
  ASSERT_NE(table.NextElement(), nullptr);
  // Once at the end, the cursor keeps returning null until it is reset.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.NextElement(), nullptr);
  table.ResetIteration();
  EXPECT_NE(table.NextElement(), nullptr);
}

TEST(HashTblTest, ChangesRestartTheWalk) {
  IntTblC table(true);
  InsertKeys(table, 0, 3);
  table.ResetIteration();
  ASSERT_EQ(static_cast<IntElementC*>(table.NextElement())->Key(), 0);
  ASSERT_EQ(static_cast<IntElementC*>(table.NextElement())->Key(), 1);
  InsertKeys(table, 10, 1);
  // The insertion of key 10 restarted the walk, so 0 comes again.
  EXPECT_EQ(static_cast<IntElementC*>(table.NextElement())->Key(), 0);

  // Removing (and deleting) the element the cursor stands on restarts the walk as well.
  HashElementC* current = table.NextElement();
  ASSERT_EQ(static_cast<IntElementC*>(current)->Key(), 1);
  ASSERT_TRUE(table.Remove(current));
  EXPECT_EQ(static_cast<IntElementC*>(table.NextElement())->Key(), 0);
  // With key 1 gone, a full walk shows 0, 2, 10 in bucket order.
  EXPECT_EQ(table.Walk(), (std::vector<std::int32_t>{0, 2, 10}));
}

TEST(HashTblTest, RehashKeepsTheOrderWithinAChain) {
  IntTblC table(true);
  // Multiples of 31 * 47 fall into bucket 0 at both sizes; the chain holds them newest first.
  constexpr std::int32_t kStep = 31 * 47;
  for (std::int32_t i = 0; i < 5; ++i) InsertKeys(table, i * kStep, 1);
  EXPECT_EQ(table.Walk(), (std::vector<std::int32_t>{4 * kStep, 3 * kStep, 2 * kStep, kStep, 0}));
  // The 65th element forces the rehash to 47 buckets; the five multiples must still open the walk,
  // newest first.
  InsertKeys(table, 1, 60);
  ASSERT_EQ(table.BucketCount(), 47u);
  const std::vector<std::int32_t> walk = table.Walk();
  ASSERT_GE(walk.size(), 5u);
  EXPECT_EQ(std::vector<std::int32_t>(walk.begin(), walk.begin() + 5),
            (std::vector<std::int32_t>{4 * kStep, 3 * kStep, 2 * kStep, kStep, 0}));
}

TEST(HashTblTest, BucketIndexPastTheBucketCountIsReduced) {
  UnreducedTblC table;
  for (const std::int32_t key : {0, 30, 31, 1000, 123456}) InsertKeys(table, key, 1);
  for (const std::int32_t key : {0, 30, 31, 1000, 123456}) EXPECT_NE(table.FindKey(key), nullptr);
  // 62 would share a bucket with 0 and 31 after reduction, yet Find still compares keys and finds
  // nothing.
  EXPECT_EQ(table.FindKey(62), nullptr);
  EXPECT_TRUE(table.Remove(table.FindKey(1000)));
  EXPECT_EQ(table.Count(), 4u);
}

}  // namespace
