/*
 * Tests application start-up: how starting takes the -ouiprefs and -zoz options out of the
 * arguments, sets the instance value and picks the preference chain's first file, when it makes a
 * new preference set or process record, and how initialiser functions run in order and stop at the
 * first failure. Also tests bounded formatting, the time of day and the printing of the error
 * buffer. Every test shares the one context from GetAppContext, so a test clears whatever it later
 * checks before it starts.
 */
#include "common/appprefs/app_startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/testing/app_test_util.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_helpers.h"
#include "common/runtime/process_info.h"

namespace {

using namespace app_testing;

using Args = std::vector<std::string>;

// Each test gets its own environment_, whose Start runs start-up with the given arguments and
// returns the arguments left over.
class AppStartupTest : public ::testing::Test {
 protected:
  AppEnvironmentC environment_;
};

TEST_F(AppStartupTest, RemovesTheStartUpOptionsFromTheArguments) {
  // The file must exist so that the cases naming it can read FOO from its [Environment] section.
  ASSERT_TRUE(WriteIniFile("C:\\Prefs\\p.ini", {"[Environment]", "FOO=p"}));
  struct CaseT {
    const char* name;
    Args arguments;
    Args remaining;  // after the program path
    // Expected from GetInstance as an integer; 0 when no usable hInstance number was given.
    std::intptr_t instance;
    const char* preference_file;  // the chain's first file, null: the default one
  };
  // In "both", -ouiprefs takes the next argument as the file and -zoz takes "hInstance=7", giving
  // 7, so only "-e" is left. An option with no argument after it, or a -zoz followed by something
  // other than "hInstance=<digits>", stays in place. "not a number" still removes the pair but
  // leaves the instance at 0.
  const CaseT cases[] = {
      {"none", {"-r", "url"}, {"-r", "url"}, 0, nullptr},
      {"instance", {"-zoz", "hInstance=4096"}, {}, 4096, nullptr},
      {"both",
       {"-ouiprefs", "C:\\Prefs\\p.ini", "-zoz", "hInstance=7", "-e"},
       {"-e"},
       7,
       "C:\\Prefs\\p.ini"},
      {"file last", {"-e", "-ouiprefs"}, {"-e", "-ouiprefs"}, 0, nullptr},
      {"zoz last", {"-zoz"}, {"-zoz"}, 0, nullptr},
      {"zoz without a number", {"-zoz", "hInstance="}, {"-zoz", "hInstance="}, 0, nullptr},
      {"zoz with another word", {"-zoz", "other=1"}, {"-zoz", "other=1"}, 0, nullptr},
      {"not a number", {"-zoz", "hInstance=abc"}, {}, 0, nullptr},
      {"case matters", {"-OUIPREFS", "x"}, {"-OUIPREFS", "x"}, 0, nullptr},
      // After a removal the scan goes on at the next index, past the argument moved down.
      {"two files",
       {"-ouiprefs", "C:\\none.ini", "-ouiprefs", "C:\\Prefs\\p.ini"},
       {"-ouiprefs", "C:\\Prefs\\p.ini"},
       0,
       "C:\\none.ini"},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    // Each start makes a new set only when a file is given: start from none.
    AppContextC* context = GetAppContext();
    // Without this, a case that gives no file would keep the set of the case before it, along with
    // its file name.
    delete context->GetPreferences();
    context->SetPreferences(nullptr);
    context->SetInstance(nullptr);

    Args remaining;
    ASSERT_TRUE(environment_.Start(c.arguments, &remaining));
    // The leftover arguments always start with the program path.
    Args expected = {kProgramPath};
    expected.insert(expected.end(), c.remaining.begin(), c.remaining.end());
    EXPECT_EQ(remaining, expected);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(context->GetInstance()), c.instance);
    ASSERT_NE(GetAppPreferences(), nullptr);
    // With no -ouiprefs, the chain starts at "C:\Windows\agent.ini".
    EXPECT_STREQ(GetAppPreferences()->MainFileName(),
                 c.preference_file ? c.preference_file : "C:\\Windows\\agent.ini");
  }
}

// Starting again without a file keeps the same set, while giving a file makes a set that reads
// FOO=p from it.
TEST_F(AppStartupTest, KeepsTheSetUnlessAFileIsGiven) {
  ASSERT_TRUE(environment_.Start({}));
  AppPreferencesC* first = GetAppPreferences();
  ASSERT_TRUE(environment_.Start({"-e"}));
  EXPECT_EQ(GetAppPreferences(), first);
  ASSERT_TRUE(WriteIniFile("C:\\Prefs\\p.ini", {"[Environment]", "FOO=p"}));
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "C:\\Prefs\\p.ini"}));
  EXPECT_NE(GetAppPreferences(), nullptr);
  EXPECT_STREQ(GetEnvironmentSetting("FOO"), "p");
}

// An existing process record is kept. When the record is cleared, InitApplication makes a new one
// from argv[0] ("C:\Tools\other.exe" gives the base name "other"), the application name and the
// number as text.
TEST_F(AppStartupTest, MakesTheProcessRecordOnlyWhenMissing) {
  AppContextC* context = GetAppContext();
  ProcessInfoC* record = context->GetProcessInfo();
  ASSERT_TRUE(environment_.Start({}));
  EXPECT_EQ(context->GetProcessInfo(), record);

  context->SetProcessInfo(nullptr);
  std::string program = "C:\\Tools\\other.exe";
  char* arguments[] = {program.data(), nullptr};
  int count = 1;
  // A null initialiser array with a count of 0 runs no initialisers.
  ASSERT_NE(InitApplication(&count, arguments, "Other", 512, nullptr, 0), nullptr);
  ASSERT_NE(context->GetProcessInfo(), nullptr);
  EXPECT_STREQ(GetProgramBaseName(), "other");
  EXPECT_STREQ(GetApplicationName(), "Other");
  EXPECT_STREQ(GetInitNumberText(), "512");
}

// Records which initialiser ran. RunsTheInitialisersInOrderUntilOneFails points it at a local
// vector and clears it at the end.
std::vector<int>* g_calls = nullptr;
// Succeeds only when it is given a non-null context.
bool InitOne(AppContextC* context) {
  g_calls->push_back(1);
  return context != nullptr;
}
bool InitFails(AppContextC*) {
  g_calls->push_back(2);
  return false;
}
bool InitThree(AppContextC*) {
  g_calls->push_back(3);
  return true;
}

TEST_F(AppStartupTest, RunsTheInitialisersInOrderUntilOneFails) {
  std::vector<int> calls;
  g_calls = &calls;
  std::string program = kProgramPath;
  char* arguments[] = {program.data(), nullptr};
  int count = 1;

  const AppInitFunctionT good[] = {&InitOne, &InitThree};
  // On success InitApplication returns the shared context, after calling each initialiser in array
  // order.
  EXPECT_EQ(InitApplication(&count, arguments, kAppName, kStartNumber, good, 2), GetAppContext());
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));

  calls.clear();
  const AppInitFunctionT failing[] = {&InitOne, &InitFails, &InitThree};
  // InitFails returns false, so InitApplication returns null and InitThree is never called (calls
  // stop at 1, 2).
  EXPECT_EQ(InitApplication(&count, arguments, kAppName, kStartNumber, failing, 3), nullptr);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  g_calls = nullptr;
}

TEST(AppHelpersTest, FormatIntoBufferIsBounded) {
  char buffer[8];
  // The result is the number of characters written, 5 for "12-ab". Text that does not fit gives -1
  // and keeps the first 7 characters plus the NUL ("far too").
  EXPECT_EQ(FormatIntoBuffer(buffer, sizeof buffer, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  EXPECT_EQ(FormatIntoBuffer(buffer, sizeof buffer, "%s", "far too long"), -1);
  EXPECT_STREQ(buffer, "far too");
  EXPECT_EQ(FormatIntoBuffer(nullptr, 0, "%s", "x"), -1);
}

TEST(AppHelpersTest, TimeOfDaySecondsHoldTimesPast2038) {
  // 64 bits: the seconds of 2100-01-01 do not fit in 32.
  static_assert(sizeof(TimeOfDayT::seconds) == 8);
  TimeOfDayT time{4102444800, 0};
  EXPECT_EQ(time.seconds, std::int64_t{4102444800});
  ASSERT_EQ(GetTimeOfDay(&time), 0);
  // GetTimeOfDay overwrites the preset 2100 value with the current time, which is earlier.
  EXPECT_LT(time.seconds, std::int64_t{4102444800});  // the clock reads now again
}

TEST(AppHelpersTest, TimeOfDayHasMicrosecondsInTheSecond) {
  // Presetting both fields to -1 shows that a call sets each of them.
  TimeOfDayT time{-1, -1};
  EXPECT_EQ(GetTimeOfDay(&time), 0);
  EXPECT_GT(time.seconds, 1600000000);
  EXPECT_GE(time.microseconds, 0);
  EXPECT_LT(time.microseconds, 1000000);
  // Microseconds come in whole milliseconds.
  EXPECT_EQ(time.microseconds % 1000, 0);
  EXPECT_EQ(GetTimeOfDay(nullptr), 0);
  EXPECT_NE(GetCurrentPid(), 0u);
}

// With OUIPREFSDEBUG set, making an AppPreferencesC records a diagnostic header and prints it.
// Afterwards nothing is left to take or to print.
TEST(AppHelpersTest, PrintErrorBufferTextEmptiesTheBufferAndWritesItsTextAsItIs) {
  AppEnvironmentC environment;
  environment.SetVariable("OUIPREFSDEBUG", "1");
  ::testing::internal::CaptureStdout();
  { AppPreferencesC preferences; }  // records and prints the header
  const std::string header = ::testing::internal::GetCapturedStdout();
  // The entries joined by line feeds, with none after the last.
  EXPECT_EQ(header,
            "Preferences Diagnostics\n"
            "=======================\n"
            "Default dirs (for files in search path): \"%U;%A;%WIN\\%F%V\"\n"
            "Default files (for dirs in search path): \"%N%S;%f%V%S\"\n"
            "File suffix (added if not present): \".ini\"\n"
            "See the online help for % substitution details");
  EXPECT_EQ(TakeErrorText(), "");
  ::testing::internal::CaptureStdout();
  PrintErrorBufferText();  // nothing left
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
