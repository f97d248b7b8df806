/*
 * Exercises the parameter classes through their public operations: single values, values computed
 * on first read, filtered lists and their cursor, the env_ParamRefC handle, and the two element
 * managers. Values walks a parameter from MoveFirst for GetCount steps, so it leaves a list's
 * cursor on its last value, and several tests move the cursor again before changing the list.
 * ListOf adds kEnvOptMultiValued and fills the list through AddValue, so the rules already filter
 * the input. The counting functions let a test tell a function that was attached from one that
 * ran. Each test builds its own parameters.
 */
#include "common/prefs/env_param.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Every parameter gets the name "Pref" unless a test passes its own.
env_EnvOptsC Opts(std::int32_t flags, const char* name = "Pref") {
  return env_EnvOptsC(S(name), flags);
}

// Every value of a parameter from the first; leaves the cursor on the last value.
std::vector<std::string> Values(KrlEnvParamI& param) {
  std::vector<std::string> values;
  // An empty parameter gives no values, and its cursor is left alone.
  if (param.IsEmpty()) return values;
  param.MoveFirst();
  // Counts steps instead of testing IsAtLast; the final MoveNext stays on the last value and
  // changes nothing.
  for (std::int32_t i = 0; i < param.GetCount(); ++i) {
    values.push_back(Utf8(param.GetValue()));
    param.MoveNext();
  }
  return values;
}

using Texts = std::vector<std::string>;

// A value function: writes its text and counts its calls.
class CountingValueC : public env_FunctionI {
 public:
  explicit CountingValueC(const char* text) : text_(text) {}
  // Overwrites whatever it is given, so as a value function it yields exactly its text. Used
  // through ApplyFunction, it replaces the stored value.
  bool Apply(StringC& value) override {
    ++calls;
    value = S(text_);
    return true;
  }
  int calls = 0;

 private:
  const char* text_;
};

// A comparison that counts the values it is shown.
class CountingEqualC : public env_FunStrCmpEqC {
 public:
  using env_FunStrCmpEqC::env_FunStrCmpEqC;
  // Counts every value it sees, then answers as the base comparison's Matches does.
  bool Apply(StringC& value) override {
    ++calls;
    return Matches(value);
  }
  int calls = 0;
};

// Appends "!" to every value it is given.
class ExclaimC : public env_FunctionI {
 public:
  bool Apply(StringC& value) override {
    value.Append(S("!"));
    // Answers false, so ApplyToAll on a single value answers false, while on a list it still
    // answers true.
    return false;
  }
};

std::unique_ptr<env_FilteredMultiParamC> ListOf(std::int32_t flags, const Texts& values) {
  // Callers pass 0 for a plain list. Rejected values are simply missing, because the answers of
  // AddValue are ignored.
  auto list = env_FilteredMultiParamC::FromOptions(Opts(flags | kEnvOptMultiValued));
  for (const std::string& value : values) list->AddValue(S(value.c_str()), false);
  return list;
}

// Single values.

TEST(MonoParamTest, StartsEmptyWithEmptyOptions) {
  env_MonoParamC param;
  EXPECT_TRUE(param.IsEmpty());
  EXPECT_EQ(param.GetCount(), 0);
  EXPECT_EQ(Utf8(param.GetValue()), "");
  EXPECT_TRUE(param.GetOptions()->GetName().IsEmpty());
  EXPECT_EQ(param.GetOptions()->GetFlags(), 0);
}

TEST(MonoParamTest, AddValueFillsOnlyAnEmptyValue) {
  env_MonoParamC param;
  // AddValue on a single value fills it only while it is empty; RemoveCurrent reopens it.
  EXPECT_TRUE(param.AddValue(S("first"), false));
  EXPECT_EQ(Utf8(param.GetValue()), "first");
  EXPECT_FALSE(param.AddValue(S("second"), false));
  EXPECT_EQ(Utf8(param.GetValue()), "first");
  EXPECT_EQ(param.GetCount(), 1);
  param.RemoveCurrent();
  EXPECT_TRUE(param.IsEmpty());
  EXPECT_TRUE(param.AddValue(S("third"), false));
  EXPECT_EQ(Utf8(param.GetValue()), "third");
}

TEST(MonoParamTest, HasNoCursor) {
  auto param = env_MonoParamC::FromValue(S("v"));
  // None of these moves has any effect on a single value.
  param->MoveToEnd();
  param->MoveNext();
  param->MovePrevious();
  EXPECT_TRUE(param->IsAtFirst());
  EXPECT_TRUE(param->IsAtLast());
  EXPECT_EQ(Utf8(param->GetValue()), "v");
  param->MoveFirst();
  EXPECT_EQ(Utf8(param->GetValue()), "v");
}

TEST(MonoParamTest, CopiesTakeTheValueWithEmptyOptions) {
  auto original = env_MonoParamC::FromValue(S("value"));
  // The flag set on the original does not reach the copy, and changing the copy leaves the
  // original's value alone.
  original->GetOptions()->SetFlags(kEnvOptPersistent, true);
  auto copy = env_MonoParamC::FromParam(*original);
  EXPECT_EQ(Utf8(copy->GetValue()), "value");
  EXPECT_EQ(copy->GetOptions()->GetFlags(), 0);
  copy->SetValue(S("changed"));
  EXPECT_EQ(Utf8(original->GetValue()), "value");
}

TEST(MonoParamTest, FunctionsSeeTheValueItself) {
  auto param = env_MonoParamC::FromValue(S("abc"));
  env_FunStrCmpEqC abc(S("abc"));
  env_FunStrCmpEqC other(S("x"));
  // Both operations apply the function to the stored text itself. ExclaimC changes that text in
  // place, and a null function answers false.
  EXPECT_TRUE(param->AnyMatches(&abc));
  EXPECT_FALSE(param->AnyMatches(&other));
  EXPECT_TRUE(param->ApplyToAll(&abc));
  ExclaimC exclaim;
  EXPECT_FALSE(param->ApplyToAll(&exclaim));
  EXPECT_EQ(Utf8(param->GetValue()), "abc!");
  EXPECT_FALSE(param->ApplyToAll(nullptr));
}

TEST(FilteredMonoParamTest, FromOptionsCopiesNameAndFlags) {
  auto param = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptUserSymbol, "LogFile"));
  EXPECT_EQ(Utf8(param->GetOptions()->GetName()), "LogFile");
  EXPECT_EQ(param->GetOptions()->GetFlags(), kEnvOptUserSymbol);
  EXPECT_TRUE(param->IsEmpty());
  EXPECT_EQ(param->GetValueFunction(), nullptr);
}

// Values computed on first read.

TEST(ComputedParamTest, ReadTwiceCallsTheFunctionOnce) {
  CountingValueC function("computed");
  auto param = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptComputedOnRead));
  // ApplyToAll reaches the virtual ApplyFunction, which attaches the function while the bit is
  // set; it answers true without running it.
  EXPECT_TRUE(param->ApplyToAll(&function));  // attaches, does not run
  EXPECT_EQ(function.calls, 0);
  EXPECT_EQ(param->GetValueFunction(), &function);

  // The first read runs the function and clears the bit, so the second read returns the stored
  // text.
  EXPECT_EQ(Utf8(param->GetValue()), "computed");
  EXPECT_EQ(Utf8(param->GetValue()), "computed");
  EXPECT_EQ(function.calls, 1);
  EXPECT_FALSE(param->GetOptions()->HasFlags(kEnvOptComputedOnRead));
}

TEST(ComputedParamTest, SetBeforeReadNeverCallsTheFunction) {
  CountingValueC function("computed");
  auto param = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptComputedOnRead));
  param->ApplyToAll(&function);
  // SetValue clears the bit, so the attached function is never called.
  param->SetValue(S("given"));
  EXPECT_FALSE(param->GetOptions()->HasFlags(kEnvOptComputedOnRead));
  EXPECT_EQ(Utf8(param->GetValue()), "given");
  EXPECT_EQ(function.calls, 0);
}

TEST(ComputedParamTest, WithoutAFunctionReadsEmptyAndStopsComputing) {
  auto param = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptComputedOnRead));
  // With no function attached, the read yields the empty text and stops any later computation.
  EXPECT_EQ(Utf8(param->GetValue()), "");
  EXPECT_FALSE(param->GetOptions()->HasFlags(kEnvOptComputedOnRead));
}

TEST(ComputedParamTest, EachParameterGetsItsOwnValue) {
  // Two parameters of the same preference in stores that belong to no context: each read sets
  // the value of the parameter read, and only of it.
  CountingValueC function("dn");
  auto first = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptComputedOnRead, "UserDN"));
  first->ApplyToAll(&function);
  // The copy keeps the bit and the same function pointer but has no value of its own yet.
  auto second = env_FilteredMonoParamC::FromParam(*first);
  EXPECT_EQ(second->GetValueFunction(), &function);

  EXPECT_EQ(Utf8(first->GetValue()), "dn");
  EXPECT_EQ(first->StoredValue().Length(), 2);
  EXPECT_TRUE(second->StoredValue().IsEmpty());
  EXPECT_TRUE(second->GetOptions()->HasFlags(kEnvOptComputedOnRead));
  EXPECT_EQ(Utf8(second->GetValue()), "dn");
  // The counter is shared: one run for each parameter, and the first parameter is not computed
  // again.
  EXPECT_EQ(function.calls, 2);
  EXPECT_EQ(Utf8(first->GetValue()), "dn");
  EXPECT_EQ(function.calls, 2);
}

TEST(ComputedParamTest, AttachesOnlyTheFirstFunctionAndOnlyWhenComputed) {
  CountingValueC first("one");
  CountingValueC second("two");
  auto computed = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptComputedOnRead));
  EXPECT_TRUE(computed->ApplyToAll(&first));
  // A second function is applied to the stored value instead.
  EXPECT_TRUE(computed->ApplyToAll(&second));
  // The second function ran at once and wrote "two" into the stored value, while the bit stays set
  // and the first function stays attached.
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(computed->GetValueFunction(), &first);

  auto plain = env_FilteredMonoParamC::FromOptions(Opts(0));
  // Without the bit the function runs at once and writes "one" into the stored value, which is
  // what GetValue returns.
  EXPECT_TRUE(plain->ApplyToAll(&first));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(plain->GetValueFunction(), nullptr);
  EXPECT_EQ(Utf8(plain->GetValue()), "one");
}

TEST(ComputedParamTest, AnyMatchesAlwaysAppliesTheFunction) {
  CountingEqualC equal(S(""));
  auto param = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptComputedOnRead));
  // AnyMatches calls the base ApplyFunction directly, so the comparison runs on the stored text
  // and nothing gets attached.
  EXPECT_TRUE(param->AnyMatches(&equal));
  EXPECT_EQ(equal.calls, 1);
  EXPECT_EQ(param->GetValueFunction(), nullptr);
}

// Lists of values.

TEST(FilteredMultiParamTest, UniqueListKeepsOneOfEachAndNoEmptyValue) {
  auto list = env_FilteredMultiParamC::FromOptions(Opts(3));
  EXPECT_TRUE(list->AddValue(S("a"), false));
  EXPECT_TRUE(list->AddValue(S("b"), false));
  EXPECT_FALSE(list->AddValue(S("a"), false));
  EXPECT_TRUE(list->AddValue(S("A"), false));  // letter case is significant
  EXPECT_FALSE(list->AddValue(S(""), false));
  // Each add leaves the cursor past the end, where GetValue answers the empty text.
  EXPECT_EQ(Utf8(list->GetValue()), "");  // the cursor stands past the end after an add
  list->MoveFirst();
  EXPECT_EQ(Utf8(list->GetValue()), "a");
  EXPECT_EQ(Values(*list), (Texts{"a", "b", "A"}));
}

TEST(FilteredMultiParamTest, RulesFollowTheOptions) {
  const struct {
    std::int32_t flags;
    Texts kept;
  } cases[] = {
      {kEnvOptMultiValued, {"a", "b", "a"}},
      {kEnvOptMultiValued | kEnvOptUniqueValues, {"a", "b"}},
      {kEnvOptMultiValued | kEnvOptEmptyAllowed, {"a", "", "b", "a", ""}},
      {kEnvOptMultiValued | kEnvOptUniqueValues | kEnvOptEmptyAllowed, {"a", "", "b"}},
      // Sorted lists keep insertion order too.
      {kEnvOptMultiValued | kEnvOptSortedValues, {"a", "b", "a"}},
  };
  for (const auto& c : cases) {
    // The same input for every row. Example: with both unique and empty values allowed, the first
    // "" is kept and the second is dropped.
    auto list = ListOf(c.flags, {"a", "", "b", "a", ""});
    EXPECT_EQ(Values(*list), c.kept) << c.flags;
  }
}

TEST(FilteredMultiParamTest, CursorMovesWithinTheList) {
  auto list = ListOf(0, {"a", "b", "c"});
  // ListOf leaves the cursor past the end, which counts as being at the last value but not at the
  // first.
  EXPECT_FALSE(list->IsAtFirst());  // past the end
  EXPECT_TRUE(list->IsAtLast());
  list->MoveFirst();
  EXPECT_TRUE(list->IsAtFirst());
  EXPECT_FALSE(list->IsAtLast());
  // On the first value MovePrevious stays there.
  list->MovePrevious();
  EXPECT_EQ(Utf8(list->GetValue()), "a");
  list->MoveNext();
  EXPECT_EQ(Utf8(list->GetValue()), "b");
  EXPECT_FALSE(list->IsAtFirst());
  EXPECT_FALSE(list->IsAtLast());
  list->MoveNext();
  // The second MoveNext finds no next node and stays on "c".
  list->MoveNext();
  EXPECT_EQ(Utf8(list->GetValue()), "c");
  EXPECT_TRUE(list->IsAtLast());
  list->MoveToEnd();
  EXPECT_EQ(Utf8(list->GetValue()), "");
  // From past the end MovePrevious goes to the last value.
  list->MovePrevious();
  EXPECT_EQ(Utf8(list->GetValue()), "c");
  list->MovePrevious();
  EXPECT_EQ(Utf8(list->GetValue()), "b");
}

TEST(FilteredMultiParamTest, EmptyListAnswersWithoutValues) {
  auto list = env_FilteredMultiParamC::FromOptions(Opts(kEnvOptMultiValued));
  EXPECT_TRUE(list->IsEmpty());
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_TRUE(list->IsAtFirst());
  EXPECT_TRUE(list->IsAtLast());
  EXPECT_EQ(Utf8(list->GetValue()), "");
  // On an empty list every cursor move and removal does nothing.
  list->RemoveCurrent();
  list->MoveFirst();
  list->MoveNext();
  list->MovePrevious();
  EXPECT_TRUE(list->IsEmpty());
  CountingEqualC equal(S(""));
  // The search starts past the end, so the comparison is never called.
  EXPECT_FALSE(list->AnyMatches(&equal));
  EXPECT_EQ(equal.calls, 0);
}

TEST(FilteredMultiParamTest, RemoveCurrentMovesTheCursorBack) {
  const struct {
    int position;  // moves from the first value; -1 past the end
    Texts left;
    const char* current;
  } cases[] = {
      {0, {"b", "c"}, "b"},  // the first: the cursor on the new first value
      {1, {"a", "c"}, "a"},  // elsewhere: on the previous value
      {2, {"a", "b"}, "b"},
      {-1, {"a", "b", "c"}, ""},  // past the end: nothing
  };
  for (const auto& c : cases) {
    auto list = ListOf(0, {"a", "b", "c"});
    if (c.position >= 0) {
      list->MoveFirst();
      for (int i = 0; i < c.position; ++i) list->MoveNext();
    }
    // With -1 the cursor is still past the end from ListOf, so nothing is removed.
    list->RemoveCurrent();
    EXPECT_EQ(Utf8(list->GetValue()), c.current) << c.position;
    EXPECT_EQ(Values(*list), c.left) << c.position;
  }
  auto single = ListOf(0, {"only"});
  single->MoveFirst();
  // Removing the only value leaves the cursor past the end, hence the empty text.
  single->RemoveCurrent();
  EXPECT_TRUE(single->IsEmpty());
  EXPECT_EQ(Utf8(single->GetValue()), "");
}

TEST(FilteredMultiParamTest, SetValueReplacesTheCurrentValueUnderTheRules) {
  // Unique list a, b, c with the cursor on b.
  const struct {
    const char* value;
    Texts after;
    const char* current;
  } cases[] = {
      {"x", {"a", "x", "c"}, "x"},  // replaced
      {"b", {"a", "b", "c"}, "b"},  // the same value: nothing
      {"c", {"a", "c"}, "a"},       // listed elsewhere: the current one is removed
      {"", {"a", "b", "c"}, "b"},   // empty: ignored
  };
  for (const auto& c : cases) {
    auto list = ListOf(kEnvOptUniqueValues, {"a", "b", "c"});
    list->MoveFirst();
    list->MoveNext();
    list->SetValue(S(c.value));
    // Checked before Values, because Values moves the cursor to the last value.
    EXPECT_EQ(Utf8(list->GetValue()), c.current) << c.value;
    EXPECT_EQ(Values(*list), c.after) << c.value;
  }
}

TEST(FilteredMultiParamTest, SetValueAddsToAnEmptyListOrPastTheEnd) {
  auto list = env_FilteredMultiParamC::FromOptions(Opts(3));
  list->SetValue(S("a"));
  EXPECT_EQ(Values(*list), (Texts{"a"}));
  // Values left the cursor on "a"; without MoveToEnd, "b" would replace it instead of being
  // appended.
  list->MoveToEnd();
  list->SetValue(S("b"));
  list->MoveToEnd();
  list->SetValue(S("a"));  // unique: not added again
  EXPECT_EQ(Values(*list), (Texts{"a", "b"}));

  auto with_empty = env_FilteredMultiParamC::FromOptions(Opts(kEnvOptEmptyAllowed | 1));
  // With empty values allowed, an empty list takes even the empty text.
  with_empty->SetValue(S(""));
  EXPECT_EQ(Values(*with_empty), (Texts{""}));
}

TEST(FilteredMultiParamTest, ApplyToAllVisitsEveryValueThenGoesToTheFirst) {
  auto list = ListOf(0, {"a", "b"});
  ExclaimC exclaim;
  // The list answers true even though ExclaimC answers false for every value.
  EXPECT_TRUE(list->ApplyToAll(&exclaim));
  EXPECT_TRUE(list->IsAtFirst());
  EXPECT_EQ(Utf8(list->GetValue()), "a!");
  EXPECT_EQ(Values(*list), (Texts{"a!", "b!"}));
}

TEST(FilteredMultiParamTest, AnyMatchesSearchesFromTheCursor) {
  auto list = ListOf(0, {"a", "b", "a", "c"});
  env_FunStrCmpEqC find_a(S("a"));
  list->MoveFirst();
  list->MoveNext();
  // The search starts on "b" and stops on the second "a", so the next value is "c".
  EXPECT_TRUE(list->AnyMatches(&find_a));  // the second "a"
  list->MoveNext();
  EXPECT_EQ(Utf8(list->GetValue()), "c");

  list->MoveFirst();
  list->MoveNext();
  list->MoveNext();
  list->MoveNext();
  env_FunStrCmpEqC find_b(S("b"));
  // After three steps the cursor is on "c"; the failed search leaves it past the end.
  EXPECT_FALSE(list->AnyMatches(&find_b));  // "b" lies before the cursor
  EXPECT_EQ(Utf8(list->GetValue()), "");    // past the end

  CountingEqualC counting(S("a"));
  // Starting past the end, the search calls nothing.
  EXPECT_FALSE(list->AnyMatches(&counting));
  EXPECT_EQ(counting.calls, 0);
}

TEST(FilteredMultiParamTest, FromParamCopiesValuesUnderTheNewRules) {
  auto source = ListOf(0, {"a", "b", "a", "c"});
  source->MoveFirst();
  // Walks the source from its first value, and the copy's rules drop the second "a".
  auto copy = env_FilteredMultiParamC::FromParam(Opts(3, "Copy"), *source);
  EXPECT_TRUE(source->IsAtLast());
  EXPECT_EQ(Utf8(source->GetValue()), "c");
  EXPECT_TRUE(copy->IsAtFirst());
  EXPECT_EQ(Utf8(copy->GetValue()), "a");
  EXPECT_EQ(Utf8(copy->GetOptions()->GetName()), "Copy");
  EXPECT_EQ(Values(*copy), (Texts{"a", "b", "c"}));

  auto empty_source = env_FilteredMultiParamC::FromOptions(Opts(1));
  EXPECT_TRUE(env_FilteredMultiParamC::FromParam(Opts(1), *empty_source)->IsEmpty());

  auto single = env_MonoParamC::FromValue(S("one"));
  // A single value is always at its last value, so exactly one value is copied.
  EXPECT_EQ(Values(*env_FilteredMultiParamC::FromParam(Opts(1), *single)), (Texts{"one"}));
}

TEST(FilteredMultiParamTest, FromMonoTakesTheValueAsItsOnlyElement) {
  auto single = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptUniqueValues, "Name"));
  single->SetValue(S("v"));
  auto list = env_FilteredMultiParamC::FromMono(*single);
  EXPECT_EQ(list->GetOptions()->GetFlags(), kEnvOptUniqueValues | kEnvOptMultiValued);
  EXPECT_EQ(Utf8(list->GetOptions()->GetName()), "Name");
  EXPECT_TRUE(list->IsAtFirst());
  EXPECT_EQ(Utf8(list->GetValue()), "v");
  EXPECT_EQ(list->GetCount(), 1);

  // Taken without the rules, so also an empty value.
  auto empty = env_FilteredMonoParamC::FromOptions(Opts(0));
  // An empty value is kept even though the options do not allow empty values.
  EXPECT_EQ(Values(*env_FilteredMultiParamC::FromMono(*empty)), (Texts{""}));
}

TEST(MultiParamTest, PlainListTakesEveryValue) {
  // The flags reach only the list object and the options stay empty, so duplicates and empty
  // values are all kept, in insertion order.
  auto list = env_MultiParamC::FromFlags(true, true);
  EXPECT_TRUE(list->GetOptions()->GetName().IsEmpty());
  EXPECT_TRUE(list->AddValue(S("b"), false));
  EXPECT_TRUE(list->AddValue(S("a"), false));
  EXPECT_TRUE(list->AddValue(S("b"), false));
  EXPECT_TRUE(list->AddValue(S(""), false));
  EXPECT_EQ(Values(*list), (Texts{"b", "a", "b", ""}));
  // Values left the cursor on the last value, ""; past the end, "z" is appended instead of
  // replacing it.
  list->MoveToEnd();
  list->SetValue(S("z"));  // past the end: appended
  list->MoveFirst();
  list->SetValue(S("y"));
  EXPECT_EQ(Values(*list), (Texts{"y", "a", "b", "", "z"}));
}

TEST(MultiParamTest, AddingWhileOnAValueMovesTheCursorPastTheEnd) {
  // The plain list, the filtered one and a handle that owns a list answer alike.
  std::vector<std::unique_ptr<KrlEnvParamI>> lists;
  lists.push_back(env_MultiParamC::FromFlags(false, false));
  lists.push_back(env_FilteredMultiParamC::FromOptions(Opts(kEnvOptMultiValued)));
  lists.push_back(env_ParamRefC::FromOptions(Opts(kEnvOptMultiValued)));
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    KrlEnvParamI& list = *lists[i];
    ASSERT_TRUE(list.AddValue(S("a"), false));
    ASSERT_TRUE(list.AddValue(S("b"), false));
    list.MoveFirst();
    ASSERT_EQ(Utf8(list.GetValue()), "a");
    // The add moves the cursor off "a" to past the end, for the plain list, the filtered list and
    // the handle alike.
    EXPECT_TRUE(list.AddValue(S("c"), false));
    // Past the end: no current value, and a value set now is appended, not put over "a".
    EXPECT_EQ(Utf8(list.GetValue()), "");
    EXPECT_FALSE(list.IsAtFirst());
    list.SetValue(S("d"));
    EXPECT_EQ(Values(list), (Texts{"a", "b", "c", "d"}));
  }
}

// Handles.

TEST(ParamRefTest, DefaultIsAnEmptySingleValue) {
  env_ParamRefC param;
  EXPECT_FALSE(param.IsMulti());
  EXPECT_TRUE(param.IsEmpty());
  EXPECT_TRUE(param.GetOptions()->GetName().IsEmpty());
  EXPECT_EQ(param.GetOptions()->GetFlags(), 0);
}

TEST(ParamRefTest, FromOptionsChoosesSingleOrList) {
  const struct {
    std::int32_t flags;
    bool multi;
  } cases[] = {{0, false}, {kEnvOptComputedOnRead, false}, {1, true}, {3, true}, {9, true}};
  for (const auto& c : cases) {
    // Whether the handle holds a list follows from the multi-valued bit alone. The flags are kept
    // as given, and no parameter starts with a value.
    auto param = env_ParamRefC::FromOptions(Opts(c.flags, "LogFile"));
    EXPECT_EQ(param->IsMulti(), c.multi) << c.flags;
    EXPECT_EQ(param->GetOptions()->GetFlags(), c.flags);
    EXPECT_EQ(Utf8(param->GetOptions()->GetName()), "LogFile");
    EXPECT_EQ(param->GetCount(), 0);
  }
}

TEST(ParamRefTest, ForwardsToTheOwnedParameter) {
  auto list = env_ParamRefC::FromOptions(Opts(3));
  EXPECT_TRUE(list->AddValue(S("a"), false));
  EXPECT_TRUE(list->AddValue(S("b"), false));
  EXPECT_FALSE(list->AddValue(S("a"), false));
  list->MoveFirst();
  list->MoveNext();
  EXPECT_TRUE(list->IsAtLast());
  // The cursor is on the last value, "b"; removing it moves the cursor back to "a".
  list->RemoveCurrent();
  EXPECT_EQ(Values(*list), (Texts{"a"}));
  // The handle hands out the owned parameter's own options, not a copy.
  EXPECT_EQ(list->GetOptions(), list->GetParam()->GetOptions());

  auto single = env_ParamRefC::FromOptions(Opts(0));
  single->SetValue(S("v"));
  // The single value is already set, so AddValue refuses the new one.
  EXPECT_FALSE(single->AddValue(S("w"), false));
  EXPECT_EQ(Utf8(single->GetValue()), "v");
  env_FunStrCmpEqC v(S("v"));
  EXPECT_TRUE(single->AnyMatches(&v));
}

TEST(ParamRefTest, AddValueTurnsASingleValueIntoAListOnceItsOptionsAskForOne) {
  auto param = env_ParamRefC::FromOptions(Opts(0));
  param->SetValue(S("first"));
  param->GetOptions()->SetFlags(kEnvOptMultiValued, true);
  EXPECT_FALSE(param->IsMulti());
  // SetValue replaces the single value; only AddValue turns the parameter into a list.
  param->SetValue(S("replaced"));  // only AddValue converts
  EXPECT_FALSE(param->IsMulti());

  EXPECT_TRUE(param->AddValue(S("second"), false));
  EXPECT_TRUE(param->IsMulti());
  EXPECT_EQ(Values(*param), (Texts{"replaced", "second"}));
  // It stays a list when the bit goes again.
  param->GetOptions()->SetFlags(kEnvOptMultiValued, false);
  // Clearing the bit does not turn the list back, and AddValue still appends.
  EXPECT_TRUE(param->AddValue(S("third"), false));
  EXPECT_EQ(Values(*param), (Texts{"replaced", "second", "third"}));
}

TEST(ParamRefTest, CopyOfAListIsIndependent) {
  auto original = env_ParamRefC::FromOptions(Opts(3, "TrustedLocations"));
  original->AddValue(S("a"), false);
  original->AddValue(S("b"), false);
  auto copy = env_ParamRefC::FromParam(*original);
  EXPECT_TRUE(copy->IsMulti());
  EXPECT_EQ(copy->GetOptions()->GetFlags(), 3);
  EXPECT_EQ(Utf8(copy->GetOptions()->GetName()), "TrustedLocations");
  EXPECT_EQ(Values(*copy), (Texts{"a", "b"}));

  // Changes made after the copy stay on their own side.
  copy->AddValue(S("c"), false);
  original->MoveFirst();
  original->RemoveCurrent();
  EXPECT_EQ(Values(*copy), (Texts{"a", "b", "c"}));
  EXPECT_EQ(Values(*original), (Texts{"b"}));
}

TEST(ParamRefTest, CopyOfASingleValueKeepsValueFlagsAndFunction) {
  CountingValueC function("made");
  auto original = env_ParamRefC::FromOptions(Opts(kEnvOptComputedOnRead | kEnvOptToBeSaved));
  original->ApplyToAll(&function);
  auto copy = env_ParamRefC::FromParam(*original);
  EXPECT_FALSE(copy->IsMulti());
  EXPECT_EQ(copy->GetOptions()->GetFlags(), kEnvOptComputedOnRead | kEnvOptToBeSaved);
  // The copy shares the function and computes on its own read; the original is never read, so the
  // count is 1.
  EXPECT_EQ(Utf8(copy->GetValue()), "made");
  EXPECT_EQ(function.calls, 1);

  auto plain = env_ParamRefC::FromOptions(Opts(0));
  plain->SetValue(S("v"));
  auto plain_copy = env_ParamRefC::FromParam(*plain);
  plain_copy->SetValue(S("w"));
  EXPECT_EQ(Utf8(plain->GetValue()), "v");
  EXPECT_EQ(Utf8(plain_copy->GetValue()), "w");
}

TEST(ParamRefTest, CopyOfASingleValueAskingForAListIsAList) {
  auto original = env_ParamRefC::FromOptions(Opts(0));
  original->SetValue(S("v"));
  original->GetOptions()->SetFlags(kEnvOptMultiValued, true);
  // The bit makes the copy a list holding the old value, while the original handle stays single.
  auto copy = env_ParamRefC::FromParam(*original);
  EXPECT_TRUE(copy->IsMulti());
  EXPECT_EQ(Values(*copy), (Texts{"v"}));
  EXPECT_FALSE(original->IsMulti());
}

TEST(ParamRefTest, CopyOfAListWhoseOptionsLostTheListBitIsStillAList) {
  auto original = env_ParamRefC::FromOptions(Opts(1));
  original->AddValue(S("a"), false);
  original->AddValue(S("b"), false);
  original->GetOptions()->SetFlags(kEnvOptMultiValued, false);
  // is_multi_ alone is enough to copy the handle as a list.
  auto copy = env_ParamRefC::FromParam(*original);
  EXPECT_TRUE(copy->IsMulti());
  EXPECT_EQ(Values(*copy), (Texts{"a", "b"}));
}

// Element managers.

TEST(EnvParamRefMemoryManagerTest, CopiesAndDestroysHandles) {
  stl_EnvParamRefMemoryManagerC manager;
  EXPECT_EQ(manager.Copy(0), 0u);
  // Destroying 0 does nothing.
  manager.Destroy(0);

  auto original = env_ParamRefC::FromOptions(Opts(1));
  original->AddValue(S("a"), false);
  const stl_Word word = manager.Copy(stl_WordOf(original.get()));
  ASSERT_NE(word, 0u);
  auto* copy = stl_PointerOf<env_ParamRefC>(word);
  EXPECT_NE(copy, original.get());
  EXPECT_EQ(Values(*copy), (Texts{"a"}));
  // The manager frees only the copy; the original still belongs to its unique_ptr.
  manager.Destroy(word);
  EXPECT_NE(dynamic_cast<stl_EnvParamRefMemoryManagerC*>(manager.Clone().get()), nullptr);
}

TEST(EnvMonoParamMemoryManagerTest, CopiesTheValueWithEmptyOptions) {
  stl_EnvMonoParamMemoryManagerC manager;
  EXPECT_EQ(manager.Copy(0), 0u);
  manager.Destroy(0);

  auto original = env_FilteredMonoParamC::FromOptions(Opts(kEnvOptUserSymbol));
  original->SetValue(S("v"));
  // The cast gives the word the env_MonoParamC pointer the manager reads back.
  const stl_Word word = manager.Copy(stl_WordOf(static_cast<env_MonoParamC*>(original.get())));
  auto* copy = stl_PointerOf<env_MonoParamC>(word);
  EXPECT_EQ(Utf8(copy->GetValue()), "v");
  // The copy keeps the value but drops the flags.
  EXPECT_EQ(copy->GetOptions()->GetFlags(), 0);
  manager.Destroy(word);
  EXPECT_NE(dynamic_cast<stl_EnvMonoParamMemoryManagerC*>(manager.Clone().get()), nullptr);
}

TEST(EnvMonoParamMemoryManagerTest, ListCopiesCopyEveryElement) {
  stl_ListC list(std::make_unique<stl_EnvMonoParamMemoryManagerC>());
  list.Insert(stl_WordOf(env_MonoParamC::FromValue(S("a")).release()));
  list.Insert(stl_WordOf(env_MonoParamC::FromValue(S("b")).release()));
  const stl_ListC copy(list);
  ASSERT_EQ(copy.Count(), 2);
  // Distinct words show that the copied list holds elements of its own.
  EXPECT_NE(copy.At(0), list.At(0));
  EXPECT_EQ(Utf8(stl_PointerOf<env_MonoParamC>(copy.At(1))->GetValue()), "b");
}

}  // namespace
