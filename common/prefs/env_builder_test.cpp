/*
 * Tests the builder skeleton through RecordingBuilderC, which logs every overridden call in order
 * and hands out preset locations. The tests check the call order of Build, the empty defaults,
 * which companion values lock the trust database, and how locations accumulate across layers. They
 * also cover a null store and the shared name lists.
 */
#include "common/prefs/env_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/trusted_location.h"

namespace {

using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

// Every location gets scheme "http", port "80" and path "*". Its stored text is
// name,scheme,host,port,path, for example "a,http,one,80,*".
TrustedLocationC Location(const char* name, const char* host) {
  TrustedLocationC location;
  location.SetName(QVTStringC::FromText(name));
  location.SetScheme(QVTStringC::FromText("http"));
  location.SetHost(QVTStringC::FromText(host));
  location.SetPort(QVTStringC::FromText("80"));
  location.SetPath(QVTStringC::FromText("*"));
  return location;
}

// A builder that records the calls of the skeleton and offers fixed locations.
class RecordingBuilderC : public env_EnvBuilderI {
 public:
  env_EnvironmentI* BuildValues(env_EnvironmentI* store) override {
    calls.push_back("BuildValues");
    return store;
  }
  env_EnvironmentI* BuildSecurityValues(env_EnvironmentI* store) override {
    calls.push_back("BuildSecurityValues");
    return store;
  }
  // Logs its name and then delegates, so the base logic still runs and the log shows whether the
  // Read calls followed.
  env_EnvironmentI* BuildTrustLocations(env_EnvironmentI* store) override {
    calls.push_back("BuildTrustLocations");
    return env_EnvBuilderI::BuildTrustLocations(store);
  }
  void ReadTrustedLocations(TrustListsC* lists) override {
    calls.push_back("ReadTrustedLocations");
    for (const auto& location : trusted) lists->AddTrusted(location);
  }
  void ReadExcludedLocations(TrustListsC* lists) override {
    calls.push_back("ReadExcludedLocations");
    for (const auto& location : excluded) lists->AddExcluded(location);
  }
  env_EnvironmentI* BuildPreliminary(env_EnvironmentI* store) override {
    calls.push_back("BuildPreliminary");
    return env_EnvBuilderI::BuildPreliminary(store);
  }
  env_EnvironmentI* BuildSymbols(env_EnvironmentI* store) override {
    calls.push_back("BuildSymbols");
    return env_EnvBuilderI::BuildSymbols(store);
  }

  // Names of the overridden methods in the order they ran.
  std::vector<std::string> calls;
  std::vector<TrustedLocationC> trusted;
  std::vector<TrustedLocationC> excluded;
};

// Writes through Get, which creates a missing entry and never applies the lock check.
void SetRaw(env_EnvironmentC& store, const char* name, const char* value) {
  store.Get(env_EnvOptsC(S(name)))->SetValue(S(value));
}

// Checks Contains first so that an absent preference reads as an empty list instead of being
// created by Get.
std::vector<std::string> Trusted(env_EnvironmentC& store) {
  if (!store.Contains(PreferenceNames::TrustedLocations.Get().GetName())) return {};
  return ValuesOf(store.Get(PreferenceNames::TrustedLocations));
}

// The expected log shows both Read calls happening inside BuildTrustLocations, before
// BuildSecurityValues, with BuildSymbols last.
TEST(EnvBuilderTest, BuildRunsValuesSecurityThenSymbolsButNotPreliminary) {
  env_EnvironmentC store;
  RecordingBuilderC builder;
  EXPECT_EQ(builder.Build(&store), &store);
  EXPECT_EQ(builder.calls, (std::vector<std::string>{
                               "BuildValues", "BuildTrustLocations", "ReadTrustedLocations",
                               "ReadExcludedLocations", "BuildSecurityValues", "BuildSymbols"}));
}

// The qualified calls bypass the recording overrides and reach the base versions directly. The
// count staying at 1 (only "Existing") shows that none of them added an entry.
TEST(EnvBuilderTest, DefaultsReadNothingAndSaveNothing) {
  env_EnvironmentC store;
  SetRaw(store, "Existing", "value");
  RecordingBuilderC builder;
  StringArrayC names = env_EnvBuilderI::NamesToArray(env_EnvBuilderI::MainPreferenceNames);

  EXPECT_EQ(builder.env_EnvBuilderI::BuildNamed(&store, &names), &store);
  EXPECT_EQ(builder.env_EnvBuilderI::BuildPreliminary(&store), &store);
  EXPECT_EQ(builder.env_EnvBuilderI::BuildSymbols(&store), &store);
  EXPECT_EQ(store.GetCount(), 1);
  EXPECT_FALSE(builder.SaveNamed(&store, &names));
  EXPECT_FALSE(builder.Save(&store));
  EXPECT_FALSE(builder.AddSaveName(S("LogFile")));
}

TEST(EnvBuilderTest, TrustDatabaseCompanionLocksTheLocations) {
  const struct {
    const char* companion;  // null: none
    const char* value;
    const char* second_companion;
    const char* second_value;
    bool locked;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {"TrustDatabaseFxd", "Yes", nullptr, nullptr, true},
      {"TrustDatabaseFxd", "yEs", nullptr, nullptr, true},
      {"TrustDatabaseFxd", "1", nullptr, nullptr, false},
      {"TrustDatabaseFxd", "No", nullptr, nullptr, false},
      {"TrustDatabaseFixed", "TRUE", nullptr, nullptr, true},
      {"TrustDatabaseFixed", "False", "TrustDatabaseFxd", "True", true},
      {"TrustDatabaseFixed", "False", "TrustDatabaseFxd", "False", false},
      // The raw value counts, without expansion.
      {"TrustDatabaseFixed", "$(Lock)", "Lock", "True", false},
  };
  // Each case gets a fresh store and builder, so no lock or location carries over from an earlier
  // case.
  for (const auto& c : cases) {
    env_EnvironmentC store;
    if (c.companion) SetRaw(store, c.companion, c.value);
    if (c.second_companion) SetRaw(store, c.second_companion, c.second_value);
    RecordingBuilderC builder;
    builder.trusted.push_back(Location("entry", "server"));
    builder.BuildTrustLocations(&store);
    // The log always starts with "BuildTrustLocations", so any entry beyond it means the Read
    // calls ran. A locked store leaves exactly one entry.
    const bool read = builder.calls.size() > 1;
    EXPECT_EQ(read, !c.locked) << (c.companion ? c.companion : "none") << " "
                               << (c.value ? c.value : "");
    // When locked, nothing is added, so TrustedLocations stays absent and reads as empty.
    EXPECT_EQ(Trusted(store).empty(), c.locked);
  }
}

// Entry "b" is offered by both layers but appears once, and the result keeps the order a, b, c.
// Excluded "x" likewise appears once.
TEST(EnvBuilderTest, LocationsOfSeveralLayersAccumulateOnceEach) {
  env_EnvironmentC store;
  RecordingBuilderC first;
  first.trusted = {Location("a", "one"), Location("b", "two")};
  first.excluded = {Location("x", "bad")};
  first.Build(&store);

  RecordingBuilderC second;
  second.trusted = {Location("b", "two"), Location("c", "three")};
  second.excluded = {Location("x", "bad")};
  second.Build(&store);

  EXPECT_EQ(Trusted(store),
            (std::vector<std::string>{"a,http,one,80,*", "b,http,two,80,*", "c,http,three,80,*"}));
  EXPECT_EQ(ValuesOf(store.Get(PreferenceNames::ExcludedLocations)),
            (std::vector<std::string>{"x,http,bad,80,*"}));

  // A layer that fixes the trust database stops later layers from adding locations.
  SetRaw(store, "TrustDatabaseFixed", "True");
  RecordingBuilderC third;
  third.trusted = {Location("d", "four")};
  third.Build(&store);
  // The third layer's "d" is not added because "TrustDatabaseFixed" now reads true, so the count
  // stays at 3.
  EXPECT_EQ(Trusted(store).size(), 3u);
}

// Only the override's own log entry appears: the base returns for a null store before any Read
// call.
TEST(EnvBuilderTest, NullStoreIsReturnedUntouched) {
  RecordingBuilderC builder;
  EXPECT_EQ(builder.BuildTrustLocations(nullptr), nullptr);
  EXPECT_EQ(builder.calls, (std::vector<std::string>{"BuildTrustLocations"}));
}

TEST(EnvBuilderTest, NameListsHoldTheSharedPreferenceNames) {
  const struct {
    const PreferenceNameC* const* list;
    std::int32_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {env_EnvBuilderI::MainPreferenceNames, env_EnvBuilderI::kMainPreferenceNameCount,
       "http_proxy", "PolicyStep"},
      {env_EnvBuilderI::SecurityPreferenceNames, env_EnvBuilderI::kSecurityPreferenceNameCount,
       "UseTrustDatabase", "CheckCertificateRevocation"},
  };
  // Each array length must equal the stated count. The element at index count must be the null
  // terminator, and the first and last texts are pinned.
  for (const auto& c : cases) {
    StringArrayC names = env_EnvBuilderI::NamesToArray(c.list);
    ASSERT_EQ(static_cast<std::int32_t>(names.Count()), c.count);
    EXPECT_EQ(c.list[c.count], nullptr);
    EXPECT_EQ(Utf8(*names.At(0)), c.first);
    EXPECT_EQ(Utf8(*names.At(c.count - 1)), c.last);
  }
  StringArrayC main = env_EnvBuilderI::NamesToArray(env_EnvBuilderI::MainPreferenceNames);
  EXPECT_EQ(Utf8(*main.At(1)), "PROXY");
  EXPECT_EQ(Utf8(*main.At(9)), "VerifyTrustOrSign");
  EXPECT_EQ(Utf8(*main.At(66)), "SupplyWorstCaseReturnValue");
  // A null list yields an empty array.
  EXPECT_EQ(env_EnvBuilderI::NamesToArray(nullptr).Count(), 0u);
}

}  // namespace
