/*
 * Checks ForEachTextLine by writing bytes to a temporary file and collecting every line it visits.
 */
#include "agent/install/records/install_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> LinesOf(const std::string& bytes, int piece_size) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  // Yields no lines when no temporary file can be made; the EXPECT above has already recorded the
  // failure.
  if (stream == nullptr) return {};
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  std::vector<std::string> lines;
  ForEachTextLine(stream, piece_size, [&lines](const std::string& line) { lines.push_back(line); });
  std::fclose(stream);
  return lines;
}

struct TextLinesCaseT {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(ForEachTextLineTest, LinesComeWholeWithoutTheirEnds) {
  const std::string long_line(50, 'x');
  const TextLinesCaseT cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"a\rb\n\rc", {"a", "b", "c"}},
      {long_line + "\n" + long_line, {long_line, long_line}},
      {std::string("x\0y\nz\n", 6), {"x", "z"}},
  };
  for (const TextLinesCaseT& c : cases) {
    // A piece size of 7 spreads each 50-character line over several reads, so getting whole lines
    // back shows the pieces are joined. Empty input yields no line at all.
    EXPECT_EQ(LinesOf(c.bytes, 7), c.lines) << c.bytes;
  }
}

}  // namespace
