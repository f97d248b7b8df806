// A representation of another implementation of StringImplI for the tests of the library's own
// paths: kitcore reads its own representations' bytes directly and everything else through the
// interface, as it must for a representation made by another copy of the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/foundation/counted_ptr.h"
#include "common/kitcore_api/string_impl.h"

// Wraps a representation and forwards every operation to it; only its identity differs.
class ForeignStringImplC final : public StringImplI {
 public:
  // The inner representation is held in a CountedPtrM for the wrapper's lifetime, and every
  // operation below goes to it.
  explicit ForeignStringImplC(StringImplI* inner) : inner_(inner) {}

  // The count starts at zero, so the first AddRef by whoever takes the new object makes it 1.
  std::int32_t AddRef() override { return ++count_; }
  // Deletes the wrapper when the count reaches zero. Because the destructor is private, outside
  // code ends the object only this way.
  std::int32_t Release() override {
    const std::int32_t count = --count_;
    if (count == 0) delete this;
    return count;
  }
  // Uses the wrapper's own count, not the inner's: true only while two or more references to the
  // wrapper are held.
  bool IsShared() override { return count_ > 1; }
  // Returns the inner's factory, so strings made through it belong to the inner implementation and
  // are not wrapped.
  StringImplFactoryI* GetFactory() override { return inner_->GetFactory(); }
  std::int32_t Length() override { return inner_->Length(); }
  bool IsEmpty() override { return inner_->IsEmpty(); }
  // The other string is passed on as given, so the inner implementation receives whatever
  // representation the caller holds.
  std::int32_t Compare(StringImplI* other) override { return inner_->Compare(other); }
  std::int32_t CompareNatural(StringImplI* other, bool ignore_case) override {
    return inner_->CompareNatural(other, ignore_case);
  }
  std::int32_t CompareIgnoreCase(StringImplI* other) override {
    return inner_->CompareIgnoreCase(other);
  }
  std::int32_t Find(StringImplI* other, std::int32_t after) override {
    return inner_->Find(other, after);
  }
  std::int32_t FindChar(std::uint32_t code_point, std::int32_t after) override {
    return inner_->FindChar(code_point, after);
  }
  std::int32_t FindLast(StringImplI* other, std::int32_t before) override {
    return inner_->FindLast(other, before);
  }
  std::int32_t FindLastChar(std::uint32_t code_point, std::int32_t before) override {
    return inner_->FindLastChar(code_point, before);
  }
  std::int32_t FindFirstOf(StringImplI* set, std::int32_t after) override {
    return inner_->FindFirstOf(set, after);
  }
  std::int32_t FindLastOf(StringImplI* set, std::int32_t before) override {
    return inner_->FindLastOf(set, before);
  }
  std::int32_t FindFirstNotOf(StringImplI* set, std::int32_t after) override {
    return inner_->FindFirstNotOf(set, after);
  }
  std::int32_t FindLastNotOf(StringImplI* set, std::int32_t before) override {
    return inner_->FindLastNotOf(set, before);
  }
  std::uint32_t CharAt(std::int32_t index) override { return inner_->CharAt(index); }
  std::uint32_t ByteLength(const char* encoding) override { return inner_->ByteLength(encoding); }
  bool GetBuffer(char** buffer, const char* encoding) override {
    return inner_->GetBuffer(buffer, encoding);
  }
  void ReleaseBuffer(char* buffer, const char* encoding) override {
    inner_->ReleaseBuffer(buffer, encoding);
  }
  bool CopyTo(char* buffer, std::uint32_t* size, const char* encoding) override {
    return inner_->CopyTo(buffer, size, encoding);
  }
  BSTRRecordC* ToBSTR() override { return inner_->ToBSTR(); }
  // The result comes straight from the inner representation and is not wrapped.
  StringImplI* Substring(std::int32_t start, std::int32_t count) override {
    return inner_->Substring(start, count);
  }
  // Edits change the inner representation in place; the wrapper keeps nothing of its own.
  void Erase(std::int32_t start, std::int32_t count) override { inner_->Erase(start, count); }
  void AppendChar(std::uint32_t code_point) override { inner_->AppendChar(code_point); }
  void Append(StringImplI* other) override { inner_->Append(other); }
  void Insert(std::int32_t index, StringImplI* other) override { inner_->Insert(index, other); }
  void ToLower() override { inner_->ToLower(); }
  void ToUpper() override { inner_->ToUpper(); }

 private:
  ~ForeignStringImplC() = default;

  CountedPtrM<StringImplI> inner_;
  // Atomic, so references may be taken and dropped from several threads.
  std::atomic<std::int32_t> count_{0};
};
