/*
 * Tests the heading and activity windows on a memory desktop under a main window, whose regions
 * the child windows join, and checks that the program's activity frames and list icons load. The
 * heading tests paint into a 400 × 200 memory bitmap through PaintInto and inspect the title and
 * body lines it reports. The activity test drives SetState and timer messages, then reads still()
 * and frame().
 */
#include "agent/ui/heading_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/ui/main_window.h"
#include "platform/gdi.h"
#include "platform/ui.h"

namespace {

int LineCount(const std::string& lines) {
  // Counts the line feeds plus one, so the empty text counts as one line.
  return static_cast<int>(std::count(lines.begin(), lines.end(), '\n')) + 1;
}

class HeadingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::uitest::UseMemoryDesktop();
    // The main window exists before any child window is made, so the children have its regions to
    // go into.
    main_ = std::make_unique<ngw_MainWindowC>(&env_, nullptr);
    dc_ = plat::CreateCompatibleDC(nullptr);
    bitmap_ = plat::CreateCompatibleBitmap(dc_, 400, 200);
    plat::SelectObject(dc_, plat::ToObject(bitmap_));
  }
  void TearDown() override {
    plat::DeleteDC(dc_);
    plat::DeleteObject(plat::ToObject(bitmap_));
    // The main window is destroyed and any messages left are removed before the memory desktop
    // ends.
    main_.reset();
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    plat::uitest::EndMemoryDesktop();
  }

  ngw_WindowEnvC env_;
  std::unique_ptr<ngw_MainWindowC> main_;
  plat::HDC dc_ = nullptr;
  plat::HBITMAP bitmap_ = nullptr;
};

TEST_F(HeadingWindowTest, LongTitlesGoBoldAndAreCutAfterTwoLines) {
  ngw_HeadingWinC heading(&env_);
  struct CaseT {
    const char* title;
    int lines;
    bool cut;
  };
  // In a 200 × 60 area, short titles keep one line in the large bold font and the middle title
  // takes two bold lines. The longest title is cut after two lines, ending with an ellipsis and a
  // quote.
  const CaseT cases[] = {
      {"Sample 1.0", 1, false},
      {"Sample package with a much longer name 1.0.2", 2, false},
      {"A sample package whose name is very long indeed and runs over several lines of the "
       "heading window when drawn in bold",
       2, true},
      {"Tiny", 1, false},
  };
  for (const CaseT& c : cases) {
    heading.Update(ngi_OutputStringC(c.title), ngi_OutputStringC("Build 42"));
    std::string title;
    std::string body;
    heading.PaintInto(dc_, plat::RECT{0, 0, 200, 60}, &title, &body);
    EXPECT_EQ(LineCount(title), c.lines) << c.title << " -> " << title;
    // A cut title ends with three dots and a quote.
    const bool cut = title.size() >= 4 && title.compare(title.size() - 4, 4, "...\"") == 0;
    EXPECT_EQ(cut, c.cut) << title;
    EXPECT_EQ(body, "Build 42");
  }
}

TEST_F(HeadingWindowTest, ABodyTallerThanTheRoomEndsWithAnEllipsis) {
  ngw_HeadingWinC heading(&env_);
  std::string long_body;
  for (int i = 0; i < 12; ++i) long_body += "Line of the copyright text\n";
  heading.Update(ngi_OutputStringC("Sample"), ngi_OutputStringC(long_body.c_str()));
  std::string title;
  std::string body;
  // Twelve lines cannot fit in 70 pixels, so the body is cut short and ends with three dots.
  heading.PaintInto(dc_, plat::RECT{0, 0, 300, 70}, &title, &body);
  ASSERT_GE(body.size(), 3u);
  EXPECT_EQ(body.compare(body.size() - 3, 3, "..."), 0) << body;
  EXPECT_LT(LineCount(body), 12);
  // The window sits in the main window's second region.
  ASSERT_NE(heading.window(), nullptr);
  EXPECT_EQ(main_->RegionWindow(1), heading.window());
}

TEST_F(HeadingWindowTest, TheActivityStandsStillOnlyWhileAStatusShows) {
  ngw_ActivityWinC activity(&env_);
  // The main window is shown so that the activity window counts as visible and SetState starts its
  // timer.
  plat::ShowWindow(main_->window(), plat::SW_SHOW);
  struct CaseT {
    std::int32_t state;
    bool status_shown;
    bool still;
  };
  const plat::HWND screen = main_->window();
  // States 0 and 1 never stand still; other states do only while a status screen is set.
  for (const CaseT& c : {CaseT{0, true, false}, CaseT{1, true, false}, CaseT{5, false, false},
                         CaseT{5, true, true}, CaseT{7, true, true}}) {
    env_.status_screen = c.status_shown ? screen : nullptr;
    activity.SetState(c.state);
    EXPECT_EQ(activity.still(), c.still) << c.state;
  }
  env_.status_screen = nullptr;
  ASSERT_NE(activity.window(), nullptr);
  EXPECT_EQ(main_->RegionWindow(2), activity.window());
  // The state changes from 7 to 0, so the frame is reset to 0.
  activity.SetState(0);
  EXPECT_EQ(activity.frame(), 0);
  // 23 ticks step through frames 1 to 23, and the 24th tick wraps back to 0.
  for (int i = 0; i < 23; ++i) {
    plat::SendMessageA(activity.window(), plat::WM_TIMER, ngw_ActivityWinC::kTimer, 0);
  }
  EXPECT_EQ(activity.frame(), 23);
  plat::SendMessageA(activity.window(), plat::WM_TIMER, ngw_ActivityWinC::kTimer, 0);
  EXPECT_EQ(activity.frame(), 0);
}

}  // namespace

namespace {

// The activity animation's frames are the program's own pictures: 24 of 96 x 46, each unlike the
// one before it; the tick and the cross are 16 x 16 icons.
TEST(ProgramImagesTest, TheActivityFramesAndTheListIconsLoadFromTheProgram) {
  const ngw_WindowEnvC env;
  std::vector<std::uint32_t> previous;
  // Each of the 24 frames must be 96 × 46 and differ from the one before it; the first is compared
  // with an empty vector.
  for (int i = 1; i <= 24; ++i) {
    const std::string name = "STATUS" + std::to_string(i);
    plat::HBITMAP frame = static_cast<plat::HBITMAP>(
        plat::LoadImageA(env.module_instance, name.c_str(), plat::IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(frame, nullptr) << name;
    plat::BITMAP info{};
    ASSERT_NE(plat::GetObjectA(plat::ToObject(frame), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 96);
    EXPECT_EQ(info.bmHeight, 46);
    const plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    const plat::HGDIOBJ old = plat::SelectObject(dc, plat::ToObject(frame));
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 46; ++y) {
      for (int x = 0; x < 96; ++x) pixels.push_back(plat::GetPixel(dc, x, y));
    }
    plat::SelectObject(dc, old);
    plat::DeleteDC(dc);
    plat::DeleteObject(plat::ToObject(frame));
    EXPECT_NE(pixels, previous) << name;
    previous = pixels;
  }
  // Besides the 16 × 16 tick and cross, the key and openf icons must be 32 × 32.
  const struct {
    const char* name;
    int size;
  } icons[] = {{"tick", 16}, {"cross", 16}, {"key", 32}, {"openf", 32}};
  for (const auto& wanted : icons) {
    const plat::HICON icon = static_cast<plat::HICON>(plat::LoadImageA(
        env.module_instance, wanted.name, plat::IMAGE_ICON, 0, 0, plat::LR_SHARED));
    ASSERT_NE(icon, nullptr) << wanted.name;
    plat::BITMAP info{};
    ASSERT_NE(plat::GetObjectA(plat::ToObject(icon), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, wanted.size) << wanted.name;
    EXPECT_EQ(info.bmHeight, wanted.size) << wanted.name;
  }
}

}  // namespace
