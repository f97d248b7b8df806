#include "platform/ui.h"

#include <gtest/gtest.h>

#include <vector>

namespace plat {
namespace {

std::vector<UINT>* g_seen = nullptr;

LRESULT RecordingProc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (g_seen != nullptr) g_seen->push_back(message);
  return static_cast<LRESULT>(wparam) + 1;
}

LRESULT OtherProc(HWND, UINT, WPARAM, LPARAM) { return 77; }

LRESULT RefusingProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_CREATE ? -1 : 0; }

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = RecordingProc;
    window_class.lpszClassName = kClass;
    ASSERT_NE(RegisterClassA(&window_class), 0);
  }
  void TearDown() override {
    for (HWND window : made_) DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
    g_seen = nullptr;
  }
  HWND Make(HWND parent = nullptr, DWORD style = 0) {
    HWND window = CreateWindowExA(0, "UITESTCLASS", "t", style, 0, 0, 10, 10, parent, nullptr,
                                  nullptr, nullptr);
    if (window != nullptr && parent == nullptr) made_.push_back(window);
    return window;
  }

  static constexpr char kClass[] = "uiTestClass";
  std::vector<UINT> seen_;
  std::vector<HWND> made_;
};

TEST_F(UiTest, ClassNamesIgnoreCaseAndRegisterOnce) {
  WNDCLASSA again{};
  again.lpfnWndProc = RecordingProc;
  again.lpszClassName = "UITESTCLASS";
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(
      CreateWindowExA(0, "noSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(UiTest, WindowsGetCreateAndDestroyAndAreGoneAfterwards) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  HWND child = Make(window);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(UnregisterClassA(kClass, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  seen_.clear();
  made_.clear();
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(seen_, (std::vector<UINT>{WM_DESTROY, WM_DESTROY}));  // the child's first
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiTest, CreationRefusedByTheProcedureFails) {
  WNDCLASSA refusing{};
  refusing.lpfnWndProc = RefusingProc;
  refusing.lpszClassName = "uiRefusing";
  ASSERT_NE(RegisterClassA(&refusing), 0);
  EXPECT_EQ(CreateWindowExA(0, "uiRefusing", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(UnregisterClassA("uiRefusing", nullptr));
}

TEST_F(UiTest, NoWindowIsEverVisibleOrInTheForeground) {
  HWND window = Make(nullptr, WS_VISIBLE);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  seen_.clear();
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));  // it had WS_VISIBLE
  EXPECT_FALSE(ShowWindow(window, SW_SHOW));
  EXPECT_EQ(seen_, (std::vector<UINT>{WM_SHOWWINDOW, WM_SHOWWINDOW}));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_NE(GetWindowLongPtrA(window, GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_FALSE(SetForegroundWindow(window));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(UiTest, ProceduresAreReplacedAndCalled) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageA(window, WM_COMMAND, 41, 0), 42);
  const LONG_PTR old =
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OtherProc));
  EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&RecordingProc));
  EXPECT_EQ(SendMessageA(window, WM_COMMAND, 41, 0), 77);
  EXPECT_EQ(CallWindowProcA(reinterpret_cast<WNDPROC>(old), window, WM_COMMAND, 1, 0), 2);
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_WNDPROC, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetWindowLongPtrA(window, 12345), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(SendMessageA(nullptr, WM_COMMAND, 0, 0), 0);
}

TEST_F(UiTest, EnablingIsKept) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowEnabled(window));
  EXPECT_FALSE(EnableWindow(window, 0));
  EXPECT_FALSE(IsWindowEnabled(window));
  EXPECT_TRUE(EnableWindow(window, 1));
}

TEST(UiResourcesTest, MenusAndDialogsDoNotLoad) {
  EXPECT_EQ(LoadMenuA(nullptr, "TRAYMENU"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(GetSubMenu(nullptr, 0), nullptr);
  EXPECT_FALSE(DestroyMenu(nullptr));
  EXPECT_EQ(CreateDialogParamA(nullptr, MakeIntResourceA(12000), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  MSG message{};
  EXPECT_FALSE(IsDialogMessageA(nullptr, &message));
  EXPECT_EQ(DefWindowProcA(nullptr, WM_COMMAND, 1, 2), 0);
}

}  // namespace
}  // namespace plat
