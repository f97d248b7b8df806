// The system's own doubly linked list, its element managers and its iterators.
//
// A list holds words: pointers to elements, or small integers stored directly in the word. Who
// copies and destroys the elements is decided by two pluggable managers, one for values and one
// for keys, which the list owns. Every operation is linear (lookups, duplicate checks, sorted
// insertion and At scan from the first node); the lists hold a few dozen elements in their uses.
// A list is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

// One element word: a pointer or a plain number. 0 stands for "no element".
using stl_Word = std::uintptr_t;

template <typename T>
stl_Word stl_WordOf(T* pointer) {
  return reinterpret_cast<stl_Word>(pointer);
}
template <typename T>
T* stl_PointerOf(stl_Word word) {
  return reinterpret_cast<T*>(word);
}

// One heap block per element.
struct stl_NodeC {
  stl_Word value = 0;
  stl_NodeC* previous = nullptr;  // null at the first node
  stl_NodeC* next = nullptr;      // null at the last node
  stl_Word key = 0;               // a map entry's key; 0 in every other container
};

// Copies and destroys the values (or keys) of a list.
class stl_ObjectMemoryManagerI {
 public:
  virtual ~stl_ObjectMemoryManagerI() = default;
  // A new value made from the given one; the list owns the result.
  virtual stl_Word Copy(stl_Word value) = 0;
  virtual void Destroy(stl_Word value) = 0;
  // A new manager of the same kind.
  virtual std::unique_ptr<stl_ObjectMemoryManagerI> Clone() const = 0;
};

// Neither copies nor destroys: values stay owned by whoever made them.
class stl_PointerCopyMemoryManagerC : public stl_ObjectMemoryManagerI {
 public:
  stl_Word Copy(stl_Word value) override { return value; }
  void Destroy(stl_Word) override {}
  std::unique_ptr<stl_ObjectMemoryManagerI> Clone() const override {
    return std::make_unique<stl_PointerCopyMemoryManagerC>();
  }
};

class stl_iterator;

// Invariants: count is the number of nodes; first and last are both null or both set; following
// next from first reaches last; the list always owns two managers.
class stl_ListC {
 public:
  using ManagerPtr = std::unique_ptr<stl_ObjectMemoryManagerI>;

  // A missing manager is replaced by a stl_PointerCopyMemoryManagerC. A sorted list keeps
  // ascending Compare order; a unique one refuses a value equal to one already present.
  explicit stl_ListC(ManagerPtr value_manager = nullptr, ManagerPtr key_manager = nullptr,
                     bool sorted = false, bool unique = false);
  // Same flags, managers cloned from the source's, and every node of the source in order, its
  // value and key copied by the new managers.
  stl_ListC(const stl_ListC& other);
  stl_ListC& operator=(const stl_ListC&) = delete;
  // Destroys every value and key through the managers.
  virtual ~stl_ListC();

  // Negative when a sorts before b, 0 when equal, positive otherwise. The list's own order is
  // that of unsigned numbers (-1, 0 or 1).
  virtual std::int32_t Compare(stl_Word a, stl_Word b) const;

  // Takes the value over (no Copy) and links it: before the first value that does not sort
  // below it in a sorted list, at the end otherwise. Returns this list; null when the value is
  // null (nothing inserted) or refused as a duplicate by a unique list, in which case the caller
  // keeps it.
  stl_ListC* InsertValue(stl_Word value);
  // The push of stacks and vectors.
  stl_ListC* Insert(stl_Word value) { return InsertValue(value); }
  // Links the value before the iterator's current node, or after the last node when the
  // iterator is at its end; the flags are not consulted. Returns this list, or null (nothing
  // inserted, the caller keeps the value) when the iterator stands on a node of another list.
  stl_ListC* InsertBefore(const stl_iterator& position, stl_Word value);
  // Removes the first node, from the front, whose value compares equal, destroying its value
  // and key. Returns the count afterwards; no match changes nothing.
  std::int32_t RemoveValue(stl_Word value);
  // Removes the nodes from `from` up to but not including `to`. Nothing happens when either is
  // null, they are the same node, either is not in the list, or `to` comes before `from`.
  void EraseRange(stl_NodeC* from, stl_NodeC* to);
  // Destroys every value and key and frees every node; the managers stay.
  void Clear();
  // The value at a zero-based index from the first node; 0 when the index is out of range.
  stl_Word At(std::int32_t index) const;
  // The forward end marker (the node after the last) and the reverse one (the node before the
  // first): both always null.
  stl_NodeC* End() const { return nullptr; }
  stl_NodeC* REnd() const { return nullptr; }

  std::int32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  stl_NodeC* FirstNode() const { return first_; }
  stl_NodeC* LastNode() const { return last_; }
  bool IsSorted() const { return sorted_; }
  bool IsUnique() const { return unique_; }

 protected:
  // Insertion comparing either the nodes' values or their keys with the probe; the node gets
  // both words.
  stl_ListC* InsertEntry(stl_Word value, stl_Word key, bool by_key);
  // Removes the first node whose value (or key) compares equal to the probe; the count after.
  std::int32_t RemoveFirstMatch(stl_Word probe, bool by_key);
  // Links a new node before the position (null: after the last node).
  void LinkBefore(stl_NodeC* node, stl_NodeC* position);
  // Takes the node out of the list without destroying its words; the caller frees it.
  void Unlink(stl_NodeC* node);
  // Destroys the node's value and key through the managers and frees it (already unlinked, or
  // about to be forgotten by the caller).
  void ReleaseNode(stl_NodeC* node);

 private:
  stl_NodeC* first_ = nullptr;
  stl_NodeC* last_ = nullptr;
  bool sorted_;
  bool unique_;
  std::int32_t count_ = 0;
  ManagerPtr value_manager_;
  ManagerPtr key_manager_;
};

// Walking a list: First, then Next while the iterator is NotAt the list's End.
class stl_ListIteratorI {
 public:
  virtual ~stl_ListIteratorI() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  // Moves to the neighbour remembered at the last move: the step to take after the current node
  // was removed from the list.
  virtual void StepSaved() = 0;
};

// What both directions share: the list, the current node and the remembered neighbour, captured
// each time the iterator moves.
class stl_ListPositionC : public stl_ListIteratorI {
 public:
  bool AtEnd() const { return current_ == nullptr; }
  // The current node's value; 0 at the end.
  stl_Word Value() const { return current_ ? current_->value : 0; }
  // One step in the iterator's direction, then the value there.
  stl_Word NextValue() {
    Next();
    return Value();
  }
  bool NotAt(const stl_NodeC* node) const { return current_ != node; }
  bool IsAt(const stl_NodeC* node) const { return current_ == node; }
  stl_NodeC* Current() const { return current_; }
  const stl_ListC* List() const { return list_; }

 protected:
  stl_ListPositionC() = default;
  explicit stl_ListPositionC(const stl_ListC* list) : list_(list) {}
  stl_ListPositionC(const stl_ListPositionC&) = default;
  stl_ListPositionC& operator=(const stl_ListPositionC&) = default;

  const stl_ListC* list_ = nullptr;
  stl_NodeC* current_ = nullptr;
  stl_NodeC* saved_ = nullptr;
};

// Forward; the remembered neighbour is the current node's next.
class stl_iterator : public stl_ListPositionC {
 public:
  stl_iterator() = default;
  // Positioned at the first node.
  explicit stl_iterator(const stl_ListC& list);
  stl_iterator(const stl_iterator&) = default;
  stl_iterator& operator=(const stl_iterator&) = default;

  void First() override;
  void Next() override;
  void StepSaved() override;
  void SetNode(stl_NodeC* node);
};

// Backward; the remembered neighbour is the current node's previous. Through the iterator
// interface First is Last and Next is Previous.
class stl_reverse_iterator : public stl_ListPositionC {
 public:
  stl_reverse_iterator() = default;
  // Positioned at the last node.
  explicit stl_reverse_iterator(const stl_ListC& list);
  stl_reverse_iterator(const stl_reverse_iterator&) = default;
  stl_reverse_iterator& operator=(const stl_reverse_iterator&) = default;

  void Last();
  void Previous();
  void First() override { Last(); }
  void Next() override { Previous(); }
  void StepSaved() override;
  void SetNode(stl_NodeC* node);
};
