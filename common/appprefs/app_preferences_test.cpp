/*
 * Checks the preference file search and the setting lookups end to end: each test writes
 * preference files and sets variables through the fixture's environment, starts the application
 * with given arguments, then checks the chain of files, the main and last found names, the
 * lookups' answers and the captured diagnostics. OUIPREFSDEBUG turns the printed diagnostics on,
 * and the thread tests count the live per-thread buffers to check when they are made and freed.
 */
#include "common/appprefs/app_preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/appprefs/app_settings.h"
#include "common/appprefs/testing/app_test_util.h"
#include "common/foundation/testing/text.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_info.h"
#include "common/runtime/process_services.h"
#include "common/runtime/system_dirs.h"
#include "platform/fs.h"

namespace {

using namespace app_testing;

using foundation_testing::TextOrNull;

// The fifth default candidate lies below the Windows root.
std::string RootCandidate() { return std::string(GetWindowsRoot()) + "\\Agent40\\agent40.ini"; }

class AppPreferencesTest : public ::testing::Test {
 protected:
  // The tests call Start on it more than once to begin the application again with other arguments.
  AppEnvironmentC environment_;
};

// None of the five default candidates exists, so each is reported as not found; only the first,
// tried while the chain is empty, names the empty set, and nothing counts as last found.
TEST_F(AppPreferencesTest, WithoutFilesTheChainHoldsAnEmptySetNamedAfterTheFirstCandidate) {
  environment_.SetVariable("OUIPREFSDEBUG", "1");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(environment_.Start({}));
  const std::string output = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(ChainFileNames(), std::vector<std::string>{"C:\\Windows\\agent.ini"});
  EXPECT_STREQ(GetAppPreferences()->MainFileName(), "C:\\Windows\\agent.ini");
  EXPECT_EQ(GetAppPreferences()->LastFoundFile(), nullptr);
  EXPECT_EQ(GetAppPreference("Anything", "Launcher"), nullptr);

  // The candidates appear in the order of the default search path, the first two below the Windows
  // and program directories.
  const std::string expected =
      "Preferences Diagnostics\n"
      "=======================\n"
      "Default dirs (for files in search path): \"%U;%A;%WIN\\%F%V\"\n"
      "Default files (for dirs in search path): \"%N%S;%f%V%S\"\n"
      "File suffix (added if not present): \".ini\"\n"
      // Each print writes the buffer's text as it is, without a line feed after its last entry.
      "See the online help for % substitution details"
      "Preferences Diagnostics\n"
      "=======================\n"
      "Using default search path: "
      "\"%U\\%N%S;%A\\%N%S;%U\\%f%V%S;%A\\%f%V%S;%WIN\\%F%V\\%f%V%S\"\n"
      "File \"C:\\Windows\\agent.ini\" not found, continuing search\n"
      "File \"C:\\Program Files\\Agent\\agent.ini\" not found, continuing search\n"
      "File \"C:\\Windows\\agent40.ini\" not found, continuing search\n"
      "File \"C:\\Program Files\\Agent\\agent40.ini\" not found, continuing search\n"
      "File \"" +
      RootCandidate() +
      "\" not found, continuing search\n"
      "End of search.";
  EXPECT_EQ(output, expected);
}

TEST_F(AppPreferencesTest, WithoutTheDebugVariableNothingIsPrintedOrRecorded) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(environment_.Start({}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(TakeErrorText(), "");
  EXPECT_EQ(GetAppPreferences()->DiagnosticFilter(), nullptr);
}

// Both files are read in order. FOO is in both and the first file's value wins, BAR is only in the
// second, and CacheDirectory answers only in its own section.
TEST_F(AppPreferencesTest, ReadsEveryFileOfTheDefaultPathAndTheFirstAnswerWins) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\AGENT.INI", {"[Environment]", "FOO=windows"}));
  ASSERT_TRUE(WriteIniFile("C:\\Program Files\\Agent\\agent40.ini",
                           {"[Environment]", "FOO=program", "BAR=program bar", "[Launcher]",
                            "CacheDirectory=C:\\Cache"}));
  ASSERT_TRUE(environment_.Start({}));
  // The found file's name is in lower case, its directory as written.
  EXPECT_EQ(ChainFileNames(), (std::vector<std::string>{"C:\\Windows\\agent.ini",
                                                        "C:\\Program Files\\Agent\\agent40.ini"}));
  EXPECT_STREQ(GetAppPreferences()->MainFileName(), "C:\\Windows\\agent.ini");
  EXPECT_STREQ(GetAppPreferences()->LastFoundFile(), "C:\\Program Files\\Agent\\agent40.ini");
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "windows");
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("BAR")), "program bar");
  EXPECT_EQ(TextOrNull(GetAppPreference("CacheDirectory", "Launcher")), "C:\\Cache");
  EXPECT_EQ(GetAppPreference("CacheDirectory", "Environment"), nullptr);
}

TEST_F(AppPreferencesTest, AFileReachedTwiceIsReadOnce) {
  // The program directory is the Windows directory, and the file names itself as the next
  // place to search.
  GetAppContext()->GetProcessInfo()->SetProgramDirectory(kWindowsDirectory);
  ASSERT_TRUE(
      WriteIniFile("C:\\Windows\\agent.ini",
                   {"[Environment]", "FOO=once", "OUIPREFSPATH=%P\\.\\agent.ini;%U\\AGENT.INI"}));
  // Any value turns the search diagnostics on; this one matches no key, so only the search is
  // reported.
  environment_.SetVariable("OUIPREFSDEBUG", "nothing matches this");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(environment_.Start({}));
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ChainFileNames(), std::vector<std::string>{"C:\\Windows\\agent.ini"});
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "once");
  // Found once; reached again through its own search path, it is not read again.
  const std::string found = "File \"C:\\Windows\\agent.ini\" found, continuing search\n";
  ASSERT_NE(output.find(found), std::string::npos) << output;
  // Searching again after the first match proves the found line appears exactly once.
  EXPECT_EQ(output.find(found, output.find(found) + 1), std::string::npos) << output;
  // Both spellings of the same file, one from %P and one from the file's own path, are reported as
  // not found rather than read again.
  EXPECT_NE(output.find("File \"C:\\Windows\\.\\agent.ini\" not found, continuing search\n"
                        "File \"C:\\Windows\\AGENT.INI\" not found, continuing search\n"),
            std::string::npos)
      << output;
}

// An empty OUIPREFSPATH stops the search in the first file without searching anything, so the
// second default file's FOO is never read.
TEST_F(AppPreferencesTest, AnEmptySearchPathInAFileStopsTheSearchThere) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "OUIPREFSPATH="}));
  ASSERT_TRUE(WriteIniFile("C:\\Program Files\\Agent\\agent.ini", {"[Environment]", "FOO=x"}));
  environment_.SetVariable("OUIPREFSDEBUG", "1");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(environment_.Start({}));
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ChainFileNames(), std::vector<std::string>{"C:\\Windows\\agent.ini"});
  EXPECT_EQ(GetEnvironmentSetting("FOO"), nullptr);
  // The setting line starts with the two spaces passed as its first text; every later candidate is
  // only reported as ignored.
  EXPECT_NE(output.find("  OUIPREFSPATH = \nSearch stopped in \"\"\n"
                        "File \"C:\\Program Files\\Agent\\agent.ini\" ignored (search already "
                        "stopped)\n"),
            std::string::npos)
      << output;
}

// The first file's path is searched in full, "C:\Other\extra" gaining its suffix, and then the
// outer search stops, so ZOZ from the default file is never read.
TEST_F(AppPreferencesTest, ASearchPathInAFileIsSearchedAndThenStopsTheSearch) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini",
                           {"[Environment]", "OUIPREFSPATH=%P\\more.ini;C:\\Other\\extra"}));
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\more.ini", {"[Environment]", "FOO=more"}));
  ASSERT_TRUE(WriteIniFile("C:\\Other\\extra.ini", {"[Environment]", "BAR=extra"}));
  ASSERT_TRUE(WriteIniFile("C:\\Program Files\\Agent\\agent.ini", {"[Environment]", "ZOZ=x"}));
  ASSERT_TRUE(environment_.Start({}));
  EXPECT_EQ(ChainFileNames(),
            (std::vector<std::string>{"C:\\Windows\\agent.ini", "C:\\Windows\\more.ini",
                                      "C:\\Other\\extra.ini"}));
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "more");
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("BAR")), "extra");
  EXPECT_EQ(GetEnvironmentSetting("ZOZ"), nullptr);
}

// The nested search ends before C:\Never.ini and reports that it neither stopped nor completed, so
// the outer search goes on to the next default file.
TEST_F(AppPreferencesTest, ASearchPathEndingInStopLetsTheOuterSearchGoOn) {
  ASSERT_TRUE(
      WriteIniFile("C:\\Windows\\agent.ini",
                   {"[Environment]", "OUIPREFSPATH=C:\\Other\\extra.ini;%X;C:\\Never.ini"}));
  ASSERT_TRUE(WriteIniFile("C:\\Other\\extra.ini", {"[Environment]", "BAR=extra"}));
  ASSERT_TRUE(WriteIniFile("C:\\Never.ini", {"[Environment]", "NEVER=1"}));
  ASSERT_TRUE(WriteIniFile("C:\\Program Files\\Agent\\agent.ini", {"[Environment]", "FOO=x"}));
  ASSERT_TRUE(environment_.Start({}));
  EXPECT_EQ(ChainFileNames(),
            (std::vector<std::string>{"C:\\Windows\\agent.ini", "C:\\Other\\extra.ini",
                                      "C:\\Program Files\\Agent\\agent.ini"}));
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "x");
  EXPECT_EQ(GetEnvironmentSetting("NEVER"), nullptr);
}

TEST_F(AppPreferencesTest, APreferenceFileOnTheCommandLineReplacesTheDefaultPath) {
  ASSERT_TRUE(WriteIniFile("C:\\Prefs\\mine.ini", {"[Environment]", "FOO=mine"}));
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "BAR=default"}));
  std::vector<std::string> remaining;
  // The option and its value are taken out of the arguments; the rest keep their order after the
  // program path.
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "C:\\Prefs\\mine", "-r", "x"}, &remaining));
  EXPECT_EQ(remaining, (std::vector<std::string>{kProgramPath, "-r", "x"}));
  // The given file replaces the default path, so the default agent.ini with BAR is not read.
  EXPECT_EQ(ChainFileNames(), std::vector<std::string>{"C:\\Prefs\\mine.ini"});
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "mine");
  EXPECT_EQ(GetEnvironmentSetting("BAR"), nullptr);
}

// A directory on the command line is searched for each default file name in turn.
TEST_F(AppPreferencesTest, APreferenceDirectoryIsSearchedForTheDefaultFiles) {
  ASSERT_TRUE(WriteIniFile("C:\\Prefs\\agent40.ini", {"[Environment]", "FOO=forty"}));
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "C:\\Prefs"}));
  // agent.ini is tried first and not found there; the empty set takes its name.
  EXPECT_EQ(ChainFileNames(),
            (std::vector<std::string>{"C:\\Prefs\\agent.ini", "C:\\Prefs\\agent40.ini"}));
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "forty");
}

// The bare name is tried in each default directory; the first miss names the empty set, and misses
// after the found file add nothing to the chain.
TEST_F(AppPreferencesTest, ABareFileNameIsLookedForInTheDefaultDirectories) {
  ASSERT_TRUE(WriteIniFile("C:\\Program Files\\Agent\\custom.ini", {"[Environment]", "FOO=c"}));
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "custom.ini"}));
  EXPECT_EQ(ChainFileNames(), (std::vector<std::string>{"C:\\Windows\\custom.ini",
                                                        "C:\\Program Files\\Agent\\custom.ini"}));
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "c");
}

TEST_F(AppPreferencesTest, AFileThatCannotBeReadStopsTheSearch) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "FOO=locked"}));
  ASSERT_TRUE(WriteIniFile("C:\\Program Files\\Agent\\agent.ini", {"[Environment]", "BAR=x"}));
  // Another handle that denies reading.
  const std::u16string locked = u"C:\\Windows\\agent.ini";
  // A share mode of zero keeps any other handle from opening the file while this one is open.
  plat::HANDLE holder = plat::CreateFileW(locked.c_str(), plat::GENERIC_READ, 0, nullptr,
                                          plat::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, plat::INVALID_HANDLE_VALUE);
  environment_.SetVariable("OUIPREFSDEBUG", "1");
  ::testing::internal::CaptureStdout();
  const bool started = environment_.Start({});
  const std::string output = ::testing::internal::GetCapturedStdout();
  // Closed before the assertion so that a failed start does not leave the file locked for later
  // tests.
  plat::CloseHandle(holder);
  ASSERT_TRUE(started);
  // The unreadable file stops the search without being added, so the chain stays empty and BAR is
  // never read.
  EXPECT_TRUE(ChainFileNames().empty());
  EXPECT_EQ(GetEnvironmentSetting("BAR"), nullptr);
  EXPECT_NE(output.find("Unknown error occured while opening \"C:\\Windows\\agent.ini\"\n"
                        "File \"C:\\Program Files\\Agent\\agent.ini\" ignored"),
            std::string::npos)
      << output;
}

// Without OUIUSEENVIRONMENTVARS the process environment never answers, even for a variable it
// holds.
TEST_F(AppPreferencesTest, TheEnvironmentAnswersOnlyOnceAllowed) {
  environment_.SetVariable("FOO", "from environment");
  environment_.SetVariable("ZOZBAR", "zoz value");
  ASSERT_TRUE(environment_.Start({}));
  EXPECT_FALSE(IsEnvironmentAllowed());
  EXPECT_EQ(GetEnvironmentSetting("FOO"), nullptr);

  environment_.SetVariable("OUIUSEENVIRONMENTVARS", "");  // any value counts, the empty one too
  // A preference file on the command line replaces the set, so the new variable is seen by the new
  // set's search.
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "C:\\nothing.ini"}));
  EXPECT_TRUE(IsEnvironmentAllowed());
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "from environment");
  // Absent under its own name: "ZOZ" and the name in upper case.
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("bar")), "zoz value");
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("zozbar")), "zoz value");
  EXPECT_EQ(GetEnvironmentSetting("MISSING"), nullptr);
  // Only the "Environment" section falls back.
  EXPECT_EQ(GetAppPreference("FOO", "Launcher"), nullptr);
}

// The allowing variable can also come from a preference file's Environment section instead of the
// process environment.
TEST_F(AppPreferencesTest, APreferenceFileCanAllowTheEnvironment) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "OUIUSEENVIRONMENTVARS="}));
  environment_.SetVariable("FOO", "allowed");
  ASSERT_TRUE(environment_.Start({}));
  EXPECT_TRUE(IsEnvironmentAllowed());
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "allowed");
}

// Before any start there is no set, so only the allowed process environment answers
// GetEnvironmentSetting, and GetAppPreference answers nothing.
TEST_F(AppPreferencesTest, WithoutASetOnlyTheAllowedEnvironmentAnswers) {
  environment_.SetVariable("FOO", "plain");
  EXPECT_EQ(GetAppPreferences(), nullptr);
  EXPECT_EQ(GetEnvironmentSetting("FOO"), nullptr);
  AllowEnvironment();
  EXPECT_EQ(TextOrNull(GetEnvironmentSetting("FOO")), "plain");
  EXPECT_EQ(GetAppPreference("FOO", "Environment"), nullptr);
}

// The filter "Trace" records lookups of TraceFile and Trace, found or not, but not of Other.
TEST_F(AppPreferencesTest, LookupsOfFilteredKeysAreRecorded) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "TraceFile=t.txt"}));
  environment_.SetVariable("OUIPREFSDEBUG", "Trace");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(environment_.Start({}));
  ::testing::internal::GetCapturedStdout();
  // Clears the start's error text so that only the lookups below are compared.
  TakeErrorText();

  EXPECT_EQ(TextOrNull(GetAppPreference("TraceFile", "Environment")), "t.txt");
  EXPECT_EQ(GetAppPreference("Trace", "Environment"), nullptr);
  EXPECT_EQ(GetAppPreference("Other", "Environment"), nullptr);  // not recorded
  EXPECT_EQ(TakeErrorText(),
            "Value \"t.txt\" for variable \"TraceFile\" found in \"C:\\Windows\\agent.ini\"\n"
            "No value found for preference variable \"Trace\"");
}

// The other thread's first lookup makes one more buffer, and its end frees it again, so the count
// returns to its value before.
TEST_F(AppPreferencesTest, EachThreadHasItsOwnSettingTextFreedWhenItEnds) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "FOO=one", "BAR=two"}));
  ASSERT_TRUE(environment_.Start({}));
  const char* mine = GetEnvironmentSetting("FOO");
  const int before = PerThreadTextC::LiveCount();
  std::string other;
  std::thread thread([&] {
    other = TextOrNull(GetEnvironmentSetting("BAR"));
    EXPECT_EQ(PerThreadTextC::LiveCount(), before + 1);
  });
  thread.join();
  EXPECT_EQ(other, "two");
  // The first thread's pointer still holds its own text because the other thread wrote into a
  // buffer of its own.
  EXPECT_EQ(TextOrNull(mine), "one");  // untouched by the other thread
  EXPECT_EQ(PerThreadTextC::LiveCount(), before);
}

TEST_F(AppPreferencesTest, SettingTextsOfAProcessObjectAreFreedWhenItEnds) {
  ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "FOO=one"}));
  ASSERT_TRUE(environment_.Start({}));
  const char* outer = GetEnvironmentSetting("FOO");
  ASSERT_EQ(TextOrNull(outer), "one");
  const int before = PerThreadTextC::LiveCount();
  {
    // A process object of its own, whose slots hold their own texts apart from the outer one's.
    ProcessServicesC services;
    const char* inner = GetEnvironmentSetting("FOO");
    EXPECT_EQ(TextOrNull(inner), "one");
    EXPECT_NE(inner, outer);  // the slot of the inner object holds a text of its own
    EXPECT_EQ(PerThreadTextC::LiveCount(), before + 1);
    services.EndServices();
    // Once its object has ended, no text is made in it.
    EXPECT_EQ(PerThreadTextC::LiveCount(), before);
    EXPECT_EQ(GetEnvironmentSetting("FOO"), nullptr);
  }
  EXPECT_EQ(PerThreadTextC::LiveCount(), before);
  // The outer lookup reuses the outer buffer, since "one" still fits and Reserve does not
  // reallocate, so the same pointer comes back.
  EXPECT_EQ(GetEnvironmentSetting("FOO"), outer);
}

}  // namespace
