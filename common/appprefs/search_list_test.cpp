/*
 * Tests SearchListC through a fixture that plants a preference file and starts the application
 * environment. Expansions use kSearchAddPath, so each expanded entry appears as written. The
 * expected values depend on the paths AppEnvironmentC fixes, such as the work directory C:\Work
 * and the program directory. The cases cover each directive, '$' variables, dropped entries with
 * their recorded messages, nested '%E', '%X', the length limit, kSearchKeepList and the file
 * matching of AddMatches.
 */
#include "common/appprefs/search_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/prefs_file.h"
#include "common/appprefs/testing/app_test_util.h"
#include "common/runtime/system_dirs.h"

namespace {

using namespace app_testing;

using Paths = std::vector<std::string>;

class SearchListTest : public ::testing::Test {
 protected:
  // Starts with a preference file that sets LANG and the cache directory, and the diagnostics
  // on (for a key that no lookup here uses), so that dropped entries are recorded.
  void SetUp() override {
    // The "%U\%N%S" case expects exactly this path.
    ASSERT_TRUE(WriteIniFile("C:\\Windows\\agent.ini", {"[Environment]", "LANG=en_US.UTF-8",
                                                        "[Launcher]", "CacheDirectory=C:\\Cache"}));
    // Turns on the diagnostics so that dropped entries leave text in the thread error buffer.
    environment_.SetVariable("OUIPREFSDEBUG", "no such key");
    ::testing::internal::CaptureStdout();
    const bool started = environment_.Start({});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    // Discards start-up errors, so each test's TakeErrorText sees only its own.
    TakeErrorText();
  }

  // Passes APP_TEST_DIR as the '%E' variable and ".ini" as the suffix. Without kSearchKeepList,
  // each call starts a new list.
  Paths Expand(const char* template_text, const char* name = nullptr,
               const PrefsC* owning_file = nullptr) {
    list_.Expand("APP_TEST_DIR", name, ".ini", template_text, kSearchAddPath, owning_file);
    return list_.Paths();
  }

  AppEnvironmentC environment_;
  SearchListC list_;
};

TEST_F(SearchListTest, ExpandsTheDirectives) {
  environment_.SetVariable("TMP", "C:\\Tmp");
  const std::string windows_root = GetWindowsRoot();
  const std::string system = GetSystemDirectoryText();
  struct CaseT {
    const char* template_text;
    const char* name;
    Paths expected;
  };
  // In "%CWD|%W", '|' is an ordinary character, so both directories form one entry. "a;;b;" shows
  // that empty entries add nothing.
  const CaseT cases[] = {
      {"%U\\%N%S", nullptr, {"C:\\Windows\\agent.ini"}},
      {"%A;%B;%BASE", nullptr, {"C:\\Program Files\\Agent"}},  // unique, case ignored
      {"%CWD|%W", nullptr, {"C:\\Work|C:\\Work"}},
      {"%C;%CACHE\\x", nullptr, {"C:\\Cache", "C:\\Cache\\x"}},
      {"%F-%f%V", nullptr, {"Agent-agent40"}},
      {"%NAME.%N", "given", {"given.given"}},
      {"%S%S;%N%S", "x.ini", {"x.ini"}},  // the suffix once, and not after a name that has it
      {"%SYS;%WIN", nullptr, {system, windows_root}},
      {"%T\\x;%TEMP", nullptr, {"C:\\Tmp\\x", "C:\\Tmp"}},
      {"%L|%l|%t|%c", nullptr, {"en_US.UTF-8|en|US|UTF-8"}},
      {"%%;%$;%;x", nullptr, {"%", "$", ";x"}},
      {"a;;b;", nullptr, {"a", "b"}},
      {"one;ONE", nullptr, {"one"}},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.template_text);
    EXPECT_EQ(Expand(c.template_text, c.name), c.expected);
    EXPECT_TRUE(list_.IsComplete());
  }
  // None of the cases above drops an entry.
  EXPECT_EQ(TakeErrorText(), "");
}

TEST_F(SearchListTest, ReadsProcessEnvironmentVariables) {
  environment_.SetVariable("FOO", "C:\\Foo");
  // "$(FOO" and "$1" stay literal, a lone "$" stays "$", and the unset variable leaves only "\z".
  EXPECT_EQ(Expand("$FOO\\x;$(FOO)y;$(FOO;$1;$;$NOT_SET_ANYWHERE\\z"),
            (Paths{"C:\\Foo\\x", "C:\\Fooy", "$(FOO", "$1", "$", "\\z"}));
}

TEST_F(SearchListTest, TempExpandsToNothingWithoutItsVariables) {
  // The constructor cleared TMPDIR, TMP and TEMP, so '%T' gives nothing.
  EXPECT_EQ(Expand("%T\\x.ini"), Paths{"\\x.ini"});
  environment_.SetVariable("TEMP", "C:\\Temp3");
  environment_.SetVariable("TMPDIR", "C:\\Temp1");
  // TMPDIR comes before TEMP in the order read.
  EXPECT_EQ(Expand("%T"), Paths{"C:\\Temp1"});
}

TEST_F(SearchListTest, DropsEntriesWhoseDirectivesHaveNoValue) {
  struct CaseT {
    const char* template_text;
    Paths expected;
    const char* recorded;
  };
  const CaseT cases[] = {
      {"a;%Qb;c", {"a", "c"}, "Cannot expand variable \"%Q\", ignoring \"%Qb\""},
      {"a%", {}, "Cannot expand variable \"%\", ignoring \"a%\""},
      {"x%P", {}, "Cannot expand variable \"%P\", ignoring \"x%P\""},
      {"%E;d", {"d"}, "Cannot expand variable \"%E\", ignoring \"%E\""},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.template_text);
    EXPECT_EQ(Expand(c.template_text), c.expected);
    EXPECT_EQ(TakeErrorText(), c.recorded);
  }
}

TEST_F(SearchListTest, LanguagePartsThatAreMissingDropTheirEntries) {
  ASSERT_TRUE(WriteIniFile("C:\\Prefs\\c.ini", {"[Environment]", "LANG=C"}));
  ::testing::internal::CaptureStdout();
  // Restarts with LANG=C so that the territory and codeset are absent.
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "C:\\Prefs\\c.ini"}));
  ::testing::internal::GetCapturedStdout();
  TakeErrorText();
  // '%l' gives "C". '%L' gives "C" as well, which is a duplicate and is not added again.
  EXPECT_EQ(Expand("%l;%t;%c;%L"), Paths{"C"});  // "%L" gives "C" again
  EXPECT_EQ(TakeErrorText(),
            "Cannot expand variable \"%t\", ignoring \"%t\"\n"
            "Cannot expand variable \"%c\", ignoring \"%c\"");
}

TEST_F(SearchListTest, TheEnvironmentDirectiveExpandsItsVariableInPlaceOfTheEntry) {
  environment_.SetVariable("APP_TEST_DIR", "C:\\E1;%U\\%N%S;%P;%E");
  // "x%Ey" is replaced by the variable's own entries. Its '%P' and '%E' drop. The outer template
  // still reaches its end, so the list is complete.
  EXPECT_EQ(Expand("before;x%Ey;after"),
            (Paths{"before", "C:\\E1", "C:\\Windows\\agent.ini", "after"}));
  // 'P' and 'E' cannot be resolved inside it.
  EXPECT_EQ(TakeErrorText(),
            "Cannot expand variable \"%P\", ignoring \"%P\"\n"
            "Cannot expand variable \"%E\", ignoring \"%E\"");
  EXPECT_TRUE(list_.IsComplete());
}

TEST_F(SearchListTest, StopEndsTheExpansionAndLeavesTheListIncomplete) {
  EXPECT_EQ(Expand("a;b%X;c"), Paths{"a"});
  EXPECT_FALSE(list_.IsComplete());
  // Without kSearchKeepList the list is cleared first, so "a" from the stopped expansion is gone.
  EXPECT_EQ(Expand("d"), Paths{"d"});  // a new expansion starts a new list
  EXPECT_TRUE(list_.IsComplete());
}

TEST_F(SearchListTest, TheOwningFilesDirectoryHasNoTrailingSeparator) {
  PrefsC owner("C:\\Some\\Dir\\\\owner.ini");
  EXPECT_EQ(Expand("%P\\x.ini", nullptr, &owner), Paths{"C:\\Some\\Dir\\x.ini"});
}

TEST_F(SearchListTest, EntriesLongerThanTheLimitAreDropped) {
  const std::string fits(kSearchEntryLimit, 'a');
  const std::string too_long(kSearchEntryLimit + 1, 'b');
  // 267 characters fit and 268 do not.
  EXPECT_EQ(Expand((fits + ";" + too_long + ";c").c_str()), (Paths{fits, "c"}));
  environment_.SetVariable("FOO", too_long.c_str());
  // The limit also applies to text from a '$' variable.
  EXPECT_EQ(Expand("$FOO;d"), Paths{"d"});
}

TEST_F(SearchListTest, AnEmptyTemplateAddsNothing) {
  // Both an empty and a null template return false and add nothing.
  EXPECT_FALSE(list_.Expand(nullptr, nullptr, ".ini", "", kSearchAddPath, nullptr));
  EXPECT_FALSE(list_.Expand(nullptr, nullptr, ".ini", nullptr, kSearchAddPath, nullptr));
  EXPECT_EQ(list_.Count(), 0u);
}

TEST_F(SearchListTest, KeepListAddsToWhatIsThere) {
  EXPECT_TRUE(list_.Expand(nullptr, nullptr, ".ini", "a", kSearchAddPath, nullptr));
  // "A" equals "a" apart from case and is skipped. The call still returns true because "b" was
  // added.
  EXPECT_TRUE(
      list_.Expand(nullptr, nullptr, ".ini", "b;A", kSearchAddPath | kSearchKeepList, nullptr));
  EXPECT_EQ(list_.Paths(), (Paths{"a", "b"}));
  EXPECT_FALSE(
      list_.Expand(nullptr, nullptr, ".ini", "a", kSearchAddPath | kSearchKeepList, nullptr));
}

TEST_F(SearchListTest, FileMatchesFindTheFileOrItWithTheSuffixInLowerCase) {
  ASSERT_TRUE(WriteIniFile("C:\\Match\\Upper.INI", {"[x]"}));
  ASSERT_TRUE(WriteIniFile("C:\\Match\\plain", {"[x]"}));
  EXPECT_TRUE(list_.AddMatches("C:\\Match\\UPPER.ini", nullptr, ".ini", kSearchFirstFileMatch));
  // "upper" plus ".ini" finds the same file again, so nothing is added.
  EXPECT_TRUE(list_.AddMatches("C:\\Match\\upper", nullptr, ".ini", kSearchFirstFileMatch) ==
              false);  // the same file, found already
  EXPECT_TRUE(list_.AddMatches("C:\\Match\\Plain", nullptr, ".ini", kSearchFirstFileMatch));
  EXPECT_FALSE(list_.AddMatches("C:\\Match\\absent.ini", nullptr, ".ini", kSearchFirstFileMatch));
  EXPECT_FALSE(list_.AddMatches("C:\\NoDir\\x.ini", nullptr, ".ini", kSearchFirstFileMatch));
  // The listed names come out in lower case.
  EXPECT_EQ(list_.Paths(), (Paths{"C:\\Match\\upper.ini", "C:\\Match\\plain"}));
}

}  // namespace
