/*
 * Implements the containers on the shared list. Stacks and vectors use its unsorted, non-unique
 * insertion, the map stores entries by key through the protected entry calls, the byte string
 * keeps one byte per node and builds a flat copy on demand, and the bitset points its 32 nodes at
 * cells inside itself. Values enter through InsertValue or InsertEntry, which take them over. The
 * bitset uses the default managers, which ignore its cell pointers, so the cells live and die with
 * the object.
 */
#include "common/foundation/stl_containers.h"

#include <utility>

#include "common/foundation/string_handle.h"

stl_Word stl_StringCMemoryManagerC::Copy(stl_Word value) {
  // A null word is copied as null, and no StringC is made.
  if (value == 0) return 0;
  return stl_WordOf(new StringC(*stl_PointerOf<const StringC>(value)));
}

void stl_StringCMemoryManagerC::Destroy(stl_Word value) { delete stl_PointerOf<StringC>(value); }

std::unique_ptr<stl_ObjectMemoryManagerI> stl_StringCMemoryManagerC::Clone() const {
  return std::make_unique<stl_StringCMemoryManagerC>();
}

stl_StackC::stl_StackC(ManagerPtr value_manager)
    : stl_ListC(std::move(value_manager), nullptr, false, false) {}

stl_Word stl_StackC::Top() const {
  const stl_NodeC* last = LastNode();
  return last ? last->value : 0;
}

stl_Word stl_StackC::Pop() {
  stl_NodeC* last = LastNode();
  if (!last) return 0;
  const stl_Word value = last->value;
  // Unlink only detaches the node, so the value survives and goes to the caller. Deleting the node
  // directly skips the manager's Destroy.
  Unlink(last);
  delete last;
  return value;
}

stl_VectorC::stl_VectorC(ManagerPtr value_manager)
    : stl_ListC(std::move(value_manager), nullptr, false, false) {}

stl_MapC::stl_MapC(ManagerPtr value_manager, ManagerPtr key_manager)
    : stl_ListC(std::move(value_manager), std::move(key_manager), true, true) {}

// Every pair answers 1, never 0. The unique check in InsertEntry therefore finds no duplicate, and
// the sorted scan stops at the first node, putting each entry in front.
std::int32_t stl_MapC::Compare(stl_Word, stl_Word) const { return 1; }

stl_MapC* stl_MapC::Insert(stl_Word key, stl_Word value) {
  // InsertEntry takes the value first, and the true flag makes it compare by key.
  return InsertEntry(value, key, true) ? this : nullptr;
}

std::int32_t stl_MapC::RemoveKey(stl_Word key) { return RemoveFirstMatch(key, true); }

stl_StringC::stl_StringC() : stl_ListC(nullptr, nullptr, false, false) {}

void stl_StringC::AppendText(const char* text) {
  if (!text) return;
  // The byte is widened through unsigned char, so a byte above 127 becomes a word from 128 to 255
  // rather than a sign-extended huge number.
  for (const char* p = text; *p; ++p) InsertValue(static_cast<unsigned char>(*p));
}

const char* stl_StringC::CString() {
  if (IsEmpty()) return nullptr;
  // One extra char holds the terminating NUL: a 3-byte string gets 4 chars.
  auto text = std::make_unique<char[]>(static_cast<std::size_t>(Count()) + 1);
  std::size_t i = 0;
  for (const stl_NodeC* node = FirstNode(); node; node = node->next) {
    text[i++] = static_cast<char>(node->value);
  }
  text[i] = '\0';
  // Storing the new buffer frees the previous one, so pointers from the last call stop being valid
  // here.
  text_ = std::move(text);
  return text_.get();
}

stl_BitsetC::stl_BitsetC() : stl_ListC(nullptr, nullptr, false, false) {
  // Each value is a cell's address, never null, so InsertValue accepts all 32. The unsorted,
  // non-unique flags keep them in cell order.
  for (std::uint8_t& cell : cells_) InsertValue(stl_WordOf(&cell));
}

namespace {

// A node's cell; nodes linked in by hand without a cell read as 0 and are never written.
std::uint8_t* NodeCell(const stl_NodeC* node) { return stl_PointerOf<std::uint8_t>(node->value); }

}  // namespace

std::uint32_t stl_BitsetC::ToUInt32() const {
  std::uint32_t bits = 0;
  std::int32_t i = 0;
  for (const stl_NodeC* node = FirstNode(); node && i < kBits; node = node->next, ++i) {
    const std::uint8_t* cell = NodeCell(node);
    // Example: cells 1, 0, 1 in nodes 0 to 2 give 1 + 4 = 5.
    if (cell) bits += static_cast<std::uint32_t>(*cell) << i;
  }
  return bits;
}

stl_BitsetC& stl_BitsetC::Merge(const stl_BitsetC& other) {
  if (other.IsEmpty()) return *this;
  const stl_NodeC* theirs = other.FirstNode();
  for (stl_NodeC* mine = FirstNode(); mine && theirs; mine = mine->next, theirs = theirs->next) {
    std::uint8_t* cell = NodeCell(mine);
    const std::uint8_t* other_cell = NodeCell(theirs);
    // A cell becomes 1 when either side is set. When both are clear, it is left untouched.
    if (cell && ((*cell != 0) || (other_cell && *other_cell != 0))) *cell = 1;
  }
  return *this;
}

stl_BitsetC& stl_BitsetC::Assign(const stl_BitsetC& other) {
  // When either side is empty, this bitset is returned as it is, not cleared.
  if (&other == this || IsEmpty() || other.IsEmpty()) return *this;
  const stl_NodeC* theirs = other.FirstNode();
  for (stl_NodeC* mine = FirstNode(); mine; mine = mine->next) {
    std::uint8_t* cell = NodeCell(mine);
    if (theirs) {
      const std::uint8_t* other_cell = NodeCell(theirs);
      // A node of the other bitset that has no cell reads as 0.
      if (cell) *cell = other_cell ? *other_cell : 0;
      theirs = theirs->next;
    } else if (cell) {
      *cell = 0;
    }
  }
  return *this;
}
