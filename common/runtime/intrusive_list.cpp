/*
 * Implements the intrusive list operations over untyped items, where Link gives a reference
 * straight into an item's link word at the caller's offset. The end marker is the address of a
 * private byte, so it differs from null and from every item, and a null link can mean "in no
 * list". Append and Push first look for the item among those reachable from the head and do
 * nothing when it is found; Remove clears the removed item's link.
 */
#include "common/runtime/intrusive_list.h"

namespace {

// Only this byte's address is used, never its value.
const char g_end_marker = 0;

// The item must hold a void* at link_offset; reads and writes go straight into the item.
void*& Link(void* item, std::size_t link_offset) {
  return *reinterpret_cast<void**>(static_cast<char*>(item) + link_offset);
}

bool Contains(void* head, void* item, std::size_t link_offset) {
  // Stops at null as well as at the marker, so a broken chain ends the walk.
  for (void* p = head; p && p != LinkedListEndMarker(); p = Link(p, link_offset)) {
    if (p == item) return true;
  }
  return false;
}

}  // namespace

void* LinkedListEndMarker() { return const_cast<char*>(&g_end_marker); }

void* LinkedListAppend(void* head, void* item, std::size_t link_offset) {
  if (!item) return head;
  if (!head) {
    Link(item, link_offset) = LinkedListEndMarker();
    return item;
  }
  void* last = head;
  for (;;) {
    // Appending an item that is already here would make a cycle.
    if (last == item) return head;
    void* next = Link(last, link_offset);
    // A null link is treated as the end too.
    if (!next || next == LinkedListEndMarker()) break;
    last = next;
  }
  Link(item, link_offset) = LinkedListEndMarker();
  Link(last, link_offset) = item;
  return head;
}

void* LinkedListPush(void* head, void* item, std::size_t link_offset) {
  if (!item) return head;
  if (Contains(head, item, link_offset)) return head;
  // On an empty list the new item's link becomes the marker, not null, so it reads as being in a
  // list.
  Link(item, link_offset) = head ? head : LinkedListEndMarker();
  return item;
}

void* LinkedListRemove(void* head, void* item, std::size_t link_offset) {
  if (!head || !item) return head;
  void* previous = nullptr;
  for (void* p = head; p && p != LinkedListEndMarker(); p = Link(p, link_offset)) {
    if (p != item) {
      previous = p;
      continue;
    }
    void* next = Link(p, link_offset);
    // Cleared so the item reads as in no list and can be added again.
    Link(p, link_offset) = nullptr;
    if (previous) {
      Link(previous, link_offset) = next;
      return head;
    }
    // Removing the head: when it was the only item its link was the marker, so the list becomes
    // empty (null).
    return next == LinkedListEndMarker() ? nullptr : next;
  }
  return head;
}
