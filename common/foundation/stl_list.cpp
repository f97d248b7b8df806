/*
 * Implements the list with first and last pointers, a count and two owned managers. Every
 * insertion goes through LinkBefore. Removal either Unlinks a node and frees it through
 * ReleaseNode, or, in EraseRange and Clear, frees the nodes and repairs the links directly; each
 * path keeps count_ in step with the nodes. The iterators record their next step whenever they
 * move, so a caller may remove the current node and continue with StepSaved.
 */
#include "common/foundation/stl_list.h"

#include <utility>

namespace {

// Lets the constructors accept a null manager, including a null clone, so the list always has a
// manager to call.
stl_ListC::ManagerPtr ManagerOrPointerCopy(stl_ListC::ManagerPtr manager) {
  if (manager) return manager;
  return std::make_unique<stl_PointerCopyMemoryManagerC>();
}

stl_Word EntryWord(const stl_NodeC* node, bool by_key) { return by_key ? node->key : node->value; }

}  // namespace

stl_ListC::stl_ListC(ManagerPtr value_manager, ManagerPtr key_manager, bool sorted, bool unique)
    : sorted_(sorted),
      unique_(unique),
      value_manager_(ManagerOrPointerCopy(std::move(value_manager))),
      key_manager_(ManagerOrPointerCopy(std::move(key_manager))) {}

stl_ListC::stl_ListC(const stl_ListC& other)
    : sorted_(other.sorted_),
      unique_(other.unique_),
      value_manager_(ManagerOrPointerCopy(other.value_manager_->Clone())),
      key_manager_(ManagerOrPointerCopy(other.key_manager_->Clone())) {
  // Each node is copied by this list's cloned managers and appended at the end. The copy keeps the
  // source's order without any sort or duplicate check.
  for (const stl_NodeC* node = other.first_; node; node = node->next) {
    auto* copy = new stl_NodeC;
    copy->value = value_manager_->Copy(node->value);
    copy->key = key_manager_->Copy(node->key);
    LinkBefore(copy, nullptr);
  }
}

stl_ListC::~stl_ListC() { Clear(); }

std::int32_t stl_ListC::Compare(stl_Word a, stl_Word b) const {
  // The words compare as unsigned numbers: 3 against 7 gives -1, and 7 against 3 gives 1.
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

stl_ListC* stl_ListC::InsertValue(stl_Word value) { return InsertEntry(value, 0, false); }

stl_ListC* stl_ListC::InsertEntry(stl_Word value, stl_Word key, bool by_key) {
  // A null word means no element, so it is refused before any other check.
  if (value == 0) return nullptr;
  const stl_Word probe = by_key ? key : value;
  // With by_key set, keys are compared, so a map refuses an existing key even when the values
  // differ.
  if (unique_) {
    for (const stl_NodeC* node = first_; node; node = node->next) {
      if (Compare(EntryWord(node, by_key), probe) == 0) return nullptr;
    }
  }
  // An equal value goes before the values equal to it, after all smaller ones.
  stl_NodeC* position = nullptr;
  if (sorted_) {
    for (stl_NodeC* node = first_; node; node = node->next) {
      // Example: in 2, 5, 5, 9, a new 5 stops at the first 5 and is linked before it. A new 10
      // finds no stop and goes at the end.
      if (Compare(EntryWord(node, by_key), probe) >= 0) {
        position = node;
        break;
      }
    }
  }
  auto* node = new stl_NodeC;
  node->value = value;
  node->key = key;
  LinkBefore(node, position);
  return this;
}

stl_ListC* stl_ListC::InsertBefore(const stl_iterator& position, stl_Word value) {
  stl_NodeC* current = position.Current();
  // Linking before a node of another list would join the two lists' links.
  if (current && position.List() != this) return nullptr;
  auto* node = new stl_NodeC;
  node->value = value;
  LinkBefore(node, current);
  return this;
}

std::int32_t stl_ListC::RemoveValue(stl_Word value) { return RemoveFirstMatch(value, false); }

std::int32_t stl_ListC::RemoveFirstMatch(stl_Word probe, bool by_key) {
  // The loop breaks right after freeing the node, so node->next is never read from the freed node.
  for (stl_NodeC* node = first_; node; node = node->next) {
    if (Compare(EntryWord(node, by_key), probe) == 0) {
      Unlink(node);
      ReleaseNode(node);
      break;
    }
  }
  return count_;
}

void stl_ListC::EraseRange(stl_NodeC* from, stl_NodeC* to) {
  if (!from || !to || from == to) return;
  // Both ends must be nodes of this list, `to` after `from`: walking from `from` towards a `to`
  // that lies before it would run off the end of the list.
  bool from_found = false;
  bool to_found_after_from = false;
  // One pass finds both ends. Meeting `to` before `from` leaves the flag false.
  for (const stl_NodeC* node = first_; node; node = node->next) {
    if (node == from) {
      from_found = true;
    } else if (node == to) {
      to_found_after_from = from_found;
      break;
    }
  }
  if (!to_found_after_from) return;

  // Example: in A B C D, erasing from B to D frees B and C, links A to D and lowers the count by
  // 2. When `from` is the first node, `to` becomes the first.
  stl_NodeC* before = from->previous;
  for (stl_NodeC* node = from; node != to;) {
    stl_NodeC* next = node->next;
    ReleaseNode(node);
    // ReleaseNode does not touch the count, so each freed node is counted off here. last_ needs no
    // change because `to` stays in the list.
    --count_;
    node = next;
  }
  if (before) {
    before->next = to;
  } else {
    first_ = to;
  }
  to->previous = before;
}

void stl_ListC::Clear() {
  // The list is emptied before any node is freed, so it already reads as empty while the managers'
  // Destroy calls run.
  stl_NodeC* node = first_;
  first_ = nullptr;
  last_ = nullptr;
  count_ = 0;
  while (node) {
    stl_NodeC* next = node->next;
    ReleaseNode(node);
    node = next;
  }
}

stl_Word stl_ListC::At(std::int32_t index) const {
  // The range check guarantees that the walk never meets a null node: index 2 of a 3-node list
  // takes two steps.
  if (index < 0 || index >= count_) return 0;
  const stl_NodeC* node = first_;
  for (; index > 0; --index) node = node->next;
  return node->value;
}

void stl_ListC::LinkBefore(stl_NodeC* node, stl_NodeC* position) {
  // A null position appends. The old last node, if any, points to the new one; otherwise the new
  // node is also the first.
  if (!position) {
    node->previous = last_;
    node->next = nullptr;
    if (last_) {
      last_->next = node;
    } else {
      first_ = node;
    }
    last_ = node;
  } else {
    node->previous = position->previous;
    node->next = position;
    // With no previous node the position was the first node, so the new node takes its place as
    // first.
    if (position->previous) {
      position->previous->next = node;
    } else {
      first_ = node;
    }
    position->previous = node;
  }
  ++count_;
}

void stl_ListC::Unlink(stl_NodeC* node) {
  if (node->previous) {
    node->previous->next = node->next;
  } else {
    first_ = node->next;
  }
  if (node->next) {
    node->next->previous = node->previous;
  } else {
    last_ = node->previous;
  }
  // Clearing the links detaches the node fully, so it no longer leads back into the list.
  node->previous = nullptr;
  node->next = nullptr;
  --count_;
}

void stl_ListC::ReleaseNode(stl_NodeC* node) {
  // Value and key each go to their own manager, so a key of 0 also reaches the key manager.
  value_manager_->Destroy(node->value);
  key_manager_->Destroy(node->key);
  delete node;
}

stl_iterator::stl_iterator(const stl_ListC& list) : stl_ListPositionC(&list) { First(); }

void stl_iterator::First() { SetNode(list_ ? list_->FirstNode() : nullptr); }

void stl_iterator::Next() { SetNode(current_ ? current_->next : nullptr); }

void stl_iterator::StepSaved() { SetNode(saved_); }

void stl_iterator::SetNode(stl_NodeC* node) {
  current_ = node;
  // Recording next now lets the caller unlink and free the current node; StepSaved still continues
  // from the right neighbour.
  saved_ = node ? node->next : nullptr;
}

stl_reverse_iterator::stl_reverse_iterator(const stl_ListC& list) : stl_ListPositionC(&list) {
  Last();
}

void stl_reverse_iterator::Last() { SetNode(list_ ? list_->LastNode() : nullptr); }

void stl_reverse_iterator::Previous() { SetNode(current_ ? current_->previous : nullptr); }

void stl_reverse_iterator::StepSaved() { SetNode(saved_); }

void stl_reverse_iterator::SetNode(stl_NodeC* node) {
  current_ = node;
  // Backward iteration records previous, the neighbour in its direction of travel.
  saved_ = node ? node->previous : nullptr;
}
