/*
 * Tests ExpandVariables and ShortPathOf on a fixture that builds a test machine, a two-layer
 * preference store and a variable list. Each test feeds texts through the Expand helper and checks
 * the output. It also checks which preferences got their to-be-saved bit, and what the log file
 * holds. The order in SetUp matters: preferences go into the outer store before the inner context
 * is pushed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/testing/text.h"
#include "common/kit/variables.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/env.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;

// The log file the short-path test points the LogFile preference at and later reads back.
constexpr char kExpansionLog[] = "C:\\logs\\kit.log";
// Created in SetUp so ShortPathOf has an existing path; its blank gives the base-stripping case a
// two-word remainder.
constexpr char kLongDirectory[] = "C:\\Temp\\Long Dir";

// A machine of the test's own with the directory kLongDirectory, a kit context whose store holds
// the preferences Dir, Nested and Long, and a second context pushed over it, so that the
// preferences are in two layers. The process variable VELDRANE_EXPAND_TEST is "local".
class ExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const FileNameC directory(S(kLongDirectory));
    ASSERT_TRUE(GetFileService()->CreateDirectory(&directory, true));
    EnvPreferencesC preferences(&scope_.Store());
    preferences.SetValueByName(S("Dir"), S("C:\\a"), true);
    // Nested's value holds a reference; its expanded read gives "C:\a\n", not the raw text.
    preferences.SetValueByName(S("Nested"), S("$(Dir)\\n"), true);
    preferences.SetValueByName(S("Long"), S(kLongDirectory), true);
    // Pushed after the preferences are set, so they sit in the layer below; ToBeSaved reads both
    // layers and TearDown pops it.
    inner_ = GetCurrentContext()->PushCopy();
    ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_EXPAND_TEST", u"local"));
    for (const auto& [name, value] :
         {std::pair{"Var", "v"}, std::pair{"Ref", "$(Dir)"}, std::pair{"Rel", "no\\such"}}) {
      // None has the environment flag; Ref's "$(Dir)" checks that inserted values are not scanned
      // again.
      list_.Add(new krk_VariableC(name, value, false, false));
    }
  }
  void TearDown() override {
    // Clears the process variable too, so it does not leak into later tests.
    inner_->Pop();
    plat::SetEnvironmentVariableW(u"VELDRANE_EXPAND_TEST", nullptr);
  }

  // The to-be-saved bit of the preference in the inner layer and in the one below it.
  std::vector<bool> ToBeSaved(const char* name) const {
    std::vector<bool> bits;
    for (env_EnvironmentI* layer : {static_cast<env_EnvironmentI*>(inner_->GetEnvironment()),
                                    static_cast<env_EnvironmentI*>(&scope_.Store())}) {
      // Find is dereferenced directly, so the named preference must exist in both layers.
      bits.push_back(layer->Find(env_test::Opts(name))->GetOptions()->HasFlags(kEnvOptToBeSaved));
    }
    return bits;
  }

  std::string Expand(const char* text, bool normalise, bool bare) const {
    std::unique_ptr<char[]> result = ExpandVariables(&list_, text, normalise, bare);
    // "<null>" keeps a null result apart from an empty one.
    return result ? result.get() : "<null>";
  }

  plat::testing::TempMachineRoot root_;
  env_test::ContextScope scope_;
  KRContextC* inner_ = nullptr;
  krk_VariableListC list_;
};

// Traces: "$(Dir-x)" stops the name at '-' with no ')' there, so "-x)" stays. "%;$%" gives ';'
// then '%'. "$1" keeps its '$' because a digit does not start a bare name.
TEST_F(ExpansionTest, ReferencesEscapesAndSeparators) {
  const struct {
    const char* text;
    bool normalise;
    bool bare;
    const char* expected;
  } cases[] = {
      {"$(Dir)\\x", false, false, "C:\\a\\x"},
      {"$$(Dir)", false, false, "$(Dir)"},
      {"%$(Dir)", false, false, "$(Dir)"},
      {"100%%", false, false, "100%"},
      {"a%b", false, false, "a%b"},
      {"abc%", false, false, "abc"},
      {"%;$%", false, false, ";%"},
      {"$Dir", false, false, "$Dir"},
      {"$Dir\\x", false, true, "C:\\a\\x"},
      {"$1 $ $", false, true, "$1 $ $"},
      {"$(Dir", false, false, "C:\\a"},
      {"$(Dir-x)", false, false, "C:\\a-x)"},
      {"$(dir)", false, false, "C:\\a"},
      {"/C:/Temp/x", true, false, "C:\\Temp\\x"},
      {"/C:/Temp/x", false, false, "/C:/Temp/x"},
      {"\\C:\\x", false, false, "C:\\x"},
      {"a/b\\c", true, false, "a\\b\\c"},
      {"<$(NoSuchName)>", false, false, "<>"},
      {"$()x", false, false, "x"},
      {"$(Var)$(VELDRANE_EXPAND_TEST)", false, false, "vlocal"},
      // A value inserted is not scanned again; a preference's own references are its value's.
      {"$(Ref)", false, false, "$(Dir)"},
      {"$(Nested)", false, false, "C:\\a\\n"},
      {"$(~Long)\\f", false, false, "C:\\Temp\\Long Dir\\f"},
      {"[$(~NoSuchName)]", false, false, "[]"},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text, c.normalise, c.bare), c.expected);
  }
  // A null text gives a null result, whatever the flags.
  EXPECT_EQ(ExpandVariables(&list_, nullptr, true, true), nullptr);
  // Without a list a name not a preference is an environment variable.
  std::unique_ptr<char[]> result =
      ExpandVariables(nullptr, "$(Var)|$(VELDRANE_EXPAND_TEST)", false, false);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result.get(), "|local");
}

TEST_F(ExpansionTest, APreferenceReferencedIsMarkedToBeSavedInEveryLayer) {
  // Nothing is marked before any expansion.
  EXPECT_EQ(ToBeSaved("Dir"), (std::vector<bool>{false, false}));
  EXPECT_EQ(ToBeSaved("Long"), (std::vector<bool>{false, false}));
  // List variables and unknown names touch no preference, so Dir stays unmarked.
  EXPECT_EQ(Expand("$(Var)$(NoSuchName)", false, false), "v");
  EXPECT_EQ(ToBeSaved("Dir"), (std::vector<bool>{false, false}));
  EXPECT_EQ(Expand("$(Dir)\\x", false, false), "C:\\a\\x");
  // Referencing Dir marks it in both layers, while Long stays unmarked.
  EXPECT_EQ(ToBeSaved("Dir"), (std::vector<bool>{true, true}));
  EXPECT_EQ(ToBeSaved("Long"), (std::vector<bool>{false, false}));
}

// However a text names the saved password (directly, through other preferences, recursively,
// in another case, with or without parentheses, in the short form, or through a variable of the
// list or the environment of that name) it reads as empty and is not marked to be saved; ordinary
// names still expand.
TEST_F(ExpansionTest, ATextNeverReadsTheSavedPassword) {
  // The expected outputs never contain this value; any leak shows up as a mismatch.
  constexpr char kSecret[] = "pw-7Qx";
  EnvPreferencesC preferences(inner_->GetEnvironment());
  for (const auto& [name, value] : {
           std::pair{"ServerAuthentication", kSecret},
           std::pair{"One", "<$(ServerAuthentication)>"},
           std::pair{"Two", "$(One)"},
           std::pair{"Three", "[$(Two)]"},
           std::pair{"Loop", "$(Loop)$(serverauthentication)"},
           std::pair{"Ping", "$(Pong)$(ServerAuthentication)"},
           std::pair{"Pong", "$(Ping)$(SERVERAUTHENTICATION)"},
           std::pair{"Padded", "$( ServerAuthentication )"},
       }) {
    preferences.SetValueByName(S(name), S(value), true);
  }
  // The list and the process environment both hold the secret name as well. Withholding must
  // therefore come before Lookup, not only before the preference read.
  list_.Add(new krk_VariableC("serverauthentication", "listed", false, false));
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"ServerAuthentication", u"inherited"));
  const struct {
    const char* text;
    bool bare;
    const char* expected;
  } cases[] = {
      {"[$(ServerAuthentication)]", false, "[]"},
      {"[$(serverAUTHENTICATION)]", false, "[]"},
      {"[$serverAuthentication]", true, "[]"},
      {"[$(~SERVERAUTHENTICATION)]", false, "[]"},
      {"[$(ServerAuthentication]", false, "[]"},
      {"$(One)", false, "<>"},
      {"$One", true, "<>"},
      {"$(Three)", false, "[<>]"},
      {"$(Loop)", false, "$(Loop)"},
      {"$(Ping)", false, ""},
      {"$(Padded)", false, ""},
      {"$(Dir)$(Var)", false, "C:\\av"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text, false, c.bare), c.expected);
  }
  std::unique_ptr<char[]> without_list =
      ExpandVariables(nullptr, "[$(ServerAuthentication)]", false, false);
  EXPECT_STREQ(without_list.get(), "[]");
  // Every case above referenced the secret, yet neither layer marks it to be saved.
  EXPECT_EQ(ToBeSaved("ServerAuthentication"), (std::vector<bool>{false, false}));
  plat::SetEnvironmentVariableW(u"ServerAuthentication", nullptr);
  EXPECT_TRUE(IsWithheldFromOutsideText("serverAUTHENTICATION"));
  // Blanks at either end are ignored, but a longer name such as the next one is not withheld.
  EXPECT_TRUE(IsWithheldFromOutsideText(" ServerAuthentication "));
  EXPECT_FALSE(IsWithheldFromOutsideText("ServerAuthentication2"));
}

TEST_F(ExpansionTest, ShortPathLosesTheBaseAndAMissingOneIsLoggedAndDropped) {
  EnvPreferencesC preferences(inner_->GetEnvironment());
  for (const auto& [name, value] :
       {std::pair{"LogFile", kExpansionLog}, std::pair{"LogLevel", "A-z"},
        std::pair{"LogModules", "default"}, std::pair{"LogFlags", "0"},
        std::pair{"LogFileSize", "0"}}) {
    preferences.SetValueByName(S(name), S(value), true);
  }
  // Released again before the file is read, so the messages written in between are in the log.
  ReleaseLogManager(true);
  EXPECT_EQ(ShortPathOf(kLongDirectory, ""), kLongDirectory);
  // The base matches ignoring case and is cut, leaving "Long Dir".
  EXPECT_EQ(ShortPathOf(kLongDirectory, "c:\\TEMP\\"), "Long Dir");
  // A base that does not start the path leaves the full text.
  EXPECT_EQ(ShortPathOf(kLongDirectory, "C:\\Other\\"), kLongDirectory);
  EXPECT_EQ(ShortPathOf(nullptr, ""), "");

  ErrBufI* errors = GetThreadErrorBuffer(2);
  ASSERT_NE(errors, nullptr);
  // The count must not grow: ShortPathOf drops the errors the service records for a missing path.
  const std::uint32_t errors_before = errors->GetCount();
  EXPECT_EQ(ShortPathOf("C:\\Temp\\Missing", ""), "");
  // Rel is only a list variable, "no\such"; its short form fails, gets logged and leaves "[]".
  EXPECT_EQ(Expand("[$(~Rel)]", false, false), "[]");
  EXPECT_EQ(errors->GetCount(), errors_before);
  ReleaseLogManager(true);

  const std::string log = plat::testing::ReadLayerFile(kExpansionLog);
  for (const char* path : {"C:\\Temp\\Missing", "no\\such"}) {
    EXPECT_THAT(log, ::testing::HasSubstr(std::string("\x94 while attempting to convert "
                                                      "the long path name \x93") +
                                          path + "\x94 to short."));
  }
  EXPECT_THAT(log, ::testing::HasSubstr("The system returned \x93"));
  // Nothing may directly follow "The system returned" and its opening mark, so the logged reason
  // is not empty.
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("The system returned \x93\x94")));
}

}  // namespace
