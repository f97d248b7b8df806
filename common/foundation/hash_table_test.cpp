/*
 * Tests the intrusive linear-hashing table and its chain primitives with NumberElemC elements and
 * NumberTableC tables. Most tests build a table, link stack or heap elements, and then check the
 * results of lookups and changes against CheckedElements, which walks every chain and compares it
 * with the table's counters. Elements that are still linked when a test ends are unlinked by Clear
 * or by the table's destructor, so their own destructors find a link word of 0. The iterator tests
 * check the change counter rule: any change after Reset makes the iterator report
 * kHashTableChanged.
 */
#include "common/foundation/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// An element keyed by a number. It counts its deletions and, deleted while in a table, leaves it
// first.
class NumberElemC : public HashElemI {
 public:
  // deletions is optional; when it is given, each destruction adds one to the counter the test
  // owns.
  explicit NumberElemC(std::uint32_t key, int* deletions = nullptr)
      : key_(key), deletions_(deletions) {}
  ~NumberElemC() override {
    if (deletions_) ++*deletions_;
    // An element destroyed while it is still linked leaves its table through UnlinkHashElem, which
    // finds the table through the chain's end marker, so the table's count stays right.
    if (link_ != 0) UnlinkHashElem(this);
  }

  LinkWord* NextLink() override { return &link_; }
  std::uint32_t* HashWord() override { return &hash_; }
  const void* Key() override { return &key_; }
  // The table argument is ignored: number keys have no settings such as letter case.
  bool KeyEquals(const void* key, HashTableC*) override {
    return key_ == *static_cast<const std::uint32_t*>(key);
  }

  std::uint32_t key() const { return key_; }
  LinkWord link() const { return link_; }

 private:
  std::uint32_t key_;
  // Starts at 0, the "in no chain" value, which Insert needs before it will link the element.
  LinkWord link_ = 0;
  std::uint32_t hash_ = 0;
  int* deletions_;
};

// The hash of a key is the key itself, or (scrambled) its HashBytes, which spreads keys over
// every bucket.
class NumberTableC : public HashTableC {
 public:
  explicit NumberTableC(bool scramble = false) : scramble_(scramble) {}
  std::uint32_t HashKey(const void* key) override {
    const std::uint32_t value = *static_cast<const std::uint32_t*>(key);
    // Unscrambled, the hash is the key itself, so consecutive keys land in consecutive buckets;
    // scrambled, HashBytes of the key's four bytes is used.
    return scramble_ ? HashBytes(&value, sizeof value) : value;
  }

  NumberElemC* FindNumber(std::uint32_t key) { return static_cast<NumberElemC*>(Find(&key)); }

 private:
  bool scramble_;
};

// Walks every chain and checks the table's bookkeeping against it; returns the elements.
std::vector<NumberElemC*> CheckedElements(NumberTableC& table) {
  std::vector<NumberElemC*> elements;
  std::uint32_t empty = 0;
  const std::uint32_t buckets = table.BucketCount();
  // A mask of the form 2^k - 1 has no bit in common with mask + 1; for example, 7 & 8 == 0.
  EXPECT_EQ(table.Mask() & (table.Mask() + 1), 0u) << "mask of the form 2^k - 1";
  // Together with the next check, the count must lie in (mask >> 1, mask + 1]; for example, 5
  // buckets with mask 7 passes (3 < 5 and 7 >= 4).
  EXPECT_GE(table.Mask(), buckets - 1);
  EXPECT_LT(table.Mask() >> 1, buckets);
  for (std::uint32_t b = 0; b < buckets; ++b) {
    LinkWord word = *table.Head(b);
    // A head with bit 0 set is already the end marker, so its bucket is empty.
    if (word & 1) ++empty;
    while (!(word & 1)) {
      auto* element = static_cast<NumberElemC*>(reinterpret_cast<HashElemI*>(word));
      // Each element must sit in the bucket that its stored hash selects, as BucketOf computes it.
      EXPECT_EQ(table.BucketOf(*element->HashWord()), b);
      elements.push_back(element);
      word = *element->NextLink();
    }
    // Every chain, including an empty one, must end with this table's own end marker.
    EXPECT_EQ(word, table.EndMarker()) << "bucket " << b;
  }
  EXPECT_EQ(empty, table.EmptyBucketCount());
  EXPECT_EQ(elements.size(), table.Count());
  return elements;
}

// Sends a print call into a temporary file and reads back up to 255 bytes, so the debug formats
// can be compared as strings.
std::string Printed(void (*print)(std::FILE*, void*), void* argument) {
  std::FILE* stream = std::tmpfile();
  if (!stream) return "<no temporary file>";
  print(stream, argument);
  std::fflush(stream);
  std::rewind(stream);
  char buffer[256] = {};
  const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, stream);
  std::fclose(stream);
  return std::string(buffer, length);
}

// Uses the same %p conversion as the printers, so the expected text matches on any platform.
std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// ---- Hashes

TEST(HashTableTest, ByteAndTextHashesMatchTheirVectors) {
  // Empty input hashes to 0, and a null pointer with length 0 is accepted.
  EXPECT_EQ(HashBytes("", 0), 0u);
  EXPECT_EQ(HashBytes(nullptr, 0), 0u);
  EXPECT_EQ(HashText(""), 0u);
  // Fixed values pin down the mixing; the byte and text results for the same letters differ
  // because the two hashes read each group in opposite byte order.
  EXPECT_EQ(HashBytes("abc", 3), 0x40AEFA67u);
  EXPECT_EQ(HashText("abc"), 0x944B03EBu);
  EXPECT_EQ(HashBytes("abcd", 4), 0x405C1009u);
  EXPECT_EQ(HashText("abcd"), 0xF04B03CEu);
  // Bytes past the given length, and past the NUL, do not count.
  EXPECT_EQ(HashBytes("abcdef", 3), 0x40AEFA67u);
  EXPECT_EQ(HashText("abc\0def"), 0x944B03EBu);
}

// ---- Growth

TEST(HashTableTest, NewTableHasOneBucketAndMaskZero) {
  NumberTableC table;
  EXPECT_EQ(table.BucketCount(), 1u);
  EXPECT_EQ(table.Mask(), 0u);
  EXPECT_EQ(table.EmptyBucketCount(), 1u);
  EXPECT_EQ(table.Count(), 0u);
}

// Each case gives the bucket count and mask after that many inserts from a new table. For example,
// 4 elements in 4 buckets is a load of 1.0 > 0.9, so a fifth bucket is added, and the mask rises
// from 3 to 7 because bucket 4 needs bit 2. For 10 inserts, 10/10 and then 10/11 ≈ 0.909 both
// exceed 0.9, so one insert adds two buckets (10 → 12).
TEST(HashTableTest, BucketsGrowOneAtATimeKeepingTheLoadAtMostNineTenths) {
  const struct {
    std::uint32_t inserts;
    std::uint32_t buckets;
    std::uint32_t mask;
  } cases[] = {{1, 2, 1}, {3, 4, 3}, {4, 5, 7}, {9, 10, 15}, {10, 12, 15}, {20, 23, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inserts);
    NumberTableC table;
    std::vector<std::unique_ptr<NumberElemC>> elements;
    for (std::uint32_t i = 0; i < c.inserts; ++i) {
      elements.push_back(std::make_unique<NumberElemC>(i));
      ASSERT_TRUE(table.Insert(elements.back().get()));
    }
    EXPECT_EQ(table.BucketCount(), c.buckets);
    EXPECT_EQ(table.Mask(), c.mask);
    CheckedElements(table);
  }
}

TEST(HashTableTest, BucketCountIsTheSmallestWithLoadAtMostNineTenths) {
  for (bool scramble : {false, true}) {
    NumberTableC table(scramble);
    std::vector<std::unique_ptr<NumberElemC>> elements;
    for (std::uint32_t n = 1; n <= 300; ++n) {
      // The multiplier is odd, so the 300 products, taken modulo 2^32, are distinct keys.
      elements.push_back(std::make_unique<NumberElemC>(n * 2654435761u));
      table.Insert(elements.back().get());
      // The smallest count above n with n / count ≤ 0.9; for example, n = 10 gives 11 and then 12.
      std::uint32_t expected = n + 1;
      while (static_cast<double>(n) / expected > 0.9) ++expected;
      ASSERT_EQ(table.BucketCount(), expected) << n;
    }
    auto found = CheckedElements(table);
    EXPECT_EQ(found.size(), 300u);
    for (auto& element : elements) EXPECT_EQ(table.FindNumber(element->key()), element.get());
  }
}

// ---- Lookups and changes

TEST(HashTableTest, EqualKeysAreKeptAndFoundNewestFirst) {
  // Equal keys are both kept; Find gives the one inserted last, and FindNext goes on to the older
  // one.
  NumberTableC table;
  NumberElemC older(5);
  NumberElemC newer(5);
  NumberElemC other(6);
  table.Insert(&older);
  table.Insert(&other);
  table.Insert(&newer);
  const std::uint32_t key = 5;
  EXPECT_EQ(table.Find(&key), &newer);
  EXPECT_EQ(table.FindNext(&newer, &key), &older);
  // A null element stands for Find's result, so this returns the second element with key 5.
  EXPECT_EQ(table.FindNext(nullptr, &key), &older);
  EXPECT_EQ(table.FindNext(&older, &key), nullptr);
  const std::uint32_t missing = 7;
  EXPECT_EQ(table.Find(&missing), nullptr);
  EXPECT_EQ(table.FindNext(nullptr, &missing), nullptr);
  const std::uint32_t single = 6;
  EXPECT_EQ(table.FindNext(nullptr, &single), nullptr);
}

TEST(HashTableTest, ReplaceRemoveAndDeleteKey) {
  int deletions = 0;
  NumberTableC table;
  // Heap-allocated with the counter, so its deletion can be observed.
  auto* first = new NumberElemC(1, &deletions);
  table.Insert(first);
  NumberElemC second(1);
  EXPECT_EQ(table.Replace(&second), first);
  // Replace returns the old element already unlinked, so deleting it does not touch the table.
  EXPECT_EQ(first->link(), 0u);
  // The destructor sees a link word of 0 and does not unlink; deletions becomes 1.
  delete first;
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.FindNumber(1), &second);
  NumberElemC third(3);
  // With no equal key present, Replace only inserts, so the count rises to 2.
  EXPECT_EQ(table.Replace(&third), nullptr);
  EXPECT_EQ(table.Count(), 2u);

  const std::uint32_t one = 1;
  EXPECT_EQ(table.Remove(&one), &second);
  EXPECT_EQ(table.Remove(&one), nullptr);
  EXPECT_EQ(second.link(), 0u);

  table.Insert(new NumberElemC(9, &deletions));
  const std::uint32_t nine = 9;
  // DeleteKey goes through DeleteObject and so through the destructor; deletions reaches 2, and a
  // second call finds nothing.
  EXPECT_TRUE(table.DeleteKey(&nine));
  EXPECT_FALSE(table.DeleteKey(&nine));
  EXPECT_EQ(deletions, 2);
  // Only third remains.
  EXPECT_EQ(table.Count(), 1u);
  table.Clear();
  CheckedElements(table);
}

// An element that is already linked is refused by the same table and by another table, and none of
// these attempts counts as a change.
TEST(HashTableTest, AnElementAlreadyInAChainIsNotLinkedTwice) {
  NumberTableC table;
  NumberTableC other;
  NumberElemC element(4);
  ASSERT_TRUE(table.Insert(&element));
  const std::uint32_t changes = table.ChangeCount();
  EXPECT_FALSE(table.Insert(&element));
  EXPECT_FALSE(other.Insert(&element));
  EXPECT_EQ(table.Replace(&element), nullptr);
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(other.Count(), 0u);
  EXPECT_EQ(table.ChangeCount(), changes);
  EXPECT_EQ(CheckedElements(table).size(), 1u);
}

TEST(HashTableTest, UnlinkReportsElementsThatAreNotInTheTable) {
  NumberTableC table;
  NumberTableC other;
  NumberElemC loose(1);
  // A loose element has link word 0, so both ways of unlinking report false.
  EXPECT_FALSE(table.Unlink(&loose));
  EXPECT_FALSE(UnlinkHashElem(&loose));
  NumberElemC elsewhere(1);
  other.Insert(&elsewhere);
  // An element linked in another table is not in the chain that its hash selects here, so this
  // table refuses it and the other table keeps it.
  EXPECT_FALSE(table.Unlink(&elsewhere));
  EXPECT_EQ(other.Count(), 1u);

  NumberElemC element(2);
  table.Insert(&element);
  const std::uint32_t empty = table.EmptyBucketCount();
  EXPECT_TRUE(table.Unlink(&element));
  // The element was the only one in its bucket, so unlinking it empties one more bucket.
  EXPECT_EQ(table.EmptyBucketCount(), empty + 1);
  EXPECT_EQ(element.link(), 0u);
  EXPECT_FALSE(table.Unlink(&element));
  EXPECT_EQ(table.Count(), 0u);
}

TEST(HashTableTest, UnlinkHashElemFindsTheTableThroughTheChainEnd) {
  NumberTableC table;
  std::vector<std::unique_ptr<NumberElemC>> elements;
  for (std::uint32_t i = 0; i < 40; ++i) {
    // 40 elements share 7 keys, so the chains hold many equal keys.
    elements.push_back(std::make_unique<NumberElemC>(i % 7));
    table.Insert(elements.back().get());
  }
  // HashElemChainEnd follows each element's chain to its end marker, which names the table.
  for (auto& element : elements) EXPECT_EQ(HashElemChainEnd(element.get()), &table);
  EXPECT_TRUE(UnlinkHashElem(elements[12].get()));
  EXPECT_EQ(HashElemChainEnd(elements[12].get()), nullptr);
  EXPECT_FALSE(UnlinkHashElem(elements[12].get()));
  EXPECT_EQ(table.Count(), 39u);
  EXPECT_EQ(CheckedElements(table).size(), 39u);
}

TEST(HashTableTest, ElementsRemovingThemselvesLeaveTheTableConsistent) {
  int deletions = 0;
  NumberTableC table(true);
  std::vector<NumberElemC*> elements;
  for (std::uint32_t i = 0; i < 50; ++i) {
    elements.push_back(new NumberElemC(i, &deletions));
    table.Insert(elements.back());
  }
  // Each delete runs the destructor's UnlinkHashElem on an element that is still linked.
  for (std::uint32_t i = 0; i < 50; i += 2) delete elements[i];
  // The change count is taken after the self-removals, so the next check counts only DeleteAll.
  const std::uint32_t changes = table.ChangeCount();
  EXPECT_EQ(deletions, 25);
  EXPECT_EQ(table.Count(), 25u);
  for (std::uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(table.FindNumber(i) != nullptr, i % 2 == 1) << i;
  }
  CheckedElements(table);
  table.DeleteAll();
  // DeleteAll counts as one change, however many elements it deletes.
  EXPECT_EQ(table.ChangeCount(), changes + 1);
  EXPECT_EQ(deletions, 50);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.EmptyBucketCount(), table.BucketCount());
}

TEST(HashTableTest, ClearAndDestructionUnlinkWithoutDeleting) {
  int deletions = 0;
  // a and b outlive the table, so the table's destructor must leave them unlinked.
  NumberElemC a(1, &deletions);
  NumberElemC b(2, &deletions);
  {
    NumberTableC table;
    table.Insert(&a);
    table.Insert(&b);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.EmptyBucketCount(), table.BucketCount());
    EXPECT_EQ(a.link(), 0u);
    table.Insert(&a);
    table.Insert(&b);
  }
  // The destructor set the link words to 0, so the elements' own destructors will not reach the
  // destroyed table.
  EXPECT_EQ(a.link(), 0u);
  EXPECT_EQ(b.link(), 0u);
  EXPECT_EQ(deletions, 0);
}

TEST(HashTableTest, RandomChangesKeepTheBookkeeping) {
  std::mt19937 random(99);
  NumberTableC table(true);
  // A multimap keeps equal keys in insertion order, so the last entry of each key's range is the
  // one Find gives.
  std::multimap<std::uint32_t, std::unique_ptr<NumberElemC>> model;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t key = random() % 200;
    // About two thirds of the steps insert and one third remove.
    if (random() % 3 != 0) {
      auto element = std::make_unique<NumberElemC>(key);
      table.Insert(element.get());
      model.emplace(key, std::move(element));
    } else if (auto* removed = static_cast<NumberElemC*>(table.Remove(&key))) {
      // The newest element with the key goes; it was the last one the model added.
      auto range = model.equal_range(key);
      auto newest = std::prev(range.second);
      ASSERT_EQ(newest->second.get(), removed);
      model.erase(newest);
    } else {
      // A null from Remove must mean the model holds no element with the key.
      ASSERT_EQ(model.count(key), 0u);
    }
  }
  auto elements = CheckedElements(table);
  EXPECT_EQ(elements.size(), model.size());
  // Unlinks everything so the model's elements find link words of 0 when they are destroyed.
  table.Clear();
}

// ---- Iteration

TEST(HashTableTest, IterationVisitsEveryElementOnceAtEverySize) {
  for (bool scramble : {false, true}) {
    NumberTableC table(scramble);
    std::vector<std::unique_ptr<NumberElemC>> elements;
    // The walk runs before each insert, so after n inserts exactly n distinct elements must be
    // seen.
    for (std::uint32_t n = 0; n <= 130; ++n) {
      std::set<HashElemI*> seen;
      HashIteratorC iterator(&table, true);
      // Starts at 1, so the checks prove that Next writes 0.
      std::uint32_t status = 1;
      for (HashElemI* element = iterator.Next(&status); element; element = iterator.Next(&status)) {
        EXPECT_TRUE(seen.insert(element).second) << "visited twice";
        EXPECT_EQ(status, 0u);
      }
      EXPECT_EQ(status, 0u);
      ASSERT_EQ(seen.size(), n) << "after " << n << " inserts";
      elements.push_back(std::make_unique<NumberElemC>(n * 37));
      table.Insert(elements.back().get());
    }
    table.Clear();
  }
}

TEST(HashTableTest, FirstOfEachKeyIterationGivesTheNewestOfEachKey) {
  NumberTableC table;
  std::vector<std::unique_ptr<NumberElemC>> elements;
  std::map<std::uint32_t, NumberElemC*> newest;
  for (std::uint32_t i = 0; i < 60; ++i) {
    // 60 elements over 11 keys; newest keeps the last one inserted for each key, which is Find's
    // result.
    elements.push_back(std::make_unique<NumberElemC>(i % 11));
    table.Insert(elements.back().get());
    newest[i % 11] = elements.back().get();
  }
  HashIteratorC iterator(&table, false);
  std::map<std::uint32_t, HashElemI*> visited;
  // Current advances first when there is no current element, so it yields the first element.
  for (HashElemI* element = iterator.Current(nullptr); element; element = iterator.Next(nullptr)) {
    const auto key = static_cast<NumberElemC*>(element)->key();
    EXPECT_TRUE(visited.emplace(key, element).second) << "key " << key << " twice";
  }
  ASSERT_EQ(visited.size(), newest.size());
  for (const auto& [key, element] : newest) EXPECT_EQ(visited[key], element);
  HashIteratorC all(&table, true);
  std::size_t count = 0;
  while (all.Next(nullptr)) ++count;
  EXPECT_EQ(count, 60u);
  table.Clear();
}

TEST(HashTableTest, IteratorReportsAChangedTableUntilReset) {
  NumberTableC table;
  NumberElemC a(1);
  NumberElemC b(2);
  NumberElemC c(3);
  table.Insert(&a);
  table.Insert(&b);
  using Change = void (*)(NumberTableC&, NumberElemC&);
  // Each change is a different kind: insert, unlink, clear and remove by key.
  const Change changes[] = {
      [](NumberTableC& t, NumberElemC& e) { t.Insert(&e); },
      [](NumberTableC& t, NumberElemC&) { t.Unlink(static_cast<NumberElemC*>(t.FindNumber(1))); },
      [](NumberTableC& t, NumberElemC&) { t.Clear(); },
      [](NumberTableC& t, NumberElemC&) {
        const std::uint32_t key = 2;
        t.Remove(&key);
      },
  };
  for (Change change : changes) {
    // Each round starts from a table holding only a and b and a freshly built iterator.
    table.Clear();
    table.Insert(&a);
    table.Insert(&b);
    HashIteratorC iterator(&table, true);
    std::uint32_t status = 1;
    ASSERT_NE(iterator.Current(&status), nullptr);
    EXPECT_EQ(status, 0u);
    change(table, c);
    // Cleared to 0, so the write of kHashTableChanged can be observed.
    status = 0;
    EXPECT_EQ(iterator.Current(&status), nullptr);
    EXPECT_EQ(status, kHashTableChanged);
    status = 0;
    EXPECT_EQ(iterator.Next(&status), nullptr);
    EXPECT_EQ(status, kHashTableChanged);
    EXPECT_EQ(iterator.NextElement(), nullptr);
    // Reset takes in the new change count, and the status becomes 0 again.
    iterator.Reset();
    status = 1;
    iterator.Next(&status);
    EXPECT_EQ(status, 0u);
  }
  table.Clear();
}

TEST(HashTableTest, IteratorOfAnEmptyTableEndsAtOnce) {
  NumberTableC table;
  HashIteratorC iterator(&table, true);
  std::uint32_t status = 1;
  // Even an empty table gives status 0, not kHashTableChanged.
  EXPECT_EQ(iterator.Current(&status), nullptr);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(iterator.Next(&status), nullptr);
  EXPECT_EQ(iterator.NextElement(), nullptr);
}

// ---- Chain primitives and debug prints

TEST(HashTableTest, ChainPrimitivesWorkOnAHeadWithoutATable) {
  LinkWord head = 0;
  // Without a table, the end marker is the head's own address with bit 0 set.
  HashBucketInit(&head, nullptr);
  EXPECT_EQ(head, reinterpret_cast<LinkWord>(&head) | 1);
  NumberElemC a(1);
  NumberElemC b(2);
  NumberElemC c(3);
  // Pushing c, b and then a at the head builds the chain a → b → c.
  for (NumberElemC* element : {&c, &b, &a}) {
    *element->NextLink() = head;
    // Link words hold HashElemI addresses, so the element is converted to that base before it is
    // stored.
    head = reinterpret_cast<LinkWord>(static_cast<HashElemI*>(element));
  }
  EXPECT_TRUE(HashBucketUnlink(&head, &b));
  EXPECT_EQ(b.link(), 0u);
  EXPECT_FALSE(HashBucketUnlink(&head, &b));
  // After b is unlinked, a points straight to c.
  EXPECT_EQ(*a.NextLink(), reinterpret_cast<LinkWord>(static_cast<HashElemI*>(&c)));
  HashBucketUnlinkAll(&head);
  EXPECT_EQ(a.link(), 0u);
  EXPECT_EQ(c.link(), 0u);
  EXPECT_EQ(head, reinterpret_cast<LinkWord>(&head) | 1);

  NumberTableC table;
  HashBucketInit(&head, &table);
  EXPECT_EQ(head, table.EndMarker());
}

TEST(HashTableTest, DebugPrintsShowElementNextAndHash) {
  NumberTableC table;
  // Both elements have the same key, so they share a chain, and b, inserted last, is its head.
  NumberElemC a(0x1234);
  NumberElemC b(0x1234);
  table.Insert(&a);
  table.Insert(&b);
  auto chain = [](std::FILE* stream, void* element) {
    static_cast<HashElemI*>(element)->PrintChain(stream);
  };
  // b is the head of the chain and points to a; a's next is the end marker, printed as null.
  EXPECT_EQ(
      Printed(chain, static_cast<HashElemI*>(&b)),
      Address(static_cast<HashElemI*>(&b)) + "(n " + Address(static_cast<HashElemI*>(&a)) + ")");
  EXPECT_EQ(Printed(chain, static_cast<HashElemI*>(&a)),
            Address(static_cast<HashElemI*>(&a)) + "(n " + Address(nullptr) + ")");
  auto hash = [](std::FILE* stream, void* element) {
    static_cast<HashElemI*>(element)->PrintHash(stream, 0xFF);
  };
  // The unscrambled hash is the key 0x1234, and masking it with 0xFF leaves 0x34.
  EXPECT_EQ(Printed(hash, static_cast<HashElemI*>(&a)),
            Address(static_cast<HashElemI*>(&a)) + "(0x34)");
  table.Clear();
}

}  // namespace
