// The managers of every UserInteractionLevel side by side: which interaction each hands out for
// each id, and where each question and inform goes, with its answer and its log lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/download/credentials/saved_credentials.h"
#include "agent/ui/combined_manager.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/testing/ui_test_util.h"
#include "agent/ui/windows_manager.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"

namespace {

using Lines = std::vector<std::string>;
using ui_testing::FakeWindowedManagerC;
// Separator line that the log writes between a heading, the message text and the response; every
// expected log vector below uses it in those places.
constexpr char kRule[] = "----------------";

// How the driver stacks the managers, over a recording stand-in of the windowed manager.
enum class LevelT { kQuiet, kAuto, kStatus };

// Label for SCOPED_TRACE, so that a failing row names the level it was checked under.
const char* Name(LevelT level) {
  return level == LevelT::kQuiet ? "Quiet" : level == LevelT::kAuto ? "Auto" : "Status";
}

class ManagerTableTest : public ui_testing::UiLogTest {
 protected:
  void Make(LevelT level) {
    windowed_ = new FakeWindowedManagerC(&deletions_);
    if (level == LevelT::kQuiet) {
      top_ = std::make_unique<ngq_InteractionManagerC>(windowed_);
    } else {
      top_ = std::make_unique<ngc_InteractionManagerC>(windowed_, level == LevelT::kStatus);
    }
  }
  // Called before Make in each case, so that LogTexts afterwards holds only the lines of that
  // case.
  void ClearLog() {
    ReleaseLogManager(true);
    log_testing::WriteFile(log_testing::kLogFile, "");
  }

  int deletions_ = 0;
  FakeWindowedManagerC* windowed_ = nullptr;
  // The topmost manager under test; resetting it tears down the whole stack.
  std::unique_ptr<ngi_InteractionManagerI> top_;
};

// Where an id's interaction comes from.
enum class FromT { kOwn, kWindowed, kNone };

TEST_F(ManagerTableTest, EachLevelHandsOutTheInteractionOfEachIdFromItsManager) {
  // One-letter aliases, so that each table row lines up under the id header.
  constexpr FromT O = FromT::kOwn, W = FromT::kWindowed, N = FromT::kNone;
  struct Case {
    LevelT level;
    // Value GetInteractionLevel must return. Auto and Status share 0x1002, so only the combined
    // manager's bool tells them apart.
    std::uint32_t level_code;
    // Ids -1 to 10.
    FromT from[12];
  };
  const Case cases[] = {
      //                     -1 0  1  2  3  4  5  6  7  8  9  10
      {LevelT::kQuiet, 0x1010, {N, O, O, O, O, O, O, O, N, N, W, N}},
      {LevelT::kAuto, 0x1002, {N, O, O, O, O, W, W, N, N, N, W, N}},
      {LevelT::kStatus, 0x1002, {N, O, O, O, O, W, W, N, N, N, W, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.level));
    Make(c.level);
    EXPECT_EQ(top_->GetInteractionLevel(), c.level_code);
    for (std::int32_t id = -1; id <= 10; ++id) {
      SCOPED_TRACE(id);
      ngi_InteractionI* interaction = top_->GetInteraction(id);
      // Ids start at -1, so they are shifted by one to index the table: id -1 reads from[0] and id
      // 10 reads from[11].
      switch (c.from[id + 1]) {
        case FromT::kOwn:
          ASSERT_NE(interaction, nullptr);
          EXPECT_EQ(interaction->GetInterfaceId(), id);
          EXPECT_NE(interaction, windowed_->GetInteraction(id));
          break;
        case FromT::kWindowed:
          // Equality alone would also pass when both sides return null, so the next line also
          // requires a non-null pointer.
          EXPECT_EQ(interaction, windowed_->GetInteraction(id));
          EXPECT_NE(interaction, nullptr);
          break;
        case FromT::kNone:
          EXPECT_EQ(interaction, nullptr);
          break;
      }
      // Release is called for every id, including those that returned null, so each manager must
      // accept a null release.
      top_->ReleaseInteraction(interaction);
    }
    top_.reset();
    EXPECT_EQ(deletions_, 1);
    deletions_ = 0;
  }
}

TEST_F(ManagerTableTest, EachQuestionIsShownOrAnsweredWithItsDefaultAndLogged) {
  // The stand-in's query answers Yes (4) when a question reaches it.
  const Lines kLoggedNo = {"QUERY: Caption", kRule, "Go on?", kRule, "RESPONSE: No", ""};
  const Lines kLoggedOk = {"QUERY: Caption", kRule, "Go on?", kRule, "RESPONSE: OK", ""};
  const Lines kLoggedCancel = {"QUERY: Caption", kRule, "Go on?", kRule, "RESPONSE: Cancel", ""};
  enum AskT { kMessage, kTable, kScrollable };
  struct Case {
    LevelT level;
    AskT ask;
    std::uint32_t offered;
    std::int32_t default_answer;
    std::int32_t answer;
    bool shown;
    bool hidden_after;
    Lines log;
  };
  const Case cases[] = {
      {LevelT::kQuiet, kMessage, 0x0A, 2, 2, false, false, kLoggedNo},
      {LevelT::kQuiet, kMessage, 0x49, 8, 8, false, false, kLoggedOk},
      {LevelT::kQuiet, kMessage, 0x89, 8, 4, true, true, {}},
      {LevelT::kQuiet, kTable, 0x89, 1, 4, true, true, {}},
      {LevelT::kQuiet, kScrollable, 0xC9, 1, 1, false, false, kLoggedCancel},
      {LevelT::kAuto, kMessage, 0x09, 8, 8, false, false, kLoggedOk},
      {LevelT::kAuto, kMessage, 0x49, 8, 4, true, false, {}},
      {LevelT::kAuto, kTable, 0x4A, 2, 4, true, false, {}},
      {LevelT::kAuto, kMessage, 0x89, 1, 1, false, false, kLoggedCancel},
      {LevelT::kAuto, kScrollable, 0xC9, 8, 8, false, false, kLoggedOk},
      {LevelT::kStatus, kMessage, 0x4A, 2, 2, false, false, kLoggedNo},
      {LevelT::kStatus, kMessage, 0x8A, 2, 4, true, true, {}},
      {LevelT::kStatus, kTable, 0x89, 8, 4, true, true, {}},
      {LevelT::kStatus, kScrollable, 0xC9, 8, 8, false, false, kLoggedOk},
  };
  // Built once and shared by all rows; the caption becomes the log heading "QUERY: Caption".
  const ngi_OutputStringC message("Go on?");
  const ngi_OutputStringC caption("Caption");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.level)) + " ask " + std::to_string(c.ask) + " offered " +
                 std::to_string(c.offered));
    ClearLog();
    Make(c.level);
    // The cast relies on every level returning a query interaction for this id; the first test
    // shows each level serves it itself.
    auto* query = static_cast<ngi_QueryInteractionI*>(top_->GetInteraction(InteractionIdQuery));
    std::int32_t answer = 0;
    switch (c.ask) {
      case kMessage:
        answer = query->AskMessage(c.offered, c.default_answer, &message, &caption, nullptr,
                                   nullptr, nullptr);
        break;
      case kTable:
        answer = query->AskTable(c.offered, c.default_answer, nullptr, &message, &caption, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
      case kScrollable:
        answer = query->AskScrollableText(c.offered, c.default_answer, &message, &caption, nullptr,
                                          nullptr, nullptr, nullptr);
        break;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(windowed_->query.asked, c.shown ? 1 : 0);
    EXPECT_EQ(windowed_->shown, c.hidden_after ? std::vector<bool>{false} : std::vector<bool>{});
    // The log is read only after the stack is destroyed.
    top_.reset();
    EXPECT_EQ(LogTexts(), c.log);
  }
}

TEST_F(ManagerTableTest, EachInformIsShownOrLogged) {
  struct Case {
    LevelT level;
    std::int32_t kind;
    std::uint32_t flags;
    bool shown;
    bool hidden_after;
    Lines log;
  };
  // From the rows, kind 2 is logged under an ERROR heading and kind 0 under a MESSAGE heading,
  // with the caption after it.
  const Lines kLoggedError = {"ERROR: Setup", kRule, "Disk full", ""};
  const Lines kLoggedMessage = {"MESSAGE: Setup", kRule, "Disk full", ""};
  // With flag 0x80, Quiet and Status show the report and record a hide afterwards. Under Auto, a
  // kind 0 report with 0x80 is logged, while kind 2 with no flags and kind 0 with 0x40 are shown.
  const Case cases[] = {
      {LevelT::kQuiet, 2, 0, false, false, kLoggedError},
      {LevelT::kQuiet, 2, 0x40, false, false, kLoggedError},
      {LevelT::kQuiet, 0, 0x80, true, true, {}},
      {LevelT::kAuto, 2, 0, true, false, {}},
      {LevelT::kAuto, 0, 0, false, false, kLoggedMessage},
      {LevelT::kAuto, 0, 0x40, true, false, {}},
      {LevelT::kAuto, 0, 0x80, false, false, kLoggedMessage},
      {LevelT::kStatus, 2, 0, false, false, kLoggedError},
      {LevelT::kStatus, 2, 0x80, true, true, {}},
      {LevelT::kStatus, 0, 0x40, false, false, kLoggedMessage},
  };
  const ngi_OutputStringC message("Disk full");
  const ngi_OutputStringC caption("Setup");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.level)) + " kind " + std::to_string(c.kind) + " flags " +
                 std::to_string(c.flags));
    ClearLog();
    Make(c.level);
    auto* inform = static_cast<ngi_InformInteractionI*>(top_->GetInteraction(InteractionIdInform));
    // The code argument is the same in every row; only kind and flags vary.
    inform->Report(c.kind, 0xE0620001, &message, &caption, c.flags, nullptr, nullptr, nullptr);
    EXPECT_EQ(windowed_->inform.reports.size(), c.shown ? 1u : 0u);
    EXPECT_EQ(windowed_->shown, c.hidden_after ? std::vector<bool>{false} : std::vector<bool>{});
    top_.reset();
    EXPECT_EQ(LogTexts(), c.log);
  }
}

TEST_F(ManagerTableTest, CredentialsAndDirectoriesAreAnsweredQuietlyUnderEveryLevel) {
  for (LevelT level : {LevelT::kQuiet, LevelT::kAuto, LevelT::kStatus}) {
    SCOPED_TRACE(Name(level));
    ClearLog();
    Make(level);
    auto* auth =
        static_cast<ngi_AuthRequestInteractionI*>(top_->GetInteraction(InteractionIdAuthRequest));
    // The buffers start filled, so that the test can check that a refusal leaves them untouched.
    char user[8] = "u";
    char password[8] = "p";
    const ngi_OutputStringC server("proxy");
    // Nothing is saved: the request is refused at once, and not logged.
    EXPECT_FALSE(
        auth->AskCredentials(user, sizeof user, password, sizeof password, &server, nullptr));
    EXPECT_STREQ(user, "u");
    auto* file_system =
        static_cast<ngi_FileSystemInteractionI*>(top_->GetInteraction(InteractionIdFileSystem));
    // Starts non-empty, yet the log heading shows an empty directory, and the call returns 1,
    // which is logged as Cancel.
    char directory[8] = "C:\\x";
    EXPECT_EQ(file_system->SelectDirectory(directory, sizeof directory, nullptr, nullptr, 9, 1), 1);
    top_.reset();
    // Only the directory request leaves log lines; the refused credential request adds none.
    EXPECT_EQ(LogTexts(), (Lines{"SELECT DIRECTORY: ", kRule, "RESPONSE: Cancel", ""}));
  }
}

// "Full" and any other level: the windowed manager alone, which in a session without a desktop
// logs its questions and answers them with their default.
TEST_F(ManagerTableTest, TheWindowedManagerAloneLogsWhatNobodyCanSee) {
  ngw_WindowEnvC env;
  auto windowed = std::make_unique<ngw_InteractionManagerC>(&env, nullptr);
  // The windowed manager reports its own level code, unlike those of the stacked managers.
  EXPECT_EQ(windowed->GetInteractionLevel(), 0x101u);
  for (std::int32_t id = -1; id <= 10; ++id) {
    // Ids 0 to 5 and 9 are served; -1, 6, 7, 8 and 10 give null.
    const bool has = (id >= 0 && id <= 5) || id == 9;
    EXPECT_EQ(windowed->GetInteraction(id) != nullptr, has) << id;
  }
  auto* query = static_cast<ngi_QueryInteractionI*>(windowed->GetInteraction(InteractionIdQuery));
  const ngi_OutputStringC message("Go on?");
  // The caption is null, so the logged heading ends after "QUERY: ". The answer is the default, 2,
  // which the log records as No.
  EXPECT_EQ(query->AskMessage(0xCA, 2, &message, nullptr, nullptr, nullptr, nullptr), 2);
  windowed.reset();
  EXPECT_EQ(LogTexts(), (Lines{"QUERY: ", kRule, "Go on?", kRule, "RESPONSE: No", ""}));
}

// At "Full" the windowed manager answers a credential request from what the user saved for the
// server; with nothing (more) saved the dialog is cancelled, so that a retrieval stops asking.
TEST_F(ManagerTableTest, TheWindowedCredentialRequestAnswersFromTheSavedCredentialsOnly) {
  // One entry is saved for the same server text the request uses below; a return of 0 is required
  // before the manager is built.
  SavedCredentialListC saved;
  saved.Add({"R @ h:80", "ann", "pw"});
  ASSERT_EQ(SaveServerAuthentication(&saved, GetCurrentContext()->GetEnvironment()), 0);
  ngw_WindowEnvC env;
  auto windowed = std::make_unique<ngw_InteractionManagerC>(&env, nullptr);
  auto* auth =
      static_cast<ngi_AuthRequestInteractionI*>(windowed->GetInteraction(InteractionIdAuthRequest));
  char user[16] = "";
  char password[16] = "";
  std::uint8_t remember = 0;
  const ngi_OutputStringC server("R @ h:80");
  const ngi_OutputStringC prompt("Please enter your authentication details.");
  // The first request is filled from the saved entry and succeeds.
  ASSERT_TRUE(auth->AskCredentialsEx(user, sizeof user, password, sizeof password, &remember,
                                     nullptr, &server, &prompt));
  EXPECT_STREQ(user, "ann");
  EXPECT_STREQ(password, "pw");
  // A second request for the same server is refused and logged as Cancel.
  EXPECT_FALSE(auth->AskCredentialsEx(user, sizeof user, password, sizeof password, &remember,
                                      nullptr, &server, &prompt));
  windowed.reset();
  // The request block appears twice in the expected log, first with the OK response and then with
  // the Cancel one.
  const Lines asked = {"AUTHENTICATION REQUEST: Please enter your authentication details.", kRule,
                       "R @ h:80", kRule};
  Lines expected = asked;
  expected.insert(expected.end(), {"RESPONSE: OK", ""});
  expected.insert(expected.end(), asked.begin(), asked.end());
  expected.insert(expected.end(), {"RESPONSE: Cancel", ""});
  EXPECT_EQ(LogTexts(), expected);
}

}  // namespace
