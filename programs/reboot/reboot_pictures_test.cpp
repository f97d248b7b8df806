// Pictures of the prompt in its postpone, countdown and error states, and of each window class's
// layout, on the memory desktop, compared exactly with the golden pictures in testdata/
// (VELDRANE_UPDATE_GOLDENS=1 writes them anew).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"
#include "programs/reboot/child_windows.h"
#include "programs/reboot/image_window.h"
#include "programs/reboot/message_pump.h"
#include "programs/reboot/reboot_settings.h"
#include "programs/reboot/reboot_window.h"

namespace {

using foundation_testing::S;

// Adapts the fake clock to the signed 64-bit clock function that RebootWindowC takes, so the
// prompt's countdown moves only when Advance moves the fake clock.
std::int64_t PictureClock() { return static_cast<std::int64_t>(plat::uitest::ClockNow()); }

class RebootPicturesTest : public ::testing::Test {
 protected:
  // The fake clock starts at 1000 on every run, so pictures that show remaining time come out the
  // same each time.
  void SetUp() override {
    root_.WriteMachineConf("workstation = active\n");
    plat::uitest::UseMemoryDesktop();
    plat::uitest::UseFakeClock(1000);
  }
  // Pending messages are run before the memory desktop is ended, not after.
  void TearDown() override {
    pump_.RunPending();
    plat::uitest::EndMemoryDesktop();
  }
  // Moves time in 100 ms steps and runs pending messages after each step, so timers fire one step
  // at a time. A length that is not a multiple of 100 rounds up: 250 runs three steps and advances
  // 300 ms.
  void Advance(std::uint32_t milliseconds) {
    for (std::uint32_t done = 0; done < milliseconds; done += 100) {
      plat::uitest::AdvanceClock(100);
      pump_.RunPending();
    }
  }
  ::testing::AssertionResult Matches(const char* name, plat::HWND window) {
    return plat::testing::MatchesGolden(REBOOT_GOLDEN_DIR, name,
                                        plat::testing::CaptureWindow(window));
  }
  static std::string Picture() { return plat::testing::ProgramDirectory() + "/reboot.gif"; }

  plat::testing::TempMachineRoot root_;
  MessagePumpC pump_;
};

struct PromptCaseT {
  const char* name;
  const char* options;
  std::uint32_t wait_ms;
  bool press_reboot;
};

TEST_F(RebootPicturesTest, PromptInItsStates) {
  const PromptCaseT cases[] = {
      {"prompt_postpone", "-p 2 -t 300 -m \"Restart to finish the update.\"", 200, false},
      {"prompt_countdown", "-y -t 300 -o RebootShowShutdown=true", 2000, false},
      {"prompt_error", "-y -c false -b /nonexistent/program", 200, true},
  };
  for (const PromptCaseT& test : cases) {
    SCOPED_TRACE(test.name);
    env_test::ContextScope scope;
    EnvPreferencesC preferences(&scope.Store());
    SetRebootBuiltInValues(&preferences);
    const StringArrayC words = StringArrayC::FromCommandLine(S(test.options));
    ApplyRebootOverrides(words, &preferences, false);
    // IsDefaultYes is seeded from RebootIfRequired between the override and option passes, so
    // cases without -y or -n still have it. In prompt_countdown the -y option then sets it to true
    // again.
    preferences.SetValueByName(
        S("IsDefaultYes"),
        S(preferences.GetBoolByName(S("RebootIfRequired"), false) ? "true" : "false"));
    // An empty std::function is passed, so a syntax error shows no usage and only fails this
    // assertion.
    ASSERT_EQ(ApplyRebootOptions(words, &preferences, nullptr), 0u);
    RebootWindowC prompt(&preferences, &PictureClock);
    prompt.Run();
    Advance(test.wait_ms);
    // Only prompt_error presses Reboot. Its -b command names a path that does not exist and -c
    // false sets RebootContinueAfterCmdFailure to false. The state is asserted before the capture,
    // so the picture is taken in that state.
    if (test.press_reboot) {
      plat::SendMessageA(prompt.GetHandle(), plat::WM_COMMAND, RebootWindowC::kRebootId, 0);
      Advance(200);
      ASSERT_EQ(prompt.GetState(), 6);
    }
    EXPECT_TRUE(Matches(test.name, prompt.GetHandle()));
  }
}

TEST_F(RebootPicturesTest, WindowClassesLayOutTheirWindows) {
  // DefaultWindow: the frame of 400 x 300 with the button face.
  WindowC plain;
  ASSERT_EQ(plain.Create(nullptr), 0);
  EXPECT_EQ(plain.GetClassName(), "DefaultWindow");
  EXPECT_TRUE(Matches("default_window", plain.GetHandle()));
  plain.Destroy();

  // MainWindow: a borderless frame that takes its picture's size.
  MainWindowC main;
  main.SetStyle(plat::WS_POPUP);
  ASSERT_EQ(main.Create(nullptr), 0);
  ASSERT_EQ(main.LoadPictureFile(Picture().c_str(), -1), 0);
  ASSERT_EQ(main.FitToImage(), 0);
  // The 420 x 230 client size comes from reboot.gif, since FitToImage sizes the frame to its
  // picture.
  EXPECT_EQ(main.GetClientWidth(), 420u);
  EXPECT_EQ(main.GetClientHeight(), 230u);
  EXPECT_TRUE(Matches("main_window", main.GetHandle()));

  // ImageWindow and TextWindow children of a frame, the text transparent over the picture, both
  // following the frame's size through their anchors.
  MainWindowC frame;
  frame.SetStyle(plat::WS_POPUP);
  frame.SetSize(300, 200);
  ASSERT_EQ(frame.Create(nullptr), 0);
  ImageWindowC image;
  image.MoveTo(10, 10);
  image.SetSize(200, 120);
  ASSERT_EQ(image.Create(&frame), 0);
  ASSERT_EQ(image.LoadPictureFile(Picture().c_str(), -1), 0);
  // Size anchor (1, 1) makes the image grow with the frame. The frame goes from 300 x 200 to 360 x
  // 240 below, so 200 x 120 becomes 260 x 160.
  image.SetSizeAnchor(1, 1);
  image.Show();
  TextWindowC text;
  text.MoveTo(20, 150);
  text.SetSize(260, 40);
  text.SetText("A text window's words wrap at its right edge.");
  ASSERT_EQ(text.Create(&frame), 0);
  // Position anchor (0, 1) keeps x and moves y with the frame's height: 150 plus 40 gives the 190
  // checked below.
  text.SetPositionAnchor(0, 1);
  text.Show();
  EXPECT_EQ(text.GetClassName(), "TextWindow");
  EXPECT_EQ(image.GetClassName(), "ImageWindow");
  EXPECT_TRUE(Matches("child_windows", frame.GetHandle()));
  frame.SetSize(360, 240);
  // The resize is handled through the pump, so the children's sizes are read only after pending
  // messages have run.
  pump_.RunPending();
  EXPECT_EQ(image.GetWidth(), 260u);
  EXPECT_EQ(image.GetHeight(), 160u);
  EXPECT_EQ(text.GetY(), 190);
  EXPECT_TRUE(Matches("child_windows_resized", frame.GetHandle()));
}

}  // namespace
