/*
 * Tests the callout registry against test action and mapper classes whose scope objects make them
 * creatable for one test and record their runs and live instances in a shared journal. The fixture
 * holds one reference on a fresh registry and checks in TearDown that releasing it left no action
 * instance alive. RunEvent fetches an event's multi-action, runs it, and returns only the journal
 * lines that run produced, or "none" when the event has no actions. Log checks count exact message
 * texts in the test log.
 */
#include "agent/objectmodel/callouts/callout_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/objectmodel/callouts/callout_test_util.h"
#include "agent/objectmodel/objects/testing/object_count.h"

namespace callout_registry_test {
namespace {

using callouts_testing::ActionClassScopeC;
using callouts_testing::JournalT;
using callouts_testing::MapperClassScopeC;
using callouts_testing::TestClass;
using objects_testing::LiveObjectCount;

// A registry with one reference for the test, and the test's log.
class CalloutRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the registry is made, so live_ + 1 stands for the registry alone.
    live_ = LiveObjectCount();
    registry_ = new KrlCalloutRegistryC();
    // The registry starts at count 0; this is the test's only reference, dropped in TearDown.
    registry_->AddRef();
  }
  void TearDown() override {
    registry_->Release();
    // Zero means the registry's last Release freed every activated action.
    EXPECT_EQ(journal_.live_actions, 0);
  }

  // The entries of the event's multi-action, run on an event of that name: the journal's lines.
  std::vector<std::string> RunEvent(const char16_t* event) {
    KrlCalloutMultiActionC* actions = nullptr;
    // Any result but S_OK, including 1 for an event with no pairs, is reported as "none".
    if (registry_->GetMultiAction(event, &actions) != plat::S_OK) return {"none"};
    // Cleared just before the run so earlier lines, such as mapper registrations, are not
    // returned.
    journal_.lines.clear();
    (void)callouts_testing::RunOnEvent(actions, event);
    // Drops the one reference GetMultiAction gave the caller.
    actions->Release();
    return journal_.lines;
  }

  callouts_testing::TestLogC log_;
  JournalT journal_;
  std::int32_t live_ = 0;
  KrlCalloutRegistryC* registry_ = nullptr;
};

TEST_F(CalloutRegistryTest, AnswersBothRegistryIdsWithOnePointerAndNoDispatch) {
  // The three ids marked true must answer the query; IDispatch, marked false, must not.
  callouts_testing::ExpectInterfaces(static_cast<QVTKRLCalloutRegistryI*>(registry_),
                                     {{"IUnknown", plat::IID_IUnknown, true},
                                      {"QVTKRLCalloutRegistryI", IID_QVTKRLCalloutRegistryI, true},
                                      {"KrlCalloutRegistryI", IID_KrlCalloutRegistryI, true},
                                      {"IDispatch", plat::IID_IDispatch, false}},
                                     static_cast<QVTKRLCalloutRegistryI*>(registry_));
}

TEST_F(CalloutRegistryTest, APairIsRegisteredOnceAndEachClassHasOneLiveInstance) {
  ActionClassScopeC c1(TestClass(0x21), "c1", &journal_);
  ActionClassScopeC c2(TestClass(0x22), "c2", &journal_);
  EXPECT_EQ(registry_->RegisterAction(u"e", TestClass(0x21)), plat::S_OK);
  // The same pair again returns 1 and adds nothing.
  EXPECT_EQ(registry_->RegisterAction(u"e", TestClass(0x21)), 1);
  EXPECT_EQ(registry_->RegisterAction(u"e", TestClass(0x22)), plat::S_OK);
  EXPECT_EQ(registry_->RegisterAction(u"f", TestClass(0x21)), plat::S_OK);
  // Trace: (e, 0x21), (e, 0x22) and (f, 0x21) make 3 pairs but 2 live instances, since class 0x21
  // is activated once for both events.
  EXPECT_EQ(registry_->PairCount(), 3u);
  EXPECT_EQ(journal_.live_actions, 2);

  std::vector<std::string> ran = RunEvent(u"e");
  // Sorted because values of one key come back newest first, not in registration order.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"run c1 e", "run c2 e"}));
  EXPECT_EQ(RunEvent(u"f"), (std::vector<std::string>{"run c1 f"}));
  // Event names compare exactly.
  EXPECT_EQ(RunEvent(u"E"), (std::vector<std::string>{"none"}));
  // Building the multi-actions for e and f created no further instances.
  EXPECT_EQ(journal_.live_actions, 2);
  // Two lines for (e, 0x21): the repeated registration is logged too, ahead of its duplicate
  // check.
  EXPECT_EQ(log_.Count("Register callout action class {00000021-7E57-CA11-A07E-570000000001} for "
                       "event \u201ce\u201d"),
            2u);
}

TEST_F(CalloutRegistryTest, AnEventWithoutActionsGivesOneAndNull) {
  // The out pointer starts non-null so the test can see GetMultiAction clear it.
  KrlCalloutMultiActionC* actions = reinterpret_cast<KrlCalloutMultiActionC*>(1);
  EXPECT_EQ(registry_->GetMultiAction(u"before:Install", &actions), 1);
  EXPECT_EQ(actions, nullptr);
  EXPECT_EQ(registry_->GetMultiAction(nullptr, &actions), 1);
  // Only the registry is live: a lookup without pairs builds nothing.
  EXPECT_EQ(LiveObjectCount(), live_ + 1);
}

TEST_F(CalloutRegistryTest, DeregisteringTheLastPairOfAClassReleasesItsInstance) {
  ActionClassScopeC c1(TestClass(0x23), "c1", &journal_);
  ASSERT_EQ(registry_->RegisterAction(u"e", TestClass(0x23)), plat::S_OK);
  ASSERT_EQ(registry_->RegisterAction(u"f", TestClass(0x23)), plat::S_OK);
  EXPECT_EQ(registry_->DeregisterAction(u"e", TestClass(0x23)), plat::S_OK);
  // Removing the same pair a second time returns 1.
  EXPECT_EQ(registry_->DeregisterAction(u"e", TestClass(0x23)), 1);
  // Class 0x23 is still registered for f, so its instance stays.
  EXPECT_EQ(journal_.live_actions, 1);
  EXPECT_EQ(RunEvent(u"e"), (std::vector<std::string>{"none"}));
  EXPECT_EQ(registry_->DeregisterAction(u"f", TestClass(0x23)), plat::S_OK);
  EXPECT_EQ(journal_.live_actions, 0);
  EXPECT_EQ(registry_->PairCount(), 0u);
  EXPECT_EQ(registry_->InstanceCount(), 0u);
  // Two lines for e, one per call, since logging comes before the presence check.
  EXPECT_EQ(log_.Count("Deregister callout action class {00000023-7E57-CA11-A07E-570000000001} "
                       "for event \u201ce\u201d"),
            2u);
}

TEST_F(CalloutRegistryTest, AnActionClassThatCannotBeCreatedIsRefusedAndNeverInvoked) {
  ActionClassScopeC c1(TestClass(0x24), "c1", &journal_);
  ASSERT_EQ(registry_->RegisterAction(u"e", TestClass(0x24)), plat::S_OK);
  // Class 0x25 has no ActionClassScopeC, so its creation fails and E_UNEXPECTED comes back.
  EXPECT_EQ(registry_->RegisterAction(u"e", TestClass(0x25)), plat::E_UNEXPECTED);
  EXPECT_EQ(registry_->RegisterAction(u"g", TestClass(0x25)), plat::E_UNEXPECTED);
  // Only (e, 0x24) is recorded; both refused registrations leave no pair.
  EXPECT_EQ(registry_->PairCount(), 1u);
  EXPECT_EQ(RunEvent(u"e"), (std::vector<std::string>{"run c1 e"}));
  EXPECT_EQ(RunEvent(u"g"), (std::vector<std::string>{"none"}));
  // Each failed attempt logs address 0, and since nothing was stored the second attempt creates
  // again: two lines.
  EXPECT_EQ(log_.Count("Instance of callout action class {00000025-7E57-CA11-A07E-570000000001} "
                       "created at memory address 0x0"),
            2u);
}

TEST_F(CalloutRegistryTest, MappersRegisterByClassIdOrByNameAndAFreshInstanceDeregisters) {
  ActionClassScopeC c1(TestClass(0x26), "c1", &journal_);
  // m1 has no name and maps e to class 0x26; m2 has the name passed last and maps e and h to the
  // same class.
  MapperClassScopeC by_id(TestClass(0x30), "m1", {{u"e", TestClass(0x26)}}, &journal_);
  MapperClassScopeC by_name(TestClass(0x31), "m2",
                            {{u"e", TestClass(0x26)}, {u"h", TestClass(0x26)}}, &journal_,
                            u"Test.Callout.Mapper");
  EXPECT_EQ(registry_->RegisterMapperByClsid(TestClass(0x30), nullptr), plat::S_OK);
  // The same pair a second time is left as it is.
  EXPECT_EQ(registry_->RegisterMapperByProgId(u"test.callout.MAPPER", nullptr), plat::S_OK);
  // m1 adds (e, 0x26); m2 repeats that pair, which stays as it is, and adds (h, 0x26): 2 pairs.
  EXPECT_EQ(registry_->PairCount(), 2u);
  EXPECT_EQ(journal_.lines, (std::vector<std::string>{"register m1", "register m2"}));
  EXPECT_EQ(log_.Count("Registered callouts from instance of callout mapper class "
                       "{00000031-7E57-CA11-A07E-570000000001}; result = 0x0"),
            1u);

  // A fresh m2 instance removes both of its pairs, including the (e, 0x26) that m1 registered, so
  // no pair and no instance remain.
  EXPECT_EQ(registry_->DeregisterMapperByProgId(u"Test.Callout.Mapper", nullptr), plat::S_OK);
  EXPECT_EQ(registry_->PairCount(), 0u);
  EXPECT_EQ(journal_.live_actions, 0);
  EXPECT_EQ(log_.Count("Deregistered callouts from instance of callout mapper class "
                       "{00000031-7E57-CA11-A07E-570000000001}; result = 0x0"),
            1u);
  // Its pair is gone already: nothing left to undo.
  EXPECT_EQ(registry_->DeregisterMapperByClsid(TestClass(0x30), nullptr), plat::S_OK);
  // m1's UnregisterCallouts still runs, and the call returns S_OK, which is the mapper's own
  // result.
  EXPECT_EQ(journal_.lines.back(), "unregister m1");
}

TEST_F(CalloutRegistryTest, AMapperThatCannotBeHadGivesEFailAndIsLogged) {
  // Three ways to have no mapper: a class id nothing creates, a name neither lookup knows, and a
  // null name; the last two log the null GUID.
  const struct {
    const char* what;
    bool by_name;
    const char16_t* name;
    plat::CLSID clsid;
    const char* logged_class;
  } cases[] = {
      {"class id of no class", false, nullptr, TestClass(0x32),
       "{00000032-7E57-CA11-A07E-570000000001}"},
      {"name bound to nothing", true, u"No.Such.Mapper", plat::GUID_NULL,
       "{00000000-0000-0000-0000-000000000000}"},
      {"null name", true, nullptr, plat::GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two cases log the same null-GUID text, so each case compares against counts taken
    // just before it.
    const std::size_t registered = log_.Count(std::string("Registered callouts from instance of "
                                                          "callout mapper class ") +
                                              c.logged_class + "; result = 0x80004005");
    const std::size_t deregistered = log_.Count(std::string("Deregistered callouts from instance "
                                                            "of callout mapper class ") +
                                                c.logged_class + "; result = 0x80004005");
    // Both directions give E_FAIL, and each logs one line with result 0x80004005.
    EXPECT_EQ(c.by_name ? registry_->RegisterMapperByProgId(c.name, nullptr)
                        : registry_->RegisterMapperByClsid(c.clsid, nullptr),
              plat::E_FAIL);
    EXPECT_EQ(c.by_name ? registry_->DeregisterMapperByProgId(c.name, nullptr)
                        : registry_->DeregisterMapperByClsid(c.clsid, nullptr),
              plat::E_FAIL);
    EXPECT_EQ(log_.Count(std::string("Registered callouts from instance of callout mapper class ") +
                         c.logged_class + "; result = 0x80004005"),
              registered + 1);
    EXPECT_EQ(log_.Count(std::string("Deregistered callouts from instance of callout mapper "
                                     "class ") +
                         c.logged_class + "; result = 0x80004005"),
              deregistered + 1);
  }
}

// Outside the fixture, so the registry can end while a multi-action obtained from it is still
// held.
TEST(CalloutRegistryLifeTest, TheRegistrysEndReleasesEveryLiveActionAndObject) {
  callouts_testing::TestLogC log;
  JournalT journal;
  ActionClassScopeC c1(TestClass(0x27), "c1", &journal);
  ActionClassScopeC c2(TestClass(0x28), "c2", &journal);
  // Read after the action scopes exist, so only what the registry makes is counted against it.
  const std::int32_t live = LiveObjectCount();
  auto* registry = new KrlCalloutRegistryC();
  registry->AddRef();
  ASSERT_EQ(registry->RegisterAction(u"e", TestClass(0x27)), plat::S_OK);
  ASSERT_EQ(registry->RegisterAction(u"f", TestClass(0x28)), plat::S_OK);
  KrlCalloutMultiActionC* held = nullptr;
  ASSERT_EQ(registry->GetMultiAction(u"e", &held), plat::S_OK);
  EXPECT_EQ(journal.live_actions, 2);
  // 0 is the last reference, so the registry ends; class 0x28's instance is held by nothing else
  // and goes with it.
  EXPECT_EQ(registry->Release(), 0u);
  // The multi-action handed out still holds its action.
  EXPECT_EQ(journal.live_actions, 1);
  held->Release();
  // Releasing the held multi-action frees class 0x27's instance, the last object.
  EXPECT_EQ(journal.live_actions, 0);
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
}  // namespace callout_registry_test
