// Text codecs: named encodings make decoders (bytes of the encoding to UTF-8) and encoders (UTF-8
// to bytes of the encoding). Data comes in chunks of any size; every decoder and encoder carries
// the bytes of an incomplete last character over to the next chunk.
//
// Interfaces keep their operation order: other modules (kitcore, plug-ins) call through it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {
struct CPINFO;
}

class TextDecoderI;
class TextEncoderI;

class TextEncodingI {
 public:
  virtual ~TextEncodingI() = default;
  // A new decoder / encoder, deleted by the caller.
  virtual TextDecoderI* CreateDecoder() const = 0;
  virtual TextEncoderI* CreateEncoder() const = 0;
  // The byte-order mark's bytes; *length gets their count (0, 2 or 3).
  virtual const std::uint8_t* ByteOrderMark(std::uint32_t* length) const = 0;
  // 1 for 8-bit encodings, 2 for the UTF-16 ones.
  virtual std::uint32_t UnitSize() const = 0;
};

class TextDecoderI {
 public:
  virtual ~TextDecoderI() = default;
  // The decoder's encoding. A generic UTF-16 decoder answers the big- or little-endian encoding
  // once it has seen data.
  virtual const TextEncodingI* Encoding() const = 0;
  // An upper bound of the UTF-8 output of the next Decode of n input bytes (bytes carried from
  // the last call count too).
  virtual std::uint32_t MaxOutputBytes(std::uint32_t input_bytes) const = 0;
  // The exact UTF-8 byte count Decode would produce for the carried bytes plus this input; the
  // decoder's state is the same afterwards.
  virtual std::uint32_t OutputLength(const std::uint8_t* data, std::uint32_t length) = 0;
  // Converts the carried bytes plus the input to UTF-8, keeps an incomplete last character for
  // the next call; *characters (when not null) gets the characters converted; returns the bytes
  // written. The capacity must be at least OutputLength of the same input.
  virtual std::uint32_t Decode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                               std::uint32_t capacity, std::int32_t* characters) = 0;
  // End of input: bytes Finish would write (0 when nothing is carried).
  virtual std::uint32_t FinishLength() const = 0;
  // End of input: an incomplete character still carried becomes U+FFFD; the carry is emptied.
  virtual std::uint32_t Finish(std::uint8_t* output, std::uint32_t capacity,
                               std::int32_t* characters) = 0;
};

class TextEncoderI {
 public:
  virtual ~TextEncoderI() = default;
  virtual const TextEncodingI* Encoding() const = 0;
  // The exact output byte count of Encode for the carried bytes plus this UTF-8 input; state
  // unchanged.
  virtual std::uint32_t OutputLength(const std::uint8_t* data, std::uint32_t length) = 0;
  // Converts, keeps an incomplete last UTF-8 sequence, sets *lossy (when not null) to whether this
  // call had to substitute a character; returns the bytes written.
  virtual std::uint32_t Encode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                               std::uint32_t capacity, bool* lossy) = 0;
  // End of input: bytes Finish would write (0 when nothing is carried).
  virtual std::uint32_t FinishLength() = 0;
  // End of input: an incomplete UTF-8 sequence still carried is written as U+FFFD would be;
  // the carry is emptied.
  virtual std::uint32_t Finish(std::uint8_t* output, std::uint32_t capacity, bool* lossy) = 0;
};

// The carry-over buffer: the bytes of one incomplete character (never more than the capacity,
// which is at most kMaxCarry).
class UnusedByteBufferC {
 public:
  static constexpr std::uint32_t kMaxCarry = 6;
  // The most bytes one raw conversion is given at a time (see ConvertWithCarry).
  static constexpr std::uint32_t kMaxSlice = 1u << 28;

  explicit UnusedByteBufferC(std::uint32_t capacity);
  virtual ~UnusedByteBufferC();
  // The number of bytes of the character that starts at data.
  virtual std::uint32_t SequenceLength(const std::uint8_t* data, std::uint32_t available) const = 0;

  std::uint32_t CarriedBytes() const { return used_; }
  // Tests make slices small to exercise them; at least kMaxCarry, so a slice holds a character.
  // Kept: it sets only this object, and a real slice is too big for a test's input.
  void SetMaxSliceForTesting(std::uint32_t bytes) {
    max_slice_ = bytes < kMaxCarry ? kMaxCarry : bytes;
  }

 protected:
  // OutputLength works on a saved copy: SaveState before the first change, RestoreState at the
  // end. Classes with more state between calls extend both.
  virtual void SaveState();
  virtual void RestoreState();

  // The carry-over walk of Decode, Encode and OutputLength: converts the carried bytes plus the
  // input with convert(piece, piece length, &consumed), which returns its output bytes; keeps an
  // incomplete last character. Returns the sum of convert's results.
  template <typename ConvertT>
  std::uint32_t ConvertWithCarry(const std::uint8_t* data, std::uint32_t length,
                                 ConvertT&& convert);

  std::uint8_t buffer_[kMaxCarry] = {};
  std::uint32_t used_ = 0;
  std::uint32_t capacity_;
  std::uint32_t max_slice_ = kMaxSlice;
  std::uint8_t saved_[kMaxCarry] = {};
  std::uint32_t saved_used_ = 0;
  bool has_saved_ = false;
};

// A decoder built from three raw operations on one contiguous piece; this class supplies the
// carry-over (Decode, OutputLength, Finish).
class TextDecoderWithUnusedBytesC : public UnusedByteBufferC, public TextDecoderI {
 public:
  explicit TextDecoderWithUnusedBytesC(std::uint32_t carry_capacity);

  // The UTF-8 bytes the piece converts to; *consumed: the input bytes it covers.
  virtual std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                                    std::uint32_t* consumed) = 0;
  // Converts the piece; *consumed: input bytes used; *characters: characters written.
  virtual std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t* consumed, std::uint8_t* output,
                                     std::uint32_t capacity, std::int32_t* characters) = 0;

  std::uint32_t OutputLength(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Decode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                       std::uint32_t capacity, std::int32_t* characters) override;
  std::uint32_t FinishLength() const override;
  std::uint32_t Finish(std::uint8_t* output, std::uint32_t capacity,
                       std::int32_t* characters) override;

 protected:
  static constexpr std::uint32_t kMaxFinishBytes = 3 * kMaxCarry;
  // What the carried bytes of an incomplete character become at the end of the input: one
  // U+FFFD. The output holds kMaxFinishBytes. Returns the bytes written.
  virtual std::uint32_t ConvertIncomplete(const std::uint8_t* data, std::uint32_t length,
                                          std::uint8_t* output, std::int32_t* characters) const;
};

// An encoder of UTF-8 input built from raw operations on one contiguous piece; this class
// supplies the carry-over (Encode, OutputLength, Finish).
class FromUTF8TextEncoderC : public UnusedByteBufferC, public TextEncoderI {
 public:
  FromUTF8TextEncoderC();  // carry capacity 6, the longest UTF-8 sequence

  // UTF8SequenceLengthOrOne of the lead byte, or 1 when no byte is available.
  std::uint32_t SequenceLength(const std::uint8_t* data, std::uint32_t available) const override;
  virtual std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                                    std::uint32_t* consumed) = 0;
  virtual std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                     std::uint8_t* output, std::uint32_t capacity, bool* lossy,
                                     std::uint32_t* consumed) = 0;

  std::uint32_t OutputLength(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Encode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                       std::uint32_t capacity, bool* lossy) override;
  std::uint32_t FinishLength() override;
  std::uint32_t Finish(std::uint8_t* output, std::uint32_t capacity, bool* lossy) override;
};

// An encoding made of a decoder class, an encoder class, a unit size and a byte-order-mark
// length. The codec classes are constructed with the encoding object that makes them.
template <typename DecoderT, typename EncoderT, std::uint32_t kUnitSize, std::uint32_t kBomLength>
class TextEncodingM : public TextEncodingI {
 public:
  explicit TextEncodingM(const std::uint8_t* byte_order_mark) : bom_(byte_order_mark) {}

  TextDecoderI* CreateDecoder() const override { return new DecoderT(this); }
  TextEncoderI* CreateEncoder() const override { return new EncoderT(this); }
  const std::uint8_t* ByteOrderMark(std::uint32_t* length) const override {
    if (length) *length = kBomLength;
    return kBomLength ? bom_ : nullptr;
  }
  std::uint32_t UnitSize() const override { return kUnitSize; }

 private:
  const std::uint8_t* bom_;
};

// The process-wide encoding objects, made on first use and never destroyed.
const TextEncodingI* GetSys8TextEncoding();     // the system code page; no mark
const TextEncodingI* GetUTF8TextEncoding();     // mark EF BB BF
const TextEncodingI* GetUTF16TextEncoding();    // byte order from the data; mark FF FE
const TextEncodingI* GetUTF16BETextEncoding();  // mark FE FF
const TextEncodingI* GetUTF16LETextEncoding();  // mark FF FE

// The process-wide settings of the system code page codecs. Code pages start as 3 (the calling
// thread's ANSI code page), the encoder's WideCharToMultiByte flags as WC_COMPOSITECHECK |
// WC_DEFAULTCHAR; each changes only to 0, for the whole process, when Windows rejects it.
std::uint32_t Sys8DecoderCodePage();
std::uint32_t Sys8EncoderCodePage();
std::uint32_t Sys8EncoderFlags();
// Puts the settings back to their initial values (tests only).
void ResetSys8SettingsForTesting();
// Whether the system code page codecs, as they would convert on this thread now, give every
// text of ASCII characters (bytes 0x00-0x7F) as the same bytes both ways, so that such a text
// can be copied instead of converted. Every code page the platform has does; asked of the pages
// themselves once per pair of pages.
bool Sys8KeepsAscii();

// System code page to UTF-8.
class Sys8TextDecoderC : public TextDecoderWithUnusedBytesC {
 public:
  explicit Sys8TextDecoderC(const TextEncodingI* encoding);

  const TextEncodingI* Encoding() const override { return encoding_; }
  // The carried bytes count too: a completed character may come out with the next byte.
  std::uint32_t MaxOutputBytes(std::uint32_t input_bytes) const override;
  std::uint32_t SequenceLength(const std::uint8_t* data, std::uint32_t available) const override;
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override;
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t* consumed, std::uint8_t* output, std::uint32_t capacity,
                             std::int32_t* characters) override;

 private:
  // Fills lead_bytes_ for a double-byte page.
  void FindLeadBytes(const plat::CPINFO& info);
  // The bytes of the piece before an incomplete last character.
  std::uint32_t CompletePrefix(const std::uint8_t* data, std::uint32_t length) const;
  // Converts the piece to UTF-16 in wide_ (resized as needed); the units, 0 on failure.
  std::uint32_t ToWide(const std::uint8_t* data, std::uint32_t length);

  const TextEncodingI* encoding_;
  std::uint32_t code_page_;
  std::uint32_t max_char_size_;         // of the code page: above 1 for multi-byte pages
  bool utf8_page_;                      // code page 65001: sequences follow the UTF-8 rules
  std::uint32_t flags_;                 // MultiByteToWideChar flags; 0 where the page rejects them
  std::array<bool, 256> lead_bytes_{};  // of a double-byte page; all false for other pages
  std::vector<char16_t> wide_;
};

// UTF-8 to UTF-8: malformed sequences become U+FFFD, overlong forms come out in their shortest.
class UTF8TextDecoderC : public TextDecoderWithUnusedBytesC {
 public:
  explicit UTF8TextDecoderC(const TextEncodingI* encoding = nullptr);

  const TextEncodingI* Encoding() const override { return GetUTF8TextEncoding(); }
  std::uint32_t MaxOutputBytes(std::uint32_t input_bytes) const override;
  std::uint32_t SequenceLength(const std::uint8_t* data, std::uint32_t available) const override;
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override;
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t* consumed, std::uint8_t* output, std::uint32_t capacity,
                             std::int32_t* characters) override;

 protected:
  // A sequence cut short becomes one U+FFFD; complete ones after it are converted.
  std::uint32_t ConvertIncomplete(const std::uint8_t* data, std::uint32_t length,
                                  std::uint8_t* output, std::int32_t* characters) const override;
};

// UTF-16 to UTF-8, for the generic, big-endian and little-endian encodings. The generic one takes
// its byte order from the first two bytes (FE FF: big-endian, else little-endian); a byte-order
// mark at the very start of the data is skipped.
class UTF16TextDecoderC : public TextDecoderWithUnusedBytesC {
 public:
  explicit UTF16TextDecoderC(const TextEncodingI* encoding);

  const TextEncodingI* Encoding() const override { return encoding_; }
  std::uint32_t MaxOutputBytes(std::uint32_t input_bytes) const override;
  std::uint32_t SequenceLength(const std::uint8_t* data, std::uint32_t available) const override;
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override;
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t* consumed, std::uint8_t* output, std::uint32_t capacity,
                             std::int32_t* characters) override;

 protected:
  void SaveState() override;
  void RestoreState() override;

 private:
  // The swap flag for data starting with these two bytes (without choosing yet).
  bool SwapFor(const std::uint8_t* first_two) const;
  void SelectByteOrder(const std::uint8_t* first_two);
  // Bytes to skip at the start of a piece: 2 for a mark at the start of the stream, else 0.
  std::uint32_t SkipByteOrderMark(const std::uint8_t* data, std::uint32_t length);
  std::uint32_t Walk(const std::uint8_t* data, std::uint32_t length, std::uint32_t* consumed,
                     std::uint8_t* output, std::uint32_t capacity, std::int32_t* characters);

  const TextEncodingI* encoding_;
  bool at_stream_start_ = true;
  const TextEncodingI* saved_encoding_ = nullptr;
  bool saved_at_stream_start_ = true;
};

// UTF-8 to the system code page: unmappable characters become "~" and are reported as lost.
// With the encoder flags' composition, a base character and the combining marks after it are
// written as their precomposed character where the page holds it, also when the input is cut
// between them: Encode keeps back the end of its input that a mark in the next input could
// still compose with (plat::PendingCompositionLength), and the next Encode, or Finish, writes
// it. So the bytes of a text are those of Encode over all of it followed by Finish.
class Sys8TextEncoderC : public FromUTF8TextEncoderC {
 public:
  explicit Sys8TextEncoderC(const TextEncodingI* encoding);

  const TextEncodingI* Encoding() const override { return encoding_; }
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override;
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                             std::uint32_t capacity, bool* lossy, std::uint32_t* consumed) override;
  // The carried bytes of a cut sequence (as U+FFFD would be written) and the kept characters.
  std::uint32_t FinishLength() override;
  std::uint32_t Finish(std::uint8_t* output, std::uint32_t capacity, bool* lossy) override;

 protected:
  void SaveState() override;
  void RestoreState() override;

 private:
  // output null: the size only (a byte length of 0 asks Windows for it). Converts the kept units
  // and the piece's complete sequences, keeping back what may still compose unless finishing.
  std::uint32_t Convert(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                        std::uint32_t capacity, bool* lossy, std::uint32_t* consumed);

  const TextEncodingI* encoding_;
  std::uint32_t code_page_;
  // Cleared when the page takes no default character (UTF-8), so later calls skip that attempt.
  bool use_default_char_ = true;
  std::vector<char16_t> wide_;  // the UTF-16 form of the piece, kept for the next call
  // The units kept back for the next input, and their copy while OutputLength runs.
  std::u16string pending_;
  std::u16string saved_pending_;
  bool finishing_ = false;  // set while Finish and FinishLength convert: nothing is kept back
};

// The start of the characters at the end of a whole UTF-8 text (no sequence cut off at its end)
// that an encoder of the encoding keeps back after encoding it, and that Finish then writes: for
// the system code page with composition, the last base character and the marks after it that a
// further mark could compose with. The length when the encoder keeps nothing back. A new encoder
// given only the text from there keeps back the same, so a caller that measures Encode and
// Finish of the whole text can measure Finish on that part alone.
std::uint32_t KeptCharactersStart(const TextEncodingI* encoding, const std::uint8_t* data,
                                  std::uint32_t length);

// UTF-8 to UTF-16: little-endian for the generic and little-endian encodings, big-endian for the
// big-endian one. Overlong forms, surrogate code points and values above U+10FFFF become U+FFFD
// and are reported as lost; bytes that form no whole sequence become U+FFFD without.
class UTF16TextEncoderC : public FromUTF8TextEncoderC {
 public:
  explicit UTF16TextEncoderC(const TextEncodingI* encoding);

  const TextEncodingI* Encoding() const override { return encoding_; }
  std::uint32_t CountOutput(const std::uint8_t* data, std::uint32_t length,
                            std::uint32_t* consumed) override;
  std::uint32_t ConvertChunk(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                             std::uint32_t capacity, bool* lossy, std::uint32_t* consumed) override;

 private:
  const TextEncodingI* encoding_;
  bool swap_;
};

// UTF-8 to UTF-8, through a decoder: never lossy.
class UTF8TextEncoderC : public TextEncoderI {
 public:
  explicit UTF8TextEncoderC(const TextEncodingI* encoding = nullptr);

  const TextEncodingI* Encoding() const override { return GetUTF8TextEncoding(); }
  std::uint32_t OutputLength(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Encode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                       std::uint32_t capacity, bool* lossy) override;
  std::uint32_t FinishLength() override;
  std::uint32_t Finish(std::uint8_t* output, std::uint32_t capacity, bool* lossy) override;

 private:
  UTF8TextDecoderC decoder_;
};
