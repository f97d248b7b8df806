/*
 * Checks the combined manager against FakeWindowedManagerC, which records reports, questions,
 * shows, pumps, dispatched messages and image calls, and counts its own deletion. A parameterised
 * suite sets the quiet flag, the kind and the routing bits of a report, and expects the report
 * either on the fake or in the log. Other tests cover questions, which manager serves each
 * interface id, forwarding, single deletion and the teardown of a real windowed manager.
 */
#include "agent/ui/combined_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/ui/testing/ui_test_util.h"
#include "agent/ui/windows_manager.h"
#include "platform/ui.h"

namespace {

using Lines = std::vector<std::string>;
using ui_testing::FakeWindowedManagerC;

class CombinedManagerTest : public ui_testing::UiLogTest {
 protected:
  // A combined manager over a fake windowed manager, which it owns.
  void Make(bool quiet) {
    // A raw pointer, since the combined manager takes ownership; deletions_ counts when the fake
    // is destroyed.
    windowed_ = new FakeWindowedManagerC(&deletions_);
    combined_ = std::make_unique<ngc_InteractionManagerC>(windowed_, quiet);
  }
  ngi_InformInteractionI* Inform() {
    return static_cast<ngi_InformInteractionI*>(combined_->GetInteraction(InteractionIdInform));
  }
  ngi_QueryInteractionI* Query() {
    return static_cast<ngi_QueryInteractionI*>(combined_->GetInteraction(InteractionIdQuery));
  }

  int deletions_ = 0;
  FakeWindowedManagerC* windowed_ = nullptr;
  std::unique_ptr<ngc_InteractionManagerC> combined_;
};

// shown: the report reaches the fake's inform interaction; hidden_after: the main window is hidden
// once afterwards.
struct RoutingCase {
  bool quiet;
  std::int32_t kind;
  std::uint32_t flags;
  bool shown;
  bool hidden_after;
};

class CombinedInformRoutingTest : public CombinedManagerTest,
                                  public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(CombinedInformRoutingTest, ReportsGoWhereTheQuietFlagAndBitsSay) {
  const RoutingCase& c = GetParam();
  Make(c.quiet);
  const ngi_OutputStringC message("Install failed");
  Inform()->Report(c.kind, 0xE0620001, &message, nullptr, c.flags, nullptr, nullptr, nullptr);
  EXPECT_EQ(windowed_->inform.reports.size(), c.shown ? 1u : 0u);
  // The fake records each ShowMainWindow call, so an empty vector means the window was neither
  // shown nor hidden.
  EXPECT_EQ(windowed_->shown, c.hidden_after ? std::vector<bool>{false} : std::vector<bool>{});
  const Lines texts = LogTexts();
  // A report shown in a window leaves nothing in the log; one that is not shown is logged with its
  // message text.
  if (c.shown) {
    EXPECT_TRUE(texts.empty());
  } else {
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Install failed"), texts.end());
  }
}

// In Auto, the error kind 2 or bit 0x40 shows a report, and 0x80 does not. In Status, only 0x80
// shows one, even for an error, and the main window is hidden after it.
INSTANTIATE_TEST_SUITE_P(
    Levels, CombinedInformRoutingTest,
    ::testing::Values(RoutingCase{false, 2, 0, true, false},     // Auto: an error is shown
                      RoutingCase{false, 0, 0, false, false},    // Auto: a message is logged
                      RoutingCase{false, 1, 0x40, true, false},  // Auto: 0x40 shows it
                      RoutingCase{false, 1, 0x80, false, false},
                      RoutingCase{true, 2, 0, false, false},  // Status: the error is logged
                      RoutingCase{true, 2, 0x40, false, false},
                      RoutingCase{true, 0, 0x80, true, true}));  // Status: 0x80 shows, then hides

TEST_F(CombinedManagerTest, AutoShowsQuestionsWithBit0x40Only) {
  Make(false);
  windowed_->query.answer = QueryAnswerOk;
  // 0x49 has bit 0x40, so both questions go to the fake and get its Ok answer, 8.
  EXPECT_EQ(Query()->AskMessage(0x49, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(Query()->AskTable(0x49, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            8);
  // 0x09 and 0x89 lack 0x40, so they return the default passed in, 1.
  EXPECT_EQ(Query()->AskMessage(0x09, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Query()->AskMessage(0x89, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  // A scrollable text is not shown even with 0x40 and returns its default 2, so only two questions
  // reach the fake.
  EXPECT_EQ(
      Query()->AskScrollableText(0x49, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(windowed_->query.asked, 2);
  EXPECT_TRUE(windowed_->shown.empty());
}

TEST_F(CombinedManagerTest, StatusShowsQuestionsWithBit0x80AndHidesTheMainWindowAfterwards) {
  Make(true);
  windowed_->query.answer = QueryAnswerYes;
  // In Status, 0x49 gets the default 2, while 0x86 has bit 0x80 and gets the fake's Yes, 4. The
  // one shown question is followed by one hide.
  EXPECT_EQ(Query()->AskMessage(0x49, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(Query()->AskMessage(0x86, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 4);
  EXPECT_EQ(windowed_->query.asked, 1);
  EXPECT_EQ(windowed_->shown, (std::vector<bool>{false}));
}

TEST_F(CombinedManagerTest, InteractionsComeFromTheManagerThatServesThem) {
  Make(false);
  ngi_InteractionI* auth = combined_->GetInteraction(InteractionIdAuthRequest);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->GetInterfaceId(), InteractionIdAuthRequest);
  // The credential and file-system interactions come from the quiet manager, not from the fake.
  EXPECT_NE(auth, &windowed_->auth);
  ngi_InteractionI* file_system = combined_->GetInteraction(InteractionIdFileSystem);
  ASSERT_NE(file_system, nullptr);
  EXPECT_NE(file_system, &windowed_->file_system);
  EXPECT_EQ(combined_->GetInteraction(InteractionIdLog), &windowed_->log);
  EXPECT_EQ(combined_->GetInteraction(InteractionIdProgress), windowed_->progress);
  // The image id is passed to the fake, which answers it with nullptr.
  EXPECT_EQ(combined_->GetInteraction(InteractionIdImage), nullptr);
  EXPECT_EQ(combined_->GetInteraction(InteractionIdTrayIcon), &windowed_->tray);
  // Inform and query are the combined manager's own routed interactions.
  EXPECT_NE(Inform(), &windowed_->inform);
  EXPECT_NE(Query(), &windowed_->query);
  for (std::int32_t id : {7, 8, 10, -1}) EXPECT_EQ(combined_->GetInteraction(id), nullptr);
  EXPECT_EQ(combined_->GetInteractionLevel(), 0x1002u);
  EXPECT_TRUE(combined_->CanHideMainWindow());
}

TEST_F(CombinedManagerTest, WindowOperationsArePassedToTheWindowedManager) {
  Make(false);
  EXPECT_EQ(combined_->IsMainWindowVisible(), true);
  windowed_->visible = false;
  EXPECT_EQ(combined_->IsMainWindowVisible(), false);
  combined_->ShowMainWindow(true);
  combined_->PumpMessages();
  plat::MSG message{};
  message.message = plat::WM_USER + 3;
  combined_->DispatchMessage(&message);
  EXPECT_EQ(combined_->AcquireImageInteraction(2), &windowed_->image);
  combined_->ReleaseImageInteraction(2);
  EXPECT_EQ(windowed_->shown, (std::vector<bool>{true}));
  EXPECT_EQ(windowed_->pumps, 1);
  EXPECT_EQ(windowed_->dispatched, (std::vector<plat::UINT>{plat::WM_USER + 3}));
  // The fake logs an acquisition as its kind and a release as the negated kind.
  EXPECT_EQ(windowed_->image_calls, (std::vector<std::int32_t>{2, -2}));
  EXPECT_EQ(combined_->GetStringManager(), windowed_->GetStringManager());
}

TEST_F(CombinedManagerTest, DeletingTheCombinedManagerDeletesTheWindowedOneOnce) {
  for (bool quiet : {false, true}) {
    int deletions = 0;
    // In both modes, deleting the combined manager deletes the fake exactly once.
    delete new ngc_InteractionManagerC(new FakeWindowedManagerC(&deletions), quiet);
    EXPECT_EQ(deletions, 1) << quiet;
  }
}

TEST_F(CombinedManagerTest, AChainOverTheWindowedManagerComesDownWhole) {
  ngw_WindowEnvC env;
  // A real windowed manager; the environment has a live main window once it exists.
  auto* windowed = new ngw_InteractionManagerC(&env, nullptr);
  const plat::HWND main_window = env.main_window;
  ASSERT_TRUE(plat::IsWindow(main_window));
  {
    ngc_InteractionManagerC combined(windowed, false);
    EXPECT_EQ(combined.GetStringManager(), windowed->GetStringManager());
    EXPECT_EQ(combined.GetInteraction(InteractionIdProgress),
              windowed->GetInteraction(InteractionIdProgress));
  }
  // Destroying the combined manager at the end of the block destroyed the windowed one with its
  // main window, and cleared env.main_window.
  EXPECT_FALSE(plat::IsWindow(main_window));
  EXPECT_EQ(env.main_window, nullptr);
}

}  // namespace
