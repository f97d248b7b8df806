/*
 * Table-driven tests of TraceC::Parse and the accessors. Each case gives the flag text, the
 * expected result and only the nonzero words. ExpectWords then checks all 58 words, so a stray bit
 * anywhere fails the case. The remaining tests cover clearing on each Parse, parsing with set
 * false, the words between the two alphabets, and single-bit reads.
 */
#include "common/appprefs/trace_flags.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFFu;

struct ParseCaseT {
  const char* flag_text;
  bool result;
  // Keys are the characters 'A' + index, so characters outside the letters can name words as well.
  std::map<char, std::uint32_t> words;  // every other word must be 0
};

// The words from first to last (inclusive), whole.
std::map<char, std::uint32_t> Whole(char first, char last) {
  std::map<char, std::uint32_t> words;
  // Iterates in character order, so Whole('Y','b') also covers the six words from '[' to '`'.
  for (char c = first; c <= last; ++c) words[c] = kAll;
  return words;
}

void ExpectWords(const TraceC& trace, const std::map<char, std::uint32_t>& expected) {
  for (int i = 0; i < TraceC::kWordCount; ++i) {
    const char letter = static_cast<char>('A' + i);
    const auto found = expected.find(letter);
    const std::uint32_t want = found == expected.end() ? 0u : found->second;
    EXPECT_EQ(trace.Word(letter), want) << "word of '" << letter << "'";
  }
}

TEST(TraceFlagsTest, ParsesLettersRangesAndBits) {
  // "G0,2-4" sets bits 0, 2, 3 and 4: 1+4+8+16 = 29 = 0x1D; H follows the comma and is whole.
  std::map<char, std::uint32_t> g_and_h = {{'G', 0x1Du}, {'H', kAll}};
  std::map<char, std::uint32_t> c_to_f3 = Whole('C', 'E');
  c_to_f3['F'] = 1u << 3;
  // "B3-x" stops at the letter: bits 3 to 31 of B give 0xFFFFFFF8, and x is then parsed as its own
  // item.
  std::map<char, std::uint32_t> b_and_x = {{'B', 0xFFFFFFF8u}, {'x', kAll}};
  const ParseCaseT cases[] = {
      {"", true, {}},
      {"A-z", true, Whole('A', 'z')},
      {"A-", true, Whole('A', 'z')},
      {"a-c", true, Whole('a', 'c')},
      {"Z-A", true, {{'A', kAll}}},
      {"C-F", true, Whole('C', 'F')},
      {"C-F3", true, c_to_f3},
      {"C0", true, {{'C', 1u}}},
      {"G0,2-4,H", true, g_and_h},
      {"N5-", true, {{'N', 0xFFFFFFE0u}}},
      {"N5-,M", true, {{'N', 0xFFFFFFE0u}, {'M', kAll}}},
      {"B3-x", true, b_and_x},
      {"C4 D", true, {{'D', kAll}}},
      {"AB,c", true, {{'A', kAll}, {'B', kAll}, {'c', kAll}}},
      {"  N  B ", true, {}},  // a letter followed by a blank gets nothing
      {"  N  B", true, {{'B', kAll}}},
      {"A=B", true, {{'B', kAll}}},  // '=' after A: A gets nothing
      {"N33", true, {{'N', 2u}}},    // a single bit number is taken modulo 32
      {"N4294967297", true, {{'N', 2u}}},
      {"N30-40", true, {{'N', 0xC0000000u}}},  // a range end above 31 ends at 31
      {"N5-3", true, {}},                      // an empty range
      {"N40-", true, {}},                      // a start above 31
      {"N99999999999999999999-2", true, {}},
      {"A-5", false, {}},
      {"B2- C", false, {}},
      {"D1,E2-=", false, {{'D', 2u}}},  // written before the error: kept
  };
  for (const ParseCaseT& c : cases) {
    SCOPED_TRACE(c.flag_text);
    TraceC trace;
    EXPECT_EQ(trace.Parse(c.flag_text, true), c.result);
    ExpectWords(trace, c.words);
  }
}

// The second Parse must drop every word set by "A-z" apart from bit 1 of C, and a null text must
// clear everything.
TEST(TraceFlagsTest, ParseClearsEveryWordFirst) {
  TraceC trace;
  ASSERT_TRUE(trace.Parse("A-z", true));
  ASSERT_TRUE(trace.Parse("C1", true));
  ExpectWords(trace, {{'C', 2u}});
  ASSERT_TRUE(trace.Parse(nullptr, true));
  ExpectWords(trace, {});
}

// The words are filled first so that a parse which skipped its clear would leave ones behind.
TEST(TraceFlagsTest, ParseWithSetFalseLeavesEveryWordZero) {
  for (const char* flag_text : {"A-z", "G0,2-4,H", "N5-", "C4 D"}) {
    SCOPED_TRACE(flag_text);
    TraceC trace;
    ASSERT_TRUE(trace.Parse("A-z", true));
    EXPECT_TRUE(trace.Parse(flag_text, false));
    ExpectWords(trace, {});
  }
}

// '[' on its own is not a letter and is skipped; this Parse succeeds and only clears, which shows
// that single items cannot reach these words.
TEST(TraceFlagsTest, ReachesTheWordsBetweenTheAlphabetsOnlyThroughRanges) {
  TraceC trace;
  ASSERT_TRUE(trace.Parse("Y-b", true));
  ExpectWords(trace, Whole('Y', 'b'));
  EXPECT_EQ(trace.Word('['), kAll);
  EXPECT_EQ(trace.Word('`'), kAll);
  ASSERT_TRUE(trace.Parse("[", true));
  ExpectWords(trace, {});
}

TEST(TraceFlagsTest, IsSetReadsOneBitOfALetter) {
  TraceC trace;
  // Bits 0 and 31 are the extremes; 0x80000001 is their sum. Bit 32 and the characters '0' and '{'
  // lie outside the ranges and read as unset or 0.
  ASSERT_TRUE(trace.Parse("N0,31", true));
  EXPECT_TRUE(trace.IsSet('N', 0));
  EXPECT_TRUE(trace.IsSet('N', 31));
  EXPECT_FALSE(trace.IsSet('N', 1));
  EXPECT_FALSE(trace.IsSet('N', 32));
  EXPECT_FALSE(trace.IsSet('0', 0));
  EXPECT_EQ(trace.Word('{'), 0u);
  EXPECT_EQ(trace.Words()['N' - 'A'], 0x80000001u);
}

}  // namespace
