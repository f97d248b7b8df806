// Messages of windows on the memory desktop: queue order, timers with the fake clock, nested
// loops inside pumping waits, keyboard routing through accelerators and dialog keys, the mouse,
// sending between threads and broadcasts, and painting order.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"

namespace plat {
namespace {

struct Seen {
  HWND window;
  UINT message;
  WPARAM wparam;
};

std::vector<Seen>* g_log = nullptr;

// Window procedure for the test classes. It logs each message except hit tests, dialog-code
// queries, button and static colour requests and background erases, so the expected sequences in
// the tests never list those.
LRESULT LoggingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_log != nullptr && message != WM_NCHITTEST && message != WM_GETDLGCODE &&
      message != WM_CTLCOLORBTN && message != WM_CTLCOLORSTATIC && message != WM_ERASEBKGND) {
    g_log->push_back(Seen{window, message, wparam});
  }
  // Only a top-level window's destruction posts the quit, with code 7. Drain and DrainDialog store
  // that code in quit_code_, which the Alt+F4 case checks.
  if (message == WM_DESTROY && GetParent(window) == nullptr) PostQuitMessage(7);
  // Every message, logged or not, still reaches the default procedure, so painting, focus and
  // closing behave as for any window.
  return DefWindowProcA(window, message, wparam, lparam);
}

// Each test starts on a fresh memory desktop with the fake clock at 1000 and logs into log_.
// Top-level windows made through MakeTop are destroyed in TearDown.
class UiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseMemoryDesktop();
    uitest::UseFakeClock(1000);
    // Set before any window is made, so the messages of creation are logged too.
    g_log = &log_;
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = LoggingProc;
    window_class.lpszClassName = "UiWindowTestClass";
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // The result is ignored on purpose: only the first test in the process registers the class.
    RegisterClassA(&window_class);  // once per process; later calls find it registered
  }
  void TearDown() override {
    // IsWindow is checked because a test may already have closed its window, as the Alt+F4 case
    // does. Children go with their parents, so MakeButton does not record them.
    for (HWND window : made_) {
      if (IsWindow(window)) DestroyWindow(window);
    }
    // Dispatches what the destroys queued, including the quit, while g_log still points at log_.
    Drain();
    // Reset before the desktop ends, so no procedure called later writes into this fixture's log.
    g_log = nullptr;
    uitest::EndMemoryDesktop();
  }
  // A popup at 10,10 of 300x200, visible unless the style says otherwise. It is recorded in made_
  // for TearDown.
  HWND MakeTop(DWORD style = WS_POPUP | WS_VISIBLE, DWORD ex_style = 0) {
    HWND window = CreateWindowExA(ex_style, "UiWindowTestClass", "top", style, 10, 10, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr);
    made_.push_back(window);
    return window;
  }
  // A visible tab-stop button of 85x23 at (x, 150). The id is passed through the HMENU argument,
  // as child windows take it.
  HWND MakeButton(HWND parent, int id, const char* text, DWORD kind, int x) {
    return CreateWindowExA(0, "button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, x, 150,
                           85, 23, parent, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                           nullptr, nullptr);
  }
  // Takes and dispatches what is queued; the quit, when it comes, is noted.
  void Drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_code_ = static_cast<int>(message.wParam);
        // The quit is not dispatched. The loop goes on, so the rest of the queue is still emptied.
        continue;
      }
      // TranslateMessage makes the WM_CHAR messages that the character test counts.
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Takes what is queued through IsDialogMessage, as the reboot prompt's pump does.
  void DrainDialog(HWND dialog) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_code_ = static_cast<int>(message.wParam);
        continue;
      }
      // IsDialogMessage handles Tab, Enter, Escape and mnemonics itself and returns nonzero for
      // them. Only what it leaves is translated and dispatched.
      if (!IsDialogMessageA(dialog, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
  // The messages logged for one window, in the order they came.
  std::vector<UINT> Messages(HWND window) const {
    std::vector<UINT> out;
    for (const Seen& seen : log_) {
      if (seen.window == window) out.push_back(seen.message);
    }
    return out;
  }
  // The wParam of every logged WM_COMMAND, whichever window got it.
  std::vector<WPARAM> Commands() const {
    std::vector<WPARAM> out;
    for (const Seen& seen : log_) {
      if (seen.message == WM_COMMAND) out.push_back(seen.wparam);
    }
    return out;
  }

  std::vector<Seen> log_;
  std::vector<HWND> made_;
  // Stays -1 until a drain takes a WM_QUIT.
  int quit_code_ = -1;
};

// The four are queued as timer, paint, key and post, yet come out as post, key, paint, timer.
TEST_F(UiWindowTest, QueueGivesPostedThenInputThenPaintThenTimers) {
  HWND window = MakeTop();
  // The creation-time paint and activation are emptied first, so they do not mix into the four
  // taken below.
  Drain();  // the first paint and activation
  SetFocus(window);
  SetTimer(window, 5, 100, nullptr);
  // Exactly one period of 100 ms makes timer 5 due.
  uitest::AdvanceClock(100);
  InvalidateRect(window, nullptr, 0);
  uitest::InjectKey('A', true);
  PostMessageA(window, WM_APP + 1, 0, 0);
  std::vector<UINT> order;
  MSG message;
  for (int i = 0; i < 4 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
    order.push_back(message.message);
    // Dispatching the paint lets DefWindowProc validate it. The key-down is only recorded.
    if (message.message != WM_KEYDOWN) DispatchMessageA(&message);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_APP + 1, WM_KEYDOWN, WM_PAINT, WM_TIMER}));
  KillTimer(window, 5);
}

TEST_F(UiWindowTest, AnUnpaintedWindowKeepsItsPaintMessageAndAHiddenOneGetsNone) {
  // A hidden window with an invalid region gets no WM_PAINT until it is shown.
  HWND window = MakeTop(WS_POPUP);  // not shown
  InvalidateRect(window, nullptr, 1);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, window, WM_PAINT, WM_PAINT, PM_REMOVE));
  ShowWindow(window, SW_SHOW);
  // Showing it brings the paint for the region invalidated while it was hidden.
  ASSERT_TRUE(PeekMessageA(&message, window, WM_PAINT, WM_PAINT, PM_REMOVE));
  // Not validated: it comes again.
  EXPECT_TRUE(PeekMessageA(&message, window, WM_PAINT, WM_PAINT, PM_REMOVE));
  // Dispatch goes through LoggingProc to DefWindowProc, which validates, so the next look finds
  // nothing.
  DispatchMessageA(&message);  // DefWindowProc validates
  EXPECT_FALSE(PeekMessageA(&message, window, WM_PAINT, WM_PAINT, PM_REMOVE));
}

// One timer scenario: clock advances and the number of WM_TIMER messages expected after each.
struct TimerCase {
  const char* name;
  std::vector<DWORD> advances;  // fake milliseconds before each look
  std::vector<int> expected;    // WM_TIMER messages found at each look
};

class UiTimerTest : public UiWindowTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(UiTimerTest, FakeClockDrivesTimers) {
  HWND window = MakeTop();
  Drain();
  // For a window timer, SetTimer returns the id it was given.
  ASSERT_EQ(SetTimer(window, 1, 100, nullptr), 1u);
  std::vector<int> found;
  for (DWORD advance : GetParam().advances) {
    uitest::AdvanceClock(advance);
    int count = 0;
    MSG message;
    // Only this window's WM_TIMER messages are taken, so the count per look holds timers alone.
    while (PeekMessageA(&message, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      EXPECT_EQ(message.wParam, 1u);
      ++count;
    }
    found.push_back(count);
  }
  // LateTimersComeOnce traced: 350 ms late gives one message, not three. The next period counts
  // from 350, so at 449 none is due and at 450 one is. NotBeforeItsPeriod: none at 99, one at 100.
  EXPECT_EQ(found, GetParam().expected);
  // After KillTimer, even a 1000 ms advance brings no WM_TIMER.
  EXPECT_TRUE(KillTimer(window, 1));
  uitest::AdvanceClock(1000);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, window, WM_TIMER, WM_TIMER, PM_REMOVE));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UiTimerTest,
    ::testing::Values(TimerCase{"NotBeforeItsPeriod", {99, 1}, {0, 1}},
                      TimerCase{"LateTimersComeOnce", {350, 99, 1}, {1, 0, 1}},
                      TimerCase{"EveryPeriod", {100, 100, 100}, {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// A timer procedure sets an event; a window procedure waits for it inside a pumping wait.
HANDLE g_event = nullptr;
// Timer procedure given to SetTimer. It only signals g_event, which ends the nested wait.
void CALLBACK_SetEvent(HWND, UINT, UINT_PTR, DWORD) { SetEvent(g_event); }

// WM_APP + 10 runs a loop inside the procedure and returns before LoggingProc, so that message
// itself is never logged. Everything else is logged as usual.
LRESULT NestingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP + 10) {
    // A modal loop inside a wait: it keeps dispatching until the event comes.
    for (int round = 0;; ++round) {
      // With one handle, WAIT_OBJECT_0 means the event is set. Any other result means input came,
      // which the round then dispatches.
      const DWORD result = MsgWaitForMultipleObjects(1, &g_event, 0, INFINITE, QS_ALLINPUT);
      // The send's result is the number of rounds that ran before the event was seen.
      if (result == WAIT_OBJECT_0) return round;
      MSG inner;
      while (PeekMessageA(&inner, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&inner);
      // Each round moves the fake clock by the timer's full 200 ms period, so the timer is due by
      // the next wait.
      uitest::AdvanceClock(200);  // the timer comes due
    }
  }
  return LoggingProc(window, message, wparam, lparam);
}

TEST_F(UiWindowTest, ANestedLoopInsideAWaitKeepsDispatching) {
  WNDCLASSA nesting{};
  nesting.lpfnWndProc = NestingProc;
  nesting.lpszClassName = "UiNestingClass";
  RegisterClassA(&nesting);
  HWND window = CreateWindowExA(0, "UiNestingClass", "n", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                nullptr, nullptr, nullptr, nullptr);
  made_.push_back(window);
  // Manual reset and not signalled: once set, it stays set for the final wait.
  g_event = CreateEventW(nullptr, 1, 0, nullptr);
  Drain();
  // Cleared after the creation messages, so only what is posted below is compared.
  log_.clear();
  // Its WM_TIMER, when dispatched, calls CALLBACK_SetEvent instead of the window procedure, so the
  // timer is never logged.
  SetTimer(window, 3, 200, &CALLBACK_SetEvent);
  PostMessageA(window, WM_APP + 2, 0, 0);
  // Traced: round 0 wakes for the posts and dispatches both, then advances 200 ms. Round 1 wakes
  // for the timer, whose procedure sets the event. Round 2 sees the event and returns 2.
  PostMessageA(window, WM_APP + 3, 0, 0);
  // Round 0 takes the posted messages, round 1 the timer, whose procedure sets the event.
  EXPECT_EQ(SendMessageA(window, WM_APP + 10, 0, 0), 2);
  // What was posted ran inside the nested loop, in order.
  EXPECT_EQ(Messages(window), (std::vector<UINT>{WM_APP + 2, WM_APP + 3}));
  KillTimer(window, 3);
  CloseHandle(g_event);
}

// One keyboard case on a two-button dialog whose focus starts on OK.
struct KeyCase {
  const char* name;
  std::vector<UINT> keys;          // pressed in turn (a modifier held: see held)
  UINT held;                       // 0 or a modifier held around the keys
  std::vector<WPARAM> commands;    // WM_COMMAND wParams the dialog got
  int focus_id;                    // id of the focused button after, 0 for the dialog
  bool destroyed;                  // the dialog was closed
};

class UiDialogKeyTest : public UiWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(UiDialogKeyTest, KeysAreRoutedAsTheDialogManagerDoes) {
  const KeyCase& c = GetParam();
  // WS_EX_CONTROLPARENT together with DrainDialog makes this popup behave as the dialog whose
  // controls IsDialogMessage routes keys to.
  HWND dialog = MakeTop(WS_POPUP | WS_VISIBLE, WS_EX_CONTROLPARENT);
  // OK is the default button with mnemonic R at x 10. Cancel has mnemonic L at x 100.
  HWND ok = MakeButton(dialog, IDOK, "&Restart", BS_DEFPUSHBUTTON, 10);
  HWND cancel = MakeButton(dialog, IDCANCEL, "&Later", BS_PUSHBUTTON, 100);
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  SetFocus(ok);
  // The setup messages are drained and then the log is cleared, so only the commands from the keys
  // are counted.
  DrainDialog(dialog);
  log_.clear();
  // A held modifier is pressed before the keys and released after them. ShiftTabMovesBack: Shift
  // down, Tab, Shift up moves back from OK, and with two buttons that wraps to Cancel.
  if (c.held != 0) uitest::InjectKey(c.held, true);
  for (UINT key : c.keys) uitest::PressKey(key);
  if (c.held != 0) uitest::InjectKey(c.held, false);
  DrainDialog(dialog);
  std::vector<WPARAM> dialog_commands;
  for (const Seen& seen : log_) {
    // A button click reaches the dialog as WM_COMMAND, with the id in the low word and BN_CLICKED
    // in the high word.
    if (seen.message == WM_COMMAND && seen.window == dialog) dialog_commands.push_back(seen.wparam);
  }
  EXPECT_EQ(dialog_commands, c.commands);
  EXPECT_EQ(!IsWindow(dialog), c.destroyed);
  if (!c.destroyed) {
    HWND focus = GetFocus();
    // GetDlgCtrlID gives the focused button's id, and 0 stands for no focus at all.
    EXPECT_EQ(focus != nullptr ? GetDlgCtrlID(focus) : 0, c.focus_id);
  } else {
    // The quit code comes from LoggingProc when the top-level dialog is destroyed.
    EXPECT_EQ(quit_code_, 7);  // the top-level WM_DESTROY posted the quit
  }
}

// EscapeIsCancel and AltLetterIsTheMnemonic click Cancel without moving the focus, so it stays on
// OK. EnterIsTheFocusedButton tabs to Cancel first, so Enter clicks Cancel rather than the default
// button.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiDialogKeyTest,
    ::testing::Values(
        KeyCase{"TabMovesOn", {VK_TAB}, 0, {}, IDCANCEL, false},
        KeyCase{"TabWraps", {VK_TAB, VK_TAB}, 0, {}, IDOK, false},
        KeyCase{"ShiftTabMovesBack", {VK_TAB}, VK_SHIFT, {}, IDCANCEL, false},
        KeyCase{"EnterIsTheDefaultButton", {VK_RETURN}, 0, {MAKEWPARAM(IDOK, BN_CLICKED)}, IDOK, false},
        KeyCase{"EnterIsTheFocusedButton", {VK_TAB, VK_RETURN}, 0, {MAKEWPARAM(IDCANCEL, BN_CLICKED)}, IDCANCEL, false},
        KeyCase{"EscapeIsCancel", {VK_ESCAPE}, 0, {MAKEWPARAM(IDCANCEL, BN_CLICKED)}, IDOK, false},
        KeyCase{"SpaceClicksTheFocusedButton", {VK_SPACE}, 0, {MAKEWPARAM(IDOK, BN_CLICKED)}, IDOK, false},
        KeyCase{"AltLetterIsTheMnemonic", {'L'}, VK_MENU, {MAKEWPARAM(IDCANCEL, BN_CLICKED)}, IDOK, false},
        KeyCase{"AltF4ClosesTheWindow", {VK_F4}, VK_MENU, {}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys typed ahead of the dialog go where the focus is when each is taken: the letters after a
// Tab reach the control that the Tab moved the focus to, however many keys came before the
// dialog took the first.
TEST_F(UiWindowTest, KeysTypedAheadFollowTheFocusAsTheTabMovesIt) {
  HWND dialog = MakeTop(WS_POPUP | WS_VISIBLE, WS_EX_CONTROLPARENT);
  auto make_edit = [&](int id, int y) {
    return CreateWindowExA(WS_EX_CLIENTEDGE, "edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10,
                           y, 200, 21, dialog, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                           nullptr, nullptr);
  };
  // Two edits, 101 at y 10 and 102 at y 40, in that tab order.
  HWND user = make_edit(101, 10);
  HWND password = make_edit(102, 40);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  SetFocus(user);
  DrainDialog(dialog);
  // All five keys are queued before the dialog takes any of them.
  for (UINT key : {UINT{'A'}, UINT{'L'}, UINT{VK_TAB}, UINT{'W'}, UINT{'O'}}) uitest::PressKey(key);
  // Each key is translated when it is taken, so A and L go to the first edit, Tab moves the focus,
  // and W and O reach the second.
  DrainDialog(dialog);
  char text[32] = {};
  GetWindowTextA(user, text, sizeof text);
  // Lowercase, because no Shift was held.
  EXPECT_STREQ(text, "al");
  GetWindowTextA(password, text, sizeof text);
  EXPECT_STREQ(text, "wo");
  EXPECT_EQ(GetFocus(), password);
}

TEST_F(UiWindowTest, DisabledButtonsTakeNeitherFocusNorClicks) {
  HWND dialog = MakeTop(WS_POPUP | WS_VISIBLE, WS_EX_CONTROLPARENT);
  HWND ok = MakeButton(dialog, IDOK, "OK", BS_DEFPUSHBUTTON, 10);
  HWND cancel = MakeButton(dialog, IDCANCEL, "Cancel", BS_PUSHBUTTON, 100);
  // Disabled, Cancel stops being a tab stop and does not answer clicks.
  EnableWindow(cancel, 0);
  SetFocus(ok);
  DrainDialog(dialog);
  log_.clear();
  // The Tab finds no other enabled tab stop, and the click on the disabled Cancel yields no
  // command.
  uitest::PressKey(VK_TAB);
  uitest::ClickWindow(cancel);
  DrainDialog(dialog);
  EXPECT_EQ(GetFocus(), ok);  // the only tab stop
  EXPECT_TRUE(Commands().empty());
  // A click on the enabled OK gives exactly one BN_CLICKED.
  uitest::ClickWindow(ok);
  DrainDialog(dialog);
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{MAKEWPARAM(IDOK, BN_CLICKED)}));
}

TEST_F(UiWindowTest, AcceleratorsSendCommandsWithHighWordOne) {
  HWND window = MakeTop();
  SetFocus(window);
  Drain();
  log_.clear();
  // F1 gives 100, Alt+X gives 101 and Shift+Tab gives 102. All three are virtual-key entries.
  const ACCEL entries[] = {{FVIRTKEY, VK_F1, 100}, {FVIRTKEY | FALT, 'X', 101}, {FVIRTKEY | FSHIFT, VK_TAB, 102}};
  HACCEL table = CreateAcceleratorTableA(entries, 3);
  uitest::PressKey(VK_F1);
  // Alt is held only around the X.
  uitest::InjectKey(VK_MENU, true);
  uitest::PressKey('X');
  uitest::InjectKey(VK_MENU, false);
  uitest::PressKey(VK_TAB);  // without Shift: no entry
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    // For a key that matches, TranslateAccelerator sends the WM_COMMAND itself and returns
    // nonzero, so that key is not dispatched again.
    if (!TranslateAcceleratorA(window, table, &message)) DispatchMessageA(&message);
  }
  // The high word 1 marks a command from an accelerator. The plain Tab matched nothing, so it adds
  // none.
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{MAKEWPARAM(100, 1), MAKEWPARAM(101, 1)}));
  DestroyAcceleratorTable(table);
}

TEST_F(UiWindowTest, AcceleratorTablesCopyOut) {
  // The second entry has no FVIRTKEY, so its key is the character 'x'.
  const ACCEL entries[] = {{FVIRTKEY, VK_F1, 100}, {FALT, 'x', 101}, {FVIRTKEY, VK_TAB, 102}};
  HACCEL table = CreateAcceleratorTableA(entries, 3);
  // A null buffer asks only for the number of entries, here 3.
  EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 3);
  ACCEL copy[4] = {};
  // Room for 2 copies the first two and returns 2, leaving copy[2] zero.
  EXPECT_EQ(CopyAcceleratorTableA(table, copy, 2), 2);
  EXPECT_EQ(copy[1].key, 'x');
  EXPECT_EQ(copy[1].cmd, 101);
  EXPECT_EQ(copy[2].cmd, 0);
  // With room for 4, all 3 entries are copied and 3 is returned.
  EXPECT_EQ(CopyAcceleratorTableA(table, copy, 4), 3);
  EXPECT_EQ(copy[2].cmd, 102);
  // A null table gives 0.
  EXPECT_EQ(CopyAcceleratorTableA(nullptr, copy, 4), 0);
  DestroyAcceleratorTable(table);
}

TEST_F(UiWindowTest, APushLikeBitmapCheckBoxShowsItsBitmapAndStaysInWhileChecked) {
  HWND top = MakeTop();
  HWND toggle = CreateWindowExA(0, "button", "&View",
                                WS_CHILD | WS_VISIBLE | BS_PUSHLIKE | BS_BITMAP | BS_AUTOCHECKBOX,
                                10, 10, 40, 30, top, nullptr, nullptr, nullptr);
  HDC screen = GetDC(nullptr);
  // A 6x4 bitmap compatible with the screen, painted below with a DC of its own.
  HBITMAP picture = CreateCompatibleBitmap(screen, 6, 4);
  ReleaseDC(nullptr, screen);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ToObject(picture));
  // Every pixel is set red, so any pixel of the picture reads 0xFF0000.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) SetPixelV(dc, x, y, RGB(255, 0, 0));
  }
  // The bitmap is taken out of the DC before the DC is deleted and before the button gets it.
  SelectObject(dc, old);
  DeleteDC(dc);
  // BM_SETIMAGE returns the image it replaced, here none.
  EXPECT_EQ(SendMessageA(toggle, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)), 0);
  EXPECT_EQ(SendMessageA(toggle, BM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(picture));
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  ASSERT_TRUE(uitest::Capture(top, &width, &height, &pixels));
  // The capture is row-major, width pixels to a row.
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; };
  // The bitmap sits in the middle of the face: (10 + (40 - 6) / 2, 10 + (30 - 4) / 2).
  EXPECT_EQ(at(27, 23), 0xFF0000u);
  // Centred, the picture's top-left is (27, 23), so it covers x 27..32 and y 23..26. This checks
  // its bottom-right corner.
  EXPECT_EQ(at(32, 26), 0xFF0000u);
  // (48, 38) lies one pixel inside the button's right and bottom edges, which span 10..49 and
  // 10..39. Its unchecked colour is kept for comparison.
  const std::uint32_t raised_corner = at(10 + 38, 10 + 28);
  // An auto check box toggles on click, so one click leaves it checked.
  uitest::ClickWindow(toggle);
  Drain();
  EXPECT_EQ(SendMessageA(toggle, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  ASSERT_TRUE(uitest::Capture(top, &width, &height, &pixels));
  EXPECT_NE(at(10 + 38, 10 + 28), raised_corner);  // drawn pushed in
  EXPECT_EQ(at(28, 24), 0xFF0000u);                // the picture moves with the face
  DestroyWindow(toggle);
  // The bitmap is deleted only after the button that shows it is gone.
  DeleteObject(ToObject(picture));
}

TEST_F(UiWindowTest, TranslateMessageGivesCharactersOfTheKeys) {
  HWND window = MakeTop();
  SetFocus(window);
  Drain();
  log_.clear();
  // Q is pressed first alone, then with Shift held, so TranslateMessage gives 'q' and then 'Q'.
  uitest::PressKey('Q');
  uitest::InjectKey(VK_SHIFT, true);
  uitest::PressKey('Q');
  uitest::InjectKey(VK_SHIFT, false);
  Drain();
  std::vector<WPARAM> characters;
  for (const Seen& seen : log_) {
    if (seen.message == WM_CHAR) characters.push_back(seen.wparam);
  }
  EXPECT_EQ(characters, (std::vector<WPARAM>{'q', 'Q'}));
}

LRESULT AnsweringProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Answers WM_APP + 20 with twice its wParam: 21 gives 42 and 5 gives 10.
  if (message == WM_APP + 20) return static_cast<LRESULT>(wparam) * 2;
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(UiWindowTest, SendingFromAnotherThreadRunsInTheOwnersLoop) {
  WNDCLASSA answering{};
  answering.lpfnWndProc = AnsweringProc;
  answering.lpszClassName = "UiAnsweringClass";
  RegisterClassA(&answering);
  HWND window = CreateWindowExA(0, "UiAnsweringClass", "a", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
  made_.push_back(window);
  LRESULT answer = 0;
  DWORD_PTR timed_answer = 0;
  LRESULT timed_ok = 0;
  // The other thread sends 21 plainly, then 5 with a 60 s timeout. Both calls are answered by this
  // thread's loop.
  std::thread sender([&] {
    answer = SendMessageA(window, WM_APP + 20, 21, 0);
    timed_ok = SendMessageTimeoutA(window, WM_APP + 20, 5, 0, SMTO_NORMAL, 60000, &timed_answer);
  });
  // The owner's loop: the sent messages run inside GetMessage, which then gets the quit.
  MSG message;
  // Runs until both sends have returned. The sent messages are delivered to AnsweringProc while
  // this thread waits and peeks.
  while (answer == 0 || timed_ok == 0) {
    // Waits at most 50 ms for any input, sent messages included.
    MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_ALLINPUT);
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  sender.join();
  EXPECT_EQ(answer, 42);
  // SendMessageTimeout returns nonzero on success and puts the procedure's result in timed_answer.
  EXPECT_EQ(timed_ok, 1);
  EXPECT_EQ(timed_answer, 10u);
}

TEST_F(UiWindowTest, WindowsKnowTheirThreadAndThreadsOfTheProcessAttachTheirInput) {
  DWORD other = 0;
  HWND other_window = nullptr;
  std::promise<void> made;
  std::promise<void> done;
  // This thread owns its own window and keeps it until done is set, so its id stays valid for the
  // checks.
  std::thread maker([&] {
    other = GetCurrentThreadId();
    other_window = CreateWindowExA(0, "UiWindowTestClass", "other", WS_POPUP, 0, 0, 10, 10,
                                   nullptr, nullptr, nullptr, nullptr);
    made.set_value();
    done.get_future().wait();
    DestroyWindow(other_window);
  });
  // After this wait, other and other_window are set.
  made.get_future().wait();
  const DWORD own = GetCurrentThreadId();
  HWND window = MakeTop();
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &process), own);
  EXPECT_EQ(process, GetCurrentProcessId());
  EXPECT_EQ(GetWindowThreadProcessId(other_window, nullptr), other);
  SetLastError(0);
  // A null window gives 0 and ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(GetWindowThreadProcessId(nullptr, &process), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Two distinct threads of the process attach either way. A thread attached to itself, a zero id,
  // or an unknown id fails.
  const struct {
    DWORD attach;
    DWORD to;
    BOOL result;
  } cases[] = {
      {other, own, 1}, {own, other, 1}, {own, own, 0}, {0, own, 0}, {own, 0, 0},
      // A thread id that no thread of this process has.
      {own, 0x7FFFFFF0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attach) + " " + std::to_string(c.to));
    SetLastError(0);
    // Each attach is followed by a detach with the same pair, which must give the same result.
    EXPECT_EQ(AttachThreadInput(c.attach, c.to, 1), c.result);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(AttachThreadInput(c.attach, c.to, 0), c.result);
  }
  // Lets the maker destroy its window on its own thread before the join.
  done.set_value();
  maker.join();
}

TEST_F(UiWindowTest, BroadcastsReachEveryTopLevelWindowAndRegisteredMessagesAgree) {
  const UINT message = RegisterWindowMessageA("Veldrane.Test.Broadcast");
  // Registered ids start at 0xC000. Names match without regard to case, and the empty name gives
  // 0.
  EXPECT_GE(message, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("VELDRANE.TEST.BROADCAST"), message);
  EXPECT_NE(RegisterWindowMessageA("Veldrane.Test.Other"), message);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  HWND first = MakeTop();
  HWND second = MakeTop();
  HWND child = MakeButton(first, 5, "x", BS_PUSHBUTTON, 0);
  Drain();
  log_.clear();
  // A broadcast goes to each top-level window: first and second, but not the child button.
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, message, 3, 0));
  Drain();
  EXPECT_EQ(Messages(first), (std::vector<UINT>{message}));
  EXPECT_EQ(Messages(second), (std::vector<UINT>{message}));
  EXPECT_TRUE(Messages(child).empty());
  DWORD_PTR result = 0;
  // The sent broadcast reaches first once more, so it has logged two messages.
  EXPECT_EQ(SendMessageTimeoutA(HWND_BROADCAST, message, 4, 0, SMTO_ABORTIFHUNG, 1000, &result), 1);
  EXPECT_EQ(Messages(first).size(), 2u);
}

TEST_F(UiWindowTest, ParentsPaintBeforeTheirChildrenAndInvalidatingAParentRepaintsChildren) {
  HWND parent = MakeTop();
  HWND child = MakeButton(parent, 9, "b", BS_PUSHBUTTON, 20);
  Drain();
  std::vector<HWND> painted;
  // Without WS_CLIPCHILDREN, invalidating the parent also invalidates the child, and the parent is
  // painted first.
  InvalidateRect(parent, nullptr, 0);
  MSG message;
  while (PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    painted.push_back(message.hwnd);
    DispatchMessageA(&message);
  }
  EXPECT_EQ(painted, (std::vector<HWND>{parent, child}));
  // A parent that clips its children leaves them alone.
  SetWindowLongPtrA(parent, GWL_STYLE, GetWindowLongPtrA(parent, GWL_STYLE) | WS_CLIPCHILDREN);
  InvalidateRect(parent, nullptr, 0);
  painted.clear();
  while (PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    painted.push_back(message.hwnd);
    DispatchMessageA(&message);
  }
  EXPECT_EQ(painted, (std::vector<HWND>{parent}));
}

TEST_F(UiWindowTest, ChildCreationIsToldToTheParentAndTheTreeDumps) {
  HWND parent = MakeTop(WS_POPUP | WS_VISIBLE);
  // Cleared after the parent is made, so the first entry comes from the child's creation.
  log_.clear();
  HWND child = MakeButton(parent, 12, "&Go", BS_DEFPUSHBUTTON, 5);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.front().message, WM_PARENTNOTIFY);
  // The low word is WM_CREATE and the high word is the child's id, 12.
  EXPECT_EQ(log_.front().wparam, MAKEWPARAM(WM_CREATE, 12));
  SetFocus(child);
  // Each window is listed as class, title, position, size, style, id and state. A child is
  // indented two spaces under its parent.
  EXPECT_EQ(uitest::DumpWindowTree(parent),
            "UiWindowTestClass \"top\" 10,10 300x200 style=90000000 visible\n"
            "  Button \"&Go\" 5,150 85x23 style=50010001 id=12 visible focus\n");
  EXPECT_EQ(GetDlgItem(parent, 12), child);
  EXPECT_EQ(GetDlgItem(parent, 13), nullptr);
  char name[32];
  // Returns the 6 characters of the name without its terminator. The class was created as "button"
  // but is named "Button".
  EXPECT_EQ(GetClassNameA(child, name, sizeof name), 6);
  EXPECT_STREQ(name, "Button");
}

TEST_F(UiWindowTest, WithoutADesktopWindowsExistButAreNotShown) {
  // Ends the desktop that SetUp made, so the window below is created with none.
  uitest::EndMemoryDesktop();
  HWND window = MakeTop();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  // Without a desktop, a window cannot become the foreground one.
  EXPECT_FALSE(SetForegroundWindow(window));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(HasDesktop());
  // When the desktop returns, the existing window becomes visible and can take the foreground.
  // TearDown ends this second desktop.
  uitest::UseMemoryDesktop();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(SetForegroundWindow(window));
  EXPECT_EQ(GetForegroundWindow(), window);
}

}  // namespace
}  // namespace plat
