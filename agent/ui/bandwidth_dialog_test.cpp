/*
 * Tests the bandwidth dialog's controller against a fake bandwidth-limit object and a test main
 * window. The fake is registered as an in-process class factory. The main window's procedure
 * answers WM_SYSCOMMAND with 55 and WM_COMMAND with 66, so a test can tell whether a hook kept a
 * message or passed it on. The fixture swaps the process window environment's main window and
 * string manager in SetUp and restores them in TearDown, releasing the controller's object on both
 * sides so each test makes a fresh one. Tests drive the trackbar with key messages and read the
 * results back through trackbar queries and control texts.
 */
#include "agent/ui/bandwidth_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ui/string_manager.h"
#include "agent/ui/window_base.h"
#include "common/foundation/com_object.h"
#include "platform/com.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace {

using NotOwnedT = ComOptionsT<false, plat::E_INVALIDARG, false>;

// The bandwidth-limit object as the test sets it.
class FakeSliderC
    : public ComObjectT<NotOwnedT, ComIfT<BandwidthSliderInfoI, IID_BandwidthSliderInfoI>> {
 public:
  // Reports the mode and, when it differs from the last one reported and a callback is set,
  // records it and calls the callback, so a mode changed on the fake reaches the controller the
  // next time the controller asks for it.
  plat::HRESULT GetMode(std::int32_t* out) override {
    *out = mode;
    if (mode != reported_mode && callback != nullptr) {
      reported_mode = mode;
      callback();
    }
    reported_mode = mode;
    return 0;
  }
  // Keeps the controller's change callback so a test can call it directly to simulate a mode
  // change.
  plat::HRESULT SetChangeCallback(ChangeCallbackT function) override {
    callback = function;
    return 0;
  }
  plat::HRESULT GetLowerLimit(std::int32_t* out) override {
    *out = lower;
    return 0;
  }
  plat::HRESULT GetUpperLimit(std::int32_t* out) override {
    *out = upper;
    return 0;
  }
  plat::HRESULT GetUsage(std::int32_t* out) override {
    *out = usage;
    return 0;
  }
  // Every value is also appended to set_usages, so a test can see each push the dialog made and
  // not only the last one.
  plat::HRESULT SetUsage(std::int32_t value) override {
    usage = value;
    set_usages.push_back(value);
    return 0;
  }

  // The defaults (mode 3, range 20 to 100, usage 50) match the first display case, the high-speed
  // one with a tick step of 10.
  std::int32_t mode = 3;
  std::int32_t reported_mode = 3;
  std::int32_t lower = 20;
  std::int32_t upper = 100;
  std::int32_t usage = 50;
  std::vector<std::int32_t> set_usages;
  ChangeCallbackT callback = nullptr;
};

// Hands out the one fake slider for every creation request, so registering this factory under the
// bandwidth-limit class id makes the controller's registry lookup return the test's object.
class FakeFactoryC
    : public ComObjectT<NotOwnedT, ComIfT<plat::IClassFactory, plat::IID_IClassFactory>> {
 public:
  explicit FakeFactoryC(FakeSliderC* slider) : slider_(slider) {}
  plat::HRESULT CreateInstance(plat::IUnknown*, plat::REFIID iid, void** object) override {
    return slider_->QueryInterface(iid, object);
  }
  plat::HRESULT LockServer(plat::BOOL) override { return 0; }

 private:
  FakeSliderC* slider_;
};

// The distinct return values mark that a message reached the window's own procedure instead of
// being handled by a hook.
plat::LRESULT PreviousProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) {
  if (message == plat::WM_SYSCOMMAND) return 55;
  if (message == plat::WM_COMMAND) return 66;
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

// A main window of the test's own in the process's window environment, put back afterwards, on
// the memory desktop; the bandwidth object is the fake when the test registers it.
class BandwidthDialogTest : public ::testing::Test {
 protected:
  // The same procedure is registered under both the test's main class and the button window class,
  // so hooking either window can be checked against PreviousProc.
  void SetUp() override {
    plat::uitest::UseMemoryDesktop();
    plat::WNDCLASSA window_class{};
    window_class.lpfnWndProc = PreviousProc;
    window_class.lpszClassName = "bandwidthTestMain";
    plat::RegisterClassA(&window_class);
    window_class.lpszClassName = kButtonWindowClass;
    plat::RegisterClassA(&window_class);
    window_ = plat::CreateWindowExA(0, "bandwidthTestMain", "", plat::WS_OVERLAPPEDWINDOW, 100,
                                    100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    saved_main_ = env().main_window;
    saved_strings_ = env().string_manager;
    env().main_window = window_;
    env().string_manager = &strings_;
    // Drops any object an earlier test left behind, so the first use here goes through the
    // registry again.
    Dialog()->ReleaseBandwidthObject();
  }
  // The dialog is destroyed and the object released before the factory is revoked. Queued messages
  // are drained so none posted here reach the next test. bandwidth_button_allowed is reset because
  // the change callback sets it.
  void TearDown() override {
    Dialog()->DestroyDialog();
    Dialog()->ReleaseBandwidthObject();
    if (cookie_ != 0) plat::CoRevokeClassObject(cookie_);
    env().main_window = saved_main_;
    env().string_manager = saved_strings_;
    env().bandwidth_button_allowed = 0;
    plat::DestroyWindow(window_);
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    plat::uitest::EndMemoryDesktop();
  }
  static ngw_WindowEnvC& env() { return ngw_GetProcessWindowEnv(); }
  static BandwidthDialogC* Dialog() { return BandwidthDialogC::GetInstance(); }
  // The cookie is kept so TearDown can revoke the registration.
  void UseFake() {
    ASSERT_EQ(plat::CoRegisterClassObject(CLSID_ZudBandwidthLimit, &factory_,
                                          plat::CLSCTX_INPROC_SERVER, plat::REGCLS_MULTIPLEUSE,
                                          &cookie_),
              0);
  }
  static std::string Text(int id) {
    char text[256] = {};
    plat::GetWindowTextA(plat::GetDlgItem(env().modeless_dialog, id), text, sizeof text);
    return text;
  }
  static plat::LRESULT Trackbar(plat::UINT message) {
    return plat::SendDlgItemMessageA(env().modeless_dialog, BandwidthDialogC::kTrackbarId, message,
                                     0, 0);
  }
  // Reads WS_VISIBLE from the note's own style, so the result reflects the note itself even while
  // the dialog as a whole is hidden.
  static bool NoteShown() {
    const auto style = plat::GetWindowLongPtrA(
        plat::GetDlgItem(env().modeless_dialog, BandwidthDialogC::kNoteId), plat::GWL_STYLE);
    return (style & plat::WS_VISIBLE) != 0;
  }

  FakeSliderC slider_;
  FakeFactoryC factory_{&slider_};
  plat::DWORD cookie_ = 0;
  ngi_StringManagerC strings_;
  plat::HWND window_ = nullptr;
  plat::HWND saved_main_ = nullptr;
  ngi_StringManagerI* saved_strings_ = nullptr;
};

// Each row is a range and its expected step. For example, 10 to 35 (width 25) gives 5 and 10 to 36
// (width 26) gives 10. An empty range such as 40 to 40 still gives 1.
TEST(BandwidthTickTest, TheStepFollowsTheWidthOfTheRange) {
  struct CaseT {
    std::int32_t lower;
    std::int32_t upper;
    std::int32_t step;
  };
  const CaseT cases[] = {{20, 100, 10}, {50, 60, 2},  {10, 15, 1},  {10, 36, 10},
                         {10, 35, 5},   {0, 5, 1},    {0, 6, 2},    {0, 11, 5},
                         {0, 100, 10},  {40, 40, 1}};
  for (const CaseT& c : cases) {
    EXPECT_EQ(BandwidthDialogC::TickStep(c.lower, c.upper), c.step) << c.lower << "-" << c.upper;
  }
}

// With no registered factory the mode is 0, so the limit is not offered. The hooked command still
// opens the dialog on the no-object defaults, 0 to 100 at position 0. A return of 0 rather than 55
// shows the hook kept the command.
TEST_F(BandwidthDialogTest, WithoutAnObjectTheCommandStillOpensTheFullRangeWithoutANote) {
  EXPECT_FALSE(Dialog()->IsAvailable());
  Dialog()->SubclassMainWindow();
  EXPECT_EQ(
      plat::SendMessageA(window_, plat::WM_SYSCOMMAND, BandwidthDialogC::kBandwidthCommand, 0), 0);
  ASSERT_NE(env().modeless_dialog, nullptr);
  EXPECT_EQ(Trackbar(plat::TBM_GETRANGEMIN), 0);
  EXPECT_EQ(Trackbar(plat::TBM_GETRANGEMAX), 100);
  EXPECT_EQ(Trackbar(plat::TBM_GETPOS), 0);
  EXPECT_EQ(Text(BandwidthDialogC::kLowerLimitId), "  0%");
  EXPECT_EQ(Text(BandwidthDialogC::kUpperLimitId), "100%");
  EXPECT_FALSE(NoteShown());
  // Moving the trackbar without an object only shows the selection again.
  plat::SendMessageA(plat::GetDlgItem(env().modeless_dialog, BandwidthDialogC::kTrackbarId),
                     plat::WM_KEYDOWN, plat::VK_RIGHT, 0);
  // VK_RIGHT moves the trackbar by its line size, 10 for 0 to 100. The selection text still reads
  // 0%, the value the controller reports without an object.
  EXPECT_EQ(Trackbar(plat::TBM_GETPOS), 10);
  EXPECT_EQ(Text(BandwidthDialogC::kSelectionId), "(current selection: 0%)");
}

TEST_F(BandwidthDialogTest, TheDialogShowsTheObjectsRangeValueAndConnectionNote) {
  UseFake();
  struct CaseT {
    std::int32_t mode;
    std::int32_t lower;
    std::int32_t upper;
    std::int32_t usage;
    const char* lower_text;
    const char* upper_text;
    std::int32_t step;
    const char* note;  // null: hidden
  };
  // One row per mode: 3 shows the high-speed note, 2 the low-speed note, and 1 hides it. The limit
  // labels are padded to three characters before the percent sign.
  const CaseT cases[] = {
      {3, 20, 100, 50, " 20%", "100%", 10, "Note: This is a high speed network connection."},
      {2, 50, 60, 55, " 50%", " 60%", 2, "Note: This is a low speed network connection."},
      {1, 10, 15, 12, " 10%", " 15%", 1, nullptr},
  };
  for (const CaseT& c : cases) {
    // Setting reported_mode too keeps GetMode from firing the change callback while the case is
    // being set up.
    slider_.mode = slider_.reported_mode = c.mode;
    slider_.lower = c.lower;
    slider_.upper = c.upper;
    slider_.usage = c.usage;
    EXPECT_TRUE(Dialog()->IsAvailable());
    Dialog()->ShowDialog();
    ASSERT_NE(env().modeless_dialog, nullptr);
    char caption[128] = {};
    plat::GetWindowTextA(env().modeless_dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Parcel Steward - Bandwidth usage");
    EXPECT_EQ(Text(BandwidthDialogC::kCloseId), "Close");
    EXPECT_EQ(Trackbar(plat::TBM_GETRANGEMIN), c.lower);
    EXPECT_EQ(Trackbar(plat::TBM_GETRANGEMAX), c.upper);
    EXPECT_EQ(Trackbar(plat::TBM_GETPOS), c.usage);
    EXPECT_EQ(Trackbar(plat::TBM_GETTICFREQ), c.step);
    EXPECT_EQ(Trackbar(plat::TBM_GETLINESIZE), c.step);
    EXPECT_EQ(Trackbar(plat::TBM_GETPAGESIZE), c.step);
    EXPECT_EQ(Text(BandwidthDialogC::kLowerLimitId), c.lower_text);
    EXPECT_EQ(Text(BandwidthDialogC::kUpperLimitId), c.upper_text);
    EXPECT_EQ(Text(BandwidthDialogC::kSelectionId),
              "(current selection: " + std::to_string(c.usage) + "%)");
    EXPECT_EQ(NoteShown(), c.note != nullptr) << c.mode;
    if (c.note != nullptr) {
      EXPECT_EQ(Text(BandwidthDialogC::kNoteId), c.note);
    }
    // Destroying the dialog after each case makes the next ShowDialog create it again on the new
    // range.
    Dialog()->DestroyDialog();
  }
}

// From usage 50 on 20 to 100 with a step of 10: right gives 60, page down 70, left 60, End 100,
// right at the top stays 100, and Home gives 20. Each key pushes the usage at once.
TEST_F(BandwidthDialogTest, MovingTheTrackbarSetsTheUsage) {
  UseFake();
  Dialog()->ShowDialog();
  const plat::HWND trackbar =
      plat::GetDlgItem(env().modeless_dialog, BandwidthDialogC::kTrackbarId);
  struct CaseT {
    plat::UINT key;
    std::int32_t usage;
  };
  const CaseT cases[] = {{plat::VK_RIGHT, 60}, {plat::VK_NEXT, 70},  {plat::VK_LEFT, 60},
                         {plat::VK_END, 100},  {plat::VK_RIGHT, 100}, {plat::VK_HOME, 20}};
  for (const CaseT& c : cases) {
    plat::SendMessageA(trackbar, plat::WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(slider_.usage, c.usage) << c.key;
    EXPECT_EQ(Text(BandwidthDialogC::kSelectionId),
              "(current selection: " + std::to_string(c.usage) + "%)");
  }
  // A key release alone leaves the usage where the last key press put it.
  plat::SendMessageA(trackbar, plat::WM_KEYUP, plat::VK_HOME, 0);
  EXPECT_EQ(slider_.usage, 20);
}

// Mode 2 on 10 to 35 refreshes the same dialog window with step 5 and the low-speed note, and
// allows the button. Mode 0 then destroys the dialog, forgets it and withdraws the button.
TEST_F(BandwidthDialogTest, AModeChangeRefreshesOrClosesTheDialogAndTheButtonFollows) {
  UseFake();
  Dialog()->ShowDialog();
  const plat::HWND dialog = env().modeless_dialog;
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(slider_.callback, nullptr);
  slider_.mode = 2;
  slider_.lower = 10;
  slider_.upper = 35;
  slider_.callback();
  EXPECT_EQ(env().modeless_dialog, dialog);
  EXPECT_EQ(Trackbar(plat::TBM_GETTICFREQ), 5);
  EXPECT_EQ(Text(BandwidthDialogC::kNoteId), "Note: This is a low speed network connection.");
  EXPECT_EQ(env().bandwidth_button_allowed, 1);
  slider_.mode = 0;
  slider_.callback();
  EXPECT_EQ(env().modeless_dialog, nullptr);
  EXPECT_FALSE(plat::IsWindow(dialog));
  EXPECT_EQ(env().bandwidth_button_allowed, 0);
  EXPECT_FALSE(Dialog()->IsAvailable());
}

// A second ShowDialog reuses the open dialog. Escape arrives as a real key press, and pumping lets
// the environment offer it to the modeless dialog, which closes.
TEST_F(BandwidthDialogTest, OneDialogOnlyAndEscapeClosesIt) {
  UseFake();
  Dialog()->ShowDialog();
  const plat::HWND dialog = env().modeless_dialog;
  Dialog()->ShowDialog();
  EXPECT_EQ(env().modeless_dialog, dialog);
  EXPECT_EQ(plat::GetParent(dialog), window_);
  plat::SetFocus(plat::GetDlgItem(dialog, BandwidthDialogC::kTrackbarId));
  plat::uitest::PressKey(plat::VK_ESCAPE);
  PumpPendingMessages(&env(), nullptr);
  EXPECT_EQ(env().modeless_dialog, nullptr);
  EXPECT_FALSE(plat::IsWindow(dialog));
}

TEST_F(BandwidthDialogTest, TheDialogMatchesItsPicture) {
  UseFake();
  Dialog()->ShowDialog();
  ASSERT_NE(env().modeless_dialog, nullptr);
  plat::RECT client{};
  plat::GetClientRect(env().modeless_dialog, &client);
  // 160 x 86 dialog units of the template's font.
  plat::RECT units{0, 0, 160, 86};
  // Converts the template's size to pixels through the dialog's own font, so the check holds for
  // any font metrics.
  ASSERT_TRUE(plat::MapDialogRect(env().modeless_dialog, &units));
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
  EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, "bandwidth_dialog",
                                           plat::testing::CaptureWindow(env().modeless_dialog)));
}

// Installing the hook replaces the window procedure. A second install must not chain the hook to
// itself, so ordinary system commands and commands still reach PreviousProc and return 55 and 66.
TEST_F(BandwidthDialogTest, TheHooksTakeTheBandwidthCommandAndPassTheRestOn) {
  Dialog()->SubclassMainWindow();
  EXPECT_NE(plat::GetWindowLongPtrA(window_, plat::GWLP_WNDPROC),
            reinterpret_cast<plat::LONG_PTR>(&PreviousProc));
  // A second call keeps the first predecessor, so messages still arrive there.
  Dialog()->SubclassMainWindow();
  EXPECT_EQ(plat::SendMessageA(window_, plat::WM_SYSCOMMAND, 0xF060, 0), 55);
  EXPECT_EQ(plat::SendMessageA(window_, plat::WM_COMMAND, 1, 0), 66);
  EXPECT_EQ(env().modeless_dialog, nullptr);
  // The button window is hooked as it is made, and its bandwidth button opens the dialog.
  const plat::HWND buttons = plat::CreateWindowExA(0, kButtonWindowClass, "", plat::WS_CHILD, 0, 0,
                                                   100, 30, window_, nullptr, nullptr, nullptr);
  ASSERT_NE(buttons, nullptr);
  EXPECT_NE(plat::GetWindowLongPtrA(buttons, plat::GWLP_WNDPROC),
            reinterpret_cast<plat::LONG_PTR>(&PreviousProc));
  // Other commands reach the class's own procedure (the test's, or the window base's when the
  // process registered the class first).
  plat::WNDCLASSEXA button_class{};
  button_class.cbSize = sizeof button_class;
  ASSERT_TRUE(plat::GetClassInfoExA(nullptr, kButtonWindowClass, &button_class));
  // The hooked window's answer must equal what the class procedure gives when called directly,
  // which holds whichever procedure registered the class.
  EXPECT_EQ(plat::SendMessageA(buttons, plat::WM_COMMAND, 7, 0),
            plat::CallWindowProcA(button_class.lpfnWndProc, buttons, plat::WM_COMMAND, 7, 0));
  // A text change passes through the hook too, so the window keeps all nine characters.
  plat::SetWindowTextA(buttons, "passed on");
  EXPECT_EQ(plat::GetWindowTextLengthA(buttons), 9);
  EXPECT_EQ(plat::SendMessageA(buttons, plat::WM_COMMAND, BandwidthDialogC::kBandwidthCommand, 0),
            0);
  EXPECT_NE(env().modeless_dialog, nullptr);
  // Its own procedure comes back when it goes.
  plat::DestroyWindow(buttons);
  EXPECT_EQ(plat::SendMessageA(window_, plat::WM_SYSCOMMAND, BandwidthDialogC::kBandwidthCommand,
                               0),
            0);
}

}  // namespace
