#include "agent/driver/user_interface.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/driver_base/agent_build.h"
#include "agent/install/installer/fatal_error_hook.h"
#include "agent/ui/combined_manager.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/windows_manager.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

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
    EXPECT_EQ(scope_.Context()->GetInteractionManager(), manager);
    EXPECT_EQ(manager->GetInteractionLevel(), c.manager_level);
    EXPECT_EQ(Get("MsiUILevel"), c.msi_after);
    // The fatal-error reporter is the installer's.
    EXPECT_NE(dynamic_cast<InformFatalErrorReporterC*>(scope_.Context()->GetFatalErrorReporter()),
              nullptr);
    TearDownUserInterface();
    EXPECT_EQ(GetCurrentInteractionManager(), nullptr);
    EXPECT_EQ(scope_.Context()->GetInteractionManager(), nullptr);
    EXPECT_EQ(scope_.Context()->GetFatalErrorReporter(), nullptr);
  }
}

TEST_F(UserInterfaceTest, EachLevelStacksItsManagersOverTheWindowedOne) {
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
    ngi_TrayCallbackT callback = nullptr;
    static_cast<ngi_TrayIconInteractionI*>(tray)->GetCallback(&callback);
    EXPECT_EQ(callback == &TrayIconCallback, std::string(show) == "True");
    GetCurrentInteractionManager()->ReleaseInteraction(tray);
    TearDownUserInterface();
  }
}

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

}  // namespace
