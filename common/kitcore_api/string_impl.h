// String representations and the string factory.
//
// Every StringC holds a counted pointer to a representation made by kitcore's string factory and
// uses it only through StringImplI. A representation stores its text as UTF-8 followed by a NUL
// and converts to and from the named encodings on demand. Character positions are code-point
// indices; byte lengths are named as such.
//
// The interfaces keep their operation order: programs that load kitcore call through it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/text.h"

class ArgListC;
class StringImplFactoryI;

// What ToBSTR returns and FromBSTR consumes: the BSTR (owned), a narrow copy of the text made on
// demand by its users (none at creation, freed with delete[]), and a reference count starting at
// 1. The last Release frees the BSTR and the narrow copy and deletes the holder.
struct BSTRRecordC {
  plat::BSTR bstr = nullptr;
  char* narrow = nullptr;
  std::int32_t refs = 1;

  void AddRef() { std::atomic_ref<std::int32_t>(refs).fetch_add(1, std::memory_order_acq_rel); }
  void Release() {
    if (std::atomic_ref<std::int32_t>(refs).fetch_sub(1, std::memory_order_acq_rel) == 1) {
      plat::SysFreeString(bstr);
      delete[] narrow;
      delete this;
    }
  }
};

class StringImplI {
 public:
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;
  // True when the count is above 1 (always for the immortal shared representations).
  virtual bool IsShared() = 0;
  virtual StringImplFactoryI* GetFactory() = 0;
  virtual std::int32_t Length() = 0;  // code points, counted once and cached
  virtual bool IsEmpty() = 0;
  virtual std::int32_t Compare(StringImplI* other) = 0;
  virtual std::int32_t CompareNatural(StringImplI* other, bool ignore_case) = 0;
  virtual std::int32_t CompareIgnoreCase(StringImplI* other) = 0;
  // Searches "after" index i start at i + 1 (-1: from the start); searches "before" index i
  // consider indices below i (-1: the whole text). -1 when nothing is found.
  virtual std::int32_t Find(StringImplI* other, std::int32_t after) = 0;
  virtual std::int32_t FindChar(std::uint32_t code_point, std::int32_t after) = 0;
  virtual std::int32_t FindLast(StringImplI* other, std::int32_t before) = 0;
  virtual std::int32_t FindLastChar(std::uint32_t code_point, std::int32_t before) = 0;
  virtual std::int32_t FindFirstOf(StringImplI* set, std::int32_t after) = 0;
  virtual std::int32_t FindLastOf(StringImplI* set, std::int32_t before) = 0;
  virtual std::int32_t FindFirstNotOf(StringImplI* set, std::int32_t after) = 0;
  virtual std::int32_t FindLastNotOf(StringImplI* set, std::int32_t before) = 0;
  // The code point at the index; 0 outside 0 .. Length - 1.
  virtual std::uint32_t CharAt(std::int32_t index) = 0;
  // Bytes of the text in the encoding, without a terminator; 0 for an unknown name.
  virtual std::uint32_t ByteLength(const char* encoding) = 0;
  // Lends the NUL-terminated text in the encoding ("utf8": the representation's own buffer);
  // true when no character was lost; null and false for an unknown name.
  virtual bool GetBuffer(char** buffer, const char* encoding) = 0;
  virtual void ReleaseBuffer(char* buffer, const char* encoding) = 0;
  // Encodes into the caller's buffer of *size bytes (a short buffer gets as many bytes as fit);
  // *size becomes the byte length of the whole text without its terminator; true when no
  // character was lost.
  virtual bool CopyTo(char* buffer, std::uint32_t* size, const char* encoding) = 0;
  virtual BSTRRecordC* ToBSTR() = 0;
  // count < 0: to the end.
  virtual StringImplI* Substring(std::int32_t start, std::int32_t count) = 0;
  // In-place changes, applied only to a representation one handle holds.
  virtual void Erase(std::int32_t start, std::int32_t count) = 0;
  virtual void AppendChar(std::uint32_t code_point) = 0;
  virtual void Append(StringImplI* other) = 0;
  virtual void Insert(std::int32_t index, StringImplI* other) = 0;
  virtual void ToLower() = 0;
  virtual void ToUpper() = 0;

 protected:
  ~StringImplI() = default;
};

// Receives every output character of a formatting run, in order.
using FormatCallbackF = void (*)(void* context, std::uint32_t code_point);

// New representations leave the factory with a reference count of 0; the handle that receives
// one takes the first reference. The immortal shared ones are returned as they are.
class StringImplFactoryI {
 public:
  // Takes the holder over: its text read as "wchar_t"; empty for a missing holder or BSTR.
  virtual StringImplI* FromBSTR(BSTRRecordC* holder) = 0;
  virtual StringImplI* Concat(StringImplI* first, StringImplI* second) = 0;
  // NUL-terminated machine-order UTF-16 text, read as "utf16".
  virtual StringImplI* FromUTF16(const char16_t* text) = 0;
  virtual StringImplI* FromChar(std::uint32_t code_point) = 0;
  // Always a new representation, never a shared one.
  virtual StringImplI* NewImpl(const void* bytes, std::uint32_t length, const char* encoding) = 0;
  virtual StringImplI* FromText(const char* text, const char* encoding) = 0;
  virtual StringImplI* Substring(StringImplI* text, std::int32_t start, std::int32_t count) = 0;
  virtual void FormatToCallback(FormatCallbackF callback, void* context, StringImplI* format,
                                const ArgListC& arguments) = 0;
  virtual StringImplI* Format(StringImplI* format, const ArgListC& arguments) = 0;
  virtual StringImplI* FromBytes(const void* bytes, std::uint32_t length, const char* encoding) = 0;

 protected:
  ~StringImplFactoryI() = default;
};
