/*
 * Drives a progress bar window on an in-memory desktop through its progress messages, checking
 * both the state it keeps and the pixels it paints, and then checks the free functions that format
 * a percentage, byte counts, remaining time and a transfer rate. The fixture registers a parent
 * window class and creates a popup parent with a bar inside it for every test. It tears them down
 * bar first, then parent, then the desktop. Send delivers a message straight to the bar's window,
 * and MiddleRow shows the parent and samples one pixel row of its capture.
 */
#include "agent/ui/progress_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ui/progress_texts.h"
#include "agent/ui/string_manager.h"
#include "platform/gdi.h"
#include "platform/ui.h"

namespace {

constexpr char kParentClass[] = "korrimatTestBarParent";

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memory desktop has to exist before any window is created, so every window below lives on
    // it.
    plat::uitest::UseMemoryDesktop();
    // env_ gets the fixture's string manager before it is handed to the class registration and to
    // the bar.
    env_.string_manager = &strings_;
    ngw_RegisterWindowClass(&env_, kParentClass);
    parent_ = plat::CreateWindowExA(0, kParentClass, "bar", plat::WS_POPUP, 0, 0, 220, 40,
                                    nullptr, nullptr, nullptr, nullptr);
    // The bar's area sits inside the 220 by 40 parent. MiddleRow relies on this when it samples
    // columns 12 to 207 on row 20.
    bar_ = std::make_unique<ngw_ProgressBarWinC>(&env_, 10, 10, 210, 30);
    bar_->Create(parent_, false, 0, 0);
    // An ASSERT in SetUp ends the test here if the bar has no window, so no test body runs against
    // a null handle.
    ASSERT_NE(bar_->window(), nullptr);
  }
  void TearDown() override {
    // The bar is destroyed before its parent window. The pending messages are then drained before
    // the desktop ends.
    bar_.reset();
    plat::DestroyWindow(parent_);
    PumpPendingMessages(nullptr, nullptr);
    plat::uitest::EndMemoryDesktop();
  }
  plat::LRESULT Send(plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam = 0) {
    return plat::SendMessageA(bar_->window(), message, wparam, lparam);
  }
  // The colours along the bar's middle row, as the parent's pixels show them.
  std::vector<plat::COLORREF> MiddleRow() {
    // The parent is shown first so that the capture holds painted pixels.
    plat::ShowWindow(parent_, plat::SW_SHOW);
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    plat::uitest::Capture(parent_, &width, &height, &pixels);
    std::vector<plat::COLORREF> row;
    // Row 20 is midway between 10 and 30. Columns 12 to 207 stay two pixels inside the bar's edges
    // at 10 and 210, which gives 196 samples.
    for (int x = 12; x < 208; ++x) {
      // The capture is row-major, so pixel (x, y) is at index y * width + x.
      const std::uint32_t p = pixels[static_cast<std::size_t>(20 * width + x)];
      // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7 of the captured
      // word.
      row.push_back(plat::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    return row;
  }

  ngw_WindowEnvC env_;
  ngi_StringManagerC strings_;
  plat::HWND parent_ = nullptr;
  std::unique_ptr<ngw_ProgressBarWinC> bar_;
};

// The cases run in order on one bar, each starting from the state the previous one left. The
// result column is what the message returns, which is the previous position, step or range: a
// refused SETPOS of 101 still returns 42. SETRANGE returns the old range packed as maximum << 16 |
// minimum, for example 100 << 16 for 0..100. Narrowing the range to 10..60 pulls the position from
// 100 down to 60. A DELTAPOS of -1 passed as an unsigned WPARAM acts as a huge forward delta and
// stops at the maximum 10000.
TEST_F(ProgressBarTest, AnswersTheProgressMessages) {
  struct CaseT {
    plat::UINT message;
    plat::WPARAM wparam;
    plat::LPARAM lparam;
    plat::LRESULT result;
    std::uint32_t position;
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint32_t step;
  };
  const CaseT cases[] = {
      {plat::PBM_SETPOS, 42, 0, 0, 42, 0, 100, 10},
      {plat::PBM_SETPOS, 101, 0, 42, 42, 0, 100, 10},  // outside: unchanged
      {plat::PBM_STEPIT, 0, 0, 42, 52, 0, 100, 10},
      {plat::PBM_DELTAPOS, 30, 0, 52, 82, 0, 100, 10},
      {plat::PBM_DELTAPOS, 30, 0, 82, 100, 0, 100, 10},  // held at the maximum
      {plat::PBM_STEPIT, 0, 0, 100, 100, 0, 100, 10},    // would pass the maximum
      {plat::PBM_SETSTEP, 100, 0, 10, 100, 0, 100, 10},  // not below the maximum
      {plat::PBM_SETSTEP, 25, 0, 10, 100, 0, 100, 25},
      {plat::PBM_SETRANGE, 0, plat::MAKELPARAM(50, 20), 0, 100, 0, 100, 25},  // refused
      {plat::PBM_SETRANGE, 0, plat::MAKELPARAM(10, 60), 100 << 16, 60, 10, 60, 25},
      {plat::PBM_SETPOS, 5, 0, 60, 60, 10, 60, 25},
      {plat::PBM_SETRANGE, 0, plat::MAKELPARAM(0, 10000), (60 << 16) | 10, 60, 0, 10000, 25},
      {plat::PBM_SETPOS, 0xFFFFFFFFu, 0, 60, 60, 0, 10000, 25},
      {plat::PBM_DELTAPOS, static_cast<plat::WPARAM>(-1), 0, 60, 10000, 0, 10000, 25},
  };
  for (const CaseT& c : cases) {
    // The message id is streamed in hex so that a failure names the case.
    EXPECT_EQ(Send(c.message, c.wparam, c.lparam), c.result) << std::hex << c.message;
    EXPECT_EQ(bar_->position(), c.position) << std::hex << c.message;
    EXPECT_EQ(bar_->minimum(), c.minimum);
    EXPECT_EQ(bar_->maximum(), c.maximum);
    EXPECT_EQ(bar_->step(), c.step);
  }
}

TEST_F(ProgressBarTest, FillsUpToThePositionWithThePercentageInTwoColours) {
  // The fill is expected in the highlight colour and the unfilled part in the button-face colour.
  const plat::COLORREF fill = plat::GetSysColor(plat::COLOR_HIGHLIGHT);
  const plat::COLORREF face = plat::GetSysColor(plat::COLOR_BTNFACE);
  std::vector<plat::COLORREF> row = MiddleRow();
  // Position 0: no fill and no text.
  for (plat::COLORREF c : row) ASSERT_EQ(c, face);
  Send(plat::PBM_SETPOS, 42);
  row = MiddleRow();
  // The client starts two pixels in (the client edge); 42% of its width is filled.
  const plat::RECT client = [&] {
    plat::RECT r{};
    plat::GetClientRect(bar_->window(), &r);
    return r;
  }();
  EXPECT_GT(client.right, 0);
  // Text pixels are counted in two colours: caption text over the fill and button text over the
  // face.
  int filled = 0;
  int text_on_fill = 0;
  int text_on_face = 0;
  for (plat::COLORREF c : row) {
    if (c == fill) ++filled;
    if (c == plat::GetSysColor(plat::COLOR_CAPTIONTEXT)) ++text_on_fill;
    if (c == plat::GetSysColor(plat::COLOR_BTNTEXT)) ++text_on_face;
  }
  // 42% of the 196 sampled columns is about 82. The bounds leave room for the edge and for text
  // pixels that replace fill pixels.
  EXPECT_GT(filled, 60);
  EXPECT_LT(filled, 90);
  // At least one text pixel in either colour shows that the percentage was drawn.
  EXPECT_GT(text_on_fill + text_on_face, 0);
}

// With painting off, a SETPOS still changes the position and returns the previous one, 0.
TEST_F(ProgressBarTest, PaintingOffChangesTheStateOnly) {
  bar_->set_painting(false);
  EXPECT_EQ(Send(plat::PBM_SETPOS, 70), 0);
  EXPECT_EQ(bar_->position(), 70u);
  // Painting is turned back on before the fixture tears the bar down.
  bar_->set_painting(true);
}

TEST(ProgressTextsTest, TheBarsAndRowsTexts) {
  ngi_StringManagerC strings;
  // A negative percentage and a null string manager both give an empty text.
  EXPECT_EQ(PercentText(&strings, -1), "");
  EXPECT_EQ(PercentText(&strings, 42), "42%");
  EXPECT_EQ(PercentText(nullptr, 42), "");
  struct ByteCaseT {
    std::int64_t done;
    std::int64_t total;
    const char* text;
  };
  // The counts are in KB. A side of 1024 or more is shown in MB with one decimal, and each side is
  // chosen on its own: 1023 stays in KB while its total of 1024 becomes 1.0 MB, and 1536 becomes
  // 1.5 MB.
  for (const ByteCaseT& c : {ByteCaseT{1023, 1024, "1023 KB of 1.0 MB"},
                             ByteCaseT{1024, 2048, "1.0 MB of 2.0 MB"},
                             ByteCaseT{0, 500, "0 KB of 500 KB"},
                             ByteCaseT{1536, 10240, "1.5 MB of 10.0 MB"}}) {
    EXPECT_EQ(ByteCountText(&strings, c.done, c.total), c.text);
  }
  struct TimeCaseT {
    std::int64_t seconds;
    const char* text;
  };
  // Zero seconds gives an empty text. Once a larger unit appears, every smaller unit follows even
  // when it is zero. 7384 is 2 * 3600 + 3 * 60 + 4.
  for (const TimeCaseT& c : {TimeCaseT{0, ""}, TimeCaseT{59, "59 sec"}, TimeCaseT{60, "1 min 0 sec"},
                             TimeCaseT{3599, "59 min 59 sec"}, TimeCaseT{3600, "1 hr 0 min 0 sec"},
                             TimeCaseT{7384, "2 hr 3 min 4 sec"}}) {
    EXPECT_EQ(RemainingTimeText(&strings, c.seconds), c.text);
  }
  // With the third argument 0 the result is 0. Otherwise the cases round the quotient half up:
  // 1049 / 100 = 10.49 gives 10, and 1050 / 100 = 10.5 gives 11.
  EXPECT_EQ(RemainingSeconds(0, 1000, 0), 0);
  EXPECT_EQ(RemainingSeconds(0, 1000, 100), 10);
  EXPECT_EQ(RemainingSeconds(0, 1049, 100), 10);
  EXPECT_EQ(RemainingSeconds(0, 1050, 100), 11);
  struct RateCaseT {
    double rate;
    const char* text;
  };
  // The rate is in bytes per second. Below 512 KB it is shown in KB, and from 512 KB on in MB, so
  // 512 * 1024 gives 0.5 MB/sec. A zero rate gives an empty text.
  for (const RateCaseT& c : {RateCaseT{0, ""}, RateCaseT{511.9 * 1024, "511.9 KB/sec"},
                             RateCaseT{512.0 * 1024, "0.5 MB/sec"}, RateCaseT{1024, "1.0 KB/sec"}}) {
    EXPECT_EQ(RateText(&strings, c.rate), c.text);
  }
}

}  // namespace
