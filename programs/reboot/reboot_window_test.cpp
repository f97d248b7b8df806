// The prompt on the memory desktop with the layer's fake clock: the state machine, its texts and
// buttons, and the keys the pump routes.
#include "programs/reboot/reboot_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "platform/testing/winlogon_shell.h"
#include "platform/ui.h"
#include "programs/reboot/message_pump.h"
#include "programs/reboot/reboot_main.h"
#include "programs/reboot/reboot_settings.h"

namespace {

using foundation_testing::S;

// Adapts the layer's fake clock to RebootWindowC::ClockF, so Seconds advances only with
// AdvanceClock.
std::int64_t FakeClock() { return static_cast<std::int64_t>(plat::uitest::ClockNow()); }

class RebootWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the workstation active and the named shell not running, the prompt starts unlocked; the
    // lock tests below start a shell to change that.
    root_.WriteMachineConf("workstation = active\n");
    ASSERT_TRUE(plat::testing::NameAShellNobodyRuns());
    plat::uitest::UseMemoryDesktop();
    // The fake clock starts at 1000 ms; each window takes its start from it on creation.
    plat::uitest::UseFakeClock(1000);
    SetRebootBuiltInValues(&preferences_);
  }
  void TearDown() override {
    // The window goes first, then the pump handles what its destruction posted, before the memory
    // desktop ends.
    window_.reset();
    pump_.RunPending();
    plat::uitest::EndMemoryDesktop();
  }

  void Set(const char* name, const char* value) { preferences_.SetValueByName(S(name), S(value)); }
  // The settings of a command line, as the tool makes them.
  void Options(const std::string& command_line) {
    // What an earlier case's options set goes back to the start.
    SetRebootBuiltInValues(&preferences_);
    // Cleared by hand, so that one case's -f, -m or -b cannot reach the next.
    for (const char* name : {"ForceReboot", "Message", "RebootPreCommand"}) Set(name, "");
    const StringArrayC words = StringArrayC::FromCommandLine(S(command_line));
    // IsDefaultYes is copied from RebootIfRequired before the options, in the tool's order.
    Set("IsDefaultYes",
        preferences_.GetBoolByName(S("RebootIfRequired"), false) ? "true" : "false");
    // No usage callback is given: every command line here must be valid.
    ASSERT_EQ(ApplyRebootOptions(words, &preferences_, nullptr), 0u);
  }
  void Open() {
    // Assigning destroys any earlier window before the new one runs.
    window_ = std::make_unique<RebootWindowC>(&preferences_, &FakeClock);
    window_->Run();
    // One tick takes the window out of state 0, so tests see state 1, 2 or 3 right after Open.
    Tick();
  }
  // Time passes; the queue is emptied.
  void Advance(std::uint32_t milliseconds) {
    // Steps of at most 100 ms, one timer period, with the queue drained after each, so every
    // WM_TIMER is handled at the clock value it belongs to.
    while (milliseconds > 0) {
      const std::uint32_t step = milliseconds > 100 ? 100 : milliseconds;
      plat::uitest::AdvanceClock(step);
      pump_.RunPending();
      milliseconds -= step;
    }
  }
  void Tick() { Advance(100); }
  bool Shown(const ButtonWindowC& button) const {
    // Visibility is read from the WS_VISIBLE style alone.
    return (button.GetStyle() & plat::WS_VISIBLE) != 0;
  }

  plat::testing::TempMachineRoot root_;
  env_test::ContextScope scope_;
  EnvPreferencesC preferences_{&scope_.Store()};
  MessagePumpC pump_;
  std::unique_ptr<RebootWindowC> window_;
};

struct CountdownCaseT {
  const char* options;
  std::int32_t remaining;
  const char* ending;
};

TEST_F(RebootWindowTest, CountdownTextsTakeTheirStyleAndUnit) {
  // 3601 rounds up to 2 hours, 3600 to 60 minutes and 61 to 2 minutes, while 60 stays in seconds.
  // Texts under -n quote the Reboot button; -t 0 or a negative remainder give the text without a
  // number.
  const CountdownCaseT cases[] = {
      {"-f -y", 3601, "Your computer will reboot automatically in 2 hours."},
      {"-f -y", 3600, "Your computer will reboot automatically in 60 minutes."},
      {"-f -y", 61, "Your computer will reboot automatically in 2 minutes."},
      {"-f -y", 60, "Your computer will reboot automatically in 60 seconds."},
      {"-y", 2, "Your computer will reboot automatically in 2 seconds."},
      {"-y", 1, "Your computer will reboot automatically in 1 second."},
      {"-y", 0, "Your computer will reboot automatically in 0 second."},
      {"-n", 61, "within the next 2 minutes, or wait till the next system reboot."},
      {"-n", 1,
       "You may click the Reboot button within the next 1 second, or wait till the next "
       "system reboot."},
      {"-n -t 0", 5, "When you are ready, click the Reboot button."},
      {"-y", -1, "When you are ready, click the Reboot button."},
  };
  for (const CountdownCaseT& test : cases) {
    SCOPED_TRACE(std::string(test.options) + " " + std::to_string(test.remaining));
    Options(test.options);
    RebootWindowC window(&preferences_, &FakeClock);
    const std::string text = window.FormatCountdownText(test.remaining);
    ASSERT_GE(text.size(), std::string(test.ending).size()) << text;
    EXPECT_EQ(text.substr(text.size() - std::string(test.ending).size()), test.ending) << text;
    // Without -f the text must open with how to defer, with -f with a warning; either may open
    // with Before rebooting instead.
    const bool defer = std::string(test.options).find("-f") == std::string::npos;
    EXPECT_EQ(text.rfind(defer ? "To defer" : "Make sure", 0) == 0 ||
                  text.rfind("Before rebooting", 0) == 0,
              true)
        << text;
    EXPECT_EQ(text.find('\1'), std::string::npos);
  }
}

TEST_F(RebootWindowTest, CountdownEndsInDismissalOrRestart) {
  // Without -y, five seconds end in a dismissal; the status counts whole seconds, 5 at the start
  // and 2 after three more.
  Options("-t 5");
  Open();
  EXPECT_EQ(window_->GetState(), 2);
  EXPECT_NE(window_->GetStatusText().find("within the next 5 seconds,"), std::string::npos)
      << window_->GetStatusText();
  Advance(3000);
  EXPECT_NE(window_->GetStatusText().find("within the next 2 seconds,"), std::string::npos)
      << window_->GetStatusText();
  Advance(2000);
  EXPECT_FALSE(window_->Exists());
  EXPECT_EQ(window_->GetResult(), kOutcomeNothing);

  // With -y the time-out goes to state 4, then 7, then destruction, one tick each, hence the extra
  // Tick.
  Options("-y -t 5");
  Open();
  Advance(5000);
  Tick();
  EXPECT_FALSE(window_->Exists());
  EXPECT_EQ(window_->GetResult(), kOutcomeRestart);
}

TEST_F(RebootWindowTest, PostponeCyclesComeBackAfterTheirWait) {
  Options("-p 2 -w 600 -t 30");
  Open();
  EXPECT_EQ(window_->GetState(), 1);
  EXPECT_EQ(window_->CancelButton().GetText(), "Postpone");
  EXPECT_NE(window_->GetStatusText().find("Postpone button"), std::string::npos);
  // Postpone hides the prompt and the wait starts again.
  plat::SendMessageA(window_->GetHandle(), plat::WM_COMMAND, RebootWindowC::kCancelId, 0);
  EXPECT_FALSE(window_->IsVisible());
  Advance(599000);
  EXPECT_FALSE(window_->IsVisible());
  // At 600 s one cycle ends and one remains, so the prompt comes back still in state 1.
  Advance(1000);
  EXPECT_EQ(window_->GetState(), 1);
  EXPECT_TRUE(window_->IsVisible());
  // The second wait uses up the cycles, and the 30 s countdown starts with the Cancel label.
  Advance(600000);
  EXPECT_EQ(window_->GetState(), 2);
  EXPECT_EQ(window_->CancelButton().GetText(), "Cancel");
  Advance(30000);
  EXPECT_FALSE(window_->Exists());
}

TEST_F(RebootWindowTest, AFailedPreCommandShowsTheErrorWithTheOkButton) {
  Options("-y -c false -b /nonexistent/program");
  Open();
  // Reboot enters state 4. The first tick fails to start the program and enters 5; the second
  // finds it ended without success and enters 6.
  plat::SendMessageA(window_->GetHandle(), plat::WM_COMMAND, RebootWindowC::kRebootId, 0);
  Tick();
  Tick();
  EXPECT_EQ(window_->GetState(), 6);
  EXPECT_NE(window_->GetStatusText().find("An error has occurred"), std::string::npos);
  EXPECT_TRUE(Shown(window_->OkButton()));
  EXPECT_FALSE(Shown(window_->RebootButton()));
  // OK on the error ends with nothing, since the prompt is not both forced and default yes.
  plat::uitest::ClickWindow(window_->OkButton().GetHandle());
  pump_.RunPending();
  EXPECT_FALSE(window_->Exists());
  EXPECT_EQ(window_->GetResult(), kOutcomeNothing);
}

TEST_F(RebootWindowTest, ButtonsEndThePromptWithTheirOutcome) {
  struct {
    const char* options;
    std::uint16_t id;
    std::int32_t outcome;
  } cases[] = {
      {"-t 30", RebootWindowC::kRebootId, kOutcomeRestart},
      {"-o RebootShowShutdown=true -t 30", RebootWindowC::kShutdownId, kOutcomeShutdown},
      {"-t 30", RebootWindowC::kCancelId, kOutcomeNothing},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.id);
    const StringArrayC words = StringArrayC::FromCommandLine(S(test.options));
    // The -o overrides go in first, as in the tool, and Options then applies the options proper.
    ApplyRebootOverrides(words, &preferences_, false);
    Options(test.options);
    Open();
    plat::SendMessageA(window_->GetHandle(), plat::WM_COMMAND, test.id, 0);
    Tick();
    Tick();
    EXPECT_FALSE(window_->Exists());
    EXPECT_EQ(window_->GetResult(), test.outcome);
  }
}

struct KeyCaseT {
  const char* options;
  plat::UINT key;
  bool alt;
  bool closed;
  std::int32_t outcome;
};

TEST_F(RebootWindowTest, KeysReachTheButtonsAsADialogsDo) {
  const KeyCaseT cases[] = {
      {"-n -t 30", plat::VK_ESCAPE, false, true, kOutcomeNothing},
      {"-y -t 30", plat::VK_RETURN, false, true, kOutcomeRestart},
      {"-n -t 30", plat::VK_F4, true, true, kOutcomeNothing},
      // Forced with default yes: neither Escape nor Alt+F4 ends the prompt.
      {"-f -y -t 30", plat::VK_ESCAPE, false, false, kOutcomeNothing},
      {"-f -y -t 30", plat::VK_F4, true, false, kOutcomeNothing},
  };
  for (const KeyCaseT& test : cases) {
    SCOPED_TRACE(std::string(test.options) + " key " + std::to_string(test.key));
    Options(test.options);
    Open();
    // Alt is held around the key to make Alt+F4.
    if (test.alt) plat::uitest::InjectKey(plat::VK_MENU, true);
    plat::uitest::PressKey(test.key);
    if (test.alt) plat::uitest::InjectKey(plat::VK_MENU, false);
    pump_.RunPending();
    // Two ticks let a restart chosen by Enter pass through states 4 and 7.
    Tick();
    Tick();
    EXPECT_EQ(!window_->Exists(), test.closed);
    EXPECT_EQ(window_->GetResult(), test.outcome);
  }
}

TEST_F(RebootWindowTest, TabMovesTheFocusBetweenTheButtons) {
  Options("-n -t 30");
  Open();
  // Brought to the front, the prompt itself has the focus; Tab goes round its visible buttons.
  EXPECT_EQ(plat::GetFocus(), window_->GetHandle());
  // Tab goes from Reboot to Cancel and back to Reboot; the hidden Shutdown and OK buttons are
  // skipped.
  const plat::HWND order[] = {window_->RebootButton().GetHandle(),
                              window_->CancelButton().GetHandle(),
                              window_->RebootButton().GetHandle()};
  for (const plat::HWND expected : order) {
    plat::uitest::PressKey(plat::VK_TAB);
    pump_.RunPending();
    EXPECT_EQ(plat::GetFocus(), expected);
  }
}

TEST_F(RebootWindowTest, MessageComesFromTheOptionThenTheFileBesideTheProgram) {
  const std::string file = plat::testing::ProgramDirectory() + "/reboot.txt";
  // Removed first, so the catalog default is what the first prompt shows.
  std::remove(file.c_str());
  Options("-t 30");
  Open();
  EXPECT_EQ(window_->GetMessageText().rfind("In accordance with corporate policy", 0), 0u);
  std::ofstream(file) << "First line\r\nSecond line\r\n";
  Open();
  // Read as text: the line ends are the run time's.
  EXPECT_EQ(window_->GetMessageText(), "First line\nSecond line\n");
  // -m wins over the file and keeps its quotes.
  Options("-m \"Hello there\" -t 30");
  Open();
  EXPECT_EQ(window_->GetMessageText(), "\"Hello there\"");
  std::remove(file.c_str());
}

TEST_F(RebootWindowTest, ABrokenPictureLeavesThePromptWithoutOne) {
  const std::string file = plat::testing::ProgramDirectory() + "/reboot.gif";
  std::string picture;
  {
    std::ifstream in(file, std::ios::binary);
    picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The real picture must exceed 1000 bytes, so that its 800-byte prefix really is cut short.
  ASSERT_GT(picture.size(), 1000u);
  // A truncated copy and a plain-text file each leave the prompt open without an image at 400 by
  // 300, still reaching the countdown.
  for (const std::string& broken : {picture.substr(0, 800), std::string("not a picture at all")}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << broken;
    Options("-t 30");
    Open();
    EXPECT_TRUE(window_->Exists());
    EXPECT_FALSE(window_->HasImage());
    EXPECT_EQ(window_->GetClientWidth(), 400u);
    EXPECT_EQ(window_->GetClientHeight(), 300u);
    EXPECT_EQ(window_->GetState(), 2);
  }
  // Restores the original file; its image widens the client to 420.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << picture;
  Options("-t 30");
  Open();
  EXPECT_TRUE(window_->HasImage());
  EXPECT_EQ(window_->GetClientWidth(), 420u);
}

TEST_F(RebootWindowTest, ASessionEndIsRefusedWhileAPreCommandRuns) {
  Options("-t 30");
  Open();
  // Without a pre-command the session end is allowed with 1.
  EXPECT_EQ(plat::SendMessageA(window_->GetHandle(), plat::WM_QUERYENDSESSION, 0, 0), 1);
  Options("-t 30 -b \"/bin/sleep 1\"");
  Open();
  // With one, it is refused with 0, and state 4 begins the pre-command sequence.
  EXPECT_EQ(plat::SendMessageA(window_->GetHandle(), plat::WM_QUERYENDSESSION, 0, 0), 0);
  EXPECT_EQ(window_->GetState(), 4);
}

// The workstation locked and unlocked, as the layer sees it: machine.conf's state, with the shell
// running throughout (a locked workstation is one whose shell runs while the input desktop is
// Winlogon's).
class RebootLockedTest : public RebootWindowTest {
 protected:
  void SetUp() override {
    RebootWindowTest::SetUp();
    // The shell runs for the whole test; only machine.conf's workstation line locks and unlocks.
    shell_ = std::make_unique<plat::testing::WinlogonShell>("rw");
    ASSERT_TRUE(shell_->started());
  }
  void TearDown() override {
    // The window goes before the shell stops.
    RebootWindowTest::TearDown();
    shell_.reset();
  }
  // The user's session (0) is active throughout; the input desktop is Winlogon's while locked.
  void Lock() { root_.WriteMachineConf("workstation = locked\nsessions = 0:active\n"); }
  // Unlocking repaints the screen: the prompt gets WM_PAINT.
  void Unlock() {
    root_.WriteMachineConf("workstation = active\nsessions = 0:active\n");
    // Invalidating the prompt makes the pump deliver the WM_PAINT that ends state 3.
    plat::InvalidateRect(window_->GetHandle(), nullptr, 0);
  }
  std::string Remaining() const {
    const std::string text = window_->GetStatusText();
    const std::size_t at = text.find("within the next ");
    // Takes the text between "within the next " (16 characters) and the next comma, e.g. "within
    // the next 5 seconds," gives "5 seconds"; without that phrase the whole status text comes
    // back.
    return at == std::string::npos ? text : text.substr(at + 16, text.find(',', at) - at - 16);
  }

  std::unique_ptr<plat::testing::WinlogonShell> shell_;
};

TEST_F(RebootLockedTest, ALockedWorkstationPausesTheCountdownUntilThePaintAfterUnlocking) {
  Options("-t 5");
  Set("AllowTimeoutIfLocked", "false");
  Lock();
  Open();
  EXPECT_EQ(window_->GetState(), 3);
  Advance(20000);
  EXPECT_EQ(window_->GetState(), 3);
  EXPECT_TRUE(window_->Exists());
  // Unlocked: the countdown starts at the first paint, from its full length.
  root_.WriteMachineConf("workstation = active\nsessions = 0:active\n");
  Advance(1000);
  EXPECT_EQ(window_->GetState(), 3);
  // The paint enters state 2 with a fresh phase start, so the full 5 seconds show.
  Unlock();
  Tick();
  EXPECT_EQ(window_->GetState(), 2);
  EXPECT_EQ(Remaining(), "5 seconds");
  Advance(3000);
  EXPECT_EQ(Remaining(), "2 seconds");
  // Locked again during the countdown: paused at once, and started over after unlocking.
  Lock();
  Tick();
  EXPECT_EQ(window_->GetState(), 3);
  Advance(10000);
  EXPECT_TRUE(window_->Exists());
  EXPECT_EQ(Remaining(), "2 seconds");
  // Unlocking restarts from 5 seconds, not from the 2 that were left.
  Unlock();
  Tick();
  EXPECT_EQ(window_->GetState(), 2);
  EXPECT_EQ(Remaining(), "5 seconds");
  // Without -y, the end of the countdown is a dismissal.
  Advance(5000);
  Tick();
  EXPECT_FALSE(window_->Exists());
  EXPECT_EQ(window_->GetResult(), kOutcomeNothing);
}

TEST_F(RebootLockedTest, WhileLockedTheCountdownRunsOnlyWithTimeoutIfLocked) {
  const struct {
    const char* options;
    const char* timeout_if_locked;
    const char* restart_if_locked;
    int state_after_open;
    bool exists_after_countdown;
    std::int32_t result;
  } cases[] = {
      // The countdown runs while locked and ends in a dismissal.
      {"-t 5", "true", "false", 2, false, kOutcomeNothing},
      // Restart chosen while locked, which the workstation's state forbids: dismissed.
      {"-y -t 5", "true", "false", 2, false, kOutcomeNothing},
      {"-y -t 5", "true", "true", 2, false, kOutcomeRestart},
      // Paused: nothing happens while the workstation stays locked.
      {"-y -t 5", "false", "true", 3, true, kOutcomeNothing},
  };
  // Under -y while locked, the time-out leads to state 4, which dismisses unless
  // AllowRebootIfLocked is set. Without AllowTimeoutIfLocked the prompt pauses in state 3 and
  // stays open.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.timeout_if_locked + " " + c.restart_if_locked);
    Options(c.options);
    Set("AllowTimeoutIfLocked", c.timeout_if_locked);
    Set("AllowRebootIfLocked", c.restart_if_locked);
    Lock();
    Open();
    EXPECT_EQ(window_->GetState(), c.state_after_open);
    Advance(5000);
    Tick();
    EXPECT_EQ(window_->Exists(), c.exists_after_countdown);
    if (!c.exists_after_countdown) {
      EXPECT_EQ(window_->GetResult(), c.result);
    }
    // Each case's window is destroyed and its messages handled before the next one opens.
    window_.reset();
    pump_.RunPending();
  }
}

}  // namespace
