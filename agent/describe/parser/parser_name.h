// The name value of the description parser (every tag, attribute and declaration name) and the
// maps keyed by names.
#pragma once

#include <cstdint>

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
class map_NameKey : public stl_MapC {
 public:
  map_NameKey() = default;
  map_NameKey(const map_NameKey&) = delete;
  map_NameKey& operator=(const map_NameKey&) = delete;

  std::int32_t Compare(stl_Word a, stl_Word b) const override;

  // False when the name is present already or the value is null.
  bool InsertName(const Name* key, void* value);
  // The value of the first entry whose key equals the name, walking from the first; null.
  void* FindName(const Name& name) const;
  // The first entry whose key equals the name; null.
  stl_NodeC* FindNode(const Name& name) const;
  // Removes the entry of that name; nothing when absent.
  void RemoveName(const Name& name);
};

}  // namespace descparser
