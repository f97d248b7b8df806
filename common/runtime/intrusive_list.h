// An intrusive singly linked list: each item holds its link word (a void*) at a byte offset that
// the caller passes to every operation. A list is named by its head pointer, null when empty; the
// last item's link is the process-wide end marker; a link of 0 means the item is in no list, so a
// new item's link must be 0.
#pragma once

#include <cstddef>

// The fixed non-null address that ends every list.
void* LinkedListEndMarker();

// Puts the item after the last item (its link becomes the end marker); returns the head, which is
// the item when the list was empty. An item already in the list is left where it is.
void* LinkedListAppend(void* head, void* item, std::size_t link_offset);

// Puts the item in front (its link becomes the old head, or the end marker); returns the item as
// the new head. An item already in the list is left where it is and the old head returned.
void* LinkedListPush(void* head, void* item, std::size_t link_offset);

// Unlinks the item (its link becomes 0); returns the new head, null when the list becomes empty
// or was empty. An item that is not in the list is left alone.
void* LinkedListRemove(void* head, void* item, std::size_t link_offset);
