// The containers built on stl_ListC (stack, vector, map, byte string, 32-bit set) and the element
// manager for StringC values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/foundation/stl_list.h"

// Values are pointers to heap StringC objects (or null). Copy makes a new heap StringC sharing
// the given one's representation; Destroy releases and frees it.
class stl_StringCMemoryManagerC : public stl_ObjectMemoryManagerI {
 public:
  stl_Word Copy(stl_Word value) override;
  void Destroy(stl_Word value) override;
  std::unique_ptr<stl_ObjectMemoryManagerI> Clone() const override;
};

// Push is Insert (appends at the end).
class stl_StackC : public stl_ListC {
 public:
  explicit stl_StackC(ManagerPtr value_manager = nullptr);
  stl_StackC(const stl_StackC& other) = default;
  ~stl_StackC() override = default;

  // The last node's value; 0 when the stack is empty.
  stl_Word Top() const;
  // Unlinks the last node and hands its value to the caller (not destroyed); 0 when empty.
  stl_Word Pop();
};

// Elements in insertion order, reached by index with At.
class stl_VectorC : public stl_ListC {
 public:
  explicit stl_VectorC(ManagerPtr value_manager = nullptr);
  stl_VectorC(const stl_VectorC& other) = default;
  ~stl_VectorC() override = default;
};

// Sorted and unique by key. The base map's Compare answers 1 for every pair, so it refuses no key
// and puts each new entry first; the maps derived from it compare keys.
class stl_MapC : public stl_ListC {
 public:
  explicit stl_MapC(ManagerPtr value_manager = nullptr, ManagerPtr key_manager = nullptr);
  // A map holding, in the source's order, copies of the source's keys and values made by the
  // clones of the source's managers.
  stl_MapC(const stl_MapC& other) = default;
  ~stl_MapC() override = default;

  std::int32_t Compare(stl_Word a, stl_Word b) const override;

  // Takes key and value over and links them in key order. Returns this map; null when the value
  // is null (nothing inserted) or the key is already present (the caller keeps both).
  stl_MapC* Insert(stl_Word key, stl_Word value);
  // Removes the first entry whose key compares equal, destroying its value and key. Returns the
  // count afterwards; no match changes nothing.
  std::int32_t RemoveKey(stl_Word key);
};

// A byte string as a list: one node per byte, the byte (1 to 255) in the value word.
class stl_StringC : public stl_ListC {
 public:
  stl_StringC();
  stl_StringC(const stl_StringC&) = delete;
  ~stl_StringC() override = default;

  // One node per byte of the NUL-terminated text; a null text appends nothing.
  void AppendText(const char* text);
  std::int32_t Length() const { return Count(); }
  // Null for an empty string; otherwise a new NUL-terminated copy of the bytes, which replaces
  // the previous one and stays valid until the next call or the string's destruction.
  const char* CString();

 private:
  std::unique_ptr<char[]> text_;
};

// 32 bits: node i (0 to 31, from the first) stands for bit i; its value points to a one-byte
// cell holding 0 or 1. The cells belong to the bitset.
class stl_BitsetC : public stl_ListC {
 public:
  static constexpr std::int32_t kBits = 32;

  stl_BitsetC();
  // The nodes point into this object: no copies.
  stl_BitsetC(const stl_BitsetC&) = delete;
  ~stl_BitsetC() override = default;

  // The cell of bit i (what At(i) holds); null when the index is out of range.
  std::uint8_t* Cell(std::int32_t index) const { return stl_PointerOf<std::uint8_t>(At(index)); }
  // Bit i as the value 1 << i, over the nodes 0 to 31; 0 for an empty bitset.
  std::uint32_t ToUInt32() const;
  // Bitwise or of the other's bits into this one, over the shorter of the two; nothing when the
  // other is empty.
  stl_BitsetC& Merge(const stl_BitsetC& other);
  // The other's bits over the shorter of the two, the rest of this one cleared; nothing for
  // itself or when either is empty.
  stl_BitsetC& Assign(const stl_BitsetC& other);

 private:
  std::array<std::uint8_t, kBits> cells_{};
};
