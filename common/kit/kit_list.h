// The kit's singly linked list, its iterator and the list of texts.
//
// krk_ListC never owns its values. A sorted list keeps them in the order of Compare; a unique
// list refuses a value that compares equal to one present. Subclasses that sort or refuse
// duplicates override Compare (the base answers 0 for every pair).
#pragma once

class krk_ListC;

class krk_ListNodeC {
 public:
  void* Value() const { return value_; }
  krk_ListNodeC* Next() const { return next_; }

 private:
  friend class krk_ListC;
  explicit krk_ListNodeC(void* value) : value_(value) {}

  void* value_;
  krk_ListNodeC* next_ = nullptr;
};

class krk_ListC {
 public:
  krk_ListC(bool sorted, bool unique);
  // Frees the nodes only.
  virtual ~krk_ListC();
  krk_ListC(const krk_ListC&) = delete;
  krk_ListC& operator=(const krk_ListC&) = delete;

  // Negative, zero or positive as a sorts before, equal to or after b.
  virtual int Compare(const void* a, const void* b) const;

  // A null value adds nothing and gives null. A sorted list puts the value before the first
  // element e with Compare(e, value) >= 0; an unsorted list appends it. A unique list refuses a
  // value equal to an element present and gives that element's node; the caller then keeps the
  // value. Otherwise gives the new node.
  krk_ListNodeC* Add(void* value);
  // Unlinks the first node that holds this very pointer (identity, not Compare); the value is
  // not freed. False when no node holds it.
  bool Remove(const void* value);

  krk_ListNodeC* Head() const { return head_; }
  bool IsSorted() const { return sorted_; }
  bool IsUnique() const { return unique_; }

 private:
  krk_ListNodeC* head_ = nullptr;
  krk_ListNodeC* tail_ = nullptr;
  bool sorted_;
  bool unique_;
};

// Walks a list. NextRemembered is the step to take after the current element was removed: it
// goes to the node that followed the current one when the iterator reached it.
class krk_ListIteratorC {
 public:
  explicit krk_ListIteratorC(const krk_ListC& list);

  void Reset();
  void Next();
  void NextRemembered();
  bool AtEnd() const { return current_ == nullptr; }
  // The current value; null at the end.
  void* Current() const { return current_ ? current_->Value() : nullptr; }

 private:
  const krk_ListC& list_;
  krk_ListNodeC* current_ = nullptr;
  krk_ListNodeC* remembered_ = nullptr;
};

// A list of NUL-terminated texts in the system code page, compared ignoring ASCII letter case.
// A list that owns its texts deletes them (delete[]) when it is destroyed: owned texts are heap
// arrays such as DuplicateText makes (released from their std::unique_ptr<char[]>).
class krk_StringListC : public krk_ListC {
 public:
  krk_StringListC(bool sorted, bool unique, bool owns_texts);
  ~krk_StringListC() override;

  int Compare(const void* a, const void* b) const override;

  bool OwnsTexts() const { return owns_texts_; }

 private:
  bool owns_texts_;
};

// The kit's text comparison: byte-wise after ASCII lower-casing; null counts as the empty text.
int krk_CompareTextNoCase(const char* a, const char* b);
