/*
 * Table-driven checks of the text helpers, plus a round trip through python3's urllib showing that
 * every non-NUL byte survives percent encoding.
 */
#include "common/kit/kit_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/run_program.h"

namespace {

// Turns a result into a comparable string, with "<null>" for a null result, so the null cases fit
// in the same tables as the rest.
std::string Word(const std::unique_ptr<char[]>& text) { return text ? text.get() : "<null>"; }

TEST(KitTextTest, FirstCommandWordKeepsQuotedBlanks) {
  const struct {
    const char* line;
    const char* word;
  } cases[] = {
      {nullptr, "<null>"},
      {"", ""},
      {"   ", ""},
      {"prog -a b", "prog"},
      {" \t\n prog", "prog"},
      {"  \"C:\\Program Files\\x.exe\" -y", "\"C:\\Program Files\\x.exe\""},
      {"C:\\a\" b\"c d", "C:\\a\" b\"c"},
      {"\"unclosed quote runs on", "\"unclosed quote runs on"},
      {"a\tb", "a"},
      {"a\rb", "a"},
  };
  // The input line is printed on failure so that the failing case can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(Word(FirstCommandWord(c.line)), c.word) << (c.line ? c.line : "(null)");
  }
  // No length limit: a long quoted path comes back whole.
  const std::string path = "\"" + std::string(5000, 'p') + " q\"";
  EXPECT_EQ(Word(FirstCommandWord(("  " + path + " -x").c_str())), path);
}

TEST(KitTextTest, ToBackslashesReplacesEverySlash) {
  EXPECT_EQ(Word(ToBackslashes(nullptr)), "<null>");
  EXPECT_EQ(Word(ToBackslashes("")), "");
  EXPECT_EQ(Word(ToBackslashes("C:/a//b\\c/")), "C:\\a\\\\b\\c\\");
}

TEST(KitTextTest, PercentEncodeKeepsOnlyAsciiLettersAndDigits) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {nullptr, "<null>"},          {"", ""},
      {"a b/c", "a%20b%2fc"},       {"\xE9", "%e9"},
      {"\xFF\x01", "%ff%01"},       {"AZaz09", "AZaz09"},
      {"-_.~%", "%2d%5f%2e%7e%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Word(PercentEncode(c.text)), c.encoded);
  }
}

// Every byte from 1 to 255 comes back whole when python3's urllib decodes the encoding.
TEST(KitTextTest, PercentEncodingDecodesBackWithUrllib) {
  // Fails rather than skips, so a machine without python3 cannot pass the round trip silently.
  if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string encoded = Word(PercentEncode(all.c_str()));
  // The 62 ASCII letters and digits stay one byte each, and the other 193 bytes from 1 to 255 take
  // three each: 62 + 579 = 641.
  EXPECT_EQ(encoded.size(), 62u + 3u * (255u - 62u));
  auto decoded = plat::testing::RunProgram(
      {"python3", "-c",
       "import sys, urllib.parse\n"
       "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.read()))"},
      encoded);
  ASSERT_TRUE(decoded && decoded->exit_code == 0) << (decoded ? decoded->err : "not started");
  // The decoded bytes must equal the input exactly, order included.
  EXPECT_EQ(decoded->out, all);
}

}  // namespace
