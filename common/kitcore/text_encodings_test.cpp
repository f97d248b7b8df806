/*
 * Checks the encoding-name rules, the lookup, and the ASCII, ISO-8859-1 and wchar_t codecs against
 * fixed byte cases and against the iconv tool. Most codec checks go through codec_testing:
 * DecodeInPieces and EncodeInPieces run one whole conversion. The helpers named for every split
 * and every capacity compare the results as the input is cut up or the output room shrinks. A few
 * tests drive a decoder or encoder by hand to pin down carried bytes, capacity limits and Finish.
 */
#include "common/kitcore/text_encodings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/foundation/codec_testing.h"
#include "platform/testing/iconv_tool.h"

namespace {

using codec_testing::Data;
using codec_testing::DecodeInPieces;
using codec_testing::DecodesAlikeInEverySplit;
using codec_testing::EncodeInPieces;
using codec_testing::EncodesAlikeInEverySplit;
using codec_testing::Hex;

// Each value becomes one char, so zero bytes stay in the string, whereas a literal read as a C
// string would end at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// {nullptr, nullptr} is equal through the pointer check alone; {"", ""} is equal through the final
// *a == *b.
TEST(EncodingNamesTest, EqualIgnoringBit0x20OfEveryByte) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"utf8", "utf8", true},
      {"UTF8", "utf8", true},
      {"UtF16Le", "utf16le", true},
      {"utf8", "utf16", false},
      {"utf8", "utf9", false},
      {"utf16", "utf16be", false},
      {"system-8", "SYSTEM\r8", true},  // '-' and CR differ only in bit 0x20
      {"", "", true},
      {"ascii", "", false},
      {"ascii", nullptr, false},
      {nullptr, nullptr, true},
  };
  // Each pair is also checked with the sides swapped, as the loop ends on whichever text runs out
  // first.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodingNamesEqual(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
    EXPECT_EQ(EncodingNamesEqual(c.b, c.a), c.equal);
  }
  // The same pointer is equal without looking at the text.
  EXPECT_TRUE(EncodingNamesEqual(kEncVutf8, kEncVutf8));
}

// Results are compared by pointer: each getter returns one object, and the lookup must hand back
// that same object for every spelling.
TEST(FindTextEncodingTest, FindsEveryNamedEncodingInAnyCase) {
  const struct {
    const char* name;
    const TextEncodingI* (*encoding)();
  } cases[] = {
      {kEncAscii, GetASCIITextEncoding},     {"ASCII", GetASCIITextEncoding},
      {kEncSystem8, GetSys8TextEncoding},    {"System-8", GetSys8TextEncoding},
      {kEncLatin1, GetLatin1TextEncoding},   {"ISO-8859-1", GetLatin1TextEncoding},
      {kEncUtf8, GetUTF8TextEncoding},       {"UTF8", GetUTF8TextEncoding},
      {kEncUtf16, GetUTF16TextEncoding},     {kEncUtf16be, GetUTF16BETextEncoding},
      {kEncUtf16le, GetUTF16LETextEncoding}, {"UTF16LE", GetUTF16LETextEncoding},
      {kEncWchar, GetWCharTextEncoding},     {"WCHAR_T", GetWCharTextEncoding},
  };
  for (const auto& c : cases) EXPECT_EQ(FindTextEncoding(c.name), c.encoding()) << c.name;
}

// These are near misses. "utf-8" and "utf16l" differ in length from "utf8" and "utf16le", "latin1"
// and "wchar" are not table names, and vutf8 is left out of the table.
TEST(FindTextEncodingTest, UnknownNamesAndVutf8FindNothing) {
  for (const char* name : {kEncVutf8, "vutf8", "latin1", "utf-8", "utf16l", "", "wchar"}) {
    EXPECT_EQ(FindTextEncoding(name), nullptr) << name;
  }
  EXPECT_EQ(FindTextEncoding(nullptr), nullptr);
}

// length starts at 99 so the check shows that ByteOrderMark writes 0 rather than leaving it as it
// was. Each decoder and encoder must point back to the very object the getter returns.
TEST(TextEncodingsTest, NoByteOrderMarksAndTheirUnitSizes) {
  const struct {
    const TextEncodingI* (*encoding)();
    std::uint32_t unit_size;
  } cases[] = {
      {GetASCIITextEncoding, 1},
      {GetLatin1TextEncoding, 1},
      {GetWCharTextEncoding, 2},
  };
  for (const auto& c : cases) {
    const TextEncodingI* encoding = c.encoding();
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding, c.encoding()) << "one object per encoding";
    std::uint32_t length = 99;
    EXPECT_EQ(encoding->ByteOrderMark(&length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(encoding->UnitSize(), c.unit_size);
    std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
    std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
    EXPECT_EQ(decoder->Encoding(), encoding);
    EXPECT_EQ(encoder->Encoding(), encoding);
  }
}

// For wchar_t, 10 bytes are 5 units × 6 = 30. Eleven bytes are still 5 whole units, so the bound
// is also 30.
TEST(TextEncodingsTest, MaxOutputBytesPerInputByte) {
  const struct {
    const TextEncodingI* (*encoding)();
    std::uint32_t input;
    std::uint32_t bound;
  } cases[] = {
      {GetASCIITextEncoding, 10, 30},
      {GetLatin1TextEncoding, 10, 20},
      {GetWCharTextEncoding, 10, 30},
      {GetWCharTextEncoding, 11, 30},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TextDecoderI> decoder(c.encoding()->CreateDecoder());
    EXPECT_EQ(decoder->MaxOutputBytes(c.input), c.bound);
  }
}

// characters counts input bytes: "A\x80\x7F" is 3 characters. ASCII turns 0x80 into the three
// bytes of U+FFFD, while ISO-8859-1 turns it into C2 80.
TEST(TextEncodingsTest, DecodesBytesAboveTheRange) {
  const struct {
    const TextEncodingI* (*encoding)();
    std::string input;
    std::string output;
    std::int32_t characters;
  } cases[] = {
      {GetASCIITextEncoding, "\xE9", "\xEF\xBF\xBD", 1},
      {GetASCIITextEncoding, "A\x80\x7F", "A\xEF\xBF\xBD\x7F", 3},
      {GetLatin1TextEncoding, "\xE9", "\xC3\xA9", 1},
      {GetLatin1TextEncoding, "A\x80\xFF", "A\xC2\x80\xC3\xBF", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.input));
    const codec_testing::DecodedC decoded = DecodeInPieces(c.encoding(), c.input);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(Hex(decoded.text), Hex(c.output));
    EXPECT_EQ(decoded.characters, c.characters);
    EXPECT_TRUE(DecodesAlikeInEverySplit(c.encoding(), c.input, c.output));
  }
}

// With capacity 2, A takes one byte and é needs two with only one left. The call therefore returns
// 1, reports one character and leaves out[1] at its initial 0.
TEST(TextEncodingsTest, ByteDecodersStopBeforeACharacterThatDoesNotFit) {
  std::unique_ptr<TextDecoderI> decoder(GetLatin1TextEncoding()->CreateDecoder());
  const std::string input = "A\xE9";
  std::uint8_t out[4] = {};
  std::int32_t characters = 0;
  EXPECT_EQ(decoder->Decode(Data(input), 2, out, 2, &characters), 1u);
  EXPECT_EQ(characters, 1);
  EXPECT_EQ(out[1], 0);
}

// The last three cases differ in lossy. A cut-short sequence becomes U+FFFD, which ASCII and
// ISO-8859-1 can only write as "~" (lost), while wchar_t writes it as FD FF (not lost).
TEST(TextEncodingsTest, EncodesWhatFitsAndReportsLostCharacters) {
  const struct {
    const TextEncodingI* (*encoding)();
    std::string input;
    std::string output;
    bool lossy;
  } cases[] = {
      {GetASCIITextEncoding, "caf\xC3\xA9", "caf~", true},
      {GetASCIITextEncoding, "plain", "plain", false},
      {GetLatin1TextEncoding, "caf\xC3\xA9", "caf\xE9", false},
      {GetLatin1TextEncoding, "\xE2\x82\xAC", "~", true},
      {GetLatin1TextEncoding, "\xC3\xBF\xC4\x80", "\xFF~", true},
      {GetWCharTextEncoding, "\xF0\x9F\x98\x80", Bytes({0x3D, 0xD8, 0x00, 0xDE}), false},
      {GetWCharTextEncoding, "A\xC3\xA9", Bytes({0x41, 0x00, 0xE9, 0x00}), false},
      {GetWCharTextEncoding, "\xF4\x90\x80\x80", Bytes({0xFD, 0xFF}), true},
      // Malformed input: one character per step of the decoder, for counting as for writing.
      {GetASCIITextEncoding, "\xE2\x28\x41", "~(A", true},
      {GetLatin1TextEncoding, "\x80\xC3\xA9", "~\xE9", true},
      {GetWCharTextEncoding,
       "\x80"
       "A",
       Bytes({0xFD, 0xFF, 0x41, 0x00}), false},
      // Overlong forms and surrogate code points are whole sequences with a value: written as
      // U+FFFD, they are lost characters, as in the byte encoders (and as U+FFFD itself is not).
      {GetASCIITextEncoding, "\xC0\x80\xED\xA0\x80", "~~", true},
      {GetLatin1TextEncoding, "\xC0\x80\xED\xA0\x80", "~~", true},
      {GetWCharTextEncoding, "\xC0\x80", Bytes({0xFD, 0xFF}), true},
      {GetWCharTextEncoding,
       "A\xE0\x80\xAF"
       "B",
       Bytes({0x41, 0x00, 0xFD, 0xFF, 0x42, 0x00}), true},
      {GetWCharTextEncoding, "\xED\xA0\x80", Bytes({0xFD, 0xFF}), true},
      {GetWCharTextEncoding, "\xED\xBF\xBF", Bytes({0xFD, 0xFF}), true},
      {GetWCharTextEncoding, "\xF8\x80\x80\x80\x80", Bytes({0xFD, 0xFF}), true},
      {GetWCharTextEncoding, "\xEF\xBF\xBD", Bytes({0xFD, 0xFF}), false},
      // Cut short by the end of the input: Finish writes what U+FFFD becomes.
      {GetASCIITextEncoding, "A\xC3", "A~", true},
      {GetLatin1TextEncoding, "A\xE2\x82", "A~", true},
      {GetWCharTextEncoding, "A\xF0\x9F\x98", Bytes({0x41, 0x00, 0xFD, 0xFF}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.input));
    const codec_testing::EncodedC encoded = EncodeInPieces(c.encoding(), c.input);
    EXPECT_TRUE(encoded.ok);
    EXPECT_EQ(Hex(encoded.bytes), Hex(c.output));
    EXPECT_EQ(encoded.lossy, c.lossy);
    // The same bytes and the same lossy flag must come out wherever the input is split.
    EXPECT_TRUE(EncodesAlikeInEverySplit(c.encoding(), c.input, c.output, c.lossy));
  }
}

// The emoji is a surrogate pair (4 bytes) and A is one unit (2), so OutputLength is 6. With
// capacity 5 the pair fits but A's 2 bytes do not fit in the 1 left, so 4 is returned and out[4]
// stays 0. A fresh encoder, starting with nothing carried, writes nothing into 3 bytes, as the
// pair needs 4.
TEST(TextEncodingsTest, WCharEncoderUsesAnOddCapacityAsTheNextLowerEvenOne) {
  std::unique_ptr<TextEncoderI> encoder(GetWCharTextEncoding()->CreateEncoder());
  const std::string input =
      "\xF0\x9F\x98\x80"
      "A";
  std::uint8_t out[8] = {};
  EXPECT_EQ(encoder->OutputLength(Data(input), 5), 6u);
  EXPECT_EQ(encoder->Encode(Data(input), 5, out, 5, nullptr), 4u);
  EXPECT_EQ(out[4], 0);
  std::unique_ptr<TextEncoderI> fresh(GetWCharTextEncoding()->CreateEncoder());
  EXPECT_EQ(fresh->Encode(Data(input), 4, out, 3, nullptr), 0u) << "no room for a pair";
}

// "\xF0\x9F" starts a four-byte sequence but ends the input, so Encode writes nothing and keeps
// both bytes; FinishLength is 2, U+FFFD as one unit. Finish with 1 byte of room writes nothing yet
// keeps the carry. The second Finish then writes FD FF, not lossy, and nothing is left after it.
TEST(TextEncodingsTest, FinishWritesNothingWithoutRoomAndKeepsTheCarry) {
  std::unique_ptr<TextEncoderI> encoder(GetWCharTextEncoding()->CreateEncoder());
  const std::string input = "\xF0\x9F";
  std::uint8_t out[4] = {};
  ASSERT_EQ(encoder->Encode(Data(input), 2, out, sizeof out, nullptr), 0u);
  EXPECT_EQ(encoder->FinishLength(), 2u);
  EXPECT_EQ(encoder->Finish(out, 1, nullptr), 0u);
  bool lossy = true;
  ASSERT_EQ(encoder->Finish(out, sizeof out, &lossy), 2u);
  EXPECT_FALSE(lossy);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 2)), "FD FF");
  EXPECT_EQ(encoder->FinishLength(), 0u);
}

// The same decoder is used across calls, so carried bytes join the next input. 0x42 waits for 0x00
// to make B, and the high surrogate 3D D8 waits for 00 DE to make U+1F600, four UTF-8 bytes. FF FE
// is U+FEFF, three UTF-8 bytes.
TEST(TextEncodingsTest, WCharDecoderWaitsForTheRestOfACharacter) {
  std::unique_ptr<TextDecoderI> decoder(GetWCharTextEncoding()->CreateDecoder());
  std::uint8_t out[16];
  std::int32_t characters = 0;
  // An odd length keeps the last byte.
  const std::string odd = Bytes({0x41, 0x00, 0x42});
  ASSERT_EQ(decoder->Decode(Data(odd), 3, out, sizeof out, &characters), 1u);
  EXPECT_EQ(characters, 1);
  const std::string rest = Bytes({0x00});
  ASSERT_EQ(decoder->Decode(Data(rest), 1, out, sizeof out, &characters), 1u);
  EXPECT_EQ(out[0], 'B');
  // A high surrogate at the end waits for its partner.
  const std::string high = Bytes({0x3D, 0xD8});
  EXPECT_EQ(decoder->Decode(Data(high), 2, out, sizeof out, &characters), 0u);
  EXPECT_EQ(characters, 0);
  const std::string low = Bytes({0x00, 0xDE});
  ASSERT_EQ(decoder->Decode(Data(low), 2, out, sizeof out, &characters), 4u);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 4)), "F0 9F 98 80");
  // A mark is a character here.
  const std::string mark = Bytes({0xFF, 0xFE});
  EXPECT_EQ(decoder->Decode(Data(mark), 2, out, sizeof out, &characters), 3u);
}

// The cases are a low surrogate alone, a high one followed by A, a high one at the end, and an odd
// last byte. Each lone part becomes U+FFFD (EF BF BD), and the text around it is kept.
TEST(TextEncodingsTest, WCharDecoderReplacesUnpairedSurrogatesInEverySplit) {
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {Bytes({0x00, 0xDE, 0x41, 0x00}),
       "\xEF\xBF\xBD"
       "A"},
      {Bytes({0x00, 0xD8, 0x41, 0x00}),
       "\xEF\xBF\xBD"
       "A"},
      {Bytes({0x41, 0x00, 0x3D, 0xD8}), "A\xEF\xBF\xBD"},
      {Bytes({0x41, 0x00, 0x42}), "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DecodesAlikeInEverySplit(GetWCharTextEncoding(), c.input, c.output));
  }
}

// ASCII runs of 0 to 17 characters around other characters.
constexpr char kLongRunsAscii[] = "C:\\Program Files\\setup.msi~ 12.50 status=ok\tend";
// Holds only characters below U+0100, so iconv can write it as ISO-8859-1.
constexpr char kLongRunsLatin1[] =
    "C:\\Program Files\\caf\u00E9\u00E9 r\u00E9sum\u00E9.txt \u00A912.50 status=ok \u00FF";
// Adds € and a CJK character (three UTF-8 bytes each) and U+1F600, a surrogate pair in UTF-16.
constexpr char kLongRunsWide[] =
    "C:\\Program Files\\caf\u00E9\u00E9 r\u00E9sum\u00E9.txt \u20AC12.50 \U0001F600"
    "status=ok \u65E5";

// With less room than the whole output, the codecs write the characters that fit, also inside
// the runs of ASCII text that they convert several bytes at a time.
TEST(TextEncodingsTest, WriteTheCharactersThatFitAtEveryCapacity) {
  // The wchar_t decoder input is this text as UTF-16LE from iconv; like the Bytes cases above, the
  // test takes wchar_t bytes as little-endian.
  const std::optional<std::string> wide =
      plat::testing::RunIconv("UTF-8", "UTF-16LE", kLongRunsWide);
  ASSERT_TRUE(wide.has_value());
  // The ASCII decoder input holds high bytes and a final lone C3, each decoded as U+FFFD. The
  // encoder texts hold é and €: ASCII loses both, ISO-8859-1 only €.
  const struct {
    const TextEncodingI* (*encoding)();
    std::string input;  // for the decoder
    const char* text;   // UTF-8, for the encoder
  } cases[] = {
      {GetASCIITextEncoding, "C:\\Program Files\\\x80\xFF setup.msi 12.50 status=ok\xC3",
       "C:\\Program Files\\caf\u00E9 setup.msi \u20AC12.50 status=ok"},
      {GetLatin1TextEncoding, "C:\\Program Files\\caf\xE9\xE9 r\xE9sum\xE9.txt status=ok",
       "C:\\Program Files\\caf\u00E9 setup.msi \u20AC12.50 status=ok"},
      {GetWCharTextEncoding, *wide, kLongRunsWide},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(codec_testing::DecodesWhatFitsAtEveryCapacity(c.encoding(), c.input));
    EXPECT_TRUE(codec_testing::EncodesWhatFitsAtEveryCapacity(c.encoding(), c.text));
  }
}

// Each text first goes through iconv and back, to check the tool agrees with itself. The codec
// must then match iconv's bytes for every split in both directions, with nothing lost, as every
// text fits its encoding.
TEST(TextEncodingsTest, AgreeWithIconvInEverySplit) {
  const struct {
    const TextEncodingI* (*encoding)();
    const char* iconv_name;
    const char* text;
  } cases[] = {
      {GetASCIITextEncoding, "ASCII", "Plain text, 7-bit: ~!@#$%^&*() 0123"},
      {GetLatin1TextEncoding, "ISO-8859-1", "Gr\u00FC\u00DFe, caf\u00E9 \u00A9 \u00FF\u0080!"},
      {GetWCharTextEncoding, "UTF-16LE", "a\u00E9\u20AC\U0001F600\u4E2D\uFEFF"},
      // Runs of ASCII text long enough to be converted several bytes at a time.
      {GetASCIITextEncoding, "ASCII", kLongRunsAscii},
      {GetLatin1TextEncoding, "ISO-8859-1", kLongRunsLatin1},
      {GetWCharTextEncoding, "UTF-16LE", kLongRunsWide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iconv_name);
    const std::optional<std::string> encoded =
        plat::testing::RunIconv("UTF-8", c.iconv_name, c.text);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(plat::testing::RunIconv(c.iconv_name, "UTF-8", *encoded), c.text);
    EXPECT_TRUE(DecodesAlikeInEverySplit(c.encoding(), *encoded, c.text));
    EXPECT_TRUE(EncodesAlikeInEverySplit(c.encoding(), c.text, *encoded, false));
  }
}

}  // namespace
