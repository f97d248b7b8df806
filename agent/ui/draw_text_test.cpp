/*
 * Tests the break-point rule and DrawWrappedText on a memory canvas using the environment's normal
 * font. Each fixture test gets a white 400 × 300 bitmap and uses Width to pick rectangle widths
 * that end at chosen characters. The tests check the returned height, the rectangle's new bottom
 * and the copy of the lines, which SplitLines splits back apart. Drawing is checked by counting
 * the rows that hold non-white pixels.
 */
#include "agent/ui/draw_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/ui/window_env.h"
#include "platform/gdi.h"

namespace {

// Splits at each line feed. A text without one, including the empty text, gives one element, and a
// closing line feed gives an empty last element.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// A white memory canvas with the environment's normal font selected.
class DrawTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bitmap gives the context a 400 × 300 surface to draw on. The font selected after it is
    // the one the tested code measures with.
    dc_ = plat::CreateCompatibleDC(nullptr);
    bitmap_ = plat::CreateCompatibleBitmap(dc_, kWidth, kHeight);
    plat::SelectObject(dc_, plat::ToObject(bitmap_));
    plat::SelectObject(dc_, plat::ToObject(env_.normal_font));
    Clear();
    // Rows are expected to step by the environment's normal line height.
    line_height_ = env_.normal_line_height;
  }
  void TearDown() override {
    plat::DeleteDC(dc_);
    plat::DeleteObject(plat::ToObject(bitmap_));
  }
  void Clear() {
    plat::RECT all{0, 0, kWidth, kHeight};
    plat::FillRect(dc_, &all, reinterpret_cast<plat::HBRUSH>(plat::GetStockObject(plat::WHITE_BRUSH)));
  }
  int Width(const std::string& text) {
    plat::SIZE size{};
    plat::GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  // Counts the rows that hold any non-white pixel, leaving each row at its first one; zero means
  // nothing was drawn since the last Clear.
  int InkedRows() {
    int rows = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (plat::GetPixel(dc_, x, y) != plat::RGB(255, 255, 255)) {
          ++rows;
          break;
        }
      }
    }
    return rows;
  }

  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;
  ngw_WindowEnvC env_;
  plat::HDC dc_ = nullptr;
  plat::HBITMAP bitmap_ = nullptr;
  int line_height_ = 0;
};

TEST(LineBreakPointTest, SeparatorsBreakOutsideDrivesSharesAndSchemes) {
  struct CaseT {
    const char* text;
    std::size_t index;
    bool breaks;
  };
  // Index 2 in "ab" is the closing NUL, which counts as a blank and so as a break point.
  const CaseT cases[] = {
      {"C:\\dir\\file", 2, false},    // after the drive's colon
      {"C:\\dir\\file", 6, true},     // between directories
      {"\\\\server\\share", 0, false},  // the first character
      {"\\\\server\\share", 1, false},  // after a backslash
      {"\\\\server\\share", 8, true},
      {"http://host/a", 5, false},  // after the scheme's colon
      {"http://host/a", 6, false},  // the second slash
      {"http://host/a", 11, true},
      {"a//b", 1, false},  // followed by a slash
      {"a b", 1, true},
      {"a\tb", 1, true},
      {"ab", 2, true},  // the end
      {"ab", 0, false},
  };
  for (const CaseT& c : cases) {
    EXPECT_EQ(IsLineBreakPoint(c.text, c.index), c.breaks) << c.text << " at " << c.index;
  }
}

TEST_F(DrawTextTest, TextWithoutSeparatorsIsOneWordBreakingDraw) {
  const char* text = "Installing the sample package and its three components now";
  plat::RECT ours{0, 0, 120, 0};
  plat::RECT direct = ours;
  // Text without separators, measured without a copy, must match the platform's word-breaking
  // measure, rectangle included.
  const int height = DrawWrappedText(dc_, text, &ours, true, false, nullptr);
  const int expected = plat::DrawTextA(dc_, text, -1, &direct,
                                       plat::DT_EXPANDTABS | plat::DT_NOPREFIX |
                                           plat::DT_CALCRECT | plat::DT_WORDBREAK);
  EXPECT_EQ(height, expected);
  EXPECT_GT(height, line_height_);
  EXPECT_EQ(ours.right, direct.right);
  EXPECT_EQ(ours.bottom, direct.bottom);
}

TEST_F(DrawTextTest, LongPathsBreakAfterBackslashesButNotAfterTheDrive) {
  const std::string path = "Copying C:\\Windows\\System32\\drivers\\etc\\hosts";
  // Each width ends inside a word, so every line must fall back to an earlier break: the blank or
  // a backslash.
  for (int width : {Width("C:\\Win"), Width("C:\\Windows\\Sys"),
                    Width("C:\\Windows\\System32\\dr")}) {
    plat::RECT rect{10, 10, 10 + width, 10};
    std::string copy;
    const int height = DrawWrappedText(dc_, path.c_str(), &rect, true, false, &copy);
    const std::vector<std::string> lines = SplitLines(copy);
    ASSERT_GE(lines.size(), 3u) << width;
    EXPECT_EQ(height, static_cast<int>(lines.size()) * line_height_);
    EXPECT_EQ(rect.bottom, 10 + height);
    // Every line but the last ends at the blank or after a backslash.
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      joined += lines[i];
      // The blank after "Copying" is dropped from the copy and put back here, so that the joined
      // lines equal the path.
      if (lines[i] == "Copying") {
        joined += ' ';
      } else if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].back(), '\\') << copy;
      }
    }
    EXPECT_EQ(joined, path);
    // No line may end at the drive's colon or at the backslash right after it.
    EXPECT_EQ(copy.find(":\\\n"), std::string::npos) << copy;
    EXPECT_EQ(copy.find(":\n"), std::string::npos) << copy;
  }
}

TEST_F(DrawTextTest, APathWithoutBlanksThatFitsNoWordBreakStaysOneLine) {
  const char* path = "C:\\Windows\\System32\\drivers\\etc\\hosts";
  // The word-breaking measure gives the path a single row, so it is drawn as one line although it
  // is far wider than the rectangle.
  plat::RECT rect{0, 0, Width("C:\\Win"), 0};
  std::string copy;
  EXPECT_EQ(DrawWrappedText(dc_, path, &rect, true, false, &copy), line_height_);
  EXPECT_EQ(copy, path);
}

TEST_F(DrawTextTest, UrlsNeverBreakBetweenTheSchemesSlashes) {
  const std::string url = "http://downloads.example.com/packages/sample/setup.msi";
  // Even at the width of "http:", the scheme and host stay whole on the first line, because the
  // first break point is the slash after the host.
  for (int width : {Width("http:"), Width("http://down"), Width("http://downloads.example.com/pa")}) {
    plat::RECT rect{0, 0, width, 0};
    std::string copy;
    DrawWrappedText(dc_, url.c_str(), &rect, true, true, &copy);
    EXPECT_EQ(copy.find(":/\n"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("/\n/"), std::string::npos) << copy;
    EXPECT_EQ(copy.rfind("http://downloads.example.com/", 0), 0u) << copy;
    std::string joined = copy;
    // Removing the line feeds must give back the URL: separators stay in their lines and no
    // character is lost.
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    EXPECT_EQ(joined, url);
  }
}

TEST_F(DrawTextTest, CopiesHoldTheLinesAsDrawn) {
  struct CaseT {
    const char* text;
    const char* wide_enough_for;  // the rectangle's width
    const char* copy;
  };
  const CaseT cases[] = {
      // Fits on one line: copied unchanged.
      {"C:\\temp\\a.txt", "C:\\temp\\a.txt and more", "C:\\temp\\a.txt"},
      // Two lines: exactly one line feed; the blank at the break is dropped.
      {"Copying C:\\temp\\archive.zip", "Copying C:\\tem", "Copying\nC:\\temp\\\narchive.zip"},
      // A line feed ends a line; the blanks after a break are skipped.
      {"a/b\nc/d", "a/b c/d and much more", "a/b\nc/d"},
      {"see C:\\x   \n  next", "see C:\\x next and much more", "see C:\\x   \nnext"},
      // An over-long piece stays one line (the drive's backslash is no break), and a closing
      // blank ends the text.
      {"x C:\\averyveryverylongfoldername ", "x C:\\a", "x\nC:\\averyveryverylongfoldername"},
  };
  // Example for the last case: in the width of "x C:\a", "x" fits. The next break is the closing
  // blank, and that piece is too wide, so the first line is "x". The rest has no earlier break, so
  // it stays one over-long line, and the blank after it leads to the end.
  for (const CaseT& c : cases) {
    plat::RECT rect{0, 0, Width(c.wide_enough_for), 0};
    std::string copy;
    const int height = DrawWrappedText(dc_, c.text, &rect, true, false, &copy);
    EXPECT_EQ(copy, c.copy) << c.text;
    const auto lines = static_cast<int>(SplitLines(copy).size());
    EXPECT_EQ(height, lines * line_height_) << c.text;
  }
}

TEST_F(DrawTextTest, DrawingTakesTheMeasuredRowsOnly) {
  const char* text = "\\\\server\\share\\packages\\sample\\setup.msi";
  plat::RECT measured{0, 0, Width("\\\\server\\share\\pa"), 0};
  const int height = DrawWrappedText(dc_, text, &measured, true, false, nullptr);
  // Measuring only must leave the canvas white.
  EXPECT_EQ(InkedRows(), 0);
  // The rectangle is taller than the text, so rows below the returned height must stay white:
  // drawing covers only the measured rows.
  plat::RECT drawn{0, 0, measured.right, kHeight};
  EXPECT_EQ(DrawWrappedText(dc_, text, &drawn, false, false, nullptr), height);
  EXPECT_GT(InkedRows(), 0);
  for (int y = height; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(plat::GetPixel(dc_, x, y), plat::RGB(255, 255, 255)) << x << "," << y;
    }
  }
}

TEST_F(DrawTextTest, HugeAndUndecodableTextsAreDrawnWithoutFault) {
  // Path pieces are repeated past 10000 characters, with format-like sequences and high bytes
  // between the backslashes.
  std::string long_path;
  while (long_path.size() < 10000) long_path += "C:\\%s%d%n\xff\x81\x9d\\";
  std::string long_word(10000, '%');
  for (const std::string& text : {long_path, long_word}) {
    // The widths range from one pixel, narrower than any character, up to the whole canvas.
    for (int width : {1, 60, 400}) {
      Clear();
      plat::RECT rect{0, 0, width, kHeight};
      std::string copy;
      const int height = DrawWrappedText(dc_, text.c_str(), &rect, false, true, &copy);
      EXPECT_GT(height, 0);
      // Heights must be whole rows. The copy must not be longer than the text, since the blanks
      // dropped at breaks make room for the added line feeds.
      EXPECT_EQ(height % line_height_, 0);
      EXPECT_LE(copy.size(), text.size());
    }
  }
}

}  // namespace
