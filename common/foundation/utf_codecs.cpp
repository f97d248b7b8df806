// The UTF-8 and UTF-16 decoders and encoders.
#include <algorithm>
#include <cstring>
#include <limits>

#include "common/foundation/codec_chunks.h"
#include "common/foundation/text_codec.h"
#include "common/foundation/utf.h"

namespace {

// Whether the sequence at the cursor is whole within the piece.
bool SequenceComplete(const std::uint8_t* cursor, const std::uint8_t* end) {
  return UTF8SequenceLengthOrOne(*cursor) <= end - cursor;
}

}  // namespace

std::uint32_t SaturatingMultiply(std::uint32_t count, std::uint32_t factor) {
  const std::uint64_t product = static_cast<std::uint64_t>(count) * factor;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t CountUTF8AsUTF16(const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t* consumed) {
  const std::uint8_t* cursor = data;
  const std::uint8_t* const end = data + length;
  std::uint32_t bytes = 0;
  while (cursor < end && SequenceComplete(cursor, end)) {
    bytes += 2 * static_cast<std::uint32_t>(UTF16UnitsFor(UTF8DecodeNext(cursor)));
  }
  *consumed = static_cast<std::uint32_t>(cursor - data);
  return bytes;
}

std::uint32_t ConvertUTF8ToUTF16(const std::uint8_t* data, std::uint32_t length,
                                 std::uint8_t* output, std::uint32_t capacity, bool swap,
                                 bool* lossy, std::uint32_t* consumed) {
  capacity &= ~1u;
  const std::uint8_t* cursor = data;
  const std::uint8_t* const end = data + length;
  std::uint8_t* out = output;
  while (cursor < end && SequenceComplete(cursor, end)) {
    const std::uint8_t* next = cursor;
    bool beyond = false;
    const std::uint32_t code_point = UTF8DecodeNextChecked(next, &beyond);
    const std::uint32_t size = 2 * static_cast<std::uint32_t>(UTF16UnitsFor(code_point));
    if (size > capacity - static_cast<std::uint32_t>(out - output)) break;
    if (beyond && lossy) *lossy = true;
    UTF16EncodeNext(out, code_point, swap);
    cursor = next;
  }
  *consumed = static_cast<std::uint32_t>(cursor - data);
  return static_cast<std::uint32_t>(out - output);
}

// UTF-8 decoder.

UTF8TextDecoderC::UTF8TextDecoderC(const TextEncodingI*) : TextDecoderWithUnusedBytesC(6) {}

std::uint32_t UTF8TextDecoderC::MaxOutputBytes(std::uint32_t input_bytes) const {
  // Every byte gives at most three: a malformed byte becomes U+FFFD.
  return SaturatingMultiply(used_ + input_bytes, 3);
}

std::uint32_t UTF8TextDecoderC::SequenceLength(const std::uint8_t* data,
                                               std::uint32_t available) const {
  return available == 0 ? 1 : static_cast<std::uint32_t>(UTF8SequenceLengthOrOne(*data));
}

std::uint32_t UTF8TextDecoderC::CountOutput(const std::uint8_t* data, std::uint32_t length,
                                            std::uint32_t* consumed) {
  const std::uint8_t* cursor = data;
  const std::uint8_t* const end = data + length;
  std::uint32_t bytes = 0;
  while (cursor < end && SequenceComplete(cursor, end)) {
    bytes += static_cast<std::uint32_t>(UTF8EncodedLength(UTF8DecodeNext(cursor)));
  }
  *consumed = static_cast<std::uint32_t>(cursor - data);
  return bytes;
}

std::uint32_t UTF8TextDecoderC::ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t* consumed, std::uint8_t* output,
                                             std::uint32_t capacity, std::int32_t* characters) {
  const std::uint8_t* cursor = data;
  const std::uint8_t* const end = data + length;
  std::uint8_t* out = output;
  std::int32_t count = 0;
  while (cursor < end && SequenceComplete(cursor, end)) {
    const std::uint8_t* next = cursor;
    const std::uint32_t code_point = UTF8DecodeNext(next);
    const std::uint32_t size = static_cast<std::uint32_t>(UTF8EncodedLength(code_point));
    if (size > capacity - static_cast<std::uint32_t>(out - output)) break;
    UTF8EncodeNext(out, code_point);
    ++count;
    cursor = next;
  }
  *consumed = static_cast<std::uint32_t>(cursor - data);
  if (characters) *characters = count;
  return static_cast<std::uint32_t>(out - output);
}

std::uint32_t UTF8TextDecoderC::ConvertIncomplete(const std::uint8_t* data, std::uint32_t length,
                                                  std::uint8_t* output,
                                                  std::int32_t* characters) const {
  return UTF8RepairTail(data, length, output, characters);
}

// UTF-16 decoder.

namespace {

constexpr std::uint16_t kByteOrderMark = 0xFEFF;

std::uint16_t ReadUnit(const std::uint8_t* p, bool swap) {
  std::uint16_t unit;
  std::memcpy(&unit, p, sizeof unit);
  return swap ? static_cast<std::uint16_t>((unit >> 8) | (unit << 8)) : unit;
}

}  // namespace

UTF16TextDecoderC::UTF16TextDecoderC(const TextEncodingI* encoding)
    : TextDecoderWithUnusedBytesC(4), encoding_(encoding ? encoding : GetUTF16TextEncoding()) {}

std::uint32_t UTF16TextDecoderC::MaxOutputBytes(std::uint32_t input_bytes) const {
  // A unit gives at most three bytes, a pair four.
  return SaturatingMultiply((used_ + input_bytes) / 2, 4);
}

bool UTF16TextDecoderC::SwapFor(const std::uint8_t* first_two) const {
  if (encoding_ == GetUTF16TextEncoding()) return first_two[0] == 0xFE && first_two[1] == 0xFF;
  return encoding_ == GetUTF16BETextEncoding();
}

void UTF16TextDecoderC::SelectByteOrder(const std::uint8_t* first_two) {
  if (encoding_ != GetUTF16TextEncoding()) return;
  encoding_ = SwapFor(first_two) ? GetUTF16BETextEncoding() : GetUTF16LETextEncoding();
}

std::uint32_t UTF16TextDecoderC::SkipByteOrderMark(const std::uint8_t* data, std::uint32_t length) {
  // Only a mark that opens the stream is one; later it is U+FEFF, a character of the text.
  if (!at_stream_start_ || length < 2) return 0;
  at_stream_start_ = false;
  return ReadUnit(data, encoding_ == GetUTF16BETextEncoding()) == kByteOrderMark ? 2 : 0;
}

std::uint32_t UTF16TextDecoderC::SequenceLength(const std::uint8_t* data,
                                                std::uint32_t available) const {
  if (available < 2) return 4;
  std::uint16_t unit;
  std::memcpy(&unit, data, sizeof unit);
  return 2 * static_cast<std::uint32_t>(UTF16SequenceLength(unit, SwapFor(data)));
}

std::uint32_t UTF16TextDecoderC::Walk(const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t* consumed, std::uint8_t* output,
                                      std::uint32_t capacity, std::int32_t* characters) {
  std::int32_t count = 0;
  std::uint32_t written = 0;
  const std::uint8_t* cursor = data;
  if (length >= 2) {
    SelectByteOrder(data);
    const bool swap = encoding_ == GetUTF16BETextEncoding();
    cursor += SkipByteOrderMark(data, length);
    written = WalkUTF16ToUTF8(cursor, data + (length & ~1u), swap, output, capacity, &count);
  }
  *consumed = static_cast<std::uint32_t>(cursor - data);
  if (characters) *characters = count;
  return written;
}

std::uint32_t UTF16TextDecoderC::CountOutput(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t* consumed) {
  return Walk(data, length, consumed, nullptr, 0, nullptr);
}

std::uint32_t UTF16TextDecoderC::ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                              std::uint32_t* consumed, std::uint8_t* output,
                                              std::uint32_t capacity, std::int32_t* characters) {
  std::uint8_t none = 0;
  return Walk(data, length, consumed, output ? output : &none, output ? capacity : 0, characters);
}

void UTF16TextDecoderC::SaveState() {
  TextDecoderWithUnusedBytesC::SaveState();
  saved_encoding_ = encoding_;
  saved_at_stream_start_ = at_stream_start_;
}

void UTF16TextDecoderC::RestoreState() {
  TextDecoderWithUnusedBytesC::RestoreState();
  encoding_ = saved_encoding_;
  at_stream_start_ = saved_at_stream_start_;
}

// UTF-16 encoder.

UTF16TextEncoderC::UTF16TextEncoderC(const TextEncodingI* encoding)
    : encoding_(encoding ? encoding : GetUTF16TextEncoding()),
      swap_(encoding_ == GetUTF16BETextEncoding()) {}

std::uint32_t UTF16TextEncoderC::CountOutput(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t* consumed) {
  return CountUTF8AsUTF16(data, length, consumed);
}

std::uint32_t UTF16TextEncoderC::ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                              std::uint8_t* output, std::uint32_t capacity,
                                              bool* lossy, std::uint32_t* consumed) {
  if (lossy) *lossy = false;
  return ConvertUTF8ToUTF16(data, length, output, capacity, swap_, lossy, consumed);
}

// UTF-8 encoder.

UTF8TextEncoderC::UTF8TextEncoderC(const TextEncodingI*) {}

std::uint32_t UTF8TextEncoderC::OutputLength(const std::uint8_t* data, std::uint32_t length) {
  return decoder_.OutputLength(data, length);
}

std::uint32_t UTF8TextEncoderC::Encode(const std::uint8_t* data, std::uint32_t length,
                                       std::uint8_t* output, std::uint32_t capacity, bool* lossy) {
  if (lossy) *lossy = false;
  return decoder_.Decode(data, length, output, capacity, nullptr);
}

std::uint32_t UTF8TextEncoderC::FinishLength() { return decoder_.FinishLength(); }

std::uint32_t UTF8TextEncoderC::Finish(std::uint8_t* output, std::uint32_t capacity, bool* lossy) {
  if (lossy) *lossy = false;
  return decoder_.Finish(output, capacity, nullptr);
}
