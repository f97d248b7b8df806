/*
 * Tests the registry builder against a temporary machine root. Each test writes values and sub
 * keys through the configuration's registry object, runs one builder operation into an
 * env_EnvironmentC or a TrustListsC, and compares the raw texts stored. Lock layering is checked
 * by running two builders over separate keys into one store. Traced skips are captured on the
 * locations channel. The remaining tests cover name lists, value types, multi-strings, symbols,
 * missing keys and roots, hive choice, and the builder's refusal to save.
 */
#include "common/prefs/registry_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/trusted_location.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

using env_test::kAgentKey;
// A second key read after the agent key, playing the later layer in the lock test.
constexpr char kPolicyKey[] = "Software\\Policies\\Veldrane Corp\\Veldrane\\Launcher";
// The same channel name as the builder's, so TraceCaptureC receives the skip lines.
constexpr char kRegistryLocationsChannel[] = "Configuring/Preferences/Registry/Locations";

// The registry builder over a key of the root it is given.
class TestRegistryBuilderC : public env_EnvWinRegistryBuilderC {
 public:
  // The root name is returned unchanged, so an unknown name such as "HKXX" reaches ParseRoot as it
  // is.
  TestRegistryBuilderC(const char* root_name, const char* key_path)
      : env_EnvWinRegistryBuilderC(S(key_path)), root_name_(root_name) {}
  StringC GetRootName() override { return S(root_name_); }

 private:
  std::string root_name_;
};

// A registry of its own (a temporary machine root) and an empty store.
class RegistryBuilderTest : public ::testing::Test {
 protected:
  ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

  void WriteString(const std::string& key, const std::string& name, const std::string& text,
                   plat::HKEY root = plat::HKEY_LOCAL_MACHINE) {
    ASSERT_EQ(Registry()->WriteString(root, S(key), S(name), S(text)), 0u) << key << " " << name;
  }
  void WriteTyped(const std::string& key, const std::string& name, std::uint32_t type,
                  const std::u16string& text) {
    // The size in bytes counts the terminating UTF-16 null. For example, u"%HOST%" has 6
    // characters and gives 14 bytes.
    ASSERT_EQ(Registry()->WriteValue(plat::HKEY_LOCAL_MACHINE, S(key), S(name), type, text.c_str(),
                                     static_cast<std::uint32_t>((text.size() + 1) * 2)),
              0u);
  }
  void WriteDWord(const std::string& key, const std::string& name, std::uint32_t value) {
    ASSERT_EQ(Registry()->WriteDWord(plat::HKEY_LOCAL_MACHINE, S(key), S(name), value), 0u);
  }
  void WriteStrings(const std::string& key, const std::string& name,
                    const std::vector<std::string>& texts) {
    StringArrayC array;
    for (const std::string& text : texts) array.Add(S(text));
    ASSERT_EQ(Registry()->WriteStringArray(plat::HKEY_LOCAL_MACHINE, S(key), S(name), array), 0u);
  }
  void CreateKey(const std::string& key) {
    ASSERT_EQ(Registry()->CreateKey(plat::HKEY_LOCAL_MACHINE, S(key), nullptr), 0u) << key;
  }

  // The raw value of a preference, or "<absent>".
  std::string Value(env_EnvironmentC& store, const std::string& name) {
    return env_test::StoredValue(&store, S(name), "<absent>");
  }
  std::string Value(const std::string& name) { return Value(store_, name); }
  void SetRaw(const std::string& name, const std::string& value) {
    store_.Get(env_EnvOptsC(S(name)))->SetValue(S(value));
  }

  // Returns an empty vector when the store lacks the preference, so the check does not create it
  // through Get.
  std::vector<std::string> Locations(const PreferenceIdC& id) {
    if (!store_.Contains(id.Get().GetName())) return {};
    return ValuesOf(store_.Get(id));
  }
  static std::vector<std::string> Texts(const std::vector<const TrustedLocationC*>& entries) {
    std::vector<std::string> texts;
    for (const TrustedLocationC* entry : entries) texts.emplace_back(entry->ToText().CStr());
    return texts;
  }

  void WriteLocation(const std::string& list, const std::string& name, const char* protocol,
                     const char* host, const char* port, const char* directory) {
    const std::string key = std::string(kAgentKey) + "\\" + list + "\\" + name;
    // The sub key is created even when every part is null, so the entry still appears when the
    // builder enumerates sub keys.
    CreateKey(key);
    if (protocol != nullptr) WriteString(key, "Protocol", protocol);
    if (host != nullptr) WriteString(key, "Host", host);
    if (port != nullptr) WriteString(key, "Port", port);
    if (directory != nullptr) WriteString(key, "Directory", directory);
  }

  // Declared first, so the temporary root is set up before the store and builder and torn down
  // after them.
  plat::testing::TempMachineRoot machine_;
  env_EnvironmentC store_;
  TestRegistryBuilderC builder_{"HKLM", kAgentKey};
};

// Each name is written to the key once, then read back from three fresh stores, one per operation.
// A name appears only where its list includes it.
TEST_F(RegistryBuilderTest, EachOperationReadsOnlyItsOwnNames) {
  struct Case {
    const char* name;
    bool by_values;       // MainPreferenceNames or RegistryExtraNames
    bool by_security;     // SecurityPreferenceNames
    bool by_preliminary;  // PreliminaryPreferenceNames
  };
  const Case cases[] = {
      {"http_proxy", true, false, true},
      {"CacheDirectory", true, false, false},
      {"PolicyStep", true, false, false},
      {"LogFile", true, false, true},
      {"UIMsgCatPath", true, false, true},
      {"SelfHeal", true, false, false},
      {"StrictInstall", true, false, false},
      {"BROWSEREXE", true, false, false},
      {"UseTrustDatabase", false, true, false},
      {"GlobalConfigSource", false, true, true},
      {"CheckCertificateRevocation", false, true, false},
      {"Unrelated", false, false, false},
      {"TrustedLocations", false, false, false},
  };
  for (const Case& c : cases) WriteString(kAgentKey, c.name, std::string("v-") + c.name);

  env_EnvironmentC by_values;
  builder_.BuildValues(&by_values);
  env_EnvironmentC by_security;
  builder_.BuildSecurityValues(&by_security);
  env_EnvironmentC by_preliminary;
  builder_.BuildPreliminary(&by_preliminary);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = std::string("v-") + c.name;
    EXPECT_EQ(Value(by_values, c.name), c.by_values ? expected : "<absent>");
    EXPECT_EQ(Value(by_security, c.name), c.by_security ? expected : "<absent>");
    EXPECT_EQ(Value(by_preliminary, c.name), c.by_preliminary ? expected : "<absent>");
  }
}

TEST_F(RegistryBuilderTest, NameListsHaveTheirSizes) {
  const struct {
    const PreferenceNameC* const* list;
    std::int32_t count;
  } lists[] = {
      {env_EnvWinRegistryBuilderC::RegistryExtraNames,
       env_EnvWinRegistryBuilderC::kRegistryExtraNameCount},
      {env_EnvWinRegistryBuilderC::PreliminaryPreferenceNames,
       env_EnvWinRegistryBuilderC::kPreliminaryPreferenceNameCount},
  };
  for (const auto& list : lists) {
    // NamesToArray stops at the null terminator, so these counts leave the terminator out.
    EXPECT_EQ(static_cast<std::int32_t>(env_EnvBuilderI::NamesToArray(list.list).Count()),
              list.count);
  }
  EXPECT_EQ(Utf8(env_EnvWinRegistryBuilderC::PreliminaryPreferenceNames[0]->Get()),
            "GlobalConfigSource");
  // Index 19 is the last name before the null at index 20.
  EXPECT_EQ(Utf8(env_EnvWinRegistryBuilderC::PreliminaryPreferenceNames[19]->Get()), "LogFile");
}

TEST_F(RegistryBuilderTest, ValuesOfEveryTypeBecomeOneText) {
  WriteDWord(kAgentKey, "NetworkRetries", 0xFFFFFFFF);
  WriteDWord(kAgentKey, "NetworkTimeout", 120);
  WriteStrings(kAgentKey, "LogModules", {"first", "second"});
  WriteTyped(kAgentKey, "LogFile", plat::REG_EXPAND_SZ, u"%TEMP%\\agent.log");
  WriteString(kAgentKey, "LogLevel", "");
  builder_.BuildValues(&store_);
  // The DWORD 0xFFFFFFFF reads back as signed text.
  EXPECT_EQ(Value("NetworkRetries"), "-1");
  EXPECT_EQ(Value("NetworkTimeout"), "120");
  // LogModules is single-valued, so its multi-string gives only the first string.
  EXPECT_EQ(Value("LogModules"), "first");
  EXPECT_EQ(Value("LogFile"), "%TEMP%\\agent.log");
  // An empty REG_SZ is stored as empty text, which is distinct from "<absent>".
  EXPECT_EQ(Value("LogLevel"), "");
}

TEST_F(RegistryBuilderTest, ALockSetByOneLayerHoldsAgainstTheNext) {
  struct Case {
    const char* suffix;
    const char* text;
    bool locks;
  };
  // From these cases, "True" and "yes" read as true, while "1", "False" and " True" with a leading
  // space do not.
  const Case cases[] = {
      {"Fixed", "True", true}, {"Fxd", "yes", true},      {"Fixed", "1", false},
      {"Fxd", "False", false}, {"Fixed", " True", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + "=" + c.text);
    // Each case gets its own numbered sub keys, so no case sees values written by an earlier one.
    const std::string machine_key = std::string(kAgentKey) + "\\" + std::to_string(index);
    const std::string policy_key = std::string(kPolicyKey) + "\\" + std::to_string(index++);
    const std::string companion = std::string("LogLevel") + c.suffix;
    WriteString(machine_key, "LogLevel", "3");
    WriteString(machine_key, companion, c.text);
    WriteString(policy_key, "LogLevel", "5");
    // Both policy companions read false, so when the machine layer did not lock, they overwrite
    // the machine companion.
    WriteString(policy_key, "LogLevelFixed", "False");
    WriteString(policy_key, "LogLevelFxd", "No");

    env_EnvironmentC store;
    TestRegistryBuilderC machine("HKLM", machine_key.c_str());
    machine.Build(&store);
    EXPECT_EQ(Value(store, "LogLevel"), "3");
    EXPECT_EQ(Value(store, companion), c.text);

    TestRegistryBuilderC policy("HKLM", policy_key.c_str());
    policy.Build(&store);
    const bool fixed = std::string(c.suffix) == "Fixed";
    EXPECT_EQ(Value(store, "LogLevel"), c.locks ? "3" : "5");
    // Trace for Fxd="yes": the policy finds LogLevel locked and reads neither the value nor its
    // companions, so LogLevel stays "3", LogLevelFixed stays absent, and LogLevelFxd keeps "yes".
    EXPECT_EQ(Value(store, "LogLevelFixed"), !c.locks ? "False" : fixed ? c.text : "<absent>");
    EXPECT_EQ(Value(store, "LogLevelFxd"), !c.locks ? "No" : fixed ? "<absent>" : c.text);
  }
}

TEST_F(RegistryBuilderTest, PreliminaryValuesIgnoreLocksAndReadNoCompanions) {
  // The store already locks LogLevel with LogLevelFixed="True", and BuildPreliminary must override
  // it anyway.
  SetRaw("LogLevel", "1");
  SetRaw("LogLevelFixed", "True");
  WriteString(kAgentKey, "LogLevel", "4");
  WriteString(kAgentKey, "LogLevelFixed", "False");
  WriteString(kAgentKey, "LogFileFxd", "True");
  WriteString(kAgentKey, "LogFile", "C:\\agent.log");

  EXPECT_EQ(builder_.BuildPreliminary(&store_), &store_);
  EXPECT_EQ(Value("LogLevel"), "4");
  // Companions are not read, so LogLevelFixed keeps "True" although the registry holds "False".
  EXPECT_EQ(Value("LogLevelFixed"), "True");
  EXPECT_EQ(Value("LogFile"), "C:\\agent.log");
  // LogFileFxd is in the registry but is never read, because BuildPreliminary reads values only.
  EXPECT_EQ(Value("LogFileFxd"), "<absent>");
}

TEST_F(RegistryBuilderTest, BuildNamedReadsTheGivenNamesWithCompanions) {
  WriteString(kAgentKey, "Alpha", "a");
  WriteString(kAgentKey, "AlphaFxd", "Yes");
  WriteString(kAgentKey, "Beta", "b");
  WriteString(kAgentKey, "LogLevel", "2");
  StringArrayC names;
  names.Add(S("Alpha"));
  names.Add(S("Missing"));
  EXPECT_EQ(builder_.BuildNamed(&store_, &names), &store_);
  EXPECT_EQ(Value("Alpha"), "a");
  EXPECT_EQ(Value("AlphaFxd"), "Yes");
  // Beta and LogLevel are in the key but not in the names passed, so neither is read.
  EXPECT_EQ(Value("Beta"), "<absent>");
  EXPECT_EQ(Value("LogLevel"), "<absent>");
  EXPECT_EQ(Value("Missing"), "<absent>");
  // A null name list reads nothing, and the store is still returned.
  EXPECT_EQ(builder_.BuildNamed(&store_, nullptr), &store_);
}

TEST_F(RegistryBuilderTest, AMultiValuedPreferenceTakesTheTextAtItsCursor) {
  // BaseURL-Good is a list; the cursor of a new list stands past its end, so the text is added.
  WriteString(kAgentKey, "BaseURL-Good", "http://a,http://b");
  StringArrayC names;
  names.Add(S("BaseURL-Good"));
  store_.Get(PreferenceNames::BaseURL_Good)->AddValue(S("http://old"), false);
  builder_.BuildNamed(&store_, &names);
  EXPECT_EQ(ValuesOf(store_.Get(PreferenceNames::BaseURL_Good)),
            (std::vector<std::string>{"http://old", "http://a,http://b"}));
}

TEST_F(RegistryBuilderTest, AMultiStringOfAListBecomesTheWholeList) {
  // The machine key's write-back stores a list as a multi-string; reading it back gives the same
  // list, not its first value added to what the list held.
  WriteStrings(kAgentKey, "BaseURL-Good", {"http://a", "http://b", "http://c"});
  WriteStrings(kAgentKey, "LogModules", {"first", "second"});
  StringArrayC names;
  names.Add(S("BaseURL-Good"));
  names.Add(S("LogModules"));
  // The old value is replaced, not kept, because the multi-string path clears the list first.
  store_.Get(PreferenceNames::BaseURL_Good)->AddValue(S("http://old"), false);
  builder_.BuildNamed(&store_, &names);
  EXPECT_EQ(ValuesOf(store_.Get(PreferenceNames::BaseURL_Good)),
            (std::vector<std::string>{"http://a", "http://b", "http://c"}));
  EXPECT_EQ(Value("LogModules"), "first");  // a single value takes the first string
}

TEST_F(RegistryBuilderTest, LocationsAreReadInSortedOrderWithAnyForMissingParts) {
  WriteLocation("TrustedLocations", "zeta", "https", "z.example.com", "443", "/pkgs");
  WriteLocation("TrustedLocations", "Alpha", "http", "a.example.com", "80", "/");
  // Only Host is given, and the other three parts become "*". That is allowed because parts_given
  // is 1 and no part has a wrong type.
  WriteLocation("TrustedLocations", "mid", nullptr, "m.example.com", nullptr, nullptr);
  WriteLocation("ExcludedLocations", "b", "ftp", "b.example.com", "21", "/x,y\\z");
  WriteLocation("ExcludedLocations", "a", nullptr, nullptr, nullptr, nullptr);
  const std::string expanded = std::string(kAgentKey) + "\\ExcludedLocations\\c";
  CreateKey(expanded);
  // Host as REG_EXPAND_SZ and Port as a DWORD both become "*", and the missing Directory does too.
  // Only Protocol keeps its text.
  WriteTyped(expanded, "Host", plat::REG_EXPAND_SZ, u"%HOST%");
  WriteDWord(expanded, "Port", 8080);
  WriteString(expanded, "Protocol", "http");

  TrustListsC lists;
  builder_.ReadTrustedLocations(&lists);
  builder_.ReadExcludedLocations(&lists);
  EXPECT_EQ(Texts(lists.GetTrusted()),
            (std::vector<std::string>{"Alpha,http,a.example.com,80,/", "mid,*,m.example.com,*,*",
                                      "zeta,https,z.example.com,443,/pkgs"}));
  // An excluded entry with unusable parts only grows: it never lets more through.
  EXPECT_EQ(Texts(lists.GetExcluded()),
            (std::vector<std::string>{"a,*,*,*,*", "b,ftp,b.example.com,21,/x\\,y\\\\z",
                                      "c,http,*,*,*"}));
}

TEST_F(RegistryBuilderTest, ATrustedLocationThatWouldTrustAnyHostIsSkippedAndTraced) {
  TraceCaptureC capture({kRegistryLocationsChannel});
  WriteLocation("TrustedLocations", "good", "https", "ok.example.com", "443", "/");
  WriteLocation("TrustedLocations", "empty", nullptr, nullptr, nullptr, nullptr);
  const std::string other = std::string(kAgentKey) + "\\TrustedLocations\\other";
  CreateKey(other);
  // "Server" is not one of the four part names, so this entry has no parts given.
  WriteString(other, "Server", "evil.example.com");
  const std::string expanded = std::string(kAgentKey) + "\\TrustedLocations\\expanded";
  WriteLocation("TrustedLocations", "expanded", "https", nullptr, "443", "/");
  // WriteLocation left Host out, and it is then written as REG_EXPAND_SZ, which counts as a wrong
  // type.
  WriteTyped(expanded, "Host", plat::REG_EXPAND_SZ, u"%HOST%");
  const std::string dword = std::string(kAgentKey) + "\\TrustedLocations\\dword";
  WriteLocation("TrustedLocations", "dword", "https", "d.example.com", nullptr, "/");
  // The Port is a DWORD, another wrong type, so this entry is skipped too.
  WriteDWord(dword, "Port", 443);

  TrustListsC lists;
  builder_.ReadTrustedLocations(&lists);
  EXPECT_EQ(Texts(lists.GetTrusted()),
            (std::vector<std::string>{"good,https,ok.example.com,443,/"}));
  EXPECT_TRUE(lists.GetExcluded().empty());

  TrustedLocationC anywhere;
  anywhere.SetScheme(QVTStringC::FromText("https"));
  anywhere.SetHost(QVTStringC::FromText("evil.example.com"));
  anywhere.SetPort(QVTStringC::FromText("443"));
  anywhere.SetPath(QVTStringC::FromText("/"));
  // With every widened entry skipped, a host that no entry names is matched by nothing.
  EXPECT_EQ(lists.Classify(anywhere), TrustClassE::kNoMatch);

  ASSERT_TRUE(capture.Registered());
  const std::vector<std::string> lines = capture.Lines();
  // One trace line for each skipped entry: dword, empty, expanded and other.
  ASSERT_EQ(lines.size(), 4u);
  for (const char* name : {"dword", "empty", "expanded", "other"}) {
    bool found = false;
    for (const std::string& line : lines) {
      found = found ||
              line.find(std::string("TrustedLocations\\") + name + " skipped") != std::string::npos;
    }
    EXPECT_TRUE(found) << name;
  }
}

// Build is expected to put the read lists into the TrustedLocations and ExcludedLocations
// preferences, and to leave both out when TrustDatabaseFixed reads true.
TEST_F(RegistryBuilderTest, BuildAddsLocationsToThePreferencesUnlessTheTrustDatabaseIsFixed) {
  WriteLocation("TrustedLocations", "t", "https", "t.example.com", "443", "/");
  WriteLocation("ExcludedLocations", "x", "http", "x.example.com", "80", "/");
  builder_.Build(&store_);
  EXPECT_EQ(Locations(PreferenceNames::TrustedLocations),
            (std::vector<std::string>{"t,https,t.example.com,443,/"}));
  EXPECT_EQ(Locations(PreferenceNames::ExcludedLocations),
            (std::vector<std::string>{"x,http,x.example.com,80,/"}));

  env_EnvironmentC locked;
  locked.Get(env_EnvOptsC(S("TrustDatabaseFixed")))->SetValue(S("true"));
  builder_.Build(&locked);
  EXPECT_FALSE(locked.Contains(PreferenceNames::TrustedLocations.Get().GetName()));
  EXPECT_FALSE(locked.Contains(PreferenceNames::ExcludedLocations.Get().GetName()));
}

TEST_F(RegistryBuilderTest, SymbolsAreReadWithTheirCompanions) {
  const std::string symbols = std::string(kAgentKey) + "\\Symbols";
  WriteString(symbols, "Colour", "blue");
  // An upper-case "FIXED" name is skipped as a symbol but read as Colour's companion and stored as
  // "ColourFixed".
  WriteString(symbols, "ColourFIXED", "True");
  WriteString(symbols, "Shape", "round");
  WriteString(symbols, "ShapeFxd", "No");
  // "Fixed" is exactly 5 characters, not longer, so it is read as a symbol of its own.
  WriteString(symbols, "Fixed", "itself");
  WriteString(symbols, "Locked", "new");
  WriteString(symbols, "OnlyFixed", "x");
  WriteString(symbols, "LogLevel", "9");  // symbols are read from their own key only
  SetRaw("Locked", "old");
  // LockedFxd="Yes" locks Locked, so its registry value "new" is not read.
  SetRaw("LockedFxd", "Yes");

  EXPECT_EQ(builder_.BuildSymbols(&store_), &store_);
  EXPECT_EQ(Value("Colour"), "blue");
  EXPECT_EQ(Value("ColourFixed"), "True");
  EXPECT_EQ(Value("Shape"), "round");
  EXPECT_EQ(Value("ShapeFxd"), "No");
  EXPECT_EQ(Value("Fixed"), "itself");
  EXPECT_EQ(Value("Locked"), "old");
  // A name longer than 5 characters that ends in "Fixed" is only ever read as a companion.
  EXPECT_EQ(Value("OnlyFixed"), "<absent>");
  EXPECT_EQ(Value("LogLevel"), "9");
  // Only the values and the companions they name were read: no "ColourFIXEDFixed", for one.
  EXPECT_EQ(store_.GetCount(), 8);
}

TEST_F(RegistryBuilderTest, AKeyThatDoesNotExistContributesNothing) {
  TestRegistryBuilderC missing("HKLM", "Software\\Nowhere");
  // "HKXX" parses to no root, so this builder reads nothing, like a builder over a missing key.
  TestRegistryBuilderC bad_root("HKXX", kAgentKey);
  WriteString(kAgentKey, "LogLevel", "1");
  WriteLocation("TrustedLocations", "t", "https", "t.example.com", "443", "/");
  for (TestRegistryBuilderC* builder : {&missing, &bad_root}) {
    env_EnvironmentC store;
    EXPECT_EQ(builder->BuildPreliminary(&store), &store);
    EXPECT_EQ(builder->BuildSymbols(&store), &store);
    EXPECT_EQ(store.GetCount(), 0);
    // A full build leaves only the location lists that every build makes, both empty.
    EXPECT_EQ(builder->Build(&store), &store);
    // The 2 are the two location preferences, which Build creates even when nothing is read.
    EXPECT_EQ(store.GetCount(), 2);
    EXPECT_TRUE(store.Get(PreferenceNames::TrustedLocations)->IsEmpty());
    EXPECT_TRUE(store.Get(PreferenceNames::ExcludedLocations)->IsEmpty());
  }
  // A null store gives a null result.
  EXPECT_EQ(builder_.Build(nullptr), nullptr);
}

TEST_F(RegistryBuilderTest, TheRootNameChoosesTheHive) {
  WriteString(kAgentKey, "LogLevel", "machine");
  // The same path under the current-user root holds a different text, so each builder must read
  // its own hive.
  WriteString(kAgentKey, "LogLevel", "user", plat::HKEY_CURRENT_USER);
  TestRegistryBuilderC user("HKCU", kAgentKey);
  env_EnvironmentC machine_store;
  builder_.Build(&machine_store);
  env_EnvironmentC user_store;
  user.Build(&user_store);
  EXPECT_EQ(Value(machine_store, "LogLevel"), "machine");
  EXPECT_EQ(Value(user_store, "LogLevel"), "user");
}

TEST_F(RegistryBuilderTest, TheBuilderSavesNothing) {
  WriteString(kAgentKey, "LogLevel", "1");
  SetRaw("LogLevel", "2");
  StringArrayC names;
  names.Add(S("LogLevel"));
  // Adding a save name and both save calls return false, and the registry value keeps "1" although
  // the store holds "2".
  EXPECT_FALSE(builder_.AddSaveName(S("LogLevel")));
  EXPECT_FALSE(builder_.Save(&store_));
  EXPECT_FALSE(builder_.SaveNamed(&store_, &names));
  StringC text;
  ASSERT_EQ(Registry()->ReadString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("LogLevel"), &text),
            0u);
  EXPECT_EQ(Utf8(text), "1");
  EXPECT_EQ(Utf8(builder_.GetKeyPath()), kAgentKey);
}

}  // namespace
