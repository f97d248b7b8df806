#include "common/kit/variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/prefs/kit_context.h"
#include "platform/env.h"
#include "platform/testing/temp_root.h"

namespace {

struct VariableRow {
  const char* name;
  const char* value;
  bool environment;
  bool override;
};

std::vector<std::string> Describe(const krk_VariableListC& list) {
  std::vector<std::string> out;
  for (krk_ListIteratorC it(list); !it.AtEnd(); it.Next()) {
    auto* variable = static_cast<krk_VariableC*>(it.Current());
    out.push_back(variable->FormatAssignment() + (variable->IsEnvironment() ? " e" : "") +
                  (variable->IsOverride() ? " o" : ""));
  }
  return out;
}

// Adds every variable; refused ones are deleted. Returns how many were added.
int AddAll(krk_VariableListC* list, const std::vector<VariableRow>& rows) {
  int added = 0;
  for (const VariableRow& row : rows) {
    auto* variable = new krk_VariableC(row.name, row.value, row.environment, row.override);
    if (list->Add(variable)->Value() == variable) {
      ++added;
    } else {
      delete variable;
    }
  }
  return added;
}

// Sets and removes environment variables of the test.
class VariablesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", nullptr);
    plat::SetEnvironmentVariableW(u"VELDRANE_VAR_ONLY", nullptr);
  }
};

TEST_F(VariablesTest, TagCopiesItsTexts) {
  std::string name = "Name";
  krk_TagC tag(name.c_str(), nullptr);
  name[0] = 'X';
  EXPECT_STREQ(tag.GetName(), "Name");
  EXPECT_EQ(tag.GetValue(), nullptr);
  tag.SetValue("v");
  EXPECT_STREQ(tag.GetValue(), "v");
  tag.SetName(nullptr);
  EXPECT_EQ(tag.GetName(), nullptr);
}

TEST_F(VariablesTest, OverrideImpliesEnvironment) {
  krk_VariableC variable("A", "1", false, true);
  EXPECT_TRUE(variable.IsEnvironment());
  EXPECT_TRUE(variable.IsOverride());
  krk_VariableC plain("A", "1", false, false);
  EXPECT_FALSE(plain.IsEnvironment());
}

TEST_F(VariablesTest, FormatAndMatchAssignment) {
  krk_VariableC variable("Path", nullptr, true, false);
  EXPECT_EQ(variable.FormatAssignment(), "Path=");
  const struct {
    const char* entry;
    int expected_sign;  // -1, 0, 1
  } cases[] = {
      {"PATH=/bin", 0}, {"path=", 0}, {"PATHEXT=x", 1}, {"PAT", -1}, {"Q=1", 1}, {"A=1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    int result = variable.MatchAssignment(c.entry);
    EXPECT_EQ((result > 0) - (result < 0), c.expected_sign);
  }
  EXPECT_EQ(variable.MatchAssignment(nullptr), 1);
  EXPECT_EQ(variable.MatchAssignment("PATHEXT=x"), 'E');
}

TEST_F(VariablesTest, ListIsSortedByNameThenOverrideThenEnvironment) {
  krk_VariableListC list;
  int added = AddAll(&list, {
                                {"b", "1", false, false},
                                {"A", "2", true, false},
                                {"a", "3", false, false},
                                {"a", "4", true, true},
                                {"A", "5", false, false},  // equal to a=3: refused
                                {"B", "6", true, true},
                            });
  EXPECT_EQ(added, 5);
  EXPECT_EQ(Describe(list),
            (std::vector<std::string>{"a=4 e o", "a=3", "A=2 e", "B=6 e o", "b=1"}));
}

TEST_F(VariablesTest, LookupTakesTheFirstVariableOfTheName) {
  plat::testing::TempMachineRoot root;
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u"from-env"));
  const struct {
    std::vector<VariableRow> variables;
    const char* name;
    const char* expected;  // null: no value
  } cases[] = {
      // Without the environment flag: the variable's own value.
      {{{"Veldrane_Var_Test", "own", false, false}}, "VELDRANE_VAR_TEST", "own"},
      // With both flags: its own value.
      {{{"VELDRANE_VAR_TEST", "own", true, true}}, "veldrane_var_test", "own"},
      // With the environment flag only: the environment's value when there is one...
      {{{"VELDRANE_VAR_TEST", "own", true, false}}, "VELDRANE_VAR_TEST", "from-env"},
      // ...else its own.
      {{{"VELDRANE_VAR_ONLY", "own", true, false}}, "VELDRANE_VAR_ONLY", "own"},
      // A name not in the list: the environment.
      {{{"other", "x", false, false}}, "VELDRANE_VAR_TEST", "from-env"},
      {{}, "VELDRANE_VAR_ONLY", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    krk_VariableListC list;
    AddAll(&list, c.variables);
    const char* value = list.Lookup(c.name);
    if (c.expected) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.expected);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST_F(VariablesTest, OwnerTextIsACopy) {
  krk_VariableListC list;
  EXPECT_EQ(list.GetOwnerText(), nullptr);
  std::string text = "C:\\app";
  const char* stored = list.SetOwnerText(text.c_str());
  text[0] = 'D';
  EXPECT_STREQ(stored, "C:\\app");
  EXPECT_EQ(list.SetOwnerText(nullptr), nullptr);
}

TEST_F(VariablesTest, RequesterEnvironmentOfAPlainRunIsTheProcesssOwn) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("system_code_page = 1252\n");
  ASSERT_FALSE(HasRequester());
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u"caf\u00e9"));
  const char* value = GetRequesterEnvironmentVariable("veldrane_var_test");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "caf\xe9");
  // A long value needs more than the first buffer.
  std::u16string long_value(1000, u'x');
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", long_value.c_str()));
  value = GetRequesterEnvironmentVariable("VELDRANE_VAR_TEST");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value), std::string(1000, 'x'));
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u""));
  value = GetRequesterEnvironmentVariable("VELDRANE_VAR_TEST");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(GetRequesterEnvironmentVariable("VELDRANE_VAR_ONLY"), nullptr);
  EXPECT_EQ(GetRequesterEnvironmentVariable(nullptr), nullptr);
}

TEST_F(VariablesTest, WorkerRunWithoutAPipeAnswersNothing) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u"local"));
  KRContextC* context = GetCurrentContext();
  // Any non-null proxy marks a worker run; it is never called here.
  context->SetClientProxy(reinterpret_cast<svc_ClientProxyI*>(context));
  EXPECT_TRUE(HasRequester());
  EXPECT_EQ(GetRequesterEnvironmentVariable("VELDRANE_VAR_TEST"), nullptr);
  context->SetClientProxy(nullptr);
  context->Pop();
}

}  // namespace
