/*
 * Circular singly linked list of opaque pointers. tail_ points at the last node, whose next is the
 * first, so both ends are one step away. Nodes are added at the back, before a given element, or
 * as the only node, and are removed by value or from the front. cursor_ walks from some node to
 * the tail once, and Unlink moves it on when its node is removed. Only the destructor calls a
 * node's release callback; Remove and PopFront just free the node.
 */
#include "common/files/circular_list.h"

CircularListC::~CircularListC() {
  if (tail_ == nullptr) return;
  NodeT* node = tail_->next;
  // Breaking the ring turns the walk into a null-ended list starting at the first node.
  tail_->next = nullptr;  // the walk below stops after the last node
  while (node != nullptr) {
    NodeT* next = node->next;
    if (node->release != nullptr) node->release(node->data);
    delete node;
    node = next;
  }
}

bool CircularListC::InsertNode(void* data, const void* before, ReleaseF release) {
  if (tail_ == nullptr) {
    NodeT* node = new NodeT{data, nullptr, release};
    node->next = node;
    tail_ = node;
    return true;
  }
  if (before == nullptr) {
    // The new node links to the old first node and becomes the tail, so it is last.
    NodeT* node = new NodeT{data, tail_->next, release};
    tail_->next = node;
    tail_ = node;
    return true;
  }
  NodeT* previous = tail_;
  do {
    // The search starts at the tail, so previous->next runs from the first node to the tail, and a
    // match on the first node inserts at the front. Pointers are compared, and the first match
    // wins.
    if (previous->next->data == before) {
      previous->next = new NodeT{data, previous->next, release};
      return true;
    }
    previous = previous->next;
  } while (previous != tail_);
  // When `before` is not found, nothing is inserted and `release` is never called for `data`.
  return false;
}

void CircularListC::Remove(const void* data) {
  if (data == nullptr || tail_ == nullptr) return;
  NodeT* previous = tail_;
  do {
    if (previous->next->data == data) {
      Unlink(previous);
      return;
    }
    previous = previous->next;
  } while (previous != tail_);
}

void* CircularListC::PopFront() {
  if (tail_ == nullptr) return nullptr;
  void* data = tail_->next->data;
  Unlink(tail_);
  return data;
}

void* CircularListC::Next() {
  if (cursor_ == nullptr) return nullptr;
  void* data = cursor_->data;
  // After the tail is returned the cursor becomes null, so the walk never wraps around.
  cursor_ = cursor_ == tail_ ? nullptr : cursor_->next;
  return data;
}

void CircularListC::Unlink(NodeT* previous) {
  NodeT* node = previous->next;
  // When the cursor's node goes, the cursor moves to the next node, or to null if the tail is
  // removed.
  if (cursor_ == node) cursor_ = node == tail_ ? nullptr : node->next;
  // A node that is its own predecessor is the only one, so the list becomes empty.
  if (node == previous) {
    tail_ = nullptr;
  } else {
    previous->next = node->next;
    if (node == tail_) tail_ = previous;
  }
  delete node;
}
