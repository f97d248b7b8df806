// CircularListC: a singly linked circular list of data pointers with a read cursor. The list
// keeps only its tail; the first node is the tail's successor. Each node may own its data, which
// the list then deletes (as the type it was inserted with) when it is destroyed.
//
// The cursor names the node that Next returns next. Removing that node (Remove, PopFront) moves
// the cursor on to the node after it, so a walk survives the removal of any node, including the
// one it is about to visit. One object is used by one thread at a time.
#pragma once

#include <type_traits>

class CircularListC {
 public:
  CircularListC() = default;
  // Frees every node from the first to the last, deleting the data of owned nodes.
  ~CircularListC();
  CircularListC(const CircularListC&) = delete;
  CircularListC& operator=(const CircularListC&) = delete;

  // Inserts a node for the data. Into an empty list, the node is the only one, whatever `before`
  // is. Otherwise a null `before` appends the node after the last; else the node goes in front of
  // the first node (counting from the first) whose data is `before`, becoming the first when that
  // node was. When no node holds `before`, nothing is inserted and the result is false: the caller
  // keeps the data, also when `owned` was set. With `owned`, the list deletes the data with its
  // node when the list is destroyed.
  template <typename T>
  bool Insert(T* data, const void* before, bool owned) {
    static_assert(!std::is_void_v<T>, "the list deletes owned data as the type it was given");
    return InsertNode(data, before, owned ? &DeleteData<T> : nullptr);
  }
  // Unlinks and frees the first node, counting from the first, whose data is `data`; the data
  // itself is never deleted, whatever the node's ownership. When it was the last node, the one
  // before it becomes the last. Nothing for null data or an empty list.
  void Remove(const void* data);
  // Unlinks and frees the first node and returns its data, which the caller now owns; null when
  // the list is empty.
  void* PopFront();
  bool IsEmpty() const { return tail_ == nullptr; }
  // Moves the cursor to the first node (none for an empty list).
  void Rewind() { cursor_ = tail_ != nullptr ? tail_->next : nullptr; }
  // The data under the cursor, and the cursor moves on; after the last node the cursor is clear
  // and the result null.
  void* Next();

 private:
  using ReleaseF = void (*)(void*);

  struct NodeT {
    void* data;
    NodeT* next;       // the last node's next is the first
    ReleaseF release;  // deletes the data of an owned node; null when not owned
  };

  template <typename T>
  static void DeleteData(void* data) {
    delete static_cast<T*>(data);
  }

  bool InsertNode(void* data, const void* before, ReleaseF release);
  // Unlinks the node that follows `previous` and frees it (not its data); keeps the tail and the
  // cursor on nodes that stay.
  void Unlink(NodeT* previous);

  NodeT* tail_ = nullptr;    // the last node; null when the list is empty
  NodeT* cursor_ = nullptr;  // the node Next returns next; null at the end
};
