/*
 * Tests the button window by making two recorder windows the environment's current dialog and
 * status screen, so every command the buttons send lands in one of their command lists. Each test
 * fills one or both sets with SetButtons, calls Show to build, place and show them, then sends
 * keys through Press (Alt as second argument, Shift as third) and checks focus, visibility, labels
 * and the last recorded command. A small window class answers the selection messages from plain
 * fields, so caret moves can be checked without a real edit control.
 */
#include "agent/ui/button_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/ui/testing/dialog_test_util.h"
#include "platform/ui.h"

namespace {

// A window of a class the button window looks for, which answers the selection messages.
class SelectionWindowC : public ngw_MSWindowBaseC {
 public:
  // The class is registered under the name the caller gives, so the window counts as a list view
  // or combo box for the button window's class checks; it is a visible child of the main window
  // and is attached so its WindowProc gets the messages.
  SelectionWindowC(ngw_WindowEnvC* env, const char* class_name) : ngw_MSWindowBaseC(env) {
    ngw_RegisterWindowClass(env, class_name);
    window = plat::CreateWindowExA(0, class_name, "", plat::WS_CHILD | plat::WS_VISIBLE, 0, 0, 40,
                                   20, env->main_window, nullptr, nullptr, nullptr);
    Attach(window);
  }
  // Undoes the constructor in reverse order: detach, then destroy.
  ~SelectionWindowC() override {
    Detach(window);
    plat::DestroyWindow(window);
  }
  plat::LRESULT WindowProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override {
    // By the edit-control convention, wparam and lparam point at DWORDs that get the selection
    // start and end; here they come from the fields, so a test sets the selection just by
    // assigning start and end.
    if (message == plat::EM_GETSEL) {
      *reinterpret_cast<plat::DWORD*>(wparam) = start;
      *reinterpret_cast<plat::DWORD*>(lparam) = end;
      return 0;
    }
    // Stores the selection the button window asks for, so after a key press start and end show
    // where it put the caret.
    if (message == plat::EM_SETSEL) {
      start = static_cast<plat::DWORD>(wparam);
      end = static_cast<plat::DWORD>(lparam);
      return 0;
    }
    return plat::DefWindowProcA(hwnd, message, wparam, lparam);
  }
  plat::HWND window = nullptr;
  plat::DWORD start = 0;
  plat::DWORD end = 0;
};

// The recorders are made the environment's current dialog and status screen before the button
// window exists, because the command target is taken from the environment in SetMode.
class ButtonWindowTest : public ui_testing::DialogWindowTest {
 protected:
  void SetUp() override {
    DialogWindowTest::SetUp();
    dialog_ = std::make_unique<ui_testing::RecorderWindowC>(&env_);
    status_ = std::make_unique<ui_testing::RecorderWindowC>(&env_);
    env_.current_dialog = dialog_->window;
    env_.status_screen = status_->window;
    buttons_ = std::make_unique<ngw_ButtonWindowC>(&env_);
  }
  // The button window goes first, while the recorders it sends commands to still exist.
  void TearDown() override {
    buttons_.reset();
    dialog_.reset();
    status_.reset();
    DialogWindowTest::TearDown();
  }
  // Ids come back in set order, which the first test reads as the row from left to right.
  std::vector<std::uint32_t> Ids(bool dialog_set) const {
    std::vector<std::uint32_t> ids;
    for (const ngw_ControlEntry& entry : buttons_->Buttons(dialog_set)) ids.push_back(entry.id);
    return ids;
  }
  // 64 bytes holds every label compared here; longer captions would come back cut off.
  std::string Label(plat::HWND window) const {
    char text[64] = {};
    plat::GetWindowTextA(window, text, sizeof(text));
    return text;
  }
  // The last command the recorder got, 0 for none; the list is emptied.
  static std::uint16_t Take(ui_testing::RecorderWindowC* recorder) {
    // Zero is free to mean "nothing", since no button id is 0.
    const std::uint16_t last = recorder->commands.empty() ? 0 : recorder->commands.back();
    recorder->commands.clear();
    return last;
  }

  std::unique_ptr<ui_testing::RecorderWindowC> dialog_;
  std::unique_ptr<ui_testing::RecorderWindowC> status_;
  std::unique_ptr<ngw_ButtonWindowC> buttons_;
};

// The dialog set asks for all four standard buttons plus a link and help, which with the toggle
// makes seven, the set capacity, so the bandwidth button gets no place; the main set holds only
// the bandwidth button and Cancel.
TEST_F(ButtonWindowTest, SetsHoldTheirButtonsLeftRowFirst) {
  const HelpTopicC help("C:\\help.hlp", 1, 2);
  // 0xF is Ok|Yes|No|Cancel (8|4|2|1); default result 8 is Ok's, so the OK button becomes the
  // default push button.
  buttons_->SetButtons(true, 0xF, 8, "https://example.com/", &help, nullptr);
  buttons_->SetButtons(false, kButtonsCancel, 1, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  // Toggle, link, help and the four standard buttons fill the seven places; the bandwidth button
  // finds none.
  EXPECT_EQ(Ids(true), (std::vector<std::uint32_t>{10000, 8000, 9, 1, 6, 7, 2}));
  EXPECT_EQ(Ids(false), (std::vector<std::uint32_t>{12004, 2}));
  EXPECT_EQ(Label(buttons_->ButtonWindow(true, 8000)), "&Web site...");
  EXPECT_EQ(Label(buttons_->ButtonWindow(true, 10000)), "View &status");
  EXPECT_EQ(buttons_->command_target(), dialog_->window);
  // The default button is the default push button; the others are plain.
  const auto style = [](plat::HWND w) { return plat::GetWindowLongPtrA(w, plat::GWL_STYLE) & 0xF; };
  EXPECT_EQ(style(buttons_->ButtonWindow(true, 1)), plat::BS_DEFPUSHBUTTON);
  EXPECT_EQ(style(buttons_->ButtonWindow(true, 2)), plat::BS_PUSHBUTTON);
  // Right row: the last button nearest the edge, 8 pixels apart, bottoms on the bottom.
  plat::RECT client{};
  plat::GetClientRect(buttons_->window(), &client);
  plat::RECT cancel{};
  plat::RECT no{};
  plat::GetWindowRect(buttons_->ButtonWindow(true, 2), &cancel);
  plat::GetWindowRect(buttons_->ButtonWindow(true, 7), &no);
  EXPECT_EQ(cancel.left - no.right, 8);
  // The corner is taken to client coordinates so it compares directly with the client rectangle.
  plat::POINT corner{cancel.right, cancel.bottom};
  plat::ScreenToClient(buttons_->window(), &corner);
  EXPECT_EQ(corner.x, client.right);
  EXPECT_EQ(corner.y, client.bottom);
  // Only the dialog set shows, from its second button on, and the toggle with a status screen.
  EXPECT_FALSE(plat::IsWindowVisible(buttons_->ButtonWindow(false, 2)));
  EXPECT_TRUE(plat::IsWindowVisible(buttons_->ButtonWindow(true, 2)));
  EXPECT_TRUE(plat::IsWindowVisible(buttons_->ButtonWindow(true, 10000)));
  // Switching to main mode moves the command target to the status screen and installs the main
  // set's accelerator table for this window.
  buttons_->Show(false);
  EXPECT_EQ(buttons_->command_target(), status_->window);
  EXPECT_TRUE(plat::IsWindowVisible(buttons_->ButtonWindow(false, 2)));
  EXPECT_FALSE(plat::IsWindowVisible(buttons_->ButtonWindow(true, 2)));
  EXPECT_EQ(env_.accelerator_table, buttons_->AcceleratorTable(false));
  EXPECT_EQ(env_.accelerator_window, buttons_->window());
}

// One row per buttons word and default result, with the commands Escape and Enter must produce.
struct KeyCaseT {
  bool dialog_mode;
  std::uint32_t buttons;
  std::int32_t default_result;
  std::uint16_t escape;  // the command Escape and Alt+F4 give the target
  std::uint16_t enter;   // the command Enter gives it, on the default button
};

TEST_F(ButtonWindowTest, EscapeAltF4AndEnterForEachButtonSet) {
  // Example: Yes|No with default 2 (No's bit) gives No on Enter; with default 4 Enter gives Yes.
  // Escape gives Cancel where Cancel is present, else No; a dialog set with only OK still gives
  // Cancel on Escape.
  const KeyCaseT cases[] = {
      {true, kButtonsYes | kButtonsNo, 2, kButtonNo, kButtonNo},
      {true, kButtonsYes | kButtonsNo, 4, kButtonNo, kButtonYes},
      {true, kButtonsOk, 8, kButtonCancel, kButtonOk},
      {true, kButtonsOk | kButtonsCancel, 1, kButtonCancel, kButtonCancel},
      {true, kButtonsOk | kButtonsCancel, 8, kButtonCancel, kButtonOk},
      {true, kButtonsYes | kButtonsNo | kButtonsCancel, 4, kButtonNo, kButtonYes},
      {false, kButtonsCancel, 1, kButtonCancel, kButtonCancel},
      {false, kButtonsOk | kButtonsNo, 8, kButtonNo, kButtonOk},
      // Without Cancel or No, Escape in the main set acts as Enter.
      {false, kButtonsOk, 8, kButtonOk, kButtonOk},
  };
  // One button window serves every row; each SetButtons marks the set changed, so the Show after
  // it rebuilds the set.
  for (const KeyCaseT& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dialog_mode << " " << c.buttons << " " << c.default_result);
    buttons_->SetButtons(c.dialog_mode, c.buttons, c.default_result, nullptr, nullptr, nullptr);
    buttons_->Show(c.dialog_mode);
    ui_testing::RecorderWindowC* target = c.dialog_mode ? dialog_.get() : status_.get();
    // Focus goes back to the default button before each key, so Enter is always tested on it.
    buttons_->FocusEdgeButton(true, true);
    Pump();
    // Cleared after the pump, so only the key's own command is checked.
    target->commands.clear();
    Press(plat::VK_ESCAPE);
    EXPECT_EQ(Take(target), c.escape);
    buttons_->FocusEdgeButton(true, true);
    Press(plat::VK_F4, true);
    EXPECT_EQ(Take(target), c.escape);
    buttons_->FocusEdgeButton(true, true);
    Press(plat::VK_RETURN);
    EXPECT_EQ(Take(target), c.enter);
  }
}

// Alt+N presses No and moves focus there, so the following Enter presses No although Yes is the
// default.
TEST_F(ButtonWindowTest, MnemonicsPressTheirButtonAndEnterTheFocusedOne) {
  buttons_->SetButtons(true, kButtonsYes | kButtonsNo, 4, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  buttons_->FocusEdgeButton(true, true);
  Pump();
  dialog_->commands.clear();
  Press('N', true);
  EXPECT_EQ(Take(dialog_.get()), kButtonNo);
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(true, kButtonNo));
  // Enter presses the focused button (it has 0x40000), not the default one.
  Press(plat::VK_RETURN);
  EXPECT_EQ(Take(dialog_.get()), kButtonNo);
  // A plain letter is no mnemonic.
  Press('Y');
  EXPECT_EQ(Take(dialog_.get()), 0);
}

// With Yes|No the dialog set holds toggle, bandwidth, Yes and No, and the allowed bandwidth button
// shows.
TEST_F(ButtonWindowTest, TheBandwidthButtonShowsWhereAllowedAndRoom) {
  env_.bandwidth_button_allowed = 1;
  buttons_->SetButtons(true, kButtonsYes | kButtonsNo, 4, nullptr, nullptr, nullptr);
  buttons_->SetButtons(false, kButtonsCancel, 1, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  EXPECT_TRUE(plat::IsWindowVisible(buttons_->ButtonWindow(true, kButtonBandwidth)));
  // Alt+B reaches the bandwidth button and sends its command to the dialog.
  Press('B', true);
  EXPECT_EQ(Take(dialog_.get()), kButtonBandwidth);
  // Five buttons in the dialog set: hidden even when allowed.
  buttons_->SetButtons(true, kButtonsOk | kButtonsCancel, 1, "http://example.com/", nullptr,
                       nullptr);
  buttons_->Show(true);
  EXPECT_EQ(buttons_->Buttons(true).size(), 5u);
  EXPECT_FALSE(plat::IsWindowVisible(buttons_->ButtonWindow(true, kButtonBandwidth)));
  // The main set (bandwidth and Cancel) still shows the button, so the hiding is per set.
  buttons_->Show(false);
  EXPECT_TRUE(plat::IsWindowVisible(buttons_->ButtonWindow(false, kButtonBandwidth)));
  env_.bandwidth_button_allowed = 0;
  // The allowance is read again without a new Show.
  buttons_->UpdateBandwidthButton();
  EXPECT_FALSE(plat::IsWindowVisible(buttons_->ButtonWindow(false, kButtonBandwidth)));
}

// The current dialog is added to the main window's regions, so the toggle has a dialog region to
// take away and give back, checked through RegionWindow(3).
TEST_F(ButtonWindowTest, TheStatusToggleShowsTheProgressScreenAndHoldsTheKeyboard) {
  plat::SendMessageA(env_.main_window, kMainAddRegion,
                     reinterpret_cast<plat::WPARAM>(env_.current_dialog), 0x208);
  buttons_->SetButtons(true, kButtonsYes | kButtonsNo, 4, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  ASSERT_TRUE(buttons_->toggle_available());
  const plat::HWND toggle = buttons_->ButtonWindow(true, kButtonStatusToggle);
  buttons_->FocusEdgeButton(false, false);
  Pump();
  dialog_->commands.clear();
  // Alt+S shows the progress screen: the toggle reads "Hide &status" and is checked, region 3 is
  // emptied, the other buttons are disabled and the toggle keeps focus.
  Press('S', true);
  EXPECT_TRUE(buttons_->status_shown());
  EXPECT_EQ(Label(toggle), "Hide &status");
  EXPECT_EQ(plat::SendMessageA(toggle, plat::BM_GETCHECK, 0, 0), plat::BST_CHECKED);
  EXPECT_EQ(main_->RegionWindow(3), nullptr);
  EXPECT_FALSE(plat::IsWindowEnabled(buttons_->ButtonWindow(true, kButtonYes)));
  EXPECT_EQ(plat::GetFocus(), toggle);
  // Tab, arrows and mnemonics do nothing now.
  Press(plat::VK_TAB);
  Press(plat::VK_RIGHT);
  Press('Y', true);
  EXPECT_EQ(plat::GetFocus(), toggle);
  EXPECT_TRUE(dialog_->commands.empty());
  // A click on the toggle brings the dialog back.
  plat::uitest::ClickWindow(toggle);
  Pump();
  EXPECT_FALSE(buttons_->status_shown());
  EXPECT_EQ(Label(toggle), "View &status");
  EXPECT_EQ(plat::SendMessageA(toggle, plat::BM_GETCHECK, 0, 0), plat::BST_UNCHECKED);
  EXPECT_EQ(main_->RegionWindow(3), env_.current_dialog);
  EXPECT_TRUE(plat::IsWindowEnabled(buttons_->ButtonWindow(true, kButtonYes)));
}

// Without a status screen the toggle is neither available nor visible.
TEST_F(ButtonWindowTest, TabLeavesTheButtonsPastAHiddenToggle) {
  env_.status_screen = nullptr;
  buttons_->SetButtons(true, kButtonsOk | kButtonsCancel, 8, nullptr, nullptr, nullptr);
  buttons_->SetButtons(false, kButtonsOk | kButtonsCancel, 8, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  EXPECT_FALSE(buttons_->toggle_available());
  EXPECT_FALSE(plat::IsWindowVisible(buttons_->ButtonWindow(true, kButtonStatusToggle)));
  buttons_->FocusEdgeButton(true, false);
  Pump();
  // The bandwidth button is hidden, so OK is the first button that shows.
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(true, kButtonOk));
  Press(plat::VK_TAB);
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(true, kButtonCancel));
  // Tab past the last button hands focus on to the dialog as a next-control command.
  Press(plat::VK_TAB);  // off the end: to the dialog
  EXPECT_EQ(Take(dialog_.get()), kCommandNextControl);
  // The recorder takes no focus, so Cancel still has it and Left steps back to OK.
  Press(plat::VK_LEFT);
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(true, kButtonOk));
  // Shift+Tab from the first visible button goes to the dialog as a previous-control command;
  // focus stays on OK.
  Press(plat::VK_TAB, false, true);  // the hidden toggle and bandwidth button are skipped
  EXPECT_EQ(Take(dialog_.get()), kCommandPreviousControl);
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(true, kButtonOk));
  // In the main set Shift+Tab reaches every button.
  env_.bandwidth_button_allowed = 1;
  buttons_->Show(false);
  plat::SetFocus(buttons_->ButtonWindow(false, kButtonCancel));
  Press(plat::VK_TAB, false, true);
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(false, kButtonOk));
  Press(plat::VK_TAB, false, true);
  EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(false, kButtonBandwidth));
}

TEST_F(ButtonWindowTest, EnterInAListViewNotifiesTheDialog) {
  buttons_->SetButtons(true, kButtonsOk, 8, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  // A window of the list-view class gets Enter handled as a notification, not a button press.
  SelectionWindowC list(&env_, "SysListView32");
  plat::SetFocus(list.window);
  dialog_->commands.clear();
  Press(plat::VK_RETURN);
  EXPECT_EQ(dialog_->notifications, (std::vector<int>{plat::NM_RETURN}));
  EXPECT_TRUE(dialog_->commands.empty());
}

// In a combo box Left and Right move the caret themselves and keep focus in the box.
TEST_F(ButtonWindowTest, LeftAndRightMoveTheCaretOfATextControl) {
  buttons_->SetButtons(true, kButtonsOk, 8, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  SelectionWindowC box(&env_, "ComboBox");
  plat::SetFocus(box.window);
  struct CaseT {
    plat::UINT key;
    plat::DWORD start, end, caret;
  };
  // A collapsed caret moves one place (3 to 4, 3 to 2) and stops at 0; a selection 2-5 collapses
  // to its end on Right and its start on Left.
  const CaseT cases[] = {
      {plat::VK_RIGHT, 3, 3, 4}, {plat::VK_LEFT, 3, 3, 2}, {plat::VK_LEFT, 0, 0, 0},
      {plat::VK_RIGHT, 2, 5, 5}, {plat::VK_LEFT, 2, 5, 2},
  };
  for (const CaseT& c : cases) {
    box.start = c.start;
    box.end = c.end;
    Press(c.key);
    EXPECT_EQ(box.start, c.caret) << c.key << " " << c.start << "-" << c.end;
    EXPECT_EQ(box.end, c.caret);
  }
  EXPECT_EQ(plat::GetFocus(), box.window);
}

// The dialog's own table comes first in the merge, so its Alt+Y (4242) beats the Yes mnemonic
// while Alt+N still reaches No.
TEST_F(ButtonWindowTest, MergedTableLetsTheDialogsMnemonicWin) {
  buttons_->SetButtons(true, kButtonsYes | kButtonsNo, 4, nullptr, nullptr, nullptr);
  buttons_->Show(true);
  const plat::ACCEL mine[] = {{plat::FALT, 'Y', 4242}, {plat::FALT, 'y', 4242}};
  plat::HACCEL dialog_table = plat::CreateAcceleratorTableA(mine, 2);
  buttons_->MergeAccelerators(dialog_table);
  // The merged table keeps working after the dialog's table is destroyed, so it does not rest on
  // that handle.
  plat::DestroyAcceleratorTable(dialog_table);
  EXPECT_EQ(env_.accelerator_table, buttons_->AcceleratorTable(true));
  buttons_->FocusEdgeButton(true, true);
  Pump();
  dialog_->commands.clear();
  Press('Y', true);
  EXPECT_EQ(Take(dialog_.get()), 4242);
  Press('N', true);
  EXPECT_EQ(Take(dialog_.get()), kButtonNo);
}

TEST_F(ButtonWindowTest, SizeAnswerAndCancelSwitch) {
  buttons_->SetButtons(false, kButtonsCancel, 1, nullptr, nullptr, nullptr);
  buttons_->Show(false);
  std::int32_t size[2] = {0, 0};
  // The size query fills a width and height pair: the default dialog width, and 25/13 of the
  // normal line height (a 13-pixel line gives 25).
  plat::SendMessageA(buttons_->window(), kRegionSizeQuery, 0, reinterpret_cast<plat::LPARAM>(size));
  EXPECT_EQ(size[0], env_.default_dialog_width);
  EXPECT_EQ(size[1], env_.normal_line_height * 25 / 13);
  const plat::HWND cancel = buttons_->ButtonWindow(false, kButtonCancel);
  buttons_->EnableCancel(false);
  EXPECT_FALSE(plat::IsWindowEnabled(cancel));
  buttons_->EnableCancel(true);
  EXPECT_TRUE(plat::IsWindowEnabled(cancel));
  // The button window sits in region 4 of the main window.
  EXPECT_EQ(main_->RegionWindow(4), buttons_->window());
}

}  // namespace
