/*
 * These tests read back the exact log lines each base interaction writes. They check that defaults
 * come back as answers and that caller buffers stay as they were. They check that texts with
 * percent signs reach the log unchanged in every operation. They cover how thread errors map
 * severities to kinds and captions. They also cover how saved credentials load, are forgotten and
 * spread across context layers, and what the tray base answers.
 */
#include "agent/ui/interaction_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/ui/string_manager.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"

namespace {

using Lines = std::vector<std::string>;
// The separator's text as it appears in the log.
constexpr char kSeparator[] = "----------------";

// Every fixture test shares one string manager and one log interaction, and reads the written
// lines back with LogTexts.
class InteractionBaseTest : public ui_testing::UiLogTest {
 protected:
  ngi_StringManagerC strings_;
  ngi_LogInteractionC log_interaction_;
};

TEST_F(InteractionBaseTest, AQuestionLogsItselfAndAnswersItsDefault) {
  ngi_QueryInteractionC query(&strings_, &log_interaction_);
  const ngi_OutputStringC message("Remove %d files?");
  const ngi_OutputStringC caption("Clean-up");
  // Default answer 2 logs "RESPONSE: No". The "%d" in the message is logged unchanged, and the
  // response's line feed gives the final empty line.
  EXPECT_EQ(query.AskMessage(0x0A, 2, &message, &caption, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(LogTexts(), (Lines{"QUERY: Clean-up", kSeparator, "Remove %d files?", kSeparator,
                               "RESPONSE: No", ""}));
}

// With no message or caption, each call logs only "QUERY: " and a separator before its response.
// The defaults 8, 1, 4 and 2 give OK, Cancel, Yes and No in that order.
TEST_F(InteractionBaseTest, EveryQuestionAnswersItsDefault) {
  ngi_QueryInteractionC query(&strings_, &log_interaction_);
  std::uint8_t check = 1;
  std::int32_t chosen = 0;
  EXPECT_EQ(query.AskTable(9, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            8);
  EXPECT_EQ(query.AskCheckbox(9, 1, &check, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(query.AskTableAndCheckbox(6, 4, nullptr, &check, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
            4);
  EXPECT_EQ(query.AskScrollableText(6, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(
      query.AskRadioSelection(9, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &chosen),
      3);
  // Neither the check state nor the chosen index is written by any question.
  EXPECT_EQ(check, 1);
  EXPECT_EQ(chosen, 0);
  // Four response lines (each ends with a line feed): the answer 3 has none.
  EXPECT_EQ(LogTexts(), (Lines{"QUERY: ", kSeparator, "RESPONSE: OK", "", "QUERY: ", kSeparator,
                               "RESPONSE: Cancel", "", "QUERY: ", kSeparator, "RESPONSE: Yes", "",
                               "QUERY: ", kSeparator, "RESPONSE: No", "", "QUERY: ", kSeparator}));
}

TEST_F(InteractionBaseTest, ReportLogsTheLineOfItsKind) {
  struct Case {
    std::int32_t kind;
    Lines expected;
  };
  // Kinds 0, 1 and 2 each have their own line. Kind 5 has none, but the separator and the message
  // still follow.
  const Case cases[] = {
      {0, {"MESSAGE: Title", kSeparator, "Body 50%", ""}},
      {1, {"WARNING: Title", kSeparator, "Body 50%", ""}},
      {2, {"ERROR: Title", kSeparator, "Body 50%", ""}},
      {5, {kSeparator, "Body 50%", ""}},
  };
  for (const Case& c : cases) {
    // The log starts over from an empty file, so each case sees only its own lines.
    ReleaseLogManager(true);
    log_testing::WriteFile(log_testing::kLogFile, "");
    ngi_InformInteractionC inform(&strings_, &log_interaction_);
    const ngi_OutputStringC message("Body 50%");
    const ngi_OutputStringC caption("Title");
    inform.Report(c.kind, 0, &message, &caption, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(LogTexts(), c.expected) << "kind " << c.kind;
  }
}

// Missing either part silences the log, yet every call still returns its default.
TEST_F(InteractionBaseTest, WithoutStringManagerOrLogNothingIsLoggedButAnswersCome) {
  ngi_QueryInteractionC no_strings(nullptr, &log_interaction_);
  ngi_FileSystemInteractionC no_log(&strings_, nullptr);
  ngi_InformInteractionC neither(nullptr, nullptr);
  const ngi_OutputStringC message("text");
  EXPECT_EQ(no_strings.AskMessage(9, 8, &message, nullptr, nullptr, nullptr, nullptr), 8);
  char directory[16] = "C:\\x";
  EXPECT_EQ(no_log.SelectDirectory(directory, sizeof directory, &message, nullptr, 9, 8), 8);
  // An error report with no string manager, log or caption also writes nothing.
  neither.Report(2, 0, &message, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_TRUE(LogTexts().empty());
}

struct ThreadErrorCase {
  std::int32_t severity;
  // The severity of the second entry, and the kind expected back.
  std::int32_t kind;  // -1: nothing reported
};

class ReportThreadErrorTest : public ::testing::TestWithParam<ThreadErrorCase> {};

TEST_P(ReportThreadErrorTest, TheHighestSeverityGivesTheKind) {
  ErrBufMarkC mark;
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  ASSERT_NE(buffer, nullptr);
  // The first entry has severity 1, so the highest severity and the status both come from the
  // second entry.
  buffer->AddError(0xE0010001, 1, StringC::FromText("first", "ascii"));
  buffer->AddError(0xE0750002, GetParam().severity, StringC::FromText("second", "ascii"));
  ui_testing::RecordingInformC inform;
  // Flags of 0x40 must reach Report unchanged.
  const std::int32_t kind = inform.ReportThreadError(nullptr, 0x40, nullptr, nullptr, nullptr);
  // The buffer is drained even when nothing is reported.
  EXPECT_EQ(buffer->GetCount(), 0u);
  if (GetParam().kind < 0) {
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(inform.reports.empty());
    return;
  }
  EXPECT_EQ(kind, GetParam().kind);
  ASSERT_EQ(inform.reports.size(), 1u);
  EXPECT_EQ(inform.reports[0].kind, GetParam().kind);
  EXPECT_EQ(inform.reports[0].status, 0xE0750002u);
  // The message joins both entries' texts with a line feed.
  EXPECT_EQ(inform.reports[0].message, "first\nsecond");
  EXPECT_EQ(inform.reports[0].flags, 0x40u);
  // Only an error gets a caption: "Error" with the status's set and number.
  EXPECT_EQ(inform.reports[0].caption, GetParam().kind == 2 ? "Error (s117m2)" : "<none>");
}

// Severity 1 reports nothing, 2 a message, 3 a warning, and both 4 and 5 an error.
INSTANTIATE_TEST_SUITE_P(Severities, ReportThreadErrorTest,
                         ::testing::Values(ThreadErrorCase{1, -1}, ThreadErrorCase{2, 0},
                                           ThreadErrorCase{3, 1}, ThreadErrorCase{4, 2},
                                           ThreadErrorCase{5, 2}));

TEST(ReportThreadErrorCaptionTest, TheCallersCaptionLeadsTheErrorCaptionWithItsFlags) {
  ErrBufMarkC mark;
  GetThreadErrorBuffer(2)->AddError(0xE062001E, 4, StringC::FromText("failed", "ascii"));
  ui_testing::RecordingInformC inform;
  // The caption carries flag 3, and its text replaces "Error" as the base.
  const ngi_OutputStringC caption("Install", 3);
  EXPECT_EQ(inform.ReportThreadError(&caption, 0, nullptr, nullptr, nullptr), 2);
  ASSERT_EQ(inform.reports.size(), 1u);
  // 0xE062001E gives set 0x062 = 98 and number 0x1E = 30.
  EXPECT_EQ(inform.reports[0].caption, "Install (s98m30)");
}

TEST(ReportThreadErrorCaptionTest, AnEmptyBufferReportsNothing) {
  ErrBufMarkC mark;
  StringC text;
  std::int32_t severity = 0;
  // Taking the text empties the buffer, so ReportThreadError finds no entry.
  GetThreadErrorBuffer(2)->TakeText(&text, &severity);
  ui_testing::RecordingInformC inform;
  EXPECT_EQ(inform.ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(inform.reports.empty());
}

TEST_F(InteractionBaseTest, ADirectoryChoiceLogsItsMessageAndDirectoryAsTheyStand) {
  ngi_FileSystemInteractionC file_system(&strings_, &log_interaction_);
  // The message, the caption and the directory all hold format sequences, and each must be logged
  // byte for byte.
  const ngi_OutputStringC message("Pick one of %d %s 100%%");
  const ngi_OutputStringC caption("Target %n");
  char directory[32] = "C:\\Apps\\50%s";
  EXPECT_EQ(file_system.SelectDirectory(directory, sizeof directory, &message, &caption, 9, 8), 8);
  // Default 1 is Cancel, and the buffer must still hold the caller's text after both calls.
  EXPECT_EQ(file_system.SelectDirectory(directory, sizeof directory, nullptr, nullptr, 9, 1), 1);
  EXPECT_STREQ(directory, "C:\\Apps\\50%s");
  // A cancelled choice logs no directory.
  EXPECT_EQ(LogTexts(), (Lines{"SELECT DIRECTORY: Target %n", kSeparator, "Pick one of %d %s 100%%",
                               kSeparator, "DIRECTORY: C:\\Apps\\50%s", kSeparator, "RESPONSE: OK",
                               "", "SELECT DIRECTORY: ", kSeparator, "RESPONSE: Cancel", ""}));
}

TEST_F(InteractionBaseTest, ACredentialRequestIsLoggedAsAnswered) {
  ngi_AuthRequestInteractionC auth(&strings_, &log_interaction_);
  char user[8] = "u";
  char password[8] = "p";
  const ngi_OutputStringC resource("proxy:8080/%s%d%%");
  const ngi_OutputStringC title("Proxy");
  // The buffers are checked afterwards to show they are untouched.
  EXPECT_TRUE(auth.AskCredentials(user, sizeof user, password, sizeof password, &resource, &title));
  EXPECT_STREQ(user, "u");
  // Without a resource or title, the request logs an empty title line and no resource line.
  EXPECT_TRUE(auth.AskCredentialsEx(user, sizeof user, password, sizeof password, nullptr, nullptr,
                                    nullptr, nullptr));
  EXPECT_EQ(LogTexts(), (Lines{"AUTHENTICATION REQUEST: Proxy", kSeparator, "proxy:8080/%s%d%%",
                               kSeparator, "RESPONSE: OK", "",
                               "AUTHENTICATION REQUEST: ", kSeparator, "RESPONSE: OK", ""}));
}

TEST_F(InteractionBaseTest, CallersTextsWithPercentSignsAreLoggedUnchangedEverywhere) {
  // Each operation that logs a caller's text: the text lands in the log byte for byte.
  const char* const kTexts[] = {"100%", "%s%s%s%s", "%1$s", "%n", "%%", "50% done %d"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    ReleaseLogManager(true);
    log_testing::WriteFile(log_testing::kLogFile, "");
    const ngi_OutputStringC value(text);
    ngi_InformInteractionC inform(&strings_, &log_interaction_);
    inform.Report(0, 0, &value, &value, 0, nullptr, nullptr, nullptr);
    ngi_QueryInteractionC query(&strings_, &log_interaction_);
    query.AskMessage(9, 8, &value, &value, nullptr, nullptr, nullptr);
    ngi_FileSystemInteractionC file_system(&strings_, &log_interaction_);
    char directory[16] = {};
    std::snprintf(directory, sizeof directory, "%s", text);
    file_system.SelectDirectory(directory, sizeof directory, &value, &value, 9, 8);
    ngi_AuthRequestInteractionC auth(&strings_, &log_interaction_);
    // Null buffers with sizes of 0 are accepted, since the base never writes them.
    auth.AskCredentials(nullptr, 0, nullptr, 0, &value, &value);
    const std::string t = text;
    // The expected order is the report, the question, the directory choice, then the credential
    // request. Each group closes with an empty line from a line feed.
    EXPECT_EQ(LogTexts(), (Lines{"MESSAGE: " + t,
                                 kSeparator,
                                 t,
                                 "",
                                 "QUERY: " + t,
                                 kSeparator,
                                 t,
                                 kSeparator,
                                 "RESPONSE: OK",
                                 "",
                                 "SELECT DIRECTORY: " + t,
                                 kSeparator,
                                 t,
                                 kSeparator,
                                 "DIRECTORY: " + t,
                                 kSeparator,
                                 "RESPONSE: OK",
                                 "",
                                 "AUTHENTICATION REQUEST: " + t,
                                 kSeparator,
                                 t,
                                 kSeparator,
                                 "RESPONSE: OK",
                                 ""}));
  }
}

// The saved credentials as "server/user/password" in list order, walked from the first entry.
std::vector<std::string> Entries(SavedCredentialListC* list) {
  std::vector<std::string> entries;
  // Rewound before and after, so the list's position is at its start whatever the caller had
  // walked.
  list->Rewind();
  SavedCredentialT entry;
  while (list->Next(&entry))
    entries.push_back(entry.server + "/" + entry.user + "/" + entry.password);
  list->Rewind();
  return entries;
}

StringC StoredServerAuthentication(env_EnvironmentI* store) {
  // The ServerAuthentication value of one store, for comparing layers with each other.
  return EnvPreferencesC(store).GetValueByName(PreferenceNames::ServerAuthentication, false);
}

// Stores the credentials as the current context's ServerAuthentication.
void StoreSaved(const std::vector<SavedCredentialT>& entries) {
  SavedCredentialListC list;
  for (const SavedCredentialT& entry : entries) list.Add(entry);
  ASSERT_EQ(SaveServerAuthentication(&list, GetCurrentContext()->GetEnvironment()), 0);
}

TEST_F(InteractionBaseTest, TheSavedCredentialsAreReadFromServerAuthenticationAtConstruction) {
  // A password with ';', '^' and '\\', an empty password and a server with spaces must all come
  // back unchanged.
  StoreSaved({{"host:80", "alice", "s;e^c\\"}, {"R @ host:80", "bob", ""}});
  ngi_AuthRequestInteractionC auth(nullptr, nullptr);
  EXPECT_EQ(Entries(&auth.SavedCredentials()),
            (Lines{"host:80/alice/s;e^c\\", "R @ host:80/bob/"}));
  // A value that does not decrypt gives an empty list and leaves no error behind.
  EnvPreferencesC(GetCurrentContext()->GetEnvironment())
      .SetValueByName(PreferenceNames::ServerAuthentication,
                      StringC::FromText("!A1garbage", kEncSystem8));
  ngi_AuthRequestInteractionC damaged(nullptr, nullptr);
  EXPECT_EQ(damaged.SavedCredentials().Count(), 0u);
  ErrBufI* errors = GetThreadErrorBuffer(2);
  EXPECT_TRUE(errors == nullptr || errors->GetCount() == 0);
}

TEST_F(InteractionBaseTest, ForgettingRemovesTheFirstEntryOfTheResourceAndStoresTheList) {
  StoreSaved({{"A", "u1", "p1"}, {"B", "u2", "p2"}, {"A", "u3", "p3"}});
  // A nested context: the shorter list reaches the layer below too.
  KRContextC* nested = GetCurrentContext()->PushCopy();
  ngi_AuthRequestInteractionC auth(nullptr, nullptr);
  SavedCredentialT entry;
  // Moving the position first shows that forgetting searches from the start anyway.
  ASSERT_TRUE(auth.SavedCredentials().Next(&entry));
  const StringC before = StoredServerAuthentication(nested->GetEnvironment());
  const ngi_OutputStringC unknown("C");
  // An unknown resource leaves both the list and the nested layer's stored value as they were.
  auth.ForgetSavedCredentials(&unknown);
  EXPECT_EQ(auth.SavedCredentials().Count(), 3u);
  EXPECT_TRUE(StoredServerAuthentication(nested->GetEnvironment()) == before);

  const ngi_OutputStringC a("A");
  auth.ForgetSavedCredentials(&a);
  // Only the first "A" goes, and the later "A" entry stays.
  EXPECT_EQ(Entries(&auth.SavedCredentials()), (Lines{"B/u2/p2", "A/u3/p3"}));
  // The list is rewound.
  ASSERT_TRUE(auth.SavedCredentials().Next(&entry));
  EXPECT_EQ(entry.user, "u2");
  // A fresh instance loads the shortened list, so it was stored.
  ngi_AuthRequestInteractionC again(nullptr, nullptr);
  EXPECT_EQ(Entries(&again.SavedCredentials()), (Lines{"B/u2/p2", "A/u3/p3"}));
  const StringC stored = StoredServerAuthentication(nested->GetEnvironment());
  EXPECT_TRUE(stored == StoredServerAuthentication(GetCurrentContext()->GetEnvironment()));
  nested->Pop();
  // Once the nested context is popped, the outer layer holds the same shortened value.
  EXPECT_TRUE(StoredServerAuthentication(GetCurrentContext()->GetEnvironment()) == stored);

  // The first call removes the remaining "A", and the second finds none and stores nothing.
  auth.ForgetSavedCredentials(&a);
  auth.ForgetSavedCredentials(&a);
  ngi_AuthRequestInteractionC last(nullptr, nullptr);
  EXPECT_EQ(Entries(&last.SavedCredentials()), (Lines{"B/u2/p2"}));
}

TEST(SavedCredentialListTest, RemoveRewindsAndTakesTheFirstEntryEqualInAllThreeFields) {
  SavedCredentialListC list;
  list.Add({"A", "u", "p"});
  list.Add({"A", "u", "q"});
  list.Add({"A", "u", "p"});
  SavedCredentialT entry;
  ASSERT_TRUE(list.Next(&entry));
  ASSERT_TRUE(list.Next(&entry));
  // Two Next calls move the position before Remove; the following Next returning "p" shows Remove
  // rewound the list.
  list.Remove({"A", "u", "q"});
  ASSERT_TRUE(list.Next(&entry));
  EXPECT_EQ(entry.password, "p");
  // No entry equals this one in all three fields, so nothing is removed.
  list.Remove({"A", "x", "p"});
  // Only the first of the two equal entries is removed.
  list.Remove({"A", "u", "p"});
  EXPECT_EQ(Entries(&list), (Lines{"A/u/p"}));
}

TEST(TrayIconBaseTest, AnswersAsIfNoIconCouldBeShownAndKeepsTheCallback) {
  ngi_TrayIconInteractionC tray;
  ngi_TrayCallbackT callback = reinterpret_cast<ngi_TrayCallbackT>(1);
  // The placeholder value 1 is overwritten with the initial null callback.
  EXPECT_EQ(tray.GetCallback(&callback), 0);
  EXPECT_EQ(callback, nullptr);
  const StringC tip = StringC::FromText("tip", "ascii");
  // Every icon operation answers 1.
  EXPECT_EQ(tray.AddIcon(StringC::FromText("tray", "ascii"), tip, 1), 1);
  EXPECT_EQ(tray.IsIconAbsent(1), 1);
  EXPECT_EQ(tray.RemoveIcon(1), 1);
  EXPECT_EQ(tray.RemoveAllIcons(), 1);
  EXPECT_EQ(tray.SetTip(tip, 1), 1);
  // A lambda with no captures converts to the plain callback type.
  auto handler = [](plat::HWND, std::uintptr_t, plat::UINT message) {
    return static_cast<std::int32_t>(message);
  };
  EXPECT_EQ(tray.SetCallback(handler), 0);
  tray.GetCallback(&callback);
  // The stored callback is the handler given, and it returns the message it was called with.
  EXPECT_EQ(callback(nullptr, 0, 0x203), 0x203);
  EXPECT_EQ(tray.GetInterfaceId(), InteractionIdTrayIcon);
}

}  // namespace
