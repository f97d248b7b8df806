/*
 * Tests EnvMSWPreferencesC against a registry of its own. Each test writes values through the
 * configuration's registry object, loads or saves them with the accessor, and then checks the
 * store or reads the registry back. The fixture gives every test a temporary machine root and an
 * empty current store. Tests that loop over cases build a fresh store and accessor for each case
 * and delete the suite's keys at the end of each pass, so one case's values cannot reach the next.
 * Layering tests load the machine layer before the user layer, the order in which a lock is
 * decided.
 */
#include "common/prefs/env_msw_preferences.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_locations.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

const plat::HKEY kMachine = plat::HKEY_LOCAL_MACHINE;
const plat::HKEY kUser = plat::HKEY_CURRENT_USER;

// Keeps the order of the texts, which is the order of the multi-string's entries or the list's
// values.
StringArrayC Strings(const std::vector<std::string>& texts) {
  StringArrayC array;
  for (const std::string& text : texts) array.Add(S(text));
  return array;
}

// A registry of its own (a temporary machine root), an empty store that is the current
// context's, and an accessor over it.
class EnvMSWPreferencesTest : public ::testing::Test {
 protected:
  // The same registry object the accessor uses (GetConfiguration(1)), so what a test writes here
  // is what the accessor reads.
  ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

  void WriteString(plat::HKEY root, const StringC& key, const std::string& name,
                   const std::string& text) {
    ASSERT_EQ(Registry()->WriteString(root, key, S(name), S(text)), 0u);
  }
  void WriteStrings(plat::HKEY root, const StringC& key, const std::string& name,
                    const std::vector<std::string>& texts) {
    // A multi-string value: LoadValue joins it with the separator, or loads it as a list for a
    // multi-valued identifier.
    ASSERT_EQ(Registry()->WriteStringArray(root, key, S(name), Strings(texts)), 0u);
  }
  // The REG_SZ text of a value, or "<status>" when it cannot be read.
  std::string ReadString(plat::HKEY root, const StringC& key, const std::string& name) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // A null buffer queries only the size and type, so a missing value or a value that is not a
    // string is caught before ReadString is called.
    const std::uint32_t status = Registry()->QueryValue(root, key, S(name), nullptr, &size, &type);
    // A missing value becomes "<status>" and never equals real text, which lets the tests at the
    // end check that nothing was written.
    if (status != 0) return "<" + std::to_string(status) + ">";
    // A DWORD or multi-string gives "<type N>" instead of text, so a test that expects REG_SZ text
    // fails visibly.
    if (type != plat::REG_SZ) return "<type " + std::to_string(type) + ">";
    StringC text;
    EXPECT_EQ(Registry()->ReadString(root, key, S(name), &text), 0u);
    return Utf8(text);
  }
  // Removes the suite's keys and its policy keys from the hive.
  void DeleteSuiteKeys(plat::HKEY root) {
    // Both trees are removed because a case may write into the component key, the policy key or
    // both.
    for (const char* key : {"Software\\Veldrane Corp", "Software\\Policies"}) {
      const std::uint32_t status = Registry()->DeleteKey(root, S(key), true);
      // File-not-found is accepted because a case may not have written into one of the two trees.
      EXPECT_TRUE(status == 0 || status == kConfRegFileNotFound) << key << " " << status;
    }
  }
  // The expanded value; reading does not create the preference.
  std::string Value(const std::string& name) { return Utf8(prefs_.GetValueByName(S(name))); }
  // Tests the store without reading a value, to prove that a value was not loaded.
  bool Exists(const std::string& name) { return prefs_.ExistsByName(S(name)); }

  // The component's key (in either hive) and its path in the machine hive.
  static StringC ComponentKey(const StringC& component) {
    return GetComponentRegistryKey(component);
  }
  static StringC MachinePath(const StringC& component) {
    // A full path (root name, backslash, key) in the machine hive, the form taken by LoadKey,
    // LoadKeyValue and SaveKeyValue.
    return GetComponentRegistryPath(component, true);
  }

  // Declared first, so the test's machine root exists before the context and the accessor are
  // built.
  plat::testing::TempMachineRoot machine_;
  env_test::ContextScope context_;
  // Members are built in declaration order, so context_ exists when its store is bound here, and
  // prefs_ below gets a store that is already set up.
  env_EnvironmentC& store_ = context_.Store();
  EnvMSWPreferencesC prefs_{&store_};
  // With the empty separator a list loads as one entry and a multi-string's entries are joined
  // with nothing, for example "a" and "b" give "ab".
  const StringC none_;  // the empty separator
};

TEST_F(EnvMSWPreferencesTest, LoadComponentReadsTheComponentKeyThenItsPolicyKey) {
  struct Case {
    const StringC& component;
    bool machine;
  };
  const Case cases[] = {
      {Components::Root, true},          {Components::Common, true},
      {Components::SecurityAgent, true}, {Components::InstallationAgent, true},
      {Components::Root, false},         {Components::Common, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(GetComponentRegistryPath(c.component, c.machine)));
    // A fresh store for each case, so values from an earlier component or hive cannot satisfy this
    // case's checks.
    env_EnvironmentC store;
    EnvMSWPreferencesC prefs(&store);
    const plat::HKEY root = c.machine ? kMachine : kUser;
    const StringC key = GetComponentRegistryKey(c.component);
    const StringC policy = GetComponentPolicyKey(c.component, c.machine);
    WriteString(root, key, "OnlyHere", "component");
    WriteString(root, key, "Both", "component");
    WriteString(root, policy, "Both", "policy");
    WriteString(root, policy, "OnlyPolicy", "policy");

    // The component key is loaded before the policy key, so "Both" takes the policy's text; there
    // is no lock, so the later layer replaces the value.
    EXPECT_EQ(prefs.LoadComponent(c.component, c.machine, none_), 0u);
    EXPECT_EQ(Utf8(prefs.GetValueByName(S("OnlyHere"))), "component");
    EXPECT_EQ(Utf8(prefs.GetValueByName(S("Both"))), "policy");
    EXPECT_EQ(Utf8(prefs.GetValueByName(S("OnlyPolicy"))), "policy");
    // Each pass writes into the same suite keys, so they are cleared before the next case.
    DeleteSuiteKeys(root);
  }
}

TEST_F(EnvMSWPreferencesTest, LoadComponentWithoutKeysChangesNothing) {
  // Neither the component key nor the policy key exists, yet both calls return 0 because the
  // component operations ignore what they load.
  EXPECT_EQ(prefs_.LoadComponent(Components::SecurityService, true, none_), 0u);
  EXPECT_EQ(prefs_.LoadComponent(Components::SecurityService, false, none_), 0u);
  EXPECT_EQ(store_.GetCount(), 0);
}

TEST_F(EnvMSWPreferencesTest, LoadComponentFollowsTheAlternateMachineHive) {
  // This preference, set in the store before loading, moves the machine component key under
  // "Software\\Moved". The policy value at the usual location is not loaded either.
  prefs_.SetValueByName(PreferenceNames::MachineAlternateRegistryHive, S("Software\\Moved"));
  WriteString(kMachine, S("Software\\Moved\\Launcher\\CurrentVersion"), "Where", "moved");
  WriteString(kMachine, S("Software\\Policies\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion"),
              "Unused", "default policy");
  EXPECT_EQ(prefs_.LoadComponent(Components::InstallationAgent, true, none_), 0u);
  EXPECT_EQ(Value("Where"), "moved");
  EXPECT_FALSE(Exists("Unused"));
}

TEST_F(EnvMSWPreferencesTest, LoadComponentValueByNameReadsOneValue) {
  WriteString(kMachine, ComponentKey(Components::Rules), "SecurityAnalysis", "rule");
  WriteString(kMachine, ComponentKey(Components::Rules), "Other", "not loaded");
  // Only the named value is loaded; "Other" in the same key stays absent.
  EXPECT_EQ(prefs_.LoadComponentValueByName(Components::Rules, true, S("SecurityAnalysis"), none_),
            0u);
  EXPECT_EQ(Value("SecurityAnalysis"), "rule");
  EXPECT_FALSE(Exists("Other"));
  // A value in neither key is skipped.
  EXPECT_EQ(prefs_.LoadComponentValueByName(Components::Rules, true, S("Missing"), none_), 0u);
  EXPECT_FALSE(Exists("Missing"));
}

TEST_F(EnvMSWPreferencesTest, SavedPreferencesLoadBackFromMachineUserAndPolicyKeys) {
  prefs_.SetValueByName(S("LogLevel"), S("A-z"));
  prefs_.SetValueByName(S("CacheDirectory"), S("C:\\Cache"));
  const StringC& agent = Components::InstallationAgent;
  const struct {
    StringC path;
    plat::HKEY root;
    StringC key;
  } cases[] = {
      {GetComponentRegistryPath(agent, true), kMachine, GetComponentRegistryKey(agent)},
      {GetComponentRegistryPath(agent, false), kUser, GetComponentRegistryKey(agent)},
      {GetComponentPolicyPath(agent, true), kMachine, GetComponentPolicyKey(agent, true)},
      {GetComponentPolicyPath(agent, false), kUser, GetComponentPolicyKey(agent, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    // Each of the four layers (machine, user and the two policy keys) takes both values as REG_SZ
    // text.
    ASSERT_EQ(prefs_.SaveKeyValueByName(c.path, S("LogLevel"), none_), 0u);
    ASSERT_EQ(prefs_.SaveKeyValueByName(c.path, S("CacheDirectory"), none_), 0u);
    EXPECT_EQ(ReadString(c.root, c.key, "CacheDirectory"), "C:\\Cache");

    // A fresh store, so a count of 2 shows that LoadKey found exactly the two saved values and
    // nothing else in that key.
    env_EnvironmentC store;
    EnvMSWPreferencesC loaded(&store);
    ASSERT_EQ(loaded.LoadKey(c.path, none_), 0u);
    EXPECT_EQ(store.GetCount(), 2);
    EXPECT_EQ(Utf8(loaded.GetValueByName(S("LogLevel"))), "A-z");
    EXPECT_EQ(Utf8(loaded.GetValueByName(S("CacheDirectory"))), "C:\\Cache");
  }
}

TEST_F(EnvMSWPreferencesTest, SaveWritesExpandedValuesJoinedWithTheSeparator) {
  const StringArrayC values = Strings({"a", "b"});
  prefs_.AddValues(env_EnvOptsC(S("List"), kEnvOptMultiValued), &values);
  // Folder refers to Base before Base is set; expansion happens at save time, so the registry gets
  // "C:\\root\\sub".
  prefs_.SetValueByName(S("Folder"), S("$(Base)\\sub"));
  prefs_.SetValueByName(S("Base"), S("C:\\root"));
  const StringC key = ComponentKey(Components::Common);
  const StringC path = MachinePath(Components::Common);

  // The multi-valued identifier saves both values joined with ",": "a,b".
  EXPECT_EQ(prefs_.SaveKeyValue(path, env_EnvOptsC(S("List"), kEnvOptMultiValued), S(",")), 0u);
  EXPECT_EQ(ReadString(kMachine, key, "List"), "a,b");
  EXPECT_EQ(prefs_.SaveKeyValueByName(path, S("Folder"), none_), 0u);
  EXPECT_EQ(ReadString(kMachine, key, "Folder"), "C:\\root\\sub");
  // A preference that does not exist is written as the empty string.
  EXPECT_EQ(prefs_.SaveKeyValueByName(path, S("Missing"), S(",")), 0u);
  EXPECT_EQ(ReadString(kMachine, key, "Missing"), "");
}

TEST_F(EnvMSWPreferencesTest, SaveValueWritesIntoAnOpenKey) {
  prefs_.SetValueByName(S("Name"), S("value"));
  plat::HKEY key = nullptr;
  // The test opens the key and closes it after the save; SaveValueByName only writes into the key
  // it is given.
  ASSERT_EQ(Registry()->CreateKey(kUser, ComponentKey(Components::Common), &key), 0u);
  EXPECT_EQ(prefs_.SaveValueByName(key, S("Name"), none_), 0u);
  Registry()->CloseKey(key);
  EXPECT_EQ(ReadString(kUser, ComponentKey(Components::Common), "Name"), "value");
}

TEST_F(EnvMSWPreferencesTest, MachineLockSurvivesTheUserLayer) {
  // The same layering for each suffix; the store, the accessor and the keys are renewed on every
  // pass.
  for (const char* suffix : {"Fixed", "Fxd"}) {
    SCOPED_TRACE(suffix);
    env_EnvironmentC store;
    EnvMSWPreferencesC prefs(&store);
    const StringC key = GetComponentRegistryKey(Components::Common);
    WriteString(kMachine, key, "Proxy", "machine");
    WriteString(kMachine, key, std::string("Proxy") + suffix, "True");
    WriteString(kUser, key, "Proxy", "user");
    WriteString(kUser, key, std::string("Proxy") + suffix, "False");

    // The machine layer loads "Proxy" together with its companion "True". Once the companion is in
    // the store it is fixed, so the user layer can change neither "Proxy" nor the companion, and
    // the "False" lock is refused.
    EXPECT_EQ(prefs.LoadComponent(Components::Common, true, none_), 0u);
    EXPECT_EQ(prefs.LoadComponent(Components::Common, false, none_), 0u);
    EXPECT_EQ(Utf8(prefs.GetValueByName(S("Proxy"))), "machine");
    EXPECT_EQ(Utf8(prefs.GetValueByName(S(std::string("Proxy") + suffix))), "True");
    DeleteSuiteKeys(kMachine);
    DeleteSuiteKeys(kUser);
  }
}

TEST_F(EnvMSWPreferencesTest, UnlockedMachineValueGivesWayToTheUserLayer) {
  const StringC key = GetComponentRegistryKey(Components::Common);
  WriteString(kMachine, key, "Proxy", "machine");
  // A lock companion set to "False" does not fix the value, so the user layer that is loaded next
  // replaces it.
  WriteString(kMachine, key, "ProxyFixed", "False");
  WriteString(kUser, key, "Proxy", "user");
  EXPECT_EQ(prefs_.LoadComponent(Components::Common, true, none_), 0u);
  EXPECT_EQ(prefs_.LoadComponent(Components::Common, false, none_), 0u);
  EXPECT_EQ(Value("Proxy"), "user");
}

TEST_F(EnvMSWPreferencesTest, BothCompanionsAreLoadedWithTheirValue) {
  const StringC key = ComponentKey(Components::Root);
  WriteString(kMachine, key, "Level", "Quiet");
  WriteString(kMachine, key, "LevelFxd", "True");
  WriteString(kMachine, key, "LevelFixed", "False");
  // Loading one value by name also loads both of its companions, each with its own text.
  ASSERT_EQ(prefs_.LoadKeyValueByName(MachinePath(Components::Root), S("Level"), none_), 0u);
  EXPECT_EQ(Value("Level"), "Quiet");
  EXPECT_EQ(Value("LevelFxd"), "True");
  EXPECT_EQ(Value("LevelFixed"), "False");
}

TEST_F(EnvMSWPreferencesTest, CompanionWithoutItsValueIsNotLoaded) {
  const StringC key = ComponentKey(Components::Common);
  WriteString(kMachine, key, "XFixed", "True");
  WriteString(kMachine, key, "YFxd", "True");
  // Enumeration skips companion names, and neither value has a base value ("X" or "Y"), so nothing
  // reaches the store.
  ASSERT_EQ(prefs_.LoadKey(MachinePath(Components::Common), none_), 0u);
  EXPECT_EQ(store_.GetCount(), 0);
  // Nor through a value that does not exist.
  EXPECT_EQ(prefs_.LoadKeyValueByName(MachinePath(Components::Common), S("X"), none_),
            kEnvMSWFailed);
  EXPECT_FALSE(Exists("XFixed"));
}

TEST_F(EnvMSWPreferencesTest, OnlyNamesLongerThanTheirSuffixAreCompanions) {
  const struct {
    const char* name;
    bool companion;
  } cases[] = {
      {"Fixed", false}, {"Fxd", false},    {"aFixed", true},  {"aFxd", true},
      {"xFIXED", true}, {"LogFxD", true},  {"Fixeda", false}, {"Fx", false},
      {"", false},      {"Prefix", false}, {"Affixed", true}, {"ProxyFixed", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnvMSWPreferencesC::IsLockCompanionName(S(c.name)), c.companion) << c.name;
  }

  const StringC key = ComponentKey(Components::Common);
  WriteString(kMachine, key, "Fixed", "plain");
  WriteString(kMachine, key, "Fxd", "plain");
  WriteString(kMachine, key, "aFixed", "companion");
  WriteString(kMachine, key, "bFxd", "companion");
  // The bare suffix names load as ordinary values. "aFixed" and "bFxd" are skipped as companions
  // whose base values are missing.
  ASSERT_EQ(prefs_.LoadKey(MachinePath(Components::Common), none_), 0u);
  EXPECT_EQ(Value("Fixed"), "plain");
  EXPECT_EQ(Value("Fxd"), "plain");
  EXPECT_FALSE(Exists("aFixed"));
  EXPECT_FALSE(Exists("bFxd"));
}

TEST_F(EnvMSWPreferencesTest, MultiStringsLoadJoinedOrAsAList) {
  const StringC key = ComponentKey(Components::CommonDownloadSettings);
  const StringC path = MachinePath(Components::CommonDownloadSettings);
  WriteStrings(kMachine, key, "Servers", {"a", "b"});

  // A multi-string loaded as one value is joined with the separator: "a;b".
  EXPECT_EQ(prefs_.LoadKeyValueByName(path, S("Servers"), S(";")), 0u);
  EXPECT_EQ(Value("Servers"), "a;b");

  // The preference is removed before each load, so every form is loaded into an absent preference.
  prefs_.RemoveByName(S("Servers"));
  EXPECT_EQ(prefs_.LoadKeyValueByName(path, S("Servers"), none_), 0u);
  EXPECT_EQ(Value("Servers"), "ab");

  prefs_.RemoveByName(S("Servers"));
  // With the multi-valued flag the entries become two separate values, whatever the separator.
  const env_EnvOptsC list(S("Servers"), kEnvOptMultiValued);
  EXPECT_EQ(prefs_.LoadKeyValue(path, list, S(";")), 0u);
  EXPECT_EQ(ValuesOf(store_.Find(list)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EnvMSWPreferencesTest, MultiStringsRoundTripThroughSaveAndLoad) {
  const StringC key = ComponentKey(Components::CommonUploadSettings);
  const StringC path = MachinePath(Components::CommonUploadSettings);
  WriteStrings(kMachine, key, "Uploads", {"first one", "second", "third"});
  const env_EnvOptsC list(S("Uploads"), kEnvOptMultiValued);
  // The list is loaded from the multi-string, saved into the user hive as one REG_SZ joined with
  // ";", and loaded back by splitting at ";".
  ASSERT_EQ(prefs_.LoadKeyValue(path, list, S(";")), 0u);
  ASSERT_EQ(prefs_.SaveKeyValue(GetComponentRegistryPath(Components::CommonUploadSettings, false),
                                list, S(";")),
            0u);
  EXPECT_EQ(ReadString(kUser, key, "Uploads"), "first one;second;third");

  env_EnvironmentC store;
  EnvMSWPreferencesC loaded(&store);
  ASSERT_EQ(loaded.LoadKeyValue(GetComponentRegistryPath(Components::CommonUploadSettings, false),
                                list, S(";")),
            0u);
  // "first one" keeps its inner blank, because only the separator character splits the text.
  EXPECT_EQ(ValuesOf(store.Find(list)), (std::vector<std::string>{"first one", "second", "third"}));
}

TEST_F(EnvMSWPreferencesTest, StringSplitsAtTheSeparatorOnlyForAList) {
  const StringC key = ComponentKey(Components::Common);
  const StringC path = MachinePath(Components::Common);
  WriteString(kMachine, key, "Hosts", " a ;; b");
  const env_EnvOptsC list(S("Hosts"), kEnvOptMultiValued);

  // As a list, " a ;; b" split at ";" gives the pieces " a ", "" and " b". The result shows that
  // the pieces are trimmed and the empty piece is dropped.
  EXPECT_EQ(prefs_.LoadKeyValue(path, list, S(";")), 0u);
  EXPECT_EQ(ValuesOf(store_.Find(list)), (std::vector<std::string>{"a", "b"}));

  prefs_.RemoveByName(S("Hosts"));
  // With the empty separator nothing splits, so the list holds one entry with the text unchanged.
  EXPECT_EQ(prefs_.LoadKeyValue(path, list, none_), 0u);
  EXPECT_EQ(ValuesOf(store_.Find(list)), (std::vector<std::string>{" a ;; b"}));

  prefs_.RemoveByName(S("Hosts"));
  // By name the flags are 0, so even with ";" the text loads as one value.
  EXPECT_EQ(prefs_.LoadKeyValueByName(path, S("Hosts"), S(";")), 0u);
  EXPECT_EQ(Value("Hosts"), " a ;; b");
}

TEST_F(EnvMSWPreferencesTest, NumbersLoadAsDecimalText) {
  const StringC key = ComponentKey(Components::Common);
  ASSERT_EQ(Registry()->WriteDWord(kMachine, key, S("Retries"), 42), 0u);
  // A DWORD with all bits set loads as the signed text "-1", and 42 loads as "42".
  ASSERT_EQ(Registry()->WriteDWord(kMachine, key, S("Negative"), 0xFFFFFFFFu), 0u);
  ASSERT_EQ(prefs_.LoadKey(MachinePath(Components::Common), none_), 0u);
  EXPECT_EQ(Value("Retries"), "42");
  EXPECT_EQ(Value("Negative"), "-1");
}

TEST_F(EnvMSWPreferencesTest, EnumerationUsesTheOptionsAccessorsIdentifiers) {
  // An options accessor that makes every name a list.
  class ListMaker : public EnvPreferencesC {
   public:
    using EnvPreferencesC::EnvPreferencesC;
    // Every enumerated name becomes a list, so when LoadKey goes through this accessor, "x,y"
    // splits at ",".
    env_EnvOptsC MakeOpts(const StringC& name) override {
      return env_EnvOptsC(name, kEnvOptMultiValued);
    }
  };
  ListMaker maker(&store_);
  // The second argument is the options accessor, used for the names found by enumerating a key.
  EnvMSWPreferencesC prefs(&store_, &maker);
  WriteString(kMachine, ComponentKey(Components::Common), "Hosts", "x,y");
  ASSERT_EQ(prefs.LoadKey(MachinePath(Components::Common), S(",")), 0u);
  EXPECT_EQ(ValuesOf(store_.Find(env_EnvOptsC(S("Hosts"), kEnvOptMultiValued))),
            (std::vector<std::string>{"x", "y"}));
  // Loading by name uses the accessor's own identifiers: one value.
  prefs.RemoveByName(S("Hosts"));
  // Loading by name uses prefs' own identifier with flags 0, not ListMaker's, so "x,y" stays one
  // value.
  ASSERT_EQ(prefs.LoadKeyValueByName(MachinePath(Components::Common), S("Hosts"), S(",")), 0u);
  EXPECT_EQ(Value("Hosts"), "x,y");
}

TEST_F(EnvMSWPreferencesTest, LoadedValuesKeepTheirReferences) {
  WriteString(kMachine, ComponentKey(Components::Common), "Log", "$(TempDirectory)\\x.log");
  ASSERT_EQ(prefs_.LoadKey(MachinePath(Components::Common), none_), 0u);
  // Read with false as the second argument, the loaded text still holds its "$(TempDirectory)"
  // reference unchanged.
  EXPECT_EQ(Utf8(prefs_.GetValueByName(S("Log"), false)), "$(TempDirectory)\\x.log");
}

TEST_F(EnvMSWPreferencesTest, FailuresReportTheirStatus) {
  const StringC missing_path = MachinePath(Components::PolicySDK);
  // The PolicySDK machine key was never written, so opening it fails and the registry's own status
  // comes back.
  EXPECT_EQ(prefs_.LoadKey(missing_path, none_), kConfRegFileNotFound);
  EXPECT_EQ(prefs_.LoadKeyValueByName(missing_path, S("Any"), none_), kConfRegFileNotFound);
  WriteString(kMachine, ComponentKey(Components::PolicySDK), "There", "yes");
  // Now the key exists but the value does not, which gives kEnvMSWFailed instead of a registry
  // status.
  EXPECT_EQ(prefs_.LoadKeyValueByName(missing_path, S("Missing"), none_), kEnvMSWFailed);
  // "HKXX" is not a root name the registry accepts, so the path cannot be opened.
  EXPECT_NE(prefs_.LoadKey(S("HKXX\\Software"), none_), 0u);
  // No failed call put anything into the store.
  EXPECT_EQ(store_.GetCount(), 0);
}

TEST_F(EnvMSWPreferencesTest, PathWithoutBackslashNamesTheRootKey) {
  // An empty key names the hive's root key itself.
  WriteString(kUser, StringC(), "AtTheRoot", "root value");
  // A path without a backslash, here "HKCU", opens that root key.
  EXPECT_EQ(prefs_.LoadKeyValueByName(S("HKCU"), S("AtTheRoot"), none_), 0u);
  EXPECT_EQ(Value("AtTheRoot"), "root value");
}

TEST_F(EnvMSWPreferencesTest, UserWithoutAdministratorRightsCannotWriteMachineKeys) {
  WriteString(kMachine, ComponentKey(Components::InstallationAgent), "Shared", "machine");
  prefs_.SetValueByName(S("Mine"), S("user"));
  {
    // While this override is in scope the thread runs as a user without administrator rights.
    plat::ThreadTokenOverride token(4242);  // no such user: no administrator
    ASSERT_FALSE(plat::IsCurrentTokenAdministrator());
    // Saving opens or creates the key for writing, which this user is denied in the machine hive,
    // so the registry status kConfRegAccessDenied is returned.
    EXPECT_EQ(
        prefs_.SaveKeyValueByName(MachinePath(Components::InstallationAgent), S("Mine"), none_),
        kConfRegAccessDenied);
    EXPECT_EQ(prefs_.SaveKeyValueByName(MachinePath(Components::Common), S("Mine"), none_),
              kConfRegAccessDenied);
    // Its own hive takes the value, and it still reads the machine's keys.
    EXPECT_EQ(prefs_.SaveKeyValueByName(
                  GetComponentRegistryPath(Components::InstallationAgent, false), S("Mine"), none_),
              0u);
    EXPECT_EQ(ReadString(kUser, GetComponentRegistryKey(Components::InstallationAgent), "Mine"),
              "user");
    EXPECT_EQ(prefs_.LoadComponent(Components::InstallationAgent, true, none_), 0u);
    EXPECT_EQ(Value("Shared"), "machine");
  }
  // ReadString gives "<status>" for a missing value, so neither machine key took the denied
  // writes.
  EXPECT_NE(ReadString(kMachine, ComponentKey(Components::InstallationAgent), "Mine"), "user");
  EXPECT_NE(ReadString(kMachine, ComponentKey(Components::Common), "Mine"), "user");
}

}  // namespace
