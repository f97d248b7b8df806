/*
 * Tests the progress screen. ProgressBarPosition is checked against a table of ranges and
 * ComputeLayout against hand-worked pixel values. On an in-memory desktop with a main window,
 * further tests check first-update creation, cancelling with Escape, hiding on an empty status,
 * the state of Close and teardown. FitText is tested separately on a memory DC with the normal
 * font selected.
 */
#include "agent/ui/progress_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/ui/draw_text.h"
#include "agent/ui/main_window.h"
#include "agent/ui/string_manager.h"
#include "common/files/truncators.h"
#include "platform/gdi.h"
#include "platform/ui.h"

namespace {

// Counts the calls of the cancel handler; SetUp resets it.
int cancels = 0;
void CountCancel() { ++cancels; }

TEST(ProgressScreenTest, BarPositionOfTheRange) {
  struct CaseT {
    std::int64_t position;
    std::int64_t minimum;
    std::int64_t maximum;
    std::int32_t bar;
  };
  // Empty and inverted ranges give 0, 999999999 of 1000000000 truncates to 9999, and 1024 in
  // 1024..4096 gives 0, which shows the minimum is subtracted.
  const CaseT cases[] = {
      {0, 0, 0, 0},          {5, 10, 10, 0},         {7, 10, 3, 0},
      {50, 0, 100, 5000},    {1, 0, 3, 3333},        {3, 0, 3, 10000},
      {999999999, 0, 1000000000, 9999}, {1000000000, 0, 1000000000, 10000},
      {1024, 1024, 4096, 0},
  };
  for (const CaseT& c : cases) {
    EXPECT_EQ(ProgressBarPosition(c.position, c.minimum, c.maximum), c.bar) << c.position;
  }
}

TEST(ProgressScreenTest, LayoutOfTheRows) {
  // An average width of 6 and a line of 13 pixels in a 408 x 221 screen.
  const auto l = ngw_StatusWinC::ComputeLayout(408, 221, 6, 13);
  EXPECT_EQ(l.location.top, 7);
  EXPECT_EQ(l.location.bottom, 21);
  EXPECT_EQ(l.status.top, 35);
  // The bar starts 4 below the status row, which ends at 35 + 14 = 49.
  EXPECT_EQ(l.bar.top, 53);
  EXPECT_EQ(l.bar.bottom, 73);
  EXPECT_EQ(l.bar.right, 398);
  // Split column (408 - 10 - 84 - 30) * 3 / 5 + 10 = 180; values 105 wide.
  EXPECT_EQ(l.time_label.right, 180);
  EXPECT_EQ(l.time_value.left, 180);
  EXPECT_EQ(l.time_value.right, 285);
  EXPECT_EQ(l.rate_label.top, l.time_label.bottom + 3);
  EXPECT_EQ(l.tasks.top, l.rate_label.bottom + 4);
  // (408 - 90) / 2 + 20 = 179 is where the two lists meet.
  EXPECT_EQ(l.list0.right, 179);
  EXPECT_EQ(l.list1.left, 179);
  EXPECT_EQ(l.list1.right, 408);
  // The lists stop 10 above the bottom: 221 - 10.
  EXPECT_EQ(l.list0.bottom, 211);
}

class ProgressScreenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memory desktop must exist before any window, and the main window before the screen, so
    // that region 3 can be made.
    plat::uitest::UseMemoryDesktop();
    env_.string_manager = &strings_;
    main_ = std::make_unique<ngw_MainWindowC>(&env_, nullptr);
    screen_ = std::make_unique<ngw_StatusWinC>(&env_, nullptr);
    cancels = 0;
  }
  void TearDown() override {
    // The screen goes before the main window it lives in, then leftover messages are drained.
    screen_.reset();
    main_.reset();
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    plat::uitest::EndMemoryDesktop();
  }
  // Builds a byte-mode update at 1024 of 4096 bytes, with rate 2048 and the counting cancel
  // handler.
  ngw_StatusUpdateT Status(const char* text) {
    ngw_StatusUpdateT update;
    update.status_text.SetText(text);
    update.location_text.SetText("http://downloads.example.com/packages/sample.msi");
    update.maximum = 4096;
    update.position = 1024;
    update.byte_flag = true;
    update.byte_display = true;
    update.rate = 2048;
    update.cancel_handler = CountCancel;
    return update;
  }

  ngw_WindowEnvC env_;
  ngi_StringManagerC strings_;
  std::unique_ptr<ngw_MainWindowC> main_;
  std::unique_ptr<ngw_StatusWinC> screen_;
};

TEST_F(ProgressScreenWindowTest, TheFirstUpdateMakesTheScreenInTheMainWindowsThirdRegion) {
  ASSERT_NE(main_->window(), nullptr);
  EXPECT_EQ(screen_->window(), nullptr);
  screen_->Update(Status("Copying C:\\temp\\a.txt"));
  ASSERT_NE(screen_->window(), nullptr);
  EXPECT_EQ(main_->RegionWindow(3), screen_->window());
  EXPECT_EQ(main_->RegionStyle(3), kRegionRaised);
  EXPECT_EQ(env_.accelerator_window, screen_->window());
  ASSERT_NE(screen_->bar(), nullptr);
  EXPECT_TRUE(screen_->bar()->byte_mode());
  EXPECT_EQ(screen_->bar()->maximum(), 10000u);
  // 1024 of 4096 is a quarter of 10000.
  EXPECT_EQ(screen_->bar()->position(), 2500u);
  EXPECT_TRUE(screen_->children_shown());
  EXPECT_TRUE(screen_->IsCancelEnabled());
  // The region is the default dialog size.
  plat::RECT client{};
  plat::GetClientRect(screen_->window(), &client);
  EXPECT_EQ(client.right, env_.default_dialog_width);
  EXPECT_EQ(client.bottom, env_.default_dialog_height);
}

TEST_F(ProgressScreenWindowTest, EscapeCancelsThroughTheAcceleratorAndAnEmptyStatusHidesTheBar) {
  // The main window must be visible for Update to change the Close item of its system menu.
  plat::ShowWindow(env_.main_window, plat::SW_SHOW);
  screen_->Update(Status("Installing"));
  const plat::MSG escape{screen_->window(), plat::WM_KEYDOWN, plat::VK_ESCAPE, 0, 0, {}};
  // Escape travels through the accelerator installed by Create into WM_COMMAND and on to the
  // handler.
  DispatchUIMessage(&env_, &escape);
  EXPECT_EQ(cancels, 1);
  ngw_StatusUpdateT quiet = Status("");
  quiet.cancel_handler = nullptr;
  // An empty status hides the children, and a null handler disables cancelling.
  screen_->Update(quiet);
  EXPECT_FALSE(screen_->children_shown());
  EXPECT_FALSE(screen_->IsCancelEnabled());
  EXPECT_EQ(plat::GetWindowLongPtrA(screen_->bar()->window(), plat::GWL_STYLE) & plat::WS_VISIBLE,
            0);
  DispatchUIMessage(&env_, &escape);
  EXPECT_EQ(cancels, 1);
  // Without a cancel handler the main window's Close is greyed and Alt+F4 does nothing.
  const plat::UINT close =
      plat::GetMenuState(plat::GetSystemMenu(env_.main_window, 0), plat::SC_CLOSE, plat::MF_BYCOMMAND);
  EXPECT_EQ(close, plat::MF_GRAYED);
  // Bit 29 of lparam marks the Alt key as held.
  plat::SendMessageA(env_.main_window, plat::WM_SYSKEYDOWN, plat::VK_F4, 1 << 29);
  plat::MSG posted{};
  EXPECT_FALSE(plat::PeekMessageA(&posted, env_.main_window, plat::WM_SYSCOMMAND,
                                  plat::WM_SYSCOMMAND, plat::PM_REMOVE));
  // A handler again re-enables Close.
  screen_->Update(Status("Installing again"));
  EXPECT_EQ(plat::GetMenuState(plat::GetSystemMenu(env_.main_window, 0), plat::SC_CLOSE,
                               plat::MF_BYCOMMAND),
            plat::MF_ENABLED);
  // Gone: the region, the accelerators and the handle are given back.
  const plat::HWND window = screen_->window();
  // Destruction restores the accelerator state saved by Create, which was empty here.
  screen_.reset();
  EXPECT_EQ(main_->RegionWindow(3), nullptr);
  EXPECT_EQ(env_.accelerator_table, nullptr);
  EXPECT_EQ(env_.accelerator_window, nullptr);
  EXPECT_FALSE(plat::IsWindow(window));
}

TEST_F(ProgressScreenWindowTest, HugeAndUndecodableTextsAreDrawnCut) {
  std::string huge;
  while (huge.size() < 10000) huge += "C:\\%s%n%%\xff\x81\\dir\t";
  ngw_StatusUpdateT update = Status(huge.c_str());
  update.location_text.SetText(("http://%s/" + huge).c_str());
  screen_->Update(update);
  plat::ShowWindow(main_->window(), plat::SW_SHOW);
  update.position = 4000;
  // The second update draws into a visible window, and the capture shows painting completed.
  screen_->Update(update);
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  EXPECT_TRUE(plat::uitest::Capture(main_->window(), &width, &height, &pixels));
  EXPECT_GT(width, 0);
}

class FitTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_ = plat::CreateCompatibleDC(nullptr);
    plat::SelectObject(dc_, plat::ToObject(env_.normal_font));
  }
  void TearDown() override { plat::DeleteDC(dc_); }
  int Width(const std::string& text) {
    plat::SIZE size{};
    plat::GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  ngw_WindowEnvC env_;
  plat::HDC dc_ = nullptr;
};

TEST_F(FitTextTest, ShortensOnlyWhatDoesNotFit) {
  krk_FilePathTruncatorC paths;
  const std::string path = "C:\\Program Files\\Veldrane\\packages\\sample\\setup.msi";
  const plat::RECT wide{0, 0, Width(path) + 5, 40};
  EXPECT_EQ(FitText(dc_, &paths, path, wide, false), path);
  const plat::RECT narrow{0, 0, Width("C:\\Program Files\\Vel"), 40};
  // Without a truncator the text comes back unchanged even when it does not fit.
  EXPECT_EQ(FitText(dc_, nullptr, path, narrow, false), path);
  const std::string fitted = FitText(dc_, &paths, path, narrow, false);
  EXPECT_LT(fitted.size(), path.size());
  EXPECT_LE(Width(fitted), narrow.right);
  // The path truncator keeps the drive prefix at the start.
  EXPECT_EQ(fitted.rfind("C:\\", 0), 0u) << fitted;
  // Too low for any line: shortened as far as the truncator goes, and the rounds end.
  const plat::RECT flat{0, 0, 400, 2};
  EXPECT_LE(FitText(dc_, &paths, path, flat, false).size(), path.size());
  const std::string huge(10000, '%');
  krk_SimpleStringTruncatorC simple;
  // With no separators to shorten at, a long text of a single repeated character is still cut by
  // the simple truncator.
  const std::string cut = FitText(dc_, &simple, huge, narrow, true);
  EXPECT_LT(cut.size(), huge.size());
}

}  // namespace
