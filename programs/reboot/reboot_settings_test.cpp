/*
 * Checks how the reboot tool turns a command line into preferences: the built-in values, the -o
 * overrides, the options proper and the true-word test. The fixture's Run repeats the tool's order
 * on one preference store. It applies the overrides first, then copies IsDefaultYes from
 * RebootIfRequired, then applies the options while collecting each usage text, and last applies
 * the unlimited-prompt rule. Get reports a missing name as "<unset>", so a test can tell an absent
 * preference from an empty one. Status 0 means success; kRebootFailed comes with exactly one usage
 * text unless -q came before the faulty word.
 */
#include "programs/reboot/reboot_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// A store of its own with the built-in values, then the overrides and the options of the
// command line, as the tool assembles them (without the registry layers).
class RebootSettingsTest : public ::testing::Test {
 protected:
  // The accessor writes into the scope's store, which already holds the built-in values before any
  // test calls Run.
  RebootSettingsTest() : preferences_(&scope_.Store()) { SetRebootBuiltInValues(&preferences_); }

  // keep_commands is passed on to ApplyRebootOverrides; the administrator test below shows it
  // makes -o leave both reboot commands alone.
  std::uint32_t Run(const std::string& command_line, bool keep_commands = false) {
    const StringArrayC words = StringArrayC::FromCommandLine(S(command_line));
    ApplyRebootOverrides(words, &preferences_, keep_commands);
    // IsDefaultYes is derived after the overrides and before the options. So -o IsDefaultYes=true
    // is overwritten (still false), while -o RebootIfRequired=true makes it true, and -y or -n can
    // still change it afterwards.
    preferences_.SetValueByName(
        S("IsDefaultYes"),
        S(preferences_.GetBoolByName(S("RebootIfRequired"), false) ? "true" : "false"));
    const std::uint32_t status = ApplyRebootOptions(
        words, &preferences_, [this](const std::string& text) { usage_.push_back(text); });
    // Runs after the options, so RebootPromptUnlimited set through -o turns a later -p 4 into -1.
    ApplyUnlimitedPrompts(&preferences_);
    return status;
  }
  std::string Get(const char* name) {
    if (!preferences_.ExistsByName(S(name))) return "<unset>";
    return Utf8(preferences_.GetValueByName(S(name)));
  }

  env_test::ContextScope scope_;
  EnvPreferencesC preferences_;
  std::vector<std::string> usage_;
};

TEST_F(RebootSettingsTest, BuiltInValuesAreThoseOfAnEmptyCommandLine) {
  ASSERT_EQ(Run(""), 0u);
  const std::map<std::string, std::string> expected = {
      {"LogLevel", "A-z"},
      {"LogModules", "default"},
      {"LogFileSize", "4000000"},
      {"RebootContinueAfterCmdFailure", "true"},
      {"RebootPromptCycles", "0"},
      {"RebootPromptWait", "600"},
      {"AllowTimeoutIfLocked", "true"},
      {"AllowRebootIfLocked", "false"},
      {"RebootIfRequired", "false"},
      {"ForceRebootIfLocked", "true"},
      {"UserInteractionLevel", "Full"},
      {"AlwaysDisplayReboot", "false"},
      {"UITimeoutWait", "300"},
      {"RenotifyTimeout", "240"},
      {"RebootShowShutdown", "false"},
      {"IsDefaultYes", "false"},
      {"ForceReboot", "<unset>"},
      {"Message", "<unset>"},
  };
  // Streams the name with any failure, so the differing preference is named.
  for (const auto& [name, value] : expected) EXPECT_EQ(Get(name.c_str()), value) << name;
  EXPECT_NE(Get("TempDirectory"), "<unset>");
  // LogFile is derived from TempDirectory rather than fixed, so it is compared against that
  // directory's value.
  EXPECT_EQ(Get("LogFile"), Get("TempDirectory") + "\\Veldrane\\launcher.log");
  EXPECT_TRUE(usage_.empty());
}

struct OptionCaseT {
  const char* command_line;
  std::uint32_t status;
  std::map<std::string, std::string> values;
};

TEST_F(RebootSettingsTest, OptionsSetTheirPreferences) {
  // Later words win over earlier ones: -y -n ends false and -n -y true, -p 3 -u gives -1 while -u
  // -p 3 gives 3, and -t 1 -t 2 keeps 2. Values keep their quotes except within -o. An -o value
  // with a second = sets nothing, yet is no error.
  const OptionCaseT cases[] = {
      {"-f", 0, {{"ForceReboot", "true"}, {"ForceRebootIfLocked", "true"}}},
      {"-q", 0, {{"UserInteractionLevel", "Quiet"}, {"AlwaysDisplayReboot", "false"}}},
      {"-y -n",
       0,
       {{"RebootIfRequired", "false"},
        {"AllowRebootIfLocked", "false"},
        {"IsDefaultYes", "false"}}},
      {"-n -y",
       0,
       {{"RebootIfRequired", "true"}, {"AllowRebootIfLocked", "true"}, {"IsDefaultYes", "true"}}},
      {"-c TRUE", 0, {{"RebootContinueAfterCmdFailure", "TRUE"}}},
      {"-c false", 0, {{"RebootContinueAfterCmdFailure", "false"}}},
      {"-t 30 -r 10 -w 5",
       0,
       {{"UITimeoutWait", "30"}, {"RenotifyTimeout", "10"}, {"RebootPromptWait", "5"}}},
      {"-m \"Hello there\"", 0, {{"Message", "\"Hello there\""}}},
      {"-b \"cmd one\" -a two",
       0,
       {{"RebootPreCommand", "\"cmd one\""}, {"RebootPostCommand", "two"}}},
      {"-p 3 -u", 0, {{"RebootPromptCycles", "-1"}}},
      {"-u -p 3", 0, {{"RebootPromptCycles", "3"}}},
      {"-t 1 -t 2", 0, {{"UITimeoutWait", "2"}}},
      {"-o \"Message=Hello\"", 0, {{"Message", "Hello"}}},
      {"-o Message=a=b", 0, {{"Message", "<unset>"}}},
      {"-o IsDefaultYes=true", 0, {{"IsDefaultYes", "false"}}},
      {"-o RebootIfRequired=true", 0, {{"IsDefaultYes", "true"}}},
      {"-o RebootPromptUnlimited=yes -p 4", 0, {{"RebootPromptCycles", "-1"}}},
      // Errors: the status and only what came before the faulty word.
      {"-c \"true\"", kRebootFailed, {{"RebootContinueAfterCmdFailure", "true"}}},
      {"-c maybe", kRebootFailed, {}},
      {"-t", kRebootFailed, {{"UITimeoutWait", "300"}}},
      {"-o", kRebootFailed, {}},
      {"-f -x -y", kRebootFailed, {{"ForceReboot", "true"}, {"RebootIfRequired", "false"}}},
      {"-F", kRebootFailed, {{"ForceReboot", "<unset>"}}},
  };
  // Each case starts from a fresh store with the built-in values and an empty usage list, so no
  // case sees another's settings.
  for (const OptionCaseT& test : cases) {
    SCOPED_TRACE(test.command_line);
    env_test::ContextScope scope;
    EnvPreferencesC preferences(&scope.Store());
    preferences_ = preferences;
    SetRebootBuiltInValues(&preferences_);
    usage_.clear();
    EXPECT_EQ(Run(test.command_line), test.status);
    for (const auto& [name, value] : test.values) EXPECT_EQ(Get(name.c_str()), value) << name;
    // A failing command line yields exactly one usage text, a successful one none.
    EXPECT_EQ(usage_.size(), test.status == 0 ? 0u : 1u);
  }
}

TEST_F(RebootSettingsTest, QuietBeforeTheFaultyWordSuppressesTheUsageText) {
  // -q sets the quiet interaction level before -x fails, and then no usage text is produced at
  // all.
  EXPECT_EQ(Run("-q -x"), kRebootFailed);
  EXPECT_TRUE(usage_.empty());
}

TEST_F(RebootSettingsTest, UsageTextHasItsLinesInOrder) {
  EXPECT_EQ(Run("-x"), kRebootFailed);
  ASSERT_EQ(usage_.size(), 1u);
  const std::string& text = usage_[0];
  // The text must begin with the synopsis and the -f line, each ended by CRLF.
  EXPECT_EQ(text.rfind("Reboot.exe [-f] [-q] [-t <seconds>] [-r <seconds>] [-y | -n] [-p <count> "
                       "| -u] [-w <seconds>]\r\n[-b <command>] [-a <command>] [-c true | false] "
                       "-m <message> \r\n   -f = Force reboot\r\n",
                       0),
            0u);
  const std::string last =
      "   -o \"<preference>=<value>\" = Pass standard agentgui client preferences to reboot.exe, "
      "ie \" -o ForceReboot=true\"\r\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  // Counts CRLF pairs, stepping two past each so no pair is counted twice; the whole usage text
  // has 16.
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 16u);
}

TEST_F(RebootSettingsTest, AdministratorKeepsTheCommandsOfTheRegistryLayers) {
  // A value already in the store, as a registry layer would leave it.
  preferences_.SetValueByName(S("RebootPreCommand"), S("machine-pre"));
  // With keep_commands true, the -o values for both commands are ignored, even with the name in
  // lower case, while other -o values such as Message still apply.
  EXPECT_EQ(Run("-o RebootPreCommand=user-pre -o rebootpostcommand=user-post -o Message=m", true),
            0u);
  EXPECT_EQ(Get("RebootPreCommand"), "machine-pre");
  EXPECT_EQ(Get("RebootPostCommand"), "<unset>");
  EXPECT_EQ(Get("Message"), "m");
  // The explicit options are the starter's own.
  EXPECT_EQ(Run("-b pre -a post", true), 0u);
  EXPECT_EQ(Get("RebootPreCommand"), "pre");
  EXPECT_EQ(Get("RebootPostCommand"), "post");
}

TEST(RebootIsTrueTextTest, AcceptsTheTrueWordsInAnyCase) {
  // Case does not matter: each of these words counts as true however it is capitalised.
  for (const char* text : {"TRUE", "t", "1", "Yes", "on", "ok", "enabled", "ACTIVE"}) {
    EXPECT_TRUE(IsTrueText(S(text))) << text;
  }
  // The word must match whole: an empty text, a trailing space, quotes, a prefix such as activ or
  // y, or another number are all rejected.
  for (const char* text : {"", "false", "2", "y", "true ", "\"true\"", "activ"}) {
    EXPECT_FALSE(IsTrueText(S(text))) << text;
  }
}

}  // namespace
