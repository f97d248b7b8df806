/*
 * Tests the command-line preference layer end to end. Each case seeds a store with raw lower-layer
 * values, parses an argument list with the real command-line processor, runs the builder and
 * compares stored values and option flags. Separate tests cover restoring the lock check, empty
 * and null records with the builder's no-op hooks, and the four interaction levels.
 */
#include "agent/driver_base/user_opt_processor_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/driver_base/command_line_processor.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// The flag set expected on a preference written from the command line.
constexpr std::int32_t kSymbol = kEnvOptUserSymbol;
// The flag set expected on a variable when SaveAllUserSymbols reads true.
constexpr std::int32_t kPersistent = kEnvOptUserSymbol | kEnvOptToBeSaved;

// Prepends a program name as argv[0]; the pointers borrow from the caller's strings, so the
// arguments vector must stay alive while the processor is constructed. The MainCmdLine values
// expected below begin with this name.
std::unique_ptr<zud_CommandLineProcessorC> Record(const std::vector<std::string>& arguments) {
  std::vector<const char*> vector = {"agent"};
  for (const std::string& argument : arguments) vector.push_back(argument.c_str());
  return std::make_unique<zud_CommandLineProcessorC>(static_cast<std::int32_t>(vector.size()),
                                                     vector.data());
}

class UserOptProcessorBuilderTest : public ::testing::Test {
 protected:
  // Writes through Get and SetValue, bypassing SetUnlessFixed, so a case can seed locks and values
  // as a lower layer would.
  static void SetRaw(env_EnvironmentC* store, const std::string& name, const std::string& value) {
    store->Get(env_EnvOptsC(S(name)))->SetValue(S(value));
  }
  // Returns "<absent>" for a missing entry, which lets an expectation assert that the layer wrote
  // nothing.
  static std::string Value(env_EnvironmentC* store, const std::string& name) {
    return env_test::StoredValue(store, S(name), "<absent>");
  }
  // Uses Find, so it is only called for names known to be present.
  static std::int32_t Flags(env_EnvironmentC* store, const std::string& name) {
    return store->Find(env_EnvOptsC(S(name)))->GetOptions()->GetFlags();
  }
};

// What a lower layer left, the command line, and what the store holds after the layer.
TEST_F(UserOptProcessorBuilderTest, TheRecordBecomesPreferences) {
  // One preference to check after the build; flags are compared only when the entry exists.
  struct Expected {
    const char* name;
    const char* value;   // "<absent>": not in the store
    std::int32_t flags;  // checked when the preference is present
  };
  // One scenario: raw lower-layer entries, the arguments after the program name, and the expected
  // results.
  struct Case {
    std::vector<std::pair<std::string, std::string>> lower;
    std::vector<std::string> arguments;
    std::vector<Expected> expected;
  };
  // A level locked by its "Fixed" companion, used to show the lock holding or being overridden.
  const std::pair<std::string, std::string> kLocked[] = {{"UserInteractionLevel", "Auto"},
                                                         {"UserInteractionLevelFixed", "True"}};
  // An unlocked starting level, so an invalid command-line level can be seen to leave "Auto" in
  // place.
  const std::pair<std::string, std::string> kAuto = {"UserInteractionLevel", "Auto"};
  // Turns on saving of symbols, which adds kEnvOptToBeSaved to variables but not to preferences
  // written from dedicated fields.
  const std::pair<std::string, std::string> kSaveAll = {"SaveAllUserSymbols", "True"};
  // clang-format off
  const Case cases[] = {
      // A lock of a lower layer holds unless CmdLineOverrides reads true.
      {{kLocked[0], kLocked[1], {"CmdLineOverrides", "False"}}, {"-q", "quiet"},
       {{"UserInteractionLevel", "Auto", 0}}},
      {{kLocked[0], kLocked[1]}, {"-q", "quiet"}, {{"UserInteractionLevel", "Auto", 0}}},
      {{kLocked[0], kLocked[1], {"CmdLineOverrides", "True"}}, {"-q", "quiet"},
       {{"UserInteractionLevel", "Quiet", kSymbol}}},
      {{kLocked[0], {"UserInteractionLevelFxd", "yes"}}, {"-o", "UserInteractionLevel=full"},
       {{"UserInteractionLevel", "Auto", 0}}},
      // Interaction levels are normalised; others leave the lower layer's value.
      {{kAuto}, {"-q", "STATUS"}, {{"UserInteractionLevel", "Status", kSymbol}}},
      {{kAuto}, {"-q"}, {{"UserInteractionLevel", "Quiet", kSymbol}}},
      {{kAuto}, {"-q", "loud"}, {{"UserInteractionLevel", "Auto", 0}}},
      {{kAuto}, {"-o", "UIlevel=fULL"}, {{"UserInteractionLevel", "Full", kSymbol}}},
      {{kAuto}, {"-x", "SilentDelete"}, {{"UserInteractionLevel", "Quiet", kSymbol}}},
      {{kAuto}, {"-o", "UserInteractionLevel=QUIET"}, {{"UserInteractionLevel", "Quiet", kSymbol}}},
      {{kAuto, kSaveAll}, {"-o", "userinteractionlevel=QUIET"},
       {{"UserInteractionLevel", "Quiet", kPersistent}}},
      {{kAuto}, {"-o", "UserInteractionLevel=loud"}, {{"UserInteractionLevel", "Auto", 0}}},
      // Log file and level.
      {{}, {"-l", "C:\\logs\\run.log"},
       {{"Logging", "True", 0}, {"LogFile", "C:\\logs\\run.log", kSymbol}}},
      {{}, {"-o", "LogFile="}, {{"Logging", "True", 0}, {"LogFile", "", kSymbol}}},
      {{}, {"-o", "LogLevel"}, {{"LogLevel", "", kSymbol}, {"Logging", "<absent>", 0}}},
      {{{"LogLevel", "1"}}, {"-o", "LogLevel=2", "-o", "loglevel=3"}, {{"LogLevel", "3", kSymbol}}},
      // The network time-out: no option bits.
      {{}, {"-o", "NetworkTimeout=45"}, {{"NetworkTimeout", "45", 0}}},
      {{}, {"-o", "NetworkTimeout=abc"}, {{"NetworkTimeout", "0", 0}}},
      {{}, {"-o", "NetworkTimeout=99999999999"}, {{"NetworkTimeout", "2147483647", 0}}},
      {{{"NetworkTimeout", "60"}, {"NetworkTimeoutFixed", "True"}}, {"-o", "NetworkTimeout=5"},
       {{"NetworkTimeout", "60", 0}}},
      // Staging and the cache options.
      {{}, {"-o", "nocache"}, {{"NoStage", "True", kSymbol}}},
      {{}, {"-o", "noappcache"}, {{"NoStage", "True", kSymbol}}},
      {{}, {"-o", "nostage=No"}, {{"NoStage", "<absent>", 0}}},
      {{}, {"-o", "cachedversion"}, {{"StagedPrefix", "pkg", kSymbol}}},
      {{kSaveAll}, {"-o", "cachedversion"}, {{"StagedPrefix", "pkg", kPersistent}}},
      // The other keywords.
      {{}, {"-o", "addremove=No"}, {{"AddRemove", "NoCreate", kSymbol}}},
      {{}, {"-o", "addremove"}, {{"AddRemove", "Create", kSymbol}}},
      {{}, {"-o", "noexec=Yes"}, {{"DownloadOnly", "True", kSymbol}}},
      {{}, {"-o", "noexec=no"}, {{"DownloadOnly", "False", kSymbol}}},
      {{{"DownloadOnly", "False"}}, {"-i"}, {{"DownloadOnly", "False", 0}}},
      {{}, {"-o", "reg"}, {{"CheckRegistry", "True", kSymbol}}},
      {{}, {"-o", "reg=No"}, {{"CheckRegistry", "<absent>", 0}}},
      // MainCmdLine and the user's symbols, persistent when SaveAllUserSymbols reads true.
      {{}, {"-o", "Site=HQ"},
       {{"MainCmdLine", "agent -o Site=HQ", kSymbol}, {"Site", "HQ", kSymbol}}},
      {{kSaveAll}, {"-o", "Site=HQ", "-o", "LogLevel=2"},
       {{"MainCmdLine", "agent -o Site=HQ -o LogLevel=2", kPersistent}, {"Site", "HQ", kPersistent},
        {"LogLevel", "2", kSymbol}}},
      {{{"SaveAllUserSymbols", "1"}}, {"-o", "Site"}, {{"Site", "", kSymbol}}},
      // Keywords that are no preferences stay out of the store.
      {{}, {"-o", "url=http://x/", "-x", "restart=1", "-c", "r", "-s", "2"},
       {{"url", "<absent>", 0}, {"restart", "<absent>", 0}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The argument list becomes the trace label, so a failing expectation names its case.
    std::string trace;
    for (const std::string& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    // A fresh store per case keeps entries and flags from one case out of the next.
    env_EnvironmentC store;
    for (const auto& [name, value] : c.lower) SetRaw(&store, name, value);
    const std::unique_ptr<zud_CommandLineProcessorC> record = Record(c.arguments);
    zud_EnvUserOptProcessorBuilderC builder(record.get());
    // Build must hand back the same store it was given.
    EXPECT_EQ(builder.Build(&store), &store);
    for (const Expected& e : c.expected) {
      EXPECT_EQ(Value(&store, e.name), e.value) << e.name;
      // Flags are only read for present entries; an "<absent>" expectation carries 0 as a
      // placeholder.
      if (store.Contains(S(e.name))) {
        EXPECT_EQ(Flags(&store, e.name), e.flags) << e.name;
      }
    }
    // Every case, even one with only keyword options, must leave MainCmdLine tagged as coming from
    // the command line.
    EXPECT_EQ(Flags(&store, "MainCmdLine") & kEnvOptUserSymbol, kEnvOptUserSymbol);
    // Whatever the command line was allowed, later writes honour the locks again.
    EXPECT_TRUE(store.GetLockCheck());
  }
}

// Runs once with the lock holding and once with it overridden. In both runs the check must be back
// on afterwards, so a later write to the locked level is refused.
TEST_F(UserOptProcessorBuilderTest, LaterWritesHonourTheLocksAgain) {
  for (const char* overrides : {"False", "True"}) {
    SCOPED_TRACE(overrides);
    env_EnvironmentC store;
    SetRaw(&store, "UserInteractionLevel", "Auto");
    SetRaw(&store, "UserInteractionLevelFixed", "True");
    SetRaw(&store, "CmdLineOverrides", overrides);
    // The temporary record lives until the end of the full expression, so the builder's pointer
    // stays valid for the whole Build call.
    zud_EnvUserOptProcessorBuilderC(Record({"-q", "status"}).get()).Build(&store);
    EXPECT_TRUE(store.GetLockCheck());
    // With "True" the build itself replaced "Auto" with "Status", yet this later write to "Full"
    // is still refused.
    EXPECT_FALSE(store.SetUnlessFixed(S("UserInteractionLevel"), S("Full")));
  }
}

// Builds from a default-constructed record and from a null one. Neither may add preferences, and
// the builder's save hooks must report that nothing was saved.
TEST_F(UserOptProcessorBuilderTest, GivesNoLocationsSecurityValuesOrSymbols) {
  env_EnvironmentC store;
  SetRaw(&store, "CmdLineOverrides", "False");
  // A record that nobody filled (the installer's, before it adds the package's symbols), and no
  // record at all.
  const zud_UserOptionsProcessorI empty;
  zud_EnvUserOptProcessorBuilderC(&empty).Build(&store);
  zud_EnvUserOptProcessorBuilderC(nullptr).Build(&store);
  // Only the (empty) location lists are added.
  EXPECT_EQ(store.GetCount(), 3);
  EXPECT_TRUE(store.Get(PreferenceNames::TrustedLocations)->IsEmpty());
  EXPECT_TRUE(store.Get(PreferenceNames::ExcludedLocations)->IsEmpty());
  zud_EnvUserOptProcessorBuilderC builder(nullptr);
  // The builder keeps nothing to save, so both save calls report false.
  EXPECT_FALSE(builder.Save(&store));
  EXPECT_FALSE(builder.AddSaveName(S("LogLevel")));
  // A missing CmdLineOverrides is created empty.
  env_EnvironmentC fresh;
  // Reading CmdLineOverrides goes through Get, which creates the entry; it stays empty because the
  // builder never writes it.
  zud_EnvUserOptProcessorBuilderC(nullptr).Build(&fresh);
  EXPECT_EQ(Value(&fresh, "CmdLineOverrides"), "");
}

TEST_F(UserOptProcessorBuilderTest, NormalisesOnlyTheFourLevels) {
  // A null expectation marks invalid text, which must come back unchanged. The cases include the
  // empty string, padding on either side and a longer word that starts with a valid level.
  const std::pair<const char*, const char*> cases[] = {
      {"auto", "Auto"},     {"FULL", "Full"},    {"qUiEt", "Quiet"},
      {"Status", "Status"}, {"loud", nullptr},   {"", nullptr},
      {" quiet", nullptr},  {"quiet ", nullptr}, {"statuses", nullptr},
  };
  for (const auto& [text, normalised] : cases) {
    SCOPED_TRACE(text);
    StringC level = S(text);
    EXPECT_EQ(zud_EnvUserOptProcessorBuilderC::NormaliseInteractionLevel(&level),
              normalised != nullptr);
    // On failure the function does not assign, so the original text, padding included, must
    // remain.
    EXPECT_EQ(Utf8(level), normalised != nullptr ? normalised : text);
  }
}

}  // namespace
