// The UTF-8 and UTF-16 decoders and encoders.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "common/foundation/codec_chunks.h"
#include "common/foundation/text_codec.h"
#include "common/foundation/utf.h"
#include "common/foundation/utf_walk.h"

namespace {

// Whether the sequence at the cursor is whole within the piece.
bool SequenceComplete(const std::uint8_t* cursor, const std::uint8_t* end) {
  return UTF8SequenceLengthOrOne(*cursor) <= end - cursor;
}

// Whether a decoded U+FFFD stands for a whole sequence that had a value of its own (an overlong
// form, a surrogate code point or a value above U+10FFFF): a character that was in the input and
// is not in the output. Bytes that form no whole sequence (a stray continuation byte, a lead byte
// cut short, FE or FF) hold no character, and neither does a real U+FFFD.
bool ReplacedWholeSequence(const std::uint8_t* start, const std::uint8_t* next,
                           std::uint32_t code_point) {
  if (code_point != kReplacementChar) return false;
  const int n = UTF8SequenceLength(*start);
  if (n < 2 || n > 6 || next - start != n) return false;
  return !(n == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD);
}

// What a conversion reports as lost: only values above U+10FFFF (UTF8ToUTF16's rule), or every
// whole sequence written as U+FFFD in place of its value (the encoders' rule).
enum class LostRuleE { kBeyondUnicode, kReplacedSequence };

// Converts complete UTF-8 sequences from cursor to end into UTF-16 units at out, stopping before
// a character whose units do not fit before out_end. Both cursors move past what was converted.
// *lossy is set (never cleared) for what the rule counts as lost.
void WalkUTF8ToUTF16(const std::uint8_t*& cursor, const std::uint8_t* end, std::uint8_t*& out,
                     const std::uint8_t* out_end, bool swap, LostRuleE rule, bool* lossy) {
  const std::uint8_t* p = cursor;
  std::uint8_t* o = out;
  while (p < end) {
    if (*p < 0x80) {
      const std::size_t room = static_cast<std::size_t>(out_end - o) / 2;
      if (room == 0) break;
      const std::size_t run =
          utf_walk::WidenAscii(p, std::min(static_cast<std::size_t>(end - p), room), o, swap);
      p += run;
      o += 2 * run;
      continue;
    }
    // Well-formed two- and three-byte sequences, the bulk of non-ASCII text: one unit each.
    if (out_end - o >= 2) {
      const std::uint32_t unit = utf_walk::DecodeOneUnit(p, end);
      if (unit != 0) {
        utf_detail::WriteUnit(o, static_cast<std::uint16_t>(unit), swap);
        o += 2;
        continue;
      }
    }
    if (!SequenceComplete(p, end)) break;
    const std::uint8_t* next = p;
    bool beyond = false;
    const std::uint32_t code_point = utf_walk::DecodeNonAscii(next, &beyond);
    const std::ptrdiff_t size = 2 * UTF16UnitsFor(code_point);
    if (size > out_end - o) break;
    if (lossy &&
        (rule == LostRuleE::kBeyondUnicode ? beyond : ReplacedWholeSequence(p, next, code_point))) {
      *lossy = true;
    }
    UTF16EncodeNext(o, code_point, swap);
    p = next;
  }
  cursor = p;
  out = o;
}

// The output bytes of the complete UTF-8 sequences at the start of the data: ascii_bytes for
// each ASCII byte and output_bytes(code point) for each other sequence, decoded as
// UTF8DecodeNextChecked does. *consumed is the bytes read; an incomplete sequence at the end is
// left unread.
template <typename OutputBytes>
std::uint32_t CountCompleteUTF8(const std::uint8_t* data, std::uint32_t length,
                                std::uint32_t ascii_bytes, OutputBytes output_bytes,
                                std::uint32_t* consumed) {
  const std::uint8_t* cursor = data;
  const std::uint8_t* const end = data + length;
  std::uint32_t bytes = 0;
  while (cursor < end) {
    if (*cursor < 0x80) {
      const std::size_t run = utf_walk::AsciiPrefix(cursor, static_cast<std::size_t>(end - cursor));
      cursor += run;
      bytes += ascii_bytes * static_cast<std::uint32_t>(run);
      continue;
    }
    if (!SequenceComplete(cursor, end)) break;
    bytes += static_cast<std::uint32_t>(output_bytes(utf_walk::DecodeNonAscii(cursor, nullptr)));
  }
  *consumed = static_cast<std::uint32_t>(cursor - data);
  return bytes;
}

}  // namespace

std::uint32_t SaturatingMultiply(std::uint32_t count, std::uint32_t factor) {
  const std::uint64_t product = static_cast<std::uint64_t>(count) * factor;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t CountUTF8AsUTF16(const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t* consumed) {
  return CountCompleteUTF8(
      data, length, 2, [](std::uint32_t code_point) { return 2 * UTF16UnitsFor(code_point); },
      consumed);
}

std::uint32_t ConvertUTF8ToUTF16(const std::uint8_t* data, std::uint32_t length,
                                 std::uint8_t* output, std::uint32_t capacity, bool swap,
                                 bool* lossy, std::uint32_t* consumed) {
  const std::uint8_t* cursor = data;
  std::uint8_t* out = output;
  WalkUTF8ToUTF16(cursor, data + length, out, output + (capacity & ~1u), swap,
                  LostRuleE::kReplacedSequence, lossy);
  *consumed = static_cast<std::uint32_t>(cursor - data);
  return static_cast<std::uint32_t>(out - output);
}

std::uint32_t UTF8ToUTF16Units(const std::uint8_t* data, std::uint32_t length, char16_t* output,
                               bool* lossy, std::uint32_t* consumed) {
  const std::uint8_t* cursor = data;
  std::uint8_t* const start = reinterpret_cast<std::uint8_t*>(output);
  std::uint8_t* out = start;
  WalkUTF8ToUTF16(cursor, data + length, out, start + 2 * static_cast<std::size_t>(length), false,
                  LostRuleE::kBeyondUnicode, lossy);
  *consumed = static_cast<std::uint32_t>(cursor - data);
  return static_cast<std::uint32_t>((out - start) / 2);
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
  return CountCompleteUTF8(
      data, length, 1, [](std::uint32_t code_point) { return UTF8EncodedLength(code_point); },
      consumed);
}

std::uint32_t UTF8TextDecoderC::ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t* consumed, std::uint8_t* output,
                                             std::uint32_t capacity, std::int32_t* characters) {
  const std::uint8_t* cursor = data;
  const std::uint8_t* const end = data + length;
  std::uint8_t* out = output;
  std::uint8_t* const out_end = output + capacity;
  std::int32_t count = 0;
  while (cursor < end) {
    if (*cursor < 0x80) {
      const std::size_t room = static_cast<std::size_t>(out_end - out);
      if (room == 0) break;
      const std::size_t run =
          utf_walk::CopyAscii(cursor, std::min(static_cast<std::size_t>(end - cursor), room), out);
      cursor += run;
      out += run;
      count += static_cast<std::int32_t>(run);
      continue;
    }
    if (!SequenceComplete(cursor, end)) break;
    const std::uint8_t* next = cursor;
    // Below 0x110000: 2 to 4 bytes (U+FFFD included).
    const std::uint32_t code_point = utf_walk::DecodeNonAscii(next, nullptr);
    const std::uint32_t size = static_cast<std::uint32_t>(UTF8EncodedLength(code_point));
    if (size > static_cast<std::size_t>(out_end - out)) break;
    utf_walk::EncodeMultiByte(out, code_point, size);
    out += size;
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
