/*
 * Tests the intrusive list functions with a small Item whose link field's offset, kLink, is passed
 * to every call. Names walks a list from its head to the end marker and joins the items' names, so
 * the order can be checked as one text. The tests trace appends, pushes and removals in a fixed
 * order, then check that adding an item a second time and removing an absent one change nothing.
 */
#include "common/runtime/intrusive_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

struct Item {
  char name;
  void* link = nullptr;
};

// The same offset must be given to every call on one list.
constexpr std::size_t kLink = offsetof(Item, link);

std::string Names(void* head) {
  std::string names;
  for (void* p = head; p && p != LinkedListEndMarker(); p = static_cast<Item*>(p)->link) {
    names += static_cast<Item*>(p)->name;
    if (names.size() > 10) break;  // a cycle would never end
  }
  return names;
}

// Trace: append a gives "a", append b gives "ab", push c gives "cab", append d gives "cabd".
TEST(LinkedListTest, AppendPushAndRemoveKeepTheOrder) {
  Item a{'a'}, b{'b'}, c{'c'}, d{'d'};
  void* head = nullptr;
  head = LinkedListAppend(head, &a, kLink);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(a.link, LinkedListEndMarker());
  head = LinkedListAppend(head, &b, kLink);
  head = LinkedListPush(head, &c, kLink);
  head = LinkedListAppend(head, &d, kLink);
  EXPECT_EQ(Names(head), "cabd");

  head = LinkedListRemove(head, &a, kLink);
  EXPECT_EQ(Names(head), "cbd");
  // A removed item's link is cleared to null.
  EXPECT_EQ(a.link, nullptr);
  head = LinkedListRemove(head, &c, kLink);
  // Removing the head c returns the next item as the new head.
  EXPECT_EQ(head, &b);
  head = LinkedListRemove(head, &d, kLink);
  EXPECT_EQ(Names(head), "b");
  head = LinkedListRemove(head, &b, kLink);
  EXPECT_EQ(head, nullptr);
  // Removing from an empty list returns null.
  EXPECT_EQ(LinkedListRemove(nullptr, &b, kLink), nullptr);
}

TEST(LinkedListTest, PushOnEmptyListEndsWithTheMarker) {
  Item a{'a'};
  void* head = LinkedListPush(nullptr, &a, kLink);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(a.link, LinkedListEndMarker());
  EXPECT_NE(LinkedListEndMarker(), nullptr);
}

TEST(LinkedListTest, ItemsAlreadyInTheListOrAbsentAreLeftAlone) {
  Item a{'a'}, b{'b'}, stranger{'s'};
  void* head = LinkedListAppend(nullptr, &a, kLink);
  head = LinkedListAppend(head, &b, kLink);
  // Adding an item a second time would make a cycle.
  EXPECT_EQ(LinkedListAppend(head, &a, kLink), head);
  EXPECT_EQ(LinkedListAppend(head, &b, kLink), head);
  EXPECT_EQ(LinkedListPush(head, &b, kLink), head);
  EXPECT_EQ(Names(head), "ab");
  // Removing an item that is not in the list returns the same head and does not touch the item's
  // link.
  EXPECT_EQ(LinkedListRemove(head, &stranger, kLink), head);
  EXPECT_EQ(stranger.link, nullptr);
  EXPECT_EQ(Names(head), "ab");
}

}  // namespace
