// DigesterI: a message digest behind an interface, so that callers compute, compare and print the
// digests of files without knowing the algorithm. DigesterMD5C is its MD5 implementation.
//
// Use: Reset, any number of Update calls, Finish; the digest bytes and their hexadecimal text then
// stay readable until the next Reset or SetDigest. One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/md5.h"

// Algorithm numbers of DigesterI::algorithm.
inline constexpr std::int32_t kDigestAlgorithmMd5 = 1;

class DigesterI {
 public:
  virtual ~DigesterI() = default;
  virtual std::int32_t algorithm() const = 0;
  // True when both report the same algorithm and digest length and hold the same digest bytes.
  // False for null.
  virtual bool Equals(const DigesterI* other) const = 0;
  // Empties the text, zeroes the digest bytes and starts a new computation.
  virtual void Reset() = 0;
  // Adds the bytes; nothing for null data.
  virtual void Update(const void* data, std::size_t length) = 0;
  // Ends the computation: the digest bytes and their text.
  virtual void Finish() = 0;
  // The digest as lower-case hexadecimal digits ("%02x" per byte); empty after Reset.
  virtual const char* hex() const = 0;
  // DigestLength bytes.
  virtual const std::uint8_t* digest() const = 0;
  virtual std::uint32_t DigestLength() const = 0;
  // Takes DigestLength bytes as the digest and makes its text; null means Reset.
  virtual void SetDigest(const std::uint8_t* bytes) = 0;
};

class DigesterMD5C : public DigesterI {
 public:
  // Starts out as after Reset.
  DigesterMD5C() { Reset(); }

  std::int32_t algorithm() const override { return kDigestAlgorithmMd5; }
  bool Equals(const DigesterI* other) const override;
  void Reset() override;
  void Update(const void* data, std::size_t length) override;
  void Finish() override;
  const char* hex() const override { return hex_; }
  const std::uint8_t* digest() const override { return digest_; }
  std::uint32_t DigestLength() const override { return Md5C::kDigestSize; }
  void SetDigest(const std::uint8_t* bytes) override;

 private:
  // The text of digest_.
  void MakeHex();

  Md5C md5_;
  char hex_[Md5C::kHexSize];
  std::uint8_t digest_[Md5C::kDigestSize];
};
