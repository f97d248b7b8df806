/*
 * Tests an accessor that reads preferences from a store with $(Name) references expanded, writes
 * them subject to Fixed and Fxd companion locks, and keeps lists of values. Each fixture test gets
 * a fresh store and an accessor bound to it. Helpers convert between std::string and the kit's
 * string and string-array types, and drain the thread's error buffer so a test sees only the error
 * codes it raises itself. Table-driven tests build their own store and accessor for each case, so
 * no values leak between cases. The last test uses ContextScope instead, and an accessor built
 * without a store follows the current context's store.
 */
#include "common/prefs/env_preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using env_test::ContextScope;
using env_test::Opts;
using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

using ValuesT = std::vector<std::string>;

// Converts each value with S and adds it to the array in the given order.
StringArrayC Array(const ValuesT& values) {
  StringArrayC array;
  for (const std::string& value : values) array.Add(S(value));
  return array;
}

// The inverse of Array: gives back the UTF-8 text of each element, from index 0 up to Count().
ValuesT FromArray(const StringArrayC& array) {
  ValuesT values;
  for (std::uint32_t i = 0; i < array.Count(); ++i) values.push_back(Utf8(*array.At(i)));
  return values;
}

// The codes in the calling thread's error buffer; the buffer is emptied.
std::vector<std::uint32_t> TakeThreadErrorCodes() {
  std::vector<std::uint32_t> codes;
  // A null buffer yields no codes rather than failing the test.
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (!buffer) return codes;
  for (std::uint32_t i = 0; i < buffer->GetCount(); ++i) {
    codes.push_back(buffer->GetEntry(i)->GetCode());
  }
  buffer->Recover(0);
  return codes;
}

class EnvPreferencesTest : public ::testing::Test {
 protected:
  // Drains codes left by earlier work on this thread, so that later TakeThreadErrorCodes
  // comparisons see only what this test raised.
  void SetUp() override { TakeThreadErrorCodes(); }

  // Writes straight into the store and bypasses the accessor, so companion locks and expansion
  // play no part; Get creates the preference when it is missing.
  void Set(const std::string& name, const std::string& value) {
    store_.Get(Opts(name))->SetValue(S(value));
  }
  // Raw dereferences the result of Find, so it may be used only for names that exist.
  std::string Raw(const std::string& name) { return Utf8(store_.Find(Opts(name))->GetValue()); }
  std::string Read(const std::string& name) { return Utf8(prefs_.GetValueByName(S(name))); }

  // store_ is declared before prefs_ and so is built first; prefs_ is given its address.
  env_EnvironmentC store_;
  EnvPreferencesC prefs_{&store_};
};

// A read with expansion creates nothing. A raw read, chosen by passing false or by turning the
// expansion switch off, creates the missing name; this is why the count goes from 0 to 1 and then
// to 2.
TEST_F(EnvPreferencesTest, ReadingAMissingNameCreatesItOnlyWithoutExpansion) {
  EXPECT_EQ(Read("Never"), "");
  EXPECT_EQ(store_.GetCount(), 0);
  EXPECT_TRUE(prefs_.GetValueByName(S("Never"), false).IsEmpty());
  EXPECT_EQ(store_.GetCount(), 1);
  prefs_.SetExpandVariables(false);
  EXPECT_TRUE(prefs_.GetValueByName(S("Other")).IsEmpty());
  EXPECT_EQ(store_.GetCount(), 2);
}

TEST_F(EnvPreferencesTest, ExpandsReferences) {
  struct CaseT {
    const char* label;
    std::vector<std::pair<std::string, std::string>> values;
    bool undefined_as_empty;
    std::string read;
    std::string expected;
  };
  // Worked cases: with A="a$(B)c", B="b$(C)" and C undefined, B reads "b" and A reads "abc"; with
  // undefined names kept, "$(C)" survives as "ab$(C)c". In "$(x$(B)c)" the name runs up to the
  // first ")", so it is "x$(B", which is undefined; it reads empty and "c)" is left over. For
  // "$(B)(C)" with B="x$", the "$" that comes from B's expansion does not join the "(C)" that
  // follows.
  const CaseT cases[] = {
      {"letters around nested references", {{"A", "a$(B)c"}, {"B", "b$(C)"}}, true, "A", "abc"},
      {"undefined kept", {{"A", "a$(B)c"}, {"B", "b$(C)"}}, false, "A", "ab$(C)c"},
      {"names ignore case", {{"A", "$(dir)\\x"}, {"DIR", "C:\\a"}}, true, "a", "C:\\a\\x"},
      {"self reference stays", {{"A", "$(A)"}}, true, "A", "$(A)"},
      {"self reference in other case", {{"A", "x$(a)"}}, true, "A", "x$(a)"},
      {"references to each other", {{"A", "$(B)"}, {"B", "$(A)"}}, true, "A", ""},
      {"no closing parenthesis", {{"A", "x$(B"}, {"B", "b"}}, true, "A", "x$(B"},
      {"name not trimmed", {{"A", "$( B )"}, {"B", "b"}}, true, "A", ""},
      {"name up to the first closing", {{"A", "$(x$(B)c)"}, {"B", "b"}}, true, "A", "c)"},
      {"several references", {{"A", "$(B)-$(B)-$(C)"}, {"B", "b"}, {"C", "c"}}, true, "A", "b-b-c"},
      // A reference right after one that expands to nothing is expanded too.
      {"after an empty expansion", {{"A", "$(Missing)$(B)"}, {"B", "b"}}, true, "A", "b"},
      {"after an empty value", {{"A", "$(E)$(B)"}, {"E", ""}, {"B", "b"}}, true, "A", "b"},
      // Expanded text is not scanned again: B's own reference stays once, and the read ends.
      {"inner self reference after text", {{"A", "$(B)"}, {"B", "y$(B)"}}, true, "A", "y$(B)"},
      {"dollar at the end of a value",
       {{"A", "$(B)(C)"}, {"B", "x$"}, {"C", "c"}},
       true,
       "A",
       "x$(C)"},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.label);
    env_EnvironmentC store;
    for (const auto& [name, value] : c.values) store.Get(Opts(name))->SetValue(S(value));
    EnvPreferencesC prefs(&store);
    prefs.SetUndefinedAsEmpty(c.undefined_as_empty);
    // The count is taken before the read and checked after it, which shows that undefined names
    // such as Missing are not added.
    const std::int32_t count = store.GetCount();
    EXPECT_EQ(Utf8(prefs.GetValueByName(S(c.read))), c.expected);
    EXPECT_EQ(store.GetCount(), count);  // reading with expansion creates nothing
  }
}

// Text of ASCII characters is expanded by its bytes, any other text by its characters: the same
// text with a letter beyond ASCII after its references expands alike.
TEST_F(EnvPreferencesTest, TextBeyondAsciiExpandsAsAsciiTextDoes) {
  Set("B", "b");
  Set("C", "c");
  Set("E", "");
  Set("D", "x$");
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a$(B)c", "abc"},           {"x$(B", "x$(B"},        {"$(x$(B)c)", "c)"},
      {"$(B)-$(b)-$(C)", "b-b-c"}, {"$(Missing)$(B)", "b"}, {"$(E)$(B)", "b"},
      {"$(D)(C)", "x$(C)"},        {"$( B )", ""},          {"no reference", "no reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8(prefs_.ExpandText(S(c.text))), c.expected);
    // Appending é pushes the text off the ASCII path; because é is outside every reference, the
    // result must simply gain the same suffix.
    EXPECT_EQ(Utf8(prefs_.ExpandText(S(std::string(c.text) + "\u00e9"))),
              std::string(c.expected) + "\u00e9");
  }
}

TEST_F(EnvPreferencesTest, ExpansionStopsTenLevelsDeep) {
  // P0 -> P1 -> ... -> Pn, Pn = "end": nine references below the value read still resolve, the
  // tenth contributes empty text.
  for (const auto& [hops, expected] : {std::pair{9, "end"}, std::pair{10, ""}}) {
    SCOPED_TRACE(hops);
    env_EnvironmentC store;
    // Builds the chain P0 -> P1 -> ... -> P(hops-1), each value referencing the next, and ends it
    // with P(hops)="end".
    for (int i = 0; i < hops; ++i) {
      store.Get(Opts("P" + std::to_string(i)))->SetValue(S("$(P" + std::to_string(i + 1) + ")"));
    }
    store.Get(Opts("P" + std::to_string(hops)))->SetValue(S("end"));
    EnvPreferencesC prefs(&store);
    EXPECT_EQ(Utf8(prefs.GetValueByName(S("P0"))), expected);
    // ExpandText starts the text itself at depth 10: one level more is used by the text.
    EXPECT_EQ(Utf8(prefs.ExpandText(S("$(P1)"))), expected);
    // No caller gets more levels than that.
    EXPECT_EQ(Utf8(prefs.Expand(S("P0"), true, 1000000)), expected);
  }
  // With zero levels allowed, Expand must return empty text.
  EXPECT_TRUE(prefs_.Expand(S("text"), false, 0).IsEmpty());
}

// The saved password reads as empty through every expanded read, however it is reached; a raw
// read still gives it, and ordinary preferences still expand.
TEST_F(EnvPreferencesTest, ASecretNeverComesOutOfAnExpansion) {
  constexpr char kSecret[] = "pw-7Qx";
  // Besides the plain name, the secret is stored under a name padded with blanks, and it is
  // reached through nested, case-changed, padded, self-referencing and mutually referencing
  // values.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"ServerAuthentication", kSecret},
      {" ServerAuthentication\t", kSecret},  // a name with blanks, as an untrimmed writer leaves it
      {"Dir", "C:\\a"},
      {"One", "<$(ServerAuthentication)>"},
      {"Two", "$(One)"},
      {"Three", "[$(Two)]"},
      {"Cased", "$(serverAUTHENTICATION)|$(SERVERAUTHENTICATION)"},
      {"Padded", "$( ServerAuthentication\t)|$( ServerAuthentication )"},
      {"Self", "$(Self)$(ServerAuthentication)"},
      {"Ping", "$(Pong)$(ServerAuthentication)"},
      {"Pong", "$(Ping)$(ServerAuthentication)"},
      {"Ordinary", "$(Dir)\\x"},
  };
  // Stored through the store, so each value is held exactly as listed.
  for (const auto& [name, value] : stored) Set(name, value);
  const struct {
    const char* read;
    const char* expected;
  } reads[] = {
      {"ServerAuthentication", ""},
      {"serverauthentication", ""},
      {" ServerAuthentication\t", ""},
      {"One", "<>"},
      {"Three", "[<>]"},
      {"Cased", "|"},
      {"Padded", "|"},
      {"Self", "$(Self)"},
      {"Ping", ""},
      {"Ordinary", "C:\\a\\x"},
  };
  // Each read is checked four ways: a plain Read, ExpandText of "$(name)", a one-element
  // GetValuesByName list, and IsEmptyByName, which must agree with whether the expected text is
  // empty.
  for (const auto& r : reads) {
    SCOPED_TRACE(r.read);
    EXPECT_EQ(Read(r.read), r.expected);
    EXPECT_EQ(Utf8(prefs_.ExpandText(S(std::string("$(") + r.read + ")"))), r.expected);
    EXPECT_EQ(FromArray(*prefs_.GetValuesByName(S(r.read))), ValuesT{r.expected});
    EXPECT_EQ(prefs_.IsEmptyByName(S(r.read)), std::string(r.expected).empty());
  }
  // No expanded read of any stored name may hold the secret even as a substring, not only inside
  // the wrappers of One and Three.
  for (const auto& [name, value] : stored) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name).find(kSecret), std::string::npos);
  }
  EXPECT_EQ(Utf8(prefs_.ExpandText(S("a$(ServerAuthentication)b$(Three)c"))), "ab[<>]c");
  EXPECT_FALSE(prefs_.GetBoolByName(S("ServerAuthentication"), false));
  // The code that owns the password reads it raw.
  EXPECT_EQ(Utf8(prefs_.GetValueByName(S("ServerAuthentication"), false)), kSecret);
  // With expansion off, reads are raw: the secret comes back as stored, and One keeps its
  // reference literally.
  prefs_.SetExpandVariables(false);
  EXPECT_EQ(Read("ServerAuthentication"), kSecret);
  EXPECT_EQ(Read("One"), "<$(ServerAuthentication)>");
}

TEST_F(EnvPreferencesTest, ExpandTextIgnoresTheSwitchAndGetValueHonoursIt) {
  Set("Dir", "C:\\a");
  Set("Path", "$(Dir)\\b");
  prefs_.SetExpandVariables(false);
  EXPECT_FALSE(prefs_.GetExpandVariables());
  EXPECT_EQ(Read("Path"), "$(Dir)\\b");
  // Path becomes "$(Dir)\b" -> "C:\a\b", and Missing becomes empty because undefined names read as
  // empty by default; together they give "[C:\a\b] .".
  EXPECT_EQ(Utf8(prefs_.ExpandText(S("[$(Path)] $(Missing)."))), "[C:\\a\\b] .");
  prefs_.SetExpandVariables(true);
  EXPECT_EQ(Read("Path"), "C:\\a\\b");
  // A raw read returns the stored text even while the switch is on.
  EXPECT_EQ(Utf8(prefs_.GetValueByName(S("Path"), false)), "$(Dir)\\b");
}

TEST_F(EnvPreferencesTest, ExpansionIsCappedInSize) {
  // Each level holds its lower level four times over a 1 KiB leaf: uncapped, the top would be
  // 4^9 KiB. L5 is exactly at the cap; the first reference that would pass it reads empty, and
  // so does every reference after it.
  Set("L0", std::string(1024, 'x'));
  for (int level = 1; level <= 9; ++level) {
    const std::string reference = "$(L" + std::to_string(level - 1) + ")";
    Set("L" + std::to_string(level), reference + reference + reference + reference);
  }
  // L5 is 4^5 x 1024 = 1,048,576 bytes, so this equality holds only when kEnvMaxExpandedBytes
  // equals that number.
  EXPECT_EQ(prefs_.GetValueByName(S("L5")).UTF8Length(),
            static_cast<std::uint32_t>(kEnvMaxExpandedBytes));
  // Reaching the cap exactly raises no error.
  EXPECT_TRUE(TakeThreadErrorCodes().empty());
  // Every level above L5 overflows, yet the whole read comes back empty and exactly one
  // kEnvExpansionTooLarge code is recorded.
  EXPECT_TRUE(prefs_.GetValueByName(S("L9")).IsEmpty());
  EXPECT_EQ(TakeThreadErrorCodes(), std::vector<std::uint32_t>{kEnvExpansionTooLarge});

  // What was expanded before the cap stays.
  Set("Big", std::string(600 * 1024, 'b'));
  Set("Two", "start $(Big) $(Big) $(L0)");
  const std::string two = Utf8(prefs_.GetValueByName(S("Two")));
  // 6 + 614,400 + 1 bytes fit, but a second Big would pass 1,048,576 and so reads empty. L0 then
  // reads empty as well, although its 1 KiB alone would fit, which leaves "start " followed by the
  // b's and two spaces.
  EXPECT_EQ(two, "start " + std::string(600 * 1024, 'b') + "  ");
  EXPECT_EQ(TakeThreadErrorCodes(), std::vector<std::uint32_t>{kEnvExpansionTooLarge});
  // ExpandText has the same cap.
  EXPECT_TRUE(prefs_.ExpandText(S("$(L9)")).IsEmpty());
  EXPECT_EQ(TakeThreadErrorCodes(), std::vector<std::uint32_t>{kEnvExpansionTooLarge});
}

// The leaf is empty, so the size cap is never approached; the error therefore comes from the
// number of references alone.
TEST_F(EnvPreferencesTest, ExpansionIsCappedInReferences) {
  // Eight references per level over an empty leaf: 8^9 expansions uncapped.
  Set("R0", "");
  for (int level = 1; level <= 9; ++level) {
    std::string value;
    for (int i = 0; i < 8; ++i) value += "$(R" + std::to_string(level - 1) + ")";
    Set("R" + std::to_string(level), value);
  }
  EXPECT_TRUE(prefs_.GetValueByName(S("R9")).IsEmpty());
  EXPECT_EQ(TakeThreadErrorCodes(), std::vector<std::uint32_t>{kEnvExpansionTooLarge});
}

// Expansion asks the virtual ExistsByName, so an override that hides a name turns its reference
// into an undefined one, which reads empty by default.
TEST_F(EnvPreferencesTest, DerivedExistenceTestGovernsExpansion) {
  class HidingPreferencesC : public EnvPreferencesC {
   public:
    using EnvPreferencesC::EnvPreferencesC;
    bool ExistsByName(const StringC& name) override {
      return Utf8(name) != "Hidden" && EnvPreferencesC::ExistsByName(name);
    }
  };
  Set("Hidden", "h");
  Set("Shown", "s");
  Set("A", "$(Hidden)$(Shown)");
  HidingPreferencesC prefs(&store_);
  // A = "$(Hidden)$(Shown)": Hidden counts as undefined and gives "", Shown gives "s".
  EXPECT_EQ(Utf8(prefs.GetValueByName(S("A"))), "s");
}

TEST_F(EnvPreferencesTest, FixedCompanionsLockValues) {
  struct CaseT {
    const char* label;
    std::vector<std::pair<std::string, std::string>> values;  // before the call
    std::string name;
    bool force;
    bool expect_set;
  };
  // Cases show that "True", "yes" and "Yes" lock the preference while "1" does not, and that
  // either companion is enough. Companion names match in any case and are read expanded. A
  // companion is itself locked unless forced, while a bare "Fixed" is an ordinary name.
  const CaseT cases[] = {
      {"Fixed True", {{"Pref", "old"}, {"PrefFixed", "True"}}, "Pref", false, false},
      {"Fixed True, forced", {{"Pref", "old"}, {"PrefFixed", "True"}}, "Pref", true, true},
      {"Fxd yes", {{"Pref", "old"}, {"PREFFXD", "yes"}}, "Pref", false, false},
      {"Fixed False, Fxd True",
       {{"Pref", "old"}, {"PrefFixed", "False"}, {"PrefFxd", "True"}},
       "Pref",
       false,
       false},
      {"Fixed 1", {{"Pref", "old"}, {"PrefFixed", "1"}}, "Pref", false, true},
      {"companion read expanded",
       {{"Pref", "old"}, {"PrefFixed", "$(Lock)"}, {"Lock", "Yes"}},
       "Pref",
       false,
       false},
      {"companion itself", {{"PrefFixed", "old"}}, "PrefFixed", false, false},
      {"Fxd companion itself", {{"PrefFxd", "old"}}, "PrefFxd", false, false},
      {"companion itself, forced", {{"PrefFixed", "old"}}, "PrefFixed", true, true},
      {"bare suffix is no companion", {{"Fixed", "old"}}, "Fixed", false, true},
      {"new preference", {{"PrefFixed", "True"}}, "Pref", false, true},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.label);
    env_EnvironmentC store;
    for (const auto& [name, value] : c.values) store.Get(Opts(name))->SetValue(S(value));
    EnvPreferencesC prefs(&store);
    // Recorded before the call, since SetValueByName creates a preference that is missing.
    const bool existed = store.Contains(S(c.name));
    prefs.SetValueByName(S(c.name), S("new"), c.force);
    // Expected text: "new" when the set takes effect, otherwise the old value, or "" if the name
    // did not exist before.
    const std::string expected = c.expect_set ? "new" : (existed ? "old" : "");
    EXPECT_EQ(Utf8(store.Find(Opts(c.name))->GetValue()), expected);
  }
}

TEST_F(EnvPreferencesTest, IsFixedOfAMissingPreferenceIsFalse) {
  Set("PrefFixed", "True");
  // A companion set to True does not make a missing preference fixed.
  EXPECT_FALSE(prefs_.IsFixed(Opts("Pref")));
  Set("Pref", "v");
  EXPECT_TRUE(prefs_.IsFixed(Opts("Pref")));
}

TEST_F(EnvPreferencesTest, SetValueAddsThroughAListIdentifier) {
  // A single-valued preference is only filled when empty through a list identifier.
  Set("Single", "");
  // Single already exists as an empty single value: the first value fills it and the second is
  // ignored.
  prefs_.SetValue(Opts("Single", kEnvOptMultiValued), S("first"));
  prefs_.SetValue(Opts("Single", kEnvOptMultiValued), S("second"));
  EXPECT_EQ(Raw("Single"), "first");
  // A list takes each value; a unique list not twice.
  for (const char* value : {"a", "b", "a"}) prefs_.SetValue(Opts("List", 3), S(value));
  // The second "a" is not added, so only two values remain.
  EXPECT_EQ(ValuesOf(store_.Find(Opts("List"))), (ValuesT{"a", "b"}));
}

TEST_F(EnvPreferencesTest, OptionFlagsTurnASingleValueIntoAList) {
  Set("Grow", "one");
  // Names match in any case: "grow" changes Grow's flags, and the existing "one" becomes the first
  // list entry.
  prefs_.SetOptionFlags(S("grow"), kEnvOptMultiValued);
  prefs_.SetValue(Opts("Grow", kEnvOptMultiValued), S("two"));
  EXPECT_EQ(FromArray(*prefs_.GetValuesByName(S("Grow"))), (ValuesT{"one", "two"}));
  // Setting flags of a missing name creates it.
  prefs_.SetOptionFlags(S("Fresh"), kEnvOptToBeSaved);
  EXPECT_TRUE(store_.Find(Opts("Fresh"))->GetOptions()->HasFlags(kEnvOptToBeSaved));
}

TEST_F(EnvPreferencesTest, GetValuesWalksTheCursor) {
  Set("Dir", "C:\\d");
  KrlEnvParamI* list = store_.Get(Opts("List", 3));
  for (const char* value : {"$(Dir)\\a", "b", "c"}) list->AddValue(S(value), false);
  // Each list value is expanded on its own: "$(Dir)\a" becomes "C:\d\a".
  EXPECT_EQ(FromArray(*prefs_.GetValues(Opts("List", 3))), (ValuesT{"C:\\d\\a", "b", "c"}));
  // The cursor is left on the last value.
  EXPECT_TRUE(list->IsAtLast());
  EXPECT_EQ(Utf8(list->GetValue()), "c");
  // Passing false gives the values raw.
  EXPECT_EQ(FromArray(*prefs_.GetValues(Opts("List", 3), false)), (ValuesT{"$(Dir)\\a", "b", "c"}));

  Set("Single", "s");
  Set("Empty", "");
  EXPECT_EQ(FromArray(*prefs_.GetValuesByName(S("Single"))), (ValuesT{"s"}));
  // An empty single value gives an empty array, not an array holding one empty string.
  EXPECT_TRUE(prefs_.GetValuesByName(S("Empty"))->Count() == 0);
  EXPECT_TRUE(prefs_.GetValuesByName(S("Missing"))->Count() == 0);
  // Listing a missing name does not create it.
  EXPECT_FALSE(store_.Contains(S("Missing")));
}

TEST_F(EnvPreferencesTest, AddValuesReplacesAndExtends) {
  struct CaseT {
    const char* label;
    std::int32_t flags;
    ValuesT before;  // empty: the preference does not exist
    ValuesT list;
    ValuesT expected;
  };
  // A "$(List)" entry stands for the list's present values, already expanded: before {"$(Dir)"}
  // plus {"$(List)", "x"} gives {"D", "x"}. Without it the list is replaced, so {"a", "b"} plus
  // {"c"} gives {"c"}. A single value keeps only the last one written.
  const CaseT cases[] = {
      {"self reference keeps the old values", 3, {"a"}, {"$(List)", "b"}, {"a", "b"}},
      {"self reference in other case", 3, {"a"}, {"$(LIST)", "b"}, {"a", "b"}},
      {"unique list takes a value once", 3, {"a"}, {"$(List)", "a", "b"}, {"a", "b"}},
      {"list replaced", 3, {"a", "b"}, {"c"}, {"c"}},
      {"old values come expanded", 3, {"$(Dir)"}, {"$(List)", "x"}, {"D", "x"}},
      {"missing preference created", 3, {}, {"$(List)", "x"}, {"x"}},
      {"single value keeps the last", 0, {"a"}, {"b", "c"}, {"c"}},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.label);
    env_EnvironmentC store;
    // Dir is defined in every case's store, for the case whose old value refers to it.
    store.Get(Opts("Dir"))->SetValue(S("D"));
    // An empty before list means the preference is not created at all.
    if (!c.before.empty()) {
      KrlEnvParamI* parameter = store.Get(Opts("List", c.flags));
      for (const std::string& value : c.before) {
        if (c.flags & kEnvOptMultiValued) {
          parameter->AddValue(S(value), false);
        } else {
          parameter->SetValue(S(value));
        }
      }
    }
    EnvPreferencesC prefs(&store);
    const StringArrayC list = Array(c.list);
    prefs.AddValues(Opts("List", c.flags), &list);
    EXPECT_EQ(ValuesOf(store.Find(Opts("List"))), c.expected);
  }
}

TEST_F(EnvPreferencesTest, AddValuesRespectsTheLockAndTheForce) {
  KrlEnvParamI* list = store_.Get(Opts("List", 3));
  list->AddValue(S("a"), false);
  Set("ListFixed", "True");
  const StringArrayC values = Array({"$(List)", "b"});
  // A null list, even forced, leaves the list as it was: after the next call it still holds only
  // "a".
  prefs_.AddValuesByName(S("List"), nullptr, true);
  prefs_.AddValues(Opts("List", 3), &values);
  EXPECT_EQ(ValuesOf(store_.Find(Opts("List"))), (ValuesT{"a"}));
  // Forced, the values are set although the companion still locks the preference.
  prefs_.AddValues(Opts("List", 3), &values, true);
  // Forced, the $(List) entry kept "a" and "b" was appended.
  EXPECT_EQ(ValuesOf(store_.Find(Opts("List"))), (ValuesT{"a", "b"}));
}

TEST_F(EnvPreferencesTest, ExistenceEmptinessAndRemoval) {
  Set("Full", "x");
  Set("Empty", "");
  Set("Ref", "$(Empty)");
  store_.Get(Opts("List", 3));
  struct CaseT {
    const char* name;
    std::int32_t flags;
    bool exists;
    bool empty;
  };
  // Emptiness is judged on the expanded value, so Ref, which holds "$(Empty)", counts as empty; a
  // missing name does not exist and is empty.
  const CaseT cases[] = {
      {"Full", 0, true, false}, {"full", 0, true, false},    {"Empty", 0, true, true},
      {"Ref", 0, true, true},   {"Missing", 0, false, true}, {"List", 0, true, true},
      {"List", 1, true, false}, {"Missing", 1, false, true},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.flags));
    EXPECT_EQ(prefs_.Exists(Opts(c.name, c.flags)), c.exists);
    EXPECT_EQ(prefs_.IsEmpty(Opts(c.name, c.flags)), c.empty);
    if (c.flags == 0) {
      EXPECT_EQ(prefs_.ExistsByName(S(c.name)), c.exists);
      EXPECT_EQ(prefs_.IsEmptyByName(S(c.name)), c.empty);
    }
  }
  // Four names: Full, Empty, Ref and List. None of the checks above created Missing.
  EXPECT_EQ(prefs_.GetCount(), 4);
  // Removal matches names in any case, and removing a missing name leaves the count unchanged, so
  // the count falls only to 3.
  prefs_.RemoveByName(S("FULL"));
  prefs_.Remove(Opts("Missing"));
  EXPECT_FALSE(prefs_.ExistsByName(S("Full")));
  EXPECT_EQ(prefs_.GetCount(), 3);
}

TEST_F(EnvPreferencesTest, GetBoolParsesTheExpandedValue) {
  Set("Yes", "yes");
  Set("No", "NO");
  Set("One", "1");
  Set("Blank", " True");
  Set("Ref", "$(Yes)");
  const struct {
    const char* name;
    bool default_value;
    bool expected;
  } cases[] = {{"Yes", false, true},   {"No", true, false},     {"One", true, true},
               {"One", false, false},  {"Blank", false, false}, {"Ref", false, true},
               {"Missing", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefs_.GetBoolByName(S(c.name), c.default_value), c.expected);
  }
}

TEST_F(EnvPreferencesTest, SwitchesChainAndMakeOptsHasNoFlags) {
  EXPECT_TRUE(prefs_.GetExpandVariables());
  EXPECT_TRUE(prefs_.GetUndefinedAsEmpty());
  // Each setter returns the accessor itself, so calls can be chained.
  EXPECT_EQ(&prefs_.SetExpandVariables(false).SetUndefinedAsEmpty(false), &prefs_);
  EXPECT_FALSE(prefs_.GetExpandVariables());
  EXPECT_FALSE(prefs_.GetUndefinedAsEmpty());
  const env_EnvOptsC opts = prefs_.MakeOpts(S("Name"));
  EXPECT_EQ(Utf8(opts.GetName()), "Name");
  EXPECT_EQ(opts.GetFlags(), 0);
}

TEST(EnvPreferencesStoreTest, NullStoreMeansTheCurrentContextsStore) {
  ContextScope outer;
  {
    ContextScope inner;
    // Built without a store, the accessor uses the store of the current context, here the inner
    // one.
    EnvPreferencesC prefs;
    EXPECT_EQ(prefs.GetStore(), &inner.Store());
    prefs.SetValueByName(S("Name"), S("v"));
    // The lowercase lookup finds "Name", so the store matches names in any case.
    EXPECT_EQ(Utf8(inner.Store().Find(env_EnvOptsC(S("name")))->GetValue()), "v");
  }
  // Once the inner context is popped, a new accessor works on the outer context's store.
  EnvPreferencesC prefs;
  EXPECT_EQ(prefs.GetStore(), &outer.Store());
  // ContextScope gives each context an empty store with no layer below, so the value written in
  // the inner store never reaches the outer one.
  EXPECT_FALSE(prefs.ExistsByName(S("Name")));
}

}  // namespace
