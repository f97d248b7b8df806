/*
 * Checks CircularListC through its public calls alone. A fixture keeps five items named A to E at
 * fixed addresses, so list contents are told apart by pointer and printed as letters by walking
 * the list. The tests cover appending, removal by data pointer, insertion in front of a node,
 * PopFront, the cursor when the node under it is removed, and which data the list deletes when
 * destroyed. Each test builds its own list, so no state passes between tests.
 */
#include "common/files/circular_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Data items named by a letter.
struct ItemT {
  char name;
};

// Data that counts its deletions.
struct CountedT {
  explicit CountedT(int* deletions) : deletions(deletions) {}
  ~CountedT() { ++*deletions; }
  int* deletions;
};

// The names in list order, walked with Rewind and Next; the walk ends with null.
std::string Order(CircularListC& list) {
  std::string names;
  // Rewind comes first because an earlier Next may have left the cursor mid-list or cleared it,
  // and the string would then start wherever that walk stopped.
  list.Rewind();
  while (void* data = list.Next()) names += static_cast<ItemT*>(data)->name;
  return names;
}

class CircularListTest : public ::testing::Test {
 protected:
  // Appends the named items in order.
  void Append(CircularListC& list, const std::string& names) {
    // An ASSERT inside a helper leaves only the helper on failure; the test itself goes on, so
    // later expectations still report the order.
    for (char name : names) ASSERT_TRUE(list.Insert(Item(name), nullptr, false));
  }
  // The letter's offset from 'A' picks the slot, so Item('C') is items_[2]; only 'A' to 'E' have
  // slots.
  ItemT* Item(char name) { return &items_[name - 'A']; }

 private:
  ItemT items_[5] = {{'A'}, {'B'}, {'C'}, {'D'}, {'E'}};
};

TEST_F(CircularListTest, StartsEmpty) {
  CircularListC list;
  EXPECT_TRUE(list.IsEmpty());
  list.Rewind();
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.PopFront(), nullptr);
  list.Remove(Item('A'));
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(CircularListTest, AppendsInOrder) {
  CircularListC list;
  Append(list, "ABC");
  EXPECT_FALSE(list.IsEmpty());
  EXPECT_EQ(Order(list), "ABC");
}

TEST_F(CircularListTest, RemovingTheLastNodeMakesItsPredecessorLast) {
  CircularListC list;
  Append(list, "ABC");
  list.Remove(Item('C'));
  EXPECT_EQ(Order(list), "AB");
  // B is the last: an append goes after it.
  Append(list, "D");
  EXPECT_EQ(Order(list), "ABD");
}

TEST_F(CircularListTest, RemovingNodesDownToNoneEmptiesTheList) {
  CircularListC list;
  Append(list, "AB");
  list.Remove(Item('A'));
  EXPECT_EQ(Order(list), "B");
  list.Remove(Item('B'));
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(Order(list), "");
  // A list emptied this way takes new nodes again.
  Append(list, "C");
  EXPECT_EQ(Order(list), "C");
}

TEST_F(CircularListTest, RemoveIgnoresNullAndAbsentData) {
  CircularListC list;
  Append(list, "AB");
  list.Remove(nullptr);
  list.Remove(Item('E'));
  EXPECT_EQ(Order(list), "AB");
}

TEST_F(CircularListTest, RemoveTakesTheFirstNodeHoldingTheData) {
  CircularListC list;
  // The same pointer A is appended twice; Remove unlinks only the first match, leaving the later A
  // after B.
  Append(list, "ABA");
  list.Remove(Item('A'));
  EXPECT_EQ(Order(list), "BA");
}

TEST_F(CircularListTest, InsertsInFrontOfTheNodeHoldingBefore) {
  // For 'A' the new node goes in front of the first and becomes the first, giving "DABC". For 'C'
  // it goes in front of the last, which stays last, so the later append of E still lands at the
  // end. 'E' is absent, so Insert answers false and the order stays "ABC".
  const struct {
    char before;
    const char* expected;
  } cases[] = {
      {'B', "ADBC"},
      {'A', "DABC"},
      {'C', "ABDC"},
      {'E', "ABC"},  // not in the list: nothing inserted
  };
  for (const auto& c : cases) {
    CircularListC list;
    Append(list, "ABC");
    const bool inserted = list.Insert(Item('D'), Item(c.before), false);
    EXPECT_EQ(inserted, c.before != 'E') << "before " << c.before;
    EXPECT_EQ(Order(list), c.expected) << "before " << c.before;
    // The last node is unchanged: an append still goes to the end.
    Append(list, "E");
    EXPECT_EQ(Order(list), std::string(c.expected) + "E") << "before " << c.before;
  }
}

TEST_F(CircularListTest, InsertsBeforeTheOnlyNode) {
  CircularListC list;
  Append(list, "A");
  // B goes in front of the only node and becomes the first, while A stays the tail, so C is
  // appended after A.
  EXPECT_TRUE(list.Insert(Item('B'), Item('A'), false));
  EXPECT_EQ(Order(list), "BA");
  Append(list, "C");
  EXPECT_EQ(Order(list), "BAC");
}

TEST_F(CircularListTest, InsertIntoAnEmptyListIgnoresBefore) {
  CircularListC list;
  EXPECT_TRUE(list.Insert(Item('A'), Item('E'), false));
  EXPECT_EQ(Order(list), "A");
}

TEST_F(CircularListTest, PopFrontReturnsTheFirstData) {
  CircularListC list;
  Append(list, "AB");
  EXPECT_EQ(list.PopFront(), Item('A'));
  EXPECT_EQ(Order(list), "B");
  EXPECT_EQ(list.PopFront(), Item('B'));
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.PopFront(), nullptr);
}

TEST_F(CircularListTest, NextReturnsNullAfterTheLastNodeUntilRewound) {
  CircularListC list;
  Append(list, "AB");
  list.Rewind();
  EXPECT_EQ(list.Next(), Item('A'));
  EXPECT_EQ(list.Next(), Item('B'));
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.Next(), nullptr);
  list.Rewind();
  EXPECT_EQ(list.Next(), Item('A'));
}

TEST_F(CircularListTest, WalkSurvivesRemovingTheNodeItIsOn) {
  CircularListC list;
  Append(list, "ABC");
  list.Rewind();
  EXPECT_EQ(list.Next(), Item('A'));
  list.Remove(Item('A'));  // the node just returned
  EXPECT_EQ(list.Next(), Item('B'));
  EXPECT_EQ(list.Next(), Item('C'));
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(Order(list), "BC");
}

TEST_F(CircularListTest, RemovingTheNodeUnderTheCursorMovesTheCursorOn) {
  CircularListC list;
  Append(list, "ABC");
  list.Rewind();
  EXPECT_EQ(list.Next(), Item('A'));
  list.Remove(Item('B'));  // the node Next would return
  EXPECT_EQ(list.Next(), Item('C'));
  EXPECT_EQ(list.Next(), nullptr);

  // The last node under the cursor: the walk ends.
  list.Rewind();
  EXPECT_EQ(list.Next(), Item('A'));
  // C is the last node and is under the cursor, so the cursor moves past the end and the walk ends
  // without wrapping back to A.
  list.Remove(Item('C'));
  EXPECT_EQ(list.Next(), nullptr);

  // The first node under the cursor, removed by PopFront.
  list.Rewind();
  // The list is "A" alone here, with the cursor on it; PopFront moves the cursor on, and an empty
  // list leaves it clear.
  EXPECT_EQ(list.PopFront(), Item('A'));
  EXPECT_EQ(list.Next(), nullptr);  // A was the only node
  Append(list, "DE");
  list.Rewind();
  EXPECT_EQ(list.PopFront(), Item('D'));
  EXPECT_EQ(list.Next(), Item('E'));
}

TEST(CircularListOwnershipTest, DeletesOwnedDataOnlyWhenDestroyed) {
  int deletions = 0;
  auto* owned = new CountedT(&deletions);
  CountedT borrowed(&deletions);
  {
    CircularListC list;
    ASSERT_TRUE(list.Insert(owned, nullptr, true));
    ASSERT_TRUE(list.Insert(&borrowed, nullptr, false));
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);  // the owned one; the borrowed one is deleted by its owner
}

TEST(CircularListOwnershipTest, RemoveAndPopFrontHandTheDataBack) {
  int deletions = 0;
  auto* removed = new CountedT(&deletions);
  auto* popped = new CountedT(&deletions);
  {
    CircularListC list;
    ASSERT_TRUE(list.Insert(popped, nullptr, true));
    ASSERT_TRUE(list.Insert(removed, nullptr, true));
    // Both nodes were owned, yet Remove and PopFront free only the nodes, so the count stays 0
    // until the test deletes both items itself.
    list.Remove(removed);
    EXPECT_EQ(list.PopFront(), popped);
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 0);
  delete removed;
  delete popped;
}

TEST(CircularListOwnershipTest, LeavesDataThatWasNotInsertedToTheCaller) {
  int deletions = 0;
  int anchor = 0;
  int absent = 0;
  auto* refused = new CountedT(&deletions);
  {
    CircularListC list;
    ASSERT_TRUE(list.Insert(&anchor, nullptr, false));
    // absent is not in the list, so the item is neither inserted nor deleted, even though owned
    // was set; the test deletes it.
    EXPECT_FALSE(list.Insert(refused, &absent, true));
  }
  EXPECT_EQ(deletions, 0);
  delete refused;
}

}  // namespace
