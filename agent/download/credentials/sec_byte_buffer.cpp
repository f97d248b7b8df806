/*
 * Owns byte buffers for secrets. Buffers of up to 64 bytes live in the object's inline array and
 * longer ones on the heap, each with one extra zero byte after its length. Moving copies the
 * inline bytes and wipes the source, or takes over the heap pointer. Release zeroes all length
 * plus one bytes before anything is freed.
 */
#include "agent/download/credentials/sec_byte_buffer.h"

#include <cstring>
#include <utility>

#include "platform/crypto.h"

void sec_Wipe(void* data, std::size_t length) { plat::SecureZeroMemory(data, length); }

sec_ByteBufferC::sec_ByteBufferC(std::int32_t length) {
  if (length < 0) return;
  // One byte more, so that an empty buffer is told from none.
  if (length <= kInlineLength) {
    data_ = inline_;
    // A length of 64 fills all 65 inline bytes; a length of 65 goes to a heap block of 66.
    std::memset(data_, 0, static_cast<std::size_t>(length) + 1);
  } else {
    data_ = new std::uint8_t[static_cast<std::size_t>(length) + 1]();
  }
  length_ = length;
}

sec_ByteBufferC::sec_ByteBufferC(sec_ByteBufferC&& other) noexcept { *this = std::move(other); }

sec_ByteBufferC& sec_ByteBufferC::operator=(sec_ByteBufferC&& other) noexcept {
  if (this == &other) return *this;
  Release();
  // The inline bytes must be copied, since a pointer into other's array would dangle once other is
  // gone.
  if (other.data_ == other.inline_) {
    data_ = inline_;
    length_ = other.length_;
    std::memcpy(inline_, other.inline_, static_cast<std::size_t>(length_) + 1);
    other.Release();
  } else {
    // The source is left none, so its destructor frees nothing.
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

sec_ByteBufferC sec_ByteBufferC::FromBytes(const void* data, std::int32_t length) {
  // A negative length, or null data with a nonzero length, gives none; null with length 0 gives an
  // empty buffer.
  if (length < 0 || (data == nullptr && length != 0)) return sec_ByteBufferC();
  sec_ByteBufferC buffer(length);
  if (length != 0) std::memcpy(buffer.data_, data, static_cast<std::size_t>(length));
  return buffer;
}

sec_ByteBufferC sec_ByteBufferC::FromText(const char* text) {
  if (text == nullptr) text = "";
  // Counts the zero byte, so "" gives a one-byte buffer rather than none.
  return FromBytes(text, static_cast<std::int32_t>(std::strlen(text) + 1));
}

std::string sec_ByteBufferC::ToText() const {
  if (data_ == nullptr) return std::string();
  // The search is bounded by the length, so an unterminated decryption result is read whole and no
  // further.
  const void* zero = std::memchr(data_, 0, static_cast<std::size_t>(length_));
  const std::size_t length =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data_)
                      : static_cast<std::size_t>(length_);
  return std::string(reinterpret_cast<const char*>(data_), length);
}

void sec_ByteBufferC::Release() {
  if (data_ == nullptr) return;
  sec_Wipe(data_, static_cast<std::size_t>(length_) + 1);
  if (data_ != inline_) delete[] data_;
  data_ = nullptr;
  length_ = 0;
}
