/*
 * Tests the value-function caches. A counting cache shows that a function calls Apply only while
 * its name is missing, and that a computed-on-read parameter calls it once. TestADNameCacheC swaps
 * in FakeTranslatorC, which answers Get from DirectoryC's table keyed by the last account Set and
 * logs each Init and Set; it can also use a given network binding. The ADNameCacheTest fixture
 * writes a joined machine's configuration under a temporary root and puts the computer, domain and
 * user inputs in the current context's store. Further tests run the platform's own translator, and
 * GetComputerSamName, against written machine configurations.
 */
#include "common/prefs/value_functions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/netapi32_proxy.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ContextScope;
using foundation_testing::S;
using foundation_testing::Utf8;

// The six names the directory cache fills, in the order ReadAll reads them.
const char* const kDirectoryFunctionNames[] = {
    "ComputerDN",      "ComputerUniqueId",  "UserDN",
    "UserDisplayName", "UserPrincipalName", "UserUniqueId"};

// A cache that sets fixed values and counts how often it is asked.
class CountingCacheC : public env_StringCacheC {
 public:
  // Sets only First and Second, so any other name stays unset, and counts every call.
  bool Apply(StringC& /*ignored*/) override {
    ++calls;
    SetCached(S("First"), S("one"));
    SetCached(S("Second"), S("two"));
    return true;
  }
  int calls = 0;
};

TEST(StringCacheTest, ValueFunctionAsksTheCacheOnlyWhileItsNameIsMissing) {
  CountingCacheC cache;
  const struct {
    const char* name;
    const char* value;
    // The total number of Apply calls expected once this read is done.
    int calls_after;
  } reads[] = {
      {"First", "one", 1},
      {"First", "one", 1},
      {"Second", "two", 1},
      // A name the cache does not set reads empty and is then held empty.
      {"Other", "", 2},
      {"Other", "", 2},
  };
  // Each read makes a new function, but all of them share the cache's store, so the call count
  // carries across reads.
  for (const auto& read : reads) {
    // Pre-filled so the test sees Evaluate overwrite it, with empty for Other.
    StringC value = S("stale");
    EXPECT_TRUE(cache.MakeValueFunction(S(read.name))->Evaluate(value));
    EXPECT_EQ(Utf8(value), read.value) << read.name;
    EXPECT_EQ(cache.calls, read.calls_after) << read.name;
  }
}

TEST(StringCacheTest, ComputedParameterCallsItsFunctionOnceOnFirstRead) {
  ContextScope context;
  env_EnvironmentC& store = context.Store();
  CountingCacheC cache;
  for (const char* name : {"First", "Second"}) {
    // A parameter computed on read, with the cache's function for the same name attached by
    // ApplyToAll.
    KrlEnvParamI* parameter = store.Get(env_EnvOptsC(S(name), kEnvOptComputedOnRead));
    EXPECT_TRUE(parameter->ApplyToAll(cache.MakeValueFunction(S(name))));
  }
  // Attaching computes nothing. The first read of First fills both names, so reading Second
  // afterwards does not call Apply again.
  EXPECT_EQ(cache.calls, 0);
  EXPECT_EQ(Utf8(store.Get(env_EnvOptsC(S("First")))->GetValue()), "one");
  EXPECT_EQ(Utf8(store.Get(env_EnvOptsC(S("First")))->GetValue()), "one");
  EXPECT_EQ(Utf8(store.Get(env_EnvOptsC(S("Second")))->GetValue()), "two");
  EXPECT_EQ(cache.calls, 1);
}

// A stand-in for the directory's name translator: answers from a table of accounts.
struct DirectoryC {
  // Keyed by account and format number, matching the kFormat constants: 1 is the distinguished
  // name, 4 the display name, 7 the GUID and 9 the principal name.
  std::map<std::pair<std::string, std::int32_t>, std::string> names;
  std::string failing_set_account;  // Set of this account fails once
  bool fail_creation = false;
  // Counts CreateTranslator calls, including those told to fail.
  int created = 0;
  // Every Init and Set in call order; Get adds nothing.
  std::vector<std::string> log;
};

class FakeTranslatorC : public env_ADNameCacheC::NameTranslatorI {
 public:
  explicit FakeTranslatorC(DirectoryC* directory) : directory_(directory) {}
  plat::HRESULT Init(std::int32_t init_type, const StringC& path) override {
    directory_->log.push_back("Init " + std::to_string(init_type) + " " + Utf8(path));
    return plat::S_OK;
  }
  plat::HRESULT Set(std::int32_t format, const StringC& name) override {
    // Remembers the account for the following Get. The failing account fails only once, because it
    // is cleared, so later Sets of it succeed.
    current_ = Utf8(name);
    directory_->log.push_back("Set " + std::to_string(format) + " " + current_);
    if (!directory_->failing_set_account.empty() && current_ == directory_->failing_set_account) {
      directory_->failing_set_account.clear();
      current_.clear();
      return plat::E_FAIL;
    }
    return plat::S_OK;
  }
  plat::HRESULT Get(std::int32_t format, StringC* name) override {
    // Answers only for the account last Set, and fails for any pair not in the table.
    auto found = directory_->names.find({current_, format});
    if (found == directory_->names.end()) return plat::E_FAIL;
    *name = S(found->second);
    return plat::S_OK;
  }

 private:
  DirectoryC* directory_;
  std::string current_;
};

class TestADNameCacheC : public env_ADNameCacheC {
 public:
  explicit TestADNameCacheC(DirectoryC* directory, NETAPI32ProxyC* netapi = nullptr)
      : directory_(directory), netapi_(netapi) {}

 protected:
  // The count goes up before fail_creation is checked, so a failed creation still counts as one.
  std::unique_ptr<NameTranslatorI> CreateTranslator() override {
    ++directory_->created;
    if (directory_->fail_creation) return nullptr;
    return std::make_unique<FakeTranslatorC>(directory_);
  }
  NETAPI32ProxyC& GetNetApi() override {
    // Without a given binding the process-wide one is used.
    return netapi_ ? *netapi_ : env_ADNameCacheC::GetNetApi();
  }

 private:
  DirectoryC* directory_;
  NETAPI32ProxyC* netapi_;
};

// Puts an input in the current context's store, where the cache's Evaluate reads it.
void SetValue(env_EnvironmentC& store, const char* name, const char* value) {
  store.Get(env_EnvOptsC(S(name)))->SetValue(S(value));
}

// The six names read through the cache's value functions.
std::map<std::string, std::string> ReadAll(env_StringCacheC& cache) {
  std::map<std::string, std::string> values;
  for (const char* name : kDirectoryFunctionNames) {
    StringC value;
    // The first read runs Evaluate; the other five find their names already in the filled store.
    cache.MakeValueFunction(S(name))->Evaluate(value);
    values[name] = Utf8(value);
  }
  return values;
}

std::map<std::string, std::string> Expected(const char* computer_dn, const char* computer_id,
                                            const char* user_dn, const char* display,
                                            const char* principal, const char* user_id) {
  return {
      {"ComputerDN", computer_dn},  {"ComputerUniqueId", computer_id}, {"UserDN", user_dn},
      {"UserDisplayName", display}, {"UserPrincipalName", principal},  {"UserUniqueId", user_id}};
}

// A joined machine's configuration; the first test expects its controller to come back as
// dc.example.com in the Init log.
constexpr const char* kJoinedMachine =
    "domain = EXAMPLE\ndns_domain = example.com\ndomain_controller = dc\n";

class ADNameCacheTest : public ::testing::Test {
 protected:
  // Inputs for computer HOST in EXAMPLE and user alice in EXAMPLE, not a LocalSystem run.
  void SetUp() override {
    root_.WriteMachineConf(kJoinedMachine);
    SetValue(store_, "ComputerName", "HOST");
    SetValue(store_, "ComputerNTDomain", "EXAMPLE");
    SetValue(store_, "UserName", "alice");
    SetValue(store_, "UserNTDomain", "EXAMPLE");
    SetValue(store_, "SystemUser", "False");
  }

  // Fills the directory with the names of the computer's and alice's accounts.
  void FillDirectory() {
    // The computer's key comes from GetComputerSamName itself, since the security library may
    // replace EXAMPLE\HOST$.
    const std::string computer = Utf8(GetComputerSamName(S("EXAMPLE"), S("HOST")));
    directory_.names[{computer, 1}] = "CN=HOST,DC=example,DC=com";
    directory_.names[{computer, 7}] = "{computer-guid}";
    directory_.names[{"EXAMPLE\\alice", 1}] = "CN=Alice,DC=example,DC=com";
    directory_.names[{"EXAMPLE\\alice", 4}] = "Alice A.";
    directory_.names[{"EXAMPLE\\alice", 9}] = "alice@example.com";
    directory_.names[{"EXAMPLE\\alice", 7}] = "{alice-guid}";
  }

  plat::testing::TempMachineRoot root_;
  ContextScope context_;
  // Bound to the store of the context opened by context_, which is declared before it and so
  // already exists.
  env_EnvironmentC& store_ = context_.Store();
  DirectoryC directory_;
};

TEST_F(ADNameCacheTest, JoinedMachineFillsAllSixNamesFromTheController) {
  FillDirectory();
  TestADNameCacheC cache(&directory_);
  EXPECT_EQ(ReadAll(cache),
            Expected("CN=HOST,DC=example,DC=com", "{computer-guid}", "CN=Alice,DC=example,DC=com",
                     "Alice A.", "alice@example.com", "{alice-guid}"));
  EXPECT_EQ(directory_.created, 1);
  ASSERT_FALSE(directory_.log.empty());
  // 2 is kInitTypeServer; the controller name arrives without its leading backslashes.
  EXPECT_EQ(directory_.log[0], "Init 2 dc.example.com");
  // Every Get is preceded by its own Set of the NT4 account name.
  EXPECT_EQ(directory_.log.size(), 7u);
  // Init is entry 0, the computer's two Sets are entries 1 and 2, and alice's first Set is entry
  // 3; 1 + 2 + 4 makes the 7 entries.
  EXPECT_EQ(directory_.log[3], "Set 3 EXAMPLE\\alice");
}

TEST_F(ADNameCacheTest, UserWithoutDomainIsLookedUpByNameAlone) {
  // With an empty user domain the account is the bare user name.
  SetValue(store_, "UserNTDomain", "");
  directory_.names[{"alice", 9}] = "alice@example.com";
  TestADNameCacheC cache(&directory_);
  EXPECT_EQ(ReadAll(cache)["UserPrincipalName"], "alice@example.com");
}

TEST_F(ADNameCacheTest, LocalSystemRunLeavesTheUserNamesEmpty) {
  FillDirectory();
  // Only the computer's two names are asked for, because user_account stays empty.
  SetValue(store_, "SystemUser", "True");
  TestADNameCacheC cache(&directory_);
  EXPECT_EQ(ReadAll(cache),
            Expected("CN=HOST,DC=example,DC=com", "{computer-guid}", "", "", "", ""));
}

TEST_F(ADNameCacheTest, FailedPairLeavesItsNameEmptyAndTheNextPairIsTried) {
  FillDirectory();
  // Only alice's first Set fails, and that is the distinguished-name pair; the display name,
  // principal name and GUID asked for after it still succeed.
  directory_.failing_set_account = "EXAMPLE\\alice";
  TestADNameCacheC cache(&directory_);
  EXPECT_EQ(ReadAll(cache), Expected("CN=HOST,DC=example,DC=com", "{computer-guid}", "", "Alice A.",
                                     "alice@example.com", "{alice-guid}"));
}

TEST_F(ADNameCacheTest, NothingIsAskedWhenTheDirectoryCannotBeReached) {
  const struct {
    const char* case_name;
    const char* machine_conf;  // null: the fixture's joined machine
    const char* computer_domain;
    bool fail_creation;
    int translators_created;
  } cases[] = {
      {"empty domain", nullptr, "", false, 0},
      {"machine outside any domain", "", "EXAMPLE", false, 0},
      {"another domain", nullptr, "OTHER", false, 0},
      {"no translator", nullptr, "EXAMPLE", true, 1},
  };
  // An empty domain stops before any controller search. An empty configuration or another domain
  // yields no controller. A failed creation makes exactly one attempt. In every case all six names
  // read empty.
  for (const auto& c : cases) {
    root_.WriteMachineConf(c.machine_conf ? c.machine_conf : kJoinedMachine);
    SetValue(store_, "ComputerNTDomain", c.computer_domain);
    DirectoryC directory;
    directory.fail_creation = c.fail_creation;
    TestADNameCacheC cache(&directory);
    EXPECT_EQ(ReadAll(cache), Expected("", "", "", "", "", "")) << c.case_name;
    EXPECT_EQ(directory.created, c.translators_created) << c.case_name;
    // A second read of another name does not ask again.
    StringC value;
    cache.MakeValueFunction(S("UserDN"))->Evaluate(value);
    EXPECT_EQ(directory.created, c.translators_created) << c.case_name;
  }
}

TEST_F(ADNameCacheTest, WithoutTheNetworkLibraryNothingIsAsked) {
  root_.WriteMachineConf("absent = netapi32.dll\ndomain = EXAMPLE\n");
  NETAPI32ProxyC netapi;
  // The configuration marks the network library absent, so the binding made here has no
  // DsGetDcNameA.
  ASSERT_EQ(netapi.DsGetDcNameA, nullptr);
  FillDirectory();
  TestADNameCacheC cache(&directory_, &netapi);
  EXPECT_EQ(ReadAll(cache), Expected("", "", "", "", "", ""));
  EXPECT_EQ(directory_.created, 0);
}

// Uses the real translator and network binding; the expected names follow the example.com domain
// of the fixture's joined-machine configuration.
TEST_F(ADNameCacheTest, PlatformTranslatorAnswersForTheAccountsOfAJoinedMachine) {
  char computer[64];
  plat::DWORD size = sizeof computer;
  ASSERT_TRUE(plat::GetComputerNameA(computer, &size));
  SetValue(store_, "ComputerName", computer);
  SetValue(store_, "UserName", "nobody");  // a user every Debian machine has
  env_ADNameCacheC cache;
  std::map<std::string, std::string> names = ReadAll(cache);
  EXPECT_EQ(names["ComputerDN"], "CN=" + std::string(computer) + ",CN=Computers,DC=example,DC=com");
  EXPECT_FALSE(names["ComputerUniqueId"].empty());
  EXPECT_EQ(names["UserDN"].rfind("CN=", 0), 0u) << names["UserDN"];
  EXPECT_NE(names["UserDN"].find(",CN=Users,DC=example,DC=com"), std::string::npos);
  EXPECT_EQ(names["UserPrincipalName"], "nobody@example.com");
  EXPECT_FALSE(names["UserUniqueId"].empty());
}

TEST_F(ADNameCacheTest, PlatformTranslatorIsAbsentOutsideADomain) {
  // A workgroup machine has no directory client: the names stay empty, nothing fails.
  root_.WriteMachineConf("");
  env_ADNameCacheC cache;
  StringC ignored;
  // An empty configuration yields no controller, so Evaluate returns true before any translator is
  // made.
  EXPECT_TRUE(cache.Evaluate(ignored));  // nothing to ask is not a failure
  EXPECT_EQ(ReadAll(cache), Expected("", "", "", "", "", ""));
}

TEST(ADNameCacheLifetimeTest, ProcessWideCachesAreDistinctAndStay) {
  env_ADNameCacheC* first = env_ADNameCacheC::MakeProcessWide();
  env_ADNameCacheC* second = env_ADNameCacheC::MakeProcessWide();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  env_FunCacheStringC* function = first->MakeValueFunction(S("UserDN"));
  EXPECT_EQ(Utf8(function->GetName()), "UserDN");
  // No name has been read yet, so the cache's store holds nothing.
  EXPECT_EQ(first->GetStore()->GetCount(), 0);
}

TEST_F(ADNameCacheTest, ReferenceToAComputedNameInTheInputsDoesNotRecurse) {
  // The domain refers to UserDN, which is itself served by the cache being filled.
  FillDirectory();
  TestADNameCacheC cache(&directory_);
  // The first read of UserDN runs Evaluate, which reads ComputerNTDomain and, through it, UserDN
  // again.
  KrlEnvParamI* user_dn = store_.Get(PreferenceNames::UserDN);
  user_dn->ApplyToAll(cache.MakeValueFunction(S("UserDN")));
  SetValue(store_, "ComputerNTDomain", "$(UserDN)");
  // The nested read finds UserDN already set empty, so the domain expands to empty; no controller
  // is sought and no translator is made.
  EXPECT_EQ(Utf8(store_.Get(env_EnvOptsC(S("UserDN")))->GetValue()), "");
  EXPECT_EQ(directory_.created, 0);
}

TEST(ComputerSamNameTest, BuildsTheAccountNameOrTakesTheSecurityLibrarysAnswer) {
  const struct {
    const char* machine_conf;
    const char* domain;
    const char* computer;
    const char* expected;  // null: the platform's own answer
  } cases[] = {
      {"absent = secur32.dll\n", "EXAMPLE", "HOST", "EXAMPLE\\HOST$"},
      {"absent = secur32.dll\n", "", "HOST", "HOST$"},
      {"absent = secur32.dll!GetComputerObjectNameW\n", "EXAMPLE", "HOST", "EXAMPLE\\HOST$"},
      // Outside a domain the security library knows no account.
      {"", "EXAMPLE", "HOST", "EXAMPLE\\HOST$"},
      {"domain = CORP\n", "EXAMPLE", "HOST", nullptr},
  };
  for (const auto& c : cases) {
    plat::testing::TempMachineRoot root;
    root.WriteMachineConf(c.machine_conf);
    // Each case gets its own temporary root, so one case's configuration does not carry into the
    // next.
    const std::string account = Utf8(GetComputerSamName(S(c.domain), S(c.computer)));
    if (c.expected) {
      EXPECT_EQ(account, c.expected) << c.machine_conf;
    } else {
      EXPECT_EQ(account.rfind("CORP\\", 0), 0u) << account;
      EXPECT_EQ(account.back(), '$') << account;
      EXPECT_EQ(account.find("HOST"), std::string::npos) << account;
    }
  }
}

}  // namespace
