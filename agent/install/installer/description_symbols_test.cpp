/*
 * Tests how the installer turns SYMBOL elements into preferences and when a package without a code
 * base expects contents. Each table case gets a fresh log test environment. It seeds the listed
 * preferences, loads a SOFTPKG description through the rules test helpers and calls the installer
 * method. Then it compares each preference's raw value, its user-symbol mark and the log texts.
 * The second test shares one seen set between the document and its implementation, so the first
 * symbol of a name wins across both calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/foundation/string_hash.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"

namespace description_symbols_test {
namespace {

using install_testing::RawPreference;

// Whether the preference carries the user-symbol mark; false when it does not exist.
bool IsMarked(const char* name) {
  env_EnvironmentI* store = env_GetCurrentStore();
  const StringC text = StringC::FromText(name, "utf8");
  // The existence check comes first so that a missing preference reads as unmarked instead of
  // being looked up.
  if (!store->Contains(text)) return false;
  return (store->Find(env_EnvOptsC(text, 0))->GetOptions()->GetFlags() & kEnvOptUserSymbol) != 0;
}

// The log text expected for one applied symbol, with name and value exactly as the description
// spelt them.
std::string SetLine(const char* name, const char* value) {
  return std::string("Set symbol \x93") + name + "\x94 to value \x93" + value + "\x94";
}

// One preference checked after the run; marked is compared with IsMarked, so a missing preference
// must expect false.
struct PreferenceT {
  const char* name;
  const char* value;  // "<missing>" when it must not exist
  bool marked;
};

struct SymbolCaseT {
  const char* what;
  std::vector<std::pair<const char*, const char*>> before;  // preferences set first
  const char* symbols;                                      // SYMBOL elements of the SOFTPKG
  std::vector<PreferenceT> after;
  // Every log text expected, in order; an empty list means the case must log nothing.
  std::vector<std::string> log;
};

TEST(DescriptionSymbolsTest, SymbolsBecomeMarkedPreferencesUnlessLocked) {
  // Names match without regard to letter case, so 'A' then 'a' writes one preference twice and
  // logs both. In the second case, 'fixed' matches the Fixed mode, so the first symbol sets A to 1
  // and AFixed to True. The second symbol is then refused by SetUnlessFixed, so it is neither
  // marked nor logged. A lock already in place leaves B old, unmarked and unlogged, while C in the
  // same description still applies.
  const SymbolCaseT cases[] = {
      {"a later symbol of the same name overwrites",
       {},
       "<SYMBOL NAME='A' VALUE='1'/><SYMBOL NAME='a' VALUE='2'/>",
       {{"A", "2", true}, {"AFixed", "<missing>", false}},
       {SetLine("A", "1"), SetLine("a", "2")}},
      {"MODE Fixed locks the name against the next symbol",
       {},
       "<SYMBOL NAME='A' VALUE='1' MODE='fixed'/><SYMBOL NAME='A' VALUE='2' MODE='Fixed'/>",
       {{"A", "1", true}, {"AFixed", "True", false}},
       {SetLine("A", "1")}},
      {"a lock from before: neither changed, marked, logged nor fixed",
       {{"B", "old"}, {"BFxd", "True"}},
       "<SYMBOL NAME='B' VALUE='new' MODE='Fixed'/><SYMBOL NAME='C' VALUE='c'/>",
       {{"B", "old", false}, {"BFixed", "<missing>", false}, {"C", "c", true}},
       {SetLine("C", "c")}},
      {"a companion that reads false does not lock",
       {{"B", "old"}, {"BFixed", "False"}},
       "<SYMBOL NAME='B' VALUE='new'/>",
       {{"B", "new", true}},
       {SetLine("B", "new")}},
      {"QlnRemove in any letter case is skipped",
       {{"D", "kept"}},
       "<SYMBOL NAME='D' VALUE='qlnremove' MODE='Fixed'/><SYMBOL NAME='E' VALUE='QLNREMOVE'/>",
       {{"D", "kept", false}, {"DFixed", "<missing>", false}, {"E", "<missing>", false}},
       {}},
      {"a mode other than Fixed locks nothing; an empty one neither",
       {},
       "<SYMBOL NAME='F' VALUE='1' MODE='Fixedly'/><SYMBOL NAME='G' VALUE='2' MODE=''/>",
       {{"F", "1", true}, {"FFixed", "<missing>", false}, {"GFixed", "<missing>", false}},
       {SetLine("F", "1"), SetLine("G", "2")}},
      {"without VALUE the preference is set empty; without NAME nothing happens",
       {},
       "<SYMBOL NAME='H'/><SYMBOL VALUE='x'/><SYMBOL NAME='' VALUE='y'/>",
       {{"H", "", true}, {"", "<missing>", false}},
       {SetLine("H", "")}},
      {"a saved password is neither replaced nor marked; a reference to it is kept as written",
       {{"ServerAuthentication", "pw"}},
       "<SYMBOL NAME='serverAUTHENTICATION' VALUE='x' MODE='Fixed'/>"
       "<SYMBOL NAME=' ServerAuthentication ' VALUE='y'/>"
       "<SYMBOL NAME='L' VALUE='$(ServerAuthentication)'/>",
       {{"ServerAuthentication", "pw", false},
        {"ServerAuthenticationFixed", "<missing>", false},
        {" ServerAuthentication ", "<missing>", false},
        {"L", "$(ServerAuthentication)", true}},
       {SetLine("L", "$(ServerAuthentication)")}},
  };
  for (const SymbolCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    // Built inside the loop so that the preferences and log lines of one case never reach the
    // next.
    log_testing::LogTestEnvironment env;
    for (const auto& [name, value] : c.before) env.Set(name, value);
    rules_testing::DescriptionsC descriptions;
    rules_testing::DocumentT document =
        descriptions.Load(std::string("<SOFTPKG NAME='p'>") + c.symbols + "</SOFTPKG>");
    ASSERT_NE(document, nullptr);
    // Built from a null first argument and an empty symbol set; only the symbol method is
    // exercised.
    lod_PkgInstallerC installer(nullptr, SymbolSetC());
    // No seen set, so nothing filters repeated names and each later symbol of a name is applied
    // again.
    installer.ApplyDescriptionSymbols(document.get(), nullptr);
    for (const PreferenceT& p : c.after) {
      // RawPreference yields "<missing>" for an absent preference, which is how the table asks for
      // absence.
      EXPECT_EQ(RawPreference(p.name), p.value) << p.name;
      EXPECT_EQ(IsMarked(p.name), p.marked) << p.name;
    }
    EXPECT_EQ(log_testing::ReadLogTexts(), c.log);
  }
}

TEST(DescriptionSymbolsTest, WithASeenSetTheFirstSymbolOfANameWins) {
  log_testing::LogTestEnvironment env;
  rules_testing::DescriptionsC descriptions;
  rules_testing::DocumentT document = descriptions.Load(
      "<SOFTPKG NAME='p'><SYMBOL NAME='Inner' VALUE='doc'/><SYMBOL NAME='Gone' VALUE='QlnRemove'/>"
      "<SYMBOL NAME='Inner' VALUE='doc again'/>"
      "<IMPLEMENTATION><SYMBOL NAME='inner' VALUE='impl'/><SYMBOL NAME='Gone' VALUE='impl'/>"
      "<SYMBOL NAME='Own' VALUE='impl'/></IMPLEMENTATION></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::vector<osd_ImplementationC*> implementations =
      rules_testing::ChildrenOf<osd_ImplementationC>(document.get());
  ASSERT_EQ(implementations.size(), 1u);
  lod_PkgInstallerC installer(nullptr, SymbolSetC());
  // The later lookup of GONE succeeding shows that this set matches names without regard to letter
  // case.
  StringSetC seen(true);
  // Document first, then its implementation: the document's 'Inner' claims the name, so 'doc
  // again' and the implementation's 'inner' are skipped.
  installer.ApplyDescriptionSymbols(document.get(), &seen);
  // Only 'Own' is new here; 'Gone' was claimed by the skipped QlnRemove symbol, so the
  // implementation's value is not applied either.
  installer.ApplyDescriptionSymbols(implementations[0], &seen);
  EXPECT_EQ(RawPreference("Inner"), "doc");
  // A skipped QlnRemove still claims its name.
  EXPECT_EQ(RawPreference("Gone"), "<missing>");
  EXPECT_EQ(RawPreference("Own"), "impl");
  EXPECT_TRUE(seen.Contains(StringC::FromText("GONE", "utf8")));
  EXPECT_EQ(log_testing::ReadLogTexts(),
            (std::vector<std::string>{SetLine("Inner", "doc"), SetLine("Own", "impl")}));
  // Only the element's own children count: a null element changes nothing.
  installer.ApplyDescriptionSymbols(nullptr, &seen);
}

// One call of ExpectsContents; the description's TYPE, when it has one, decides ahead of the
// PkgType preference.
struct ContentsCaseT {
  const char* type_attribute;  // null: no description; "" a description without TYPE
  const char* package_type;    // the preference PkgType
  const char* code_base;
  bool expected;
};

TEST(DescriptionSymbolsTest, OnlyPoliciesWithoutCodeBaseExpectNoContents) {
  // TYPE='POLICY' with PkgType Application gives false because the attribute wins. A description
  // without TYPE ("") falls back to PkgType, so Policy gives false. 'Policies' is not an exact
  // match, so it gives true. Any non-empty code base such as "x" gives true before the type is
  // read.
  const ContentsCaseT cases[] = {
      {nullptr, "Policy", "", false},
      {nullptr, "policyprofile", "", false},
      {nullptr, "Policy", "http://host/p.cab", true},
      {nullptr, "Application", "", true},
      {nullptr, "", "", true},
      {"TYPE='POLICY'", "Application", "", false},
      {"TYPE='Schedule'", "Policy", "", true},
      {"TYPE='PolicyProfile'", "Application", "x", true},
      {"", "Policy", "", false},
      {"", "Profile", "", true},
      {"TYPE='Policies'", "", "", true},
  };
  for (const ContentsCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.type_attribute != nullptr ? c.type_attribute : "<none>") + " / " +
                 c.package_type + " / " + c.code_base);
    log_testing::LogTestEnvironment env;
    // Set in every case, even when TYPE is present, to show that the attribute overrides it.
    env.Set("PkgType", c.package_type);
    rules_testing::DescriptionsC descriptions;
    // Starts empty, so cases without a type attribute pass a null description and make the method
    // read PkgType.
    rules_testing::DocumentT document(nullptr, rules_testing::DocumentReleaserT{nullptr});
    if (c.type_attribute != nullptr) {
      document = descriptions.Load(std::string("<SOFTPKG NAME='p' ") + c.type_attribute + "/>");
      ASSERT_NE(document, nullptr);
    }
    const lod_PkgInstallerC installer(nullptr, SymbolSetC());
    EXPECT_EQ(installer.ExpectsContents(document.get(), QVTStringC::FromText(c.code_base)),
              c.expected);
  }
}

}  // namespace
}  // namespace description_symbols_test
