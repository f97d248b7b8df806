// StringC: construction, queries, lending of text, copy on write and the changing operations
// that forward to the representation. Operations built from several primitives (replace,
// translate, escape, trims) are in string_ops.cpp, integer parsing in string_parse.cpp.
#include "common/foundation/string_handle.h"

#include <cstdint>
#include <utility>

#include "common/foundation/text_codec.h"
#include "common/foundation/utf_walk.h"
#include "common/kitcore_api/kitcore.h"

namespace {

StringImplFactoryI* FactoryOrDefault(StringImplFactoryI* factory) {
  return factory ? factory : GetStringImplFactory(1);
}

// The default factory's shared empty representation. It is immortal, so the cache takes no
// reference of its own; the function-local static makes the first use safe on any thread.
StringImplI* SharedEmptyImpl() {
  static StringImplI* const empty = GetStringImplFactory(1)->FromBytes(nullptr, 0, kEncAscii);
  return empty;
}

}  // namespace

StringC::StringC() : ptr_(SharedEmptyImpl()) {}

StringC::StringC(StringImplI* impl) : ptr_(impl ? impl : SharedEmptyImpl()) {}

// A moved-from handle still points to a representation: the shared empty one.
StringC::StringC(StringC&& other) noexcept : ptr_(std::move(other.ptr_)) {
  other.ptr_.Reset(SharedEmptyImpl());
}

StringC& StringC::operator=(StringC&& other) noexcept {
  if (this != &other) {
    ptr_ = std::move(other.ptr_);
    other.ptr_.Reset(SharedEmptyImpl());
  }
  return *this;
}

StringC StringC::FromText(const char* text, const char* encoding, StringImplFactoryI* factory) {
  if (!text) return FromBytes(nullptr, 0, encoding, factory);
  return StringC(FactoryOrDefault(factory)->FromText(text, encoding));
}

StringC StringC::FromBytes(const void* bytes, std::uint32_t length, const char* encoding,
                           StringImplFactoryI* factory) {
  return StringC(FactoryOrDefault(factory)->FromBytes(bytes, length, encoding));
}

StringC StringC::FromChar(std::uint32_t code_point, StringImplFactoryI* factory) {
  return StringC(FactoryOrDefault(factory)->FromChar(code_point));
}

StringC StringC::FromWideText(const char16_t* text, StringImplFactoryI* factory) {
  std::uint32_t units = 0;
  if (text) {
    while (text[units] != 0) ++units;
  }
  return FromBytes(text, units * 2, kEncWchar, factory);
}

StringC StringC::FromImpl(StringImplI* impl) { return StringC(impl); }

// Queries.

std::int32_t StringC::Length() const { return Impl()->Length(); }

bool StringC::IsEmpty() const { return Impl()->IsEmpty(); }

std::int32_t StringC::CompareIgnoreCase(const StringC& other) const {
  return Impl()->CompareIgnoreCase(other.Impl());
}

std::int32_t StringC::CompareNatural(const StringC& other, bool ignore_case) const {
  return Impl()->CompareNatural(other.Impl(), ignore_case);
}

std::int32_t StringC::Find(const StringC& other, std::int32_t from) const {
  return Impl()->Find(other.Impl(), from);
}

std::int32_t StringC::FindLast(const StringC& other, std::int32_t before) const {
  return Impl()->FindLast(other.Impl(), before);
}

std::int32_t StringC::FindChar(std::uint32_t code_point, std::int32_t from) const {
  return Impl()->FindChar(code_point, from);
}

std::int32_t StringC::FindLastChar(std::uint32_t code_point, std::int32_t before) const {
  return Impl()->FindLastChar(code_point, before);
}

std::int32_t StringC::FindFirstOf(const StringC& set, std::int32_t from) const {
  return Impl()->FindFirstOf(set.Impl(), from);
}

std::int32_t StringC::FindLastOf(const StringC& set, std::int32_t before) const {
  return Impl()->FindLastOf(set.Impl(), before);
}

std::int32_t StringC::FindFirstNotOf(const StringC& set, std::int32_t from) const {
  return Impl()->FindFirstNotOf(set.Impl(), from);
}

std::int32_t StringC::FindLastNotOf(const StringC& set, std::int32_t before) const {
  return Impl()->FindLastNotOf(set.Impl(), before);
}

std::uint32_t StringC::CharAt(std::int32_t index) const { return Impl()->CharAt(index); }

bool StringC::StartsWith(const StringC& other) const {
  std::int32_t other_length = other.Length();
  return Length() >= other_length && FindLast(other, other_length) == 0;
}

bool StringEqualsIgnoreCase(const StringC& a, const StringC& b) {
  return a.Length() == b.Length() && a.CompareIgnoreCase(b) == 0;
}

// Lending text.

char* StringC::GetSys8Buffer() const {
  char* buffer = nullptr;
  Impl()->GetBuffer(&buffer, kEncSystem8);
  return buffer;
}

std::uint32_t StringC::Sys8Length() const { return Impl()->ByteLength(kEncSystem8); }

void StringC::ReleaseSys8Buffer(char* buffer) const {
  if (buffer) Impl()->ReleaseBuffer(buffer, kEncSystem8);
}

const char* StringC::GetUTF8Buffer() const {
  char* buffer = nullptr;
  Impl()->GetBuffer(&buffer, kEncUtf8);
  return buffer;
}

std::uint32_t StringC::UTF8Length() const { return Impl()->ByteLength(kEncUtf8); }

void StringC::ReleaseUTF8Buffer(const char* buffer) const {
  // The "utf8" buffer is the representation's own; giving it back frees nothing.
  if (buffer) Impl()->ReleaseBuffer(const_cast<char*>(buffer), kEncUtf8);
}

const char16_t* StringC::GetWideBuffer() const {
  char* buffer = nullptr;
  Impl()->GetBuffer(&buffer, kEncWchar);
  return reinterpret_cast<const char16_t*>(buffer);
}

std::uint32_t StringC::WideLength() const { return Impl()->ByteLength(kEncWchar); }

void StringC::ReleaseWideBuffer(const char16_t* buffer) const {
  if (buffer) {
    Impl()->ReleaseBuffer(reinterpret_cast<char*>(const_cast<char16_t*>(buffer)), kEncWchar);
  }
}

// Changing operations.

void StringC::Unshare() {
  StringImplI* impl = Impl();
  if (!impl->IsShared()) return;
  // Keep the old representation alive until its buffer has been given back.
  CountedPtrM<StringImplI> old(impl);
  std::uint32_t length = impl->ByteLength(kEncUtf8);
  char* bytes = nullptr;
  impl->GetBuffer(&bytes, kEncUtf8);
  ptr_.Reset(impl->GetFactory()->NewImpl(bytes, length, kEncVutf8));
  impl->ReleaseBuffer(bytes, kEncUtf8);
}

StringC& StringC::Append(const StringC& other) {
  if (IsEmpty()) {
    ptr_ = other.ptr_;
    return *this;
  }
  if (other.IsEmpty()) return *this;
  StringImplI* impl = Impl();
  // Appending a representation to itself goes through Concat so that the bytes read are never
  // the ones being moved.
  if (!impl->IsShared() && other.Impl() != impl) {
    impl->Append(other.Impl());
  } else {
    ptr_.Reset(impl->GetFactory()->Concat(impl, other.Impl()));
  }
  return *this;
}

StringC& StringC::AppendChar(std::uint32_t code_point) {
  Unshare();
  Impl()->AppendChar(code_point);
  return *this;
}

void StringC::Insert(std::int32_t index, const StringC& other) {
  if (other.IsEmpty()) return;
  // Holding the source keeps it apart from this handle's representation after Unshare, also
  // when other is this very string.
  StringC source(other);
  Unshare();
  Impl()->Insert(index, source.Impl());
}

void StringC::Erase(std::int32_t start, std::int32_t count) {
  if (count == 0) return;
  Unshare();
  Impl()->Erase(start, count);
}

void StringC::MakeLower() {
  Unshare();
  Impl()->ToLower();
}

void StringC::MakeUpper() {
  Unshare();
  Impl()->ToUpper();
}

// Operations that build a new string.

StringC StringC::Concat(const StringC& other) const {
  return FromImpl(Impl()->GetFactory()->Concat(Impl(), other.Impl()));
}

StringC StringC::ConcatChar(std::uint32_t code_point) const {
  StringC result(*this);
  result.AppendChar(code_point);
  return result;
}

StringC StringC::Substring(std::int32_t start, std::int32_t count) const {
  // A missing result is the empty string (FromImpl of null).
  return FromImpl(Impl()->GetFactory()->Substring(Impl(), start, count));
}

StringC StringC::Left(std::int32_t count) const { return Substring(0, count); }

StringC StringC::ToLower() const {
  StringC result(*this);
  result.MakeLower();
  return result;
}

StringC StringC::ToUpper() const {
  StringC result(*this);
  result.MakeUpper();
  return result;
}

StringC StringC::Format(const StringC& format, const ArgListC& arguments) {
  return FromImpl(format.Impl()->GetFactory()->Format(format.Impl(), arguments));
}

// Buffer records.

Sys8StringBufC::Sys8StringBufC(const StringC& text) : string_(text) { Lend(); }

Sys8StringBufC::Sys8StringBufC() { InitEmpty(); }

Sys8StringBufC::~Sys8StringBufC() { GiveBack(); }

void Sys8StringBufC::Lend() {
  // A text of ASCII characters is the same bytes in UTF-8 as in the system code page (which
  // keeps ASCII): the string's own buffer is lent, nothing is converted or copied.
  const char* utf8 = string_.GetUTF8Buffer();
  const std::uint32_t length = string_.UTF8Length();
  if (utf8 != nullptr &&
      utf_walk::AsciiPrefix(reinterpret_cast<const std::uint8_t*>(utf8), length) == length &&
      Sys8KeepsAscii()) {
    text_ = const_cast<char*>(utf8);  // lent read-only: Text() is const
    length_ = length;
    lent_utf8_ = true;
    return;
  }
  string_.ReleaseUTF8Buffer(utf8);
  text_ = string_.GetSys8Buffer();
  length_ = string_.Sys8Length();
  lent_utf8_ = false;
}

void Sys8StringBufC::GiveBack() {
  if (lent_utf8_) {
    string_.ReleaseUTF8Buffer(text_);
  } else {
    string_.ReleaseSys8Buffer(text_);
  }
  text_ = nullptr;
  lent_utf8_ = false;
}

void Sys8StringBufC::InitEmpty() { Assign(StringC()); }

void Sys8StringBufC::Assign(const StringC& text) {
  // Hold the new string before giving the old buffer back: text may be owned by this record.
  StringC next(text);
  GiveBack();
  string_ = std::move(next);
  Lend();
}

UTF8StringBufC::UTF8StringBufC(const StringC& text)
    : string_(text), text_(string_.GetUTF8Buffer()), length_(string_.UTF8Length()) {}

UTF8StringBufC::~UTF8StringBufC() { string_.ReleaseUTF8Buffer(text_); }

WideStringBufC::WideStringBufC(const StringC& text)
    : string_(text), text_(string_.GetWideBuffer()), length_(string_.WideLength()) {}

WideStringBufC::~WideStringBufC() { string_.ReleaseWideBuffer(text_); }
