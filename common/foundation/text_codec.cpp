// The carry-over machinery shared by every decoder and encoder, and the encoding objects.
#include "common/foundation/text_codec.h"

#include <algorithm>
#include <cstring>

#include "common/foundation/utf.h"

// The capacity is clipped because buffer_, saved_ and the piece array in ConvertWithCarry hold
// only kMaxCarry bytes; a request of 8 gives 6.
UnusedByteBufferC::UnusedByteBufferC(std::uint32_t capacity)
    : capacity_(std::min(capacity, kMaxCarry)) {}

UnusedByteBufferC::~UnusedByteBufferC() = default;

// Only one copy is kept: a second SaveState overwrites it, and RestoreState without a SaveState
// leaves the state as it is.
void UnusedByteBufferC::SaveState() {
  std::memcpy(saved_, buffer_, used_);
  saved_used_ = used_;
  has_saved_ = true;
}

void UnusedByteBufferC::RestoreState() {
  if (!has_saved_) return;
  std::memcpy(buffer_, saved_, saved_used_);
  used_ = saved_used_;
  has_saved_ = false;
}

template <typename ConvertT>
std::uint32_t UnusedByteBufferC::ConvertWithCarry(const std::uint8_t* data, std::uint32_t length,
                                                  ConvertT&& convert) {
  std::uint32_t written = 0;
  // Complete the carried character with the first input bytes. The piece is the carried bytes
  // plus as many input bytes as the character needs (or all there are, when it stays
  // incomplete); what the conversion leaves of it is carried on.
  while (used_ > 0 && length > 0) {
    std::uint8_t piece[kMaxCarry];
    // top_up keeps the piece within capacity_ bytes; with used_ 2, capacity_ 6 and length 10,
    // top_up is 4 and available is 6.
    const std::uint32_t top_up = std::min(capacity_ - used_, length);
    std::memcpy(piece, buffer_, used_);
    std::memcpy(piece + used_, data, top_up);
    const std::uint32_t available = used_ + top_up;
    // The clamp keeps piece_length between 1 and the bytes at hand, so a claimed length beyond
    // them converts what is available and a zero length still moves on.
    const std::uint32_t piece_length =
        std::clamp(SequenceLength(piece, available), std::uint32_t{1}, available);
    // taken counts the input bytes the piece draws beyond the carry; it is 0 when the carried
    // bytes alone already form the piece.
    const std::uint32_t taken = piece_length > used_ ? piece_length - used_ : 0;

    std::uint32_t consumed = 0;
    written += convert(piece, piece_length, &consumed);
    consumed = std::min(consumed, piece_length);
    // Example of a 3-byte UTF-8 character cut after its first byte: used_ is 1, the piece is 3
    // bytes, and if convert consumes all 3 the input advances by 2 and the carry empties.
    if (consumed >= used_) {
      data += consumed - used_;
      length -= consumed - used_;
      used_ = 0;
    } else {
      // With nothing converted and no new byte taken, another round would repeat the same piece,
      // so the walk stops with the carry unchanged.
      if (consumed == 0 && taken == 0) return written;  // no room left in the output
      // The unconverted part of the piece becomes the new carry; with used_ 1, piece_length 3 and
      // consumed 0, three bytes are kept and two are taken from data.
      const std::uint32_t kept_end = std::max(piece_length, used_);
      used_ = kept_end - consumed;
      std::memcpy(buffer_, piece + consumed, used_);
      data += taken;
      length -= taken;
    }
  }
  if (length == 0) return written;

  // The rest goes in slices, so that no single conversion sees more bytes than the platform's
  // int-sized lengths hold. A slice ends anywhere: its cut character starts the next one.
  std::uint32_t consumed = 0;
  // With max_slice_ 6 and 14 bytes left, two slices of 6 go through this loop and the last 2
  // through the call below, provided each slice is consumed whole.
  while (length - consumed > max_slice_) {
    std::uint32_t sliced = 0;
    written += convert(data + consumed, max_slice_, &sliced);
    if (sliced == 0) break;  // no room left in the output
    consumed += std::min(sliced, max_slice_);
  }
  // This test fails only after the break above, so an output with no room is not given the rest.
  if (length - consumed <= max_slice_) {
    std::uint32_t sliced = 0;
    written += convert(data + consumed, length - consumed, &sliced);
    consumed += std::min(sliced, length - consumed);
  }
  // The unconverted tail is an incomplete character, shorter than the carry capacity. A longer
  // one is left when the output ran out of room, and is dropped.
  const std::uint32_t tail = length - consumed;
  // used_ is 0 here, because the carry loop ends either with length 0, which returned above, or
  // with an empty carry; so the tail is compared with the whole capacity.
  if (tail <= capacity_ - used_) {
    std::memcpy(buffer_ + used_, data + consumed, tail);
    used_ += tail;
  }
  return written;
}

TextDecoderWithUnusedBytesC::TextDecoderWithUnusedBytesC(std::uint32_t carry_capacity)
    : UnusedByteBufferC(carry_capacity) {}

std::uint32_t TextDecoderWithUnusedBytesC::OutputLength(const std::uint8_t* data,
                                                        std::uint32_t length) {
  // The same walk as Decode runs with CountOutput in place of ConvertChunk, and the restore puts
  // back the carry the walk changed, so the same input can then be decoded.
  SaveState();
  const std::uint32_t total = ConvertWithCarry(
      data, length, [this](const std::uint8_t* piece, std::uint32_t n, std::uint32_t* consumed) {
        return CountOutput(piece, n, consumed);
      });
  RestoreState();
  return total;
}

std::uint32_t TextDecoderWithUnusedBytesC::Decode(const std::uint8_t* data, std::uint32_t length,
                                                  std::uint8_t* output, std::uint32_t capacity,
                                                  std::int32_t* characters) {
  std::uint32_t written = 0;
  std::int32_t count = 0;
  ConvertWithCarry(
      data, length, [&](const std::uint8_t* piece, std::uint32_t n, std::uint32_t* consumed) {
        std::int32_t piece_characters = 0;
        const std::uint32_t bytes = ConvertChunk(piece, n, consumed, output + written,
                                                 capacity - written, &piece_characters);
        written += bytes;
        count += piece_characters;
        return bytes;
      });
  // The count is summed over all pieces, the completed carried character included.
  if (characters) *characters = count;
  return written;
}

std::uint32_t TextDecoderWithUnusedBytesC::ConvertIncomplete(const std::uint8_t*, std::uint32_t,
                                                             std::uint8_t* output,
                                                             std::int32_t* characters) const {
  std::uint8_t* out = output;
  // The carried bytes, whatever they are, become a single U+FFFD, which is three bytes in UTF-8;
  // the result is how far UTF8EncodeNext advanced out.
  UTF8EncodeNext(out, kReplacementChar);
  if (characters) *characters = 1;
  return static_cast<std::uint32_t>(out - output);
}

std::uint32_t TextDecoderWithUnusedBytesC::FinishLength() const {
  if (used_ == 0) return 0;
  std::uint8_t scratch[kMaxFinishBytes];
  // The output goes to a scratch buffer because only its length is wanted; the carry is left in
  // place.
  return ConvertIncomplete(buffer_, used_, scratch, nullptr);
}

std::uint32_t TextDecoderWithUnusedBytesC::Finish(std::uint8_t* output, std::uint32_t capacity,
                                                  std::int32_t* characters) {
  if (characters) *characters = 0;
  if (used_ == 0) return 0;
  std::uint8_t scratch[kMaxFinishBytes];
  std::int32_t count = 0;
  const std::uint32_t bytes = ConvertIncomplete(buffer_, used_, scratch, &count);
  // A result of 0 while FinishLength is above 0 means the output was too small and Finish can be
  // called again.
  if (bytes > capacity) return 0;  // the carry stays for a call with room
  std::memcpy(output, scratch, bytes);
  used_ = 0;
  if (characters) *characters = count;
  return bytes;
}

FromUTF8TextEncoderC::FromUTF8TextEncoderC() : UnusedByteBufferC(kMaxCarry) {}

std::uint32_t FromUTF8TextEncoderC::SequenceLength(const std::uint8_t* data,
                                                   std::uint32_t available) const {
  // With no byte available the answer is 1, the least length the clamp in ConvertWithCarry allows.
  return available == 0 ? 1 : static_cast<std::uint32_t>(UTF8SequenceLengthOrOne(*data));
}

std::uint32_t FromUTF8TextEncoderC::OutputLength(const std::uint8_t* data, std::uint32_t length) {
  SaveState();
  const std::uint32_t total = ConvertWithCarry(
      data, length, [this](const std::uint8_t* piece, std::uint32_t n, std::uint32_t* consumed) {
        return CountOutput(piece, n, consumed);
      });
  RestoreState();
  return total;
}

std::uint32_t FromUTF8TextEncoderC::Encode(const std::uint8_t* data, std::uint32_t length,
                                           std::uint8_t* output, std::uint32_t capacity,
                                           bool* lossy) {
  std::uint32_t written = 0;
  bool lost = false;
  ConvertWithCarry(
      data, length, [&](const std::uint8_t* piece, std::uint32_t n, std::uint32_t* consumed) {
        bool piece_lost = false;
        const std::uint32_t bytes =
            ConvertChunk(piece, n, output + written, capacity - written, &piece_lost, consumed);
        written += bytes;
        lost |= piece_lost;
        return bytes;
      });
  if (lossy) *lossy = lost;
  return written;
}

std::uint32_t FromUTF8TextEncoderC::FinishLength() {
  if (used_ == 0) return 0;
  std::uint8_t repaired[3 * kMaxCarry];
  // The carried bytes go through UTF8RepairTail first, so that FinishLength measures exactly the
  // bytes Finish converts.
  const std::uint32_t length = UTF8RepairTail(buffer_, used_, repaired, nullptr);
  std::uint32_t consumed = 0;
  return CountOutput(repaired, length, &consumed);
}

std::uint32_t FromUTF8TextEncoderC::Finish(std::uint8_t* output, std::uint32_t capacity,
                                           bool* lossy) {
  if (lossy) *lossy = false;
  if (used_ == 0) return 0;
  std::uint8_t repaired[3 * kMaxCarry];
  const std::uint32_t length = UTF8RepairTail(buffer_, used_, repaired, nullptr);
  std::uint32_t consumed = 0;
  // Measuring before converting lets a too-small output return 0 with the carry kept for a retry,
  // as in the decoder's Finish.
  if (CountOutput(repaired, length, &consumed) > capacity) return 0;  // the carry stays
  bool lost = false;
  const std::uint32_t bytes = ConvertChunk(repaired, length, output, capacity, &lost, &consumed);
  used_ = 0;
  if (lossy) *lossy = lost;
  return bytes;
}

namespace {

// The generic UTF-16 encoding uses the little-endian mark too.
constexpr std::uint8_t kUTF8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr std::uint8_t kUTF16LEMark[] = {0xFF, 0xFE};
constexpr std::uint8_t kUTF16BEMark[] = {0xFE, 0xFF};

using Sys8TextEncodingC = TextEncodingM<Sys8TextDecoderC, Sys8TextEncoderC, 1, 0>;
using UTF8TextEncodingC = TextEncodingM<UTF8TextDecoderC, UTF8TextEncoderC, 1, 3>;
using UTF16TextEncodingC = TextEncodingM<UTF16TextDecoderC, UTF16TextEncoderC, 2, 2>;

}  // namespace

// The objects are made on first use (thread-safe) and never destroyed, so that codecs in use
// while the process exits stay valid.
const TextEncodingI* GetSys8TextEncoding() {
  // With kBomLength 0, ByteOrderMark returns null and a length of 0, so no mark pointer is needed.
  static const TextEncodingI* const encoding = new Sys8TextEncodingC(nullptr);
  return encoding;
}

const TextEncodingI* GetUTF8TextEncoding() {
  static const TextEncodingI* const encoding = new UTF8TextEncodingC(kUTF8Mark);
  return encoding;
}

const TextEncodingI* GetUTF16TextEncoding() {
  // This object shares the little-endian mark but is separate from the one GetUTF16LETextEncoding
  // returns, so the two pointers compare unequal.
  static const TextEncodingI* const encoding = new UTF16TextEncodingC(kUTF16LEMark);
  return encoding;
}

const TextEncodingI* GetUTF16BETextEncoding() {
  static const TextEncodingI* const encoding = new UTF16TextEncodingC(kUTF16BEMark);
  return encoding;
}

const TextEncodingI* GetUTF16LETextEncoding() {
  static const TextEncodingI* const encoding = new UTF16TextEncodingC(kUTF16LEMark);
  return encoding;
}
