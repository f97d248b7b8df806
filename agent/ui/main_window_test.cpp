/*
 * Drives the main window through its private messages on a memory desktop, using a small region
 * window class that can answer the size query and records key presses. The fixture builds a main
 * window for each test and afterwards destroys it and drains the queue. The tests check the slot
 * chosen by placement flags, displacement and restore, the layout arithmetic and resulting window
 * size, the minimised title, the system-menu close and the frame pixels.
 */
#include "agent/ui/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui.h"

namespace {

constexpr char kRegionTestClass[] = "korrimatTestRegion";

// A region window that may ask for a size of its own through the size query.
class RegionWindowC : public ngw_MSWindowBaseC {
 public:
  // Created without WS_VISIBLE, so any visibility seen later comes from Layout's ShowWindow.
  RegionWindowC(ngw_WindowEnvC* env, plat::HWND parent, int width, int height)
      : ngw_MSWindowBaseC(env) {
    ngw_RegisterWindowClass(env, kRegionTestClass);
    window = plat::CreateWindowExA(0, kRegionTestClass, "", plat::WS_CHILD, 0, 0, width, height,
                                   parent, nullptr, nullptr, nullptr);
    Attach(window);
  }
  ~RegionWindowC() override {
    Detach(window);
    plat::DestroyWindow(window);
  }
  plat::LRESULT WindowProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override {
    // Answers only when wanted_width is positive; otherwise DefWindowProcA handles the query and
    // Layout keeps the client size it prefilled.
    if (message == kRegionSizeQuery && wanted_width > 0) {
      auto* size = reinterpret_cast<std::int32_t*>(lparam);
      size[0] = wanted_width;
      size[1] = wanted_height;
      return 0;
    }
    // Only key-down codes are kept, so one Escape press and release records a single entry.
    if (message == plat::WM_KEYDOWN) keys.push_back(static_cast<int>(wparam));
    return plat::DefWindowProcA(hwnd, message, wparam, lparam);
  }
  plat::HWND window = nullptr;
  int wanted_width = 0;
  int wanted_height = 0;
  std::vector<int> keys;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::uitest::UseMemoryDesktop();
    // A null title makes the constructor use its default title.
    main_ = std::make_unique<ngw_MainWindowC>(&env_, nullptr);
    ASSERT_NE(main_->window(), nullptr);
  }
  void TearDown() override {
    main_.reset();
    PumpPendingMessages(nullptr, nullptr);
    // The main window's destruction posts the thread's quit; take it.
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    plat::uitest::EndMemoryDesktop();
  }
  void Add(const RegionWindowC& child, plat::LPARAM flags) {
    plat::SendMessageA(main_->window(), kMainAddRegion,
                       reinterpret_cast<plat::WPARAM>(child.window), flags);
  }
  void Remove(const RegionWindowC& child) {
    plat::SendMessageA(main_->window(), kMainRemoveRegion,
                       reinterpret_cast<plat::WPARAM>(child.window), 0);
  }
  // Uses the same screen-to-client conversion as PaintFrames, so expectations are in the main
  // window's client coordinates with exclusive right and bottom.
  plat::RECT ChildRect(const RegionWindowC& child) {
    plat::RECT r{};
    plat::GetWindowRect(child.window, &r);
    plat::POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    plat::ScreenToClient(main_->window(), &corners[0]);
    plat::ScreenToClient(main_->window(), &corners[1]);
    return plat::RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }

  ngw_WindowEnvC env_;
  std::unique_ptr<ngw_MainWindowC> main_;
};

TEST(MainWindowRegionTest, PlacementFlagsChooseTheRegion) {
  struct CaseT {
    plat::LPARAM flags;
    int region;
  };
  // 0x101 stays in region 0 since frame bits are ignored; 0x6 takes its lowest bit; 0x300 has only
  // frame bits; 0x1012 and 0x112 keep the low byte 0x12.
  const CaseT cases[] = {{0x1, 0},   {0x101, 0}, {0x2, 1},   {0x4, 2},    {0x208, 3},
                         {0x8, 3},   {0x10, 4},  {0x12, 5},  {0x112, 5},  {0x20, -1},
                         {0x0, -1},  {0x6, 1},   {0x300, -1}, {0x1012, 5}, {0x13, 0}};
  for (const CaseT& c : cases) EXPECT_EQ(MainWindowRegionOf(c.flags), c.region) << c.flags;
}

// The class name checked here is the one kMainWindowClass must hold.
TEST_F(MainWindowTest, IsMadeHiddenWithTheDefaultTitleAndRecordedInTheEnvironment) {
  EXPECT_EQ(env_.main_window, main_->window());
  EXPECT_FALSE(plat::IsWindowVisible(main_->window()));
  char title[64] = {};
  plat::GetWindowTextA(main_->window(), title, sizeof title);
  EXPECT_STREQ(title, "Veldrane");
  char class_name[64] = {};
  plat::GetClassNameA(main_->window(), class_name, sizeof class_name);
  EXPECT_STREQ(class_name, "korrimatMainWindow");
}

TEST_F(MainWindowTest, ADialogDisplacesTheProgressScreenWhichComesBackWithFocus) {
  RegionWindowC screen(&env_, main_->window(), 300, 200);
  RegionWindowC dialog(&env_, main_->window(), 300, 200);
  // 0x208 puts the screen in slot 3 raised; 0x108 below puts the dialog in the same slot sunken,
  // which displaces the screen.
  Add(screen, 0x208);
  EXPECT_EQ(main_->RegionWindow(3), screen.window);
  EXPECT_EQ(main_->RegionStyle(3), kRegionRaised);
  EXPECT_NE(plat::GetWindowLongPtrA(screen.window, plat::GWL_STYLE) & plat::WS_VISIBLE, 0);
  Add(dialog, 0x108);
  EXPECT_EQ(main_->RegionWindow(3), dialog.window);
  EXPECT_EQ(main_->RegionStyle(3), kRegionSunken);
  EXPECT_EQ(plat::GetWindowLongPtrA(screen.window, plat::GWL_STYLE) & plat::WS_VISIBLE, 0);
  Remove(dialog);
  EXPECT_EQ(main_->RegionWindow(3), screen.window);
  EXPECT_EQ(main_->RegionStyle(3), kRegionRaised);
  EXPECT_EQ(plat::GetWindowLongPtrA(dialog.window, plat::GWL_STYLE) & plat::WS_VISIBLE, 0);
  EXPECT_NE(plat::GetWindowLongPtrA(screen.window, plat::GWL_STYLE) & plat::WS_VISIBLE, 0);
  EXPECT_EQ(plat::GetFocus(), screen.window);
  // A window in no region changes nothing; flags that choose none are ignored.
  Remove(dialog);
  Add(dialog, 0x20);
  EXPECT_EQ(main_->RegionWindow(3), screen.window);
  // The last window gone hides the main window.
  plat::ShowWindow(main_->window(), plat::SW_SHOW);
  Remove(screen);
  EXPECT_EQ(main_->RegionWindow(3), nullptr);
  EXPECT_FALSE(plat::IsWindowVisible(main_->window()));
}

TEST_F(MainWindowTest, LaysRegionsOutAroundTheLogoAndSizesItself) {
  // Logo 115x315 sunken (framed 119x319). Heading and activity are unstyled, with extents 205x45
  // and 55x45. The screen asks for 300x150 raised (framed 304x154), and the buttons ask for 300x30
  // unstyled.
  RegionWindowC logo(&env_, main_->window(), 115, 315);
  RegionWindowC heading(&env_, main_->window(), 200, 40);
  RegionWindowC activity(&env_, main_->window(), 50, 40);
  RegionWindowC screen(&env_, main_->window(), 10, 10);
  RegionWindowC buttons(&env_, main_->window(), 10, 10);
  screen.wanted_width = 300;
  screen.wanted_height = 150;
  buttons.wanted_width = 300;
  buttons.wanted_height = 30;
  Add(logo, 0x101);
  Add(heading, 0x2);
  Add(activity, 0x4);
  Add(screen, 0x208);
  Add(buttons, 0x10);
  const int line = env_.normal_line_height;
  // Content: width max(124 + 205 + 55, 124 + 309) + 5 = 438; height max(324, 45 + 159) + 5.
  const int content_width = 438;
  const int content_height = 329;
  struct CaseT {
    const RegionWindowC* child;
    plat::RECT rect;
  };
  // The logo's outer rectangle; its window is inset 2 on each side, giving 7, 7, 122, 322.
  const plat::RECT logo_outer{5, 5, 5 + 119, 5 + 319};
  const plat::RECT screen_outer{content_width - 5 - 304, 45 + 5, content_width - 5,
                                logo_outer.bottom - 2 * line - 3};
  // The heading starts after the logo's 124 extent plus the 5 margin. Activity and screen are
  // right-aligned at 433. The buttons reach 4 further left and end 2 below the logo's outer
  // bottom, at 326.
  const CaseT cases[] = {
      {&logo, {7, 7, 122, 322}},
      {&heading, {124 + 5, 5, 124 + 5 + 200, 45}},
      {&activity, {content_width - 5 - 50, 5, content_width - 5, 45}},
      {&screen, {screen_outer.left + 2, screen_outer.top + 2, screen_outer.right - 2,
                 screen_outer.bottom - 2}},
      {&buttons, {content_width - 5 - 300 - 4, screen_outer.bottom + 6, content_width - 5,
                  logo_outer.bottom + 2}},
  };
  for (const CaseT& c : cases) {
    const plat::RECT r = ChildRect(*c.child);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
  }
  plat::RECT window{};
  plat::GetWindowRect(main_->window(), &window);
  // The starting anchor set by the constructor, which stays fixed because the window grows left
  // and down.
  const int right = plat::GetSystemMetrics(plat::SM_CXSCREEN) / 2 + 244;
  const int top = plat::GetSystemMetrics(plat::SM_CYSCREEN) / 2 - 177;
  EXPECT_EQ(window.right, right);
  EXPECT_EQ(window.top, top);
  EXPECT_EQ(window.left, right - content_width - 2 * plat::GetSystemMetrics(plat::SM_CXDLGFRAME));
  EXPECT_EQ(window.bottom, top + content_height + 2 * plat::GetSystemMetrics(plat::SM_CYDLGFRAME) +
                               plat::GetSystemMetrics(plat::SM_CYCAPTION));
}

TEST_F(MainWindowTest, TheTitleShowsTheProgressWhileMinimised) {
  const char* pair[2] = {"42% Veldrane", "Veldrane - Sample"};
  plat::SendMessageA(main_->window(), kMainTitlePair, 0, reinterpret_cast<plat::LPARAM>(pair));
  char title[64] = {};
  plat::GetWindowTextA(main_->window(), title, sizeof title);
  EXPECT_STREQ(title, "Veldrane - Sample");
  // Sent directly, so only minimised_ changes; the window itself is not minimised.
  plat::SendMessageA(main_->window(), plat::WM_SIZE, plat::SIZE_MINIMIZED, 0);
  EXPECT_TRUE(main_->minimised());
  // Sent again while minimised, the first string is shown and the title waits.
  plat::SendMessageA(main_->window(), kMainTitlePair, 0, reinterpret_cast<plat::LPARAM>(pair));
  plat::GetWindowTextA(main_->window(), title, sizeof title);
  EXPECT_STREQ(title, "42% Veldrane");
  plat::SendMessageA(main_->window(), plat::WM_SIZE, plat::SIZE_RESTORED, 0);
  EXPECT_FALSE(main_->minimised());
  plat::GetWindowTextA(main_->window(), title, sizeof title);
  EXPECT_STREQ(title, "Veldrane - Sample");
}

TEST_F(MainWindowTest, ClosingFromTheSystemMenuPressesEscapeOnTheFocus) {
  RegionWindowC screen(&env_, main_->window(), 100, 100);
  Add(screen, 0x208);
  plat::SetFocus(screen.window);
  // A return of 0, with the window still existing, shows that the close became a key press.
  EXPECT_EQ(plat::SendMessageA(main_->window(), plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0), 0);
  EXPECT_TRUE(plat::IsWindow(main_->window()));
  // The keys were posted, so they arrive only once the queue is pumped.
  PumpPendingMessages(&env_, nullptr);
  ASSERT_EQ(screen.keys.size(), 1u);
  EXPECT_EQ(screen.keys[0], static_cast<int>(plat::VK_ESCAPE));
  Remove(screen);
}

TEST_F(MainWindowTest, FramesAreDrawnAroundFramedRegions) {
  RegionWindowC sunken(&env_, main_->window(), 40, 30);
  // 0x101 places it in slot 0, sunken.
  Add(sunken, 0x101);
  plat::ShowWindow(main_->window(), plat::SW_SHOW);
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  // The capture spans the whole window, including frame and caption, so dx and dy shift client
  // coordinates into it. Each pixel is read as red, green and blue from bits 16, 8 and 0.
  ASSERT_TRUE(plat::uitest::Capture(main_->window(), &width, &height, &pixels));
  // The sunken frame's outer shadow line runs along the top, two pixels above the window; the
  // highlight closes it along the bottom.
  const plat::RECT r = ChildRect(sunken);
  plat::POINT origin{0, 0};
  plat::ClientToScreen(main_->window(), &origin);
  plat::RECT frame{};
  plat::GetWindowRect(main_->window(), &frame);
  const int dx = origin.x - frame.left;
  const int dy = origin.y - frame.top;
  auto at = [&](int x, int y) {
    const std::uint32_t p = pixels[static_cast<std::size_t>((y + dy) * width + x + dx)];
    return plat::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  };
  // Each line is sampled 5 pixels in from a corner, so that the point lies on one edge only.
  EXPECT_EQ(at(r.left + 5, r.top - 2), plat::GetSysColor(plat::COLOR_BTNSHADOW));
  EXPECT_EQ(at(r.left - 2, r.top + 5), plat::GetSysColor(plat::COLOR_BTNSHADOW));
  EXPECT_EQ(at(r.left + 5, r.bottom + 1), plat::GetSysColor(plat::COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(at(r.right + 1, r.top + 5), plat::GetSysColor(plat::COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(at(r.left + 5, r.top - 1), plat::GetSysColor(plat::COLOR_3DDKSHADOW));
  EXPECT_EQ(at(r.right, r.top + 5), plat::GetSysColor(plat::COLOR_3DLIGHT));
  Remove(sunken);
}

}  // namespace
