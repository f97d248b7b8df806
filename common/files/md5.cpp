// MD5 (RFC 1321). The 64 steps are written out so that every shift, message index and constant is
// a compile-time value, and each step adds its message word and constant before the round function
// so that only the function's last operation waits for the previous step's result.
#include "common/files/md5.h"

#include <bit>
#include <cstring>

namespace {

// A 32-bit word from four bytes, least significant first.
inline std::uint32_t LoadLittleEndian(const std::uint8_t* bytes) {
  // memcpy instead of a pointer cast because callers pass buffers at any alignment (Update hands
  // the caller's own bytes to TransformBlocks). The copy keeps native byte order, so only a
  // big-endian host needs the swap below.
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    // Reverses the four bytes. Bytes 01 02 03 04 load on a big-endian host as 0x01020304, and the
    // four terms give 0x04030201, which is the value read least significant first.
    word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
  }
  return word;
}

// Shifts work on values, not on memory layout, so this needs no endian branch. The value
// 0x67452301 becomes the bytes 01 23 45 67 on any host.
inline void StoreLittleEndian(std::uint32_t word, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The round functions, arranged so that b (the result of the step before) enters last.
// F: (b & c) | (~b & d).
template <int S>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  // x + t does not depend on b, so it can be computed while the previous step is still running.
  // Unsigned addition wraps modulo 2 to the 32nd, which is the arithmetic MD5 uses.
  a += x + t;
  // Where a bit of b is 1 the result takes c's bit, otherwise d's bit. This equals F, but b is
  // used once and last.
  a += d ^ (b & (c ^ d));
  // Each caller passes the four words in a rotated order, so the b here is the word the previous
  // step has just written.
  a = std::rotl(a, S) + b;
}

// G: (b & d) | (c & ~d); the two halves never share a bit, so they can be added.
template <int S>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  a += x + t;
  // The term without b is added first, so only the last AND and add wait for the previous step.
  a += c & ~d;
  a += b & d;
  a = std::rotl(a, S) + b;
}

// H: b ^ c ^ d.
template <int S>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  a += x + t;
  // c ^ d is grouped first so that b enters through a single XOR.
  a += b ^ (c ^ d);
  a = std::rotl(a, S) + b;
}

// I: c ^ (b | ~d).
template <int S>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  a += x + t;
  // b sits inside the OR, so only the OR and the XOR wait for it.
  a += c ^ (b | ~d);
  a = std::rotl(a, S) + b;
}

// RFC 1321's initial state.
constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

}  // namespace

// Resets the state words, the bit count and the pending bytes. Final does not call Init, so an
// object that is reused must call Init before it hashes a new message.
void Md5C::Init() {
  std::memcpy(state_, kInitialState, sizeof state_);
  bit_count_ = 0;
  fill_ = 0;
}

void Md5C::Update(const void* data, std::size_t length) {
  // Null data is ignored even when length is nonzero, and the bit count then stays unchanged.
  if (length == 0 || data == nullptr) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Modulo 2 to the 64th, as the message length of the padding is.
  bit_count_ += static_cast<std::uint64_t>(length) << 3;

  // A partial block from an earlier call is completed first, so blocks are compressed in message
  // order. Example: fill_ 60 and length 10 give wanted 4; the block is compressed, and the
  // remaining 6 bytes end as the tail with fill_ 6.
  if (fill_ != 0) {
    const std::size_t wanted = kBlockSize - fill_;
    // Too short to complete the block: the bytes are appended and nothing is compressed.
    if (length < wanted) {
      std::memcpy(block_ + fill_, bytes, length);
      fill_ += static_cast<std::uint32_t>(length);
      return;
    }
    std::memcpy(block_ + fill_, bytes, wanted);
    TransformBlocks(block_, 1);
    bytes += wanted;
    length -= wanted;
    fill_ = 0;
  }
  // Whole blocks are compressed straight from the caller's buffer, without a copy.
  const std::size_t blocks = length / kBlockSize;
  if (blocks != 0) TransformBlocks(bytes, blocks);
  const std::size_t rest = length % kBlockSize;
  // fill_ is 0 at this point, so the tail starts at block_[0].
  if (rest != 0) {
    std::memcpy(block_, bytes + blocks * kBlockSize, rest);
    fill_ = static_cast<std::uint32_t>(rest);
  }
}

void Md5C::Final() {
  const std::uint64_t bits = bit_count_;
  block_[fill_++] = 0x80;
  // The bit count needs the last 8 bytes of the block. With 55 bytes pending, 0x80 goes at byte
  // 55, fill_ becomes 56, and one block is enough. With 56 pending, fill_ becomes 57, so this
  // block is zero-filled and compressed, and the count goes into a second block of zeros.
  if (fill_ > kBlockSize - 8) {
    std::memset(block_ + fill_, 0, kBlockSize - fill_);
    TransformBlocks(block_, 1);
    fill_ = 0;
  }
  std::memset(block_ + fill_, 0, kBlockSize - 8 - fill_);
  // The count is little-endian, so the low word comes first. For an empty message both words are
  // 0.
  StoreLittleEndian(static_cast<std::uint32_t>(bits), block_ + kBlockSize - 8);
  StoreLittleEndian(static_cast<std::uint32_t>(bits >> 32), block_ + kBlockSize - 4);
  TransformBlocks(block_, 1);
  // bit_count_ is not cleared. An Update after Final would continue from the digest state.
  fill_ = 0;
}

// Skips block_ and bit_count_, so bytes given here are not counted in the length that Final
// writes.
void Md5C::Transform(const std::uint8_t* block) { TransformBlocks(block, 1); }

void Md5C::GetDigest(std::uint8_t* out) const {
  for (int i = 0; i < 4; ++i) StoreLittleEndian(state_[i], out + 4 * i);
}

// Each byte gives two digits, high nibble first: 0x01 becomes "01". The 16 bytes give 32 digits,
// and the NUL at index 32 means out needs kHexSize bytes.
void Md5C::ToHex(char* out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint8_t digest[kDigestSize];
  GetDigest(digest);
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  out[2 * kDigestSize] = '\0';
}

// The working words stay in locals across all blocks, and state_ is written once after the loop.
void Md5C::TransformBlocks(const std::uint8_t* data, std::size_t count) {
  std::uint32_t a = state_[0];
  std::uint32_t b = state_[1];
  std::uint32_t c = state_[2];
  std::uint32_t d = state_[3];
  for (; count != 0; --count, data += kBlockSize) {
    std::uint32_t x[16];
    // All 16 words are loaded up front because rounds 2 to 4 read them in permuted order.
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(data + 4 * i);
    const std::uint32_t a0 = a;
    const std::uint32_t b0 = b;
    const std::uint32_t c0 = c;
    const std::uint32_t d0 = d;

    // Round 1.
    StepF<7>(a, b, c, d, x[0], 0xd76aa478);
    // Each step updates its first argument. The arguments rotate (a,b,c,d), (d,a,b,c), (c,d,a,b),
    // (b,c,d,a), so each step's b is the word the step before it wrote.
    StepF<12>(d, a, b, c, x[1], 0xe8c7b756);
    StepF<17>(c, d, a, b, x[2], 0x242070db);
    StepF<22>(b, c, d, a, x[3], 0xc1bdceee);
    StepF<7>(a, b, c, d, x[4], 0xf57c0faf);
    StepF<12>(d, a, b, c, x[5], 0x4787c62a);
    StepF<17>(c, d, a, b, x[6], 0xa8304613);
    StepF<22>(b, c, d, a, x[7], 0xfd469501);
    StepF<7>(a, b, c, d, x[8], 0x698098d8);
    StepF<12>(d, a, b, c, x[9], 0x8b44f7af);
    StepF<17>(c, d, a, b, x[10], 0xffff5bb1);
    StepF<22>(b, c, d, a, x[11], 0x895cd7be);
    StepF<7>(a, b, c, d, x[12], 0x6b901122);
    StepF<12>(d, a, b, c, x[13], 0xfd987193);
    StepF<17>(c, d, a, b, x[14], 0xa679438e);
    StepF<22>(b, c, d, a, x[15], 0x49b40821);
    // Round 2.
    StepG<5>(a, b, c, d, x[1], 0xf61e2562);
    StepG<9>(d, a, b, c, x[6], 0xc040b340);
    StepG<14>(c, d, a, b, x[11], 0x265e5a51);
    StepG<20>(b, c, d, a, x[0], 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x[5], 0xd62f105d);
    StepG<9>(d, a, b, c, x[10], 0x02441453);
    StepG<14>(c, d, a, b, x[15], 0xd8a1e681);
    StepG<20>(b, c, d, a, x[4], 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x[9], 0x21e1cde6);
    StepG<9>(d, a, b, c, x[14], 0xc33707d6);
    StepG<14>(c, d, a, b, x[3], 0xf4d50d87);
    StepG<20>(b, c, d, a, x[8], 0x455a14ed);
    StepG<5>(a, b, c, d, x[13], 0xa9e3e905);
    StepG<9>(d, a, b, c, x[2], 0xfcefa3f8);
    StepG<14>(c, d, a, b, x[7], 0x676f02d9);
    StepG<20>(b, c, d, a, x[12], 0x8d2a4c8a);
    // Round 3.
    StepH<4>(a, b, c, d, x[5], 0xfffa3942);
    StepH<11>(d, a, b, c, x[8], 0x8771f681);
    StepH<16>(c, d, a, b, x[11], 0x6d9d6122);
    StepH<23>(b, c, d, a, x[14], 0xfde5380c);
    StepH<4>(a, b, c, d, x[1], 0xa4beea44);
    StepH<11>(d, a, b, c, x[4], 0x4bdecfa9);
    StepH<16>(c, d, a, b, x[7], 0xf6bb4b60);
    StepH<23>(b, c, d, a, x[10], 0xbebfbc70);
    StepH<4>(a, b, c, d, x[13], 0x289b7ec6);
    StepH<11>(d, a, b, c, x[0], 0xeaa127fa);
    StepH<16>(c, d, a, b, x[3], 0xd4ef3085);
    StepH<23>(b, c, d, a, x[6], 0x04881d05);
    StepH<4>(a, b, c, d, x[9], 0xd9d4d039);
    StepH<11>(d, a, b, c, x[12], 0xe6db99e5);
    StepH<16>(c, d, a, b, x[15], 0x1fa27cf8);
    StepH<23>(b, c, d, a, x[2], 0xc4ac5665);
    // Round 4.
    StepI<6>(a, b, c, d, x[0], 0xf4292244);
    StepI<10>(d, a, b, c, x[7], 0x432aff97);
    StepI<15>(c, d, a, b, x[14], 0xab9423a7);
    StepI<21>(b, c, d, a, x[5], 0xfc93a039);
    StepI<6>(a, b, c, d, x[12], 0x655b59c3);
    StepI<10>(d, a, b, c, x[3], 0x8f0ccc92);
    StepI<15>(c, d, a, b, x[10], 0xffeff47d);
    StepI<21>(b, c, d, a, x[1], 0x85845dd1);
    StepI<6>(a, b, c, d, x[8], 0x6fa87e4f);
    StepI<10>(d, a, b, c, x[15], 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x[6], 0xa3014314);
    StepI<21>(b, c, d, a, x[13], 0x4e0811a1);
    StepI<6>(a, b, c, d, x[4], 0xf7537e82);
    StepI<10>(d, a, b, c, x[11], 0xbd3af235);
    StepI<15>(c, d, a, b, x[2], 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x[9], 0xeb86d391);

    // The block's result is added to the words it started from, modulo 2 to the 32nd, and the sums
    // chain into the next block.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}
