/*
 * Unit tests of the text utilities, mostly as case tables. Positions are reported as offsets, or
 * -1 for null, and line reading goes through a temporary file. Escapes are checked against exact
 * encodings and by decoding the encoding back. ResizeBuffer is walked through a sequence of grow
 * and shrink steps with slack 4 and 50 percent growth.
 */
#include "common/runtime/text_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ToLowerInPlaceTest, LowersAsciiLettersOnly) {
  // The two high bytes are not ASCII letters and must come back unchanged.
  char text[] = "AbC-XYZ 09 \xC4\xD6";
  EXPECT_EQ(ToLowerInPlace(text), text);
  EXPECT_STREQ(text, "abc-xyz 09 \xC4\xD6");
  EXPECT_EQ(ToLowerInPlace(nullptr), nullptr);
}

TEST(FindTextNoCaseTest, FindsTheFirstPlaceIgnoringCase) {
  struct Case {
    const char* text;
    const char* pattern;
    int position;  // -1: null
  };
  // The aaab case needs a restart after the partial match at 0; abc with abcd has a pattern longer
  // than the rest of the text.
  const Case cases[] = {
      {"Hello World", "WORLD", 6},
      {"abcabc", "CA", 2},
      {"abc", "abcd", -1},
      {"abc", "", -1},
      {"", "a", -1},
      {"aaab", "AAB", 1},
      {"xyz", "q", -1},
      {"ABC", "abc", 0},
  };
  for (const Case& c : cases) {
    const char* found = FindTextNoCase(c.text, c.pattern);
    EXPECT_EQ(found ? found - c.text : -1, c.position) << c.text << " / " << c.pattern;
  }
  EXPECT_EQ(FindTextNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(FindTextNoCase("a", nullptr), nullptr);
}

TEST(FindLastTextTest, FindsTheLastExactPlace) {
  struct Case {
    const char* text;
    const char* pattern;
    int position;
  };
  // In aaaa the overlapping match at 2 is the last start, not 0.
  const Case cases[] = {
      {"a/b/c", "/", 3}, {"abcabc", "abc", 3}, {"abc", "ABC", -1}, {"aaaa", "aa", 2},
      {"abc", "", -1},   {"", "a", -1},        {"ab", "abc", -1},  {"xabc", "abc", 1},
  };
  for (const Case& c : cases) {
    const char* found = FindLastText(c.text, c.pattern);
    EXPECT_EQ(found ? found - c.text : -1, c.position) << c.text << " / " << c.pattern;
  }
}

// The lines ReadTextLine gives for the bytes, with a buffer of the size; "<null>" ends the list.
std::vector<std::string> ReadLines(const std::string& bytes, int size) {
  // A real stream, so the line reader's file locking and pushback act on it.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (!file) return {};
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  std::vector<std::string> lines;
  std::vector<char> buffer(static_cast<size_t>(size));
  // The guard caps the loop at 100 reads in case the reader keeps returning lines.
  for (int guard = 0; guard < 100; ++guard) {
    const char* line = ReadTextLine(buffer.data(), size, file);
    if (!line) {
      lines.push_back("<null>");
      break;
    }
    lines.push_back(line);
  }
  std::fclose(file);
  return lines;
}

TEST(ReadTextLineTest, EveryLineEndGivesOneLf) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // LF CR, like CR LF, is one line end; CR and LF alone each end a line, and a final line without
  // an end is returned as it is.
  const Case cases[] = {
      {"a\r\nb\n\r", {"a\n", "b\n", "<null>"}},
      {"one\ntwo\rthree\r\nfour\n\rfive",
       {"one\n", "two\n", "three\n", "four\n", "five", "<null>"}},
      {"\n\n", {"\n", "\n", "<null>"}},
      {"\r\r", {"\n", "\n", "<null>"}},
      {"\n\r\n", {"\n", "\n", "<null>"}},
      {"", {"<null>"}},
      {"last", {"last", "<null>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLines(c.bytes, 64), c.lines) << c.bytes;
}

TEST(ReadTextLineTest, LongLinesComeInPieces) {
  // A 4-byte buffer holds three characters and the NUL.
  EXPECT_EQ(ReadLines("abcdefg\nh", 4),
            (std::vector<std::string>{"abc", "def", "g\n", "h", "<null>"}));
  // The buffer fills before the LF, which then comes back as a line of its own.
  EXPECT_EQ(ReadLines("ab\ncd", 3), (std::vector<std::string>{"ab", "\n", "cd", "<null>"}));
}

TEST(ReadTextLineTest, UnusableArgumentsGiveNull) {
  char buffer[4] = "xyz";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("data\n", file);
  std::rewind(file);
  // Size 1 empties the buffer; the following calls are refused before touching the stream.
  EXPECT_EQ(ReadTextLine(buffer, 1, file), nullptr);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ReadTextLine(buffer, 0, file), nullptr);
  EXPECT_EQ(ReadTextLine(nullptr, 4, file), nullptr);
  EXPECT_EQ(ReadTextLine(buffer, 4, nullptr), nullptr);
  // Nothing was consumed.
  EXPECT_STREQ(ReadTextLine(buffer, 4, file), "dat");
  std::fclose(file);
}

TEST(DecodeEscapesTest, DecodesEachForm) {
  struct Case {
    const char* input;
    std::string output;
  };
  // \3777 and \18 show octal stopping after three digits or at a non-octal digit; \4 is not octal
  // since it starts above 3, and a bare \x gives a NUL.
  const Case cases[] = {
      {"\\101\\x41\\q", "AAq"},
      {"\\\\", "\\"},
      {"\\b\\f\\n\\r\\t\\v", "\x08\x0C\x0A\x0D\x09\x0B"},
      {"\\0", std::string(1, '\0')},
      {"\\377x", "\xFFx"},
      {"\\3777",
       "\xFF"
       "7"},
      {"\\18",
       "\x01"
       "8"},
      {"\\4", "4"},
      {"\\\"", "\""},
      {"\\x", std::string(1, '\0')},
      {"\\x4g", "\x04g"},
      {"\\x414", "A4"},
      {"end\\", "end"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    std::vector<char> text(c.input, c.input + std::strlen(c.input) + 1);
    char* result = DecodeEscapes(text.data());
    EXPECT_EQ(result, text.data());
    // The decoded text may hold a NUL; compare up to the output's length.
    EXPECT_EQ(std::string(result, c.output.size()), c.output) << c.input;
  }
  EXPECT_EQ(DecodeEscapes(nullptr), nullptr);
}

TEST(EncodeEscapesTest, EncodesControlsQuotesAndBackslashes) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"\t\"\x01", "\\t\\\"\\001"},
      {"a\\b", "a\\\\b"},
      {"\x08\x0A\x0B\x0C\x0D", "\\b\\n\\v\\f\\r"},
      {"\x7F\x1F", "\\177\\037"},
      {"caf\xE9 \x80", "caf\xE9 \x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::size_t length = EncodeEscapes(c.input, nullptr, 0);
    EXPECT_EQ(length, std::strlen(c.output)) << c.input;
    std::vector<char> buffer(length + 1, 'x');
    EXPECT_EQ(EncodeEscapes(c.input, buffer.data(), buffer.size()), length);
    EXPECT_STREQ(buffer.data(), c.output);
    // Decoding gives the text back.
    EXPECT_STREQ(DecodeEscapes(buffer.data()), c.input);
  }
  // Two-character escapes for the tab and the quote plus a three-digit octal for 0x01: 2 + 2 + 4 =
  // 8.
  EXPECT_EQ(EncodeEscapes("\t\"\x01", nullptr, 0), 8u);
}

TEST(EncodeEscapesTest, ShortBufferIsCutAndAlwaysTerminated) {
  char buffer[6];
  std::memset(buffer, 'x', sizeof(buffer));
  // Six bytes keep five characters, cutting the octal escape after its backslash, and the NUL; the
  // full length 8 is still returned.
  EXPECT_EQ(EncodeEscapes("\t\"\x01", buffer, sizeof(buffer)), 8u);
  EXPECT_STREQ(buffer, "\\t\\\"\\");
  char one[1] = {'x'};
  EXPECT_EQ(EncodeEscapes("abc", one, 1), 3u);
  EXPECT_EQ(one[0], '\0');
}

TEST(ResizeBufferTest, GrowsAndShrinksByThePolicy) {
  std::int32_t capacity = 0;
  auto* buffer = static_cast<std::int32_t*>(
      ResizeBuffer(nullptr, 0, 10, &capacity, sizeof(std::int32_t), 4, 50));
  ASSERT_NE(buffer, nullptr);
  // Count 10 with 50 percent gives 15, above the 10 + 4 slack minimum.
  EXPECT_EQ(capacity, 15);
  for (int i = 0; i < 10; ++i) buffer[i] = i * 7;

  struct Step {
    std::int32_t used, added;
    std::int32_t capacity_after;
    bool moved;
  };
  // Each step gives the state before the call, the expected capacity and whether a new block was
  // made. The first step keeps capacity 15: its target 22 is above it, but the count of 15 still
  // fits.
  const Step steps[] = {
      {10, 5, 15, false},   // 15 elements fit
      {15, 1, 24, true},    // 16 * 1.5 = 24
      {16, -4, 24, false},  // 12: target 18, not below 24 * 100 / 150 = 16
      {12, -11, 5, true},   // 1: target 1 + slack 4 = 5
  };
  for (const Step& step : steps) {
    void* before = buffer;
    buffer = static_cast<std::int32_t*>(
        ResizeBuffer(buffer, step.used, step.added, &capacity, sizeof(std::int32_t), 4, 50));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(capacity, step.capacity_after) << step.used << " + " << step.added;
    EXPECT_EQ(buffer != before, step.moved) << step.used << " + " << step.added;
    EXPECT_EQ(buffer[0], 0);  // kept through every move
  }
  // A count of 0 frees the block and clears the capacity.
  EXPECT_EQ(ResizeBuffer(buffer, 1, -1, &capacity, sizeof(std::int32_t), 4, 50), nullptr);
  EXPECT_EQ(capacity, 0);
}

TEST(ResizeBufferTest, CopiesOnlyWhatWasUsedAndHeld) {
  std::int32_t capacity = 0;
  // No growth and no slack, so the capacity equals the count.
  auto* buffer = static_cast<char*>(ResizeBuffer(nullptr, 0, 3, &capacity, 1, 0, 0));
  ASSERT_EQ(capacity, 3);
  std::memcpy(buffer, "abc", 3);
  // A caller that claims more elements than the block holds gets only the block copied.
  buffer = static_cast<char*>(ResizeBuffer(buffer, 50, 0, &capacity, 1, 0, 0));
  ASSERT_EQ(capacity, 50);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  std::free(buffer);
}

}  // namespace
