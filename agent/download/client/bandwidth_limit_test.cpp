#include "agent/download/client/bandwidth_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/download/client/net_prefs.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "platform/testing/run_program.h"

namespace bandwidth_limit_test {
namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::LiveObjectCount;

namespace N = PreferenceNames;

constexpr char kLauncherKey[] = "HKCU\\SOFTWARE\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion";

// A limit object held for a case: one reference, released at the end.
class HeldLimit {
 public:
  HeldLimit() : limit_(new ZudBandwidthLimitC()) { limit_->AddRef(); }
  ~HeldLimit() { static_cast<BandwidthLimitI*>(limit_)->Release(); }
  HeldLimit(const HeldLimit&) = delete;
  HeldLimit& operator=(const HeldLimit&) = delete;
  ZudBandwidthLimitC* operator->() const { return limit_; }
  ZudBandwidthLimitC* Get() const { return limit_; }

 private:
  ZudBandwidthLimitC* limit_;
};

class BandwidthLimitTest : public ::testing::Test {
 protected:
  // The log manager a case made goes with the case's machine root, so that the next case's lines
  // reach the next case's log.
  void TearDown() override { ReleaseLogManager(true); }
  BandwidthLimitTest() {
    // A slider range that is not empty, so that GetMode gives the mode the speeds make.
    for (const PreferenceNameC* name :
         {&N::NetworkLowUsageLowerLimit, &N::NetworkHighUsageLowerLimit}) {
      Set(*name, "0");
    }
    for (const PreferenceNameC* name :
         {&N::NetworkLowUsageUpperLimit, &N::NetworkHighUsageUpperLimit}) {
      Set(*name, "100");
    }
  }
  void Set(const PreferenceNameC& name, const char* value) {
    EnvPreferencesC().SetValueByName(name, S(value), true);
  }
  void SetSpeeds(const char* speed, const char* high_speed) {
    Set(N::NetworkSpeed, speed);
    Set(N::NetworkHighSpeed, high_speed);
  }
  static std::string Raw(env_EnvironmentI* store, const PreferenceNameC& name) {
    if (!store->Contains(name.Get())) return "<unset>";
    return Utf8(store->Get(env_EnvOptsC(name.Get(), 0))->GetValue());
  }
  // The registry value under the launcher's key as the machine's tool shows it.
  std::string RegistryValue(const char* name) {
    auto query = plat::testing::RunProgram({"env", "VELDRANE_ROOT=" + environment_.RootPath(),
                                            VMACHINE_PATH, "reg", "query", kLauncherKey, name});
    if (!query.has_value()) return "<not run>";
    if (query->exit_code != 0) return "<missing>";
    return query->out;
  }

  log_testing::LogTestEnvironment environment_;
};

TEST_F(BandwidthLimitTest, ModeUsageAndRateFollowTheSpeeds) {
  const struct {
    const char* speed;
    const char* high_speed;
    const char* low_usage;
    const char* high_usage;
    std::int32_t mode;
    std::int32_t usage;
    plat::HRESULT answer;
    std::int32_t rate;  // with answer 0
  } cases[] = {
      {"1000000", "2000000", "50", "10", 2, 50, plat::S_OK, 62500},
      {"3000000", "2000000", "10", "100", 3, 100, plat::S_FALSE, 0},
      {"3000000", "2000000", "10", "40", 3, 40, plat::S_OK, 150000},
      // A high speed of 1: every positive speed is fast, in a mode of its own.
      {"5000", "1", "10", "40", 1, 40, plat::S_OK, 240},
      {"1", "1", "10", "40", 1, 40, plat::S_OK, 1},
      // The speeds not configured, or not numbers: no limit.
      {"", "2000000", "50", "50", 0, 100, plat::S_FALSE, 0},
      {"1000000", "", "50", "50", 0, 100, plat::S_FALSE, 0},
      {"fast", "2000000", "50", "50", 0, 100, plat::S_FALSE, 0},
      {"-8000", "2000000", "50", "50", 0, 100, plat::S_FALSE, 0},
      {"1000000", "0", "50", "50", 0, 100, plat::S_FALSE, 0},
      // Percentages are clamped; one that is no number counts as 0.
      {"1000000", "2000000", "150", "10", 2, 100, plat::S_FALSE, 0},
      {"1000000", "2000000", "-5", "10", 2, 0, plat::S_OK, 125},
      {"1000000", "2000000", "many", "10", 2, 0, plat::S_OK, 125},
      // Integers in any radix.
      {"0xF4240", "0x1E8480", "0x32", "10", 2, 50, plat::S_OK, 62500},
      // A link below 800 bits per second still lets bytes through: at least 1 per second.
      {"799", "2000000", "50", "10", 2, 50, plat::S_OK, 1},
      {"7", "2000000", "0", "10", 2, 0, plat::S_OK, 1},
      {"7", "2000000", "99", "10", 2, 99, plat::S_OK, 1},
      {"800", "2000000", "1", "10", 2, 1, plat::S_OK, 1},
      {"8000", "2000000", "0", "10", 2, 0, plat::S_OK, 1},
      {"8008", "2000000", "0", "10", 2, 0, plat::S_OK, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.speed) + " " + c.high_speed + " " + c.low_usage + " " +
                 c.high_usage);
    SetSpeeds(c.speed, c.high_speed);
    Set(N::NetworkLowUsage, c.low_usage);
    Set(N::NetworkHighUsage, c.high_usage);
    HeldLimit limit;
    std::int32_t mode = -1;
    ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
    EXPECT_EQ(mode, c.mode);
    std::int32_t usage = -1;
    ASSERT_EQ(limit->GetUsage(&usage), plat::S_OK);
    EXPECT_EQ(usage, c.usage);
    std::int32_t rate = -7;
    EXPECT_EQ(limit->GetRate(&rate), c.answer);
    EXPECT_EQ(rate, c.answer == plat::S_OK ? c.rate : -7);  // untouched without a limit
  }
}

TEST_F(BandwidthLimitTest, PreferencesAreReadWithTheirReferencesExpanded) {
  Set(N::NetworkSpeed, "$(LinkBits)");
  Set(N::NetworkHighSpeed, "2000000");
  Set(N::NetworkLowUsage, "$(Share)");
  EnvPreferencesC().SetValueByName(S("LinkBits"), S("1000000"), true);
  EnvPreferencesC().SetValueByName(S("Share"), S("20"), true);
  HeldLimit limit;
  std::int32_t rate = 0;
  ASSERT_EQ(limit->GetRate(&rate), plat::S_OK);
  EXPECT_EQ(rate, 25000);
}

TEST_F(BandwidthLimitTest, BandwidthRateNeverDropsToZero) {
  const struct {
    std::uint32_t link;
    std::uint32_t usage;
    std::uint32_t rate;
  } cases[] = {
      {125000, 50, 62500}, {125000, 0, 125}, {0, 0, 1},    {0, 50, 1},
      {99, 50, 1},         {100, 50, 50},    {1000, 0, 1}, {1001, 0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BandwidthRate(c.link, c.usage), c.rate) << c.link << " " << c.usage;
  }
}

TEST_F(BandwidthLimitTest, NullResultsAreRefused) {
  SetSpeeds("1000000", "2000000");
  HeldLimit limit;
  BandwidthSliderInfoI* slider = limit.Get();
  EXPECT_EQ(limit->GetRate(nullptr), plat::E_POINTER);
  EXPECT_EQ(slider->GetMode(nullptr), plat::E_POINTER);
  EXPECT_EQ(slider->GetLowerLimit(nullptr), plat::E_POINTER);
  EXPECT_EQ(slider->GetUpperLimit(nullptr), plat::E_POINTER);
  EXPECT_EQ(slider->GetUsage(nullptr), plat::E_POINTER);
  EXPECT_EQ(limit->QueryInterface(IID_BandwidthLimitI, nullptr), plat::E_INVALIDARG);
}

TEST_F(BandwidthLimitTest, AcceptedSettingsChangeNothing) {
  SetSpeeds("1000000", "2000000");
  Set(N::NetworkLowUsage, "50");
  HeldLimit limit;
  EXPECT_EQ(limit->SetParentName(S("ReplicationParent")), plat::S_OK);
  EXPECT_EQ(limit->SetPriority(3), plat::S_OK);
  // The link's speed is stored, and the next recomputation takes NetworkSpeed again.
  EXPECT_EQ(limit->SetLinkSpeed(1000), plat::S_OK);
  std::int32_t rate = 0;
  ASSERT_EQ(limit->GetRate(&rate), plat::S_OK);
  EXPECT_EQ(rate, 62500);
  ASSERT_EQ(limit->SetUsage(50), plat::S_OK);
  ASSERT_EQ(limit->GetRate(&rate), plat::S_OK);
  EXPECT_EQ(rate, 500);
  std::int32_t mode = 0;
  ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
  ASSERT_EQ(limit->GetRate(&rate), plat::S_OK);
  EXPECT_EQ(rate, 62500);
}

TEST_F(BandwidthLimitTest, SliderLimitsFollowTheMode) {
  Set(N::NetworkLowUsageLowerLimit, "10");
  Set(N::NetworkLowUsageUpperLimit, "250");  // read as 100
  Set(N::NetworkHighUsageLowerLimit, "-3");  // read as 0
  Set(N::NetworkHighUsageUpperLimit, "70");
  const struct {
    const char* speed;
    std::int32_t mode;
    std::int32_t lower;
    std::int32_t upper;
  } cases[] = {
      {"1000000", 2, 10, 100},
      {"3000000", 3, 0, 70},
      {"", 0, 0, 70},  // every mode but the slow one reads the high-usage limits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    SetSpeeds(c.speed, "2000000");
    HeldLimit limit;
    std::int32_t mode = -1;
    ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
    EXPECT_EQ(mode, c.mode);
    std::int32_t lower = -1;
    std::int32_t upper = -1;
    ASSERT_EQ(limit->GetLowerLimit(&lower), plat::S_OK);
    ASSERT_EQ(limit->GetUpperLimit(&upper), plat::S_OK);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

int g_changes = 0;
void CountChange() { ++g_changes; }

TEST_F(BandwidthLimitTest, AnEmptySliderRangeTurnsTheLimitOffAndTellsTheCallback) {
  SetSpeeds("1000000", "2000000");
  Set(N::NetworkLowUsage, "50");
  Set(N::NetworkLowUsageLowerLimit, "60");
  Set(N::NetworkLowUsageUpperLimit, "40");
  HeldLimit limit;
  g_changes = 0;
  ASSERT_EQ(limit->SetChangeCallback(&CountChange), plat::S_OK);
  std::int32_t mode = -1;
  ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(g_changes, 1);
  ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);  // still 0: no change to tell
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(g_changes, 1);
  // A range again: the mode comes back and the usage is brought into the range.
  Set(N::NetworkLowUsageLowerLimit, "60");
  Set(N::NetworkLowUsageUpperLimit, "90");
  ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(g_changes, 2);
  std::int32_t usage = 0;
  ASSERT_EQ(limit->GetUsage(&usage), plat::S_OK);
  EXPECT_EQ(usage, 60);
  Set(N::NetworkLowUsage, "95");
  ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
  ASSERT_EQ(limit->GetUsage(&usage), plat::S_OK);
  EXPECT_EQ(usage, 90);
  EXPECT_EQ(g_changes, 2);
  // Without a callback nothing is called.
  ASSERT_EQ(limit->SetChangeCallback(nullptr), plat::S_OK);
  Set(N::NetworkLowUsageUpperLimit, "0");
  ASSERT_EQ(limit->GetMode(&mode), plat::S_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(g_changes, 2);
}

TEST_F(BandwidthLimitTest, SetUsageIsClampedAndKeptInEveryLayerAndTheRegistry) {
  // A second layer over the test's store: the choice reaches both.
  struct PushedT {
    KRContextC* context = GetCurrentContext()->PushCopy();
    ~PushedT() { context->Pop(); }
  } pushed;
  env_EnvironmentI* top = pushed.context->GetEnvironment();
  env_EnvironmentI* base = top->GetBase();
  ASSERT_NE(base, nullptr);
  const struct {
    const char* speed;  // with NetworkHighSpeed 2000000
    std::int32_t value;
    const char* stored;
    const PreferenceNameC* name;
    plat::HRESULT answer;
    std::int32_t rate;
  } cases[] = {
      {"1000000", 30, "30", &N::NetworkLowUsage, plat::S_OK, 37500},
      {"1000000", 150, "100", &N::NetworkLowUsage, plat::S_FALSE, 0},
      {"1000000", -20, "0", &N::NetworkLowUsage, plat::S_OK, 125},
      {"3000000", 150, "100", &N::NetworkHighUsage, plat::S_FALSE, 0},
      {"3000000", 45, "45", &N::NetworkHighUsage, plat::S_OK, 168750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.speed) + " " + std::to_string(c.value));
    SetSpeeds(c.speed, "2000000");
    HeldLimit limit;
    ASSERT_EQ(limit->SetUsage(c.value), plat::S_OK);
    std::int32_t usage = -1;
    ASSERT_EQ(limit->GetUsage(&usage), plat::S_OK);
    EXPECT_EQ(std::to_string(usage), c.stored);
    std::int32_t rate = 0;
    EXPECT_EQ(limit->GetRate(&rate), c.answer);
    EXPECT_EQ(rate, c.rate);  // untouched (0) without a limit
    EXPECT_EQ(Raw(top, *c.name), c.stored);
    EXPECT_EQ(Raw(base, *c.name), c.stored);
    EXPECT_EQ(RegistryValue(Utf8(c.name->Get()).c_str()), std::string(c.stored) + "\n");
  }
}

TEST_F(BandwidthLimitTest, QueryInterfaceAnswersEachInterfaceWithOneReference) {
  SetSpeeds("1000000", "2000000");
  const std::int32_t live = LiveObjectCount();
  {
    HeldLimit limit;
    auto* as_limit = static_cast<BandwidthLimitI*>(limit.Get());
    auto* as_slider = static_cast<BandwidthSliderInfoI*>(limit.Get());
    ASSERT_NE(static_cast<void*>(as_limit), static_cast<void*>(as_slider));
    const struct {
      const plat::IID* iid;
      void* expected;
    } cases[] = {
        {&plat::IID_IUnknown, as_limit},        {&IID_BandwidthLimitI, as_limit},
        {&IID_BandwidthSliderInfoI, as_slider}, {&plat::IID_IClassFactory, nullptr},
        {&CLSID_ZudBandwidthLimit, nullptr},
    };
    for (const auto& c : cases) {
      void* found = reinterpret_cast<void*>(1);
      const plat::HRESULT answer = as_slider->QueryInterface(*c.iid, &found);
      EXPECT_EQ(found, c.expected);
      if (c.expected == nullptr) {
        EXPECT_EQ(answer, plat::E_NOINTERFACE);
        continue;
      }
      EXPECT_EQ(answer, plat::S_OK);
      // The held reference and the one the answer added.
      EXPECT_EQ(as_limit->AddRef(), 3u);
      EXPECT_EQ(as_limit->Release(), 2u);
      EXPECT_EQ(static_cast<plat::IUnknown*>(found)->Release(), 1u);
    }
    EXPECT_EQ(LiveObjectCount(), live + 1);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

// The class served through the process registry for a case, and taken away again.
class ServedLimit {
 public:
  ServedLimit() : factory_(new ZudBandwidthLimitFactoryC()) {
    registered_ = GetComRegistry()->RegisterClassObject(CLSID_ZudBandwidthLimit,
                                                        static_cast<plat::IClassFactory*>(factory_),
                                                        &cookie_) == plat::S_OK;
  }
  ~ServedLimit() {
    if (registered_) GetComRegistry()->RevokeClassObject(cookie_);
    factory_->Release();
  }
  ServedLimit(const ServedLimit&) = delete;
  ServedLimit& operator=(const ServedLimit&) = delete;
  bool Registered() const { return registered_; }

 private:
  ZudBandwidthLimitFactoryC* factory_;
  plat::DWORD cookie_ = 0;
  bool registered_ = false;
};

TEST_F(BandwidthLimitTest, TheFactoryKeepsOneObjectPerProcess) {
  SetSpeeds("1000000", "2000000");
  Set(N::NetworkLowUsage, "50");
  GetComRegistry();  // made before counting: it is an object of the model too
  const std::int32_t live = LiveObjectCount();
  {
    ServedLimit served;
    ASSERT_TRUE(served.Registered());
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(
        GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, IID_BandwidthLimitI, &first),
        plat::S_OK);
    ASSERT_EQ(GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, IID_BandwidthSliderInfoI,
                                               &second),
              plat::S_OK);
    ASSERT_NE(first, nullptr);
    void* same = nullptr;
    ASSERT_EQ(
        static_cast<BandwidthSliderInfoI*>(second)->QueryInterface(IID_BandwidthLimitI, &same),
        plat::S_OK);
    EXPECT_EQ(same, first);
    static_cast<BandwidthLimitI*>(same)->Release();
    // A usage set through one creation is what the next one sees.
    ASSERT_EQ(static_cast<BandwidthSliderInfoI*>(second)->SetUsage(20), plat::S_OK);
    static_cast<BandwidthSliderInfoI*>(second)->Release();
    static_cast<BandwidthLimitI*>(first)->Release();
    void* third = nullptr;
    ASSERT_EQ(
        GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, IID_BandwidthLimitI, &third),
        plat::S_OK);
    EXPECT_EQ(third, first);
    std::int32_t rate = 0;
    ASSERT_EQ(static_cast<BandwidthLimitI*>(third)->GetRate(&rate), plat::S_OK);
    EXPECT_EQ(rate, 25000);
    // An interface the class lacks gives nothing and keeps no reference.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, plat::IID_IClassFactory, &none),
        plat::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    static_cast<BandwidthLimitI*>(third)->Release();
    // The factory's own reference keeps the object.
    EXPECT_EQ(LiveObjectCount(), live + 1);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

// The network settings take the rate from the served bandwidth limit object, whatever
// NetworkMaxRate says, and follow its preferences at every RefreshRate.
TEST_F(BandwidthLimitTest, TheNetworkSettingsAskTheServedObjectForTheRate) {
  GetComRegistry();
  const std::int32_t live = LiveObjectCount();
  {
    ServedLimit served;
    ASSERT_TRUE(served.Registered());
    SetSpeeds("1000000", "2000000");
    Set(N::NetworkLowUsage, "50");
    Set(N::NetworkMaxRate, "2048");
    zud_NetPrefsC host;
    ASSERT_NE(host.GetBandwidthLimit(), nullptr);
    EXPECT_EQ(host.GetMaxTransferRate(), 62500);
    // A second host shares the one object.
    {
      zud_NetPrefsC other;
      EXPECT_EQ(other.GetBandwidthLimit(), host.GetBandwidthLimit());
    }
    const struct {
      const char* speed;
      const char* low_usage;
      const char* max_rate;
      std::int32_t rate;
    } cases[] = {
        {"1000000", "20", "2048", 25000},
        {"1000000", "100", "2048", -1},  // no limit in force: NetworkMaxRate is not asked
        {"", "20", "2048", -1},
        {"799", "50", "0", 1},  // never 0, which would stop every transfer
        {"1000000", "0", "-1", 125},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.speed) + " " + c.low_usage + " " + c.max_rate);
      Set(N::NetworkSpeed, c.speed);
      Set(N::NetworkLowUsage, c.low_usage);
      Set(N::NetworkMaxRate, c.max_rate);
      host.RefreshRate();
      EXPECT_EQ(host.GetMaxTransferRate(), c.rate);
    }
  }
  // The hosts released their references, and the factory its own.
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
}  // namespace bandwidth_limit_test
