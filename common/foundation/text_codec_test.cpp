/*
 * Tests the text codecs reached through TextEncodingI: UTF-8, generic, little- and big-endian
 * UTF-16, and the system code page, each creating TextEncoderI and TextDecoderI objects that
 * convert to and from UTF-8 and carry incomplete input from one call to the next. Well-formed
 * samples are checked against the iconv program. The codec_testing helpers re-run each conversion
 * with the input cut at every position, or with every output capacity, so results must not depend
 * on how a stream is split. System code page tests first build a SystemCodePageScope and only then
 * create codecs. Hand-written cases cover malformed input, byte-order marks, surrogates, combining
 * marks, Finish and slicing of long input.
 */
#include "common/foundation/text_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/foundation/codec_testing.h"
#include "platform/testing/iconv_tool.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {

using codec_testing::Data;
using codec_testing::DecodeInPieces;
using codec_testing::DecodesAlikeInEverySplit;
using codec_testing::EncodeInPieces;
using codec_testing::EncodesAlikeInEverySplit;
using codec_testing::Hex;

// Builds a byte string from integer values, each narrowed to char, so byte sequences such as marks
// need no escape strings; Bytes({0xFF, 0xFE}) gives two bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A private machine whose system code page is the given one; the process-wide settings of the
// system code page codecs start afresh. Codecs are created after this.
class SystemCodePageScope {
 public:
  // Writes the page into the temporary machine's configuration before resetting the shared
  // settings, so the next system code page codec uses this page and not one left by an earlier
  // test.
  explicit SystemCodePageScope(int code_page) {
    root_.WriteMachineConf("system_code_page = " + std::to_string(code_page) + "\n");
    ResetSys8SettingsForTesting();
  }
  // Resets again on leaving, while root_ still exists (members are destroyed after the destructor
  // body), so later tests do not reuse settings taken from this machine.
  ~SystemCodePageScope() { ResetSys8SettingsForTesting(); }

 private:
  // The temporary machine whose configuration the constructor writes; it lives exactly as long as
  // the scope.
  plat::testing::TempMachineRoot root_;
};

// Agreement with the iconv program on well-formed text, in pieces cut at every position.

struct AgreementCaseC {
  // Becomes the test-name suffix through the naming lambda and is what PrintTo shows.
  const char* name;
  // Getter for the shared encoding object; it is called only after any SystemCodePageScope for the
  // case exists.
  const TextEncodingI* (*encoding)();
  int system_code_page;  // 0: the test needs no particular machine
  // iconv's name for the same encoding, used both to make the reference bytes and, unless
  // iconv_reader is set, to read them back.
  const char* iconv_name;
  const char* text;  // UTF-8
  std::string mark;  // bytes put before the encoded text for the decoding direction
  // iconv's name for reading the marked input back (its UTF-16LE/BE keep a mark as text).
  const char* iconv_reader = nullptr;
};

// Makes gtest print only the case name for a failing parameter instead of dumping the struct's raw
// bytes.
void PrintTo(const AgreementCaseC& c, std::ostream* os) { *os << c.name; }

// ASCII runs of 0 to 17 characters around other characters, at every offset of an 8-byte word.
constexpr char kLongRunsLatin[] =
    "C:\\Program Files\\caf\u00E9\u00E9 r\u00E9sum\u00E9.txt \u20AC12.50 status=ok "
    "\u00C4rger\u00FC";
// Text for code page 932: ASCII runs of varying length between characters that the page stores in
// more than one byte.
constexpr char kLongRunsJapanese[] =
    "C:\\Program Files\\\u65E5\u672C\u8A9E\\setup.msi \u30C6\u30AD\u30B9\u30C8 "
    "12345678\uFF76";
// Mixes ASCII runs with one-, two-, three- and four-byte UTF-8 sequences, so the UTF-16 codecs
// also meet a surrogate pair between runs.
constexpr char kLongRunsAll[] =
    "C:\\Program Files\\caf\u00E9\u00E9 r\u00E9sum\u00E9.txt \u20AC12.50 \U0001F600"
    "status=ok \u65E5\u672C";

class CodecAgreementTest : public ::testing::TestWithParam<AgreementCaseC> {};

TEST_P(CodecAgreementTest, AgreesWithIconvInEverySplit) {
  const AgreementCaseC& c = GetParam();
  // Only system code page cases need a machine; the optional stays empty otherwise and, when
  // filled, keeps the scope alive for the whole test.
  std::optional<SystemCodePageScope> machine;
  if (c.system_code_page) machine.emplace(c.system_code_page);
  // Fetched after the scope is set up, as the scope's comment requires.
  const TextEncodingI* encoding = c.encoding();

  // iconv makes the reference bytes, so the codec is never compared with its own output.
  const std::optional<std::string> encoded = plat::testing::RunIconv("UTF-8", c.iconv_name, c.text);
  ASSERT_TRUE(encoded.has_value()) << "iconv cannot write the sample as " << c.iconv_name;
  // The mark is put only before the decoding input; the encoder is still expected to produce
  // *encoded with no mark.
  const std::string input = c.mark + *encoded;
  // Reads the input back with iconv_reader when given, because iconv's UTF-16LE/BE would return
  // the mark as a character.
  const std::optional<std::string> decoded =
      plat::testing::RunIconv(c.iconv_reader ? c.iconv_reader : c.iconv_name, "UTF-8", input);
  ASSERT_TRUE(decoded.has_value());
  // Confirms the reference pair before the codec is tested; for marked cases it also confirms that
  // the reader dropped the mark.
  ASSERT_EQ(*decoded, c.text);

  // Every cut of the input must decode to the text; for UTF16LEWithMark the two-byte mark must be
  // skipped even when a cut falls between its bytes.
  EXPECT_TRUE(DecodesAlikeInEverySplit(encoding, input, *decoded));
  // Passes false because every sample can be written in its target encoding, so no split may
  // report a lost character.
  EXPECT_TRUE(EncodesAlikeInEverySplit(encoding, c.text, *encoded, false));
}

// Each system code page case names its page so that the scope sets it; UTF cases pass 0.
// UTF16NoMark expects the generic decoder to read unmarked input as little-endian, and
// UTF16WithLittleEndianMark ends in U+FEFF, which must come back as text because only a leading
// mark is dropped.
INSTANTIATE_TEST_SUITE_P(
    Encodings, CodecAgreementTest,
    ::testing::Values(
        AgreementCaseC{"Sys8_1252", GetSys8TextEncoding, 1252, "CP1252",
                       "Gr\u00FC\u00DFe, caf\u00E9 \u2013 \u20AC5 \u00ABok\u00BB \u00FF\u2122", ""},
        AgreementCaseC{"Sys8_932", GetSys8TextEncoding, 932, "CP932",
                       "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 \uFF76\uFF80 abc \u3001",
                       ""},
        AgreementCaseC{"Sys8_936", GetSys8TextEncoding, 936, "CP936",
                       "\u4E2D\u6587\u6587\u672C\uFF0C\u7B80\u4F53 abc 12", ""},
        AgreementCaseC{"UTF8", GetUTF8TextEncoding, 0, "UTF-8",
                       "a\u00E9\u20AC\U0001F600\u4E2D\U0010FFFF z", ""},
        AgreementCaseC{"UTF8WithMark", GetUTF8TextEncoding, 0, "UTF-8", "\uFEFFa\u00E9", ""},
        AgreementCaseC{"UTF16LE", GetUTF16LETextEncoding, 0, "UTF-16LE",
                       "a\u00E9\u20AC\U0001F600\u4E2D", ""},
        AgreementCaseC{"UTF16LEWithMark", GetUTF16LETextEncoding, 0, "UTF-16LE",
                       "a\u00E9\U0001F600", Bytes({0xFF, 0xFE}), "UTF-16"},
        AgreementCaseC{"UTF16BE", GetUTF16BETextEncoding, 0, "UTF-16BE",
                       "a\u00E9\u20AC\U0001F600\u4E2D", ""},
        AgreementCaseC{"UTF16BEWithMark", GetUTF16BETextEncoding, 0, "UTF-16BE",
                       "a\u00E9\U0001F600", Bytes({0xFE, 0xFF}), "UTF-16"},
        AgreementCaseC{"UTF16NoMark", GetUTF16TextEncoding, 0, "UTF-16LE",
                       "a\u00E9\u20AC\U0001F600\u4E2D", ""},
        AgreementCaseC{"UTF16WithLittleEndianMark", GetUTF16TextEncoding, 0, "UTF-16LE",
                       "a\u00E9\U0001F600\uFEFF", Bytes({0xFF, 0xFE}), "UTF-16"},
        // Runs of ASCII text long enough to be converted several bytes at a time.
        AgreementCaseC{"Sys8_1252_LongRuns", GetSys8TextEncoding, 1252, "CP1252", kLongRunsLatin,
                       ""},
        AgreementCaseC{"Sys8_932_LongRuns", GetSys8TextEncoding, 932, "CP932", kLongRunsJapanese,
                       ""},
        AgreementCaseC{"UTF8_LongRuns", GetUTF8TextEncoding, 0, "UTF-8", kLongRunsAll, ""},
        AgreementCaseC{"UTF16LE_LongRuns", GetUTF16LETextEncoding, 0, "UTF-16LE", kLongRunsAll, ""},
        AgreementCaseC{"UTF16BE_LongRuns", GetUTF16BETextEncoding, 0, "UTF-16BE", kLongRunsAll,
                       ""}),
    [](const ::testing::TestParamInfo<AgreementCaseC>& info) { return info.param.name; });

// With less room than the whole output, a codec writes the characters that fit, also inside the
// runs of ASCII text that it converts several bytes at a time.
TEST(TextCodecTest, WritesTheCharactersThatFitAtEveryCapacity) {
  // The fields of AgreementCaseC without the mark, as only unmarked input is tried here.
  const struct {
    const char* name;
    const TextEncodingI* (*encoding)();
    int system_code_page;
    const char* iconv_name;
    const char* text;
  } cases[] = {
      {"UTF8", GetUTF8TextEncoding, 0, "UTF-8", kLongRunsAll},
      {"UTF16LE", GetUTF16LETextEncoding, 0, "UTF-16LE", kLongRunsAll},
      {"UTF16BE", GetUTF16BETextEncoding, 0, "UTF-16BE", kLongRunsAll},
      {"Sys8_1252", GetSys8TextEncoding, 1252, "CP1252", kLongRunsLatin},
      {"Sys8_932", GetSys8TextEncoding, 932, "CP932", kLongRunsJapanese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scope lives for one iteration; its optional is destroyed at the end of the body, which
    // resets the settings before the next page is set.
    std::optional<SystemCodePageScope> machine;
    if (c.system_code_page) machine.emplace(c.system_code_page);
    const std::optional<std::string> encoded =
        plat::testing::RunIconv("UTF-8", c.iconv_name, c.text);
    ASSERT_TRUE(encoded.has_value());
    // Decoding is checked for every case, system code pages included.
    EXPECT_TRUE(codec_testing::DecodesWhatFitsAtEveryCapacity(c.encoding(), *encoded));
    // The system code page encoder writes nothing unless the whole piece fits.
    if (!c.system_code_page) {
      // Only the UTF encoders are checked: per the comment above, a Sys8 encoder given too little
      // room writes nothing, so a characters-that-fit check cannot hold for it.
      EXPECT_TRUE(codec_testing::EncodesWhatFitsAtEveryCapacity(c.encoding(), c.text));
    }
  }
}

// The generic UTF-16 decoder with a big-endian mark: iconv's UTF-16 reads the mark as we do.
TEST(UTF16DecoderTest, GenericDecoderFollowsABigEndianMarkInEverySplit) {
  // Ends in U+FEFF so the test also shows that only the leading mark is dropped.
  const std::string text = "a\u00E9\U0001F600\uFEFF";
  const std::optional<std::string> big = plat::testing::RunIconv("UTF-8", "UTF-16BE", text);
  ASSERT_TRUE(big.has_value());
  // A big-endian mark added by hand; from it the generic decoder must switch to big-endian order.
  const std::string input = Bytes({0xFE, 0xFF}) + *big;
  EXPECT_EQ(plat::testing::RunIconv("UTF-16", "UTF-8", input), text);
  // Must hold at every split, including one that cuts the mark.
  EXPECT_TRUE(DecodesAlikeInEverySplit(GetUTF16TextEncoding(), input, text));
}

// Decoding: carried characters, malformed input, byte-order marks and surrogates.

TEST(UTF8DecoderTest, CarriesAnIncompleteCharacterToTheNextCall) {
  // Feeds a three-byte sequence one byte per call to show where the bytes are held between calls.
  std::unique_ptr<TextDecoderI> decoder(GetUTF8TextEncoding()->CreateDecoder());
  std::uint8_t out[16];
  // Starts at -1 so the test sees Decode write 0, not just leave the value alone.
  std::int32_t characters = -1;
  const std::uint8_t euro[] = {0xE2, 0x82, 0xAC};
  // The lead byte alone cannot be written, so it is carried; the output and the count stay 0.
  EXPECT_EQ(decoder->Decode(euro, 1, out, sizeof out, &characters), 0u);
  EXPECT_EQ(characters, 0);
  EXPECT_EQ(decoder->Decode(euro + 1, 1, out, sizeof out, &characters), 0u);
  EXPECT_EQ(characters, 0);
  // The third byte completes the sequence: all three carried and new bytes are written at once and
  // counted as one character.
  ASSERT_EQ(decoder->Decode(euro + 2, 1, out, sizeof out, &characters), 3u);
  EXPECT_EQ(characters, 1);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 3)), "E2 82 AC");
  // Nothing is carried once the sequence completes, so Finish would write nothing.
  EXPECT_EQ(decoder->FinishLength(), 0u);
}

// One malformed UTF-8 input, the cleaned UTF-8 it must give, and the number of characters written,
// replacements included.
struct MalformedCaseC {
  std::string input;
  std::string output;
  std::int32_t characters;
};

TEST(UTF8DecoderTest, MalformedSequencesBecomeReplacementCharactersInEverySplit) {
  // Each bad unit becomes EF BF BD (U+FFFD): 41 80 42 gives A, U+FFFD, B, three characters. E2 28
  // A1 gives three as well: E2 cannot continue into 28, and A1 then stands alone. Overlong forms,
  // surrogate code points and values past U+10FFFF each collapse into one replacement for the
  // whole sequence, while FE and FF are replaced byte by byte.
  const MalformedCaseC cases[] = {
      {"\x41\x80\x42", "\x41\xEF\xBF\xBD\x42", 3},
      {"\xE2\x28\xA1", "\xEF\xBF\xBD\x28\xEF\xBF\xBD", 3},
      {std::string("\xC0\x80", 2), "\xEF\xBF\xBD", 1},
      {"\xF8\x88\x80\x80\x80", "\xEF\xBF\xBD", 1},
      {"\xED\xA0\x80", "\xEF\xBF\xBD", 1},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD", 1},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD", 1},
      {"\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"\xF0\x9F\x98"
       "A",
       "\xEF\xBF\xBD"
       "A",
       2},
      // Cut short by the end of the input: Finish writes what is left.
      {"A\xF0\x9F", "A\xEF\xBF\xBD", 2},
      {"\xE2\x28", "\xEF\xBF\xBD\x28", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.input));
    const codec_testing::DecodedC whole = DecodeInPieces(GetUTF8TextEncoding(), c.input);
    EXPECT_EQ(Hex(whole.text), Hex(c.output));
    // The count comes from the decoder, so each replacement counts as one character.
    EXPECT_EQ(whole.characters, c.characters);
    // Every split must give the same replacements; a cut must not turn one bad sequence into two.
    EXPECT_TRUE(DecodesAlikeInEverySplit(GetUTF8TextEncoding(), c.input, c.output));
  }
}

TEST(UTF16DecoderTest, GenericDecoderTakesTheByteOrderFromTheFirstBytes) {
  const struct {
    std::string input;
    const TextEncodingI* (*chosen)();
  } cases[] = {
      {Bytes({0xFE, 0xFF, 0x00, 0x41}), GetUTF16BETextEncoding},
      {Bytes({0xFF, 0xFE, 0x41, 0x00}), GetUTF16LETextEncoding},
      {Bytes({0x41, 0x00}), GetUTF16LETextEncoding},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TextDecoderI> decoder(GetUTF16TextEncoding()->CreateDecoder());
    // Before any input the generic decoder reports the generic encoding.
    EXPECT_EQ(decoder->Encoding(), GetUTF16TextEncoding());
    std::uint8_t out[8];
    std::int32_t characters = 0;
    const auto length = static_cast<std::uint32_t>(c.input.size());
    // Four marked bytes give one output byte because the mark is dropped; the check after this
    // shows OutputLength only measures and does not fix the byte order.
    ASSERT_EQ(decoder->OutputLength(Data(c.input), length), 1u);
    EXPECT_EQ(decoder->Encoding(), GetUTF16TextEncoding()) << "OutputLength keeps the state";
    ASSERT_EQ(decoder->Decode(Data(c.input), length, out, sizeof out, &characters), 1u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(characters, 1);
    // After Decode the decoder reports the order it chose: that of the mark, or little-endian when
    // there is none, as in the third case.
    EXPECT_EQ(decoder->Encoding(), c.chosen());
  }
}

TEST(UTF16DecoderTest, SurrogatesAndMarksInEverySplit) {
  // Unpaired surrogates become U+FFFD while the next unit is still decoded: a high surrogate
  // before A gives U+FFFD then A, and a low surrogate with no high one before it does the same.
  const struct {
    const TextEncodingI* (*encoding)();
    std::string input;
    std::string output;
  } cases[] = {
      {GetUTF16LETextEncoding, Bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {GetUTF16LETextEncoding, Bytes({0x00, 0xD8, 0x41, 0x00}),
       "\xEF\xBF\xBD"
       "A"},
      {GetUTF16BETextEncoding, Bytes({0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
      {GetUTF16BETextEncoding, Bytes({0xDE, 0x00, 0x00, 0x41}),
       "\xEF\xBF\xBD"
       "A"},
      // Only the mark at the start of the stream is skipped; later U+FEFF is text.
      {GetUTF16TextEncoding, Bytes({0xFF, 0xFE, 0x41, 0x00, 0xFF, 0xFE, 0x42, 0x00}),
       "A\xEF\xBB\xBF"
       "B"},
      {GetUTF16LETextEncoding, Bytes({0x41, 0x00, 0xFF, 0xFE, 0x42, 0x00}),
       "A\xEF\xBB\xBF"
       "B"},
      {GetUTF16BETextEncoding, Bytes({0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x42}),
       "\xEF\xBB\xBF"
       "B"},
      // A mark of the other order is a character (U+FFFE).
      {GetUTF16LETextEncoding, Bytes({0xFE, 0xFF, 0x41, 0x00}),
       "\xEF\xBF\xBE"
       "A"},
      // Cut short by the end: an odd byte, a lone high surrogate.
      {GetUTF16LETextEncoding, Bytes({0x41, 0x00, 0x42}), "A\xEF\xBF\xBD"},
      {GetUTF16LETextEncoding, Bytes({0x41, 0x00, 0x3D, 0xD8}), "A\xEF\xBF\xBD"},
      {GetUTF16LETextEncoding, Bytes({0x41, 0x00, 0x3D, 0xD8, 0x00}), "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.input));
    // Checked in one run and at every split, so a pair cut between its units must still join.
    EXPECT_EQ(Hex(DecodeInPieces(c.encoding(), c.input).text), Hex(c.output));
    EXPECT_TRUE(DecodesAlikeInEverySplit(c.encoding(), c.input, c.output));
  }
}

TEST(UTF16DecoderTest, MarkSplitAcrossCallsIsStillSkipped) {
  std::unique_ptr<TextDecoderI> decoder(GetUTF16TextEncoding()->CreateDecoder());
  const std::string input = Bytes({0xFE, 0xFF, 0x00, 0x41});
  std::uint8_t out[8];
  // The mark comes one byte per call; neither call writes anything, and a null character-count
  // pointer is accepted.
  EXPECT_EQ(decoder->Decode(Data(input), 1, out, sizeof out, nullptr), 0u);
  EXPECT_EQ(decoder->Decode(Data(input) + 1, 1, out, sizeof out, nullptr), 0u);
  // Two bytes were enough to choose big-endian, so the next unit is not read as a mark or in the
  // default order.
  EXPECT_EQ(decoder->Encoding(), GetUTF16BETextEncoding());
  ASSERT_EQ(decoder->Decode(Data(input) + 2, 2, out, sizeof out, nullptr), 1u);
  EXPECT_EQ(out[0], 'A');
}

TEST(TextDecoderTest, MaxOutputBytesBoundsTheOutputIncludingCarriedBytes) {
  // UTF-8 input is bounded at three output bytes per input byte: 10 gives 30.
  EXPECT_EQ(
      std::unique_ptr<TextDecoderI>(GetUTF8TextEncoding()->CreateDecoder())->MaxOutputBytes(10),
      30u);
  // UTF-16 gives 20 for both 10 and 11 input bytes, so with nothing carried an odd trailing byte
  // adds nothing to the bound.
  EXPECT_EQ(
      std::unique_ptr<TextDecoderI>(GetUTF16TextEncoding()->CreateDecoder())->MaxOutputBytes(10),
      20u);
  EXPECT_EQ(
      std::unique_ptr<TextDecoderI>(GetUTF16LETextEncoding()->CreateDecoder())->MaxOutputBytes(11),
      20u);

  // One carried byte plus one more make a character of three bytes.
  std::unique_ptr<TextDecoderI> utf16(GetUTF16LETextEncoding()->CreateDecoder());
  const std::string input = Bytes({0xAC, 0x20});
  std::uint8_t out[16];
  ASSERT_EQ(utf16->Decode(Data(input), 1, out, sizeof out, nullptr), 0u);
  // With one byte carried, a single new byte completes a unit of up to three UTF-8 bytes, so the
  // bound for 1 must count the carry.
  EXPECT_GE(utf16->MaxOutputBytes(1), 3u);
  // A capacity of exactly 3 is enough for that unit.
  EXPECT_EQ(utf16->Decode(Data(input) + 1, 1, out, 3, nullptr), 3u);

  // Three carried bytes of a sequence cut by a letter: U+FFFD and two more characters.
  std::unique_ptr<TextDecoderI> utf8(GetUTF8TextEncoding()->CreateDecoder());
  const std::string broken =
      "\xF0\x9F\x98"
      "A";
  ASSERT_EQ(utf8->Decode(Data(broken), 3, out, sizeof out, nullptr), 0u);
  // Three carried bytes plus one new byte give U+FFFD (3 bytes) and A (1 byte), so the bound for
  // one byte must reach 4.
  EXPECT_GE(utf8->MaxOutputBytes(1), 4u);
  EXPECT_EQ(utf8->Decode(Data(broken) + 3, 1, out, sizeof out, nullptr), 4u);
}

TEST(TextDecoderTest, FinishTurnsTheCarryIntoAReplacementCharacterOnce) {
  std::unique_ptr<TextDecoderI> decoder(GetUTF8TextEncoding()->CreateDecoder());
  const std::string input = "A\xF0\x9F";
  std::uint8_t out[16];
  // A is written; the two bytes of the cut sequence stay carried.
  ASSERT_EQ(decoder->Decode(Data(input), 3, out, sizeof out, nullptr), 1u);
  // FinishLength reports the 3 bytes of U+FFFD that the carry will become, not the 2 bytes
  // carried.
  EXPECT_EQ(decoder->FinishLength(), 3u);
  std::int32_t characters = 0;
  EXPECT_EQ(decoder->Finish(out, 2, &characters), 0u) << "no room: nothing written";
  // With room, the carry is written as one replacement, counted as one character.
  ASSERT_EQ(decoder->Finish(out, sizeof out, &characters), 3u);
  EXPECT_EQ(characters, 1);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 3)), "EF BF BD");
  // The carry is empty after Finish, so a second Finish writes nothing and reports zero
  // characters.
  EXPECT_EQ(decoder->FinishLength(), 0u);
  EXPECT_EQ(decoder->Finish(out, sizeof out, &characters), 0u);
  EXPECT_EQ(characters, 0);
}

// Encoding.

TEST(TextEncoderTest, UTF16EncodersWritePairsAndReplaceValuesBeyondUnicode) {
  const struct {
    const TextEncodingI* (*encoding)();
    std::string input;
    std::string output;
    // Whether the encoder must report a character it had to replace.
    bool lossy;
  } cases[] = {
      {GetUTF16LETextEncoding, "\xF0\x9F\x98\x80", Bytes({0x3D, 0xD8, 0x00, 0xDE}), false},
      {GetUTF16TextEncoding, "\xF0\x9F\x98\x80", Bytes({0x3D, 0xD8, 0x00, 0xDE}), false},
      {GetUTF16BETextEncoding, "\xF0\x9F\x98\x80", Bytes({0xD8, 0x3D, 0xDE, 0x00}), false},
      {GetUTF16LETextEncoding, "\xF4\x90\x80\x80", Bytes({0xFD, 0xFF}), true},
      {GetUTF16BETextEncoding, "\xF4\x90\x80\x80", Bytes({0xFF, 0xFD}), true},
      {GetUTF16LETextEncoding, "\xF8\x88\x80\x80\x80", Bytes({0xFD, 0xFF}), true},
      // Bytes that form no whole sequence are replaced without being a lost character.
      {GetUTF16LETextEncoding,
       "\x80"
       "A",
       Bytes({0xFD, 0xFF, 0x41, 0x00}), false},
      // A whole sequence with a value of its own that is written as U+FFFD (a surrogate code
      // point, an overlong form) is a lost character, as one above U+10FFFF is.
      {GetUTF16LETextEncoding, "\xED\xA0\x80", Bytes({0xFD, 0xFF}), true},
      {GetUTF16BETextEncoding, "\xC0\x80", Bytes({0xFF, 0xFD}), true},
      {GetUTF16LETextEncoding, "\xF0\x8F\xBF\xBD", Bytes({0xFD, 0xFF}), true},
      // U+FFFD itself is a character like any other.
      {GetUTF16LETextEncoding, "\xEF\xBF\xBD", Bytes({0xFD, 0xFF}), false},
      // Cut short by the end of the input: Finish writes U+FFFD.
      {GetUTF16LETextEncoding, "A\xF0\x9F", Bytes({0x41, 0x00, 0xFD, 0xFF}), false},
      {GetUTF16BETextEncoding, "\xE2\x28", Bytes({0xFF, 0xFD, 0x00, 0x28}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.input));
    const codec_testing::EncodedC whole = EncodeInPieces(c.encoding(), c.input);
    EXPECT_EQ(Hex(whole.bytes), Hex(c.output));
    // Replacing bytes that form no whole sequence is not lossy; replacing a whole sequence with a
    // value of its own is.
    EXPECT_EQ(whole.lossy, c.lossy);
    // Every split must give the same bytes and the same lossy flag.
    EXPECT_TRUE(EncodesAlikeInEverySplit(c.encoding(), c.input, c.output, c.lossy));
  }
}

TEST(TextEncoderTest, UTF16EncoderStopsAtAnEvenCapacity) {
  std::unique_ptr<TextEncoderI> encoder(GetUTF16LETextEncoding()->CreateEncoder());
  const std::string input = "AB";
  // Zeroed so the check below can tell that byte 2 was never written.
  std::uint8_t out[4] = {};
  // Capacity 3 fits one and a half units; the encoder writes A's two bytes and stops rather than
  // write half of B.
  EXPECT_EQ(encoder->Encode(Data(input), 2, out, 3, nullptr), 2u);
  EXPECT_EQ(out[2], 0);
}

TEST(TextEncoderTest, UTF8EncoderCleansInputAndIsNeverLossy) {
  const std::string input = "a\xC0\x80\xF4\x90\x80\x80\xE2\x82";
  const codec_testing::EncodedC encoded = EncodeInPieces(GetUTF8TextEncoding(), input);
  // The overlong pair, the out-of-range sequence and the cut tail each become one EF BF BD.
  EXPECT_EQ(Hex(encoded.bytes), "61 EF BF BD EF BF BD EF BF BD");
  // Unlike the UTF-16 encoders, the UTF-8 encoder reports no loss even for whole sequences it
  // replaced.
  EXPECT_FALSE(encoded.lossy);
  EXPECT_TRUE(EncodesAlikeInEverySplit(GetUTF8TextEncoding(), input, encoded.bytes, false));

  std::unique_ptr<TextEncoderI> encoder(GetUTF8TextEncoding()->CreateEncoder());
  EXPECT_EQ(encoder->Encoding(), GetUTF8TextEncoding());
}

TEST(TextEncodingTest, MarksUnitSizesAndEncodingsOfCodecs) {
  const struct {
    const TextEncodingI* (*encoding)();
    std::string mark;
    std::uint32_t unit_size;
  } cases[] = {
      {GetSys8TextEncoding, "", 1},
      {GetUTF8TextEncoding, "\xEF\xBB\xBF", 1},
      {GetUTF16TextEncoding, "\xFF\xFE", 2},
      {GetUTF16BETextEncoding, "\xFE\xFF", 2},
      {GetUTF16LETextEncoding, "\xFF\xFE", 2},
  };
  for (const auto& c : cases) {
    const TextEncodingI* encoding = c.encoding();
    // Two calls must give the same pointer, since the tests compare encodings by address.
    ASSERT_EQ(encoding, c.encoding()) << "one object per encoding";
    // Starts at 99 so an encoding with no mark must still set the length to 0.
    std::uint32_t length = 99;
    const std::uint8_t* mark = encoding->ByteOrderMark(&length);
    EXPECT_EQ(length, c.mark.size());
    // The mark may be null when there is none; using length 0 then keeps the string constructor
    // from reading it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mark), mark ? length : 0), c.mark);
    EXPECT_EQ(encoding->UnitSize(), c.unit_size);
    std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
    EXPECT_EQ(encoder->Encoding(), encoding);
    if (encoding != GetUTF16TextEncoding()) {
      std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
      EXPECT_EQ(decoder->Encoding(), encoding);
    }
  }
}

// The system code page.

TEST(Sys8CodecTest, MaxOutputBytesIsSixPerByte) {
  SystemCodePageScope machine(1252);
  std::unique_ptr<TextDecoderI> decoder(GetSys8TextEncoding()->CreateDecoder());
  // Page 1252 decoding is bounded at six output bytes per input byte: 10 gives 60.
  EXPECT_EQ(decoder->MaxOutputBytes(10), 60u);
}

TEST(Sys8CodecTest, DoubleByteDecoderCarriesATrailingLeadByte) {
  SystemCodePageScope machine(932);
  std::unique_ptr<TextDecoderI> decoder(GetSys8TextEncoding()->CreateDecoder());
  const std::string input = Bytes({0x41, 0x82, 0xA0, 0x42});  // "A", U+3042, "B"
  std::uint8_t out[16];
  std::int32_t characters = 0;
  // The first call ends on lead byte 0x82: only A is written and the lead byte is carried.
  ASSERT_EQ(decoder->Decode(Data(input), 2, out, sizeof out, &characters), 1u);
  EXPECT_EQ(characters, 1);
  // The carried lead byte and A0 make one three-byte UTF-8 character, then B: 4 bytes, 2
  // characters.
  ASSERT_EQ(decoder->Decode(Data(input) + 2, 2, out, sizeof out, &characters), 4u);
  EXPECT_EQ(characters, 2);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 4)), "E3 81 82 42");
}

TEST(Sys8CodecTest, LoneLeadByteAtTheEndBecomesAReplacementCharacter) {
  SystemCodePageScope machine(932);
  const codec_testing::DecodedC decoded =
      DecodeInPieces(GetSys8TextEncoding(), Bytes({0x41, 0x82}));
  // A lead byte with no trail byte before the end becomes U+FFFD, counted as a character, for 2 in
  // all.
  EXPECT_EQ(Hex(decoded.text), "41 EF BF BD");
  EXPECT_EQ(decoded.characters, 2);
}

TEST(Sys8CodecTest, EncoderReplacesWhatThePageCannotHoldAndReportsIt) {
  // Characters the page lacks become '~' and set lossy; a character the page has, even at a high
  // byte, is not lossy; a letter with a combining mark is composed first, so it maps to one byte.
  const struct {
    int code_page;
    std::string input;
    std::string output;
    bool lossy;
  } cases[] = {
      {1252,
       "\xE2\x82\xAC"
       "5",
       Bytes({0x80, 0x35}), false},
      {1252, "\xE4\xB8\xAD", "~", true},
      {1252, "\xF4\x90\x80\x80", "~", true},
      {1252, "\xC3\xA9\xF0\x9F", Bytes({0xE9, '~'}), true},  // cut short at the end
      {1252, "e\xCC\x81", Bytes({0xE9}), false},             // composed first
      {932, "\xE3\x81\x82", Bytes({0x82, 0xA0}), false},
      {932, "\xC3\xA9", "~", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + ": " + Hex(c.input));
    // A fresh machine per case, as the page changes between cases.
    SystemCodePageScope machine(c.code_page);
    const codec_testing::EncodedC encoded = EncodeInPieces(GetSys8TextEncoding(), c.input);
    EXPECT_TRUE(encoded.ok);
    EXPECT_EQ(Hex(encoded.bytes), Hex(c.output));
    EXPECT_EQ(encoded.lossy, c.lossy);
  }
}

TEST(Sys8CodecTest, CompositionDoesNotDependOnWhereTheInputIsCut) {
  // Letters with their marks, a mark that composes no further, a mark with no base, and a text
  // that ends in a letter a mark could still join (Finish writes it).
  const struct {
    int code_page;
    std::string input;
    std::string output;
    bool lossy;
  } cases[] = {
      {1252,
       "caf"
       "e\xCC\x81",
       "caf\xE9", false},
      {1252,
       "A\xCC\x8A"
       "e\xCC\x81"
       "x",
       "\xC5\xE9x", false},
      {1252,
       "U\xCC\x88"
       "e",
       "\xDC"
       "e",
       false},
      {1252,
       "C\xCC\xA7\xCC\x81"
       ".",
       "\xC7~.", true},  // U+1E08 is not in 1252
      {1252,
       "\xCC\x81"
       "e",
       "~e", true},
      {1252, "e\xCC\x81\xCC\x81", "\xE9~", true},
      {932, "\xE3\x81\x8B\xE3\x82\x99", Bytes({0x82, 0xAA}), false},  // ka + voicing = ga
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + ": " + Hex(c.input));
    SystemCodePageScope machine(c.code_page);
    const codec_testing::EncodedC whole = EncodeInPieces(GetSys8TextEncoding(), c.input);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(Hex(whole.bytes), Hex(c.output));
    EXPECT_EQ(whole.lossy, c.lossy);
    // Every split must give the same bytes and lossy flag, including a split between a letter and
    // its mark.
    EXPECT_TRUE(EncodesAlikeInEverySplit(GetSys8TextEncoding(), c.input, c.output, c.lossy));
  }
}

TEST(Sys8CodecTest, EncodeKeepsBackWhatAMarkCouldJoinAndFinishWritesIt) {
  SystemCodePageScope machine(1252);
  std::unique_ptr<TextEncoderI> encoder(GetSys8TextEncoding()->CreateEncoder());
  const std::string text = "cafe";
  std::uint8_t out[8] = {};
  // OutputLength counts 3 for 'cafe', not 4: the final e is kept back because a mark could still
  // join it.
  EXPECT_EQ(encoder->OutputLength(Data(text), 4), 3u);
  ASSERT_EQ(encoder->Encode(Data(text), 4, out, sizeof out, nullptr), 3u);
  // The kept e is the one byte Finish would write.
  EXPECT_EQ(encoder->FinishLength(), 1u);
  EXPECT_EQ(encoder->Finish(out, 0, nullptr), 0u) << "no room: the letter stays";
  // The mark joins the letter; e-acute takes no further mark, so it is written at once.
  const std::string mark = "\xCC\x81";
  EXPECT_EQ(encoder->OutputLength(Data(mark), 2), 1u);
  ASSERT_EQ(encoder->Encode(Data(mark), 2, out, sizeof out, nullptr), 1u);
  EXPECT_EQ(out[0], 0xE9);
  EXPECT_EQ(encoder->FinishLength(), 0u);
  // A letter kept to the end of the input is written by Finish.
  ASSERT_EQ(encoder->Encode(Data(text), 4, out, sizeof out, nullptr), 3u);
  // Starts true so Finish must clear it to show no character was lost.
  bool lossy = true;
  ASSERT_EQ(encoder->Finish(out, sizeof out, &lossy), 1u);
  EXPECT_EQ(out[0], 'e');
  EXPECT_FALSE(lossy);
  EXPECT_EQ(encoder->FinishLength(), 0u);
}

TEST(Sys8CodecTest, KeptCharactersStartWhereAMarkCouldStillJoin) {
  const struct {
    int code_page;
    std::string text;
    std::uint32_t start;
  } cases[] = {
      {1252, "cafe", 3},
      {1252, "caf\xC3\xA9", 5},  // precomposed e-acute takes no further
                                 // mark
      {1252, "C\xCC\xA7", 0},
      {1252, "xU\xCC\x88", 1},
      {1252, "line\r\n", 6},
      {1252, "", 0},
      {65001, "cafe", 4},  // UTF-8 takes no composition
  };
  // 'cafe' gives 3, the offset of the final e; 'xU' with a diaeresis gives 1 because the composed
  // letter could still take a mark; a line end or a precomposed letter gives the full length;
  // UTF-8 keeps nothing back.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + ": " + Hex(c.text));
    SystemCodePageScope machine(c.code_page);
    const auto length = static_cast<std::uint32_t>(c.text.size());
    // The UTF-8 page gives up the flags on its first conversion.
    std::unique_ptr<TextEncoderI> encoder(GetSys8TextEncoding()->CreateEncoder());
    // A one-byte conversion runs first so KeptCharactersStart sees the settings as they are after
    // a first conversion; for page 65001 that is with the flags already dropped.
    encoder->OutputLength(Data("1"), 1);
    EXPECT_EQ(KeptCharactersStart(GetSys8TextEncoding(), Data(c.text), length), c.start);
    // A new encoder given the text from there keeps back the same as one given all of it.
    std::unique_ptr<TextEncoderI> all(GetSys8TextEncoding()->CreateEncoder());
    std::unique_ptr<TextEncoderI> part(GetSys8TextEncoding()->CreateEncoder());
    std::uint8_t out[16];
    all->Encode(Data(c.text), length, out, sizeof out, nullptr);
    part->Encode(Data(c.text) + c.start, length - c.start, out, sizeof out, nullptr);
    // Starting at c.start must keep back exactly what the whole text keeps.
    EXPECT_EQ(all->FinishLength(), part->FinishLength());
  }
  // Other encodings keep nothing back.
  EXPECT_EQ(KeptCharactersStart(GetUTF16LETextEncoding(), Data("cafe"), 4), 4u);
}

TEST(Sys8CodecTest, UTF8SystemCodePageWorksAfterTheFlagsAreDropped) {
  SystemCodePageScope machine(65001);
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Before any conversion the shared flags still hold composite check and default character.
  EXPECT_EQ(Sys8EncoderFlags(), plat::WC_COMPOSITECHECK | plat::WC_DEFAULTCHAR);
  EXPECT_TRUE(EncodesAlikeInEverySplit(GetSys8TextEncoding(), text, text, false));
  // After one encoding they are 0; they are process-wide, so SystemCodePageScope resets them for
  // the next test.
  EXPECT_EQ(Sys8EncoderFlags(), 0u);
  EXPECT_TRUE(DecodesAlikeInEverySplit(GetSys8TextEncoding(), text, text));
  // A cut sequence at the end still becomes U+FFFD through Finish on this page.
  EXPECT_TRUE(DecodesAlikeInEverySplit(GetSys8TextEncoding(), "A\xF0\x9F", "A\xEF\xBF\xBD"));
}

}  // namespace

namespace {

// Long input goes to the raw conversions in slices; a slice may cut a character anywhere, and the
// result is the same as converting the input whole.
TEST(TextCodecTest, ConversionInSlicesMatchesWholeConversion) {
  // Page 932 makes the Sys8 cases a double-byte page, where a cut can fall between lead and trail
  // bytes.
  SystemCodePageScope machine(932);
  // Mixes one- to four-byte UTF-8 sequences, so the slices cut characters at different offsets.
  const std::string utf8 =
      "A\xe3\x81\x82"
      "bc\xf0\x9f\x98\x80"
      "d\xc3\xa9\xe6\xbc\xa2"
      "efgh";
  struct CaseC {
    const TextEncodingI* encoding;
    std::string input;
  };
  std::string utf16le, utf16_marked, sjis;
  {
    std::unique_ptr<TextEncoderI> encoder(GetUTF16LETextEncoding()->CreateEncoder());
    std::string out(64, '\0');
    // Builds the UTF-16LE input with the codec itself; the generic decoder gets a copy with a
    // little-endian mark in front.
    out.resize(encoder->Encode(Data(utf8), static_cast<std::uint32_t>(utf8.size()),
                               reinterpret_cast<std::uint8_t*>(out.data()), 64, nullptr));
    utf16le = out;
    utf16_marked = "\xff\xfe" + out;
  }
  {
    std::unique_ptr<TextEncoderI> encoder(GetSys8TextEncoding()->CreateEncoder());
    // Japanese text with ASCII, encoded to page 932 to feed the Sys8 decoder.
    const std::string japanese =
        "A\xe3\x81\x82"
        "bc\xe6\xbc\xa2"
        "defgh\xe3\x81\x84";
    std::string out(64, '\0');
    out.resize(encoder->Encode(Data(japanese), static_cast<std::uint32_t>(japanese.size()),
                               reinterpret_cast<std::uint8_t*>(out.data()), 64, nullptr));
    sjis = out;
  }
  const CaseC decoders[] = {{GetUTF8TextEncoding(), utf8},
                            {GetUTF16LETextEncoding(), utf16le},
                            {GetUTF16TextEncoding(), utf16_marked},
                            {GetSys8TextEncoding(), sjis}};
  for (const CaseC& c : decoders) {
    std::unique_ptr<TextDecoderI> whole(c.encoding->CreateDecoder());
    std::string expected(256, '\0');
    // The reference: a decoder with no slice limit, given the whole input in one call.
    expected.resize(whole->Decode(Data(c.input), static_cast<std::uint32_t>(c.input.size()),
                                  reinterpret_cast<std::uint8_t*>(expected.data()), 256, nullptr));
    // Slice sizes run from UnusedByteBufferC::kMaxCarry up to 13.
    for (std::uint32_t slice = UnusedByteBufferC::kMaxCarry; slice < 14; ++slice) {
      std::unique_ptr<TextDecoderI> decoder(c.encoding->CreateDecoder());
      // Every codec here must derive from UnusedByteBufferC; a failed cast to a reference throws
      // std::bad_cast.
      dynamic_cast<UnusedByteBufferC&>(*decoder).SetMaxSliceForTesting(slice);
      const std::uint32_t length =
          decoder->OutputLength(Data(c.input), static_cast<std::uint32_t>(c.input.size()));
      std::string out(256, '\0');
      out.resize(decoder->Decode(Data(c.input), static_cast<std::uint32_t>(c.input.size()),
                                 reinterpret_cast<std::uint8_t*>(out.data()), 256, nullptr));
      EXPECT_EQ(Hex(out), Hex(expected)) << Hex(c.input) << " slice " << slice;
      EXPECT_EQ(length, out.size()) << Hex(c.input) << " slice " << slice;
      // The input ends on a whole character, so nothing may be left carried after the slices are
      // joined.
      EXPECT_EQ(decoder->FinishLength(), 0u);
    }
  }
  // Encoders are sliced too, for UTF-16BE and the system page, on the same mix of one- to
  // three-byte characters.
  for (const TextEncodingI* encoding : {GetUTF16BETextEncoding(), GetSys8TextEncoding()}) {
    const std::string input =
        "A\xe3\x81\x82"
        "bc\xe6\xbc\xa2"
        "defgh\xe3\x81\x84xyz";
    std::unique_ptr<TextEncoderI> whole(encoding->CreateEncoder());
    std::string expected(256, '\0');
    expected.resize(whole->Encode(Data(input), static_cast<std::uint32_t>(input.size()),
                                  reinterpret_cast<std::uint8_t*>(expected.data()), 256, nullptr));
    for (std::uint32_t slice = UnusedByteBufferC::kMaxCarry; slice < 14; ++slice) {
      std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
      dynamic_cast<UnusedByteBufferC&>(*encoder).SetMaxSliceForTesting(slice);
      std::string out(256, '\0');
      out.resize(encoder->Encode(Data(input), static_cast<std::uint32_t>(input.size()),
                                 reinterpret_cast<std::uint8_t*>(out.data()), 256, nullptr));
      // Every slice size must give the bytes of the unsliced encoder.
      EXPECT_EQ(Hex(out), Hex(expected)) << "slice " << slice;
    }
  }
}

}  // namespace
