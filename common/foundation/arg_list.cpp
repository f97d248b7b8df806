// ArgListC: the reference-counted body of argument records and the chained builders.
#include "common/foundation/arg_list.h"

#include <cstring>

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

ArgListC::ArgListImplC::~ArgListImplC() {
  for (std::int32_t i = 0; i < count; ++i) {
    ArgC* record = args[i];
    // The StringC of a tag-9 record is released by the record's own destruction.
    if (record->tag == kTagText) delete[] record->value.text;
    delete record;
  }
  delete[] args;
}

void ArgListC::ArgListImplC::Append(ArgC* record) {
  if (count == capacity) {
    // The next multiple of 16 above the current capacity.
    std::int32_t grown = (capacity + 16) & ~15;
    ArgC** larger = new ArgC*[grown];
    for (std::int32_t i = 0; i < count; ++i) larger[i] = args[i];
    delete[] args;
    args = larger;
    capacity = grown;
  }
  args[count++] = record;
}

ArgListC& ArgListC::AddArgRecord(ArgC* record) {
  if (!record) return *this;
  if (!body_) body_.Reset(new ArgListImplC());
  body_->Append(record);
  return *this;
}

ArgListC& ArgListC::AddInt32Arg(std::int32_t value) {
  ArgC* record = new ArgC();
  record->tag = kTagInt32;
  record->value.i32 = value;
  return AddArgRecord(record);
}

ArgListC& ArgListC::AddUInt32Arg(std::uint32_t value) {
  ArgC* record = new ArgC();
  record->tag = kTagUInt32;
  record->value.u32 = value;
  return AddArgRecord(record);
}

ArgListC& ArgListC::AddStringArg(const StringC& value) {
  ArgC* record = new ArgC();
  record->tag = kTagString;
  record->string = value;
  return AddArgRecord(record);
}

ArgListC& ArgListC::AddTextArg(const char* text) {
  ArgC* record = new ArgC();
  record->InitText(text);
  return AddArgRecord(record);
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
  ArgListC::ArgC* record = new ArgListC::ArgC();
  record->tag = ArgListC::kTagUInt16;
  record->value.u16 = value;
  ArgListC list;
  list.AddArgRecord(record);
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
  ArgListC::ArgC* copy = new ArgListC::ArgC(record);
  // The body frees a text record's text, so the copy owns a text of its own.
  if (record.tag == ArgListC::kTagText) copy->InitText(record.value.text);
  ArgListC list;
  list.AddArgRecord(copy);
  return list;
}
