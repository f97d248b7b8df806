// The string hashes and key comparisons, StringSetC and StringKeyedHashC with their elements, and
// StringMapC.
#include "common/foundation/string_hash.h"

#include <algorithm>
#include <cstring>

#include "common/foundation/utf.h"

// ---- Hashes and key comparisons

bool KeyEqualsExact(const StringC& a, const StringC& b) {
  // Compare gives 0 only for the same bytes and the same byte length, hence the same length.
  return a.Compare(b) == 0;
}

bool KeyEqualsNoCase(const StringC& a, const StringC& b) {
  return a.Length() == b.Length() && a.CompareIgnoreCase(b) == 0;
}

std::uint32_t HashStringC(const StringC& s) {
  const char* bytes = s.GetUTF8Buffer();
  const std::uint32_t hash = HashBytes(bytes, s.UTF8Length());
  s.ReleaseUTF8Buffer(bytes);
  return hash;
}

std::uint32_t HashStringCNoCase(const StringC& s) {
  const char* buffer = s.GetUTF8Buffer();
  const std::uint32_t length = s.UTF8Length();
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer);
  const std::uint8_t* end = p + length;
  std::uint32_t hash = 0;
  while (p < end) {
    std::uint32_t c;
    if (*p < 0x80) {
      c = *p++ | 0x20u;
    } else {
      const auto needed = static_cast<std::ptrdiff_t>(UTF8SequenceLengthOrOne(*p));
      if (end - p >= needed) {
        c = UnicodeToLower(UTF8DecodeNext(p));
      } else {
        // A sequence cut short by the end of the text is decoded from a padded copy, so that no
        // byte past the text is read.
        std::uint8_t padded[8] = {};
        std::memcpy(padded, p, static_cast<std::size_t>(end - p));
        const std::uint8_t* cursor = padded;
        c = UnicodeToLower(UTF8DecodeNext(cursor));
        p += std::min(cursor - padded, end - p);
      }
    }
    hash += c;
    hash *= 1025;
    hash ^= hash >> 6;
  }
  s.ReleaseUTF8Buffer(buffer);
  hash *= 9;
  hash ^= hash >> 11;
  hash *= 32769;
  return hash;
}

namespace {

void PrintKeyed(std::FILE* stream, const StringC& key, const void* element, std::uint32_t hash) {
  Sys8StringBufC text(key);
  std::fprintf(stream, "\"%s\"@%p(0x%lX)", text.Text() ? text.Text() : "", element,
               static_cast<unsigned long>(hash));
}

}  // namespace

// ---- StringSetC

StringSetC::~StringSetC() { DeleteAll(); }

std::uint32_t StringSetC::HashKey(const void* key) {
  const auto& text = *static_cast<const StringC*>(key);
  // The case tables map every character to the same upper-case form as its lower-case one, so
  // keys equal ignoring case have equal upper-case forms and hash alike.
  return HashStringC(ignore_case_ ? text.ToUpper() : text);
}

bool StringSetC::Contains(const StringC& s) { return Find(&s) != nullptr; }

void StringSetC::Add(const StringC& s) {
  HashElemI* old = Replace(new StringSetEntryC(s));
  if (old) old->DeleteObject();
}

void StringSetC::RemoveString(const StringC& s) { DeleteKey(&s); }

StringSetEntryC::~StringSetEntryC() {
  if (link_ != 0) UnlinkHashElem(this);
}

bool StringSetEntryC::KeyEquals(const void* key, HashTableC* table) {
  const auto& other = *static_cast<const StringC*>(key);
  return static_cast<StringSetC*>(table)->IgnoresCase() ? KeyEqualsNoCase(*this, other)
                                                        : KeyEqualsExact(*this, other);
}

void StringSetEntryC::PrintHash(std::FILE* stream, std::uint32_t mask) {
  PrintKeyed(stream, *this, static_cast<HashElemI*>(this), hash_ & mask);
}

// ---- StringKeyedHashC

StringKeyedHashC::~StringKeyedHashC() { DeleteAll(); }

std::uint32_t StringKeyedHashC::HashKey(const void* key) {
  const auto& text = *static_cast<const StringC*>(key);
  return ignore_case_ ? HashStringCNoCase(text) : HashStringC(text);
}

StringKeyedHashElemC::~StringKeyedHashElemC() {
  if (link_ != 0) UnlinkHashElem(this);
}

bool StringKeyedHashElemC::KeyEquals(const void* key, HashTableC* table) {
  const auto& other = *static_cast<const StringC*>(key);
  return static_cast<StringKeyedHashC*>(table)->IgnoresCase() ? KeyEqualsNoCase(key_, other)
                                                              : KeyEqualsExact(key_, other);
}

void StringKeyedHashElemC::PrintHash(std::FILE* stream, std::uint32_t mask) {
  PrintKeyed(stream, key_, static_cast<HashElemI*>(this), hash_ & mask);
}

// ---- StringMapC

void StringMapC::Set(const StringC& key, const StringC& value) {
  HashElemI* old = Replace(new StringMapElementC(key, value));
  if (old) old->DeleteObject();
}
