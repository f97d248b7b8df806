// Md5C: the MD5 digest (RFC 1321) of a byte sequence fed in pieces of any size.
//
// Init (done by the constructor), any number of Update calls, then Final; the state then holds the
// digest, read with GetDigest or ToHex. Whole 64-byte blocks are compressed straight from the
// caller's buffer; only a tail shorter than a block is copied and kept for the next Update or for
// Final. Input bytes form the block's 32-bit words in little-endian order on every processor.
//
// A plain value: copy it to fork a computation. One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class Md5C {
 public:
  static constexpr std::size_t kBlockSize = 64;
  static constexpr std::size_t kDigestSize = 16;
  // 32 hexadecimal digits and a NUL.
  static constexpr std::size_t kHexSize = 33;

  Md5C() { Init(); }

  // The initial state of RFC 1321; no bytes counted, none pending.
  void Init();
  // Adds the bytes. Nothing for a length of 0 or null data.
  void Update(const void* data, std::size_t length);
  // Ends the message: a 0x80 byte, zeros up to byte 56 of the last block and the bit count
  // (modulo 2 to the 64th) little-endian, then the last compression. No bytes are pending
  // afterwards and the state holds the digest.
  void Final();
  // One compression of a 64-byte block into the state; the pending bytes and the count are not
  // touched.
  void Transform(const std::uint8_t* block);
  // The four state words, each little-endian, A first: kDigestSize bytes.
  void GetDigest(std::uint8_t* out) const;
  // GetDigest as 32 lower-case hexadecimal digits and a NUL: kHexSize bytes.
  void ToHex(char* out) const;

  // Adds the bytes of the file (a path in the system code page) read through the current file
  // service in chunks of 16 KiB, then Final. 0 on success; 1 when the path is null, the file
  // cannot be opened or a read fails (Final is then not called and the state is left where the
  // reading stopped). Errors the file layer records on the calling thread are dropped.
  [[nodiscard]] int UpdateFromFile(const char* path);

 private:
  // Compresses `count` consecutive blocks from `data` into the state.
  void TransformBlocks(const std::uint8_t* data, std::size_t count);

  std::uint32_t state_[4];   // A, B, C, D
  std::uint64_t bit_count_;  // bits added, modulo 2 to the 64th
  std::uint8_t block_[kBlockSize];
  std::uint32_t fill_;  // bytes pending in block_, 0 to 63
};
