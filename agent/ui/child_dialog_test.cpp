/*
 * Exercises a child dialog with buttons through a fixture whose RunWith shows the dialog, performs
 * the given steps while it is open and returns its result. Press sends keys and Pump handles
 * pending messages. TestDialogC supplies a label and two push buttons, so layout, the keyboard
 * table, the focus cycle and Enter handling can be checked against known handles, and it records
 * clicks on its own buttons. Further cases cover each button's result, the timeout without a user,
 * help requests sent through a fake client proxy, links, the dialog holder and message boxes,
 * whose captured texts are compared afterwards.
 */
#include "agent/ui/child_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/button_window.h"
#include "agent/ui/progress_interaction.h"
#include "agent/ui/testing/dialog_test_util.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/console.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace {

// A dialog of the test's own contents: a label with a mnemonic, two push buttons and a button
// that Enter activates while it has the focus.
class TestDialogC : public ngw_ChildDialogWithButtonsC {
 public:
  TestDialogC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager, std::uint32_t buttons,
              std::int32_t default_result, const HelpTopicC* help = nullptr,
              const char* link = nullptr)
      : ngw_ChildDialogWithButtonsC(env, manager, "korrimatTestChildDlg", 2, buttons,
                                    default_result, link, help, nullptr) {}
  void CreateContents() override {
    // Only the label and the second button carry a mnemonic ('&N' and '&S'); "First" has none, so
    // the label's key is the one that reaches the first button.
    label = AddStaticText("&Name of the thing:", nullptr, nullptr, kPlaceContent);
    first = AddPushButton(501, "First", nullptr, kPlaceContent | kControlTakesFocus);
    second =
        AddPushButton(502, "&Second", nullptr,
                      kPlaceContent | kControlBeside | kControlTakesFocus | kControlEnterActivates);
    ngw_ChildDialogWithButtonsC::CreateContents();
  }
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override {
    // In WM_COMMAND a high word of 1 marks a command from an accelerator. A mnemonic that maps to
    // 501 or 502 is therefore not taken for a click and goes to the base, which moves the focus
    // instead, as the Tab test expects.
    const bool click = message == plat::WM_COMMAND && plat::HIWORD(wparam) != 1;
    if (click && (plat::LOWORD(wparam) == 501 || plat::LOWORD(wparam) == 502)) {
      // Records the click and swallows it, so the Enter test can tell which button the dialog
      // activated.
      commands.push_back(plat::LOWORD(wparam));
      return 0;
    }
    return ngw_ChildDialogWithButtonsC::WindowProc(window, message, wparam, lparam);
  }
  // Handles filled in by CreateContents; the tests compare them with the focus and with window
  // positions.
  plat::HWND label = nullptr;
  plat::HWND first = nullptr;
  plat::HWND second = nullptr;
  // Ids of the clicks on 501 and 502, in the order they arrived.
  std::vector<std::uint16_t> commands;
};

using ChildDialogTest = ui_testing::ChildDialogFixture;

TEST_F(ChildDialogTest, ContentIsPlacedBesideTheIconAndBelowEachOther) {
  TestDialogC dialog(&env_, &manager_, kButtonsOk, 8);
  RunWith(&dialog, [&] {
    plat::RECT client{};
    plat::GetClientRect(dialog.window(), &client);
    // Converts a control's screen rectangle to the dialog's client coordinates, keeping its width
    // and height, so positions can be compared with the client rectangle.
    const auto at = [&](plat::HWND w) {
      plat::RECT r{};
      plat::GetWindowRect(w, &r);
      plat::POINT p{r.left, r.top};
      plat::ScreenToClient(dialog.window(), &p);
      return plat::RECT{p.x, p.y, p.x + r.right - r.left, p.y + r.bottom - r.top};
    };
    const plat::RECT label = at(dialog.label);
    const plat::RECT first = at(dialog.first);
    const plat::RECT second = at(dialog.second);
    // The label starts 52 pixels in, beside the icon, at 16 from the top. Its width of
    // client.right - 82 ends it 30 pixels short of the right edge, so in a 400-wide client it ends
    // at 370.
    EXPECT_EQ(label.left, 52);
    EXPECT_EQ(label.top, 16);
    EXPECT_EQ(label.right - label.left, client.right - 82);
    EXPECT_EQ(first.left, 10);
    // The buttons go 8 below the label but no higher than 52: a label ending at 30 gives max(38,
    // 52) = 52, and one ending at 60 gives 68.
    EXPECT_EQ(first.top, std::max<long>(label.bottom + 8, 52));
    // second has kControlBeside, so it follows first on the same row with an 8 pixel gap.
    EXPECT_EQ(second.left, first.right + 8);
    EXPECT_EQ(second.top, first.top);
    // The label's mnemonic, Tab, Shift+Tab, Enter; then the second button's pair.
    std::vector<plat::ACCEL> keys(static_cast<std::size_t>(
        plat::CopyAcceleratorTableA(dialog.accelerator_table(), nullptr, 0)));
    // The first call, with no buffer, returns the entry count that sized the vector; this call
    // fills it.
    plat::CopyAcceleratorTableA(dialog.accelerator_table(), keys.data(),
                                static_cast<int>(keys.size()));
    // Three navigation entries (0 to 2), then N and n of the label mapping to 501, then S and s of
    // the second button mapping to 502: 3 + 2 + 2 = 7.
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys[3].key, 'N');
    EXPECT_EQ(keys[3].cmd, 501);  // the first control from the label on that takes the focus
    EXPECT_EQ(keys[4].key, 'n');
    EXPECT_EQ(keys[5].key, 'S');
    EXPECT_EQ(keys[5].cmd, 502);
    // first is the first control that takes the focus, so it has the focus when the dialog opens.
    EXPECT_EQ(plat::GetFocus(), dialog.first);
    EXPECT_EQ(main_->RegionWindow(3), dialog.window());
    EXPECT_EQ(env_.dialog_running, 1);
    Press(plat::VK_ESCAPE);
  });
  EXPECT_EQ(dialog.result(), 1);  // OK only: Escape is Cancel's command, the result 1
  EXPECT_EQ(env_.dialog_running, 0);
  // Once the dialog has ended, the manager has one ShowMainWindow(true), a progress refresh with
  // true and then one with false, and one release, and the activity state is back at 0.
  EXPECT_EQ(manager_.shown, (std::vector<bool>{true}));
  EXPECT_EQ(manager_.progress.refreshes, (std::vector<bool>{true, false}));
  EXPECT_EQ(manager_.progress.GetActivityState(), 0);
  EXPECT_EQ(manager_.released, 1);
}

TEST_F(ChildDialogTest, TabCyclesThroughTheControlsAndTheButtonsAndMnemonicsFocus) {
  TestDialogC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 1);
  std::vector<plat::HWND> visited;
  RunWith(&dialog, [&] {
    // Four Tabs go from first through second, OK and Cancel back to first, so the fifth Tab leaves
    // second focused; one Shift+Tab then returns to first, and the next one wraps to Cancel.
    for (int i = 0; i < 5; ++i) {
      visited.push_back(plat::GetFocus());
      Press(plat::VK_TAB);
    }
    visited.push_back(plat::GetFocus());
    // The trailing true adds Shift, making this Shift+Tab.
    Press(plat::VK_TAB, false, true);
    visited.push_back(plat::GetFocus());
    Press(plat::VK_TAB, false, true);  // off the start: the last button
    visited.push_back(plat::GetFocus());
    Press('N', true);  // the label's mnemonic focuses the control after it
    visited.push_back(plat::GetFocus());
    // 'S' is the second button's own mnemonic, and the search for a focusable control starts at
    // that button itself.
    Press('S', true);
    visited.push_back(plat::GetFocus());
    Press('O', true);  // no mnemonic anywhere: nothing happens
    visited.push_back(plat::GetFocus());
    Press(plat::VK_ESCAPE);
  });
  // The OK and Cancel windows are read from the fixture's button window after the run, to compare
  // them with the recorded focus.
  const plat::HWND ok = buttons_->ButtonWindow(true, kButtonOk);
  const plat::HWND cancel = buttons_->ButtonWindow(true, kButtonCancel);
  // The hidden toggle and bandwidth button are passed over; Shift+Tab from the first control
  // goes to the last button.
  EXPECT_EQ(visited, (std::vector<plat::HWND>{dialog.first, dialog.second, ok, cancel, dialog.first,
                                              dialog.second, dialog.first, cancel, dialog.first,
                                              dialog.second, dialog.second}));
  EXPECT_EQ(dialog.result(), 1);
}

TEST_F(ChildDialogTest, EnterActivatesTheFocusedControlElseTheDefault) {
  TestDialogC dialog(&env_, &manager_, kButtonsYes | kButtonsNo, 4);
  RunWith(&dialog, [&] {
    // With the focus on second, which has kControlEnterActivates, Enter clicks it, so 502 is
    // recorded and the dialog stays open.
    plat::SetFocus(dialog.second);
    // The high word of 1 makes this look like the Enter accelerator's command rather than a click.
    plat::SendMessageA(dialog.window(), plat::WM_COMMAND, plat::MAKEWPARAM(kCommandEnter, 1), 0);
    // first lacks kControlEnterActivates, so this Enter goes to the button window instead.
    plat::SetFocus(dialog.first);
    plat::SendMessageA(dialog.window(), plat::WM_COMMAND, plat::MAKEWPARAM(kCommandEnter, 1), 0);
    Pump();  // handed to the button window, which presses its default button: Yes
  });
  EXPECT_EQ(dialog.commands, (std::vector<std::uint16_t>{502}));
  // Yes returns 4, the same as the default passed in; 501 is never recorded because Enter on first
  // was not turned into its click.
  EXPECT_EQ(dialog.result(), 4);
}

// One button command and the result the dialog must return for it.
struct ResultCaseT {
  std::uint16_t command;
  std::int32_t result;
};

TEST_F(ChildDialogTest, EachButtonGivesItsResultAndMayEmptyTheStatus) {
  const ResultCaseT cases[] = {{kButtonOk, 8}, {kButtonCancel, 1}, {kButtonYes, 4}, {kButtonNo, 2}};
  for (const ResultCaseT& c : cases) {
    // The manager outlives the loop, so status texts from an earlier case are cleared before each
    // run.
    manager_.progress.status_texts.clear();
    // With kClearStatusOnNo, the status is emptied only when the result is 2, No's result; the
    // other three buttons leave no status text.
    TestDialogC dialog(&env_, &manager_, 0xF | kClearStatusOnNo, 8);
    const std::int32_t result = RunWith(
        &dialog, [&] { plat::SendMessageA(dialog.window(), plat::WM_COMMAND, c.command, 0); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(manager_.progress.status_texts,
              c.result == 2 ? std::vector<std::string>{""} : std::vector<std::string>{});
    // Each case closes its dialog before the next one is built over the same environment and
    // manager.
    dialog.Close();
  }
}

TEST_F(ChildDialogTest, WithoutAUserADialogEndsAfterOneSecondWithItsDefault) {
  // The ui_timeout value makes no difference here. With 0, 1 or 5, the dialog is still open after
  // 999 ms and ends with its default 1 once the clock reaches 1000 ms.
  for (std::int32_t timeout : {0, 1, 5}) {
    env_.ui_timeout = timeout;
    TestDialogC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 1);
    // Starts true, so steps that never ran would fail the check below.
    bool ended_early = true;
    const std::int32_t result = RunWith(&dialog, [&] {
      plat::uitest::AdvanceClock(999);
      Pump();
      ended_early = dialog.ended();
      plat::uitest::AdvanceClock(1);
      Pump();
    });
    EXPECT_FALSE(ended_early) << timeout;
    EXPECT_EQ(result, 1) << timeout;
    EXPECT_TRUE(dialog.ended());
  }
}

TEST_F(ChildDialogTest, AFirstTimeOutLeavesAtMostSixtySeconds) {
  env_.ui_timeout = 3600;
  TestDialogC dialog(&env_, &manager_, kButtonsYes | kButtonsNo, 2);
  // A timeout of 3600 still ends the dialog after 1000 ms with its default 2, and the
  // environment's timeout is cut to 60.
  EXPECT_EQ(RunWith(&dialog,
                    [&] {
                      plat::uitest::AdvanceClock(1000);
                      Pump();
                    }),
            2);
  EXPECT_EQ(env_.ui_timeout, 60);
}

TEST_F(ChildDialogTest, NoButtonsShowsTheDialogWithoutWaiting) {
  TestDialogC dialog(&env_, &manager_, 0, 1);
  // Without buttons, Run returns 8 at once instead of the default 1 and never counts the dialog as
  // running. Its window still stays in region 3 until Close.
  EXPECT_EQ(dialog.Run(), 8);
  EXPECT_EQ(env_.dialog_running, 0);
  EXPECT_EQ(main_->RegionWindow(3), dialog.window());
  EXPECT_EQ(manager_.progress.GetActivityState(), 2);  // the dialog's kind stays
  dialog.Close();
  // Close takes the window out of region 3 and clears the environment's current dialog.
  EXPECT_EQ(main_->RegionWindow(3), nullptr);
  EXPECT_EQ(env_.current_dialog, nullptr);
}

TEST_F(ChildDialogTest, HelpGoesToTheRequesterAsRecord21) {
  env_test::FakeClientProxyC proxy;
  ServiceRecordC ok_reply;
  ok_reply.Start(ServiceRecordCode::HelpRequest);
  ok_reply.SetInt32At(service_record::help::kStatus, 0);
  // The first queued reply carries status 0, so the first request shows nothing; the second
  // request meets a failed read, which ends in one error box.
  proxy.AddReply(ok_reply);
  proxy.AddAnswer(env_test::FakeClientProxyC::OutcomeE::kReadFails, ServiceRecordC{});
  // The help requests made within this scope go through the fake proxy.
  env_test::WorkerRunScope scope(&proxy);
  const HelpTopicC help("C:\\Program Files\\Veldrane\\Doc\\EN\\agent\xE9.hlp", 7, 3);
  TestDialogC dialog(&env_, &manager_, kButtonsOk, 8, &help);
  RunWith(&dialog, [&] {
    Press(plat::VK_F1);  // answered with status 0: nothing shown
    EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());
    Press('H', true);  // the requester fails to answer
    Press(plat::VK_ESCAPE);
  });
  // One record is written per help request, for F1 and the mnemonic alike.
  ASSERT_EQ(proxy.Written().size(), 2u);
  const ServiceRecordC& sent = proxy.Written()[0];
  EXPECT_TRUE(sent.Is(ServiceRecordCode::HelpRequest));
  std::string path;
  ASSERT_TRUE(sent.TextAt(service_record::help::kHelpFile, &path));
  // The path arrives converted to UTF-8, its one byte above 0x7F becoming two.
  EXPECT_EQ(path, "C:\\Program Files\\Veldrane\\Doc\\EN\\agent\xC3\xA9.hlp");
  // The topic's two numbers follow at offsets 528 and 532, and offset 536 holds 0.
  EXPECT_EQ(sent.Int32At(528), 7);
  EXPECT_EQ(sent.Int32At(532), 3);
  EXPECT_EQ(sent.Int32At(536), 0);
  const auto boxes = plat::TakeCapturedMessageBoxesForTesting();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Details unavailable");
  EXPECT_EQ(boxes[0].caption, "Error starting Windows Help");
  EXPECT_EQ(boxes[0].type, plat::MB_ICONERROR);
}

TEST_F(ChildDialogTest, AHelpPathTooLongForTheRecordIsNotSentCut) {
  env_test::FakeClientProxyC proxy;
  env_test::WorkerRunScope scope(&proxy);
  // 259 euro signs of the system code page, three bytes each in UTF-8.
  const HelpTopicC help(std::string(259, '\x80').c_str(), 0, 0);
  // 259 characters of three UTF-8 bytes each make 777 bytes, more than the record takes, so the
  // request fails with this code before anything is written.
  EXPECT_EQ(SendHelpRequest(help, nullptr), 0x800700CEu);
  EXPECT_TRUE(proxy.Written().empty());
  // A short path is sent, but with no reply queued in the proxy the call reports
  // kHelpRequestFailed.
  EXPECT_EQ(SendHelpRequest(HelpTopicC("C:\\a.hlp", 0, 0), nullptr), kHelpRequestFailed);
}

TEST_F(ChildDialogTest, ALinkThatIsNoWebAddressIsRefusedWithABox) {
  TestDialogC dialog(&env_, &manager_, kButtonsOk, 8, nullptr, "cmd.exe /c format C:");
  RunWith(&dialog, [&] {
    // After 'W' the link button has the focus. The single error box checked afterwards refuses the
    // link, while the dialog runs on until OK returns 8.
    Press('W', true);
    EXPECT_EQ(plat::GetFocus(), buttons_->ButtonWindow(true, kButtonLink));
    plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kButtonOk, 0);
  });
  const auto boxes = plat::TakeCapturedMessageBoxesForTesting();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error starting Web browser");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(dialog.result(), 8);
}

TEST_F(ChildDialogTest, TheHolderKeepsAFinishedDialogGreyedWithoutAProgressScreen) {
  ngw_DialogHolderC& holder = *holder_;
  // With no dialog, RunDialog returns 1 at once.
  EXPECT_EQ(holder.RunDialog(nullptr), 1);
  // Allocated with new and handed to the holder, which still holds it after its run until
  // CloseDialog.
  auto* dialog = new TestDialogC(&env_, &manager_, kButtonsOk, 8);
  // The OK click is queued to run once the holder's run loop is going.
  PostStep([&] { plat::SendMessageA(dialog->window(), plat::WM_COMMAND, kButtonOk, 0); });
  EXPECT_EQ(holder.RunDialog(dialog), 8);
  // The finished dialog stays held, disabled and in region 3 with the wait cursor on, while the
  // button window has left dialog mode.
  EXPECT_EQ(holder.held(), dialog);
  EXPECT_TRUE(holder.wait_cursor());
  EXPECT_FALSE(plat::IsWindowEnabled(dialog->window()));
  EXPECT_EQ(main_->RegionWindow(3), dialog->window());
  EXPECT_FALSE(buttons_->dialog_mode());
  // CloseDialog releases the dialog, turns off the wait cursor and empties region 3.
  holder.CloseDialog();
  EXPECT_EQ(holder.held(), nullptr);
  EXPECT_FALSE(holder.wait_cursor());
  EXPECT_EQ(main_->RegionWindow(3), nullptr);
}

TEST_F(ChildDialogTest, MessageBoxesTakeTheirTitleByKind) {
  struct CaseT {
    std::int32_t kind;
    const char* title;
  };
  // Kind 4 is titled Error, 3 Warning, and 2 gets an empty title; no title string is passed, so
  // the title comes from the kind alone.
  for (const CaseT& c : {CaseT{4, "Error"}, CaseT{3, "Warning"}, CaseT{2, ""}}) {
    const ngi_OutputStringC message("Something happened.");
    ngw_ChildMsgBoxC box(&env_, &manager_, c.kind, kButtonsOk, 8, nullptr, &message, nullptr,
                         nullptr, nullptr);
    // Enter presses the default OK, which gives 8.
    RunWith(&box, [&] { Press(plat::VK_RETURN); });
    // The message box has exactly two controls: the title first, then the message.
    ASSERT_EQ(box.controls().size(), 2u);
    char text[64] = {};
    plat::GetWindowTextA(box.controls()[0].window, text, sizeof(text));
    EXPECT_STREQ(text, c.title);
    plat::GetWindowTextA(box.controls()[1].window, text, sizeof(text));
    EXPECT_STREQ(text, "Something happened.");
    EXPECT_EQ(box.result(), 8);
  }
}

TEST_F(ChildDialogTest, ALongMessageIsWrappedWithoutFault) {
  std::string long_text;
  // 2000 copies of "word " make 10000 characters; 3000 more without a space follow, so the last
  // stretch cannot be broken at a space.
  for (int i = 0; i < 2000; ++i) long_text += "word ";
  long_text += std::string(3000, 'x');
  const ngi_OutputStringC message(long_text.c_str());
  // A 10000-character title is passed as well.
  const ngi_OutputStringC title(std::string(10000, 'T').c_str());
  ngw_ChildMsgBoxC box(&env_, &manager_, 4, kButtonsOk, 8, &title, &message, nullptr, nullptr,
                       nullptr);
  EXPECT_EQ(RunWith(&box, [&] { Press(plat::VK_RETURN); }), 8);
  // More than 10000 characters in the message control shows that the text was not cut short.
  EXPECT_GT(plat::GetWindowTextLengthA(box.controls()[1].window), 10000);
}

TEST_F(ChildDialogTest, GoldenMessageBox) {
  const ngi_OutputStringC message(
      "The package could not be installed because the disk is full. Free some space and try "
      "again.");
  ngw_ChildMsgBoxC box(&env_, &manager_, 4, kButtonsOk | kButtonsCancel, 8, nullptr, &message,
                       "https://example.com/", nullptr, nullptr);
  RunWith(&box, [&] {
    // Compares a capture of the whole main window with the stored image "child_message_box"; the
    // OK click then ends the box.
    EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, "child_message_box",
                                             plat::testing::CaptureWindow(main_->window())));
    plat::SendMessageA(box.window(), plat::WM_COMMAND, kButtonOk, 0);
  });
}

}  // namespace
