/*
 * Checks the layer's window basics: class registration with names that ignore case, creation
 * refused by a procedure, destruction of a window with its children, windows that never show or
 * take the foreground, procedures swapped and called, enabling, extra window bytes, and posted
 * messages waiting in a queue. The fixture registers a class whose RecordingProc appends every
 * message it gets to seen_ through g_seen, and answers wParam + 1. TearDown destroys the top-level
 * windows that Make recorded before it unregisters the class, because unregistering fails while
 * the class still has windows. A test that destroys a recorded window itself must clear made_
 * first.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync.h"

namespace plat {
namespace {

// SetUp points this at the fixture's seen_, and TearDown sets it back to null, so calls outside a
// test record nothing.
std::vector<UINT>* g_seen = nullptr;

LRESULT RecordingProc(HWND, UINT message, WPARAM wparam, LPARAM) {
  if (g_seen != nullptr) g_seen->push_back(message);
  // The answer is wParam + 1, so a result shows which procedure answered and what it got: 41 gives
  // 42.
  return static_cast<LRESULT>(wparam) + 1;
}

LRESULT OtherProc(HWND, UINT, WPARAM, LPARAM) { return 77; }

// Answering -1 to WM_CREATE makes CreateWindowExA fail.
LRESULT RefusingProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_CREATE ? -1 : 0; }

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = RecordingProc;
    window_class.lpszClassName = kClass;
    // This must succeed: TearDown unregisters the class, so each test starts with it unregistered.
    ASSERT_NE(RegisterClassA(&window_class), 0);
  }
  void TearDown() override {
    for (HWND window : made_) DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
    g_seen = nullptr;
  }
  HWND Make(HWND parent = nullptr, DWORD style = 0) {
    // Make uses the upper-case spelling of kClass. This works only because class names ignore
    // case.
    HWND window = CreateWindowExA(0, "UITESTCLASS", "t", style, 0, 0, 10, 10, parent, nullptr,
                                  nullptr, nullptr);
    // Children are not recorded because they are destroyed with their parent, and destroying them
    // a second time would fail.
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
  // A name that differs only in case counts as the class that already exists.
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
  // made_ is cleared so that TearDown does not destroy the window a second time.
  made_.clear();
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(seen_, (std::vector<UINT>{WM_DESTROY, WM_DESTROY}));  // the child's first
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
  // Destroying a window that is already gone fails.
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
  // This succeeds because the failed creation left no window of the class behind.
  EXPECT_TRUE(UnregisterClassA("uiRefusing", nullptr));
}

TEST_F(UiTest, NoWindowIsEverVisibleOrInTheForeground) {
  HWND window = Make(nullptr, WS_VISIBLE);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  seen_.clear();
  // ShowWindow returns the state before the call, taken from the style bit: true while WS_VISIBLE
  // is set. SW_HIDE clears the bit, so SW_SHOW then returns false and sets it again. Each call
  // sends WM_SHOWWINDOW.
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
  // CallWindowProcA calls the old procedure directly: wParam 1 gives 2.
  EXPECT_EQ(CallWindowProcA(reinterpret_cast<WNDPROC>(old), window, WM_COMMAND, 1, 0), 2);
  // A null procedure is refused.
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
  // EnableWindow returns whether the window was disabled before the call: false at first, then
  // true once it has been disabled.
  EXPECT_FALSE(EnableWindow(window, 0));
  EXPECT_FALSE(IsWindowEnabled(window));
  EXPECT_TRUE(EnableWindow(window, 1));
}

// The layer loads no menu or dialog resources: loading one fails with
// ERROR_RESOURCE_NAME_NOT_FOUND, and null handles are refused.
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

TEST_F(UiTest, WindowWordsHoldWhatIsStoredInTheClassBytes) {
  WNDCLASSA worded{};
  worded.lpfnWndProc = RecordingProc;
  // The class gets room for two words, at offsets 0 and sizeof(LONG_PTR).
  worded.cbWndExtra = 2 * sizeof(LONG_PTR);
  worded.lpszClassName = "uiWordedClass";
  ASSERT_NE(RegisterClassA(&worded), 0);
  HWND window =
      CreateWindowExA(0, "uiWordedClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindowLongPtrA(window, 0), 0);
  // Setting a word returns its previous value, which is zero in a new window.
  EXPECT_EQ(SetWindowLongPtrA(window, 0, 0x1234), 0);
  EXPECT_EQ(SetWindowLongPtrA(window, sizeof(LONG_PTR), -5), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, 0), 0x1234);
  EXPECT_EQ(GetWindowLongPtrA(window, sizeof(LONG_PTR)), -5);
  // A word that does not fit in the bytes, and a window of a class without bytes.
  EXPECT_EQ(GetWindowLongPtrA(window, sizeof(LONG_PTR) + 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // Make's class has no extra bytes, so even offset 0 is invalid. The window is recorded in made_,
  // so TearDown destroys it.
  EXPECT_EQ(SetWindowLongPtrA(Make(), 0, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassA("uiWordedClass", nullptr));
  // A negative size for the extra bytes is refused.
  worded.cbWndExtra = -1;
  EXPECT_EQ(RegisterClassA(&worded), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UiTest, PostedMessagesWaitInTheMakingThreadsQueueUntilDispatched) {
  MSG message;
  // The queue is emptied first, so nothing left over from earlier work is peeked below.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  HWND window = Make();
  HWND other = Make();
  // Posted from another thread, as an answer of a helper thread is.
  std::thread([&] {
    // These are posted from another thread, but they wait in this thread's queue, because this
    // thread made the windows.
    EXPECT_TRUE(PostMessageA(window, WM_USER + 7, 41, 0));
    EXPECT_TRUE(PostMessageA(other, WM_USER + 8, 0, 0));
  }).join();
  // A null window posts a message to the thread itself.
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 9, 0, 0));
  seen_.clear();
  // The window's filter takes its own message only; DispatchMessage gives the procedure's answer.
  ASSERT_TRUE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.message, WM_USER + 7u);
  EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
  // Peeking removes a message without calling the procedure; only DispatchMessageA does that, and
  // it gives 41 + 1.
  EXPECT_TRUE(seen_.empty());
  message.hwnd = window;
  message.message = WM_USER + 7;
  message.wParam = 41;
  EXPECT_EQ(DispatchMessageA(&message), 42);
  EXPECT_EQ(seen_, std::vector<UINT>{WM_USER + 7});
  // Thread messages only: not the windows'.
  ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 9u);
  // A destroyed window takes its waiting messages along, and cannot be posted to.
  EXPECT_TRUE(DestroyWindow(other));
  // The message that was waiting for the other window went away with it, so the queue is now
  // empty.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(other, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PeekMessageA(&message, other, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  message.hwnd = other;
  EXPECT_EQ(DispatchMessageA(&message), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
}  // namespace plat
