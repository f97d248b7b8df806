/*
 * Implements the kit's singly linked list, its iterator and the case-ignoring text list. Add walks
 * from the head to find the slot in a sorted list, or scans for an equal element in an unsorted
 * unique list, then links the new node before the found node or after the tail. Remove unlinks by
 * pointer identity and keeps head_ and tail_ consistent. The iterator keeps the current node and
 * the one after it, so a caller that removes the current element can still move on. Compare is
 * virtual, so order and duplicates come from the subclass.
 */
#include "common/kit/kit_list.h"

krk_ListC::krk_ListC(bool sorted, bool unique) : sorted_(sorted), unique_(unique) {}

// Frees only the nodes. A subclass that owns the values frees them in its own destructor, which
// runs first while the nodes still exist.
krk_ListC::~krk_ListC() {
  krk_ListNodeC* node = head_;
  while (node) {
    krk_ListNodeC* next = node->next_;
    delete node;
    node = next;
  }
}

// Answering 0 makes all values equal: a unique list keeps only its first value, and a sorted list
// inserts each new value at the head.
int krk_ListC::Compare(const void*, const void*) const { return 0; }

krk_ListNodeC* krk_ListC::Add(void* value) {
  if (!value) return nullptr;
  krk_ListNodeC* previous = nullptr;
  krk_ListNodeC* next = nullptr;
  // The first element with Compare(e, value) >= 0 marks the slot. Example: adding 2 to 1,3 stops
  // at 3 with previous 1, so 2 goes between them. An equal value goes before its equals.
  if (sorted_) {
    for (krk_ListNodeC* node = head_; node; node = node->next_) {
      int order = Compare(node->value_, value);
      if (order >= 0) {
        // A unique list returns the equal element's node and allocates nothing.
        if (order == 0 && unique_) return node;
        next = node;
        break;
      }
      previous = node;
    }
  } else {
    if (unique_) {
      for (krk_ListNodeC* node = head_; node; node = node->next_) {
        if (Compare(node->value_, value) == 0) return node;
      }
    }
    // Appends after the tail; next stays null, so the new node also becomes the tail.
    previous = tail_;
  }
  krk_ListNodeC* added = new krk_ListNodeC(value);
  added->next_ = next;
  // With no predecessor, the node becomes the head, either in an empty list or before the first
  // element.
  if (previous) {
    previous->next_ = added;
  } else {
    head_ = added;
  }
  if (!next) tail_ = added;
  return added;
}

bool krk_ListC::Remove(const void* value) {
  krk_ListNodeC* previous = nullptr;
  // previous follows node, so the predecessor is at hand to unlink the match.
  for (krk_ListNodeC* node = head_; node; previous = node, node = node->next_) {
    if (node->value_ != value) continue;
    if (previous) {
      previous->next_ = node->next_;
    } else {
      head_ = node->next_;
    }
    // Removing the tail moves tail_ back to the predecessor, which is null once the list is empty,
    // so later appends still link correctly.
    if (tail_ == node) tail_ = previous;
    delete node;
    return true;
  }
  return false;
}

krk_ListIteratorC::krk_ListIteratorC(const krk_ListC& list) : list_(list) { Reset(); }

void krk_ListIteratorC::Reset() {
  current_ = list_.Head();
  remembered_ = current_ ? current_->Next() : nullptr;
}

void krk_ListIteratorC::Next() {
  current_ = current_ ? current_->Next() : nullptr;
  remembered_ = current_ ? current_->Next() : nullptr;
}

// Goes to the node that was saved before the current one was removed. That saved node must not
// have been removed as well.
void krk_ListIteratorC::NextRemembered() {
  current_ = remembered_;
  remembered_ = current_ ? current_->Next() : nullptr;
}

krk_StringListC::krk_StringListC(bool sorted, bool unique, bool owns_texts)
    : krk_ListC(sorted, unique), owns_texts_(owns_texts) {}

krk_StringListC::~krk_StringListC() {
  if (!owns_texts_) return;
  // Texts are freed with delete[] while the nodes still exist; the base destructor deletes the
  // nodes afterwards.
  for (krk_ListNodeC* node = Head(); node; node = node->Next())
    delete[] static_cast<char*>(node->Value());
}

int krk_StringListC::Compare(const void* a, const void* b) const {
  return krk_CompareTextNoCase(static_cast<const char*>(a), static_cast<const char*>(b));
}

// ASCII capitals are lowered by adding 32 and all bytes are compared as unsigned. The result is
// the difference at the first differing byte. Example: "ab" against "abc" gives 0 - 'c' = -99.
int krk_CompareTextNoCase(const char* a, const char* b) {
  const unsigned char* left = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* right = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++left, ++right) {
    int l = *left >= 'A' && *left <= 'Z' ? *left + 32 : *left;
    int r = *right >= 'A' && *right <= 'Z' ? *right + 32 : *right;
    // Stops at the first difference, or when both texts end together, which gives 0.
    if (l != r || l == 0) return l - r;
  }
}
