// ArgListC: the reference-counted body of argument records and the chained builders.
#include "common/foundation/arg_list.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

void ArgListC::ArgC::InitText(const char* text) {
  if (!text) text = "";
  std::size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  tag = kTagText;
  value.text = copy;
}

void ArgListC::ArgC::InitTime(std::int64_t time) {
  const std::uint64_t bits = static_cast<std::uint64_t>(time);
  tag = kTagTime;
  value.time.low = static_cast<std::uint32_t>(bits);
  value.time.high = static_cast<std::uint32_t>(bits >> 32);
}

NoArgsT::operator const ArgListC&() const {
  static const ArgListC* const empty = new ArgListC();
  return *empty;
}

ArgListC::ArgListImplC::~ArgListImplC() {
  for (std::int32_t i = 0; i < count; ++i) {
    ArgC* record = args[i];
    // The StringC of a tag-9 record is released by the record's own destruction.
    if (record->tag == kTagText && !IsOwnText(record->value.text)) delete[] record->value.text;
    if (IsOwnRecord(record)) {
      std::destroy_at(record);
    } else {
      delete record;
    }
  }
  if (args != slots_) delete[] args;
}

bool ArgListC::ArgListImplC::IsOwnRecord(const ArgC* record) const {
  const std::less_equal<const ArgC*> not_after;
  return not_after(records_, record) && !not_after(records_ + records_used_, record);
}

bool ArgListC::ArgListImplC::IsOwnText(const char* text) const {
  const std::less_equal<const char*> not_after;
  return not_after(texts_, text) && !not_after(texts_ + text_bytes_used_, text);
}

void ArgListC::ArgListImplC::Append(ArgC* record) {
  if (count == capacity) [[unlikely]] {
    Grow();
  }
  args[count++] = record;
}

void ArgListC::ArgListImplC::Grow() {
  if (capacity == 0) {
    // The first array is the body's own.
    args = slots_;
    capacity = kOwnSlots;
    return;
  }
  // The next multiple of 16 above the current capacity.
  const std::int32_t grown = (capacity + 16) & ~15;
  ArgC** larger = new ArgC*[grown];
  std::copy(args, args + count, larger);
  if (args != slots_) delete[] args;
  args = larger;
  capacity = grown;
}

ArgListC::ArgC* ArgListC::ArgListImplC::NextOwnRecord() {
  return records_used_ < kOwnRecords ? &records_[records_used_++] : nullptr;
}

ArgListC::ArgC* ArgListC::ArgListImplC::AppendNew(std::uint32_t tag) {
  ArgC* room = NextOwnRecord();
  ArgC* record = room ? std::construct_at(room) : new ArgC();
  record->tag = tag;
  Append(record);
  return record;
}

ArgListC::ArgC* ArgListC::ArgListImplC::AppendNewString(const StringC& value) {
  // Built in place with a copy of the string: that takes its reference without the exchange an
  // assignment or a move does.
  ArgC* room = NextOwnRecord();
  ArgC* record = room ? ::new (room) ArgC{kTagString, {}, value} : new ArgC{kTagString, {}, value};
  Append(record);
  return record;
}

char* ArgListC::ArgListImplC::CopyText(const char* text) {
  if (!text) text = "";
  const std::size_t size = std::strlen(text) + 1;
  char* copy = nullptr;
  if (size <= kOwnTextBytes - text_bytes_used_) {
    copy = texts_ + text_bytes_used_;
    text_bytes_used_ += static_cast<std::uint32_t>(size);
  } else {
    copy = new char[size];
  }
  std::memcpy(copy, text, size);
  return copy;
}

ArgListC::ArgListImplC& ArgListC::MutableBody() {
  if (!body_) {
    // A list is built on one thread and a handle without a body shares nothing, so the holder
    // is made anew in place: that takes the first reference without the atomic exchange of an
    // assignment.
    std::destroy_at(&body_);
    std::construct_at(&body_, new ArgListImplC());
  }
  return *body_.get();
}

ArgListC& ArgListC::AddArgRecord(ArgC* record) {
  if (!record) return *this;
  MutableBody().Append(record);
  return *this;
}

ArgListC::ArgC* ArgListC::NewArgRecord(std::uint32_t tag) { return MutableBody().AppendNew(tag); }

ArgListC& ArgListC::AddInt32Arg(std::int32_t value) {
  NewArgRecord(kTagInt32)->value.i32 = value;
  return *this;
}

ArgListC& ArgListC::AddUInt32Arg(std::uint32_t value) {
  NewArgRecord(kTagUInt32)->value.u32 = value;
  return *this;
}

ArgListC& ArgListC::AddStringArg(const StringC& value) {
  MutableBody().AppendNewString(value);
  return *this;
}

ArgListC& ArgListC::AddTextArg(const char* text) {
  ArgListImplC& body = MutableBody();
  ArgC* record = body.AppendNew(kTagText);
  record->value.text = body.CopyText(text);
  return *this;
}

std::int32_t ArgListC::Count() const { return body_ ? body_->count : 0; }

const ArgListC::ArgC* ArgListC::At(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return body_->args[index];
}

ArgListC MakeInt32ArgList(std::int32_t value) {
  ArgListC list;
  list.AddInt32Arg(value);
  return list;
}

ArgListC MakeUInt32ArgList(std::uint32_t value) {
  ArgListC list;
  list.AddUInt32Arg(value);
  return list;
}

ArgListC MakeUInt16ArgList(std::uint16_t value) {
  ArgListC list;
  list.NewArgRecord(ArgListC::kTagUInt16)->value.u16 = value;
  return list;
}

ArgListC MakeStringArgList(const StringC& value) {
  ArgListC list;
  list.AddStringArg(value);
  return list;
}

ArgListC MakeTextArgList(const char* text) {
  ArgListC list;
  list.AddTextArg(text);
  return list;
}

ArgListC ArgMakerC::MakeArg(const ArgListC::ArgC& record) const {
  ArgListC list;
  // The body frees a text record's text, so the copy owns a text of its own.
  if (record.tag == ArgListC::kTagText) {
    list.AddTextArg(record.value.text);
    return list;
  }
  ArgListC::ArgC* copy = list.NewArgRecord(record.tag);
  copy->value = record.value;
  copy->string = record.string;
  return list;
}
