/*
 * Tests the case-insensitive name map of env_EnvironmentC. The cases cover lookup and creation
 * through Get, Find and Contains, the per-store null parameter that Find hands out for missing
 * names, and the ordered walk of ForEach, including removal during the walk. They also check
 * companion-suffix detection and the SetUnlessFixed lock check. Two randomized tests replay
 * inserts and removals against a std::map or std::set of lower-cased names and compare contents
 * and order. Layered stores, built by FromBase or by pushing context copies, are checked for copy
 * independence and for the SetInAllLayers, SetFlagsInAllLayers and CopyToBaseLayers walks.
 */
#include "common/prefs/env_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using env_test::ContextScope;
using env_test::Opts;
using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

// Get creates the parameter when the name is missing, so this helper adds an entry as well as
// writing its value.
void Set(env_EnvironmentI& store, const std::string& name, const std::string& value) {
  store.Get(Opts(name))->SetValue(S(value));
}

// Find never creates an entry; for a missing name it returns the store's null parameter, whose
// value is empty, so this yields "" rather than failing.
std::string Value(env_EnvironmentI& store, const std::string& name) {
  return Utf8(store.Find(Opts(name))->GetValue());
}

// Collects the names ForEach visits; stops after `limit` names.
class NameCollectorC : public env_OptFunctionI {
 public:
  // The default SIZE_MAX limit lets the walk visit every name.
  explicit NameCollectorC(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  // Returning false stops ForEach. With limit 2 the first call returns true (1 < 2) and the second
  // returns false, so exactly two names are collected.
  bool Apply(const StringC& name, KrlEnvParamI*) override {
    names.push_back(Utf8(name));
    return names.size() < limit_;
  }
  std::vector<std::string> names;

 private:
  std::size_t limit_;
};

TEST(EnvEnvironmentTest, NamesIgnoreLetterCase) {
  env_EnvironmentC store;
  // The first Get creates the entry; later lookups in any letter case must reach this same object.
  KrlEnvParamI* log_file = store.Get(Opts("LogFile"));
  log_file->SetValue(S("a.log"));
  EXPECT_EQ(store.Get(Opts("logfile")), log_file);
  EXPECT_EQ(store.Find(Opts("LOGFILE")), log_file);
  EXPECT_TRUE(store.Contains(S("lOgFiLe")));
  // The three differently cased lookups did not add entries.
  EXPECT_EQ(store.GetCount(), 1);
  // The stored name keeps the spelling of the identifier that created it.
  NameCollectorC names;
  store.ForEach(&names);
  EXPECT_EQ(names.names, std::vector<std::string>{"LogFile"});
}

TEST(EnvEnvironmentTest, ForEachVisitsNamesInCaseInsensitiveOrder) {
  env_EnvironmentC store;
  for (const char* name : {"beta", "Alpha", "_under", "ALPHA2", "Gamma", "alpha1", "delta"}) {
    Set(store, name, "x");
  }
  NameCollectorC names;
  store.ForEach(&names);
  // Lower-cased, "_" (0x5F) sorts before every letter.
  EXPECT_EQ(names.names, (std::vector<std::string>{"_under", "Alpha", "alpha1", "ALPHA2", "beta",
                                                   "delta", "Gamma"}));
  // The limit of 2 checks that ForEach honours a false return and stops early.
  NameCollectorC first_two(2);
  store.ForEach(&first_two);
  EXPECT_EQ(first_two.names, (std::vector<std::string>{"_under", "Alpha"}));
}

TEST(EnvEnvironmentTest, ForEachAllowsTheFunctionToRemoveItsEntry) {
  env_EnvironmentC store;
  for (const char* name : {"a", "b", "c"}) Set(store, name, "x");
  class RemoverC : public env_OptFunctionI {
   public:
    explicit RemoverC(env_EnvironmentI& store) : store_(store) {}
    bool Apply(const StringC& name, KrlEnvParamI*) override {
      visited.push_back(Utf8(name));
      // Removing the entry being visited must not cut the walk short: the test expects "b" and "c"
      // to be visited afterwards and the store to end empty.
      store_.Remove(StringC(name));
      return true;
    }
    std::vector<std::string> visited;

   private:
    env_EnvironmentI& store_;
  } remover(store);
  store.ForEach(&remover);
  EXPECT_EQ(remover.visited, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.GetCount(), 0);
}

TEST(EnvEnvironmentTest, FindNeverCreatesAndItsNullParameterStaysEmpty) {
  env_EnvironmentC store;
  // The flags in the identifier are not applied to the null parameter: it reports flags 0 even
  // though multi-valued was asked for.
  KrlEnvParamI* missing = store.Find(Opts("Missing", kEnvOptMultiValued));
  EXPECT_TRUE(missing->GetValue().IsEmpty());
  EXPECT_EQ(missing->GetOptions()->GetFlags(), 0);
  EXPECT_EQ(store.GetCount(), 0);
  EXPECT_FALSE(store.Contains(S("Missing")));

  // A caller that writes into the null parameter changes nothing that a later Find sees.
  missing->SetValue(S("junk"));
  missing->GetOptions()->SetFlags(kEnvOptMultiValued | kEnvOptToBeSaved, true);
  missing->AddValue(S("more"), false);  // turns the handle into a list
  // A Find on another missing name must see none of the writes made through the earlier handle: no
  // value, no flags, no name and no list entries.
  KrlEnvParamI* again = store.Find(Opts("Other"));
  EXPECT_TRUE(again->GetValue().IsEmpty());
  EXPECT_EQ(again->GetOptions()->GetFlags(), 0);
  EXPECT_TRUE(again->GetOptions()->GetName().IsEmpty());
  EXPECT_EQ(again->GetCount(), 0);
  // The handle given out before stays usable.
  EXPECT_EQ(ValuesOf(missing), (std::vector<std::string>{"junk", "more"}));

  // A value function attached to it is not run for a later reader.
  class ComputeC : public env_FunctionI {
   public:
    bool Apply(StringC& value) override {
      value = S("computed");
      return true;
    }
  } compute;
  // Writes to the null parameter, including a computed-on-read flag and a value function run over
  // it, must not leak into the next Find.
  again->GetOptions()->SetFlags(kEnvOptComputedOnRead, true);
  EXPECT_TRUE(again->ApplyToAll(&compute));
  KrlEnvParamI* third = store.Find(Opts("Third"));
  third->GetOptions()->SetFlags(kEnvOptComputedOnRead, true);
  EXPECT_TRUE(third->GetValue().IsEmpty());
  // None of the Finds above created an entry.
  EXPECT_EQ(store.GetCount(), 0);
}

TEST(EnvEnvironmentTest, EachStoreHasANullParameterOfItsOwn) {
  env_EnvironmentC first;
  env_EnvironmentC second;
  KrlEnvParamI* mine = first.Find(Opts("Missing"));
  KrlEnvParamI* other = second.Find(Opts("Missing"));
  // Each store owns a distinct null parameter.
  EXPECT_NE(mine, other);
  // What a caller does to one store's null parameter, and a Find in another store, leave each
  // alone: stores used on different threads never share it.
  mine->SetValue(S("kept"));
  second.Find(Opts("Else"));
  EXPECT_EQ(Utf8(mine->GetValue()), "kept");
  EXPECT_TRUE(other->GetValue().IsEmpty());
  EXPECT_EQ(first.GetCount(), 0);
  EXPECT_EQ(second.GetCount(), 0);
}

TEST(EnvEnvironmentTest, GetCreatesParametersFromTheIdentifier) {
  env_EnvironmentC store;
  // With flags 3 the new parameter is a list (IsMulti) with no values yet, and it keeps those
  // flags.
  KrlEnvParamI* list = store.Get(Opts("List", 3));
  EXPECT_EQ(store.GetCount(), 1);
  EXPECT_TRUE(static_cast<env_ParamRefC*>(list)->IsMulti());
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetOptions()->GetFlags(), 3);
  // With kEnvOptToBeSaved alone the parameter holds a single value, and its name keeps the
  // spelling given.
  KrlEnvParamI* single = store.Get(Opts("Single", kEnvOptToBeSaved));
  EXPECT_FALSE(static_cast<env_ParamRefC*>(single)->IsMulti());
  EXPECT_EQ(single->GetOptions()->GetFlags(), kEnvOptToBeSaved);
  EXPECT_EQ(Utf8(single->GetOptions()->GetName()), "Single");
  // An existing parameter keeps its own options whatever the identifier asks.
  EXPECT_EQ(store.Get(Opts("single", 3)), single);
  EXPECT_FALSE(static_cast<env_ParamRefC*>(single)->IsMulti());
}

TEST(EnvEnvironmentTest, RemoveDeletesTheEntryAndIgnoresMissingNames) {
  env_EnvironmentC store;
  Set(store, "Keep", "1");
  Set(store, "Drop", "2");
  // Remove matches names case-insensitively ("DROP" removes "Drop"), and removing an absent name
  // is a no-op.
  store.Remove(S("DROP"));
  store.Remove(S("NotThere"));
  EXPECT_EQ(store.GetCount(), 1);
  EXPECT_FALSE(store.Contains(S("Drop")));
  // A removed name can be created again, here under a different spelling, and reads back through
  // any case.
  Set(store, "drop", "3");
  EXPECT_EQ(Value(store, "Drop"), "3");
  EXPECT_EQ(Value(store, "Keep"), "1");
}

// The map against a model: random inserts and removals of names that differ only in case.
// The names ForEach visits, in lower case.
std::vector<std::string> LoweredNames(env_EnvironmentI& store) {
  NameCollectorC visited;
  store.ForEach(&visited);
  std::vector<std::string> lowered;
  for (std::string name : visited.names) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    lowered.push_back(name);
  }
  return lowered;
}

TEST(EnvEnvironmentTest, MapAgreesWithACaseInsensitiveModel) {
  env_EnvironmentC store;
  std::map<std::string, std::string> model;  // lower-cased name -> value
  // The fixed seed makes the 3000 steps reproducible, so a failure can be replayed.
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    // Only 300 distinct names are used, and about half are upper-cased, so the same name is often
    // set or removed under two spellings.
    std::string name = "Name" + std::to_string(random() % 300);
    if (random() % 2) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // About one step in three removes. The rest set the value to the step number, so a stale value
    // shows up as a mismatch.
    if (random() % 3 == 0) {
      store.Remove(S(name));
      model.erase(lower);
    } else {
      const std::string value = std::to_string(step);
      Set(store, name, value);
      model[lower] = value;
    }
  }
  // ASSERT stops here on a count mismatch, before the per-name and order checks run against a map
  // of the wrong size.
  ASSERT_EQ(store.GetCount(), static_cast<std::int32_t>(model.size()));
  const std::vector<std::string> lowered = LoweredNames(store);
  std::vector<std::string> expected;
  for (const auto& [name, value] : model) {
    expected.push_back(name);
    // Looking up by the lower-cased model key also checks that lookup ignores case.
    EXPECT_EQ(Value(store, name), value) << name;
  }
  // Equal lists mean the store holds exactly the model's names in case-insensitive order.
  EXPECT_EQ(lowered, expected);
}

// Names removed and set again, among neighbours that come and go meanwhile, keep the map in its
// order after every step.
TEST(EnvEnvironmentTest, NamesSetAgainAfterRemovalKeepTheOrder) {
  env_EnvironmentC store;
  std::set<std::string> model;  // lower-cased names
  // A fixed seed keeps the 600 steps reproducible.
  std::mt19937 random(11);
  const std::vector<std::string> names = {"a",  "B",  "ba", "BaseURL-Current", "baseurl-root",
                                          "bb", "C",  "ca", "Cb",              "d",
                                          "DA", "db", "e"};
  for (int step = 0; step < 600; ++step) {
    // Mostly the last few names, so that removed names come back while their places are known.
    const std::size_t pick = random() % 4 == 0 ? random() % names.size() : 3 + random() % 3;
    const std::string& name = names[pick];
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (random() % 2) {
      store.Remove(S(name));
      model.erase(lower);
    } else {
      Set(store, name, "v");
      model.insert(lower);
    }
    // The order is checked after every step, so the first step that breaks it is reported.
    ASSERT_EQ(LoweredNames(store), std::vector<std::string>(model.begin(), model.end()))
        << "step " << step;
  }
}

TEST(EnvEnvironmentTest, ANameSetAgainTakesItsPlaceWhenItsNeighboursChanged) {
  env_EnvironmentC store;
  for (const char* name : {"a", "c", "e", "g"}) Set(store, name, "v");
  store.Remove(S("c"));  // remembered before "e"
  store.Remove(S("e"));  // the place before "e" moves on to "g"
  Set(store, "d", "v");  // now between "a" and "g"
  Set(store, "C", "v");  // the remembered place (before "g") is no longer its own
  Set(store, "f", "v");
  Set(store, "E", "v");
  Set(store, "b", "v");
  NameCollectorC visited;
  store.ForEach(&visited);
  // Each re-added name found its true place even where its remembered place had changed.
  EXPECT_EQ(visited.names, (std::vector<std::string>{"a", "b", "C", "d", "E", "f", "g"}));
  store.Remove(S("g"));  // the last: remembered at the end
  store.Remove(S("a"));  // the first
  // "h" sorts after every name present, so it goes at the end.
  Set(store, "h", "v");
  // "G" was removed while last. It must now go before "h", not at the end it was remembered at.
  Set(store, "G", "v");
  // "A" was removed while first and must come back first.
  Set(store, "A", "v");
  NameCollectorC again;
  store.ForEach(&again);
  EXPECT_EQ(again.names, (std::vector<std::string>{"A", "b", "C", "d", "E", "f", "G", "h"}));
}

TEST(EnvEnvironmentTest, CompanionNamesEndInFixedOrFxd) {
  const struct {
    const char* name;
    std::int32_t suffix;
  } cases[] = {
      {"PrefFixed", 5},   {"preffixed", 5}, {"PrefFXD", 3}, {"aFxd", 3},
      {"Fixed", 0},       {"Fxd", 0},       {"Prefix", 0},  {"Fixe", 0},
      {"\u00c4Fixed", 5}, {"\u00c4fxd", 3}, {"\u00c4", 0},  {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompanionSuffixLength(S(c.name)), c.suffix) << c.name;
}

// The store tells names that cannot have a companion from those that may; it never misses one.
TEST(EnvEnvironmentTest, MayHaveCompanionFollowsTheCompanionsStored) {
  env_EnvironmentC store;
  store.Get(Opts("Pref"));
  store.Get(Opts("Other"));
  // Without any stored "Fixed" or "Fxd" name, the answer is a definite no.
  EXPECT_FALSE(store.MayHaveCompanion(S("Pref")));
  store.Get(Opts("PREFfixed"));
  store.Get(Opts("\u00c4bcFxd"));
  EXPECT_TRUE(store.MayHaveCompanion(S("pref")));
  EXPECT_TRUE(store.MayHaveCompanion(S("\u00e4BC")));
  // A layer copies the map, companions included.
  std::unique_ptr<env_EnvironmentC> layer = env_EnvironmentC::FromBase(&store);
  EXPECT_TRUE(layer->MayHaveCompanion(S("Pref")));
  store.Remove(S("prefFIXED"));
  EXPECT_FALSE(store.MayHaveCompanion(S("Pref")));
  EXPECT_TRUE(store.MayHaveCompanion(S("\u00c4bc")));
  store.Remove(S("\u00e4bcfxd"));
  EXPECT_FALSE(store.MayHaveCompanion(S("\u00c4bc")));
  EXPECT_TRUE(layer->MayHaveCompanion(S("Pref")));
}

TEST(EnvEnvironmentTest, SetUnlessFixedFollowsTheCompanions) {
  struct CaseT {
    const char* label;
    bool present;           // the preference exists before the call
    const char* companion;  // "" for none
    const char* companion_value;
    bool lock_check;
    bool expect_set;
  };
  // "True", "yes", "TRUE" and "Yes" lock the preference; "1" and "False" do not. "$(Other)" does
  // not lock although Other is "True", so the companion value is read raw. An absent preference
  // and a store with its lock check off are set whatever the companion says.
  const CaseT cases[] = {
      {"absent preference, companion true", false, "PrefFixed", "True", true, true},
      {"Fixed True", true, "PrefFixed", "True", true, false},
      {"Fixed yes in lower case", true, "PrefFixed", "yes", true, false},
      {"Fixed TRUE in capitals", true, "preffixed", "TRUE", true, false},
      {"Fxd Yes", true, "PrefFxd", "Yes", true, false},
      {"Fixed digit 1", true, "PrefFixed", "1", true, true},
      {"Fixed False", true, "PrefFixed", "False", true, true},
      {"companion read raw", true, "PrefFixed", "$(Other)", true, true},
      {"no companion", true, "", "", true, true},
      {"lock check off", true, "PrefFixed", "True", false, true},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.label);
    env_EnvironmentC store;
    Set(store, "Other", "True");
    if (c.present) Set(store, "Pref", "old");
    if (*c.companion) Set(store, c.companion, c.companion_value);
    // SetLockCheck returns the store itself, so calls can be chained.
    EXPECT_EQ(store.SetLockCheck(c.lock_check), &store);
    EXPECT_EQ(store.SetUnlessFixed(S("Pref"), S("new")), c.expect_set);
    // When the set is refused, the old value stays.
    EXPECT_EQ(Value(store, "Pref"), c.expect_set ? "new" : "old");
  }
}

TEST(EnvEnvironmentTest, SetUnlessFixedLooksAtFxdWhenFixedIsFalse) {
  env_EnvironmentC store;
  Set(store, "Pref", "old");
  Set(store, "PrefFixed", "False");
  Set(store, "PrefFxd", "True");
  // A "False" Fixed companion does not end the check: the "True" Fxd companion still locks the
  // preference.
  EXPECT_FALSE(store.SetUnlessFixed(S("Pref"), S("new")));
  // A companion itself is not locked by the store's check.
  EXPECT_TRUE(store.SetUnlessFixed(S("PrefFxd"), S("False")));
  // Once both companions are false, the preference can be set.
  EXPECT_TRUE(store.SetUnlessFixed(S("Pref"), S("new")));
  EXPECT_EQ(Value(store, "Pref"), "new");
}

TEST(EnvEnvironmentTest, LayerCopiesItsBaseAndChangesIndependently) {
  env_EnvironmentC base;
  Set(base, "Single", "one");
  KrlEnvParamI* base_list = base.Get(Opts("List", 3));
  base_list->AddValue(S("a"), false);
  base_list->AddValue(S("b"), false);
  base.Get(Opts("Saved", kEnvOptToBeSaved | kEnvOptUserSymbol))->SetValue(S("s"));

  std::unique_ptr<env_EnvironmentC> layer = env_EnvironmentC::FromBase(&base);
  EXPECT_EQ(layer->GetBase(), &base);
  // A new layer starts with its lock check on.
  EXPECT_TRUE(layer->GetLockCheck());
  EXPECT_EQ(layer->GetCount(), 3);
  EXPECT_EQ(Value(*layer, "single"), "one");
  KrlEnvParamI* layer_list = layer->Find(Opts("List"));
  // The layer holds its own copy of the list, not the base's object.
  EXPECT_NE(layer_list, base_list);
  EXPECT_EQ(ValuesOf(layer_list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(layer_list->GetOptions()->GetFlags(), 3);
  // The to-be-saved bit is cleared in the copies only.
  EXPECT_EQ(layer->Find(Opts("Saved"))->GetOptions()->GetFlags(), kEnvOptUserSymbol);
  EXPECT_EQ(base.Find(Opts("Saved"))->GetOptions()->GetFlags(),
            kEnvOptToBeSaved | kEnvOptUserSymbol);

  // Writes to the layer, a list append and a new name stay out of the base. A removal from the
  // base leaves the layer's copy.
  Set(*layer, "Single", "two");
  layer_list->AddValue(S("c"), false);
  Set(*layer, "New", "n");
  EXPECT_EQ(Value(base, "Single"), "one");
  EXPECT_EQ(ValuesOf(base_list), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(base.Contains(S("New")));
  base.Remove(S("Single"));
  EXPECT_EQ(Value(*layer, "Single"), "two");
}

TEST(EnvEnvironmentTest, FromBaseOfNullIsAnEmptyOutermostStore) {
  std::unique_ptr<env_EnvironmentC> store = env_EnvironmentC::FromBase(nullptr);
  EXPECT_EQ(store->GetBase(), nullptr);
  EXPECT_EQ(store->GetCount(), 0);
}

// Three layers with the top one current: an outermost store and two pushed contexts over it.
class EnvLayersTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so bottom_scope_ exists before the first PushCopy. The
  // middle context is pushed over it and the top context over the middle, leaving top_ current.
  EnvLayersTest()
      : middle_context_(GetCurrentContext()->PushCopy()),
        middle_(middle_context_->GetEnvironment()),
        top_context_(GetCurrentContext()->PushCopy()),
        top_(top_context_->GetEnvironment()) {}
  // Contexts are popped in reverse order of pushing; bottom_scope_ is destroyed after this body
  // runs.
  ~EnvLayersTest() override {
    top_context_->Pop();
    middle_context_->Pop();
  }

  // Innermost layer first, down to the outermost store.
  std::vector<env_EnvironmentI*> Layers() { return {top_, middle_, &bottom_}; }

  ContextScope bottom_scope_;
  env_EnvironmentC& bottom_ = bottom_scope_.Store();
  KRContextC* middle_context_;
  env_EnvironmentC* middle_;
  KRContextC* top_context_;
  env_EnvironmentC* top_;
};

TEST_F(EnvLayersTest, SetInAllLayersSetsAndCreatesEverywhere) {
  Set(bottom_, "Dir", "old");
  // Called on the bottom layer, the walk still starts at the current store.
  bottom_.SetInAllLayers(Opts("Dir"), S("new"));
  for (env_EnvironmentI* layer : Layers()) {
    EXPECT_EQ(Value(*layer, "Dir"), "new");
  }
}

TEST_F(EnvLayersTest, SetFlagsInAllLayersSkipsLayersWithoutTheName) {
  Set(*middle_, "Dir", "m");
  Set(*top_, "Dir", "t");
  // Called on the middle layer, the walk still reaches the top layer. The bottom layer has no
  // "Dir", and no entry is made there.
  middle_->SetFlagsInAllLayers(Opts("Dir"), kEnvOptToBeSaved);
  EXPECT_TRUE(top_->Find(Opts("Dir"))->GetOptions()->HasFlags(kEnvOptToBeSaved));
  EXPECT_TRUE(middle_->Find(Opts("Dir"))->GetOptions()->HasFlags(kEnvOptToBeSaved));
  EXPECT_FALSE(bottom_.Contains(S("Dir")));
}

TEST_F(EnvLayersTest, CopyToBaseLayersAddsUnderEachLayersRules) {
  // A single value fills an enclosing value only where it is empty.
  Set(bottom_, "Single", "kept");
  Set(*top_, "Single", "top");
  // A unique list takes each value once.
  KrlEnvParamI* bottom_list = bottom_.Get(Opts("List", 3));
  bottom_list->AddValue(S("b"), false);
  KrlEnvParamI* top_list = top_->Get(Opts("List", 3));
  for (const char* value : {"a", "b", "c"}) top_list->AddValue(S(value), false);

  // "Single" reaches the middle layer, where it was absent and so empty, but not the bottom layer,
  // which already holds "kept".
  top_->CopyToBaseLayers(Opts("Single"));
  top_->CopyToBaseLayers(Opts("List", 3));
  // A name absent from every layer is created empty in all three.
  top_->CopyToBaseLayers(Opts("Missing", 3));

  EXPECT_EQ(Value(bottom_, "Single"), "kept");
  EXPECT_EQ(Value(*middle_, "Single"), "top");
  // The bottom list keeps its "b" and gains only "a" and "c", appended after it in the order the
  // top list holds them.
  EXPECT_EQ(ValuesOf(bottom_list), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(ValuesOf(middle_->Find(Opts("List"))), (std::vector<std::string>{"a", "b", "c"}));
  for (env_EnvironmentI* layer : Layers()) {
    ASSERT_TRUE(layer->Contains(S("Missing")));
    EXPECT_EQ(layer->Find(Opts("Missing"))->GetCount(), 0);
  }
}

TEST_F(EnvLayersTest, StoreOutsideTheCurrentChainChangesOnlyItself) {
  env_EnvironmentC outside;
  std::unique_ptr<env_EnvironmentC> outside_layer = env_EnvironmentC::FromBase(&outside);
  // The walk starts at outside_layer itself and goes on to its base, not through the current
  // context's chain.
  outside_layer->SetInAllLayers(Opts("Dir"), S("x"));
  outside_layer->SetFlagsInAllLayers(Opts("Dir"), kEnvOptToBeSaved);
  EXPECT_EQ(Value(*outside_layer, "Dir"), "x");
  EXPECT_EQ(Value(outside, "Dir"), "x");
  EXPECT_TRUE(outside.Find(Opts("Dir"))->GetOptions()->HasFlags(kEnvOptToBeSaved));
  for (env_EnvironmentI* layer : Layers()) {
    EXPECT_FALSE(layer->Contains(S("Dir")));
  }
}

TEST(EnvEnvironmentTest, LayersOfAStoreOutsideTheCurrentContextStartAtTheStoreItself) {
  ContextScope context;
  env_EnvironmentC base;
  std::unique_ptr<env_EnvironmentC> layer = env_EnvironmentC::FromBase(&base);
  // The base is reached through the layer, while the current context's store stays untouched.
  layer->SetInAllLayers(Opts("Dir"), S("x"));
  EXPECT_EQ(Value(base, "Dir"), "x");
  EXPECT_EQ(Value(*layer, "Dir"), "x");
  EXPECT_FALSE(context.Store().Contains(S("Dir")));
}

}  // namespace
