/*
 * Tests the variable list and the requester environment. krk_TagC and krk_VariableC keep their own
 * copies of texts and flags, and krk_VariableListC sorts its variables and refuses a second equal
 * one. Lookup resolves a name through the list, the process environment or, in a worker run, a
 * fake requester that answers service records. SetRequesterEnvironment takes a NUL-separated
 * block, and BuildEnvironmentBlock merges list variables, preferences and that block into sorted
 * entries. The first fixture removes the process variables its tests set; the second also
 * recreates the process services so each test starts without a requester environment.
 */
#include "common/kit/variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/service_record.h"
#include "platform/env.h"
#include "platform/testing/temp_root.h"

namespace {

// One variable for AddAll: its name, its value and the environment and override flags, passed to
// krk_VariableC's constructor in that order.
struct VariableRow {
  const char* name;
  const char* value;
  bool environment;
  bool override;
};

// Renders each entry in iteration order as "name=value", then " e" for the environment flag and "
// o" for the override flag, so one vector comparison checks order and flags together.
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
    // A different pointer from Value() means the list did not keep this variable, so it stays
    // owned here and is deleted.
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
  // Passing null removes the variable, so a value set by one test cannot reach the next.
  void TearDown() override {
    plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", nullptr);
    plat::SetEnvironmentVariableW(u"VELDRANE_VAR_ONLY", nullptr);
  }
};

TEST_F(VariablesTest, TagCopiesItsTexts) {
  std::string name = "Name";
  krk_TagC tag(name.c_str(), nullptr);
  // Changing the source after construction shows the tag keeps its own copy of the name.
  name[0] = 'X';
  EXPECT_STREQ(tag.GetName(), "Name");
  EXPECT_EQ(tag.GetValue(), nullptr);
  tag.SetValue("v");
  EXPECT_STREQ(tag.GetValue(), "v");
  tag.SetName(nullptr);
  EXPECT_EQ(tag.GetName(), nullptr);
}

TEST_F(VariablesTest, OverrideImpliesEnvironment) {
  // The override flag also turns on the environment flag, though the constructor was given false
  // for it.
  krk_VariableC variable("A", "1", false, true);
  EXPECT_TRUE(variable.IsEnvironment());
  EXPECT_TRUE(variable.IsOverride());
  krk_VariableC plain("A", "1", false, false);
  EXPECT_FALSE(plain.IsEnvironment());
}

TEST_F(VariablesTest, FormatAndMatchAssignment) {
  krk_VariableC variable("Path", nullptr, true, false);
  EXPECT_EQ(variable.FormatAssignment(), "Path=");
  // The sign tells where the entry's name sorts against the variable's name, letter case ignored:
  // "Q=1" gives a positive result and "A=1" a negative one. Only the sign is checked, because the
  // size of the result is a character difference.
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
  // A null entry counts as sorting after the variable.
  EXPECT_EQ(variable.MatchAssignment(nullptr), 1);
  // "PATHEXT=x" agrees with "Path" for four letters; where the name ends the entry still has 'E',
  // and that character is the result.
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
  // Five of the six are kept: "A"/"5" has the same name, ignoring case, and the same flags as
  // "a"/"3", so it is refused. Within one name the override variable comes first, then the plain
  // one, then the one with only the environment flag.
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
  // Each case builds a fresh list. The environment value set above stays in place for every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    krk_VariableListC list;
    AddAll(&list, c.variables);
    // The name is matched ignoring letter case, as the first two cases show.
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
  // SetOwnerText returns the stored copy, which the later change to the source does not alter.
  // Setting null clears it.
  const char* stored = list.SetOwnerText(text.c_str());
  text[0] = 'D';
  EXPECT_STREQ(stored, "C:\\app");
  EXPECT_EQ(list.SetOwnerText(nullptr), nullptr);
}

TEST_F(VariablesTest, RequesterEnvironmentOfAPlainRunIsTheProcesssOwn) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("system_code_page = 1252\n");
  // Without a requester the process's own environment is read.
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
  // A variable that is set but empty gives "", not null as an absent one does.
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u""));
  value = GetRequesterEnvironmentVariable("VELDRANE_VAR_TEST");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(GetRequesterEnvironmentVariable("VELDRANE_VAR_ONLY"), nullptr);
  EXPECT_EQ(GetRequesterEnvironmentVariable(nullptr), nullptr);
}

TEST_F(VariablesTest, WorkerRunAsksTheRequester) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u"local"));
  using Outcome = env_test::FakeClientProxyC::OutcomeE;
  using service_record::environment::kText;
  // The name fills the whole text field, so the request cannot hold it; the last case expects
  // nothing to be written.
  const std::string long_name(kText.size, 'N');  // no room for its NUL
  const struct {
    const char* label;
    const char* name;        // asked
    Outcome outcome;         // of the exchange
    std::int32_t code;       // of the reply
    std::string reply_text;  // "<no NUL>": the field is full
    const char* expected;    // null: no value
    const char* sent;        // the name in the request; null: nothing written
  } cases[] = {
      {"value", "VELDRANE_VAR_TEST", Outcome::kReply, 7, "C:\\Users\\req\\Temp",
       "C:\\Users\\req\\Temp", "VELDRANE_VAR_TEST"},
      {"null name asked as empty", nullptr, Outcome::kReply, 7, "v", "v", ""},
      {"empty value", "TEMP", Outcome::kReply, 7, "", nullptr, "TEMP"},
      {"other code", "TEMP", Outcome::kReply, 0, "C:\\x", nullptr, "TEMP"},
      {"write fails", "TEMP", Outcome::kWriteFails, 7, "C:\\x", nullptr, "TEMP"},
      {"read fails", "TEMP", Outcome::kReadFails, 7, "C:\\x", nullptr, "TEMP"},
      {"no NUL in the field", "TEMP", Outcome::kReply, 7, "<no NUL>", nullptr, "TEMP"},
      {"name too long for the record", long_name.c_str(), Outcome::kReply, 7, "v", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceRecordC reply;
    // The reply code comes from each case; the "other code" case shows that a reply with a
    // different code gives no value.
    reply.Start(static_cast<ServiceRecordCode>(c.code));
    if (c.reply_text == "<no NUL>") {
      // The marker fills every byte of the text field with 'x', so the field has no terminating
      // NUL. SetBytesAt returns the count written.
      ASSERT_EQ(reply.SetBytesAt(kText, std::string(kText.size, 'x')), kText.size);
    } else {
      reply.SetTextAt(kText, c.reply_text);
    }
    env_test::FakeClientProxyC requester;
    // A fresh proxy per case holds one queued answer with the outcome the case chose: a reply, a
    // failed write or a failed read.
    requester.AddAnswer(c.outcome, reply);
    // While this scope lives HasRequester is true; once the last scope ends it is false again, as
    // checked after the loop.
    env_test::WorkerRunScope worker(&requester);
    ASSERT_TRUE(HasRequester());
    const char* value = GetRequesterEnvironmentVariable(c.name);
    if (c.expected) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.expected);
    } else {
      EXPECT_EQ(value, nullptr);
    }
    // OnlyRequestText gives the text field of the single environment request sent, or "<0
    // written>" when nothing was written. A null name goes out as "".
    EXPECT_EQ(requester.OnlyRequestText(ServiceRecordCode::EnvironmentRequest, kText),
              c.sent ? c.sent : "<0 written>");
  }
  EXPECT_FALSE(HasRequester());
}

TEST_F(VariablesTest, LookupInAWorkerRunAsksTheRequesterForEnvironmentVariables) {
  env_test::FakeClientProxyC requester;
  requester.AddTextReply(ServiceRecordCode::EnvironmentReply, service_record::environment::kText,
                         "requester's");
  env_test::WorkerRunScope worker(&requester);
  krk_VariableListC list;
  AddAll(&list, {{"Own", "own", false, false}, {"Env", "fallback", true, false}});
  // A variable without the environment flag answers with its own value, and no request is sent.
  EXPECT_STREQ(list.Lookup("own"), "own");  // not asked
  EXPECT_STREQ(list.Lookup("ENV"), "requester's");
  // This lookup still sends a request, but no answer is left, so the variable's own value is used.
  EXPECT_STREQ(list.Lookup("Env"), "fallback");  // the requester has no answer left
  // Each lookup of an environment variable writes one request and then reads one reply; the lookup
  // of "own" adds no calls.
  EXPECT_EQ(requester.Calls(), (std::vector<std::string>{"write 6", "read", "write 6", "read"}));
}

// Each test runs in a process object of its own, which starts without a requester environment;
// the process variables the tests set are put back afterwards.
class RequesterEnvironmentTest : public ::testing::Test {
 protected:
  // A new ProcessServicesC starts with no requester environment. TMP and TEMP are saved because
  // SetRequesterEnvironment can write them into the process.
  void SetUp() override {
    services_.emplace();
    saved_tmp_ = Saved("TMP");
    saved_temp_ = Saved("TEMP");
  }
  void TearDown() override {
    services_.reset();
    Restore("TMP", saved_tmp_);
    Restore("TEMP", saved_temp_);
    for (const char* name : {"VELDRANE_VAR_TEST", "VELDRANE_REQ_A", "VELDRANE_A0"}) {
      plat::SetEnvironmentVariableA(name, nullptr);
    }
  }

  // A zero length with an error set means the variable is absent; otherwise the length counts the
  // bytes copied, so a set but empty variable gives "".
  static std::optional<std::string> Saved(const char* name) {
    char buffer[4096];
    plat::DWORD length = plat::GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (length == 0 && plat::GetLastError() != plat::ERROR_SUCCESS) return std::nullopt;
    return std::string(buffer, length);
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    plat::SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
  }

  std::optional<ProcessServicesC> services_;
  std::optional<std::string> saved_tmp_;
  std::optional<std::string> saved_temp_;
};

using Block = std::vector<std::string>;

// The bytes of a literal without the NUL the compiler adds.
template <std::size_t N>
std::string BlockOf(const char (&literal)[N]) {
  // N - 1 drops only the compiler's NUL, so the embedded NULs and the double-NUL end stay:
  // BlockOf("A=1\0\0") is 5 bytes.
  return std::string(literal, N - 1);
}

TEST_F(RequesterEnvironmentTest, BlockIsSplitUpToItsEndAndTmpIsPutIntoTheProcess) {
  env_test::ContextScope scope;
  const struct {
    const char* label;
    std::string block;
    bool accepted;
    Block entries;  // the inherited part of an environment block afterwards
    std::optional<std::string> tmp;
    std::optional<std::string> temp;
  } cases[] = {
      {"TMP wins",
       BlockOf("TEMP=C:\\te\0tmp=C:\\tm\0B=2\0\0"),
       true,
       {"B=2", "TEMP=C:\\te", "tmp=C:\\tm"},
       "C:\\tm",
       std::nullopt},
      {"TEMP without TMP",
       BlockOf("Temp=C:\\te\0\0"),
       true,
       {"Temp=C:\\te"},
       std::nullopt,
       "C:\\te"},
      {"bytes after the end are not read",
       BlockOf("A=1\0\0B=2\0\0"),
       true,
       {"A=1"},
       std::nullopt,
       std::nullopt},
      {"empty block", std::string(), true, {}, std::nullopt, std::nullopt},
      {"only the end", std::string(1, '\0'), true, {}, std::nullopt, std::nullopt},
      {"no end: refused", BlockOf("TMP=C:\\x\0B=2"), false, {}, std::nullopt, std::nullopt},
      {"no NUL at all: refused", std::string("TMP=C:\\x"), false, {}, std::nullopt, std::nullopt},
  };
  // Each case gets fresh process services and no TMP or TEMP, so what a case finds in the process
  // comes only from its own block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    services_.reset();
    services_.emplace();
    plat::SetEnvironmentVariableA("TMP", nullptr);
    plat::SetEnvironmentVariableA("TEMP", nullptr);
    // A block is accepted when it ends with an empty entry, or when it is empty or a single NUL.
    // Bytes after that end are ignored. When the block has TMP, only TMP goes into the process;
    // TEMP is used only without TMP.
    EXPECT_EQ(SetRequesterEnvironment(c.block), c.accepted);
    EXPECT_EQ(Saved("TMP"), c.tmp);
    EXPECT_EQ(Saved("TEMP"), c.temp);
    if (c.accepted) {
      krk_VariableListC list;
      // An empty list yields just the inherited entries, sorted ignoring case: "B=2", "TEMP=...",
      // "tmp=...".
      EXPECT_EQ(list.BuildEnvironmentBlock(), c.entries);
    }
  }
  // A refused block leaves the environment that was set.
  ASSERT_TRUE(SetRequesterEnvironment(BlockOf("VELDRANE_REQ_A=1\0\0")));
  EXPECT_FALSE(SetRequesterEnvironment(BlockOf("VELDRANE_REQ_A=2")));
  krk_VariableListC list;
  EXPECT_EQ(list.BuildEnvironmentBlock(), Block{"VELDRANE_REQ_A=1"});
  // The environment field of a context reply that is full to its last byte holds no block.
  ServiceRecordC reply;
  reply.Start(ServiceRecordCode::ContextReply);
  using service_record::context::kEnvironment;
  // A field filled to its last byte has no end, so it holds no block and is refused.
  reply.SetBytesAt(kEnvironment, std::string(kEnvironment.size, 'x'));
  EXPECT_FALSE(SetRequesterEnvironment(reply.BytesAt(kEnvironment)));
  reply.SetBytesAt(kEnvironment, BlockOf("VELDRANE_REQ_A=3\0\0"));
  EXPECT_TRUE(SetRequesterEnvironment(reply.BytesAt(kEnvironment)));
  EXPECT_EQ(list.BuildEnvironmentBlock(), Block{"VELDRANE_REQ_A=3"});
  // A requester that may not choose where the worker writes: its block, but not its TMP.
  plat::SetEnvironmentVariableA("TMP", "C:\\worker");
  // With false the block is still taken and its TMP is listed as inherited, but the process TMP
  // stays as set.
  EXPECT_TRUE(SetRequesterEnvironment(BlockOf("TMP=C:\\mine\0\0"), false));
  EXPECT_EQ(Saved("TMP"), std::optional<std::string>("C:\\worker"));
  EXPECT_EQ(list.BuildEnvironmentBlock(), Block{"TMP=C:\\mine"});
}

TEST_F(RequesterEnvironmentTest, PutRequesterVariableCopiesOneEntryIntoTheProcess) {
  // Before any requester environment was set there is nothing to copy.
  EXPECT_FALSE(PutRequesterVariable("VELDRANE_REQ_A"));  // no requester environment
  ASSERT_TRUE(
      SetRequesterEnvironment(BlockOf("VELDRANE_REQ_AB=no\0veldrane_req_a=from requester\0\0")));
  // "VELDRANE_REQ" begins two entries, but neither has '=' right after it, so nothing matches.
  EXPECT_FALSE(PutRequesterVariable("VELDRANE_REQ"));  // a name must be followed by '='
  EXPECT_FALSE(PutRequesterVariable(nullptr));
  EXPECT_EQ(Saved("VELDRANE_REQ_A"), std::nullopt);
  // The name matches "veldrane_req_a=" ignoring case; "VELDRANE_REQ_AB" was passed over because
  // '=' must follow the name.
  EXPECT_TRUE(PutRequesterVariable("VELDRANE_REQ_A"));
  EXPECT_EQ(Saved("VELDRANE_REQ_A"), "from requester");
}

TEST_F(RequesterEnvironmentTest, EnvironmentBlockMergesVariablesPreferencesAndTheInherited) {
  env_test::ContextScope scope;
  // Preferences also become entries. The value stored under ServerAuthentication must not appear
  // in the block.
  scope.Store().SetUnlessFixed(foundation_testing::S("Dir"), foundation_testing::S("C:\\a"));
  scope.Store().SetUnlessFixed(foundation_testing::S("PATH"), foundation_testing::S("C:\\pref"));
  // The saved password is no program's business.
  scope.Store().SetUnlessFixed(foundation_testing::S("ServerAuthentication"),
                               foundation_testing::S("pw"));
  ASSERT_TRUE(SetRequesterEnvironment(
      BlockOf("Zed=inherited\0A=inh-a\0path=C:\\req\0A0=inh-a0\0Keep=k\0EnvOnly=inherited\0\0")));
  krk_VariableListC list;
  AddAll(&list, {
                    // The environment flag only: the inherited value stays...
                    {"ENVONLY", "own", true, false},
                    // ...and is written where nothing is inherited.
                    {"New", "n", true, false},
                    // Both flags: replaces the inherited.
                    {"zed", "replaced", true, true},
                    // Not an environment variable.
                    {"Plain", "p", false, false},
                    // A name that begins another inherited one.
                    {"A", "own-a", true, true},
                    // Two of one name: the override variable, which sorts first, decides.
                    {"Dup", "1", true, true},
                    {"dup", "2", true, false},
                    // A preference of the same name and flags is not added again.
                    {"Dir", "from list", true, true},
                });
  // The PATH preference replaces the inherited "path" and keeps its own spelling. "Dir" from the
  // list replaces the preference. "A" with both flags replaces the inherited "A", while "A0"
  // stays. "Plain" is absent. "EnvOnly" keeps the inherited value.
  EXPECT_EQ(list.BuildEnvironmentBlock(),
            (Block{"A=own-a", "A0=inh-a0", "Dir=from list", "Dup=1", "EnvOnly=inherited", "Keep=k",
                   "New=n", "PATH=C:\\pref", "zed=replaced"}));
  // A name is written once also before any inherited entry was passed.
  ASSERT_TRUE(SetRequesterEnvironment(BlockOf("Zz=1\0\0")));
  krk_VariableListC twice;
  AddAll(&twice, {{"Dup", "1", true, true}, {"dup", "2", true, false}});
  EXPECT_EQ(twice.BuildEnvironmentBlock(), (Block{"Dir=C:\\a", "Dup=1", "PATH=C:\\pref", "Zz=1"}));
}

TEST_F(RequesterEnvironmentTest, PlainRunInheritsTheProcessEnvironment) {
  // No requester environment is set in this fixture's fresh services, so the inherited entries
  // come from the process.
  env_test::ContextScope scope;
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_VAR_TEST", u"local"));
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_A0", u"zero"));
  krk_VariableListC list;
  AddAll(&list, {{"Veldrane_Var_Test", "mine", true, true}, {"VELDRANE_A", "a", true, false}});
  const Block block = list.BuildEnvironmentBlock();
  const auto find = [&](const std::string& prefix) {
    return std::find_if(block.begin(), block.end(), [&](const std::string& entry) {
      return entry.compare(0, prefix.size(), prefix) == 0;
    });
  };
  ASSERT_NE(find("Veldrane_Var_Test="), block.end());
  EXPECT_EQ(*find("Veldrane_Var_Test="), "Veldrane_Var_Test=mine");
  // The override variable replaces the process entry of the same name, and its own spelling is
  // written.
  EXPECT_EQ(find("VELDRANE_VAR_TEST="), block.end());
  ASSERT_NE(find("VELDRANE_A="), block.end());
  ASSERT_NE(find("VELDRANE_A0="), block.end());
  // "VELDRANE_A" is not in the process, but its environment flag makes it written; it sorts before
  // the longer "VELDRANE_A0".
  EXPECT_LT(find("VELDRANE_A="), find("VELDRANE_A0="));
  // Sorted by name ignoring case, every name once.
  for (std::size_t i = 1; i < block.size(); ++i) {
    // The search for '=' starts at 1, so a leading '=' counts as part of the name.
    const std::string a = block[i - 1].substr(0, block[i - 1].find('=', 1));
    const std::string b = block[i].substr(0, block[i].find('=', 1));
    EXPECT_LT(krk_CompareTextNoCase(a.c_str(), b.c_str()), 0) << a << " " << b;
  }
}

}  // namespace
