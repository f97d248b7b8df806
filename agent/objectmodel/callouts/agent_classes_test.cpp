/*
 * Checks the agent's class list as the main run registers it with the process registry: the order
 * and registration state of the entries, that registering again changes nothing, and how each
 * class's factory hands out objects. Names bound by RegisterLauncherClassNames are looked up
 * without regard to case. The callout manager and the bandwidth limit are single objects kept by
 * their factories, so cases that count live objects create them first. The other classes make a
 * new object per request, and LiveObjectCount taken before and after a case shows that every
 * reference was released.
 */
#include "agent/objectmodel/callouts/agent_classes.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/download/client/bandwidth_limit.h"
#include "agent/download/client/p2p_request_action.h"
#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_event.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/callouts/task_callout.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "agent/objectmodel/objects/task.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/user_dialog.h"

namespace {

using objects_testing::LiveObjectCount;

// The agent's classes registered with the process registry, as the main run registers them.
// COM is not initialised around it: the class objects registered so stay until the process
// ends, as the entries' cookies say (a CoUninitialize would revoke them under the cookies).
class AgentClassesTest : public ::testing::Test {
 protected:
  // This runs before every case, so each case sees the entries registered even when it is the
  // first to run in the process.
  void SetUp() override { ASSERT_EQ(server_.RegisterClassObjects(GetComRegistry()), plat::S_OK); }

  // The server reads the same static entries in every fixture, so registration state written
  // through them outlives each fixture.
  ComServerC server_{GetAgentClassList()};
};

TEST_F(AgentClassesTest, ListsTheBuiltClassesInTheServersOrder) {
  std::vector<plat::CLSID> classes;
  // Walks to the null terminator; every entry must already carry a cookie and a class object from
  // SetUp.
  for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry) {
    classes.push_back((*entry)->clsid);
    EXPECT_NE((*entry)->cookie, 0u);
    EXPECT_NE((*entry)->class_object, nullptr);
  }
  EXPECT_EQ(classes,
            (std::vector<plat::CLSID>{CLSID_KrlTask, CLSID_KrlContext, CLSID_KrlCalloutManager,
                                      CLSID_KrlCalloutRegistry, CLSID_KrlCalloutMultiAction,
                                      CLSID_KrlCalloutEvent, CLSID_KrlTaskCallout,
                                      CLSID_KrlUserDialog, CLSID_KrlP2PRequestAction,
                                      CLSID_ZudBandwidthLimit}));
}

TEST_F(AgentClassesTest, RegisteringTwiceRegistersOnce) {
  std::vector<plat::DWORD> cookies;
  std::vector<ComFactoryC*> factories;
  // Snapshot taken before the second registration, so that each entry can be compared by position
  // afterwards.
  for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry) {
    cookies.push_back((*entry)->cookie);
    factories.push_back((*entry)->class_object);
  }
  EXPECT_EQ(server_.RegisterClassObjects(GetComRegistry()), plat::S_OK);
  std::size_t i = 0;
  for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry, ++i) {
    EXPECT_EQ((*entry)->cookie, cookies[i]);
    EXPECT_EQ((*entry)->class_object, factories[i]);
  }
  // The registry hands out the registered factory itself.
  void* factory = nullptr;
  ASSERT_EQ(GetComRegistry()->GetClassObject(CLSID_KrlCalloutManager, &factory), plat::S_OK);
  // The callout manager is third in the list, so factories[2] is its factory; the registry returns
  // that same object, not a new one.
  EXPECT_EQ(factory, static_cast<plat::IClassFactory*>(factories[2]));
  static_cast<plat::IClassFactory*>(factory)->Release();
}

TEST_F(AgentClassesTest, TheContextIsCreatedByItsName) {
  const std::int32_t live = LiveObjectCount();
  void* names = nullptr;
  ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  // The name lookups below depend on the launcher class names being bound here.
  ASSERT_TRUE(RegisterLauncherClassNames(name_registry));
  void* context = nullptr;
  ASSERT_EQ(
      name_registry->CreateInstanceByName(u"QVT.kR.Launcher.Context", IID_QVTKRContextI, &context),
      plat::S_OK);
  ASSERT_NE(context, nullptr);
  // The interface pointer must come from a KrlContextC, the class the context factory makes.
  EXPECT_NE(dynamic_cast<KrlContextC*>(static_cast<QVTKRContextI*>(context)), nullptr);
  // Each creation is a context of its own.
  void* other = nullptr;
  // The lower-case spelling still resolves, and asking for IID_IUnknown is enough for this check.
  ASSERT_EQ(
      name_registry->CreateInstanceByName(u"qvt.kr.launcher.context", plat::IID_IUnknown, &other),
      plat::S_OK);
  EXPECT_NE(other, context);
  static_cast<plat::IUnknown*>(other)->Release();
  static_cast<QVTKRContextI*>(context)->Release();
  name_registry->Release();
  // Equal counts show that both contexts and the name registry reference were released and that
  // nothing else stayed alive.
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST_F(AgentClassesTest, ATaskCreatedByItsNameFiresThroughItsCalloutAndTheManager) {
  // The manager is made once and kept by its factory: make it before counting.
  void* manager = nullptr;
  ASSERT_EQ(GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager, plat::IID_IUnknown, &manager),
            plat::S_OK);
  static_cast<plat::IUnknown*>(manager)->Release();
  // Counting after the manager exists keeps its kept instance out of the comparison at the end.
  const std::int32_t live = LiveObjectCount();
  void* names = nullptr;
  ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  ASSERT_TRUE(RegisterLauncherClassNames(name_registry));
  void* made = nullptr;
  ASSERT_EQ(name_registry->CreateInstanceByName(u"qvt.kr.launcher.TASK", IID_QVTKRLTaskI, &made),
            plat::S_OK);
  auto* task = static_cast<QVTKRLTaskI*>(made);
  EXPECT_NE(dynamic_cast<KrlTaskC*>(task), nullptr);
  // No callout package registered actions: the task callout answers 4 with E_UNEXPECTED.
  std::uint32_t word = 0;
  // The word is written even though the call fails, so both the result code and the word are
  // checked.
  EXPECT_EQ(task->FireBeforeTask(&word), plat::E_UNEXPECTED);
  EXPECT_EQ(word, kNoActionsResult);
  EXPECT_EQ(task->FireAfterTask(&word), plat::E_UNEXPECTED);
  EXPECT_EQ(word, kNoActionsResult);
  task->Release();
  name_registry->Release();
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST_F(AgentClassesTest, TheCalloutManagerIsOneObjectWhileReferenced) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(
      GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager, IID_QVTKRLCalloutManagerI, &first),
      plat::S_OK);
  ASSERT_EQ(
      GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager, IID_QVTKRLCalloutManagerI, &second),
      plat::S_OK);
  ASSERT_NE(first, nullptr);
  // Both requests return the same pointer, each with its own reference, so the manager is released
  // twice below.
  EXPECT_EQ(first, second);
  auto* manager = static_cast<QVTKRLCalloutManagerI*>(first);
  // Reached through the registry alone, as the installer reaches it: nothing is registered
  // under the name, so there is nothing to process and no action to run.
  EXPECT_EQ(manager->ProcessCalloutPackage(u"package", 0, nullptr), plat::S_OK);
  // With nothing registered under the name, InvokeActions succeeds too, rather than failing.
  EXPECT_EQ(manager->InvokeActions(u"package", nullptr), plat::S_OK);
  manager->Release();
  manager->Release();
}

TEST_F(AgentClassesTest, TheBandwidthLimitIsOneObjectForEachOfItsInterfaces) {
  void* limit = nullptr;
  void* slider = nullptr;
  ASSERT_EQ(GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, IID_BandwidthLimitI, &limit),
            plat::S_OK);
  ASSERT_EQ(
      GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, IID_BandwidthSliderInfoI, &slider),
      plat::S_OK);
  ASSERT_NE(limit, nullptr);
  void* same = nullptr;
  // Querying the slider interface for the limit interface yields the same pointer as the direct
  // creation, so one object serves both interfaces.
  ASSERT_EQ(static_cast<BandwidthSliderInfoI*>(slider)->QueryInterface(IID_BandwidthLimitI, &same),
            plat::S_OK);
  EXPECT_EQ(same, limit);
  static_cast<BandwidthLimitI*>(same)->Release();
  static_cast<BandwidthSliderInfoI*>(slider)->Release();
  // Three references were taken (two creations and one query), so three releases follow.
  static_cast<BandwidthLimitI*>(limit)->Release();
}

TEST_F(AgentClassesTest, TheCalloutClassesMakeANewObjectPerRequest) {
  const struct {
    const char* what;
    const plat::CLSID& clsid;
    const plat::IID& iid;
  } cases[] = {
      {"registry", CLSID_KrlCalloutRegistry, IID_QVTKRLCalloutRegistryI},
      {"registry, own id", CLSID_KrlCalloutRegistry, IID_KrlCalloutRegistryI},
      {"multi-action", CLSID_KrlCalloutMultiAction, IID_QVTKRLCalloutActionI},
      {"event", CLSID_KrlCalloutEvent, IID_QVTKRLCalloutEventI},
  };
  // Counted once before the loop; each iteration must come back to this count after releasing both
  // objects.
  const std::int32_t live = LiveObjectCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(GetComRegistry()->CreateInstance(c.clsid, c.iid, &first), plat::S_OK);
    ASSERT_EQ(GetComRegistry()->CreateInstance(c.clsid, c.iid, &second), plat::S_OK);
    EXPECT_NE(first, nullptr);
    // Distinct pointers show a new object per request, unlike the manager.
    EXPECT_NE(first, second);
    static_cast<plat::IUnknown*>(first)->Release();
    static_cast<plat::IUnknown*>(second)->Release();
    EXPECT_EQ(LiveObjectCount(), live);
  }
}

TEST_F(AgentClassesTest, AnInterfaceAClassLacksLeavesNoObjectAlive) {
  // The manager is made once and kept by its factory: make it before counting.
  void* manager = nullptr;
  ASSERT_EQ(GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager, plat::IID_IUnknown, &manager),
            plat::S_OK);
  static_cast<plat::IUnknown*>(manager)->Release();
  // So is the bandwidth limit.
  void* limit = nullptr;
  ASSERT_EQ(GetComRegistry()->CreateInstance(CLSID_ZudBandwidthLimit, plat::IID_IUnknown, &limit),
            plat::S_OK);
  static_cast<plat::IUnknown*>(limit)->Release();
  const std::int32_t live = LiveObjectCount();
  for (const plat::CLSID& clsid :
       {CLSID_KrlTask, CLSID_KrlContext, CLSID_KrlCalloutManager, CLSID_KrlCalloutRegistry,
        CLSID_KrlCalloutMultiAction, CLSID_KrlCalloutEvent, CLSID_KrlTaskCallout,
        CLSID_ZudBandwidthLimit}) {
    // Seeded with a non-null value, so the check below proves that a failed creation writes null
    // into the out pointer.
    void* object = reinterpret_cast<void*>(1);
    // IID_IClassFactory is not an interface of the created objects, so creation must fail with
    // E_NOINTERFACE and leave no object alive, which the count then checks.
    EXPECT_EQ(GetComRegistry()->CreateInstance(clsid, plat::IID_IClassFactory, &object),
              plat::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(LiveObjectCount(), live);
  }
}

// LockServer moves the live object count, so a held lock counts as one live object: the count
// rises by one for LockServer(1) and falls back for LockServer(0).
TEST_F(AgentClassesTest, LockServerMovesTheObjectCount) {
  void* factory = nullptr;
  ASSERT_EQ(GetComRegistry()->GetClassObject(CLSID_KrlContext, &factory), plat::S_OK);
  auto* class_object = static_cast<plat::IClassFactory*>(factory);
  const std::int32_t live = LiveObjectCount();
  EXPECT_EQ(class_object->LockServer(1), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live + 1);
  EXPECT_EQ(class_object->LockServer(0), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live);
  // Releases the reference that GetClassObject returned.
  class_object->Release();
}

// The user dialog and the peer-to-peer request action are reached by class id, each creation a
// new object.
TEST_F(AgentClassesTest, TheDialogAndTheRequestActionAreCreatedByClassId) {
  const std::int32_t live = LiveObjectCount();
  const struct {
    const plat::CLSID* clsid;
    const plat::IID* iid;
  } kClasses[] = {{&CLSID_KrlUserDialog, &IID_QVTKRUserDialogI},
                  {&CLSID_KrlP2PRequestAction, &IID_P2PRequestActionI}};
  for (const auto& c : kClasses) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(GetComRegistry()->CreateInstance(*c.clsid, *c.iid, &first), plat::S_OK);
    ASSERT_EQ(GetComRegistry()->CreateInstance(*c.clsid, *c.iid, &second), plat::S_OK);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    static_cast<plat::IUnknown*>(first)->Release();
    static_cast<plat::IUnknown*>(second)->Release();
  }
  // Checked once after both classes, showing that all four objects were released.
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
