// The layer's tool tip, trackbar and pop-up menu controls on the memory desktop.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui.h"

namespace plat {
namespace {

class UiControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseMemoryDesktop();
    owner_ = CreateWindowExA(0, "static", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner_);
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    uitest::EndMemoryDesktop();
  }
  static void Relay(HWND tip, HWND window, UINT message, int x, int y) {
    MSG relayed{};
    relayed.hwnd = window;
    relayed.message = message;
    relayed.lParam = MAKELPARAM(x, y);
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
  }

  HWND owner_ = nullptr;
};

TEST_F(UiControlsTest, ATipShowsItsToolsTextBesideThePointerInsideTheToolOnly) {
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  char text[] = "More about the product";
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool - 1;
  tool.hwnd = owner_;
  tool.rect = RECT{10, 10, 60, 40};
  tool.lpszText = text;
  EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 0);
  tool.cbSize = sizeof tool;
  tool.hwnd = nullptr;
  EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 0);
  tool.hwnd = owner_;
  EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 1);
  text[0] = 'X';  // the tool keeps its own copy
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_EQ(GetWindowLongPtrA(tip, GWL_STYLE) & WS_POPUP, static_cast<LONG_PTR>(WS_POPUP));

  struct CaseT {
    UINT message;
    int x;
    int y;
    bool shown;
  };
  const CaseT cases[] = {
      {WM_MOUSEMOVE, 5, 5, false},     // outside the tool
      {WM_MOUSEMOVE, 10, 10, true},    // its top left corner
      {WM_MOUSEMOVE, 59, 39, true},    // its bottom right pixel
      {WM_LBUTTONDOWN, 20, 20, false}, // a button hides it
      {WM_MOUSEMOVE, 20, 20, true},
      {WM_MOUSEMOVE, 60, 20, false},   // just beyond its right edge
  };
  for (const CaseT& c : cases) {
    Relay(tip, owner_, c.message, c.x, c.y);
    EXPECT_EQ(IsWindowVisible(tip) != 0, c.shown) << c.message << " " << c.x << "," << c.y;
  }
  Relay(tip, owner_, WM_MOUSEMOVE, 30, 20);
  char shown[64] = {};
  GetWindowTextA(tip, shown, sizeof shown);
  EXPECT_STREQ(shown, "More about the product");
  RECT place{};
  GetWindowRect(tip, &place);
  EXPECT_EQ(place.left, 100 + 30);
  EXPECT_GT(place.top, 100 + 20);
  // A message of another window is not a tool's.
  Relay(tip, tip, WM_MOUSEMOVE, 30, 20);
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
}

}  // namespace
}  // namespace plat
