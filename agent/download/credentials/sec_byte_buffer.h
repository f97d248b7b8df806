// The byte strings of the password encryption: key material, plaintext and ciphertext work
// areas. A buffer owns its bytes and overwrites them with zeros before it frees them, so no
// secret outlives its holder in memory. A buffer without data is "none", the failure answer of
// the encryption classes; an empty text is not none (FromText gives its terminating zero byte).
#pragma once

#include <cstdint>
#include <string>

class sec_ByteBufferC {
 public:
  // None.
  sec_ByteBufferC() = default;
  // A zero-filled buffer of the length (none for a negative one).
  explicit sec_ByteBufferC(std::int32_t length);
  ~sec_ByteBufferC() { Release(); }
  sec_ByteBufferC(sec_ByteBufferC&& other) noexcept;
  sec_ByteBufferC& operator=(sec_ByteBufferC&& other) noexcept;
  sec_ByteBufferC(const sec_ByteBufferC&) = delete;
  sec_ByteBufferC& operator=(const sec_ByteBufferC&) = delete;

  // A copy of the bytes (an empty, not none, buffer for length 0).
  static sec_ByteBufferC FromBytes(const void* data, std::int32_t length);
  // A copy of the zero-terminated text with its zero byte; null counts as the empty text.
  static sec_ByteBufferC FromText(const char* text);

  // The bytes up to the first zero byte, or all of them when none holds a zero: never reads
  // beyond the buffer, whatever a decryption produced.
  std::string ToText() const;

  // Overwrites every byte with zero and frees them; the buffer becomes none.
  void Release();

  bool IsNone() const { return data_ == nullptr; }
  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }
  std::int32_t Length() const { return length_; }

 private:
  // Short buffers (digests, keys, a round of PBKDF2) live inside the object: no allocation.
  static constexpr std::int32_t kInlineLength = 64;

  std::uint8_t* data_ = nullptr;
  std::int32_t length_ = 0;
  std::uint8_t inline_[kInlineLength + 1];
};

// Overwrites the bytes with zeros in a way the compiler keeps.
void sec_Wipe(void* data, std::size_t length);
