// String-keyed specialisations of HashTableC: StringSetC (a set of strings), StringKeyedHashC
// with its element base StringKeyedHashElemC (string-keyed tables whose elements carry more
// data), StringMapC (text to text), and the template family HashMapM with HashElemM,
// HashResultM and HashIteratorM for maps from text to values of other kinds. Each table chooses
// case-sensitive or case-insensitive keys.
//
// Sets and keyed tables own their elements and delete them when destroyed. An element deleted
// while still in a table unlinks itself first, so deleting an element directly is safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <type_traits>
#include <utility>

#include "common/foundation/hash_table.h"
#include "common/foundation/string_handle.h"

// Same length and StringC::Compare / StringC::CompareIgnoreCase gives 0.
bool KeyEqualsExact(const StringC& a, const StringC& b);
bool KeyEqualsNoCase(const StringC& a, const StringC& b);
// HashBytes over the UTF-8 bytes of s.
std::uint32_t HashStringC(const StringC& s);
// The one-at-a-time hash over the case-folded characters of s: an ASCII byte ORed with 0x20, any
// other character mapped to lower case. Keys that differ only in characters that the OR maps
// together (such as '[' and '{') hash alike; equality still tells them apart.
std::uint32_t HashStringCNoCase(const StringC& s);

// ---- StringSetC

class StringSetC : public HashTableC {
 public:
  explicit StringSetC(bool ignore_case = false) : ignore_case_(ignore_case) {}
  // Deletes every entry.
  ~StringSetC() override;

  // HashBytes over the key's UTF-8 bytes; ignoring case, over those of its upper-case form.
  std::uint32_t HashKey(const void* key) override;

  bool IgnoresCase() const { return ignore_case_; }
  bool Contains(const StringC& s);
  // Adds an entry holding a copy of s; an equal entry already present is taken out and deleted,
  // so the set holds one entry per key.
  void Add(const StringC& s);
  // Deletes the entry equal to s, if any.
  void RemoveString(const StringC& s);

 private:
  bool ignore_case_;
};

// An entry of a StringSetC: the string itself, with its link word and stored hash.
class StringSetEntryC : public HashElemI, public StringC {
 public:
  // Not linked.
  explicit StringSetEntryC(const StringC& s) : StringC(s) {}
  // Unlinks itself when it is still in a set.
  ~StringSetEntryC() override;

  LinkWord* NextLink() override { return &link_; }
  std::uint32_t* HashWord() override { return &hash_; }
  const void* Key() override { return static_cast<const StringC*>(this); }
  // Equal lengths, and CompareIgnoreCase (when the set ignores case) or Compare gives 0. The
  // table is the StringSetC that holds the entry.
  bool KeyEquals(const void* key, HashTableC* table) override;
  // "\"%s\"@%p(0x%lX)": the key in the system code page, the entry, its hash ANDed with the mask.
  void PrintHash(std::FILE* stream, std::uint32_t mask) override;

 private:
  LinkWord link_ = 0;
  std::uint32_t hash_ = 0;
};

// ---- StringKeyedHashC and its elements

class StringKeyedHashC : public HashTableC {
 public:
  explicit StringKeyedHashC(bool ignore_case) : ignore_case_(ignore_case) {}
  // Deletes every element.
  ~StringKeyedHashC() override;

  // HashStringCNoCase when the table ignores case, else HashStringC.
  std::uint32_t HashKey(const void* key) override;

  bool IgnoresCase() const { return ignore_case_; }

 private:
  bool ignore_case_;
};

class StringKeyedHashElemC : public HashElemI {
 public:
  // A copy of the key; not linked.
  explicit StringKeyedHashElemC(const StringC& key) : key_(key) {}
  // Unlinks itself when it is still in a table, then releases the key.
  ~StringKeyedHashElemC() override;

  LinkWord* NextLink() override { return &link_; }
  std::uint32_t* HashWord() override { return &hash_; }
  const void* Key() override { return &key_; }
  // KeyEqualsNoCase when the table (a StringKeyedHashC) ignores case, else KeyEqualsExact.
  bool KeyEquals(const void* key, HashTableC* table) override;
  // "\"%s\"@%p(0x%lX)": the key in the system code page, the element, its hash ANDed with the mask.
  void PrintHash(std::FILE* stream, std::uint32_t mask) override;

  const StringC& GetKey() const { return key_; }

 private:
  StringC key_;
  LinkWord link_ = 0;
  std::uint32_t hash_ = 0;
};

// ---- StringMapC

class StringMapElementC : public StringKeyedHashElemC {
 public:
  StringMapElementC(const StringC& key, const StringC& value)
      : StringKeyedHashElemC(key), value_(value) {}

  const StringC& GetValue() const { return value_; }
  void SetValue(const StringC& value) { value_ = value; }

 private:
  StringC value_;
};

class StringMapC : public StringKeyedHashC {
 public:
  explicit StringMapC(bool ignore_case = false) : StringKeyedHashC(ignore_case) {}

  // Enters a new element with copies of key and value (HashTableC::Replace); the element that
  // had an equal key is deleted.
  void Set(const StringC& key, const StringC& value);
  // The element with the key, or null.
  StringMapElementC* FindElement(const StringC& key) {
    return static_cast<StringMapElementC*>(Find(&key));
  }
  // The value stored under the key, or null.
  const StringC* Get(const StringC& key) {
    StringMapElementC* element = FindElement(key);
    return element ? &element->GetValue() : nullptr;
  }
};

// ---- HashMapM

// An entry of a HashMapM: link word, stored hash, key and value, each its own copy. Destruction
// releases the value, then the key; pointer values are not released. An entry deleted while still
// in a map unlinks itself first.
template <typename K, typename V>
class HashElemM : public HashElemI {
 public:
  HashElemM(const K& key, const V& value) : key_(key), value_(value) {}
  ~HashElemM() override {
    if (link_ != 0) UnlinkHashElem(this);
  }

  LinkWord* NextLink() override { return &link_; }
  std::uint32_t* HashWord() override { return &hash_; }
  const void* Key() override { return &key_; }
  // Same length and StringC::Compare gives 0 (for keys of other types, ==).
  bool KeyEquals(const void* key, HashTableC*) override {
    const K& other = *static_cast<const K*>(key);
    if constexpr (std::is_same_v<K, StringC>) {
      return KeyEqualsExact(key_, other);
    } else {
      return key_ == other;
    }
  }

  const K& GetKey() const { return key_; }
  V& GetValue() { return value_; }
  const V& GetValue() const { return value_; }

 private:
  LinkWord link_ = 0;
  std::uint32_t hash_ = 0;
  K key_;
  V value_;
};

// What a lookup returns: the table and the element found (null when none). The holder owns the
// element only when it received one that left the table (the entry a HashMapM::Set replaced), and
// then deletes it when destroyed.
template <typename K, typename V>
class HashResultM {
 public:
  HashResultM(HashTableC* table, HashElemM<K, V>* element, bool owns = false)
      : table_(table), element_(element), owns_(owns && element ? 1 : 0) {}
  HashResultM(const HashResultM&) = delete;
  HashResultM& operator=(const HashResultM&) = delete;
  HashResultM(HashResultM&& other) noexcept
      : table_(other.table_),
        element_(std::exchange(other.element_, nullptr)),
        owns_(std::exchange(other.owns_, 0)) {}
  HashResultM& operator=(HashResultM&& other) noexcept {
    if (this != &other) {
      if (owns_) delete element_;
      table_ = other.table_;
      element_ = std::exchange(other.element_, nullptr);
      owns_ = std::exchange(other.owns_, 0);
    }
    return *this;
  }
  ~HashResultM() {
    if (owns_) delete element_;
  }

  bool Found() const { return element_ != nullptr; }
  explicit operator bool() const { return Found(); }
  HashTableC* Table() const { return table_; }
  HashElemM<K, V>* Element() const { return element_; }
  // The element's key and value; null when there is none.
  const K* Key() const { return element_ ? &element_->GetKey() : nullptr; }
  V* Value() const { return element_ ? &element_->GetValue() : nullptr; }

 private:
  HashTableC* table_;
  HashElemM<K, V>* element_;
  std::uint32_t owns_;  // 1: the element left the table and is this holder's to delete
};

// Walks every entry of a map; each step gives a HashResultM that does not own its element.
template <typename K, typename V>
class HashIteratorM {
 public:
  explicit HashIteratorM(HashTableC* map) : map_(map), iterator_(map, true) {}

  void Reset() { iterator_.Reset(); }
  // *status (when not null): 0, or kHashTableChanged with no element.
  HashResultM<K, V> Current(std::uint32_t* status = nullptr) {
    return HashResultM<K, V>(map_, static_cast<HashElemM<K, V>*>(iterator_.Current(status)));
  }
  HashResultM<K, V> Next(std::uint32_t* status = nullptr) {
    return HashResultM<K, V>(map_, static_cast<HashElemM<K, V>*>(iterator_.Next(status)));
  }

 private:
  HashTableC* map_;
  HashIteratorC iterator_;
};

// A map from keys of type K to values of type V. Hash is a function object giving the 32-bit hash
// of a key, Equal one telling whether two keys are equal; keys that Equal finds equal must hash
// alike. The map owns its entries.
template <typename K, typename V, typename Hash, typename Equal>
class HashMapM : public HashTableC {
 public:
  using ElementT = HashElemM<K, V>;
  using ResultT = HashResultM<K, V>;
  using IteratorT = HashIteratorM<K, V>;

  HashMapM() = default;
  // Deletes every entry.
  ~HashMapM() override { DeleteAll(); }

  std::uint32_t HashKey(const void* key) override { return Hash{}(*static_cast<const K*>(key)); }
  // The key against the element's key through Equal, without asking the element.
  bool KeyEquals(HashElemI* element, const void* key) override {
    return Equal{}(*static_cast<const K*>(key), static_cast<ElementT*>(element)->GetKey());
  }

  // The entry with the key (the one entered last), or an empty result.
  ResultT Find(const K& key) { return ResultT(this, FindElement(key)); }
  ElementT* FindElement(const K& key) { return static_cast<ElementT*>(HashTableC::Find(&key)); }
  // The value stored under the key, or null.
  V* FindValue(const K& key) {
    ElementT* element = FindElement(key);
    return element ? &element->GetValue() : nullptr;
  }
  // Enters a new entry holding copies of key and value. The entry that had an equal key comes
  // out in the result, which deletes it when destroyed.
  ResultT Set(const K& key, const V& value) {
    auto* element = new ElementT(key, value);
    return ResultT(this, static_cast<ElementT*>(Replace(element)), true);
  }
  // Deletes the entry with the key; false when there is none.
  bool Delete(const K& key) { return DeleteKey(&key); }
};

// Hash and equality policies of the string-keyed maps.
struct StringMapHashOf {
  std::uint32_t operator()(const StringC& key) const { return HashStringC(key); }
};
struct StringMapHashCIOf {
  std::uint32_t operator()(const StringC& key) const { return HashStringCNoCase(key); }
};
struct StringMapEqualCI {
  bool operator()(const StringC& a, const StringC& b) const { return StringEqualsIgnoreCase(a, b); }
};

// Maps keyed by StringC: compared exactly (StringMapM) or ignoring case (StringMapCIM).
template <typename V>
using StringMapM = HashMapM<StringC, V, StringMapHashOf, std::equal_to<StringC>>;
template <typename V>
using StringMapCIM = HashMapM<StringC, V, StringMapHashCIOf, StringMapEqualCI>;
