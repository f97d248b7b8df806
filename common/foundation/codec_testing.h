// Test helpers for the text codecs: conversions in pieces with the invariants every decoder and
// encoder keeps (OutputLength predicts the conversion exactly, MaxOutputBytes bounds it), and
// splits of an input at every position. Used by the codec tests of the foundation and kitcore.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/text_codec.h"
#include "common/foundation/utf.h"

namespace codec_testing {

inline const std::uint8_t* Data(std::string_view bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// "41 E2 82 AC" for diagnostics.
inline std::string Hex(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char item[4];
    std::snprintf(item, sizeof item, "%02X", c);
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

inline std::string Describe(const std::vector<std::size_t>& cuts) {
  std::string text = "cut at";
  for (std::size_t cut : cuts) text += " " + std::to_string(cut);
  return cuts.empty() ? "whole" : text;
}

// The pieces of an input cut at ascending positions.
inline std::vector<std::string_view> Pieces(std::string_view input,
                                            const std::vector<std::size_t>& cuts) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(input.substr(start, cut - start));
    start = cut;
  }
  pieces.push_back(input.substr(start));
  return pieces;
}

struct DecodedC {
  std::string text;
  std::int32_t characters = 0;
  bool ok = true;  // every call kept the invariants
};

// Decodes the pieces with one new decoder, then Finish. Every Decode gets exactly OutputLength
// bytes of room (checked against MaxOutputBytes) and must fill it; FinishLength must predict
// Finish.
inline DecodedC DecodeInPieces(const TextEncodingI* encoding, std::string_view input,
                               const std::vector<std::size_t>& cuts = {}) {
  DecodedC result;
  std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
  for (std::string_view piece : Pieces(input, cuts)) {
    const auto length = static_cast<std::uint32_t>(piece.size());
    const std::uint32_t bound = decoder->MaxOutputBytes(length);
    const std::uint32_t expected = decoder->OutputLength(Data(piece), length);
    if (expected != decoder->OutputLength(Data(piece), length) || expected > bound) {
      result.ok = false;
    }
    std::string out(expected, '\0');
    std::int32_t characters = -1;
    const std::uint32_t written = decoder->Decode(
        Data(piece), length, reinterpret_cast<std::uint8_t*>(out.data()), expected, &characters);
    if (written != expected || characters < 0) result.ok = false;
    result.text.append(out, 0, written);
    result.characters += characters;
  }
  const std::uint32_t finish_length = decoder->FinishLength();
  std::string out(finish_length, '\0');
  std::int32_t characters = -1;
  const std::uint32_t written =
      decoder->Finish(reinterpret_cast<std::uint8_t*>(out.data()), finish_length, &characters);
  if (written != finish_length || characters < 0) result.ok = false;
  result.text.append(out, 0, written);
  result.characters += characters;
  return result;
}

struct EncodedC {
  std::string bytes;
  bool lossy = false;
  bool ok = true;  // every call kept the invariants
};

// Encodes the pieces with one new encoder, then Finish; room as for DecodeInPieces.
inline EncodedC EncodeInPieces(const TextEncodingI* encoding, std::string_view input,
                               const std::vector<std::size_t>& cuts = {}) {
  EncodedC result;
  std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
  for (std::string_view piece : Pieces(input, cuts)) {
    const auto length = static_cast<std::uint32_t>(piece.size());
    const std::uint32_t expected = encoder->OutputLength(Data(piece), length);
    if (expected != encoder->OutputLength(Data(piece), length)) result.ok = false;
    std::string out(expected, '\0');
    bool lossy = false;
    const std::uint32_t written = encoder->Encode(
        Data(piece), length, reinterpret_cast<std::uint8_t*>(out.data()), expected, &lossy);
    if (written != expected) result.ok = false;
    result.bytes.append(out, 0, written);
    result.lossy |= lossy;
  }
  const std::uint32_t finish_length = encoder->FinishLength();
  std::string out(finish_length, '\0');
  bool lossy = false;
  const std::uint32_t written =
      encoder->Finish(reinterpret_cast<std::uint8_t*>(out.data()), finish_length, &lossy);
  if (written != finish_length) result.ok = false;
  result.bytes.append(out, 0, written);
  result.lossy |= lossy;
  return result;
}

// Every way to cut a length into two and into three non-empty pieces, and the whole.
inline std::vector<std::vector<std::size_t>> EverySplit(std::size_t length) {
  std::vector<std::vector<std::size_t>> splits{{}};
  for (std::size_t i = 1; i < length; ++i) {
    splits.push_back({i});
    for (std::size_t j = i + 1; j < length; ++j) splits.push_back({i, j});
  }
  return splits;
}

// Decoding the input in pieces cut anywhere gives the expected UTF-8 and keeps the invariants.
// Reports the first split that does not, and returns whether all did.
inline bool DecodesAlikeInEverySplit(const TextEncodingI* encoding, std::string_view input,
                                     std::string_view expected) {
  for (const auto& cuts : EverySplit(input.size())) {
    const DecodedC decoded = DecodeInPieces(encoding, input, cuts);
    if (!decoded.ok || decoded.text != expected) {
      ADD_FAILURE() << "decoding " << Hex(input) << ", " << Describe(cuts) << ": got "
                    << Hex(decoded.text) << ", expected " << Hex(expected)
                    << (decoded.ok ? "" : " (OutputLength or MaxOutputBytes missed)");
      return false;
    }
  }
  return true;
}

// Encoding the UTF-8 input in pieces cut anywhere gives the expected bytes and lossy flag.
inline bool EncodesAlikeInEverySplit(const TextEncodingI* encoding, std::string_view input,
                                     std::string_view expected, bool expected_lossy) {
  for (const auto& cuts : EverySplit(input.size())) {
    const EncodedC encoded = EncodeInPieces(encoding, input, cuts);
    if (!encoded.ok || encoded.bytes != expected || encoded.lossy != expected_lossy) {
      ADD_FAILURE() << "encoding " << Hex(input) << ", " << Describe(cuts) << ": got "
                    << Hex(encoded.bytes) << (encoded.lossy ? " (lossy)" : "") << ", expected "
                    << Hex(expected) << (expected_lossy ? " (lossy)" : "")
                    << (encoded.ok ? "" : " (OutputLength missed)");
      return false;
    }
  }
  return true;
}

// Decoding the input with room for 0, 1, 2 ... bytes up to its whole output writes the longest
// run of whole characters that fits, and counts them. Reports the first capacity that does not,
// and returns whether all did.
inline bool DecodesWhatFitsAtEveryCapacity(const TextEncodingI* encoding, std::string_view input) {
  const auto length = static_cast<std::uint32_t>(input.size());
  const std::string whole = DecodeInPieces(encoding, input).text;
  for (std::size_t capacity = 0; capacity <= whole.size(); ++capacity) {
    std::size_t fits = 0;
    std::int32_t characters = 0;
    while (fits < whole.size()) {
      const auto size =
          static_cast<std::size_t>(UTF8SequenceLengthOrOne(static_cast<std::uint8_t>(whole[fits])));
      if (fits + size > capacity) break;
      fits += size;
      ++characters;
    }
    std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
    std::string out(capacity, '\0');
    std::int32_t written_characters = -1;
    const std::uint32_t written =
        decoder->Decode(Data(input), length, reinterpret_cast<std::uint8_t*>(out.data()),
                        static_cast<std::uint32_t>(capacity), &written_characters);
    if (written != fits || out.substr(0, fits) != whole.substr(0, fits) ||
        written_characters != characters) {
      ADD_FAILURE() << "decoding " << Hex(input) << " with room for " << capacity << ": got "
                    << Hex(out.substr(0, written)) << " (" << written_characters
                    << " characters), expected " << Hex(whole.substr(0, fits)) << " (" << characters
                    << ")";
      return false;
    }
  }
  return true;
}

// Encoding the well-formed UTF-8 input with room for 0, 1, 2 ... bytes up to its whole output
// writes the characters that fit whole, each as it encodes on its own.
inline bool EncodesWhatFitsAtEveryCapacity(const TextEncodingI* encoding, std::string_view input) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < input.size();) {
    const auto size =
        static_cast<std::size_t>(UTF8SequenceLengthOrOne(static_cast<std::uint8_t>(input[i])));
    characters.push_back(EncodeInPieces(encoding, input.substr(i, size)).bytes);
    i += size;
  }
  const std::string whole = EncodeInPieces(encoding, input).bytes;
  for (std::size_t capacity = 0; capacity <= whole.size(); ++capacity) {
    std::string expected;
    for (const std::string& character : characters) {
      if (expected.size() + character.size() > capacity) break;
      expected += character;
    }
    std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
    std::string out(capacity, '\0');
    const std::uint32_t written = encoder->Encode(
        Data(input), static_cast<std::uint32_t>(input.size()),
        reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::uint32_t>(capacity), nullptr);
    if (out.substr(0, written) != expected) {
      ADD_FAILURE() << "encoding " << Hex(input) << " with room for " << capacity << ": got "
                    << Hex(out.substr(0, written)) << ", expected " << Hex(expected);
      return false;
    }
  }
  return true;
}

}  // namespace codec_testing
