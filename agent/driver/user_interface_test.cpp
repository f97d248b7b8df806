/*
 * Tests the run's user interface against a temporary machine root and a kit context scope. Each
 * case writes UserInteractionLevel, and MsiUILevel or ShowIcon where needed, into the scope's
 * preference store. It then calls SetUpUserInterface, checks the manager chain, its interactions
 * and the preferences the set-up rewrote, and calls TearDownUserInterface before the next case.
 * The tray tests call TrayIconCallback and MakeTrayMenu directly. The last one runs on an
 * in-memory desktop, where queued key presses make the choice in the menu.
 */
#include "agent/driver/user_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/driver_base/agent_build.h"
#include "agent/install/installer/fatal_error_hook.h"
#include "agent/ui/combined_manager.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/testing/ui_test_util.h"
#include "agent/ui/window_env.h"
#include "agent/ui/windows_manager.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Members are built in declaration order, so the temporary machine root exists before the context
// scope and outlives it. Set and Get go through the scope's store, which holds the same
// preferences the set-up reads.
class UserInterfaceTest : public ::testing::Test {
 protected:
  void Set(const char* name, const char* value) {
    EnvPreferencesC(&scope_.Store()).SetValueByName(S(name), S(value));
  }
  std::string Get(const char* name) {
    return Utf8(EnvPreferencesC(&scope_.Store()).GetValueByName(S(name)));
  }

  plat::testing::TempMachineRoot root_;
  env_test::ContextScope scope_;
};

TEST_F(UserInterfaceTest, TheLevelChoosesTheManagersAndTheInstallersDefaultLevel) {
  // Each row gives the level text, MsiUILevel before set-up, the level the top manager reports,
  // and MsiUILevel after. A preset "/qb" survives "Quiet". Lowercase "quiet" or an unknown text
  // falls back to the windowed manager's 0x101 and leaves an empty MsiUILevel empty.
  const struct {
    const char* level;
    const char* msi_before;
    std::uint32_t manager_level;  // what the current manager answers
    const char* msi_after;
  } cases[] = {
      {"Quiet", "", 0x1010, "/qn"}, {"Quiet", "/qb", 0x1010, "/qb"},
      {"Auto", "", 0x1002, "/qn"},  {"Status", "", 0x1002, "/qn"},
      {"Full", "", 0x101, "/qb"},   {"quiet", "", 0x101, ""},  // compared exactly
      {"Loud", "", 0x101, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.msi_before);
    Set("UserInteractionLevel", c.level);
    Set("MsiUILevel", c.msi_before);
    SetUpUserInterface();
    ngi_InteractionManagerI* manager = GetCurrentInteractionManager();
    ASSERT_NE(manager, nullptr);
    // The kit context must hand out the same manager as GetCurrentInteractionManager, because
    // callers take it from either place.
    EXPECT_EQ(scope_.Context()->GetInteractionManager(), manager);
    EXPECT_EQ(manager->GetInteractionLevel(), c.manager_level);
    EXPECT_EQ(Get("MsiUILevel"), c.msi_after);
    // The fatal-error reporter is the installer's.
    EXPECT_NE(dynamic_cast<InformFatalErrorReporterC*>(scope_.Context()->GetFatalErrorReporter()),
              nullptr);
    // Teardown must clear the current manager, the context's manager and the fatal-error reporter,
    // or the next row's set-up would start from this row's state.
    TearDownUserInterface();
    EXPECT_EQ(GetCurrentInteractionManager(), nullptr);
    EXPECT_EQ(scope_.Context()->GetInteractionManager(), nullptr);
    EXPECT_EQ(scope_.Context()->GetFatalErrorReporter(), nullptr);
  }
}

TEST_F(UserInterfaceTest, EachLevelStacksItsManagersOverTheWindowedOne) {
  // TopT names the outermost manager's class and InformT the class of the inform interaction.
  // kBase means neither the quiet nor the combined inform class.
  enum class TopT { kQuiet, kCombined, kWindowed };
  enum class InformT { kQuiet, kCombined, kBase };
  const struct {
    const char* level;
    TopT top;
    InformT inform;
  } cases[] = {
      {"Quiet", TopT::kQuiet, InformT::kQuiet},     {"Auto", TopT::kCombined, InformT::kCombined},
      {"Status", TopT::kCombined, InformT::kQuiet}, {"Full", TopT::kWindowed, InformT::kBase},
      {"", TopT::kWindowed, InformT::kBase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Set("UserInteractionLevel", c.level);
    SetUpUserInterface();
    ngi_InteractionManagerI* manager = GetCurrentInteractionManager();
    ASSERT_NE(manager, nullptr);
    // Exactly one of these three casts should succeed in each row, so the checks pin the top class
    // in both directions.
    EXPECT_EQ(dynamic_cast<ngq_InteractionManagerC*>(manager) != nullptr, c.top == TopT::kQuiet);
    EXPECT_EQ(dynamic_cast<ngc_InteractionManagerC*>(manager) != nullptr, c.top == TopT::kCombined);
    EXPECT_EQ(dynamic_cast<ngw_InteractionManagerC*>(manager) != nullptr, c.top == TopT::kWindowed);
    // Auto's inform routes on 0x40 (and every error), Status's and Quiet's on 0x80.
    ngi_InteractionI* inform = manager->GetInteraction(InteractionIdInform);
    ASSERT_NE(inform, nullptr);
    EXPECT_EQ(dynamic_cast<ngq_InformInteractionC*>(inform) != nullptr,
              c.inform == InformT::kQuiet);
    EXPECT_EQ(dynamic_cast<ngc_InformInteractionC*>(inform) != nullptr,
              c.inform == InformT::kCombined);
    // Every chain reaches the windowed manager's tray icon and has a progress interaction.
    EXPECT_NE(manager->GetInteraction(InteractionIdTrayIcon), nullptr);
    EXPECT_NE(manager->GetInteraction(InteractionIdProgress), nullptr);
    TearDownUserInterface();
  }
}

TEST_F(UserInterfaceTest, TheTrayIconGetsItsMouseHandlerOnlyWhenShown) {
  for (const char* show : {"True", "False"}) {
    SCOPED_TRACE(show);
    Set("UserInteractionLevel", "Full");
    Set("ShowIcon", show);
    SetUpUserInterface();
    ngi_InteractionI* tray = GetCurrentInteractionManager()->GetInteraction(InteractionIdTrayIcon);
    ASSERT_NE(tray, nullptr);
    // The callback starts null, so if GetCallback leaves it untouched it still compares unequal to
    // TrayIconCallback.
    ngi_TrayCallbackT callback = nullptr;
    static_cast<ngi_TrayIconInteractionI*>(tray)->GetCallback(&callback);
    EXPECT_EQ(callback == &TrayIconCallback, std::string(show) == "True");
    // The tray interaction taken from the manager is released before teardown deletes the
    // managers.
    GetCurrentInteractionManager()->ReleaseInteraction(tray);
    TearDownUserInterface();
  }
}

// No desktop is set up here, unlike the last test, so the handler has nothing to show a window or
// a menu on.
TEST_F(UserInterfaceTest, TheTrayHandlerWithoutADesktop) {
  Set("UserInteractionLevel", "Full");
  SetUpUserInterface();
  ngi_InteractionManagerI* manager = GetCurrentInteractionManager();
  // A double click asks for the main window, which a session without a desktop never shows.
  EXPECT_EQ(TrayIconCallback(nullptr, 1, 0x203), 0);
  EXPECT_FALSE(manager->IsMainWindowVisible());
  // No tray menu loads.
  EXPECT_EQ(TrayIconCallback(nullptr, 1, 0x204), 0);
  // Other mouse messages come back as they are.
  EXPECT_EQ(TrayIconCallback(nullptr, 1, 0x200), 0x200);
  TearDownUserInterface();
}


// A manager whose window state and level the test sets.
class TrayStateManagerC : public ui_testing::FakeWindowedManagerC {
 public:
  explicit TrayStateManagerC(int* deletions) : FakeWindowedManagerC(deletions) {}
  // Both overrides return public fields, so each row sets them before MakeTrayMenu reads them;
  // visible comes from the fake base.
  std::uint32_t GetInteractionLevel() override { return level; }
  bool CanHideMainWindow() override { return can_hide; }
  std::uint32_t level = 0x101;
  bool can_hide = true;
};

TEST(TrayMenuTest, TheDefaultAndTheGreyedItemsFollowTheMainWindow) {
  struct CaseT {
    bool visible;
    bool can_hide;
    std::uint32_t level;
    plat::UINT default_item;
    bool show_greyed;
    bool hide_greyed;
  };
  // A hidden window at 0x1010 or 0x1012 greys Show, while 0x101 and 0x1002 leave it enabled. Hide
  // is greyed whenever the window is hidden.
  const CaseT cases[] = {
      {true, true, 0x101, kTrayHide, true, false},
      {true, false, 0x101, kTrayHide, true, true},
      {false, true, 0x101, kTrayShow, false, true},
      {false, true, 0x1010, kTrayShow, true, true},
      {false, true, 0x1012, kTrayShow, true, true},
      {false, true, 0x1002, kTrayShow, false, true},
  };
  for (const CaseT& c : cases) {
    int deletions = 0;
    TrayStateManagerC manager(&deletions);
    manager.visible = c.visible;
    manager.can_hide = c.can_hide;
    manager.level = c.level;
    plat::HMENU bar = MakeTrayMenu(&manager);
    // MakeTrayMenu returns a menu bar with the commands in its first pop-up, so the checks read
    // sub-menu 0. DestroyMenu on the bar frees the pop-up with it.
    plat::HMENU menu = plat::GetSubMenu(bar, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(plat::GetMenuItemCount(menu), 3);
    EXPECT_EQ(plat::GetMenuDefaultItem(menu, 0, 0), c.default_item) << c.visible << c.level;
    auto greyed = [menu](plat::UINT item) {
      return (plat::GetMenuState(menu, item, plat::MF_BYCOMMAND) & plat::MF_GRAYED) != 0;
    };
    EXPECT_EQ(greyed(kTrayShow), c.show_greyed) << c.visible << c.can_hide << c.level;
    EXPECT_EQ(greyed(kTrayHide), c.hide_greyed) << c.visible << c.can_hide << c.level;
    // Without a bandwidth limit its command is greyed.
    EXPECT_TRUE(greyed(kTrayBandwidth));
    plat::DestroyMenu(bar);
  }
}

TEST_F(UserInterfaceTest, TheTrayMenusCommandsAndTheDoubleClickShowAndHideTheMainWindow) {
  // The in-memory desktop lets the callback open the tray menu and show the main window, which the
  // no-desktop test could not.
  plat::uitest::UseMemoryDesktop();
  Set("UserInteractionLevel", "Full");
  SetUpUserInterface();
  ngi_InteractionManagerI* manager = GetCurrentInteractionManager();
  const plat::HWND main_window = ngw_GetProcessWindowEnv().main_window;
  ASSERT_NE(main_window, nullptr);
  struct CaseT {
    const char* name;
    bool visible_before;
    plat::UINT mouse_message;
    std::vector<plat::UINT> keys;
    bool visible_after;
  };
  const CaseT cases[] = {
      {"Enter takes Show, the default of a hidden window", false, 0x204, {plat::VK_RETURN}, true},
      {"Enter takes Hide, the default of a shown window", true, 0x204, {plat::VK_RETURN}, false},
      {"the mnemonic of Hide", true, 0x204, {'H'}, false},
      {"Show is greyed while the window shows", true, 0x204, {'S', plat::VK_ESCAPE}, true},
      {"Bandwidth Usage is greyed without a limit", false, 0x204, {'B', plat::VK_ESCAPE}, false},
      {"Escape leaves things as they are", true, 0x204, {plat::VK_ESCAPE}, true},
      {"a double click shows a hidden window", false, 0x203, {}, true},
      {"a double click hides a shown window", true, 0x203, {}, false},
      {"other mouse messages do nothing", true, 0x202, {}, true},
  };
  for (const CaseT& c : cases) {
    // Each row forces the window state first, so no row depends on the ones before it.
    manager->ShowMainWindow(c.visible_before);
    // The main window is activated and the keys are queued before the callback runs. The menu's
    // loop then reads them as the choice once it opens. When a greyed mnemonic ('S', 'B') selects
    // nothing, Escape closes the menu.
    plat::SetActiveWindow(main_window);
    for (plat::UINT key : c.keys) plat::uitest::PressKey(key);
    TrayIconCallback(nullptr, 1, c.mouse_message);
    EXPECT_EQ(manager->IsMainWindowVisible(), c.visible_after) << c.name;
    // No row may leave a bandwidth dialog open as the modeless dialog, since Bandwidth Usage is
    // greyed without a limit.
    EXPECT_EQ(ngw_GetProcessWindowEnv().modeless_dialog, nullptr) << c.name;
  }
  TearDownUserInterface();
  // The thread's queue is emptied after teardown and before the memory desktop ends, so no message
  // left by the torn-down windows remains.
  plat::MSG message{};
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
  }
  plat::uitest::EndMemoryDesktop();
}

}  // namespace
