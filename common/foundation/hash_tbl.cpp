/*
 * Implements a chained hash table of HashElementC elements whose bucket count moves between the
 * sizes of an increasing list by rehashing the whole table. The constructor chooses the size list,
 * falling back to the default list, and fills each bucket head with the end marker. Insert grows
 * the table first when the count passes a threshold, then replaces the first element with an equal
 * key before linking the new element at the head. Remove may shrink the table. A single built-in
 * cursor, stepped by NextElement, is reset by Remove, Clear, every rehash and each insert that
 * returns true.
 */
#include "common/foundation/hash_tbl.h"

namespace {

// A usable size list: at least one entry, every entry above 0 and above the one before.
bool SizeListIsUsable(const std::uint32_t* sizes, std::uint32_t size_count) {
  if (sizes == nullptr || size_count == 0) return false;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < size_count; ++i) {
    // previous starts at 0, so a first entry of 0 and any repeated or falling entry, such as {8,
    // 8}, make the list unusable.
    if (sizes[i] <= previous) return false;
    previous = sizes[i];
  }
  return true;
}

}  // namespace

HashTblC::HashTblC(KeyOfF key_of, bool owns_elements, const std::uint32_t* sizes,
                   std::uint32_t size_count)
    : key_of_(key_of), owns_elements_(owns_elements), sizes_(sizes), size_count_(size_count) {
  if (!SizeListIsUsable(sizes_, size_count_)) {
    sizes_ = kDefaultSizes.data();
    size_count_ = kDefaultSizeCount;
  }
  // Each head starts as the end marker, so IsElement is false for an empty chain.
  buckets_.assign(sizes_[0], EndMarker());
  cursor_link_ = EndMarker();
}

HashTblC::~HashTblC() {
  for (std::uintptr_t& head : buckets_) {
    // Every element is unlinked, but only a table that owns its elements deletes them.
    while (IsElement(head)) {
      HashElementC* element = Unlink(&head);
      if (owns_elements_) delete element;
    }
  }
}

std::uint32_t HashTblC::BucketOf(std::uint32_t bucket_count, const HashElementC* element) const {
  const std::uint32_t index = BucketIndex(bucket_count, key_of_(element));
  // BucketIndex may return an index past the count; in that case the index wraps by modulo.
  return index < bucket_count ? index : index % bucket_count;
}

// slot is the link word that points to the element; it takes over the element's next link, and the
// element's link becomes 0.
HashElementC* HashTblC::Unlink(std::uintptr_t* slot) {
  HashElementC* element = AsElement(*slot);
  *slot = element->link_;
  element->link_ = 0;
  return element;
}

bool HashTblC::Holds(const HashElementC* element) const {
  // Following the chain to its end tells which table holds the element: true only when that end is
  // this table's marker.
  std::uintptr_t link = element->link_;
  while (IsElement(link)) link = AsElement(link)->link_;
  return link == EndMarker();
}

bool HashTblC::Insert(HashElementC* element, HashElementC** old) {
  if (old != nullptr) *old = nullptr;
  if (element == nullptr) return false;
  if (element->InTable()) {
    // Relinking an element that is in a chain would corrupt that chain; one of this table's
    // already is where an insertion would put it.
    if (!Holds(element)) return false;
    // An element that is already in this table counts as inserted, and the cursor is reset.
    ResetIteration();
    return true;
  }
  // Growing happens before the bucket is chosen, so the index uses the new count.
  GrowIfNeeded();

  const void* key = key_of_(element);
  std::uintptr_t* head = &buckets_[BucketOf(BucketCount(), element)];
  for (std::uintptr_t* slot = head; IsElement(*slot); slot = &AsElement(*slot)->link_) {
    HashElementC* present = AsElement(*slot);
    // Only the first element with an equal key is replaced, and the loop stops after it.
    if (!KeysEqual(key_of_(present), key)) continue;
    Unlink(slot);
    --count_;
    if (owns_elements_) {
      delete present;
    } else if (old != nullptr) {
      *old = present;
    }
    break;
  }

  // The new element goes in at the head of its chain.
  element->link_ = *head;
  *head = reinterpret_cast<std::uintptr_t>(element);
  ++count_;
  ResetIteration();
  return true;
}

bool HashTblC::Remove(HashElementC* element) {
  if (element == nullptr) return false;
  for (std::uintptr_t* slot = &buckets_[BucketOf(BucketCount(), element)]; IsElement(*slot);
       slot = &AsElement(*slot)->link_) {
    if (AsElement(*slot) != element) continue;
    Unlink(slot);
    --count_;
    if (owns_elements_) delete element;
    ShrinkIfNeeded();
    break;
  }
  ResetIteration();
  return true;
}

HashElementC* HashTblC::Find(const void* key) const {
  if (key == nullptr) return nullptr;
  std::uint32_t index = BucketIndex(BucketCount(), key);
  if (index >= BucketCount()) index %= BucketCount();
  for (std::uintptr_t link = buckets_[index]; IsElement(link); link = AsElement(link)->link_) {
    HashElementC* element = AsElement(link);
    if (KeysEqual(key_of_(element), key)) return element;
  }
  return nullptr;
}

void HashTblC::Clear(bool delete_elements) {
  for (std::uintptr_t& head : buckets_) {
    while (IsElement(head)) {
      HashElementC* element = Unlink(&head);
      if (owns_elements_ || delete_elements) delete element;
    }
    head = EndMarker();
  }
  count_ = 0;
  ResetIteration();
}

void HashTblC::ResetIteration() {
  cursor_bucket_ = -1;
  cursor_link_ = EndMarker();
}

HashElementC* HashTblC::NextElement() {
  // Steps past the current element first; a bucket index of -1 means the walk has not started.
  if (IsElement(cursor_link_)) cursor_link_ = AsElement(cursor_link_)->link_;
  const std::int64_t bucket_count = BucketCount();
  while (!IsElement(cursor_link_)) {
    // A signed 64-bit index lets -1 + 1 reach bucket 0 and stops the walk past the last bucket.
    if (cursor_bucket_ + 1 >= bucket_count) {
      // Stays at the end until the next reset.
      cursor_bucket_ = bucket_count;
      cursor_link_ = EndMarker();
      return nullptr;
    }
    ++cursor_bucket_;
    cursor_link_ = buckets_[static_cast<std::size_t>(cursor_bucket_)];
  }
  return AsElement(cursor_link_);
}

void HashTblC::GrowIfNeeded() {
  if (size_index_ + 1 >= size_count_) return;
  const std::uint64_t current = sizes_[size_index_];
  const std::uint64_t next = sizes_[size_index_ + 1];
  // The table grows only past 2 * next - current elements; for sizes 8 and 16, that is past 24
  // elements.
  if (count_ <= 2 * next - current) return;
  Rehash(static_cast<std::uint32_t>(next));
  ++size_index_;
}

void HashTblC::ShrinkIfNeeded() {
  if (size_index_ == 0) return;
  const std::uint32_t previous = sizes_[size_index_ - 1];
  // The table shrinks when the count falls below the previous size; for sizes 8 and 16, below 8
  // elements, far from the growth threshold.
  if (count_ >= previous) return;
  Rehash(previous);
  --size_index_;
}

void HashTblC::Rehash(std::uint32_t new_size) {
  std::vector<std::uintptr_t> buckets(new_size, EndMarker());
  // The last link word of each new chain, where the next element of that bucket goes.
  std::vector<std::uintptr_t*> tails(new_size);
  // Each tail starts at its bucket's head word, so the first element for that bucket is stored
  // into the head.
  for (std::uint32_t i = 0; i < new_size; ++i) tails[i] = &buckets[i];

  for (std::uintptr_t head : buckets_) {
    std::uintptr_t link = head;
    while (IsElement(link)) {
      HashElementC* element = AsElement(link);
      // The next link is saved before the element is relinked into a new chain.
      link = element->link_;
      const std::uint32_t index = BucketOf(new_size, element);
      *tails[index] = reinterpret_cast<std::uintptr_t>(element);
      // Each appended element gets the end marker and becomes its chain's tail, so the elements of
      // each new bucket keep the order in which they were visited.
      element->link_ = EndMarker();
      tails[index] = &element->link_;
    }
  }
  // The old bucket array leaves through the swap and is freed when this function returns.
  buckets_.swap(buckets);
  ResetIteration();
}
