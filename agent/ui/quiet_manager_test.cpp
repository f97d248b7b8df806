/*
 * Tests the quiet manager against a fake windowed manager: which interactions it hands out, which
 * questions and informs bit 0x80 sends to the outer manager, and which land in the log with their
 * default answers. They also check how saved credentials are walked and cut to fit the buffers,
 * and how thread messages are drained. Each outer fake is created with new and owned by the quiet
 * manager, which deletes it; the deletions counter records that.
 */
#include "agent/ui/quiet_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/testing/ui_test_util.h"

namespace {

using Lines = std::vector<std::string>;
using ui_testing::FakeWindowedManagerC;

class QuietManagerTest : public ui_testing::UiLogTest {};

TEST_F(QuietManagerTest, HandsOutItsOwnInteractionsById) {
  ngq_InteractionManagerC quiet(nullptr);
  for (std::int32_t id = 0; id <= 6; ++id) {
    ngi_InteractionI* interaction = quiet.GetInteraction(id);
    ASSERT_NE(interaction, nullptr) << id;
    EXPECT_EQ(interaction->GetInterfaceId(), id);
  }
  // Ids 7 to 10 and negative ids have no own interaction; 9, the tray icon, is null here because
  // there is no outer manager.
  for (std::int32_t id : {7, 8, 9, 10, -1}) EXPECT_EQ(quiet.GetInteraction(id), nullptr) << id;
  EXPECT_EQ(quiet.GetInteractionLevel(), 0x1010u);
  EXPECT_FALSE(quiet.IsMainWindowVisible());
  EXPECT_TRUE(quiet.CanHideMainWindow());
  EXPECT_NE(quiet.GetStringManager(), nullptr);
  // The acquired image is the second one, whatever the kind.
  EXPECT_NE(quiet.AcquireImageInteraction(1), quiet.GetInteraction(InteractionIdImage));
  EXPECT_EQ(quiet.AcquireImageInteraction(1), quiet.AcquireImageInteraction(7));
}

TEST_F(QuietManagerTest, TheTrayIconIsTheOuterManagers) {
  int deletions = 0;
  // The raw pointer stays usable after quiet takes ownership, since quiet lives until the test
  // ends.
  auto* outer = new FakeWindowedManagerC(&deletions);
  ngq_InteractionManagerC quiet(outer);
  EXPECT_EQ(quiet.GetInteraction(InteractionIdTrayIcon), &outer->tray);
}

TEST_F(QuietManagerTest, AQuestionWithoutRoutingBitsIsLoggedAndAnsweredItsDefault) {
  int deletions = 0;
  auto* outer = new FakeWindowedManagerC(&deletions);
  ngq_InteractionManagerC quiet(outer);
  auto* query = static_cast<ngi_QueryInteractionI*>(quiet.GetInteraction(InteractionIdQuery));
  const ngi_OutputStringC message("Continue?");
  // Flags 0x0A carry no 0x80 bit, so the default 2 comes back without asking and is logged as the
  // response No.
  EXPECT_EQ(query->AskMessage(0x0A, 2, &message, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(outer->query.asked, 0);
  const Lines texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "QUERY: ");
  EXPECT_EQ(texts[texts.size() - 2], "RESPONSE: No");
}

TEST_F(QuietManagerTest, Bit0x80ShowsMessageAndTableQuestionsThroughTheOuterManager) {
  int deletions = 0;
  auto* outer = new FakeWindowedManagerC(&deletions);
  outer->query.answer = QueryAnswerOk;
  ngq_InteractionManagerC quiet(outer);
  auto* query = static_cast<ngi_QueryInteractionI*>(quiet.GetInteraction(InteractionIdQuery));
  // With 0x80, both the message and the table question reach the fake, which counts two asks,
  // hides its window each time (shown false) and sees two releases.
  EXPECT_EQ(query->AskMessage(0x89, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(query->AskTable(0x89, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
            8);
  EXPECT_EQ(outer->query.asked, 2);
  EXPECT_EQ(outer->shown, (std::vector<bool>{false, false}));
  EXPECT_EQ(outer->released, 2);
  // The other questions are never shown.
  std::uint8_t check = 0;
  EXPECT_EQ(
      query->AskCheckbox(0x89, 1, &check, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(outer->query.asked, 2);
}

// Only what goes through to the windowed manager may reach a person; the rest takes its default.
TEST_F(QuietManagerTest, OnlyARoutedQuestionIsPutToAPerson) {
  int deletions = 0;
  auto* outer = new FakeWindowedManagerC(&deletions);
  ngq_InteractionManagerC quiet(outer);
  auto* query = static_cast<ngi_QueryInteractionI*>(quiet.GetInteraction(InteractionIdQuery));
  // 0x86 has the routing bit and an outer manager exists, so a person may be asked; the check
  // borrows and releases the outer query interaction once but asks nothing.
  EXPECT_TRUE(query->AsksAPerson(0x86));
  EXPECT_FALSE(query->AsksAPerson(0x06));
  EXPECT_EQ(outer->released, 1);
  EXPECT_EQ(outer->query.asked, 0);
  ngq_InteractionManagerC alone(nullptr);
  auto* own = static_cast<ngi_QueryInteractionI*>(alone.GetInteraction(InteractionIdQuery));
  // Without an outer manager the same bit cannot reach a person.
  EXPECT_FALSE(own->AsksAPerson(0x86));
}

TEST_F(QuietManagerTest, Bit0x80WithoutAnOuterManagerIsLogged) {
  ngq_InteractionManagerC quiet(nullptr);
  auto* query = static_cast<ngi_QueryInteractionI*>(quiet.GetInteraction(InteractionIdQuery));
  // The routed question falls back to its default 1, logged as Cancel, when there is no outer
  // manager to show it.
  EXPECT_EQ(query->AskMessage(0x89, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  auto* inform = static_cast<ngi_InformInteractionI*>(quiet.GetInteraction(InteractionIdInform));
  inform->Report(2, 0, nullptr, nullptr, 0x80, nullptr, nullptr, nullptr);
  // Kind 2 is logged as ERROR; with a null message the entry ends at the separator line.
  EXPECT_EQ(LogTexts(), (Lines{"QUERY: ", "----------------", "RESPONSE: Cancel", "",
                               "ERROR: ", "----------------"}));
}

TEST_F(QuietManagerTest, InformsWithBit0x80GoToTheOuterManagerOthersToTheLog) {
  int deletions = 0;
  auto* outer = new FakeWindowedManagerC(&deletions);
  ngq_InteractionManagerC quiet(outer);
  auto* inform = static_cast<ngi_InformInteractionI*>(quiet.GetInteraction(InteractionIdInform));
  const ngi_OutputStringC message("Disk full");
  // Only the 0x80 report reaches the fake, which hides its window once; the 0x40 report of kind 2
  // goes to the log with its message.
  inform->Report(1, 7, &message, nullptr, 0x80, nullptr, nullptr, nullptr);
  inform->Report(2, 7, &message, nullptr, 0x40, nullptr, nullptr, nullptr);
  ASSERT_EQ(outer->inform.reports.size(), 1u);
  EXPECT_EQ(outer->inform.reports[0].kind, 1);
  EXPECT_EQ(outer->inform.reports[0].message, "Disk full");
  EXPECT_EQ(outer->shown, (std::vector<bool>{false}));
  EXPECT_EQ(LogTexts(), (Lines{"ERROR: ", "----------------", "Disk full", ""}));
}

TEST_F(QuietManagerTest, SavedCredentialsAreWalkedFromTheListPosition) {
  ngq_InteractionManagerC quiet(nullptr);
  auto* auth =
      static_cast<ngi_AuthRequestInteractionI*>(quiet.GetInteraction(InteractionIdAuthRequest));
  // Entries for two resources are mixed, so the walk must skip B's entry.
  quiet.GetAuthRequest()->SavedCredentials().Add({"A", "first", "p1"});
  quiet.GetAuthRequest()->SavedCredentials().Add({"B", "second", "p2"});
  quiet.GetAuthRequest()->SavedCredentials().Add({"A", "third", "p3"});
  const ngi_OutputStringC a("A");
  char user[32] = "";
  char password[32] = "";
  ASSERT_TRUE(auth->AskCredentials(user, sizeof user, password, sizeof password, &a, nullptr));
  EXPECT_STREQ(user, "first");
  EXPECT_STREQ(password, "p1");
  std::uint8_t remember = 0;
  // The Ex call continues from after first, skips B and yields third.
  ASSERT_TRUE(auth->AskCredentialsEx(user, sizeof user, password, sizeof password, &remember,
                                     nullptr, &a, nullptr));
  EXPECT_STREQ(user, "third");
  // Both A entries are used up, so this fails until RewindSavedCredentials puts the position back
  // to the start.
  EXPECT_FALSE(auth->AskCredentials(user, sizeof user, password, sizeof password, &a, nullptr));
  auth->RewindSavedCredentials();
  ASSERT_TRUE(auth->AskCredentials(user, sizeof user, password, sizeof password, &a, nullptr));
  EXPECT_STREQ(user, "first");
  // Only answered requests are logged.
  const Lines texts = LogTexts();
  // Three answered requests, one per success; the failed one wrote nothing.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "AUTHENTICATION REQUEST: "), 3);
}

TEST_F(QuietManagerTest, ASavedNameLongerThanTheBufferIsCut) {
  ngq_InteractionManagerC quiet(nullptr);
  quiet.GetAuthRequest()->SavedCredentials().Add({"S", "abcdefghij", "0123456789"});
  const ngi_OutputStringC server("S");
  char user[6] = "xxxxx";
  char password[4] = "xxx";
  // Each buffer keeps size - 2 characters: 6 gives abcd and 4 gives 01, each still terminated.
  ASSERT_TRUE(quiet.GetAuthRequest()->AskCredentials(user, sizeof user, password, sizeof password,
                                                     &server, nullptr));
  EXPECT_STREQ(user, "abcd");
  EXPECT_STREQ(password, "01");
}

TEST_F(QuietManagerTest, PumpingHandsEveryPendingMessageToTheOuterManager) {
  int deletions = 0;
  auto* outer = new FakeWindowedManagerC(&deletions);
  ngq_InteractionManagerC quiet(outer);
  for (plat::UINT message : {plat::WM_USER + 1, plat::WM_USER + 2, plat::WM_APP}) {
    // With a null window, PostMessageA queues thread messages for this thread, which the pump then
    // drains in order.
    ASSERT_TRUE(plat::PostMessageA(nullptr, message, 0, 0));
  }
  quiet.PumpMessages();
  EXPECT_EQ(outer->dispatched,
            (std::vector<plat::UINT>{plat::WM_USER + 1, plat::WM_USER + 2, plat::WM_APP}));
  plat::MSG left{};
  EXPECT_FALSE(plat::PeekMessageA(&left, nullptr, 0, 0, plat::PM_REMOVE));
}

TEST_F(QuietManagerTest, WithoutAnOuterManagerMessagesAreDispatchedByTheThread) {
  ngq_InteractionManagerC quiet(nullptr);
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER, 0, 0));
  // The messages are translated and dispatched locally; the test checks only that the queue is
  // drained.
  quiet.PumpMessages();
  plat::MSG left{};
  EXPECT_FALSE(plat::PeekMessageA(&left, nullptr, 0, 0, plat::PM_REMOVE));
}

TEST_F(QuietManagerTest, DeletingTheQuietManagerDeletesItsOuterManagerOnce) {
  int deletions = 0;
  delete new ngq_InteractionManagerC(new FakeWindowedManagerC(&deletions));
  // Exactly one deletion: the destructor's reset leaves the pointer empty, so the member's own
  // destruction deletes nothing more.
  EXPECT_EQ(deletions, 1);
}

TEST_F(QuietManagerTest, TheProgressInteractionPumpsThroughTheManager) {
  int deletions = 0;
  auto* outer = new FakeWindowedManagerC(&deletions);
  ngq_InteractionManagerC quiet(outer);
  auto* progress =
      static_cast<ngi_ProgressInteractionI*>(quiet.GetInteraction(InteractionIdProgress));
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 5, 0, 0));
  // The progress interaction was built with the manager, so refreshing it pumps the pending
  // message through to the outer fake.
  progress->RefreshProgress(true);
  EXPECT_EQ(outer->dispatched, (std::vector<plat::UINT>{plat::WM_USER + 5}));
}

}  // namespace
