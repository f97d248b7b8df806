// Code-page and UTF decoders: the input is a selector byte (code page, codec, flags), a byte that
// cuts the data into chunks, and the data.
//
// Checks, on the platform's MultiByteToWideChar and WideCharToMultiByte: the size asked for is the
// size written, one unit less does not fit, and text that converted without loss converts back to
// the same bytes. On the foundation's decoders and encoders: OutputLength is what Decode and
// Encode write; data decoded or encoded in chunks gives what it gives whole; the UTF-8 they produce
// is valid (the UTF-8 decoder gives it back unchanged); UTF-16 and UTF-8 round trips are lossless
// and so is code page 1252. On utf.h's whole-text functions: lengths agree with conversions and
// every output is valid UTF-8.
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/text_codec.h"
#include "common/foundation/utf.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pages of every kind the layer converts: single-byte, double-byte, UTF-8, 7-bit.
constexpr std::uint32_t kCodePages[] = {1252, 932, 65001, 936, 949, 950, 1258, 20127};

bool IsDoubleBytePage(std::uint32_t code_page) {
  return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
}

// The pages that define a character for every byte.
bool IsSingleBytePage(std::uint32_t code_page) {
  return !IsDoubleBytePage(code_page) && code_page != 65001 && code_page != 20127;
}

// ---- The platform's conversions ----

void CheckPlatform(std::uint32_t code_page, bool strict, const std::string& text) {
  if (text.empty()) return;
  const std::uint32_t flags = strict ? plat::MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(text.size());
  const int units = plat::MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  if (units == 0) {
    FUZZ_CHECK(strict);
    FUZZ_CHECK(plat::GetLastError() == plat::ERROR_NO_UNICODE_TRANSLATION);
    return;
  }
  FUZZ_CHECK(units > 0 && units <= length);
  std::unique_ptr<plat::WCHAR[]> wide(new plat::WCHAR[units]);
  FUZZ_CHECK(plat::MultiByteToWideChar(code_page, flags, text.data(), length, wide.get(), units) ==
             units);
  if (units > 1) {
    FUZZ_CHECK(plat::MultiByteToWideChar(code_page, flags, text.data(), length, wide.get(),
                                         units - 1) == 0);
    FUZZ_CHECK(plat::GetLastError() == plat::ERROR_INSUFFICIENT_BUFFER);
  }

  // A NUL-terminated source converts its NUL too.
  const std::string terminated = text.c_str();
  FUZZ_CHECK(plat::MultiByteToWideChar(code_page, flags, terminated.c_str(), -1, nullptr, 0) ==
             plat::MultiByteToWideChar(code_page, flags, terminated.c_str(),
                                       static_cast<int>(terminated.size()) + 1, nullptr, 0));

  const int bytes =
      plat::WideCharToMultiByte(code_page, 0, wide.get(), units, nullptr, 0, nullptr, nullptr);
  FUZZ_CHECK(bytes > 0);
  std::unique_ptr<char[]> back(new char[bytes]);
  FUZZ_CHECK(plat::WideCharToMultiByte(code_page, 0, wide.get(), units, back.get(), bytes, nullptr,
                                       nullptr) == bytes);
  // Strict conversions took only defined characters, and the single-byte pages define every
  // byte: the characters survive the way back. The bytes do too, but on double-byte pages, where
  // a character with two codes (932's NEC and IBM extensions) goes back to the one Windows writes.
  if (strict || IsSingleBytePage(code_page)) {
    std::unique_ptr<plat::WCHAR[]> again(new plat::WCHAR[units]);
    FUZZ_CHECK(plat::MultiByteToWideChar(code_page, flags, back.get(), bytes, again.get(), units) ==
               units);
    FUZZ_CHECK(std::u16string(again.get(), units) == std::u16string(wide.get(), units));
    if (!IsDoubleBytePage(code_page)) FUZZ_CHECK(std::string(back.get(), bytes) == text);
  }

  // The bytes as UTF-16 text of their own, composed where the page can.
  const int raw_units = length / 2;
  if (raw_units == 0 || code_page == 65001) return;
  std::u16string raw(static_cast<std::size_t>(raw_units), u'\0');
  for (int i = 0; i < raw_units; ++i) {
    raw[i] = static_cast<char16_t>(static_cast<std::uint8_t>(text[2 * i]) |
                                   static_cast<std::uint8_t>(text[2 * i + 1]) << 8);
  }
  const std::uint32_t compose = plat::WC_COMPOSITECHECK | plat::WC_DEFAULTCHAR;
  plat::BOOL used_default = 0;
  const int narrow = plat::WideCharToMultiByte(code_page, compose, raw.data(), raw_units, nullptr,
                                               0, nullptr, &used_default);
  FUZZ_CHECK(narrow > 0 && narrow <= 2 * raw_units);
  std::unique_ptr<char[]> out(new char[narrow]);
  FUZZ_CHECK(plat::WideCharToMultiByte(code_page, compose, raw.data(), raw_units, out.get(), narrow,
                                       nullptr, &used_default) == narrow);
}

// ---- The foundation's codecs ----

Bytes Decode(TextDecoderI* decoder, const std::uint8_t* data, std::uint32_t length) {
  const std::uint32_t expected = decoder->OutputLength(data, length);
  FUZZ_CHECK(expected <= decoder->MaxOutputBytes(length));
  Bytes out(expected);
  std::int32_t characters = -1;
  FUZZ_CHECK(decoder->Decode(data, length, out.data(), expected, &characters) == expected);
  FUZZ_CHECK(characters >= 0 && static_cast<std::uint32_t>(characters) <= expected);
  return out;
}

Bytes Finish(TextDecoderI* decoder) {
  const std::uint32_t expected = decoder->FinishLength();
  Bytes out(expected);
  FUZZ_CHECK(decoder->Finish(out.data(), expected, nullptr) == expected);
  FUZZ_CHECK(decoder->FinishLength() == 0);
  return out;
}

// The sizes of the chunks a seed cuts a text into: 1 to 9 bytes, or the whole text for seed 0.
class ChunksC {
 public:
  explicit ChunksC(std::uint8_t seed) : seed_(seed), state_(seed) {}
  std::uint32_t Next(std::uint32_t left) {
    if (seed_ == 0) return left;
    state_ = state_ * 1103515245u + 12345u;
    return std::min(left, 1 + (state_ >> 16) % 9);
  }
  // The most bytes one raw conversion takes: small slices (6 to 21 bytes) for odd seeds, so that
  // slices end inside characters too.
  std::uint32_t Slice() const { return (seed_ & 1) != 0 ? 6 + (seed_ >> 4) : 0; }

 private:
  std::uint8_t seed_;
  std::uint32_t state_;
};

void UseSlice(UnusedByteBufferC* codec, std::uint32_t slice) {
  if (slice != 0) codec->SetMaxSliceForTesting(slice);
}

// Whole, or in chunks of the sizes the seed gives.
Bytes DecodeAll(const TextEncodingI* encoding, const Bytes& data, std::uint8_t chunk_seed) {
  std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
  ChunksC chunks(chunk_seed);
  if (auto* buffer = dynamic_cast<UnusedByteBufferC*>(decoder.get())) {
    UseSlice(buffer, chunks.Slice());
  }
  Bytes out;
  std::uint32_t at = 0;
  do {
    const std::uint32_t chunk = chunks.Next(static_cast<std::uint32_t>(data.size()) - at);
    const Bytes piece = Decode(decoder.get(), data.data() + at, chunk);
    out.insert(out.end(), piece.begin(), piece.end());
    at += chunk;
  } while (at < data.size());
  const Bytes tail = Finish(decoder.get());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes EncodeAll(const TextEncodingI* encoding, const Bytes& utf8, std::uint8_t chunk_seed,
                bool* lossy) {
  std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
  ChunksC chunks(chunk_seed);
  if (auto* buffer = dynamic_cast<UnusedByteBufferC*>(encoder.get())) {
    UseSlice(buffer, chunks.Slice());
  }
  *lossy = false;
  Bytes out;
  std::uint32_t at = 0;
  do {
    const std::uint32_t chunk = chunks.Next(static_cast<std::uint32_t>(utf8.size()) - at);
    const std::uint32_t expected = encoder->OutputLength(utf8.data() + at, chunk);
    Bytes piece(expected);
    bool piece_lossy = false;
    FUZZ_CHECK(encoder->Encode(utf8.data() + at, chunk, piece.data(), expected, &piece_lossy) ==
               expected);
    *lossy = *lossy || piece_lossy;
    out.insert(out.end(), piece.begin(), piece.end());
    at += chunk;
  } while (at < utf8.size());
  const std::uint32_t finish = encoder->FinishLength();
  Bytes tail(finish);
  bool finish_lossy = false;
  FUZZ_CHECK(encoder->Finish(tail.data(), finish, &finish_lossy) == finish);
  *lossy = *lossy || finish_lossy;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Valid UTF-8 is what the UTF-8 decoder gives back unchanged.
void CheckValidUtf8(const Bytes& text) {
  UTF8TextDecoderC decoder;
  Bytes again = Decode(&decoder, text.data(), static_cast<std::uint32_t>(text.size()));
  const Bytes tail = Finish(&decoder);
  again.insert(again.end(), tail.begin(), tail.end());
  FUZZ_CHECK(again == text);
}

void CheckCodecs(const TextEncodingI* encoding, bool utf16, std::uint32_t code_page,
                 const Bytes& data, std::uint8_t chunk_seed) {
  const Bytes whole = DecodeAll(encoding, data, 0);
  CheckValidUtf8(whole);
  FUZZ_CHECK(DecodeAll(encoding, data, chunk_seed | 1) == whole);

  bool lossy = false;
  const Bytes encoded = EncodeAll(encoding, whole, 0, &lossy);
  // In chunks the same, also where the encoder composes a character with the marks after it
  // (1258 holds combining marks) and a chunk ends between them.
  bool chunked_lossy = false;
  FUZZ_CHECK(EncodeAll(encoding, whole, chunk_seed | 1, &chunked_lossy) == encoded);
  FUZZ_CHECK(chunked_lossy == lossy);
  if (utf16) {
    // Decoded text holds only Unicode characters, which UTF-16 holds all of. Text that starts
    // with U+FEFF or U+FFFE comes back without it: encoded, it is a byte-order mark.
    FUZZ_CHECK(!lossy);
    const bool starts_with_mark =
        whole.size() >= 3 && whole[0] == 0xEF && whole[1] == 0xBB && whole[2] == 0xBF;
    const bool starts_with_swapped =
        whole.size() >= 3 && whole[0] == 0xEF && whole[1] == 0xBF && whole[2] == 0xBE;
    if (!starts_with_mark && !starts_with_swapped) {
      FUZZ_CHECK(DecodeAll(encoding, encoded, 0) == whole);
    }
  } else if (encoding == GetUTF8TextEncoding()) {
    FUZZ_CHECK(!lossy && encoded == whole);
  } else if (code_page == 1252) {
    FUZZ_CHECK(!lossy && encoded == data);
  }
}

// ---- utf.h's whole-text functions ----

void CheckUtf(const Bytes& data) {
  const std::uint32_t length = static_cast<std::uint32_t>(data.size());
  std::uint32_t units = 0, used = 0;
  bool lossy = false;
  const std::unique_ptr<char16_t[]> wide = UTF8ToUTF16(data.data(), length, &units, &lossy, &used);
  FUZZ_CHECK(used <= length && units <= used);
  FUZZ_CHECK(wide[units] == u'\0');

  std::uint32_t utf8_used = 0;
  const std::uint32_t utf8_length = UTF16ToUTF8Length(wide.get(), units, &utf8_used);
  Bytes utf8(utf8_length);
  std::int32_t characters = 0;
  std::uint32_t converted_used = 0;
  FUZZ_CHECK(UTF16ToUTF8(wide.get(), units, utf8.data(), utf8_length, &characters,
                         &converted_used) == utf8_length);
  FUZZ_CHECK(converted_used == utf8_used);
  CheckValidUtf8(utf8);

  // The bytes as machine-order UTF-16.
  const std::uint32_t raw_units = length / 2;
  const std::uint32_t raw_length = UTF16ToUTF8Length(data.data(), raw_units, &utf8_used);
  Bytes raw(raw_length);
  FUZZ_CHECK(UTF16ToUTF8(data.data(), raw_units, raw.data(), raw_length, &characters,
                         &converted_used) == raw_length);
  FUZZ_CHECK(converted_used == utf8_used && converted_used <= 2 * raw_units);
  CheckValidUtf8(raw);

  // A tail cut anywhere.
  const std::uint32_t tail = length < 8 ? length : 8;
  Bytes repaired(3 * tail + 1);
  const std::uint32_t written =
      UTF8RepairTail(data.data() + length - tail, tail, repaired.data(), nullptr);
  FUZZ_CHECK(written <= 3 * tail);
  repaired.resize(written);
  CheckValidUtf8(repaired);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint8_t selector = input.Byte();
  const std::uint8_t chunk_seed = input.Byte();
  const std::string text = input.Rest();
  const Bytes bytes(text.begin(), text.end());

  const std::uint32_t code_page = kCodePages[selector % std::size(kCodePages)];
  const bool strict = (selector & 0x08) != 0;
  CheckPlatform(code_page, strict, text);

  // The system code page codecs take the machine's page; their process-wide settings start over
  // for each input.
  fuzz::UseSystemCodePage(code_page);
  ResetSys8SettingsForTesting();
  switch ((selector >> 4) % 5) {
    case 0:
      CheckCodecs(GetSys8TextEncoding(), false, code_page, bytes, chunk_seed);
      break;
    case 1:
      CheckCodecs(GetUTF8TextEncoding(), false, code_page, bytes, chunk_seed);
      break;
    case 2:
      CheckCodecs(GetUTF16TextEncoding(), true, code_page, bytes, chunk_seed);
      break;
    case 3:
      CheckCodecs(GetUTF16BETextEncoding(), true, code_page, bytes, chunk_seed);
      break;
    default:
      CheckCodecs(GetUTF16LETextEncoding(), true, code_page, bytes, chunk_seed);
      break;
  }
  ResetSys8SettingsForTesting();
  CheckUtf(bytes);
  return 0;
}
