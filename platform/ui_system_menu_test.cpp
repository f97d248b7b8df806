// The system menu on the memory desktop: its items, their states by command and by position,
// revert, children and destroyed windows, and Alt+F4 refused while Close is greyed.
#include <gtest/gtest.h>

#include "platform/ui.h"

namespace plat {
namespace {

// This counts the WM_CLOSE messages the test window gets. SetUp sets it back to zero.
int closes = 0;

LRESULT CountingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The procedure returns here without calling DefWindowProcA, so a close request does not destroy
  // the window, and one window can take several Alt+F4 presses.
  if (message == WM_CLOSE) {
    ++closes;
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

class UiSystemMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseMemoryDesktop();
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = CountingProc;
    window_class.lpszClassName = "UiSystemMenuTest";
    // In later tests this registration fails and the result is ignored; the class from the first
    // registration stays in place.
    RegisterClassA(&window_class);  // once per process
    window_ = CreateWindowExA(0, "UiSystemMenuTest", "Menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              200, 100, nullptr, nullptr, nullptr, nullptr);
    // It is reset after the window is made, so every test starts counting from zero.
    closes = 0;
  }
  void TearDown() override {
    if (IsWindow(window_)) DestroyWindow(window_);
    Drain();
    uitest::EndMemoryDesktop();
  }
  void Drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Keys go through TranslateMessage to the procedure, and its DefWindowProcA turns Alt+F4
      // into a close request while Close is enabled.
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  void AltF4() {
    // The window is made active so that the injected keys go to it.
    SetActiveWindow(window_);
    uitest::InjectKey(VK_MENU, true);
    uitest::PressKey(VK_F4);
    uitest::InjectKey(VK_MENU, false);
    Drain();
  }
  HWND window_ = nullptr;
};

TEST_F(UiSystemMenuTest, ItemsAndTheirStates) {
  HMENU menu = GetSystemMenu(window_, 0);
  ASSERT_NE(menu, nullptr);
  // A second call returns the same menu handle.
  EXPECT_EQ(GetSystemMenu(window_, 0), menu);
  EXPECT_EQ(GetMenuItemCount(menu), 7);
  // There are seven items: a separator at position 5 and Close at position 6, which is why
  // position 6 below addresses Close.
  EXPECT_EQ(GetMenuState(menu, 5, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), MF_ENABLED);
  // EnableMenuItem returns the state before the call: enabled the first time, then greyed after
  // the first change.
  EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(menu, 6, MF_BYPOSITION | MF_DISABLED), MF_GRAYED);
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), MF_DISABLED);
  // A command that is not in the menu gives -1.
  EXPECT_EQ(EnableMenuItem(menu, 0x1234, MF_GRAYED), static_cast<UINT>(-1));
  // Reverting returns null, and the handle held by the test shows Close enabled again.
  EXPECT_EQ(GetSystemMenu(window_, 1), nullptr);  // revert
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), MF_ENABLED);
  HWND child =
      CreateWindowExA(0, "static", "", WS_CHILD, 0, 0, 5, 5, window_, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetSystemMenu(child, 0), nullptr);
  DestroyWindow(window_);
  SetLastError(0);
  // The menu is gone together with its window.
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(GetSystemMenu(window_, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiSystemMenuTest, AltF4ClosesOnlyWhileCloseIsEnabled) {
  AltF4();
  EXPECT_EQ(closes, 1);
  // While Close is greyed, Alt+F4 sends no close request, so the count stays at 1.
  EnableMenuItem(GetSystemMenu(window_, 0), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  AltF4();
  EXPECT_EQ(closes, 1);
  EnableMenuItem(GetSystemMenu(window_, 0), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  AltF4();
  EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace plat
