/*
 * Tests the windowed manager in both kinds of session. The first fixture builds it over its own
 * environment with no memory desktop, so every check there runs on the path without a desktop.
 * That covers ids, main window visibility, image counts, the pump, the banner, logged default
 * answers, teardown and a quiet manager placed in front. The second fixture turns the memory
 * desktop on and off to compare the interactions built with and without one.
 */
#include "agent/ui/windows_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ui/query_dialogs.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/testing/ui_test_util.h"
#include "platform/ui.h"

namespace {

// A windowed manager over an environment of the test's own, in a session without a desktop.
class WindowsManagerTest : public ui_testing::UiLogTest {
 protected:
  void SetUp() override {
    UiLogTest::SetUp();
    // No memory desktop is set up, so the constructor takes the path without a desktop.
    manager_ = std::make_unique<ngw_InteractionManagerC>(&env_, nullptr);
  }
  void TearDown() override {
    manager_.reset();
    UiLogTest::TearDown();
  }

  ngw_WindowEnvC env_;
  std::unique_ptr<ngw_InteractionManagerC> manager_;
};

TEST_F(WindowsManagerTest, HandsOutEveryInteractionButImagesById) {
  // Seven ids answer: 0 to 5 and 9, the tray icon. Ids 6 to 8 give null, 6 being the image id that
  // is served only through acquisition.
  for (std::int32_t id : {0, 1, 2, 3, 4, 5, 9}) {
    ngi_InteractionI* interaction = manager_->GetInteraction(id);
    ASSERT_NE(interaction, nullptr) << id;
    EXPECT_EQ(interaction->GetInterfaceId(), id);
  }
  for (std::int32_t id : {6, 7, 8, 10, -1}) EXPECT_EQ(manager_->GetInteraction(id), nullptr);
  EXPECT_EQ(manager_->GetInteractionLevel(), 0x101u);
  // The string manager the manager hands out is the one it recorded in the environment.
  EXPECT_EQ(env_.string_manager, manager_->GetStringManager());
}

TEST_F(WindowsManagerTest, TheMainWindowExistsButIsNeverVisible) {
  ASSERT_NE(env_.main_window, nullptr);
  EXPECT_TRUE(plat::IsWindow(env_.main_window));
  EXPECT_FALSE(manager_->IsMainWindowVisible());
  // Without a desktop the show leaves the window invisible, but the environment's flag still
  // records the request.
  manager_->ShowMainWindow(true);
  EXPECT_FALSE(manager_->IsMainWindowVisible());
  EXPECT_EQ(env_.main_window_visible, 1);
  EXPECT_TRUE(manager_->CanHideMainWindow());
  manager_->ShowMainWindow(false);
  EXPECT_EQ(env_.main_window_visible, 0);
}

TEST_F(WindowsManagerTest, TheMainWindowIsNotHiddenWhileADialogRuns) {
  manager_->ShowMainWindow(true);
  // Setting dialog_running by hand stands in for a running child dialog's modal loop.
  env_.dialog_running = 1;
  EXPECT_FALSE(manager_->CanHideMainWindow());
  manager_->ShowMainWindow(false);
  EXPECT_EQ(env_.main_window_visible, 1);
  // The WS_VISIBLE style left by the earlier show proves that no hide call reached the window.
  EXPECT_NE(plat::GetWindowLongPtrA(env_.main_window, plat::GWL_STYLE) & plat::WS_VISIBLE, 0);
  env_.dialog_running = 0;
}

TEST_F(WindowsManagerTest, ImageAcquisitionsAreCountedPerKind) {
  // Two acquisitions of kind 1 and one of kind 2; kind 3 has no slot.
  ngi_ImageInteractionI* first = manager_->AcquireImageInteraction(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager_->AcquireImageInteraction(1), first);
  EXPECT_NE(manager_->AcquireImageInteraction(2), first);
  EXPECT_EQ(manager_->AcquireImageInteraction(3), nullptr);
  manager_->ReleaseImageInteraction(1);
  EXPECT_EQ(manager_->GetImageUseCount(1), 1);
  // Three releases after two acquisitions end at 0, not -1. Kind 2's count is untouched, and a
  // release of kind 3 is ignored.
  manager_->ReleaseImageInteraction(1);
  manager_->ReleaseImageInteraction(1);
  EXPECT_EQ(manager_->GetImageUseCount(1), 0);
  EXPECT_EQ(manager_->GetImageUseCount(2), 1);
  manager_->ReleaseImageInteraction(3);
}

TEST_F(WindowsManagerTest, PumpingDrainsTheThreadsQueue) {
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER, 0, 0));
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 1, 0, 0));
  // Both posted thread messages are consumed by the pump, so the queue is empty afterwards.
  manager_->PumpMessages();
  plat::MSG left{};
  EXPECT_FALSE(plat::PeekMessageA(&left, nullptr, 0, 0, plat::PM_REMOVE));
}

TEST_F(WindowsManagerTest, TheBannerFillsTheHeading) {
  auto* progress =
      static_cast<ngi_ProgressInteractionI*>(manager_->GetInteraction(InteractionIdProgress));
  // The constructor's banner leaves a heading title and a heading text of more than one line.
  EXPECT_TRUE(progress->GetHeadingTitle()->HasText());
  EXPECT_NE(std::string(progress->GetHeadingText()->GetText()).find('\n'), std::string::npos);
}

TEST_F(WindowsManagerTest, QuestionsThatNobodyCanSeeAreLoggedAndAnsweredTheirDefault) {
  auto* query = static_cast<ngi_QueryInteractionI*>(manager_->GetInteraction(InteractionIdQuery));
  const ngi_OutputStringC message("Restart now?");
  // Offered flags 0x06 with default 2. With no desktop, the default comes straight back.
  EXPECT_EQ(query->AskMessage(0x06, 2, &message, nullptr, nullptr, nullptr, nullptr), 2);
  auto* tray =
      static_cast<ngi_TrayIconInteractionI*>(manager_->GetInteraction(InteractionIdTrayIcon));
  EXPECT_NE(tray->AddIcon(StringC::FromText("tray", "ascii"),
                          StringC::FromText("Parcel Steward", "ascii"), 1),
            0);
  // The tray icon attempt logs after the answer, so the response line is second to last.
  const std::vector<std::string> texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "RESPONSE: No");
}

TEST_F(WindowsManagerTest, DestroyingTheManagerDestroysItsMainWindow) {
  const plat::HWND main_window = env_.main_window;
  // After destruction the environment holds neither the main window nor the string manager.
  manager_.reset();
  EXPECT_FALSE(plat::IsWindow(main_window));
  EXPECT_EQ(env_.main_window, nullptr);
  EXPECT_EQ(env_.string_manager, nullptr);
}

TEST_F(WindowsManagerTest, AQuietManagerInFrontReachesItsTrayIconAndMessages) {
  // Ownership passes to the quiet manager, which destroys the windowed one at the end of the
  // block, as the main window being gone shows. TearDown then has nothing to reset.
  auto* windowed = manager_.release();
  ngi_InteractionI* tray = windowed->GetInteraction(InteractionIdTrayIcon);
  const plat::HWND main_window = env_.main_window;
  {
    ngq_InteractionManagerC quiet(windowed);
    EXPECT_EQ(quiet.GetInteraction(InteractionIdTrayIcon), tray);
    ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER, 0, 0));
    quiet.PumpMessages();
    plat::MSG left{};
    EXPECT_FALSE(plat::PeekMessageA(&left, nullptr, 0, 0, plat::PM_REMOVE));
  }
  EXPECT_FALSE(plat::IsWindow(main_window));
}

TEST(ParseInteractionLevelTest, EveryTextGivesTheWindowedOptions) {
  for (const char* level : {"Quiet", "Auto", "Status", "Full", "quiet", "", "anything"}) {
    // Every text, empty or null included, parses to the same value, 0x101.
    EXPECT_EQ(ParseInteractionLevel(level), 0x101u) << level;
  }
  EXPECT_EQ(ParseInteractionLevel(nullptr), 0x101u);
}

}  // namespace

namespace {

// At a desktop the questions are dialogs: the manager holds the button row and the dialog holder
// in the environment while it lives.
class WindowsManagerDesktopTest : public ui_testing::UiLogTest {
 protected:
  void SetUp() override {
    UiLogTest::SetUp();
    plat::uitest::UseMemoryDesktop();
  }
  void TearDown() override {
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    plat::uitest::EndMemoryDesktop();
    UiLogTest::TearDown();
  }
};

TEST_F(WindowsManagerDesktopTest, QuestionsInformsAndPromptsAreWindowedAtADesktop) {
  ngw_WindowEnvC env;
  {
    // The manager lives only in this block, so its environment entries can be checked both while
    // it lives and after.
    ngw_InteractionManagerC manager(&env, nullptr);
    ASSERT_NE(env.button_window, nullptr);
    ASSERT_NE(env.dialog_holder, nullptr);
    EXPECT_NE(dynamic_cast<ngw_QueryInteractionC*>(manager.GetInteraction(InteractionIdQuery)),
              nullptr);
    EXPECT_NE(dynamic_cast<ngw_InformInteractionC*>(manager.GetInteraction(InteractionIdInform)),
              nullptr);
    EXPECT_NE(
        dynamic_cast<ngw_FileSystemInteractionC*>(manager.GetInteraction(InteractionIdFileSystem)),
        nullptr);
  }
  EXPECT_EQ(env.button_window, nullptr);
  EXPECT_EQ(env.dialog_holder, nullptr);
  ngw_WindowEnvC quiet_env;
  // Ending the memory desktop first makes the second manager take the path without a desktop: no
  // button row and a base query interaction.
  plat::uitest::EndMemoryDesktop();
  ngw_InteractionManagerC manager(&quiet_env, nullptr);
  EXPECT_EQ(quiet_env.button_window, nullptr);
  EXPECT_EQ(dynamic_cast<ngw_QueryInteractionC*>(manager.GetInteraction(InteractionIdQuery)),
            nullptr);
}

}  // namespace
