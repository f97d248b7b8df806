// Encoding names and lookup, and the library's own encodings: ASCII, ISO-8859-1 and wchar_t.
#include "common/kitcore/text_encodings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/foundation/codec_chunks.h"
#include "common/foundation/utf.h"
#include "common/foundation/utf_walk.h"

namespace {

// Whether the sequence at the cursor is whole within the piece.
bool SequenceComplete(const std::uint8_t* cursor, const std::uint8_t* end) {
  // Reads the lead byte, so the cursor must lie before end. When the lead byte announces more
  // bytes than remain, callers stop there and leave the cut sequence out of *consumed, to be taken
  // up with the next piece.
  return UTF8SequenceLengthOrOne(*cursor) <= end - cursor;
}

// Single-byte decoders: every byte is one character, so nothing is carried between calls.
// kLimit is the first byte value that is not its own code point (128 for ASCII, 256 for
// ISO-8859-1); such bytes become U+FFFD.
template <std::uint32_t kLimit, const TextEncodingI* (*kGetEncoding)()>
class ByteTextDecoderM : public TextDecoderI {
 public:
  // The encoding argument is ignored; Encoding() answers with the object kGetEncoding returns.
  explicit ByteTextDecoderM(const TextEncodingI*) {}

  const TextEncodingI* Encoding() const override { return kGetEncoding(); }
  // Worst case, every input byte is a high one. For 10 bytes that is 30 for ASCII (three bytes of
  // U+FFFD each) and 20 for ISO-8859-1, and a huge count saturates instead of wrapping.
  std::uint32_t MaxOutputBytes(std::uint32_t input_bytes) const override {
    return SaturatingMultiply(input_bytes, kHighByteSize);
  }
  // Exact length: one byte per input byte, plus kHighByteSize - 1 more for each high byte. For
  // ISO-8859-1 "A\x80\xFF" it is 3 + 2 × 1 = 5, the length of A C2 80 C3 BF.
  std::uint32_t OutputLength(const std::uint8_t* data, std::uint32_t length) override {
    return length +
           (kHighByteSize - 1) * static_cast<std::uint32_t>(utf_walk::CountHighBytes(data, length));
  }
  // Writes whole characters only. An ASCII run is copied up to the room left, and a high byte is
  // written only when all kHighByteSize bytes fit. With ISO-8859-1 "A\xE9" and capacity 2, A is
  // copied, then é's two bytes find one free, so 1 is returned and characters is 1. As one byte is
  // one character, characters is also the count of input bytes used.
  std::uint32_t Decode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                       std::uint32_t capacity, std::int32_t* characters) override {
    std::uint8_t* out = output;
    std::uint8_t* const out_end = output + capacity;
    std::uint32_t i = 0;
    while (i < length) {
      if (data[i] < 0x80) {
        const std::size_t room = static_cast<std::size_t>(out_end - out);
        // With no room the copy could not advance i, and the loop would never end.
        if (room == 0) break;
        const std::size_t run =
            utf_walk::CopyAscii(data + i, std::min<std::size_t>(length - i, room), out);
        i += static_cast<std::uint32_t>(run);
        out += run;
        continue;
      }
      // The byte stays unconsumed, which the caller sees as characters being less than length.
      if (kHighByteSize > static_cast<std::size_t>(out_end - out)) break;
      utf_walk::EncodeMultiByte(out, CodePoint(data[i]), kHighByteSize);
      out += kHighByteSize;
      ++i;
    }
    if (characters) *characters = static_cast<std::int32_t>(i);
    return static_cast<std::uint32_t>(out - output);
  }
  // Nothing is ever carried between calls, so there is never anything to finish.
  std::uint32_t FinishLength() const override { return 0; }
  std::uint32_t Finish(std::uint8_t*, std::uint32_t, std::int32_t* characters) override {
    if (characters) *characters = 0;
    return 0;
  }

 private:
  // Bytes below 0x80 stay one byte; the others become two (ISO-8859-1) or U+FFFD's three.
  static constexpr std::uint32_t kHighByteSize = kLimit > 0x80 ? 2 : 3;

  // ASCII maps 0xE9 to U+FFFD (EF BF BD); ISO-8859-1 keeps it as U+00E9 (C3 A9).
  static std::uint32_t CodePoint(std::uint8_t byte) {
    return byte < kLimit ? byte : kReplacementChar;
  }
};

// Single-byte encoders: a code point below kLimit is its own byte, any other is written as "~"
// and reported as lost.
template <std::uint32_t kLimit, const TextEncodingI* (*kGetEncoding)()>
class ByteTextEncoderM : public FromUTF8TextEncoderC {
 public:
  explicit ByteTextEncoderM(const TextEncodingI*) {}

  const TextEncodingI* Encoding() const override { return kGetEncoding(); }
  // Counts without writing: one byte per character, whether it would fit or become "~".
  // DecodeNonAscii is called only to step the cursor over a sequence the same way ConvertChunk
  // does. An incomplete sequence at the end stops the count and is left out of *consumed.
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override {
    const std::uint8_t* cursor = data;
    const std::uint8_t* const end = data + length;
    std::uint32_t bytes = 0;
    // One byte per character, stepping as ConvertChunk does (a malformed sequence may be
    // shorter than its lead byte announces).
    while (cursor < end) {
      if (*cursor < 0x80) {
        const std::size_t run =
            utf_walk::AsciiPrefix(cursor, static_cast<std::size_t>(end - cursor));
        cursor += run;
        bytes += static_cast<std::uint32_t>(run);
        continue;
      }
      if (!SequenceComplete(cursor, end)) break;
      utf_walk::DecodeNonAscii(cursor, nullptr);
      ++bytes;
    }
    *consumed = static_cast<std::uint32_t>(cursor - data);
    return bytes;
  }
  // Stops when capacity is reached or before an incomplete sequence at the end. ASCII
  // "caf\xC3\xA9" gives "caf~" with lossy set. ISO-8859-1 "\xC3\xBF\xC4\x80" gives 0xFF then "~",
  // since U+0100 is not below 0x100.
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                             std::uint32_t capacity, bool* lossy,
                             std::uint32_t* consumed) override {
    const std::uint8_t* cursor = data;
    const std::uint8_t* const end = data + length;
    std::uint32_t written = 0;
    bool lost = false;
    // Each step writes at most one byte, or an ASCII run clipped to the room, so this capacity
    // test bounds every write below it.
    while (written < capacity && cursor < end) {
      if (*cursor < 0x80) {
        const std::size_t run = utf_walk::CopyAscii(
            cursor,
            std::min<std::size_t>(static_cast<std::size_t>(end - cursor), capacity - written),
            output + written);
        cursor += run;
        written += static_cast<std::uint32_t>(run);
        continue;
      }
      if (!SequenceComplete(cursor, end)) break;
      const std::uint32_t code_point = utf_walk::DecodeNonAscii(cursor, nullptr);
      if (code_point < kLimit) {
        output[written] = static_cast<std::uint8_t>(code_point);
      } else {
        output[written] = '~';
        lost = true;
      }
      ++written;
    }
    // Reports only what this call lost.
    if (lossy) *lossy = lost;
    *consumed = static_cast<std::uint32_t>(cursor - data);
    return written;
  }
};

// wchar_t: UTF-16 in machine order, no byte-order mark.
class WCharTextDecoderC : public TextDecoderWithUnusedBytesC {
 public:
  // The base is given 4, the most SequenceLength ever asks for: the two units of a surrogate pair.
  explicit WCharTextDecoderC(const TextEncodingI*) : TextDecoderWithUnusedBytesC(4) {}

  const TextEncodingI* Encoding() const override { return GetWCharTextEncoding(); }
  // The carried bytes count too: with them a single input byte can complete a character.
  std::uint32_t MaxOutputBytes(std::uint32_t input_bytes) const override {
    // For 10 new bytes and none carried, this is 5 units × 6 = 30. Eleven bytes give the same, as
    // the odd byte is not yet a unit.
    return SaturatingMultiply((used_ + input_bytes) / 2, 6);
  }
  // Returns the bytes the character at data needs: 2 for a single unit, or twice what
  // UTF16SequenceLength reports for a longer one. memcpy reads the unit in machine order without
  // needing alignment.
  std::uint32_t SequenceLength(const std::uint8_t* data, std::uint32_t available) const override {
    if (available < 2) return 4;  // a lone byte waits for more input
    std::uint16_t unit;
    std::memcpy(&unit, data, sizeof unit);
    return 2 * static_cast<std::uint32_t>(UTF16SequenceLength(unit, false));
  }
  // Only whole units are counted. With an odd length the last byte stays out of *consumed and is
  // carried.
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override {
    return UTF16ToUTF8Length(data, length / 2, consumed);
  }
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t* consumed, std::uint8_t* output, std::uint32_t capacity,
                             std::int32_t* characters) override {
    return UTF16ToUTF8(data, length / 2, output, capacity, characters, consumed);
  }
};

class WCharTextEncoderC : public FromUTF8TextEncoderC {
 public:
  explicit WCharTextEncoderC(const TextEncodingI*) {}

  const TextEncodingI* Encoding() const override { return GetWCharTextEncoding(); }
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override {
    return CountUTF8AsUTF16(data, length, consumed);
  }
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                             std::uint32_t capacity, bool* lossy,
                             std::uint32_t* consumed) override {
    if (lossy) *lossy = false;
    return ConvertUTF8ToUTF16(data, length, output, capacity, false, lossy, consumed);
  }
};

using ASCIITextDecoderC = ByteTextDecoderM<0x80, GetASCIITextEncoding>;
using ASCIITextEncoderC = ByteTextEncoderM<0x80, GetASCIITextEncoding>;
using Latin1TextDecoderC = ByteTextDecoderM<0x100, GetLatin1TextEncoding>;
using Latin1TextEncoderC = ByteTextEncoderM<0x100, GetLatin1TextEncoding>;

}  // namespace

// Scans the table in order and returns the object of the first entry whose name EncodingNamesEqual
// accepts. Only that entry's getter is called, so a lookup creates no other encoding. A null or
// unmatched name gives null.
const TextEncodingI* FindTextEncoding(const char* name) {
  struct EntryC {
    const char* name;
    const TextEncodingI* (*get)();
  };
  static constexpr EntryC kEncodings[] = {
      {kEncAscii, GetASCIITextEncoding},     {kEncSystem8, GetSys8TextEncoding},
      {kEncLatin1, GetLatin1TextEncoding},   {kEncUtf8, GetUTF8TextEncoding},
      {kEncUtf16, GetUTF16TextEncoding},     {kEncUtf16be, GetUTF16BETextEncoding},
      {kEncUtf16le, GetUTF16LETextEncoding}, {kEncWchar, GetWCharTextEncoding},
  };
  if (!name) return nullptr;
  for (const EntryC& entry : kEncodings) {
    if (EncodingNamesEqual(name, entry.name)) return entry.get();
  }
  return nullptr;
}

// Made on first use (thread-safe) and never destroyed.
const TextEncodingI* GetASCIITextEncoding() {
  // The 1 is the unit size that UnitSize reports; the wchar_t encoding below uses 2.
  static const TextEncodingI* const encoding =
      new TextEncodingM<ASCIITextDecoderC, ASCIITextEncoderC, 1, 0>(nullptr);
  return encoding;
}

const TextEncodingI* GetLatin1TextEncoding() {
  static const TextEncodingI* const encoding =
      new TextEncodingM<Latin1TextDecoderC, Latin1TextEncoderC, 1, 0>(nullptr);
  return encoding;
}

const TextEncodingI* GetWCharTextEncoding() {
  static const TextEncodingI* const encoding =
      new TextEncodingM<WCharTextDecoderC, WCharTextEncoderC, 2, 0>(nullptr);
  return encoding;
}
