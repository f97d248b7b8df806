#include "common/runtime/com_string.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr std::int64_t kMaxCapacity = std::numeric_limits<std::int32_t>::max();

// Lengths are signed 32-bit: a text that would not fit ends the process like any other memory
// exhaustion.
std::int32_t CheckedLength(std::int64_t length) {
  if (length < 0 || length >= kMaxCapacity) throw std::bad_alloc();
  return static_cast<std::int32_t>(length);
}

}  // namespace

QVTStringC::QVTStringC() { SetBytes("", 0); }

QVTStringC::QVTStringC(const QVTStringC& other) : QVTStringC() {
  SetBytes(other.CStr(), other.length_);
}

QVTStringC::QVTStringC(QVTStringC&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      bstr_(std::exchange(other.bstr_, nullptr)) {}

QVTStringC::~QVTStringC() {
  QVTStringC::FreeText();
  if (bstr_) plat::SysFreeString(bstr_);
}

QVTStringC QVTStringC::FromChar(char c) {
  QVTStringC result;
  if (c != '\0') result.SetBytes(&c, 1);
  return result;
}

QVTStringC QVTStringC::FromText(const char* text) {
  QVTStringC result;
  if (text) result.SetBytes(text, CheckedLength(static_cast<std::int64_t>(std::strlen(text))));
  return result;
}

QVTStringC QVTStringC::FromWideText(const plat::WCHAR* text) {
  QVTStringC result;
  if (!text) return result;
  // The size includes the NUL; 0 means the text cannot be converted.
  const int needed =
      plat::WideCharToMultiByte(plat::CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return result;
  result.SetLength(needed - 1, false);
  const int written = plat::WideCharToMultiByte(plat::CP_ACP, 0, text, -1, result.text_,
                                                result.capacity_, nullptr, nullptr);
  result.length_ = written > 0 ? written - 1 : 0;
  result.text_[result.length_] = '\0';
  return result;
}

QVTStringC QVTStringC::FromStringC(const StringC& text) {
  QVTStringC result;
  char* bytes = text.GetSys8Buffer();
  if (bytes) {
    result.SetBytes(bytes, CheckedLength(text.Sys8Length()));
    text.ReleaseSys8Buffer(bytes);
  }
  return result;
}

QVTStringC QVTStringC::FromConcat(const QVTStringC& a, const QVTStringC& b) {
  QVTStringC result(a);
  result.Append(b);
  return result;
}

QVTStringC& QVTStringC::Assign(const QVTStringC& other) {
  if (&other != this) SetBytes(other.CStr(), other.length_);
  return *this;
}

QVTStringC& QVTStringC::AppendChar(char c) {
  if (c == '\0') return *this;
  const std::int32_t old_length = length_;
  SetLength(CheckedLength(std::int64_t{old_length} + 1), true);
  text_[old_length] = c;
  text_[length_] = '\0';
  return *this;
}

QVTStringC& QVTStringC::Append(const QVTStringC& other) {
  const std::int32_t old_length = length_;
  const std::int32_t added = other.length_;
  if (added == 0) return *this;
  SetLength(CheckedLength(std::int64_t{old_length} + added), true);
  // Read the source only now: appending to itself, the buffer may just have moved, and its
  // first old_length bytes are the text before the call.
  std::memcpy(text_ + old_length, other.text_, static_cast<std::size_t>(added));
  text_[length_] = '\0';
  return *this;
}

QVTStringC QVTStringC::Concat(const QVTStringC& other) const { return FromConcat(*this, other); }

void QVTStringC::Clear() {
  length_ = 0;
  if (text_) text_[0] = '\0';
}

std::int32_t QVTStringC::FindChar(char c) const {
  const char* text = CStr();
  const void* found = std::memchr(text, c, static_cast<std::size_t>(length_) + 1);
  return found ? static_cast<std::int32_t>(static_cast<const char*>(found) - text) : -1;
}

std::int32_t QVTStringC::FindLastChar(char c) const {
  const char* text = CStr();
  for (std::int32_t i = length_; i >= 0; --i) {
    if (text[i] == c) return i;
  }
  return -1;
}

QVTStringC QVTStringC::Substring(std::int32_t offset, std::int32_t count) const {
  QVTStringC result;
  if (offset < 0 || offset >= length_) return result;
  const std::int32_t rest = length_ - offset;
  const std::int32_t taken = count < 0 || count > rest ? rest : count;
  result.SetBytes(text_ + offset, taken);
  return result;
}

QVTStringC& QVTStringC::MakeLower() {
  for (std::int32_t i = 0; i < length_; ++i) {
    if (text_[i] >= 'A' && text_[i] <= 'Z') text_[i] = static_cast<char>(text_[i] - 'A' + 'a');
  }
  return *this;
}

QVTStringC& QVTStringC::ReplaceChar(char old_char, char new_char) {
  for (std::int32_t i = 0; i < length_; ++i) {
    if (text_[i] == old_char) text_[i] = new_char;
  }
  return *this;
}

bool QVTStringC::Equals(const QVTStringC& other) const {
  return length_ == other.length_ &&
         std::memcmp(CStr(), other.CStr(), static_cast<std::size_t>(length_)) == 0;
}

char* QVTStringC::CharPtrAt(std::int32_t index) {
  if (!text_ || index < 0 || index > length_) return nullptr;
  return text_ + index;
}

StringC QVTStringC::ToStringC() const { return StringC::FromText(CStr(), kEncSystem8); }

plat::BSTR QVTStringC::ToBSTR() {
  if (bstr_) {
    plat::SysFreeString(bstr_);
    bstr_ = nullptr;
  }
  // A byte of the system code page gives at most one UTF-16 unit (a four-byte UTF-8 sequence
  // two), so length + 1 units hold the text and its NUL.
  const int units = length_ + 1;
  auto wide = std::make_unique<plat::WCHAR[]>(static_cast<std::size_t>(units));
  int converted =
      plat::MultiByteToWideChar(plat::CP_ACP, plat::MB_PRECOMPOSED, CStr(), -1, wide.get(), units);
  // UTF-8 as the system code page takes no MB_PRECOMPOSED.
  if (converted == 0) {
    converted = plat::MultiByteToWideChar(plat::CP_ACP, 0, CStr(), -1, wide.get(), units);
  }
  if (converted == 0) wide[0] = 0;
  bstr_ = plat::SysAllocString(wide.get());
  return bstr_;
}

void QVTStringC::Reserve(std::int32_t size, bool keep) {
  // At least room for the NUL, whatever the caller asks.
  const std::int64_t step = std::int64_t{size < 1 ? 1 : size} / 8 * 8 + 8;
  // Doubling stops at the largest signed 32-bit size, which still holds the current text.
  const std::int64_t doubled = std::min(std::int64_t{capacity_} * 2, kMaxCapacity);
  const std::int64_t capacity = std::max(doubled, step);
  if (capacity > kMaxCapacity) throw std::bad_alloc();
  auto* text = new char[static_cast<std::size_t>(capacity)];
  if (keep && text_) {
    std::memcpy(text, text_, static_cast<std::size_t>(length_) + 1);
  } else {
    // Without keep the caller rewrites the text; until then the string reads as empty.
    text[0] = '\0';
    length_ = 0;
  }
  delete[] text_;
  text_ = text;
  capacity_ = static_cast<std::int32_t>(capacity);
}

void QVTStringC::FreeText() {
  delete[] text_;
  text_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void QVTStringC::SetLength(std::int32_t length, bool keep) {
  if (!text_ || std::int64_t{length} + 1 > capacity_) Reserve(length + 1, keep);
  length_ = length;
}

void QVTStringC::SetBytes(const char* bytes, std::int32_t length) {
  SetLength(length, false);
  std::memmove(text_, bytes, static_cast<std::size_t>(length));
  text_[length] = '\0';
}

BSTRHolderC::BSTRHolderC(const StringC& text, bool handed_over) : handed_over_(handed_over) {
  const char16_t* wide = text.GetWideBuffer();
  const std::uint32_t units = text.WideLength() / sizeof(plat::WCHAR);
  bstr_ = plat::SysAllocStringLen(nullptr, units);
  // The lent buffer is NUL-terminated; the BSTR has room for the characters and the NUL.
  if (bstr_ && wide) std::memcpy(bstr_, wide, (std::size_t{units} + 1) * sizeof(plat::WCHAR));
  if (wide) text.ReleaseWideBuffer(wide);
}

BSTRHolderC::~BSTRHolderC() {
  if (!handed_over_) plat::SysFreeString(bstr_);
}

void FreeBSTR(plat::BSTR bstr) {
  if (bstr) plat::SysFreeString(bstr);
}

plat::BSTR DuplicateBSTR(plat::BSTR bstr) {
  return plat::SysAllocStringLen(bstr, plat::SysStringLen(bstr));
}
