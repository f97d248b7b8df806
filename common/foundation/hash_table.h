// HashTableC: the general intrusive hash table. The table never allocates per element: every
// element derives from HashElemI, carries its own link word and stored hash, and knows its key
// and how to compare it. The table grows by linear hashing: whenever the load exceeds 0.9
// elements per bucket it adds one bucket and splits one old bucket, so it never rehashes as a
// whole.
//
// Link words are pointer-sized and hold one of: 0 (the element is in no chain); the address of
// the next element (bit 0 clear); or the end marker, the address of the owning table with bit 0
// set (a chain head without a table: the head's own address with bit 0 set). Every chain, an
// empty bucket included, ends with the end marker, which lets an element leave whatever table
// holds it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/foundation/arrays.h"

using LinkWord = std::uintptr_t;

class HashTableC;

// Status of an iterator whose table changed since its Reset.
inline constexpr std::uint32_t kHashTableChanged = 0xE0CA0002;

// An element of an intrusive chain.
class ListElemI {
 public:
  virtual ~ListElemI() = default;
  // The element's next-link word.
  virtual LinkWord* NextLink() = 0;
  // A previous-link word, or null for singly linked elements (every hash element).
  virtual LinkWord* PrevLink() = 0;
  // Debug print of the element, its next element and its previous link.
  virtual void PrintChain(std::FILE* stream) = 0;
};

class HashElemI : public ListElemI {
 public:
  LinkWord* PrevLink() override { return nullptr; }
  // "%p(n %p, p %p)", or "%p(n %p)" without a previous link; an end marker prints as null.
  void PrintChain(std::FILE* stream) override;
  // The element's stored hash.
  virtual std::uint32_t* HashWord() = 0;
  // The element's key; its type is the concrete class's business.
  virtual const void* Key() = 0;
  // True when the element's key equals the key; the table tells settings such as letter case.
  virtual bool KeyEquals(const void* key, HashTableC* table) = 0;
  // Deletes the element through its virtual destructor.
  virtual void DeleteObject() { delete this; }
  // "%p(0x%lX)": the element and its stored hash ANDed with the mask.
  virtual void PrintHash(std::FILE* stream, std::uint32_t mask);

  bool IsLinked() { return *NextLink() != 0; }
};

// The bucket array: one head link word per bucket.
class HashArrayC : public BlobArrayC {
 public:
  HashArrayC() : BlobArrayC(sizeof(LinkWord)) {}
  // Unlinks every element that is still in a bucket.
  ~HashArrayC() override { ClearBuckets(); }

  // Stands in for FreeStorage: unlinks every element of every bucket (their link words become
  // 0), then frees the storage.
  void FreeStorage() override { ClearBuckets(); }
  void ReleaseElement(void*) override {}
  void ClearBuckets();
  // Appends a bucket whose head is the table's end marker; returns the head's address.
  LinkWord* AddBucket(HashTableC* table);
  LinkWord* Head(std::uint32_t bucket) const {
    return static_cast<LinkWord*>(static_cast<void*>(buffer_)) + bucket;
  }
};

class HashTableC {
 public:
  HashTableC();
  HashTableC(const HashTableC&) = delete;
  HashTableC& operator=(const HashTableC&) = delete;
  // Unlinks every element; the elements are not deleted.
  virtual ~HashTableC();

  // The 32-bit hash of a key.
  virtual std::uint32_t HashKey(const void* key) = 0;
  // The element's KeyEquals with this table.
  virtual bool KeyEquals(HashElemI* element, const void* key) {
    return element->KeyEquals(key, this);
  }

  std::uint32_t Count() const { return count_; }
  std::uint32_t BucketCount() const { return buckets_.Count(); }
  std::uint32_t Mask() const { return mask_; }
  std::uint32_t EmptyBucketCount() const { return empty_; }
  std::uint32_t ChangeCount() const { return changes_; }

  // The element with the key that was inserted last, or null.
  HashElemI* Find(const void* key);
  // The next element after the given one in its chain with an equal key, or null. A null element
  // stands for Find's result, so the result is then the second element with the key.
  HashElemI* FindNext(HashElemI* element, const void* key);
  // Links the element at the head of its bucket's chain, without checking for an equal key.
  // An element that is already in a chain is left where it is (false).
  bool Insert(HashElemI* element);
  // Unlinks the element with an equal key, if any, inserts the new one and returns the old one
  // for the caller to delete; null when there was none. An element that is already in a chain
  // is left where it is and nothing is replaced (null).
  HashElemI* Replace(HashElemI* element);
  // Unlinks and returns the element with the key, or null.
  HashElemI* Remove(const void* key);
  // False when the element's link word is 0 or it is not in the chain its stored hash selects.
  bool Unlink(HashElemI* element);
  // Unlinks every element without deleting it.
  void Clear();
  // Unlinks the element with the key and deletes it; false when there is none.
  bool DeleteKey(const void* key);
  // Unlinks and deletes every element.
  void DeleteAll();

  // The bucket of a hash: the buckets from the count up to the mask are not split off yet, so
  // their elements are still in the bucket one bit lower.
  std::uint32_t BucketOf(std::uint32_t hash) const {
    std::uint32_t bucket = hash & mask_;
    return bucket < buckets_.Count() ? bucket : hash & (mask_ >> 1);
  }
  LinkWord* Head(std::uint32_t bucket) const { return buckets_.Head(bucket); }
  // This table's end marker.
  LinkWord EndMarker() const { return reinterpret_cast<LinkWord>(this) | 1; }

 private:
  friend class HashIteratorC;

  // Growth step: adds one bucket and splits one old bucket into it.
  void SplitBucket();
  // Links an element that is in no chain, whose key has the hash.
  void InsertHashed(HashElemI* element, std::uint32_t hash);
  // The first element of the chain with the hash and the key; *link (when not null) receives the
  // link word that points to it.
  HashElemI* FindInChain(std::uint32_t hash, const void* key, LinkWord** link);
  // Unlinks the element at *link (a word of the bucket's chain).
  void UnlinkAt(std::uint32_t bucket, LinkWord* link, HashElemI* element);
  void UnlinkAll(bool delete_elements);

  std::uint32_t count_ = 0;
  std::uint32_t mask_ = 0;
  HashArrayC buckets_;
  std::uint32_t empty_ = 0;
  std::uint32_t changes_ = 0;
};

// Walks a table bucket by bucket. Any change to the table after Reset makes every call report
// kHashTableChanged with a null element until the next Reset.
class HashIteratorC {
 public:
  // all: every element; otherwise only the first element of each key (the one Find gives).
  HashIteratorC(HashTableC* table, bool all);

  void Reset();
  // The current element, advancing first when there is none; null at the end. *status (when not
  // null): 0 or kHashTableChanged.
  HashElemI* Current(std::uint32_t* status);
  // Advances and returns the new current element; null at the end.
  HashElemI* Next(std::uint32_t* status);
  // Next without the status: null at the end and when the table changed.
  HashElemI* NextElement() { return Next(nullptr); }

 private:
  HashElemI* Advance();
  bool IsFirstOfKey(HashElemI* element) const;

  HashTableC* table_;
  std::uint32_t bucket_ = 0;
  HashElemI* current_ = nullptr;
  std::uint32_t changes_ = 0;
  bool all_;
};

// Hash of a byte string: groups of 4 bytes, each read with its first byte most significant.
std::uint32_t HashBytes(const void* bytes, std::uint32_t length);
// Hash of a NUL-terminated text: the same mixing, each group read with its first byte least
// significant.
std::uint32_t HashText(const char* text);

// Chain primitives. Sets a head to the table's end marker (without a table: the head's own
// address with bit 0 set).
void HashBucketInit(LinkWord* head, HashTableC* table);
// Unlinks the element from the chain that starts at head; false when it is not in it.
bool HashBucketUnlink(LinkWord* head, HashElemI* element);
// Unlinks every element of the chain (their link words become 0) and leaves the end marker.
void HashBucketUnlinkAll(LinkWord* head);
// Follows the element's chain to its end marker and returns the table it names; null when the
// element is in no chain.
HashTableC* HashElemChainEnd(HashElemI* element);
// Removes the element from whatever table holds it; false when its link word is 0.
bool UnlinkHashElem(HashElemI* element);
