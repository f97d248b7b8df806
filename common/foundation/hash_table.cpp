// The linear-hashing table, its iterator, the chain primitives and the byte and text hashes.
#include "common/foundation/hash_table.h"

#include <bit>

namespace {

// Link words are element addresses or, at a chain's end, a marker with the low bit set; element
// addresses are taken to have that bit clear.
bool IsEndMarker(LinkWord word) { return (word & 1) != 0; }

// The element a link word names; null for an end marker.
HashElemI* ElementOf(LinkWord word) {
  return IsEndMarker(word) ? nullptr : reinterpret_cast<HashElemI*>(word);
}

LinkWord WordOf(HashElemI* element) { return reinterpret_cast<LinkWord>(element); }

}  // namespace

// ---- Elements

void HashElemI::PrintChain(std::FILE* stream) {
  void* next = ElementOf(*NextLink());
  if (LinkWord* previous = PrevLink()) {
    std::fprintf(stream, "%p(n %p, p %p)", static_cast<void*>(this), next,
                 reinterpret_cast<void*>(*previous));
  } else {
    std::fprintf(stream, "%p(n %p)", static_cast<void*>(this), next);
  }
}

void HashElemI::PrintHash(std::FILE* stream, std::uint32_t mask) {
  std::fprintf(stream, "%p(0x%lX)", static_cast<void*>(this),
               static_cast<unsigned long>(*HashWord() & mask));
}

// ---- Chain primitives

void HashBucketInit(LinkWord* head, HashTableC* table) {
  *head = table ? table->EndMarker() : reinterpret_cast<LinkWord>(head) | 1;
}

// Removes element from a chain without any table bookkeeping: counts and the empty-bucket tally
// stay untouched. The element's link is zeroed, which HashElemChainEnd reads as not linked.
bool HashBucketUnlink(LinkWord* head, HashElemI* element) {
  for (LinkWord* link = head; !IsEndMarker(*link);) {
    HashElemI* current = ElementOf(*link);
    LinkWord* next = current->NextLink();
    if (current == element) {
      *link = *next;
      *next = 0;
      return true;
    }
    link = next;
  }
  return false;
}

// Zeros each element's link and leaves the head holding the chain's end marker, so the bucket
// reads empty.
void HashBucketUnlinkAll(LinkWord* head) {
  LinkWord word = *head;
  while (!IsEndMarker(word)) {
    LinkWord* next = ElementOf(word)->NextLink();
    word = *next;
    *next = 0;
  }
  *head = word;
}

// Follows the chain to its end marker and clears the low bit to get the table the marker names; a
// zero link means the element is in no chain.
HashTableC* HashElemChainEnd(HashElemI* element) {
  LinkWord word = *element->NextLink();
  if (word == 0) return nullptr;
  while (!IsEndMarker(word)) word = *ElementOf(word)->NextLink();
  return reinterpret_cast<HashTableC*>(word & ~LinkWord{1});
}

// Finds the table through the chain's end, so an element can be removed without knowing its table.
bool UnlinkHashElem(HashElemI* element) {
  if (!element) return false;
  HashTableC* table = HashElemChainEnd(element);
  return table && table->Unlink(element);
}

// ---- Bucket array

void HashArrayC::ClearBuckets() {
  for (std::uint32_t i = 0; i < count_; ++i) HashBucketUnlinkAll(Head(i));
  BlobArrayC::FreeStorage();
}

LinkWord* HashArrayC::AddBucket(HashTableC* table) {
  auto* head = static_cast<LinkWord*>(OpenSlot(count_));
  HashBucketInit(head, table);
  return head;
}

// ---- Table

HashTableC::HashTableC() { SplitBucket(); }

HashTableC::~HashTableC() = default;

// Adds one bucket and moves into it the elements of one older bucket whose stored hash has the new
// bit. With mask_ 3 and a fifth bucket (n 5), mask_ grows to 7, new_bit is 4 and bucket 0 is dealt
// out to buckets 0 and 4; with a sixth, mask_ stays 7, old_mask is 3 and bucket 1 is dealt out to
// bucket 5.
void HashTableC::SplitBucket() {
  buckets_.AddBucket(this);
  const std::uint32_t n = buckets_.Count();
  std::uint32_t old_mask;
  if (mask_ < n - 1) {
    old_mask = mask_;
    mask_ = mask_ * 2 + 1;
  } else {
    old_mask = mask_ >> 1;
  }
  const std::uint32_t new_bit = mask_ & ~old_mask;
  LinkWord* split_head = Head((n - 1) & old_mask);
  LinkWord* new_head = Head(n - 1);
  // The new bucket starts empty, and a non-empty split bucket is counted empty for the moment; the
  // two checks after the deal take back one for each bucket that ends up with elements.
  ++empty_;
  if (!IsEndMarker(*split_head)) ++empty_;
  // Deal the chain out to the two buckets, each keeping the elements' order. (The constructor's
  // step has one bucket, both heads are the same and its chain is empty.)
  LinkWord* stay_tail = split_head;
  LinkWord* move_tail = new_head;
  LinkWord word = *split_head;
  while (!IsEndMarker(word)) {
    HashElemI* element = ElementOf(word);
    LinkWord* next = element->NextLink();
    const LinkWord following = *next;
    if (*element->HashWord() & new_bit) {
      *move_tail = word;
      move_tail = next;
    } else {
      *stay_tail = word;
      stay_tail = next;
    }
    word = following;
  }
  *stay_tail = word;
  *move_tail = word;
  if (!IsEndMarker(*split_head)) --empty_;
  if (new_head != split_head && !IsEndMarker(*new_head)) --empty_;
}

// Walks the chain of the hash's bucket; on a match *link gets the word pointing to the element,
// which UnlinkAt needs to cut it out.
HashElemI* HashTableC::FindInChain(std::uint32_t hash, const void* key, LinkWord** link) {
  LinkWord* word = Head(BucketOf(hash));
  while (HashElemI* element = ElementOf(*word)) {
    // Equal keys have equal hashes, so the stored hash spares most key comparisons.
    if (*element->HashWord() == hash && KeyEquals(element, key)) {
      if (link) *link = word;
      return element;
    }
    word = element->NextLink();
  }
  return nullptr;
}

HashElemI* HashTableC::Find(const void* key) { return FindInChain(HashKey(key), key, nullptr); }

// Searches only past element, so repeated calls step through every element of an equal key; with
// null it starts from the first match.
HashElemI* HashTableC::FindNext(HashElemI* element, const void* key) {
  const std::uint32_t hash = HashKey(key);
  if (!element) element = FindInChain(hash, key, nullptr);
  if (!element) return nullptr;
  for (HashElemI* next = ElementOf(*element->NextLink()); next;
       next = ElementOf(*next->NextLink())) {
    if (*next->HashWord() == hash && KeyEquals(next, key)) return next;
  }
  return nullptr;
}

bool HashTableC::Insert(HashElemI* element) {
  if (!element || element->IsLinked()) return false;
  InsertHashed(element, HashKey(element->Key()));
  return true;
}

// The splits run before the head is picked, so the element is placed by the same bucket choice
// later finds make. With count_ 10 and 10 buckets the ratio 1.0 gives a split, 10/11 still exceeds
// 0.9 and gives another, and 10/12 stops.
void HashTableC::InsertHashed(HashElemI* element, std::uint32_t hash) {
  ++count_;
  ++changes_;
  while (static_cast<double>(count_) / buckets_.Count() > 0.9) SplitBucket();
  *element->HashWord() = hash;
  // New elements go to the front of the chain, so among equal keys Find returns the latest.
  LinkWord* head = Head(BucketOf(hash));
  if (IsEndMarker(*head)) --empty_;
  *element->NextLink() = *head;
  *head = WordOf(element);
}

// Refuses an element already in a chain; otherwise removes the first element of an equal key, if
// any, inserts the new one and hands the removed one back to the caller.
HashElemI* HashTableC::Replace(HashElemI* element) {
  if (!element || element->IsLinked()) return nullptr;
  const void* key = element->Key();
  const std::uint32_t hash = HashKey(key);
  LinkWord* link = nullptr;
  HashElemI* old = FindInChain(hash, key, &link);
  if (old) UnlinkAt(BucketOf(hash), link, old);
  InsertHashed(element, hash);
  return old;
}

HashElemI* HashTableC::Remove(const void* key) {
  const std::uint32_t hash = HashKey(key);
  LinkWord* link = nullptr;
  HashElemI* element = FindInChain(hash, key, &link);
  if (element) UnlinkAt(BucketOf(hash), link, element);
  return element;
}

// The zeroed link marks the element unlinked; the change count makes live iterators report
// kHashTableChanged.
void HashTableC::UnlinkAt(std::uint32_t bucket, LinkWord* link, HashElemI* element) {
  LinkWord* next = element->NextLink();
  *link = *next;
  *next = 0;
  ++changes_;
  --count_;
  if (IsEndMarker(*Head(bucket))) ++empty_;
}

// Looks only in the bucket of the element's stored hash and returns false when the element is not
// in that chain.
bool HashTableC::Unlink(HashElemI* element) {
  if (!element || !element->IsLinked()) return false;
  const std::uint32_t bucket = BucketOf(*element->HashWord());
  for (LinkWord* link = Head(bucket); HashElemI* current = ElementOf(*link);
       link = current->NextLink()) {
    if (current == element) {
      UnlinkAt(bucket, link, element);
      return true;
    }
  }
  return false;
}

void HashTableC::UnlinkAll(bool delete_elements) {
  const LinkWord end = EndMarker();
  for (std::uint32_t i = 0; i < buckets_.Count(); ++i) {
    LinkWord* head = Head(i);
    LinkWord word = *head;
    // The bucket is empty before any element is deleted, so a destructor finds no chain
    // through it.
    *head = end;
    while (HashElemI* element = ElementOf(word)) {
      LinkWord* next = element->NextLink();
      word = *next;
      *next = 0;
      if (delete_elements) element->DeleteObject();
    }
  }
  empty_ = buckets_.Count();
  count_ = 0;
  ++changes_;
}

void HashTableC::Clear() { UnlinkAll(false); }

void HashTableC::DeleteAll() { UnlinkAll(true); }

bool HashTableC::DeleteKey(const void* key) {
  HashElemI* element = Remove(key);
  if (!element) return false;
  element->DeleteObject();
  return true;
}

// ---- Iterator

HashIteratorC::HashIteratorC(HashTableC* table, bool all) : table_(table), all_(all) { Reset(); }

void HashIteratorC::Reset() {
  bucket_ = 0;
  current_ = nullptr;
  // Remembers the table's change count; after any later change Current and Next give null until
  // Reset.
  changes_ = table_->changes_;
}

HashElemI* HashIteratorC::Current(std::uint32_t* status) {
  if (table_->changes_ != changes_) {
    if (status) *status = kHashTableChanged;
    return nullptr;
  }
  if (status) *status = 0;
  // A fresh or reset iterator has no current element, so Current moves to the first one.
  return current_ ? current_ : Advance();
}

HashElemI* HashIteratorC::Next(std::uint32_t* status) {
  if (table_->changes_ != changes_) {
    if (status) *status = kHashTableChanged;
    return nullptr;
  }
  if (status) *status = 0;
  return Advance();
}

// Equal keys have equal hashes and so share a bucket; only earlier elements of the current bucket
// need checking.
bool HashIteratorC::IsFirstOfKey(HashElemI* element) const {
  const std::uint32_t hash = *element->HashWord();
  const void* key = element->Key();
  for (HashElemI* earlier = ElementOf(*table_->Head(bucket_)); earlier != element;
       earlier = ElementOf(*earlier->NextLink())) {
    if (*earlier->HashWord() == hash && table_->KeyEquals(earlier, key)) return false;
  }
  return true;
}

// Without all_, skips elements whose key appeared earlier in the bucket; the head of a bucket is
// always first of its key. Each check rescans the bucket, so a long chain costs its length
// squared.
HashElemI* HashIteratorC::Advance() {
  while (bucket_ < table_->BucketCount()) {
    HashElemI* found;
    if (!current_) {
      found = ElementOf(*table_->Head(bucket_));
    } else {
      found = ElementOf(*current_->NextLink());
      if (!all_) {
        while (found && !IsFirstOfKey(found)) found = ElementOf(*found->NextLink());
      }
    }
    if (found) {
      current_ = found;
      return found;
    }
    ++bucket_;
    current_ = nullptr;
  }
  return nullptr;
}

// ---- Hashes

namespace {

// One mixing step of the byte and text hashes, in 32-bit unsigned arithmetic.
std::uint32_t Mix(std::uint32_t hash, std::uint32_t word) {
  return word ^ std::rotl((hash ^ word) * 1103515245u + 12345u, 6);
}

}  // namespace

// Packs each four bytes most significant first; a tail of one to three bytes forms one more word
// in the low bytes, so bytes 01 02 03 give 0x00010203. An empty input hashes to 0.
std::uint32_t HashBytes(const void* bytes, std::uint32_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t hash = 0;
  for (; length >= 4; p += 4, length -= 4) {
    hash = Mix(hash, std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                         std::uint32_t{p[2]} << 8 | p[3]);
  }
  if (length != 0) {
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < length; ++i) word = word << 8 | p[i];
    hash = Mix(hash, word);
  }
  return hash;
}

// Packs up to four characters least significant first, so text bytes 01 02 give the word 0x0201
// where HashBytes would form 0x0102; the same bytes do not give the same words in the two hashes.
// Null and empty text both hash to 0.
std::uint32_t HashText(const char* text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t hash = 0;
  if (!p) return hash;
  while (*p) {
    std::uint32_t word = 0;
    for (int shift = 0; shift < 32 && *p; shift += 8) word |= std::uint32_t{*p++} << shift;
    hash = Mix(hash, word);
  }
  return hash;
}
