// The name value of the description parser (every tag, attribute and declaration name) and the
// maps keyed by names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "common/foundation/stl_containers.h"

namespace descparser {

// A name holds its own copy of its text (registry memory); copies copy the text. Names are not
// shared or interned.
class Name {
 public:
  Name() = default;
  explicit Name(const char* text);
  Name(const char* text, std::size_t length);
  // A name over the caller's text, not copied: for lookups only, while the text lives.
  enum BorrowedT { kBorrowed };
  Name(BorrowedT, const char* text) : text_(const_cast<char*>(text)) {}
  Name(const Name& other);
  Name& operator=(const Name& other);
  ~Name() = default;

  // Null when the name has no text.
  const char* GetText() const { return text_; }

  // Both absent, or both present and byte-for-byte equal.
  bool Equals(const Name& other) const;
  // An absent text first; then unsigned bytes, a shorter prefix first.
  int CompareTo(const Name& other) const;

 private:
  char* text_ = nullptr;
};

// A new registry name holding a copy of the text.
Name* CreateName(const char* text);

// An ordered map from names to objects. A key already present is refused (the existing entry is
// kept). Keys and values belong to the registry (or, in the process-wide tables, to the process):
// the map never releases them.
//
// The entries are a list in key order. A map of kIndexedCount entries or more (the ID table
// of a large description, say) also keeps an index of its nodes by key, so that its inserts and
// lookups do not walk the list; what the map holds and the order of its walks stay the same.
class map_NameKey : public stl_MapC {
 public:
  static constexpr std::int32_t kIndexedCount = 16;

  map_NameKey() = default;
  map_NameKey(const map_NameKey&) = delete;
  map_NameKey& operator=(const map_NameKey&) = delete;
  ~map_NameKey() override;

  std::int32_t Compare(stl_Word a, stl_Word b) const override;

  // False when the name is present already or the value is null.
  bool InsertName(const Name* key, void* value);
  // The value of the first entry whose key equals the name, walking from the first; null.
  void* FindName(const Name& name) const;
  // The first entry whose key equals the name; null.
  stl_NodeC* FindNode(const Name& name) const;
  // Removes the entry of that name; nothing when absent.
  void RemoveName(const Name& name);
  // Removes every entry.
  void Clear();

 private:
  struct NameLessT {
    bool operator()(const Name* a, const Name* b) const { return a->CompareTo(*b) < 0; }
  };
  using IndexT = std::map<const Name*, stl_NodeC*, NameLessT>;

  // The index when the map is large enough to have one, made (again) when it does not hold as
  // many entries as the list; null for a small map.
  IndexT* Index() const;

  mutable std::unique_ptr<IndexT> index_;
};

}  // namespace descparser
