/*
 * Checks the UTF-8 and UTF-16 helpers: lead-byte sequence lengths, encoded lengths,
 * single-character encode and decode with U+FFFD replacement, and full round trips over every code
 * point. It also covers the bulk UTF-8/UTF-16 conversions and their capacity limits, the repair of
 * a cut tail, and the lowercase and digit-value tables. Two reference functions convert one
 * character at a time by the sequence rules. The bulk conversions must match them around ASCII
 * runs of many lengths, at every alignment and for every output capacity.
 */
#include "common/foundation/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/codec_testing.h"

namespace {

using codec_testing::Data;
using codec_testing::Hex;

// UTF8SequenceLength counts leading one bits: 0 for ASCII, 1 for a continuation byte, 7 for FE and
// 8 for FF. The OrOne form turns each length that starts no sequence (0, 1, 7, 8) into 1, so a
// cursor that steps by it always moves forward.
TEST(UTFTest, SequenceLengthCountsLeadingOnes) {
  const struct {
    std::uint8_t byte;
    int length;
    int length_or_one;
  } cases[] = {
      {0x00, 0, 1}, {0x41, 0, 1}, {0x7F, 0, 1}, {0x80, 1, 1}, {0xBF, 1, 1}, {0xC0, 2, 2},
      {0xDF, 2, 2}, {0xE0, 3, 3}, {0xEF, 3, 3}, {0xF0, 4, 4}, {0xF7, 4, 4}, {0xF8, 5, 5},
      {0xFB, 5, 5}, {0xFC, 6, 6}, {0xFD, 6, 6}, {0xFE, 7, 1}, {0xFF, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(UTF8SequenceLength(c.byte), c.length);
    EXPECT_EQ(UTF8SequenceLengthOrOne(c.byte), c.length_or_one);
  }
}

// Lengths run past U+10FFFF up to six bytes for 0x7FFFFFFF; 0x80000000 and above have no form, so
// they get 0.
TEST(UTFTest, EncodedLengthFollowsTheSixByteScheme) {
  const struct {
    std::uint32_t code_point;
    int length;
  } cases[] = {
      {0, 1},         {0x7F, 1},      {0x80, 2},       {0x7FF, 2},       {0x800, 3},
      {0xFFFF, 3},    {0x10000, 4},   {0x10FFFF, 4},   {0x1FFFFF, 4},    {0x200000, 5},
      {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6}, {0x80000000u, 0}, {0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8EncodedLength(c.code_point), c.length) << c.code_point;
}

// The 0x80000000 case expects the cursor not to move, so nothing is written.
TEST(UTFTest, EncodeNextWritesTheClassicForms) {
  const struct {
    std::uint32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {0x80000000u, ""},
  };
  for (const auto& c : cases) {
    std::uint8_t buffer[8] = {};
    std::uint8_t* cursor = buffer;
    UTF8EncodeNext(cursor, c.code_point);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(buffer), cursor - buffer)), Hex(c.bytes))
        << c.code_point;
  }
}

// Each malformed case advances by a chosen amount: 1 for a byte that starts no sequence, the lead
// plus the continuations present for a cut sequence, and the whole length for a complete but
// invalid sequence. Only values above U+10FFFF set beyond_unicode; the overlong five-byte F8 80 80
// 80 80 does not.
TEST(UTFTest, DecodeNextReadsWellFormedAndReplacesMalformedSequences) {
  const struct {
    std::string bytes;
    std::uint32_t code_point;
    int advance;
    bool beyond_unicode;
  } cases[] = {
      {"A", 0x41, 1, false},
      {"\xC3\xA9", 0xE9, 2, false},
      {"\xE2\x82\xAC", 0x20AC, 3, false},
      {"\xED\x9F\xBF", 0xD7FF, 3, false},
      {"\xEE\x80\x80", 0xE000, 3, false},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, false},
      // A stray continuation byte, FE and FF: one byte.
      {"\x80", kReplacementChar, 1, false},
      {"\xFE\x80", kReplacementChar, 1, false},
      {"\xFF", kReplacementChar, 1, false},
      // A lead byte not followed by enough continuation bytes: the lead and the ones there are.
      {"\xE2\x28\xA1", kReplacementChar, 1, false},
      {"\xE2\x82\x28", kReplacementChar, 2, false},
      {"\xF0\x9F\x98\x41", kReplacementChar, 3, false},
      // Whole sequences that are overlong, surrogates or beyond U+10FFFF.
      {std::string("\xC0\x80", 2), kReplacementChar, 2, false},
      {"\xC1\xBF", kReplacementChar, 2, false},
      {"\xE0\x80\x80", kReplacementChar, 3, false},
      {"\xE0\x9F\xBF", kReplacementChar, 3, false},
      {"\xF0\x8F\xBF\xBF", kReplacementChar, 4, false},
      {"\xED\xA0\x80", kReplacementChar, 3, false},
      {"\xED\xBF\xBF", kReplacementChar, 3, false},
      {"\xF4\x90\x80\x80", kReplacementChar, 4, true},
      {"\xF7\xBF\xBF\xBF", kReplacementChar, 4, true},
      {"\xF8\x88\x80\x80\x80", kReplacementChar, 5, true},
      {"\xF8\x80\x80\x80\x80", kReplacementChar, 5, false},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", kReplacementChar, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    const std::uint8_t* cursor = Data(c.bytes);
    EXPECT_EQ(UTF8DecodeNext(cursor), c.code_point);
    EXPECT_EQ(cursor - Data(c.bytes), c.advance);

    cursor = Data(c.bytes);
    // Starting beyond at the opposite of the expected value proves that the checked decode writes
    // false as well as true.
    bool beyond = !c.beyond_unicode;
    EXPECT_EQ(UTF8DecodeNextChecked(cursor, &beyond), c.code_point);
    EXPECT_EQ(cursor - Data(c.bytes), c.advance);
    EXPECT_EQ(beyond, c.beyond_unicode);
  }
}

// Surrogate code points still encode to three bytes but decode to U+FFFD, with the cursor at the
// same end. ASSERT stops at the first of about 1.1 million failures.
TEST(UTFTest, UTF8RoundTripsEveryScalarValueAndRejectsSurrogates) {
  for (std::uint32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    std::uint8_t buffer[6];
    std::uint8_t* end = buffer;
    UTF8EncodeNext(end, code_point);
    ASSERT_EQ(end - buffer, UTF8EncodedLength(code_point));
    ASSERT_EQ(UTF8SequenceLengthOrOne(buffer[0]), end - buffer);
    const std::uint8_t* cursor = buffer;
    const std::uint32_t expected =
        code_point >= 0xD800 && code_point <= 0xDFFF ? kReplacementChar : code_point;
    ASSERT_EQ(UTF8DecodeNext(cursor), expected) << code_point;
    ASSERT_EQ(cursor, end);
  }
}

// Surrogates are skipped because a lone one cannot round-trip through UTF-16.
TEST(UTFTest, UTF16RoundTripsEveryCodePointInBothByteOrders) {
  for (bool swap : {false, true}) {
    for (std::uint32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
      if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
      char16_t units[2];
      char16_t* end = units;
      UTF16EncodeNext(end, code_point, swap);
      ASSERT_EQ(end - units, UTF16UnitsFor(code_point));
      ASSERT_EQ(UTF16SequenceLength(units[0], swap), UTF16UnitsFor(code_point));
      const char16_t* cursor = units;
      ASSERT_EQ(UTF16DecodeNext(cursor, swap), code_point);
      ASSERT_EQ(cursor, end);
    }
  }
}

// With swap false the low byte comes first, with swap true the high byte. 0x110000 is written as
// U+FFFD, and a surrogate code point is written unchanged as one unit.
TEST(UTFTest, UTF16EncodeNextWritesPairsAndReplacesValuesBeyondUnicode) {
  const struct {
    std::uint32_t code_point;
    bool swap;
    std::string bytes;
  } cases[] = {
      {0x41, false, std::string("\x41\x00", 2)},
      {0x41, true, std::string("\x00\x41", 2)},
      {0x1F600, false, std::string("\x3D\xD8\x00\xDE", 4)},
      {0x1F600, true, std::string("\xD8\x3D\xDE\x00", 4)},
      {0xD800, false, std::string("\x00\xD8", 2)},  // a surrogate code point as it is
      {0x110000, false, "\xFD\xFF"},
      {0x110000, true, "\xFF\xFD"},
  };
  for (const auto& c : cases) {
    std::uint8_t buffer[4];
    std::uint8_t* cursor = buffer;
    UTF16EncodeNext(cursor, c.code_point, c.swap);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(buffer), cursor - buffer)), Hex(c.bytes))
        << c.code_point << (c.swap ? " swapped" : "");
  }
}

// An unpaired surrogate takes one unit: a lone low surrogate, or a high one followed by a non-low
// unit, including a second high surrogate.
TEST(UTFTest, UTF16DecodeNextReplacesUnpairedSurrogates) {
  const struct {
    std::vector<char16_t> units;
    std::uint32_t code_point;
    int advance;
  } cases[] = {
      {{0x0041, 0x0000}, 0x41, 1},
      {{0xD83D, 0xDE00}, 0x1F600, 2},
      {{0xDBFF, 0xDFFF}, 0x10FFFF, 2},
      {{0xDE00, 0x0041}, kReplacementChar, 1},
      {{0xD800, 0x0041}, kReplacementChar, 1},
      {{0xD800, 0xD800}, kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    for (bool swap : {false, true}) {
      std::vector<char16_t> units = c.units;
      if (swap) {
        // Swapping each unit's bytes keeps the decoded values the same when decoding with swap
        // set.
        for (char16_t& unit : units) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
      }
      const char16_t* cursor = units.data();
      EXPECT_EQ(UTF16DecodeNext(cursor, swap), c.code_point);
      EXPECT_EQ(cursor - units.data(), c.advance);
      // The byte-cursor form reads unaligned data the same way.
      std::vector<std::uint8_t> bytes(1 + 2 * units.size());
      std::memcpy(bytes.data() + 1, units.data(), 2 * units.size());
      const std::uint8_t* byte_cursor = bytes.data() + 1;
      EXPECT_EQ(UTF16DecodeNext(byte_cursor, swap), c.code_point);
      EXPECT_EQ(byte_cursor - bytes.data() - 1, 2 * c.advance);
    }
  }
}

// 0x110000 needs one unit because it is written as U+FFFD. With swap true, SequenceLength looks at
// the swapped unit, so 0x00D8 reads as a high surrogate and 0xD800 does not.
TEST(UTFTest, UnitsForAndSequenceLength) {
  EXPECT_EQ(UTF16UnitsFor(0xFFFF), 1);
  EXPECT_EQ(UTF16UnitsFor(0x10000), 2);
  EXPECT_EQ(UTF16UnitsFor(0x10FFFF), 2);
  EXPECT_EQ(UTF16UnitsFor(0x110000), 1);
  EXPECT_EQ(UTF16SequenceLength(0xD800, false), 2);
  EXPECT_EQ(UTF16SequenceLength(0xDBFF, false), 2);
  EXPECT_EQ(UTF16SequenceLength(0xDC00, false), 1);
  EXPECT_EQ(UTF16SequenceLength(0x00D8, true), 2);
  EXPECT_EQ(UTF16SequenceLength(0xD800, true), 1);
}

TEST(UTFTest, UTF16ToUTF8StopsBeforeATrailingHighSurrogateAndWhenFull) {
  const std::u16string text = u"A\u00E9\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes of UTF-8
  // The trailing lone high surrogate is left unread, so used is 10 bytes for the 5 units of text
  // and the length is 1+2+3+4 = 10.
  std::u16string cut = text + u'\xD83D';
  std::uint32_t used = 0;
  EXPECT_EQ(UTF16ToUTF8Length(cut.data(), static_cast<std::uint32_t>(cut.size()), &used), 10u);
  EXPECT_EQ(used, 2 * text.size());

  const struct {
    std::uint32_t capacity;
    std::uint32_t written;
    std::int32_t characters;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 3, 2}, {9, 6, 3}, {10, 10, 4}, {64, 10, 4}};
  for (const auto& c : cases) {
    std::uint8_t out[64];
    std::int32_t characters = -1;
    used = 0;
    EXPECT_EQ(UTF16ToUTF8(cut.data(), static_cast<std::uint32_t>(cut.size()), out, c.capacity,
                          &characters, &used),
              c.written)
        << c.capacity;
    EXPECT_EQ(characters, c.characters);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.written),
              std::string("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80").substr(0, c.written));
    EXPECT_EQ(used % 2, 0u);
  }
}

// Only a value above U+10FFFF sets lossy; a malformed byte or a surrogate becomes U+FFFD silently.
// An incomplete tail such as E2 82 is not counted in used.
TEST(UTFTest, UTF8ToUTF16ConvertsCompleteSequencesAndFlagsValuesBeyondUnicode) {
  const struct {
    std::string text;
    std::u16string units;
    bool lossy;
    std::uint32_t used;
  } cases[] = {
      {"A\xC3\xA9\xF0\x9F\x98\x80", u"A\u00E9\U0001F600", false, 7},
      {"A\xE2\x82", u"A", false, 1},  // incomplete tail left over
      {"\xF4\x90\x80\x80"
       "B",
       u"\uFFFDB", true, 5},  // beyond U+10FFFF
      {"\x80"
       "B",
       u"\uFFFDB", false, 2},                 // malformed
      {"\xED\xA0\x80", u"\uFFFD", false, 3},  // a surrogate code point
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    std::uint32_t units = 0, used = 0;
    bool lossy = !c.lossy;
    auto buffer =
        UTF8ToUTF16(Data(c.text), static_cast<std::uint32_t>(c.text.size()), &units, &lossy, &used);
    EXPECT_EQ(std::u16string(buffer.get(), units), c.units);
    // The returned buffer holds a zero unit after the last converted one.
    EXPECT_EQ(buffer[units], u'\0');
    EXPECT_EQ(lossy, c.lossy);
    EXPECT_EQ(used, c.used);
  }
}

// The conversions one character at a time, by the sequence rules above.
std::u16string UTF8ToUTF16ByCharacter(std::string_view text, bool* lossy, std::uint32_t* used) {
  std::u16string units;
  const std::uint8_t* cursor = Data(text);
  const std::uint8_t* const end = cursor + text.size();
  *lossy = false;
  // Stopping at a lead byte whose length runs past the end leaves an incomplete tail unread, as
  // the bulk conversion does.
  while (cursor < end && UTF8SequenceLengthOrOne(*cursor) <= end - cursor) {
    bool beyond = false;
    char16_t pair[2];
    char16_t* out = pair;
    UTF16EncodeNext(out, UTF8DecodeNextChecked(cursor, &beyond), false);
    units.append(pair, out);
    *lossy |= beyond;
  }
  *used = static_cast<std::uint32_t>(cursor - Data(text));
  return units;
}

// Reference for UTF16ToUTF8 in native byte order. Units are consumed only for characters whose
// UTF-8 form fits the remaining capacity, and used is reported in bytes.
std::string UTF16ToUTF8ByCharacter(std::u16string_view units, std::uint32_t capacity,
                                   std::int32_t* characters, std::uint32_t* used) {
  std::string bytes;
  const char16_t* cursor = units.data();
  const char16_t* const end = cursor + units.size();
  *characters = 0;
  while (cursor < end) {
    // Only a high surrogate as the very last unit is held back. Earlier unpaired ones decode to
    // U+FFFD, which takes three bytes.
    if (end - cursor == 1 && UTF16SequenceLength(*cursor, false) == 2) break;
    const char16_t* next = cursor;
    std::uint8_t encoded[6];
    std::uint8_t* out = encoded;
    UTF8EncodeNext(out, UTF16DecodeNext(next, false));
    // The room is capacity minus what is written so far, so UINT32_MAX gives no limit.
    if (static_cast<std::size_t>(out - encoded) > capacity - bytes.size()) break;
    bytes.append(reinterpret_cast<char*>(encoded), out - encoded);
    ++*characters;
    cursor = next;
  }
  *used = static_cast<std::uint32_t>(2 * (cursor - units.data()));
  return bytes;
}

// The conversions take runs of ASCII text several characters at a time; around such runs of
// every length, at every alignment and with every capacity, they give what the character steps
// give.
TEST(UTFTest, ConversionsAroundAsciiRunsMatchTheCharacterSteps) {
  // The others are well-formed 2-, 3- and 4-byte sequences, a stray continuation byte, a
  // surrogate, a value beyond U+10FFFF, an overlong form, a cut sequence and a five-byte form.
  // Each appears after a run and at the end of the text. Mid-text, E2 82 is malformed because
  // ASCII follows it; at the end it is left unread.
  const std::string others[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\x80",     "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                "\xC0\x80", "\xE2\x82",     "\xF8\x88\x80\x80\x80"};
  // Runs of 0 to 17 ASCII bytes, each followed by every other sequence.
  for (std::size_t run = 0; run <= 17; ++run) {
    for (const std::string& other : others) {
      std::string ascii;
      for (std::size_t i = 0; i < run; ++i) ascii.push_back(static_cast<char>('a' + i % 26));
      const std::string text = ascii + other + ascii + other;
      SCOPED_TRACE(Hex(text));
      // Offsets 0 to 7 place the same bytes at every position relative to an 8-byte boundary.
      for (std::size_t offset = 0; offset < 8; ++offset) {
        // The same text at each offset from an 8-byte boundary.
        std::vector<char> storage(offset + text.size() + 1);
        std::memcpy(storage.data() + offset, text.data(), text.size());
        const std::string_view shifted(storage.data() + offset, text.size());

        bool expected_lossy = false;
        std::uint32_t expected_used = 0;
        const std::u16string expected =
            UTF8ToUTF16ByCharacter(shifted, &expected_lossy, &expected_used);
        std::uint32_t units = 0, used = 0;
        // Starting lossy at the opposite value makes the comparison prove the conversion wrote it.
        bool lossy = !expected_lossy;
        auto buffer = UTF8ToUTF16(Data(shifted), static_cast<std::uint32_t>(shifted.size()), &units,
                                  &lossy, &used);
        ASSERT_EQ(std::u16string(buffer.get(), units), expected) << "offset " << offset;
        ASSERT_EQ(lossy, expected_lossy);
        ASSERT_EQ(used, expected_used);

        // Back to UTF-8 from units that start at the same offset.
        std::vector<char> wide_storage(offset + 2 * expected.size() + 2);
        // The UTF-16 input is copied to the same offset, so the reverse direction also sees every
        // alignment.
        std::memcpy(wide_storage.data() + offset, expected.data(), 2 * expected.size());
        const void* wide = wide_storage.data() + offset;
        const auto wide_units = static_cast<std::uint32_t>(expected.size());
        std::int32_t all_characters = 0;
        // The unlimited-capacity reference gives the total length and used that UTF16ToUTF8Length
        // must report.
        const std::string whole =
            UTF16ToUTF8ByCharacter(expected, UINT32_MAX, &all_characters, &expected_used);
        EXPECT_EQ(UTF16ToUTF8Length(wide, wide_units, &used), whole.size());
        EXPECT_EQ(used, expected_used);
        // Every capacity from 0 up to the full size is tried, covering each cut point inside a
        // multibyte character.
        for (std::uint32_t capacity = 0; capacity <= whole.size(); ++capacity) {
          std::int32_t expected_characters = 0;
          const std::string fits =
              UTF16ToUTF8ByCharacter(expected, capacity, &expected_characters, &expected_used);
          // The output string is exactly capacity bytes long.
          std::string out(capacity, '\0');
          std::int32_t characters = -1;
          const std::uint32_t written =
              UTF16ToUTF8(wide, wide_units, reinterpret_cast<std::uint8_t*>(out.data()), capacity,
                          &characters, &used);
          ASSERT_EQ(out.substr(0, written), fits) << "offset " << offset << ", room " << capacity;
          ASSERT_EQ(characters, expected_characters);
          ASSERT_EQ(used, expected_used);
        }
      }
    }
  }
}

// A sequence cut short by the end becomes one U+FFFD. A lead byte followed by a non-continuation
// byte gives U+FFFD, then that byte (E2 28 gives 2 characters). A stray continuation byte gives
// its own U+FFFD. A complete input is copied unchanged.
TEST(UTFTest, RepairTailReplacesOnlyWhatTheEndCutShort) {
  const struct {
    std::string text;
    std::string repaired;
    std::int32_t characters;
  } cases[] = {
      {"\xF0\x9F\x98", "\xEF\xBF\xBD", 1},
      {"\xE2\x82", "\xEF\xBF\xBD", 1},
      {"\xE2\x28", "\xEF\xBF\xBD\x28", 2},
      {"A\xC3", "A\xEF\xBF\xBD", 2},
      {"\x80\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"\xC3\xA9", "\xC3\xA9", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    std::uint8_t out[18];
    std::int32_t characters = -1;
    const std::uint32_t written =
        UTF8RepairTail(Data(c.text), static_cast<std::uint32_t>(c.text.size()), out, &characters);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), written)), Hex(c.repaired))
        << Hex(c.text);
    EXPECT_EQ(characters, c.characters);
  }
}

// Only values below 0x110000 count as code points.
TEST(UTFTest, IsUnicodeCodePointBelow110000) {
  EXPECT_TRUE(IsUnicodeCodePoint(0));
  EXPECT_TRUE(IsUnicodeCodePoint(0x10FFFF));
  EXPECT_FALSE(IsUnicodeCodePoint(0x110000));
  EXPECT_FALSE(IsUnicodeCodePoint(0xFFFFFFFFu));
}

// Some code points are left unchanged, including ones in the Basic Multilingual Plane such as
// U+0220 and U+1E9E, U+10400 above it, and 0x110000 beyond Unicode. Several map across blocks,
// such as U+212A to k.
TEST(UnicodeTablesTest, ToLowerMapsByTheUnicode30Table) {
  const struct {
    std::uint32_t code_point;
    std::uint32_t lower;
  } cases[] = {
      {0x0041, 0x0061}, {0x005A, 0x007A}, {0x0061, 0x0061},   {0x0130, 0x0069},
      {0x0178, 0x00FF}, {0x01C4, 0x01C6}, {0x01C5, 0x01C6},   {0x0220, 0x0220},
      {0x0400, 0x0450}, {0x0531, 0x0561}, {0x212A, 0x006B},   {0x2126, 0x03C9},
      {0x212B, 0x00E5}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41},   {0xFF3A, 0xFF5A},
      {0xFF3B, 0xFF3B}, {0x1E9E, 0x1E9E}, {0x10400, 0x10400}, {0x110000, 0x110000},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeToLower(c.code_point), c.lower) << c.code_point;
}

// The count covers only U+0000 to U+FFFF.
TEST(UnicodeTablesTest, ToLowerChangesExactly696CodePoints) {
  int changed = 0;
  for (std::uint32_t code_point = 0; code_point <= 0xFFFF; ++code_point) {
    if (UnicodeToLower(code_point) != code_point) ++changed;
  }
  EXPECT_EQ(changed, 696);
}

// Some rows hold only 1 to 9: U+0BE6, U+1368 and U+3020 give -1 just before them. U+3007 alone
// gives 0. Values outside the rows, including U+1D7CE above U+FFFF, give -1.
TEST(UnicodeTablesTest, DigitValueOfTheDigitRows) {
  const struct {
    std::uint32_t code_point;
    int value;
  } cases[] = {
      {0x0030, 0},  {0x0039, 9},  {0x0667, 7},   {0x0BE6, -1}, {0x0BE7, 1},  {0x0BEF, 9},
      {0x1368, -1}, {0x1369, 1},  {0x1371, 9},   {0x1372, -1}, {0x3007, 0},  {0x3020, -1},
      {0x3021, 1},  {0x3029, 9},  {0xFF10, 0},   {0xFF19, 9},  {0x0041, -1}, {0x002F, -1},
      {0x003A, -1}, {0xFFFF, -1}, {0x1D7CE, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeDigitValue(c.code_point), c.value) << c.code_point;

  // 18 rows of ten, three of nine, and U+3007.
  int digits = 0;
  // 18 rows of ten, 3 rows of nine and U+3007 give 180 + 27 + 1 = 208 digits in the Basic
  // Multilingual Plane.
  for (std::uint32_t code_point = 0; code_point <= 0xFFFF; ++code_point) {
    if (UnicodeDigitValue(code_point) >= 0) ++digits;
  }
  EXPECT_EQ(digits, 18 * 10 + 3 * 9 + 1);
}

}  // namespace
