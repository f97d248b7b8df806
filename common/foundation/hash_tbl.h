// HashTblC: the chained hash table of the network library's caches (host addresses, per-host proxy
// decisions, persistent connections). Its bucket count is taken from an ascending list of primes;
// moving to the next or previous size rehashes the whole table. Elements derive from HashElementC
// and carry their own link word, so the table never allocates per element. A table may own its
// elements (deleting those that leave it) and has one built-in iteration cursor.
//
// A link word holds the next element's address, the end marker (the owning table's address with
// bit 0 set) at the end of a chain, or 0 while the element is in no table. An empty bucket holds
// the end marker.
//
// Sizes: a table holding more than 2n - c elements (c the current bucket count, n the next one)
// grows to n before the next insertion; one holding fewer than p (the previous bucket count) after
// a removal shrinks to p. The size moves at most one step per change.
//
// Not thread-safe: a table is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class HashTblC;

class HashElementC {
 public:
  // A new element is in no table.
  HashElementC() = default;
  HashElementC(const HashElementC&) = delete;
  HashElementC& operator=(const HashElementC&) = delete;
  virtual ~HashElementC() = default;

  // The next element's address, a table's end marker, or 0 when in no table.
  std::uintptr_t LinkWord() const { return link_; }
  bool InTable() const { return link_ != 0; }

 private:
  friend class HashTblC;

  std::uintptr_t link_ = 0;
};

class HashTblC {
 public:
  // The address of an element's key, as the table passes it to BucketIndex and KeysEqual. The
  // derived table knows where its elements keep their keys.
  using KeyOfF = const void* (*)(const HashElementC* element);

  static constexpr std::uint32_t kDefaultSizeCount = 34;
  static constexpr std::array<std::uint32_t, kDefaultSizeCount> kDefaultSizes = {
      31,     47,      67,      83,      103,     127,     167,     211,    263,
      311,    467,     701,     1049,    1579,    2371,    3557,    5347,   8039,
      12071,  18119,   29387,   47417,   76829,   124181,  200927,  325187, 526067,
      851801, 1377347, 2228507, 3605741, 5834207, 9440021, 15274667};

  // A null or empty size list selects the default list. So does a list that is not strictly
  // ascending or that holds a 0, since no bucket index could be given for it. The list is not
  // copied and must outlive the table.
  HashTblC(KeyOfF key_of, bool owns_elements, const std::uint32_t* sizes = nullptr,
           std::uint32_t size_count = 0);
  HashTblC(const HashTblC&) = delete;
  HashTblC& operator=(const HashTblC&) = delete;
  // Every element leaves the table (link word 0) and is deleted when the table owns its elements.
  virtual ~HashTblC();

  // A bucket index below bucket_count for the key. An index that is not below bucket_count is
  // taken modulo bucket_count.
  virtual std::uint32_t BucketIndex(std::uint32_t bucket_count, const void* key) const = 0;
  // True for equal keys.
  virtual bool KeysEqual(const void* a, const void* b) const = 0;

  // Inserts the element at the head of its key's bucket. A present element with an equal key
  // leaves the table first: it is deleted when the table owns its elements, else handed back
  // through *old (when old is given; *old is null otherwise). False, and nothing changed, for a
  // null element or one that is in another table. Inserting an element that is already in this
  // table leaves it there, neither deleted nor handed back.
  bool Insert(HashElementC* element, HashElementC** old = nullptr);
  // Removes that very element from its key's bucket, deleting it when the table owns its
  // elements. False for a null element; true otherwise, also when the element was not there (and
  // the table is unchanged).
  bool Remove(HashElementC* element);
  // The first element of the key's bucket whose key is equal, or null; null for a null key.
  HashElementC* Find(const void* key) const;
  // Removes every element, deleting each when the table owns its elements or delete_elements
  // asks for it. The bucket count stays.
  void Clear(bool delete_elements);

  // Puts the cursor back before the first bucket.
  void ResetIteration();
  // The next element in bucket order; null at the end and after it until ResetIteration. Every
  // insertion, removal and clearing resets the cursor, so a walk restarts after any change.
  HashElementC* NextElement();

  std::uint32_t Count() const { return count_; }
  std::uint32_t BucketCount() const { return sizes_[size_index_]; }
  bool OwnsElements() const { return owns_elements_; }
  // This table's end marker: its address with bit 0 set.
  std::uintptr_t EndMarker() const { return reinterpret_cast<std::uintptr_t>(this) | 1; }

 private:
  // Moves to the next size when the count exceeds 2n - c; nothing at the last size.
  void GrowIfNeeded();
  // Moves to the previous size when the count is below it; nothing at the first size.
  void ShrinkIfNeeded();
  // Redistributes every element over new_size buckets, appending each at the end of its new
  // chain so that elements keep their relative order within a chain.
  void Rehash(std::uint32_t new_size);

  static HashElementC* AsElement(std::uintptr_t link) {
    return reinterpret_cast<HashElementC*>(link);
  }
  bool IsElement(std::uintptr_t link) const { return link != 0 && (link & 1) == 0; }
  std::uint32_t BucketOf(std::uint32_t bucket_count, const HashElementC* element) const;
  // Unlinks the element whose link word the slot holds; the slot takes its successor.
  static HashElementC* Unlink(std::uintptr_t* slot);
  // True when the element is one of this table's (its chain ends with this table's marker).
  bool Holds(const HashElementC* element) const;

  KeyOfF key_of_;
  bool owns_elements_;
  const std::uint32_t* sizes_;
  std::uint32_t size_count_;
  std::uint32_t size_index_ = 0;
  std::uint32_t count_ = 0;
  std::vector<std::uintptr_t> buckets_;
  std::int64_t cursor_bucket_ = -1;
  std::uintptr_t cursor_link_;
};
