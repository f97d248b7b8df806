/*
 * Tests the foundation's linked containers (list, vector, stack, map, byte string and bitset) and
 * their iterators through public calls only. A counting memory manager turns each copy of a word
 * into word + 1000 and records every non-null word it destroys in a Tally that all its clones
 * share. That lets a test see what a container copied or freed even after the container is gone.
 * Values walks the nodes and checks that the previous links, the first and last node and Count
 * agree, so most checks compare against its result. TensListC, NumberMapC and TextMapC override
 * Compare to reach the ordered and duplicate-refusing paths.
 */
#include "common/foundation/stl_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/stl_containers.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/text_conversions.h"

namespace {

using foundation_testing::Utf8;

using Words = std::vector<stl_Word>;

// What a CountingManagerC and its clones did.
struct Tally {
  // Counts every Copy call, null words included, because the increment comes before the null
  // check.
  int copies = 0;
  Words destroyed;  // every non-null word destroyed, in order
};

// Copies a word as word + kCopyOffset (so a copy is told apart from its source) and records
// what it destroys. Clones share the tally.
class CountingManagerC : public stl_ObjectMemoryManagerI {
 public:
  // With this offset a copy of 3 is 1003, which is how the copy test tells copied words from the
  // source's words.
  static constexpr stl_Word kCopyOffset = 1000;

  // The tally is held by shared_ptr, so the test's handle and every clone write to one record that
  // outlives each manager.
  explicit CountingManagerC(std::shared_ptr<Tally> tally) : tally_(std::move(tally)) {}
  stl_Word Copy(stl_Word value) override {
    ++tally_->copies;
    // Null maps to null, so a null word never gains the offset.
    return value == 0 ? 0 : value + kCopyOffset;
  }
  void Destroy(stl_Word value) override {
    // Zero is skipped, so destroyed lists only real words.
    if (value != 0) tally_->destroyed.push_back(value);
  }
  std::unique_ptr<stl_ObjectMemoryManagerI> Clone() const override {
    // The clone gets the same tally, so a copied container's destroys land in the list the test
    // reads.
    return std::make_unique<CountingManagerC>(tally_);
  }

 private:
  std::shared_ptr<Tally> tally_;
};

std::unique_ptr<stl_ObjectMemoryManagerI> Counting(const std::shared_ptr<Tally>& tally) {
  return std::make_unique<CountingManagerC>(tally);
}

// The values from first to last, checking on the way that the links, first/last and the count
// agree.
Words Values(const stl_ListC& list) {
  Words values;
  // Tracks the node visited last: each node's previous link must equal it, and for the first node
  // it must be null.
  const stl_NodeC* previous = nullptr;
  for (const stl_NodeC* node = list.FirstNode(); node; node = node->next) {
    EXPECT_EQ(node->previous, previous);
    values.push_back(node->value);
    previous = node;
  }
  // After the walk, previous is the last node reached, or null for an empty list.
  EXPECT_EQ(list.LastNode(), previous);
  EXPECT_EQ(list.Count(), static_cast<std::int32_t>(values.size()));
  return values;
}

// Reads keys without checking links; the tests call Values on the same map to check the links.
Words Keys(const stl_ListC& list) {
  Words keys;
  for (const stl_NodeC* node = list.FirstNode(); node; node = node->next) keys.push_back(node->key);
  return keys;
}

void InsertAll(stl_ListC& list, const Words& values) {
  for (stl_Word value : values) list.InsertValue(value);
}

// Orders by tens only, so that values of equal rank can be told apart.
class TensListC : public stl_ListC {
 public:
  // The arguments are the value and key managers (none here), then sorted = true and unique =
  // false, in the order the flag test uses.
  TensListC() : stl_ListC(nullptr, nullptr, true, false) {}
  std::int32_t Compare(stl_Word a, stl_Word b) const override {
    // Only the tens digit ranks: 11 and 12 both rank 1, so they compare equal while 5 ranks 0.
    return stl_ListC::Compare(a / 10, b / 10);
  }
};

// A map ordered by numeric keys, as the maps derived from stl_MapC order theirs.
class NumberMapC : public stl_MapC {
 public:
  using stl_MapC::stl_MapC;
  NumberMapC(const NumberMapC&) = default;
  // With this override the tests expect ordered keys and refused duplicates, where the base
  // stl_MapC puts each entry first.
  std::int32_t Compare(stl_Word a, stl_Word b) const override { return stl_ListC::Compare(a, b); }
};

// A map from StringC keys to StringC values, keys ordered by StringC::Compare.
class TextMapC : public stl_MapC {
 public:
  // Both managers handle StringC, so keys and values are heap StringC words that the map copies
  // and destroys.
  TextMapC()
      : stl_MapC(std::make_unique<stl_StringCMemoryManagerC>(),
                 std::make_unique<stl_StringCMemoryManagerC>()) {}
  TextMapC(const TextMapC&) = default;
  std::int32_t Compare(stl_Word a, stl_Word b) const override {
    // Both words are StringC pointers; a null word would be dereferenced here.
    return stl_PointerOf<const StringC>(a)->Compare(*stl_PointerOf<const StringC>(b));
  }
  // The value stored under the key, or null.
  const StringC* Find(const StringC& key) const {
    // A linear scan from the first node until End.
    for (stl_iterator it(*this); it.NotAt(End()); it.Next()) {
      // The key word points at the caller's StringC, which Compare only reads.
      if (Compare(it.Current()->key, stl_WordOf(&key)) == 0) {
        return stl_PointerOf<const StringC>(it.Value());
      }
    }
    return nullptr;
  }
};

// Allocates a heap StringC; a container that accepts the word takes it over, and a refused one
// stays with the caller.
stl_Word NewText(const char* text) { return stl_WordOf(new StringC(FromUtf8(text))); }

TEST(StlListTest, InsertValueFollowsTheSortedAndUniqueFlags) {
  struct Case {
    bool sorted;
    bool unique;
    Words expected;
    std::vector<bool> accepted;
  };
  // The repeated 1 shows the unique flag refusing a duplicate.
  const Words inputs = {3, 1, 2, 1};
  // For example, sorted and unique take 3, 1 and 2 in order 1, 2, 3, then refuse the second 1 with
  // null.
  const Case cases[] = {
      {false, false, {3, 1, 2, 1}, {true, true, true, true}},
      {true, false, {1, 1, 2, 3}, {true, true, true, true}},
      {false, true, {3, 1, 2}, {true, true, true, false}},
      {true, true, {1, 2, 3}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sorted " << c.sorted << " unique " << c.unique);
    stl_ListC list(nullptr, nullptr, c.sorted, c.unique);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      stl_ListC* result = list.InsertValue(inputs[i]);
      EXPECT_EQ(result, c.accepted[i] ? &list : nullptr) << "value " << i;
    }
    EXPECT_EQ(Values(list), c.expected);
    // A zero word is refused under every flag combination and leaves the list as it was.
    EXPECT_EQ(list.InsertValue(0), nullptr);
    EXPECT_EQ(Values(list), c.expected);
  }
}

TEST(StlListTest, SortedListPlacesNewValueBeforeEqualOnes) {
  TensListC list;
  // Traced: 11, 21, 31 go in order; 12 ranks with 11 and goes before it; 22 goes before 21; 5 goes
  // first, giving 5, 12, 11, 22, 21, 31.
  InsertAll(list, {11, 31, 21, 12, 22, 5});
  EXPECT_EQ(Values(list), (Words{5, 12, 11, 22, 21, 31}));
}

TEST(StlListTest, AtGivesTheValueAtAnIndexOrNullOutside) {
  stl_VectorC vector;
  InsertAll(vector, {7, 8, 9});
  const struct {
    std::int32_t index;
    stl_Word expected;
  } cases[] = {{-1, 0}, {0, 7}, {1, 8}, {2, 9}, {3, 0}, {100, 0}};
  for (const auto& c : cases) EXPECT_EQ(vector.At(c.index), c.expected) << c.index;
  // An empty list also gives 0 at index 0.
  EXPECT_EQ(stl_ListC().At(0), 0u);
}

TEST(StlListTest, RemoveValueRemovesTheFirstMatchAndDestroysIt) {
  auto values = std::make_shared<Tally>();
  stl_ListC list(Counting(values));
  InsertAll(list, {1, 2, 3, 2});

  // RemoveValue returns the count left: the first 2 goes, three nodes remain, and only that word
  // is destroyed.
  EXPECT_EQ(list.RemoveValue(2), 3);
  EXPECT_EQ(Values(list), (Words{1, 3, 2}));
  EXPECT_EQ(values->destroyed, (Words{2}));

  // A missing value leaves the count at 3 and destroys nothing.
  EXPECT_EQ(list.RemoveValue(9), 3);
  EXPECT_EQ(Values(list), (Words{1, 3, 2}));
  EXPECT_EQ(values->destroyed, (Words{2}));

  EXPECT_EQ(list.RemoveValue(1), 2);
  EXPECT_EQ(list.RemoveValue(2), 1);
  EXPECT_EQ(list.RemoveValue(3), 0);
  EXPECT_EQ(Values(list), Words{});
  // Removing the rest empties the list; each word was destroyed exactly once, in order of removal.
  EXPECT_EQ(values->destroyed, (Words{2, 1, 2, 3}));
}

TEST(StlListTest, InsertBeforeLinksBeforeTheIteratorOrAtTheEnd) {
  stl_ListC list(nullptr, nullptr, true, true);
  InsertAll(list, {10, 20, 30});

  stl_iterator it(list);
  // The iterator now stands on 20, so 15 is linked before it.
  it.Next();
  EXPECT_EQ(list.InsertBefore(it, 15), &list);
  EXPECT_EQ(Values(list), (Words{10, 15, 20, 30}));

  it.First();
  EXPECT_EQ(list.InsertBefore(it, 5), &list);
  // The flags are not consulted: a duplicate out of order goes in.
  it.SetNode(list.LastNode());
  // The iterator stands on 30, so a second 20 goes between 20 and 30 although the list is unique.
  EXPECT_EQ(list.InsertBefore(it, 20), &list);
  EXPECT_EQ(Values(list), (Words{5, 10, 15, 20, 20, 30}));

  stl_iterator at_end(list);
  // An iterator at End appends, so 1 goes after 30 even out of order.
  at_end.SetNode(list.End());
  EXPECT_EQ(list.InsertBefore(at_end, 1), &list);
  EXPECT_EQ(Values(list), (Words{5, 10, 15, 20, 20, 30, 1}));

  stl_VectorC empty;
  // A fresh iterator on an empty list is at the end, so the value becomes the only node.
  EXPECT_EQ(empty.InsertBefore(stl_iterator(empty), 4), &empty);
  EXPECT_EQ(Values(empty), Words{4});
}

TEST(StlListTest, InsertBeforeRefusesAnIteratorOnAnotherList) {
  stl_VectorC first;
  stl_VectorC second;
  InsertAll(first, {1, 2});
  InsertAll(second, {3, 4});
  stl_iterator on_second(second);
  // The iterator's node belongs to second, so null comes back and neither list changes.
  EXPECT_EQ(first.InsertBefore(on_second, 9), nullptr);
  EXPECT_EQ(Values(first), (Words{1, 2}));
  EXPECT_EQ(Values(second), (Words{3, 4}));
}

TEST(StlListTest, EraseRangeRemovesFromUpToButNotIncludingTo) {
  struct Case {
    const char* name;
    int from;  // node index, -1 for null, 9 for a node of another list
    int to;
    Words remaining;
  };
  const Case cases[] = {
      {"first to last", 0, 4, {5}},
      {"middle", 1, 3, {1, 4, 5}},
      {"adjacent", 2, 3, {1, 2, 4, 5}},
      {"same node", 2, 2, {1, 2, 3, 4, 5}},
      {"null from", -1, 3, {1, 2, 3, 4, 5}},
      {"null to", 1, -1, {1, 2, 3, 4, 5}},
      {"foreign from", 9, 3, {1, 2, 3, 4, 5}},
      {"foreign to", 1, 9, {1, 2, 3, 4, 5}},
      {"to before from", 3, 1, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto values = std::make_shared<Tally>();
    stl_ListC list(Counting(values));
    InsertAll(list, {1, 2, 3, 4, 5});
    stl_VectorC other;
    other.InsertValue(6);
    // Maps a case index to a node: negative to null, 9 to the other list's only node, otherwise a
    // walk of that many steps from the first node.
    auto node = [&](int index) -> stl_NodeC* {
      if (index < 0) return nullptr;
      if (index == 9) return other.FirstNode();
      stl_iterator it(list);
      for (int i = 0; i < index; ++i) it.Next();
      return it.Current();
    };
    // For "first to last", nodes 0 to 4 hold 1 and 5, so 1 through 4 go and 5 remains.
    list.EraseRange(node(c.from), node(c.to));
    EXPECT_EQ(Values(list), c.remaining);
    // Every erased word is destroyed once, and each refused range destroys none.
    EXPECT_EQ(values->destroyed.size(), 5 - c.remaining.size());
    // The other list must be untouched, including when its node was passed in.
    EXPECT_EQ(Values(other), Words{6});
  }
}

TEST(StlListTest, ClearDestroysEveryValueAndKeyAndKeepsTheManagers) {
  auto values = std::make_shared<Tally>();
  auto keys = std::make_shared<Tally>();
  NumberMapC map(Counting(values), Counting(keys));
  // Keys are ordered, so after both inserts key 1 (value 10) comes first and Clear destroys in
  // that order.
  map.Insert(2, 20);
  map.Insert(1, 10);
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.FirstNode(), nullptr);
  EXPECT_EQ(map.LastNode(), nullptr);
  EXPECT_EQ(values->destroyed, (Words{10, 20}));
  EXPECT_EQ(keys->destroyed, (Words{1, 2}));

  // The managers survive Clear: removing the new entry still destroys both its word and its key.
  map.Insert(3, 30);
  map.RemoveKey(3);
  EXPECT_EQ(values->destroyed, (Words{10, 20, 30}));
  EXPECT_EQ(keys->destroyed, (Words{1, 2, 3}));
}

TEST(StlListTest, DestructionDestroysEveryValueAndKey) {
  auto values = std::make_shared<Tally>();
  auto keys = std::make_shared<Tally>();
  {
    NumberMapC map(Counting(values), Counting(keys));
    map.Insert(5, 50);
    map.Insert(4, 40);
  }
  // The destructor also frees in key order: key 4 with 40 before key 5 with 50.
  EXPECT_EQ(values->destroyed, (Words{40, 50}));
  EXPECT_EQ(keys->destroyed, (Words{4, 5}));
}

TEST(StlListTest, CopyClonesTheManagersAndCopiesEveryNodeInOrder) {
  auto values = std::make_shared<Tally>();
  stl_ListC source(Counting(values), nullptr, true, false);
  // The source is sorted, so it holds 1, 2, 3.
  InsertAll(source, {3, 1, 2});
  {
    stl_ListC copy(source);
    EXPECT_TRUE(copy.IsSorted());
    EXPECT_FALSE(copy.IsUnique());
    // The copy keeps the source's order and flags; its words are 1 + 1000 through 3 + 1000, one
    // Copy call each.
    EXPECT_EQ(Values(copy), (Words{1001, 1002, 1003}));
    EXPECT_EQ(values->copies, 3);
    // Inserted as is, without going through the manager, and placed last because 1500 ranks above
    // 1003.
    copy.InsertValue(1500);
    EXPECT_EQ(Values(copy), (Words{1001, 1002, 1003, 1500}));
  }
  // The copy destroyed its own values through its cloned manager; the source is untouched.
  EXPECT_EQ(values->destroyed, (Words{1001, 1002, 1003, 1500}));
  EXPECT_EQ(Values(source), (Words{1, 2, 3}));
}

TEST(StlListTest, ListWithoutManagersNeitherCopiesNorDestroys) {
  int a = 1, b = 2;
  // No managers: words are stored as given, here the addresses of two stack ints.
  auto* list = new stl_ListC;
  list->InsertValue(stl_WordOf(&a));
  list->InsertValue(stl_WordOf(&b));
  // The copy holds the same addresses, not copies.
  stl_ListC copy(*list);
  EXPECT_EQ(Values(copy), (Words{stl_WordOf(&a), stl_WordOf(&b)}));
  list->RemoveValue(stl_WordOf(&a));
  list->Clear();
  // Destroying a stack object would abort under the address sanitizer; the values are intact.
  delete list;
  EXPECT_EQ(a + b, 3);
  // The copy still reads b after the source list is gone.
  EXPECT_EQ(*stl_PointerOf<int>(copy.At(1)), 2);
}

TEST(StlListTest, StringCManagerSharesOnCopyAndReleasesOnRemoval) {
  stl_ListC list(std::make_unique<stl_StringCMemoryManagerC>());
  const stl_Word kept = NewText("kept");
  const stl_Word removed = NewText("removed");
  list.InsertValue(kept);
  list.InsertValue(removed);
  // Before any copy the representation has one owner.
  StringImplI* kept_impl = stl_PointerOf<StringC>(kept)->Impl();
  EXPECT_FALSE(kept_impl->IsShared());
  {
    stl_ListC copy(list);
    ASSERT_EQ(copy.Count(), 2);
    const auto* copied = stl_PointerOf<const StringC>(copy.At(0));
    EXPECT_NE(copied, stl_PointerOf<const StringC>(kept));
    // The copied StringC is a new object but shares the original's representation.
    EXPECT_EQ(copied->Impl(), kept_impl);
    EXPECT_TRUE(kept_impl->IsShared());
  }
  // The copy's StringC objects were released with it.
  EXPECT_FALSE(kept_impl->IsShared());

  // One value remains after the removal, and the removed string is destroyed by the manager.
  EXPECT_EQ(list.RemoveValue(removed), 1);
  EXPECT_EQ(Utf8(*stl_PointerOf<const StringC>(list.At(0))), "kept");
  list.Clear();
  // Left in the list on purpose, so the list's destructor must free it.
  list.InsertValue(NewText("freed by the destructor"));
  // Null stays null and is not destroyed.
  stl_StringCMemoryManagerC manager;
  EXPECT_EQ(manager.Copy(0), 0u);
  manager.Destroy(0);
}

// Walks any iterator to its end, collecting the values.
Words Walk(stl_ListPositionC& it) {
  Words values;
  for (it.First(); !it.AtEnd(); it.Next()) values.push_back(it.Value());
  return values;
}

TEST(StlIteratorTest, ForwardAndReverseVisitEveryNodeInOrder) {
  // Covers empty, single-node and longer lists.
  const Words cases[] = {{}, {4}, {1, 2, 3, 4, 5}};
  for (const Words& values : cases) {
    stl_VectorC vector;
    InsertAll(vector, values);

    Words forward;
    stl_iterator it(vector);
    for (it.First(); it.NotAt(vector.End()); it.Next()) forward.push_back(it.Value());
    EXPECT_EQ(forward, values);

    Words backward;
    stl_reverse_iterator rit(vector);
    for (rit.Last(); rit.NotAt(vector.REnd()); rit.Previous()) backward.push_back(rit.Value());
    EXPECT_EQ(backward, Words(values.rbegin(), values.rend()));

    // Through the interface, the reverse iterator's First and Next are Last and Previous.
    EXPECT_EQ(Walk(it), values);
    EXPECT_EQ(Walk(rit), Words(values.rbegin(), values.rend()));
  }
}

TEST(StlIteratorTest, StepSavedAfterRemovalVisitsEachRemainingNodeOnce) {
  const Words values = {1, 2, 3, 4, 5, 6, 7};
  {
    stl_VectorC vector;
    InsertAll(vector, values);
    Words visited;
    for (stl_iterator it(vector); !it.AtEnd();) {
      const stl_Word value = it.Value();
      visited.push_back(value);
      if (value % 2 == 1) {
        // Removes the node the iterator stands on; StepSaved must then go on to the node that
        // followed it, so 1, 3, 5 and 7 go while every value is seen once.
        vector.RemoveValue(value);
        it.StepSaved();
      } else {
        it.Next();
      }
    }
    EXPECT_EQ(visited, values);
    EXPECT_EQ(Values(vector), (Words{2, 4, 6}));
  }
  {
    stl_VectorC vector;
    InsertAll(vector, values);
    Words visited;
    // Backward run: 7, 6 and 5 are removed, 4 is kept by stepping with Previous, and then 3, 2 and
    // 1 are removed.
    for (stl_reverse_iterator it(vector); !it.AtEnd();) {
      const stl_Word value = it.Value();
      visited.push_back(value);
      if (value != 4) {
        vector.RemoveValue(value);
        it.StepSaved();
      } else {
        it.Previous();
      }
    }
    EXPECT_EQ(visited, Words(values.rbegin(), values.rend()));
    EXPECT_EQ(Values(vector), Words{4});
  }
}

TEST(StlIteratorTest, PositionsAndCopies) {
  stl_VectorC vector;
  InsertAll(vector, {1, 2, 3});
  stl_iterator it(vector);
  EXPECT_EQ(it.Value(), 1u);
  EXPECT_TRUE(it.IsAt(vector.FirstNode()));
  // NextValue steps first and then returns the new node's value.
  EXPECT_EQ(it.NextValue(), 2u);

  stl_iterator copy(it);
  EXPECT_TRUE(copy.IsAt(it.Current()));
  EXPECT_EQ(copy.NextValue(), 3u);
  // Stepping past the last node gives 0 and leaves the iterator at the end.
  EXPECT_EQ(copy.NextValue(), 0u);
  EXPECT_TRUE(copy.AtEnd());
  // The copy moved on its own; the original still stands on 2.
  EXPECT_EQ(it.Value(), 2u);
  copy.Next();  // stepping at the end stays at the end
  EXPECT_TRUE(copy.AtEnd());

  it.SetNode(vector.LastNode());
  EXPECT_EQ(it.Value(), 3u);
  it.SetNode(nullptr);
  EXPECT_TRUE(it.AtEnd());
  // StepSaved at the end also stays at the end.
  it.StepSaved();
  EXPECT_TRUE(it.AtEnd());

  stl_reverse_iterator rit(vector);
  // A reverse iterator starts on the last node.
  EXPECT_EQ(rit.Value(), 3u);
  EXPECT_EQ(rit.NextValue(), 2u);
  rit.SetNode(vector.FirstNode());
  // Stepping back from the first node gives 0 and reaches REnd.
  EXPECT_EQ(rit.NextValue(), 0u);
  EXPECT_TRUE(rit.IsAt(vector.REnd()));

  // An iterator bound to no list is at its end after First or Last.
  stl_iterator unbound;
  unbound.First();
  EXPECT_TRUE(unbound.AtEnd());
  stl_reverse_iterator unbound_reverse;
  unbound_reverse.Last();
  EXPECT_TRUE(unbound_reverse.AtEnd());
}

TEST(StlStackTest, PopReturnsValuesLastInFirstOutWithoutDestroyingThem) {
  auto values = std::make_shared<Tally>();
  stl_StackC stack(Counting(values));
  // On an empty stack, Top and Pop give 0.
  EXPECT_EQ(stack.Top(), 0u);
  EXPECT_EQ(stack.Pop(), 0u);
  stack.Insert(1);
  stack.Insert(2);
  EXPECT_EQ(stack.Top(), 2u);
  EXPECT_EQ(stack.Count(), 2);
  // Pop returns the newest word and unlinks it; the manager destroys nothing, so the word is now
  // the caller's.
  EXPECT_EQ(stack.Pop(), 2u);
  EXPECT_EQ(stack.Top(), 1u);
  EXPECT_EQ(stack.Pop(), 1u);
  EXPECT_EQ(stack.Pop(), 0u);
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(Values(stack), Words{});
  EXPECT_TRUE(values->destroyed.empty());
}

TEST(StlVectorTest, KeepsInsertionOrderAndDuplicates) {
  stl_VectorC vector;
  InsertAll(vector, {5, 3, 5, 1});
  // A vector is neither sorted nor unique, so duplicates stay in insertion order.
  EXPECT_FALSE(vector.IsSorted());
  EXPECT_FALSE(vector.IsUnique());
  EXPECT_EQ(Values(vector), (Words{5, 3, 5, 1}));
  EXPECT_EQ(vector.At(2), 5u);
  stl_VectorC copy(vector);
  EXPECT_EQ(Values(copy), (Words{5, 3, 5, 1}));
}

TEST(StlMapTest, BaseMapRefusesNothingAndPutsEachEntryFirst) {
  stl_MapC map;
  // Both flags read true, yet the base map takes a repeated key and links each entry first: keys
  // come out 2, 1, 1.
  EXPECT_TRUE(map.IsSorted());
  EXPECT_TRUE(map.IsUnique());
  EXPECT_EQ(map.Insert(1, 10), &map);
  EXPECT_EQ(map.Insert(1, 11), &map);
  EXPECT_EQ(map.Insert(2, 20), &map);
  EXPECT_EQ(Keys(map), (Words{2, 1, 1}));
  EXPECT_EQ(Values(map), (Words{20, 11, 10}));
}

TEST(StlMapTest, DerivedMapKeepsKeyOrderAndRefusesDuplicates) {
  NumberMapC map;
  const struct {
    stl_Word key;
    stl_Word value;
    bool accepted;
  } inserts[] = {{30, 3, true},  {10, 1, true},  {20, 2, true},
                 {20, 9, false}, {40, 0, false}, {0, 7, true}};
  for (const auto& insert : inserts) {
    EXPECT_EQ(map.Insert(insert.key, insert.value), insert.accepted ? &map : nullptr) << insert.key;
  }
  EXPECT_EQ(Keys(map), (Words{0, 10, 20, 30}));
  EXPECT_EQ(Values(map), (Words{7, 1, 2, 3}));

  // Removing key 20 leaves 3 entries; the missing key 25 also returns 3 and changes nothing.
  EXPECT_EQ(map.RemoveKey(20), 3);
  EXPECT_EQ(map.RemoveKey(25), 3);
  EXPECT_EQ(Keys(map), (Words{0, 10, 30}));
  EXPECT_EQ(Values(map), (Words{7, 1, 3}));
}

TEST(StlMapTest, TextMapFindsValuesByKeyInKeyOrder) {
  TextMapC map;
  for (const char* name : {"gamma", "alpha", "beta"}) {
    const stl_Word key = NewText(name);
    const stl_Word value = NewText((std::string(name) + "-value").c_str());
    ASSERT_EQ(map.Insert(key, value), &map);
  }
  const stl_Word duplicate_key = NewText("beta");
  const stl_Word duplicate_value = NewText("other");
  // "beta" is already a key, so the insert is refused with null.
  EXPECT_EQ(map.Insert(duplicate_key, duplicate_value), nullptr);
  // A refused entry stays the caller's.
  stl_StringCMemoryManagerC().Destroy(duplicate_key);
  stl_StringCMemoryManagerC().Destroy(duplicate_value);

  std::vector<std::string> keys;
  // The keys come out alphabetical whatever order they were inserted in.
  for (stl_iterator it(map); !it.AtEnd(); it.Next()) {
    keys.push_back(Utf8(*stl_PointerOf<const StringC>(it.Current()->key)));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "beta", "gamma"}));

  const struct {
    const char* key;
    const char* value;  // null: not found
  } lookups[] = {{"alpha", "alpha-value"}, {"gamma", "gamma-value"}, {"delta", nullptr}};
  for (const auto& lookup : lookups) {
    const StringC* found = map.Find(FromUtf8(lookup.key));
    if (!lookup.value) {
      EXPECT_EQ(found, nullptr) << lookup.key;
    } else {
      ASSERT_NE(found, nullptr) << lookup.key;
      EXPECT_EQ(Utf8(*found), lookup.value);
    }
  }

  StringC beta = FromUtf8("beta");
  // A stack StringC serves as the key to remove; 2 entries remain and "beta" can no longer be
  // found.
  EXPECT_EQ(map.RemoveKey(stl_WordOf(&beta)), 2);
  EXPECT_EQ(map.Find(beta), nullptr);
}

TEST(StlMapTest, CopyHoldsEqualEntriesInOrderAndChangesApart) {
  TextMapC source;
  source.Insert(NewText("b"), NewText("2"));
  source.Insert(NewText("a"), NewText("1"));
  TextMapC copy(source);
  EXPECT_TRUE(copy.IsSorted());
  EXPECT_TRUE(copy.IsUnique());
  ASSERT_EQ(copy.Count(), 2);
  // Walks both maps in step; the copy has as many entries as the source, asserted above.
  for (stl_iterator from(source), to(copy); !from.AtEnd(); from.Next(), to.Next()) {
    const auto* source_key = stl_PointerOf<const StringC>(from.Current()->key);
    const auto* copy_key = stl_PointerOf<const StringC>(to.Current()->key);
    // The copy's keys are separate StringC objects with equal text.
    EXPECT_NE(source_key, copy_key);
    EXPECT_EQ(Utf8(*source_key), Utf8(*copy_key));
    EXPECT_EQ(Utf8(*stl_PointerOf<const StringC>(from.Value())),
              Utf8(*stl_PointerOf<const StringC>(to.Value())));
  }

  // These changes to the copy must not reach the source.
  copy.Insert(NewText("c"), NewText("3"));
  StringC a = FromUtf8("a");
  copy.RemoveKey(stl_WordOf(&a));
  EXPECT_EQ(source.Count(), 2);
  ASSERT_NE(source.Find(a), nullptr);
  EXPECT_EQ(Utf8(*source.Find(a)), "1");
  EXPECT_EQ(source.Find(FromUtf8("c")), nullptr);
  EXPECT_EQ(copy.Count(), 2);
}

TEST(StlStringTest, HoldsTheBytesOfItsText) {
  const struct {
    std::vector<const char*> appends;
    const char* expected;  // null: an empty string
  } cases[] = {
      {{}, nullptr},
      {{""}, nullptr},
      {{nullptr}, nullptr},
      {{"abc"}, "abc"},
      {{"ab", "", "c\xE9\xFF"}, "abc\xE9\xFF"},
  };
  for (const auto& c : cases) {
    stl_StringC text;
    for (const char* append : c.appends) text.AppendText(append);
    if (!c.expected) {
      EXPECT_EQ(text.Length(), 0);
      EXPECT_EQ(text.CString(), nullptr);
      continue;
    }
    EXPECT_EQ(text.Length(), static_cast<std::int32_t>(std::string(c.expected).size()));
    EXPECT_STREQ(text.CString(), c.expected);
    // At returns a byte as an unsigned value, for example 'a' for "abc".
    EXPECT_EQ(text.At(0), static_cast<unsigned char>(c.expected[0]));
  }
}

TEST(StlStringTest, CStringRebuildsTheTextAfterChanges) {
  stl_StringC text;
  text.AppendText("ab");
  EXPECT_STREQ(text.CString(), "ab");
  text.AppendText("cd");
  EXPECT_STREQ(text.CString(), "abcd");
  // RemoveValue takes out the byte 'b'; CString is then built again from the remaining nodes.
  text.RemoveValue('b');
  EXPECT_STREQ(text.CString(), "acd");
  text.Clear();
  // Once cleared, the string again gives a null CString.
  EXPECT_EQ(text.CString(), nullptr);
}

std::uint32_t BitsOf(std::initializer_list<int> bits) {
  std::uint32_t value = 0;
  // For example, bits 0 and 3 give 1 | 8 = 9, the value checked below.
  for (int bit : bits) value |= 1u << bit;
  return value;
}

void SetBits(stl_BitsetC& bitset, std::initializer_list<int> bits) {
  // Cell points at the byte that holds a bit, so writing 1 sets that bit.
  for (int bit : bits) *bitset.Cell(bit) = 1;
}

TEST(StlBitsetTest, NewBitsetHasThirtyTwoClearBits) {
  stl_BitsetC bitset;
  EXPECT_EQ(bitset.Count(), 32);
  EXPECT_EQ(bitset.ToUInt32(), 0u);
  for (int i = 0; i < 32; ++i) {
    ASSERT_NE(bitset.Cell(i), nullptr);
    EXPECT_EQ(*bitset.Cell(i), 0);
    // At returns the word of the cell pointer, not the bit's value.
    EXPECT_EQ(bitset.At(i), stl_WordOf(bitset.Cell(i)));
  }
  // Indexes outside 0 to 31 have no cell.
  EXPECT_EQ(bitset.Cell(-1), nullptr);
  EXPECT_EQ(bitset.Cell(32), nullptr);
}

TEST(StlBitsetTest, ToUInt32PutsBitIAtValueTwoToTheI) {
  const std::initializer_list<int> cases[] = {{}, {0, 3}, {31}, {0, 1, 2, 30, 31}};
  for (const auto& bits : cases) {
    stl_BitsetC bitset;
    SetBits(bitset, bits);
    EXPECT_EQ(bitset.ToUInt32(), BitsOf(bits));
  }
  stl_BitsetC bitset;
  SetBits(bitset, {0, 3});
  EXPECT_EQ(bitset.ToUInt32(), 9u);
  // A node beyond bit 31 has no place in the value.
  std::uint8_t extra = 1;
  bitset.InsertValue(stl_WordOf(&extra));
  // A 33rd node has no place in a 32-bit value and is ignored.
  EXPECT_EQ(bitset.ToUInt32(), 9u);
  bitset.Clear();
  // Clear removes every node, and with no cells the value is 0.
  EXPECT_EQ(bitset.ToUInt32(), 0u);
}

TEST(StlBitsetTest, MergeOrsTheOtherBitsIn) {
  const struct {
    std::initializer_list<int> mine;
    std::initializer_list<int> theirs;
    std::initializer_list<int> expected;
  } cases[] = {
      {{0}, {1}, {0, 1}},
      {{}, {}, {}},
      {{5, 31}, {5, 6}, {5, 6, 31}},
  };
  for (const auto& c : cases) {
    stl_BitsetC mine, theirs;
    SetBits(mine, c.mine);
    SetBits(theirs, c.theirs);
    EXPECT_EQ(&mine.Merge(theirs), &mine);
    EXPECT_EQ(mine.ToUInt32(), BitsOf(c.expected));
    EXPECT_EQ(theirs.ToUInt32(), BitsOf(c.theirs));
  }
  stl_BitsetC mine, empty;
  SetBits(mine, {2});
  // A cleared bitset has no cells, so merging it changes nothing.
  empty.Clear();
  mine.Merge(empty);
  EXPECT_EQ(mine.ToUInt32(), BitsOf({2}));
}

TEST(StlBitsetTest, AssignCopiesTheOtherBits) {
  stl_BitsetC mine, theirs;
  SetBits(mine, {0, 1, 31});
  SetBits(theirs, {5});
  EXPECT_EQ(&mine.Assign(theirs), &mine);
  EXPECT_EQ(mine.ToUInt32(), BitsOf({5}));

  // Assigning a bitset to itself keeps its bits.
  EXPECT_EQ(&mine.Assign(mine), &mine);
  EXPECT_EQ(mine.ToUInt32(), BitsOf({5}));

  stl_BitsetC empty;
  empty.Clear();
  // Assigning from a cleared bitset leaves mine's bits as they were.
  mine.Assign(empty);
  EXPECT_EQ(mine.ToUInt32(), BitsOf({5}));
  // Assigning into a cleared bitset adds no cells, so it stays at count 0 and value 0.
  empty.Assign(mine);
  EXPECT_EQ(empty.ToUInt32(), 0u);
  EXPECT_EQ(empty.Count(), 0);
}

}  // namespace
