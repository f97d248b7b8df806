/*
 * Tests the list with a list of ints and a list of texts: how Add follows the sorted and unique
 * flags, where equal values go, what a refused duplicate returns, removal by identity and its
 * effect on the tail, and walking with NextRemembered while removing. It also checks the order
 * that krk_CompareTextNoCase gives. The lists hold pointers to locals or to heap texts.
 */
#include "common/kit/kit_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A list of ints ordered by value.
class IntListC : public krk_ListC {
 public:
  IntListC(bool sorted, bool unique) : krk_ListC(sorted, unique) {}
  int Compare(const void* a, const void* b) const override {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
  }
};

// Collects the values by walking with the iterator, so each check also exercises Next and AtEnd.
std::vector<int> Values(const krk_ListC& list) {
  std::vector<int> values;
  for (krk_ListIteratorC it(list); !it.AtEnd(); it.Next()) {
    values.push_back(*static_cast<int*>(it.Current()));
  }
  return values;
}

std::vector<std::string> Texts(const krk_ListC& list) {
  std::vector<std::string> texts;
  for (krk_ListIteratorC it(list); !it.AtEnd(); it.Next()) {
    texts.push_back(static_cast<const char*>(it.Current()));
  }
  return texts;
}

// Made with new[] so that a list owning its texts can free them with delete[].
char* HeapText(const char* text) {
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

TEST(KitListTest, AddFollowsTheSortedAndUniqueFlags) {
  // 1 and 3 each appear twice. Unsorted keeps insertion order, unique keeps the first copies, and
  // sorted puts the copies next to each other.
  int v[] = {3, 1, 2, 1, 3};
  const struct {
    bool sorted;
    bool unique;
    std::vector<int> expected;
  } cases[] = {
      {false, false, {3, 1, 2, 1, 3}},
      {false, true, {3, 1, 2}},
      {true, false, {1, 1, 2, 3, 3}},
      {true, true, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sorted " << c.sorted << " unique " << c.unique);
    IntListC list(c.sorted, c.unique);
    for (int& value : v) list.Add(&value);
    EXPECT_EQ(Values(list), c.expected);
  }
}

TEST(KitListTest, SortedListPutsEqualValuesBeforeTheirEquals) {
  IntListC list(true, false);
  int first = 5;
  int second = 5;
  list.Add(&first);
  list.Add(&second);
  krk_ListIteratorC it(list);
  // The second 5 stops at the first one, since Compare gives 0, and is placed before it.
  EXPECT_EQ(it.Current(), &second);
}

TEST(KitListTest, RefusedDuplicateGivesTheExistingNode) {
  IntListC list(true, true);
  int a = 7;
  int b = 7;
  krk_ListNodeC* added = list.Add(&a);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Value(), &a);
  krk_ListNodeC* refused = list.Add(&b);
  EXPECT_EQ(refused, added);
  // A null value adds nothing and leaves the list as it was.
  EXPECT_EQ(list.Add(nullptr), nullptr);
  EXPECT_EQ(Values(list), std::vector<int>{7});
}

TEST(KitListTest, BaseCompareMakesEveryValueEqual) {
  krk_ListC list(false, true);
  int a = 1;
  int b = 2;
  list.Add(&a);
  // With the base Compare, b counts as equal to a and is refused, so the node of a comes back.
  EXPECT_EQ(list.Add(&b)->Value(), &a);
}

TEST(KitListTest, RemoveUnlinksByIdentityAndKeepsTheTail) {
  IntListC list(false, false);
  int a = 1, b = 2, c = 3, equal_to_c = 3;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  EXPECT_FALSE(list.Remove(&equal_to_c));  // equal, but not the same pointer
  EXPECT_TRUE(list.Remove(&c));            // the tail
  int d = 4;
  // d follows b, which shows that tail_ moved back when c was removed.
  list.Add(&d);  // appended after the new tail
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 4}));
  EXPECT_TRUE(list.Remove(&a));  // the head
  EXPECT_EQ(Values(list), (std::vector<int>{2, 4}));
  EXPECT_TRUE(list.Remove(&b));
  EXPECT_TRUE(list.Remove(&d));
  EXPECT_EQ(list.Head(), nullptr);
  // After the list was emptied, adding again must set both the head and the tail.
  list.Add(&a);
  EXPECT_EQ(Values(list), std::vector<int>{1});
}

TEST(KitListTest, NextRememberedVisitsEveryElementAfterRemovals) {
  IntListC list(true, true);
  int values[] = {1, 2, 3, 4, 5, 6};
  for (int& value : values) list.Add(&value);
  std::vector<int> visited;
  krk_ListIteratorC it(list);
  while (!it.AtEnd()) {
    int* current = static_cast<int*>(it.Current());
    visited.push_back(*current);
    if (*current % 2 == 0) {
      list.Remove(current);
      // After removing the current element, Next would read the freed node; NextRemembered
      // continues from the saved successor, so every value is visited once.
      it.NextRemembered();
    } else {
      it.Next();
    }
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5}));
  // Reset starts again from the head of the shortened list.
  it.Reset();
  EXPECT_EQ(*static_cast<int*>(it.Current()), 1);
}

TEST(KitListTest, IteratorOverAnEmptyListIsAtEnd) {
  krk_ListC list(true, true);
  krk_ListIteratorC it(list);
  EXPECT_TRUE(it.AtEnd());
  EXPECT_EQ(it.Current(), nullptr);
}

TEST(KitListTest, SortedUniqueStringListIgnoresCase) {
  // b, A and a: a is refused as equal to A.
  krk_StringListC list(true, true, true);
  char* b = HeapText("b");
  char* upper_a = HeapText("A");
  char* lower_a = HeapText("a");
  list.Add(b);
  list.Add(upper_a);
  // A refused text stays with the caller, so it is deleted here; the list frees the texts it kept.
  if (list.Add(lower_a)->Value() != lower_a) delete[] lower_a;
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"A", "b"}));
}

TEST(KitListTest, StringOrderIsThatOfLowerCase) {
  // '_' lies between the upper- and the lower-case letters.
  krk_StringListC list(true, false, false);
  // The order is that of the lowered texts. '_' (95) comes before 'a' (97), "alpha" follows "a"
  // because it is longer, and "Zeta" sorts as "zeta".
  const char* texts[] = {"b", "_x", "A", "Zeta", "alpha"};
  for (const char* text : texts) list.Add(const_cast<char*>(text));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"_x", "A", "alpha", "b", "Zeta"}));
}

TEST(KitListTest, CompareTextNoCase) {
  EXPECT_EQ(krk_CompareTextNoCase("Abc", "aBC"), 0);
  EXPECT_LT(krk_CompareTextNoCase("ab", "abc"), 0);
  EXPECT_GT(krk_CompareTextNoCase("b", "A"), 0);
  // Null compares as the empty text.
  EXPECT_EQ(krk_CompareTextNoCase(nullptr, ""), 0);
}

}  // namespace
