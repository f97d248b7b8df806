/*
 * Builds string representations from raw bytes, NUL-terminated text, UTF-16, BSTR holders and
 * single code points, and sends nearly all of them through FromBytes. FromBytes returns the shared
 * empty representation for zero length, a cached immortal one-character representation for a
 * single byte from 1 to 127, and otherwise a new StringImplC made by NewImpl. The immortal
 * representations ignore reference counting: AddRef and Release both return 1, and IsShared is
 * always true. The empty representation and the factory are each created once and are never freed.
 */
#include <atomic>
#include <cstring>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/utf.h"
#include "common/kitcore/formatter.h"
#include "common/kitcore/string_impl_c.h"
#include "common/kitcore/text_encodings.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/text.h"

namespace {

// The one-character representations, indexed by the byte value 1 to 127 (entry 0 unused). Each
// is made on first use and never freed; a thread that loses the race to fill an entry deletes its
// own and takes the winner's.
std::atomic<StaticStringImplC*> g_one_char_impls[128];

StaticStringImplC* OneCharImpl(std::uint8_t byte) {
  std::atomic<StaticStringImplC*>& slot = g_one_char_impls[byte];
  // This acquire load pairs with the acq_rel exchange below, so a reader that finds an entry also
  // sees the text that Assign stored in it.
  StaticStringImplC* impl = slot.load(std::memory_order_acquire);
  if (impl) return impl;
  auto* made = new StaticStringImplC();
  made->Assign(&byte, 1, kEncUtf8);
  // When the exchange fails, it writes the entry that won the race into impl, and that entry is
  // what gets returned after this thread's copy is deleted.
  if (slot.compare_exchange_strong(impl, made, std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return made;
  }
  delete made;
  return impl;
}

}  // namespace

// ---- The immortal representations

std::int32_t StaticStringImplC::AddRef() { return 1; }

std::int32_t StaticStringImplC::Release() { return 1; }

bool StaticStringImplC::IsShared() { return true; }

EmptyStringImplC::EmptyStringImplC() = default;

std::int32_t EmptyStringImplC::Length() { return 0; }

bool EmptyStringImplC::IsEmpty() { return true; }

std::int32_t EmptyStringImplC::Compare(StringImplI* other) {
  // An empty text sorts before any non-empty one. It equals a null or empty other: Compare("")
  // gives 0, and Compare("a") gives -1.
  return other && !other->IsEmpty() ? -1 : 0;
}

std::int32_t EmptyStringImplC::CompareNatural(StringImplI* other, bool) { return Compare(other); }

std::int32_t EmptyStringImplC::CompareIgnoreCase(StringImplI* other) { return Compare(other); }

std::int32_t EmptyStringImplC::Find(StringImplI*, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindChar(std::uint32_t, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindLast(StringImplI*, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindLastChar(std::uint32_t, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindFirstOf(StringImplI*, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindLastOf(StringImplI*, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindFirstNotOf(StringImplI*, std::int32_t) { return -1; }

std::int32_t EmptyStringImplC::FindLastNotOf(StringImplI*, std::int32_t) { return -1; }

std::uint32_t EmptyStringImplC::CharAt(std::int32_t) { return 0; }

std::uint32_t EmptyStringImplC::ByteLength(const char*) { return 0; }

// Every substring of an empty text is empty, so the same immortal object serves for any start and
// count.
StringImplI* EmptyStringImplC::Substring(std::int32_t, std::int32_t) { return this; }

EmptyStringImplC* GetEmptyStringImpl() {
  static EmptyStringImplC* const empty = new EmptyStringImplC();
  return empty;
}

// ---- The factory

StringImplFactoryC::~StringImplFactoryC() = default;

StringImplI* StringImplFactoryC::FromBSTR(BSTRRecordC* holder) {
  if (!holder) return GetEmptyStringImpl();
  StringImplI* impl = GetEmptyStringImpl();
  if (holder->bstr) {
    // Two bytes per unit; a BSTR cannot reach 2^31 units in a 32-bit byte count anyway.
    impl = FromBytes(holder->bstr, plat::SysStringLen(holder->bstr) * 2, kEncWchar);
  }
  // The holder is released whether or not it held a BSTR, so the caller must not use it after this
  // call.
  holder->Release();
  return impl;
}

StringImplI* StringImplFactoryC::Concat(StringImplI* first, StringImplI* second) {
  auto* impl = new StringImplC();
  impl->AssignConcat(first, second);
  return impl;
}

StringImplI* StringImplFactoryC::FromUTF16(const char16_t* text) {
  if (!text) return GetEmptyStringImpl();
  std::uint32_t units = 0;
  while (text[units] != 0) ++units;
  // The units are counted up to the NUL and doubled into bytes: u"ab" gives 4 bytes.
  return FromBytes(text, units * 2, kEncUtf16);
}

StringImplI* StringImplFactoryC::FromChar(std::uint32_t code_point) {
  // Six bytes hold the longest sequence UTF8EncodeNext can write. The cursor's advance gives the
  // length, so U+00E9 becomes 2 bytes.
  std::uint8_t bytes[6];
  std::uint8_t* cursor = bytes;
  UTF8EncodeNext(cursor, code_point);
  // A code point from 1 to 127 encodes to one byte and so comes back as the cached one-character
  // representation.
  return FromBytes(bytes, static_cast<std::uint32_t>(cursor - bytes), kEncUtf8);
}

StringImplI* StringImplFactoryC::NewImpl(const void* bytes, std::uint32_t length,
                                         const char* encoding) {
  // Copies of representations' own bytes (copy on write) are loaded without a decoder.
  if (encoding && EncodingNamesEqual(encoding, kEncVutf8)) {
    // Bytes named vutf8 are taken as UTF-8 already and copied into a representation sized for
    // them; every other encoding is decoded by Assign.
    return StringImplC::NewWithText(static_cast<const std::uint8_t*>(bytes), length);
  }
  auto* impl = new StringImplC();
  impl->Assign(bytes, length, encoding);
  return impl;
}

StringImplI* StringImplFactoryC::FromText(const char* text, const char* encoding) {
  // A null text measures 0 bytes and so yields the empty representation.
  std::uint32_t length = text ? static_cast<std::uint32_t>(std::strlen(text)) : 0;
  return FromBytes(text, length, encoding);
}

StringImplI* StringImplFactoryC::Substring(StringImplI* text, std::int32_t start,
                                           std::int32_t count) {
  if (!text) return GetEmptyStringImpl();
  return text->Substring(start, count);
}

void StringImplFactoryC::FormatToCallback(FormatCallbackF callback, void* context,
                                          StringImplI* format, const ArgListC& arguments) {
  // Nothing is formatted and the callback is never called when either the callback or the format
  // is null.
  if (!callback || !format) return;
  FormatText(callback, context, format, arguments);
}

StringImplI* StringImplFactoryC::Format(StringImplI* format, const ArgListC& arguments) {
  return FormatToNewImpl(format, arguments);
}

StringImplI* StringImplFactoryC::FromBytes(const void* bytes, std::uint32_t length,
                                           const char* encoding) {
  if (length == 0) return GetEmptyStringImpl();
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  // The encoding name is not consulted here. Byte 0x41 under any encoding returns the entry built
  // as UTF-8 "A", while byte 0 and bytes from 0x80 up go to NewImpl.
  if (length == 1 && data && data[0] >= 1 && data[0] <= 127) return OneCharImpl(data[0]);
  return NewImpl(bytes, length, encoding);
}

StringImplFactoryI* StringImplFactoryC::Instance() {
  // Never destroyed: handles in static objects may still reach it while the process exits.
  static StringImplFactoryC* const factory = new StringImplFactoryC();
  return factory;
}

// The 32-bit argument is ignored, and every caller gets the same factory.
extern "C" StringImplFactoryI* GetStringImplFactory(std::int32_t) {
  return StringImplFactoryC::Instance();
}
