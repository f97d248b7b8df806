/*
 * Implements DigesterMD5C by passing bytes to an Md5C state and keeping the finished digest next
 * to its lower-case hexadecimal text. Finish and SetDigest both end in MakeHex, so after either
 * one the text matches the bytes.
 */
#include "common/files/digester.h"

#include <cstring>

bool DigesterMD5C::Equals(const DigesterI* other) const {
  if (other == nullptr) return false;
  if (other->algorithm() != algorithm() || other->DigestLength() != DigestLength()) return false;
  return std::memcmp(other->digest(), digest_, sizeof digest_) == 0;
}

void DigesterMD5C::Reset() {
  hex_[0] = '\0';
  std::memset(digest_, 0, sizeof digest_);
  md5_.Init();
}

void DigesterMD5C::Update(const void* data, std::size_t length) {
  if (data == nullptr) return;
  md5_.Update(data, length);
}

void DigesterMD5C::Finish() {
  md5_.Final();
  md5_.GetDigest(digest_);
  MakeHex();
}

void DigesterMD5C::SetDigest(const std::uint8_t* bytes) {
  if (bytes == nullptr) {
    Reset();
    return;
  }
  std::memcpy(digest_, bytes, sizeof digest_);
  MakeHex();
}

void DigesterMD5C::MakeHex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < sizeof digest_; ++i) {
    // Each byte gives two digits, high nibble first: 0x9f gives '9' then 'f'.
    hex_[2 * i] = kDigits[digest_[i] >> 4];
    hex_[2 * i + 1] = kDigits[digest_[i] & 0x0F];
  }
  hex_[2 * sizeof digest_] = '\0';
}
